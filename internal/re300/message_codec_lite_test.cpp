// The codec on the lite runtime alone (as envobench has it) must give the
// same error texts as with the full runtime, which names the missing required
// fields itself.
#include "internal/re300/message_codec.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;

// The schema's classes have no reflection.
static_assert(std::is_base_of_v<google::protobuf::MessageLite, gen::GetSensorStatusRequest>);
static_assert(!std::is_base_of_v<google::protobuf::Message, gen::GetSensorStatusRequest>);

TEST(LiteCodec, MissingRequiredFieldsAreNamed) {
  gen::GetUserParameterRequest req;
  auto encoded = marshal(req);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error().text(),
            "Can't serialize message of type \"com.protobuf.gen.GetUserParameterRequest\" because "
            "it is missing required fields: ch");

  gen::SetPowerRelayDriveStatusResponse resp;
  EXPECT_EQ(unmarshal("", resp).text(),
            "Can't parse message of type \"com.protobuf.gen.SetPowerRelayDriveStatusResponse\" "
            "because it is missing required fields: result");

  gen::Mc30UserProWrapper envelope;
  EXPECT_EQ(unmarshal(std::string("\x18\x01", 2), envelope).text(),
            "Can't parse message of type \"com.protobuf.gen.Mc30UserProWrapper\" because it is "
            "missing required fields: cmd");
}

TEST(LiteCodec, EnumValueOutsideTheEnumLeavesTheFieldMissing) {
  gen::GetSensorStatusRequest req;
  EXPECT_EQ(unmarshal(std::string("\x08\x63", 2), req).text(),
            "Can't parse message of type \"com.protobuf.gen.GetSensorStatusRequest\" because it is "
            "missing required fields: type");
  EXPECT_FALSE(unmarshal(std::string("\x08\x02", 2), req));
}

}  // namespace
}  // namespace re300
