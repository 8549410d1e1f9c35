#include "internal/config/config.h"

namespace config {

// Every default sits in the records' member initialisers, so a value-built
// record is the default record, with lists of its own.
Config Default() { return Config{}; }

}  // namespace config
