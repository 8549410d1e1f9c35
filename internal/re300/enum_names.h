// Enum values of the card's schema as a person names them on a command
// line, the same for every program: the value's whole name or its short name
// (without the prefix all the enum's values share) in any letter case, its
// number, or the beginning of one value's name. re300-diag's reads and
// re300-sim's fault rules take them so.
#pragma once

#include <string>

#include <google/protobuf/descriptor.h>

#include "internal/base/error.h"

namespace re300 {

// An enum value's short name: its name without the prefix that all values of
// its enum share, in lower case (DRIVE_TYPE_FAN_SPEED: fan_speed).
std::string enumShortName(const google::protobuf::EnumValueDescriptor* v);

// The value of e that text names: its whole name or its short name in any
// letter case, its number, or the beginning of one value's name (whole or
// short). A beginning that several values share is refused naming their
// short names; a text that names none, naming every value.
base::Result<const google::protobuf::EnumValueDescriptor*> enumValueNamed(const google::protobuf::EnumDescriptor* e,
                                                                          const std::string& text);

}  // namespace re300
