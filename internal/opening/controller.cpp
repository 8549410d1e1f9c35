#include "internal/opening/controller.h"

#include <utility>

namespace opening {

Controller::Controller(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> transport,
                       std::shared_ptr<re300::FrameTrace> trace)
    : Link(client, std::move(transport), std::move(trace)), bench_(client->asBenchController()) {}

}  // namespace opening
