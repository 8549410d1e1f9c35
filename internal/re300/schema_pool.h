// The card's schema for the code that prints or fills its messages by field
// name (re300-diag, the simulated card, tests): descriptors and dynamic
// messages from the schema's embedded descriptor set (required_fields.h),
// built on demand.
//
// The pool knows each message type of the schema as a file of its own that
// imports the files of the types its fields use, so asking for one message
// builds that message and the types it uses, not the whole schema.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/message_lite.h>

#include "internal/base/error.h"

namespace re300 {

// The message type of the card's schema with that name (without the package,
// "GetTemperatureRequest"), or nullptr when the schema has none.
const google::protobuf::Descriptor* schemaMessage(std::string_view name);

// The names of the schema's top-level message types in the schema's order,
// read from the descriptor set without building any descriptor; the
// catalogue numbers the card's commands by it (catalogue.h).
const std::vector<std::string>& schemaMessageNames();

// A new, empty dynamic message of d, a type that schemaMessage returned.
std::unique_ptr<google::protobuf::Message> newSchemaMessage(const google::protobuf::Descriptor* d);

// m, a message of the card's schema in any runtime, as a dynamic message of
// the same type with the same fields (unknown ones included); nullptr when
// the schema has no such type.
std::unique_ptr<google::protobuf::Message> toSchemaMessage(const google::protobuf::MessageLite& m);

// Replaces the fields of to with those of from, carried over by their
// encoding: two messages of the same type of the card's schema in any two
// runtimes (the generated class and the pool's dynamic message). Unknown
// fields come along and missing required ones stay missing. An error when
// the encoding does not parse as to's type.
base::Error copySchemaMessage(const google::protobuf::MessageLite& from, google::protobuf::MessageLite& to);

// m, a message of the card's schema in any runtime (a dynamic message of the
// pool), as a message of type T, the schema's generated class, as
// copySchemaMessage carries it over.
template <class T>
base::Result<T> fromSchemaMessage(const google::protobuf::MessageLite& m) {
  T out;
  if (base::Error err = copySchemaMessage(m, out)) return std::unexpected(err);
  return out;
}

}  // namespace re300
