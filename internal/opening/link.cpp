/*
 * Ends the card's link at most once, by close() or by the destructor, and explains timeouts by
 * other port holders.
 */
#include "internal/opening/link.h"

#include <utility>

#include "internal/base/context.h"

namespace opening {

Link::Link(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> transport,
           std::shared_ptr<re300::FrameTrace> trace)
    : client_(std::move(client)), transport_(std::move(transport)), trace_(std::move(trace)) {}

// After a move client_ is null, and this check keeps the moved-from handle from using it.
Link::~Link() {
  if (client_ && !closed_) base::ignoreError(client_->Close());
}

base::Error Link::close() {
  if (closed_) return base::Error();
  // Set before the call, so a failing close is not tried again by the destructor.
  closed_ = true;
  return client_->Close();
}

base::Error Link::withOtherHolders(const base::Error& err) const {
  if (!base::errorIs(err, base::ErrDeadlineExceeded)) return err;
  const std::string also = re300::alsoOpenIn(portName(), otherHolders());
  if (also.empty()) return err;
  return base::join(err, base::newError(also));
}

}  // namespace opening
