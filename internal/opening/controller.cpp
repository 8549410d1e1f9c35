/*
 * Builds the bench handle on top of Link.
 */
#include "internal/opening/controller.h"

#include <utility>

namespace opening {

// client is copied into Link, not moved, because bench_ is read from it afterwards.
Controller::Controller(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> transport,
                       std::shared_ptr<re300::FrameTrace> trace,
                       std::shared_ptr<const config::RE300Config> settings)
    : Link(client, std::move(transport), std::move(trace)),
      bench_(client->asBenchController()),
      settings_(std::move(settings)) {}

}  // namespace opening
