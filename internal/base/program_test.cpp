/*
 * Checks the report and exit status that runProgram makes from a body's result, from what it
 * throws and from a failed output, and that runMain copes with an empty argument vector. The
 * runProgram tests go through ranWith, which captures standard error in a string; the runMain test
 * uses the process's real streams.
 */
#include "internal/base/program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace base {
namespace {

struct Ran {
  int status;
  std::string err;
};

// The body always receives the single argument "a". Without an output of its own, a test gets a
// working string stream, so the output check adds no failure.
Ran ranWith(ErrorLines lines, const ProgramBody& body, std::ostream* output = nullptr) {
  std::ostringstream out, err;
  const int status = runProgram("prog", lines, {"a"}, output != nullptr ? *output : out, err, body);
  return Ran{status, err.str()};
}

// What a body's end becomes: the report on standard error behind the
// program's name and the exit status.
TEST(RunProgram, ReportsTheBodysEndBehindTheName) {
  // Every row uses a working output, so the status comes from the exit alone. With
  // ErrorLines::first the second line of a joined error stays bare; with ErrorLines::each it gets
  // the name too.
  const struct {
    const char* name;
    ErrorLines lines;
    Exit exit;
    int wantStatus;
    std::string wantErr;
  } rows[] = {
      {"success", ErrorLines::first, Exit{}, 0, ""},
      {"a failure without a status exits 1", ErrorLines::first, Exit{.err = newError("no port")}, 1,
       "prog: no port\n"},
      {"the body's status", ErrorLines::first, Exit{.err = newError("bad flag"), .status = 2}, 2, "prog: bad flag\n"},
      {"continuation lines as they are", ErrorLines::first, Exit{.err = join(newError("one"), newError("two"))}, 1,
       "prog: one\ntwo\n"},
      {"each line behind the name", ErrorLines::each, Exit{.err = join(newError("one"), newError("two")), .status = 4},
       4, "prog: one\nprog: two\n"},
      {"a notice alone fails", ErrorLines::first, Exit{.notice = "the fans may be manual"}, 1,
       "prog: the fans may be manual\n"},
      {"warning first, notice after, trailer last", ErrorLines::first,
       Exit{.err = newError("failed"), .warning = "trace lost", .notice = "left", .trailer = "use: prog\n"}, 1,
       "prog: warning: trace lost\nprog: failed\nprog: left\nuse: prog\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Ran ran = ranWith(r.lines, [&](const std::vector<std::string>& args, std::ostream&, std::ostream&) {
      EXPECT_EQ(args, std::vector<std::string>{"a"});
      return r.exit;
    });
    EXPECT_EQ(ran.status, r.wantStatus);
    EXPECT_EQ(ran.err, r.wantErr);
  }
}

TEST(RunProgram, WhatTheBodyThrowsIsReported) {
  const Ran thrown = ranWith(ErrorLines::each, [](const std::vector<std::string>&, std::ostream&, std::ostream&) -> Exit {
    throw std::runtime_error("vector::reserve");
  });
  EXPECT_EQ(thrown.status, 1);
  EXPECT_EQ(thrown.err, "prog: vector::reserve\n");
  const Ran other = ranWith(ErrorLines::first, [](const std::vector<std::string>&, std::ostream&, std::ostream&) -> Exit {
    // An int is not a std::exception, so it reaches the catch-all branch and its value is not
    // reported.
    throw 7;
  });
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "prog: unexpected failure\n");
}

// An output that did not reach its destination fails the run, once, and
// sets the failure bit of a status mask.
TEST(RunProgram, AFailedOutputFailsTheRun) {
  std::ostringstream broken;
  // Puts the stream in a failed state before the body runs, so the failure is found although the
  // body writes nothing.
  broken.setstate(std::ios::badbit);
  const Ran ran = ranWith(
      ErrorLines::each,
      [](const std::vector<std::string>&, std::ostream&, std::ostream&) { return Exit{.status = 4}; }, &broken);
  // The body's 4 with bit 1 added gives 5.
  EXPECT_EQ(ran.status, 5);
  EXPECT_TRUE(ran.err.starts_with("prog: write output")) << ran.err;
  // The first newline is also the last character, so the report is exactly one line.
  EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
}

// A main started with no arguments at all (argc 0) runs with none.
TEST(RunMain, NoArgumentVectorGivesNoArguments) {
  char* argv[] = {nullptr};
  const int status = runMain("prog", ErrorLines::first, 0, argv,
                             [](const std::vector<std::string>& args, std::ostream&, std::ostream&) {
                               // Status 3 can only come from a body that was given arguments,
                               // which sets it apart from runProgram's own failure status of 1.
                               return Exit{.status = args.empty() ? 0 : 3};
                             });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace base
