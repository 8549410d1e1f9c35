// The steps of the validation pass, in the order Config::Validate runs them.
// Each returns the first rule of its group that the record breaks, or no
// error; a step whose section is disabled returns no error at once.
#pragma once

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace config {

base::Error validateIdentity(const Config& cfg);   // totem_id
base::Error validateLog(const Config& cfg);        // log.level, log.format
base::Error validateRE300(const Config& cfg);      // re300, by mode
base::Error validateNovaStar(const Config& cfg);   // novastar, when enabled
base::Error validateHost(const Config& cfg);       // host, when enabled
base::Error validatePoll(const Config& cfg);       // poll
base::Error validateAPI(const Config& cfg);        // api.listen
base::Error validatePlatform(const Config& cfg);   // platform
base::Error validateManufacturingHardware(const Config& cfg);  // relay_board, carrier, manufacturing_test

}  // namespace config
