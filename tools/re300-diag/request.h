// The request of a diagnostic read: the identifier named on the command line
// (a request message's name or an identifier in decimal), the request and
// response messages that travel under it, and the request fields set from
// FIELD=VALUE arguments. Everything here happens before anything is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/implicit_weak_message.h>
#include <google/protobuf/message.h>

#include "internal/base/error.h"
#include "internal/re300/enum_names.h"

namespace re300diag {

class ReadRequest {
 public:
  // Resolves nameOrID: a message's name in any letter case, a request's name
  // without "Get" or "Request" where only one request has it
  // ("temperature"), the beginning of one Get request's name with or
  // without "Get" ("temp"), or an identifier in decimal or 0x hexadecimal.
  // An identifier without schema messages (517, 1162, or one the schema does
  // not know) travels with raw payloads; one outside the read-only allowlist
  // is left for the client to refuse. A beginning that several requests share
  // is refused naming them; an unknown name is refused here, naming the
  // closest allowlisted requests.
  static base::Result<ReadRequest> resolve(std::string_view nameOrID);
  // The request of identifier pid, with its schema messages where it has
  // them, raw payloads otherwise.
  static ReadRequest forPID(std::int32_t pid);

  // Sets one field per FIELD=VALUE, VALUE written as protobuf's text format
  // writes the field's value (an enum value as enumValueNamed takes it); a
  // repeated field takes one element per
  // assignment. Then gives every required field still unset its declared
  // default, so the request can be sent.
  base::Error setFields(const std::vector<std::string>& assignments);

  std::int32_t pid() const { return pid_; }
  // The request's schema name, or "PID n" when it has none.
  std::string label() const;
  // Whether the identifier has schema messages (else the payloads are raw).
  bool hasSchema() const { return request_ != nullptr; }

  const google::protobuf::MessageLite& request() const;
  // The request as set; only when hasSchema().
  const google::protobuf::Message& schemaRequest() const { return *request_; }
  google::protobuf::MessageLite& response();
  // The decoded response; only when hasSchema().
  const google::protobuf::Message& schemaResponse() const { return *response_; }
  // The response payload as received; only when !hasSchema().
  std::string rawResponse() const { return rawResponse_->SerializeAsString(); }

 private:
  std::int32_t pid_ = 0;
  std::unique_ptr<google::protobuf::Message> request_;
  std::unique_ptr<google::protobuf::Message> response_;
  // Raw payloads: kept byte for byte in both directions.
  std::unique_ptr<google::protobuf::internal::ImplicitWeakMessage> rawRequest_;
  std::unique_ptr<google::protobuf::internal::ImplicitWeakMessage> rawResponse_;
};

// Sets request's fields from FIELD=VALUE assignments, as ReadRequest::setFields
// does, then its unset required fields to their defaults.
base::Error setRequestFields(google::protobuf::Message& request, const std::vector<std::string>& assignments);

// The request names of the read-only allowlist, in identifier order.
std::vector<std::string> allowlistedRequestNames();

// Every identifier with a schema message, in increasing order.
std::vector<std::int32_t> schemaPIDs();

// The identifier of the request that the response message with identifier
// pid answers (GetTemperatureResponse, 2: 1), or 0 when pid names no
// response of the schema.
std::int32_t requestAnswered(std::int32_t pid);

// The schema message with that name in any letter case that travels under no
// identifier the card is known to use (SystemControlRequest), or nullptr.
const google::protobuf::Descriptor* messageWithoutIdentifier(std::string_view name);

// Enum values are named as every program of the card names them
// (internal/re300/enum_names.h).
using re300::enumShortName;
using re300::enumValueNamed;

// The identifier of a message named as resolve takes names; an unknown name
// gives an error naming the allowlisted requests closest to it, if any are
// close; a message of the schema without a known identifier gives an error
// that says so.
base::Result<std::int32_t> pidForName(std::string_view name);

}  // namespace re300diag
