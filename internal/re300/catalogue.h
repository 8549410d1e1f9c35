// The card's catalogue of command identifiers: which schema message travels
// under which identifier, and the plain answer the card gives to a request it
// has nothing particular to say about. Its descriptors and messages are those
// of the schema pool (schema_pool.h): dynamic messages, built on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace re300 {

// The name of the schema message that travels under pid (without the
// package), or empty. Builds no descriptor.
std::string_view messageNameForPID(std::int32_t pid);

// The name of the response message answering the request with identifier
// pid, or empty, as responseForRequest names it. Builds no descriptor.
std::string_view responseNameForRequest(std::int32_t pid);

// The schema message that travels under pid, or nullptr. From 1 to 108 the
// identifier is the message's position in the schema (the envelope is
// position 0; MsgSlaveDevice, a list element only, is not counted); 1025 and
// 1026 are the system information request and response.
const google::protobuf::Descriptor* messageForPID(std::int32_t pid);

// The identifier of the named message (its short name), or 0 when it has none.
std::int32_t pidForMessage(std::string_view name);

// The response message answering the request with identifier pid, or nullptr
// when pid names no request of the schema (or a request whose response has no
// identifier).
const google::protobuf::Descriptor* responseForRequest(std::int32_t pid);

// A new, empty dynamic message of d, a descriptor the catalogue gave.
std::unique_ptr<google::protobuf::Message> newMessage(const google::protobuf::Descriptor* d);

// Sets field f of m to its declared default (the type's empty value when
// none is declared), so that it is present; a message field is made present
// and left empty.
void setFieldToDefault(google::protobuf::Message& m, const google::protobuf::FieldDescriptor* f);

// Sets every required field of m that is unset to its declared default (the
// type's empty value when none is declared), in nested messages too, so that
// the message can be sent.
void fillRequiredDefaults(google::protobuf::Message& m);

// The optional or required bool field "result" of d, or nullptr: the field
// with which a response accepts or refuses a command.
const google::protobuf::FieldDescriptor* resultField(const google::protobuf::Descriptor* d);

}  // namespace re300
