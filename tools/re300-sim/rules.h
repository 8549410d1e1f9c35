// Fault rules: which requests the card mistreats. A rule names a command
// identifier (or * for any) and optional conditions, written
//
//   PID[,after=N][,times=N][,FIELD=VALUE]...[,by=DURATION]
//
// A request matches when its identifier is the rule's and every FIELD of the
// request message holds VALUE (bool true/false, numbers in decimal, an enum
// value by its name, its short name or its number as re300-diag takes it,
// text as written; a field the request does not carry matches no VALUE). The rule
// counts the requests that match: it skips the first `after` of them and then
// applies to at most `times` (0 = no limit). `by` is the delay of a delay
// rule and is refused elsewhere.
//
//   71,is_manual=true      the manual HEATER command
//   71,is_manual=false,times=1   the first hand-back of HEATER only
//   19,after=1            every fan debug-speed command but the first
//   35,type=fan_speed     the drive status read of the fans (DRIVE_TYPE_FAN_SPEED)
//   *,by=2500ms           every request (delay rules)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace re300sim {

struct FieldCondition {
  std::string field;
  std::string value;
};

struct Rule {
  std::optional<std::int32_t> pid;  // nothing = any identifier
  int after = 0;
  int times = 0;
  std::vector<FieldCondition> conditions;
  base::Duration by{0};

  // The rule's text as given, for messages.
  std::string text;

  // Counting state.
  int seen = 0;
  int applied = 0;

  // Whether the rule applies to this request. Counts the request when it
  // matches the identifier and conditions, so call it once per request.
  bool applies(std::int32_t requestPID, const google::protobuf::Message* request);
};

enum class RuleKind { reject, drop, ignore, delay };

// Parses one rule. Identifiers must name a request of the schema; fields
// must exist in that request; reject rules need a response with a result
// field; delay rules need by > 0.
base::Result<Rule> parseRule(std::string_view text, RuleKind kind);

// Whether field `name` of m is present and holds the value written as text.
bool fieldMatches(const google::protobuf::Message& m, std::string_view name, std::string_view text);

}  // namespace re300sim
