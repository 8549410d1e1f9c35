#include "internal/opening/controller.h"

#include <utility>

namespace opening {

Controller::Controller(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> transport)
    : Link(client, std::move(transport)), bench_(client->asBenchController()) {}

}  // namespace opening
