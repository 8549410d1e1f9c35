// Reaching the card: the link settings from the agent's configuration
// (-config) with the link flags over them, or from the flags alone over the
// agent's defaults, so a technician with only a port path can read the card.
// The settings are kept beside the client, so that a read that was never
// answered can say which of them to check.
#pragma once

#include <memory>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/re300/read_only_client.h"
#include "tools/re300-diag/options.h"

namespace re300diag {

struct Card {
  std::shared_ptr<re300::ReadOnlyClient> client;
  config::RE300Config settings;
};

// The re300 settings the options select: the configuration at
// o.configPath (loaded and validated as the agent does) or, without one, the
// agent's defaults in serial mode; then each link flag given replaces its
// key. Without -config, -port or -usb is required.
base::Result<config::RE300Config> linkSettings(const Options& o);

// The read-only client over the serial link of the settings. Nothing is sent
// and no port is opened yet.
base::Result<Card> openCard(const Options& o);

// err as a read failed: "read NAME (PID n): " before its text.
base::Error readFailed(const base::Error& err, std::string_view request, std::int32_t pid);

// err and, when the card did not answer in time, a second line naming the
// settings to check.
base::Error withHint(const base::Error& err, const config::RE300Config& settings);

}  // namespace re300diag
