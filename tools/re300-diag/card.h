// Reaching the card: the link settings from the agent's configuration
// (-config) with the link flags over them, or from the flags alone over the
// agent's defaults, so a technician with only a port path can read the card.
// The settings are kept beside the link handle, so that a read that was
// never answered can say which of them to check.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/handback/matching.h"
#include "internal/opening/link.h"
#include "tools/re300-diag/options.h"

namespace re300diag {

// The opened card. The handle closes the card when the Card goes, on every
// way out of a subcommand.
struct Card {
  opening::ReadOnlyLink link;
  config::RE300Config settings;

  // The time limit of each read: re300.timeout, or the client's default for 0.
  base::Duration timeout() const;
};

// The re300 settings the options select: the configuration at
// o.configPath (loaded and validated as the agent does) or, without one, the
// agent's defaults in serial mode; then each link flag given replaces its
// key. Without -config, -port or -usb is required.
base::Result<config::RE300Config> linkSettings(const Options& o);

// The read-only link of the settings. Nothing is sent and no port is opened
// yet.
base::Result<Card> openCard(const Options& o);

// The card as envobench's hand-back records are matched to it
// (handback::ofCard): identity, as it told it when it was read, and the
// link it was reached over.
handback::ReachedCard reachedCard(const Card& card, handback::CardIdentity identity);

// err as a read failed: "read NAME (PID n): " before its text; a read the
// card did not answer in time says so in plain words: "read NAME (PID n): no
// answer within 2s".
base::Error readFailed(const base::Error& err, std::string_view request, std::int32_t pid, base::Duration limit);

// err and, when the card did not answer in time, a second line: the other
// processes that have the port open, whose reads may take the answers; or,
// when there are none and nothing on the link answered in the run, the
// settings to check (an answer shows that the port, the speed and the
// address are right).
base::Error withHint(const base::Error& err, const Card& card, bool nothingAnswered);

}  // namespace re300diag
