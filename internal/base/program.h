// The skeleton every program's main shares: the arguments after the
// program's name, standard output through a stream that keeps why a write
// failed, the result reported on standard error behind the program's name,
// and the exit status. A program gives only its body.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace base {

// Which lines of a failure's text are reported behind the program's name:
// the first (a continuation reads as part of the line before), or each.
enum class ErrorLines { first, each };

// How a program's body ended.
struct Exit {
  // The failure, reported as "NAME: <text>" (or "NAME: <line>" for each
  // line, as the program reports them).
  Error err{};
  // The exit status; a failure with status 0 exits 1.
  int status = 0;
  // A warning that leaves the result as it is, reported first as
  // "NAME: warning: <text>".
  std::string warning{};
  // A line reported after the failure as "NAME: <text>" (how the program
  // left something it changed); it alone makes the status 1.
  std::string notice{};
  // Text written to standard error as it is, after the report (a usage).
  std::string trailer{};
};

// The body: the arguments after the program's name; output is standard
// output, errors standard error, for the lines it writes while it runs.
using ProgramBody =
    std::function<Exit(const std::vector<std::string>& args, std::ostream& output, std::ostream& errors)>;

// Runs body, catching what it throws (after every destructor of the body has
// run) as the failure "<what>" or "unexpected failure"; then checks that the
// output reached its destination (a failure adds its error, unless the
// body's already ends with it, and sets bit 1 of the status); reports the
// result on errors behind name; then lets the signals a hold kept blocked
// (signals.h) take their effect, after the report. Returns the exit status.
int runProgram(std::string_view name, ErrorLines lines, const std::vector<std::string>& args, std::ostream& output,
               std::ostream& errors, const ProgramBody& body);

// A main's whole work: argv after the program's name (none when argc is 0),
// standard output through an FdOutputBuffer with the standard descriptors
// held open (output.h), standard error, runProgram.
int runMain(std::string_view name, ErrorLines lines, int argc, char** argv, const ProgramBody& body);

}  // namespace base
