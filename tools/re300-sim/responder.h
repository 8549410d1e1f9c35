// The card's side of one request: decodes the request message that its
// identifier names, applies the fault rules, carries out commands on the
// card and builds the response. Requests whose identifier the card does not
// know, and requests that do not decode, get no answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "internal/base/duration.h"
#include "tools/re300-sim/card.h"
#include "tools/re300-sim/options.h"

namespace re300sim {

// What became of a request.
enum class Outcome {
  answered,      // carried out (or read) and answered
  refused,       // the card refused it (a channel or value out of range): result false
  rejected,      // a -reject rule refused it: result false, nothing done
  ignored,       // an -ignore rule: answered as accepted, nothing done
  dropped,       // a -drop rule: carried out but never answered
  unknown,       // no request of the schema has this identifier: no answer
  malformed,     // the payload does not decode as the request (or carry over to its handler): no answer
  otherAddress,  // addressed to another card: no answer
};
std::string_view outcomeName(Outcome o);

struct Handled {
  std::unique_ptr<google::protobuf::Message> request;  // decoded request, if any
  std::optional<std::string> response;                 // serialized response, if answered
  base::Duration delay{0};                             // wait before answering
  Outcome outcome = Outcome::unknown;
};

class Responder {
 public:
  // rules are taken from opts and counted by this responder.
  explicit Responder(const Options& opts);

  // Handles the request with identifier pid, envelope address and payload.
  Handled handle(Card& card, std::int32_t pid, std::int32_t address, std::string_view payload, TimePoint now);

 private:
  static bool anyApplies(std::vector<Rule>& rules, std::int32_t pid, const google::protobuf::Message* req);
  // A read without schema messages: any request payload, the raw answer.
  Handled handleRaw(std::int32_t pid, std::int32_t address, std::string payload);

  std::int32_t address_;
  std::vector<Rule> reject_;
  std::vector<Rule> drop_;
  std::vector<Rule> ignore_;
  std::vector<Rule> delay_;
};

}  // namespace re300sim
