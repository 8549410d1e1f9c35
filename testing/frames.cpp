/*
 * Turns messages into complete wire frames and takes written frames apart again, so that a test
 * can play the card's side of an exchange. On the way out a message is serialized into an
 * envelope, and the envelope into a frame. The responder runs that path backwards on each write,
 * then forwards for its answer.
 */
#include "testing/frames.h"

#include <stdexcept>

#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"

namespace testsupport {

Bytes frameOf(const Wrapper& env) {
  auto bytes = re300::marshal(env);
  if (!bytes) throw std::logic_error("test envelope: " + bytes.error().text());
  auto frame = re300::Encode({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!frame) throw std::logic_error("test frame: " + frame.error().text());
  return std::move(*frame);
}

Bytes responseFrame(std::int32_t cmd, std::int32_t reqid, const google::protobuf::MessageLite& msg) {
  auto payload = re300::marshal(msg);
  if (!payload) throw std::logic_error("test response: " + payload.error().text());
  Wrapper env;
  env.set_cmd(cmd);
  env.set_reqid(reqid);
  env.set_payload(std::move(*payload));
  return frameOf(env);
}

Wrapper requestEnvelope(std::span<const std::uint8_t> frame) {
  re300::DecodeResult d = re300::Decode(frame);
  if (d.err) throw std::logic_error("written frame: " + d.err.text());
  // Decoding may succeed on the first part of the input, so the count must also match: two
  // requests in one write throw here.
  if (d.discard != frame.size()) throw std::logic_error("written bytes are not exactly one frame");
  Wrapper env;
  if (base::Error err = re300::unmarshal(
          std::string_view(reinterpret_cast<const char*>(d.payload.data()), d.payload.size()), env)) {
    throw std::logic_error("written envelope: " + err.text());
  }
  return env;
}

ScriptedTransport::Responder cardResponder(Answer answer) {
  return [answer = std::move(answer)](ScriptedTransport& t, std::span<const std::uint8_t> written) {
    const Wrapper req = requestEnvelope(written);
    std::optional<std::string> payload = answer(req.cmd(), req.payload());
    if (!payload) return;
    Wrapper resp;
    // Unsigned addition wraps where signed overflow would be undefined: 89 gives 90, and INT32_MAX
    // gives INT32_MIN.
    resp.set_cmd(static_cast<std::int32_t>(static_cast<std::uint32_t>(req.cmd()) + 1U));
    resp.set_reqid(req.reqid());
    resp.set_payload(std::move(*payload));
    t.queueRead(frameOf(resp));
  };
}

}  // namespace testsupport
