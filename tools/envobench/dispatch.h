// The process entry's dispatcher: the first argument names one of the five
// commands, which gets the remaining arguments and the output stream.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace envobench {

// Every command has this shape: the arguments after the command name and the
// stream its results go to (standard output from main).
using CommandEntry = base::Error (*)(const std::vector<std::string>& args, std::ostream& output);

struct Command {
  std::string_view name;
  CommandEntry entry;
};

inline constexpr std::string_view usageLine =
    "use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml";

// A new error whose text is the usage line.
base::Error usage();

// Runs the command named by args[0] (compared exactly) with the rest of args.
// No arguments give the usage error; an unknown name gives
// "unknown command \"name\": " followed by the usage line.
base::Error run(const std::vector<std::string>& args, std::ostream& output);

}  // namespace envobench
