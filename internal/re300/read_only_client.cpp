/*
 * Passes each operation on to a wrapped CardClient and returns its result unchanged, so errors and
 * the check of diagnostic identifiers are those of that client. NewReadOnly fills in the option
 * defaults, builds the CardClient over the transport and hands out just the wrapper.
 */
#include "internal/re300/read_only_client.h"

#include <utility>

namespace re300 {

ReadOnlyClient::ReadOnlyClient(std::shared_ptr<CardClient> c) : c_(std::move(c)) {}

base::Error ReadOnlyClient::Close() { return c_->Close(); }

// The result type is qualified because inside the class the plain name PowerSupply means this
// method, not the type.
base::Result<re300::PowerSupply> ReadOnlyClient::PowerSupply(const base::Context& ctx) {
  return c_->PowerSupply(ctx);
}

base::Result<re300::Status> ReadOnlyClient::Status(const base::Context& ctx) { return c_->Status(ctx); }

base::Result<re300::SystemInfo> ReadOnlyClient::SystemInfo(const base::Context& ctx) {
  return c_->SystemInfo(ctx);
}

base::Result<re300::UserParameters> ReadOnlyClient::UserParameters(const base::Context& ctx) {
  return c_->UserParameters(ctx);
}

base::Result<std::vector<Reading>> ReadOnlyClient::Smoke(const base::Context& ctx) { return c_->Smoke(ctx); }

base::Error ReadOnlyClient::DiagnosticRead(const base::Context& ctx, std::int32_t pid,
                                           const google::protobuf::MessageLite& req,
                                           google::protobuf::MessageLite& resp) {
  return c_->DiagnosticRead(ctx, pid, req, resp);
}

std::shared_ptr<ReadOnlyClient> NewReadOnly(std::shared_ptr<Transport> t, Options opts) {
  return std::make_shared<ReadOnlyClient>(std::make_shared<CardClient>(std::move(t), withDefaults(std::move(opts))));
}

}  // namespace re300
