// Makes a fan-sweep table comparable in tests: the elapsed seconds depend on
// the clock, so each one is checked and then written as "E".
#pragma once

#include <string>

namespace testsupport {

// The table with every elapsed-seconds field replaced by "E", after checking
// (as a non-fatal test failure) that each is in three-decimal form and that
// they never go backwards. Lines that are not rows (the header) are kept, and
// a last line without a line feed stays without one.
std::string withoutElapsed(const std::string& table);

}  // namespace testsupport
