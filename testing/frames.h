// Frame and envelope helpers for tests: build the frames a card would send
// and read back the requests a Conn wrote. Malformed input here is a broken
// test, reported by throwing std::logic_error (GoogleTest reports it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "testing/scripted_transport.h"
#include "proto/re300/re300.pb.h"

namespace testsupport {

using Wrapper = com::protobuf::gen::Mc30UserProWrapper;

// The frame carrying env.
Bytes frameOf(const Wrapper& env);
// The frame of a response envelope: cmd, reqid and the serialized msg as payload.
Bytes responseFrame(std::int32_t cmd, std::int32_t reqid, const google::protobuf::MessageLite& msg);
// The envelope inside a complete written frame.
Wrapper requestEnvelope(std::span<const std::uint8_t> frame);

// A responder playing the card: each written request is handed to answer with
// its PID and payload; the returned bytes become the payload of a response
// with PID + 1 and the request's reqid, queued as one read. When answer
// returns no value the request goes unanswered.
using Answer = std::function<std::optional<std::string>(std::int32_t pid, std::string_view payload)>;
ScriptedTransport::Responder cardResponder(Answer answer);

}  // namespace testsupport
