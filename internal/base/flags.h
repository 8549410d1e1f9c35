// Command-line flags: a flag set per command with text, boolean, 64-bit integer
// and duration flags, parsed with the conventions users of Go tools know:
//
//   -name value, -name=value, --name value, --name=value; a boolean flag alone
//   means true and takes a value only after "=" (-confirm=false); parsing stops
//   at the first argument that does not begin with "-", at a lone "-", and
//   after a lone "--" (which is consumed); a flag given twice keeps the last
//   value, except a flag defined with func, which sees every value given.
//
// Errors come back as values; the flag set never prints anything and never
// ends the process, so a tool decides itself what the user sees; listing()
// gives the flags' listing for a tool that prints one for -h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace base {

// Returned by parse when -h, -help, --h or --help is given and the set does not
// define such a flag. Text "flag: help requested".
extern const Error ErrHelp;

// Parses an integer as Go's strconv.ParseInt with base 0 and 64 bits does: an
// optional sign, then decimal, or 0x/0o/0b (either case) for hexadecimal, octal
// and binary, a leading 0 alone for octal; underscores only between digits or
// between the base prefix and a digit. On failure the error is
// ErrIntSyntax or ErrIntRange.
Result<std::int64_t> parseInt64(std::string_view text);
extern const Error ErrIntSyntax;  // "parse error"
extern const Error ErrIntRange;   // "value out of range"

// The accepted boolean texts: 1 0 t f T F true false TRUE FALSE True False.
Result<bool> parseBool(std::string_view text);

// One defined flag, as lookup shows it.
struct Flag {
  std::string name;
  std::string usage;
  bool isBool = false;
  std::string valueName;    // the value's name in the listing; empty for a boolean flag
  std::string defaultText;  // the default as the listing shows it; empty when it shows none
};

// How a flag defined with func shows in the listing. A flag without a value
// name is a boolean flag: given alone, its function receives "true".
struct FuncFlag {
  std::string valueName;    // "PATH" in "-link PATH"
  std::string defaultText;  // shown as "(default ...)"; empty: nothing shown
};

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  const std::string& name() const { return name_; }

  // Define a flag bound to *p, which is set to value now and receives the
  // parsed value later; p must outlive every parse. Defining a name twice, or
  // a name that is empty, begins with "-" or contains "=", is a programming
  // error and throws std::logic_error.
  void stringVar(std::string* p, std::string name, std::string value, std::string usage);
  void boolVar(bool* p, std::string name, bool value, std::string usage);
  void int64Var(std::int64_t* p, std::string name, std::int64_t value, std::string usage);
  void durationVar(Duration* p, std::string name, Duration value, std::string usage);

  // The same with *p's present value as the default, so that a default
  // written once, in the options' own declaration, serves both.
  void stringVar(std::string* p, std::string name, std::string usage);
  void boolVar(bool* p, std::string name, std::string usage);
  void int64Var(std::int64_t* p, std::string name, std::string usage);
  void durationVar(Duration* p, std::string name, std::string usage);

  // Define a flag whose every occurrence is handed to set, in order: a flag
  // given twice calls it twice, so it may gather values. An error from set
  // is the cause in "invalid value \"V\" for flag -NAME: CAUSE".
  void func(std::string name, std::string usage, FuncFlag shown, std::function<Error(std::string_view)> set);

  // The flags in the order defined, two lines each:
  //   "  -name VALUE\n    \tusage (default D)\n"
  // VALUE is a func flag's value name, or the kind (string, int, duration)
  // of a typed flag; a boolean flag has none. A typed flag's default is
  // left out where it is the kind's zero value (empty, false, 0, 0s), and a
  // text default shows quoted; a func flag shows the default text it was
  // given, if any.
  std::string listing() const;

  // Parses arguments (without the command name). On an error parsing stops;
  // flags parsed before keep their values, and a value that failed to parse
  // still overwrites its flag (0, false, or the nearest limit for an integer
  // out of range).
  Error parse(const std::vector<std::string>& arguments);

  // parse, for a command that takes flags alone: arguments left after the
  // flags are the error of unexpectedArguments.
  Error parseFlagsAlone(const std::vector<std::string>& arguments);

  // The arguments left after the flags.
  const std::vector<std::string>& args() const { return args_; }

  // The flag with that name, or nullptr.
  const Flag* lookup(std::string_view name) const;

  // The storage behind a flag (one kind per flag type, in flags.cpp).
  class Value;

 private:
  struct Entry {
    Flag flag;
    std::unique_ptr<Value> value;
  };

  void define(Flag flag, std::unique_ptr<Value> value);
  // One flag from the front of the remaining arguments. Returns whether a flag
  // was parsed; on false with no error, parsing is over.
  bool parseOne(Error& err);
  Error setValue(const Entry& entry, std::string_view name, bool hasValue, std::string value);

  std::string name_;
  std::map<std::string, Entry, std::less<>> formal_;
  std::vector<std::string> order_;  // names as defined, for the listing
  std::vector<std::string> args_;
};

// The error of arguments that a command does not take, "unexpected
// arguments: [a b]", or none when there are none.
Error unexpectedArguments(std::span<const std::string> arguments);

}  // namespace base
