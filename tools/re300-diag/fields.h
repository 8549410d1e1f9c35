// The fields of a schema message as re300-diag shows them, the same in every
// subcommand: numbers in their short form with their unit where one is known
// (meaning.h), bit masks in hex, text as UTF-8 in double quotes, bytes in hex
// (none as nothing), enum values by name (a number the schema does not know
// as "42 (not a value of E)"), and every field of a response, an absent one
// with the schema's default and marked as absent.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "tools/re300-diag/json.h"

namespace re300diag {

// The request as it is sent, on one line: its name and the fields that are
// set, "GetTemperatureRequest { ch: 2 }" ("GetPowerSupplyRequest {}").
std::string requestLine(const google::protobuf::Message& m);

// Every field of m, one line each, "name: value", an absent field's default
// followed by "  # default" and a field whose raw value misleads by its note;
// then the fields m carries that the schema lacks, "field N: value  # not in
// the schema"; for the status response, its readings as the client takes
// them.
std::string fieldLines(const google::protobuf::Message& m);

// Every field of m on one line: "name: value, name: value".
std::string fieldsLine(const google::protobuf::Message& m);

// The same as JSON: {"fields": {name: value, ...} in field order with the
// defaults of absent fields, "absent": [their names], "unknown": [{"number":
// N, "value": V}] when m carries fields the schema lacks, "units" and "notes"
// by field name when any field has one, and "readings" for the status
// response}.
Json fieldsJson(const google::protobuf::Message& m);

// Only the fields that are set, as one JSON object.
Json setFieldsJson(const google::protobuf::Message& m);

// The bytes in lower-case hex, two digits each.
std::string hex(std::string_view bytes);

}  // namespace re300diag
