// A program's command table, as ninja's tool table: each entry names a
// command, says in one line what it takes, tells the dispatcher what kind of
// life it runs, and gives the function that runs it. The dispatcher finds a
// command by its name; a program's usage and its suggestions for a mistyped
// name come from the same table, so they cannot miss a command.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

template <class Kind, class Run>
struct Command {
  std::string_view name;
  // What follows the program's name on a usage line: the command's name, its
  // flags and arguments ("read [flags] NAME|ID").
  std::string_view summary;
  Kind kind;
  Run run;
};

// The entry of table named exactly name, or nullptr.
template <class Kind, class Run>
const Command<Kind, Run>* findCommand(std::span<const Command<Kind, Run>> table, std::string_view name) {
  for (const Command<Kind, Run>& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The names of table, in its order.
template <class Kind, class Run>
std::vector<std::string> commandNames(std::span<const Command<Kind, Run>> table) {
  std::vector<std::string> names;
  for (const Command<Kind, Run>& c : table) names.emplace_back(c.name);
  return names;
}

}  // namespace base
