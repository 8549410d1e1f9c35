// Names of the required fields a message lacks, for the codec's error texts.
//
// The full protobuf runtime names them through reflection
// (InitializationErrorString); the lite runtime, which envobench uses, only
// says it cannot. Here they are found from the schema's descriptor and the
// message's encoding instead, named and ordered as the full runtime does:
// the message's own required fields in declaration order, then those of its
// set sub-messages by field number ("slave[0].address", "config.ch").
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

namespace re300 {

// The missing required fields of the message of type typeName (full name,
// "com.protobuf.gen.GetTemperatureRequest") encoded as bytes, joined with
// ", ". The message types come from descriptorSet, a serialized
// google.protobuf.FileDescriptorSet. A field whose value the runtime would
// keep as unknown (wrong wire type, value outside a closed enum) is missing.
// Empty when nothing is missing or typeName is not in descriptorSet.
std::string missingFields(std::string_view descriptorSet, std::string_view typeName,
                          std::string_view bytes);

// The same for m, a message of the card's schema (re300.proto).
std::string missingFields(const google::protobuf::MessageLite& m);

// The card's schema as a serialized google.protobuf.FileDescriptorSet,
// generated from re300.proto at build time.
std::string_view schemaDescriptorSet();

}  // namespace re300
