// re300-diag: reads an RE300 card by message name and prints named, decoded
// fields; read-only by construction.
#include "internal/base/program.h"
#include "tools/re300-diag/dispatch.h"
#include "tools/re300-diag/verdict.h"

int main(int argc, char** argv) {
  return base::runMain("re300-diag", base::ErrorLines::each, argc, argv,
                       [](const std::vector<std::string>& args, std::ostream& output, std::ostream&) {
                         base::Error err = re300diag::run(args, output);
                         // A subcommand that makes many reads asks for its
                         // verdict's status (a mask, as documented); a failed
                         // output adds the failure bit.
                         const int status = re300diag::exitStatusOf(err);
                         return base::Exit{.err = std::move(err), .status = status};
                       });
}
