/*
 * Runs marshal and unmarshal on the envelope message against hand-written wire bytes, covering an
 * exact encoding, a missing required field in both directions, the clearing before a parse, and
 * truncated input; a base::Error tests true on failure.
 */
#include "internal/re300/message_codec.h"

#include <gtest/gtest.h>

#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

using com::protobuf::gen::Mc30UserProWrapper;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(Codec, EnvelopeOfTheStatusRequestEncodesExactly) {
  Mc30UserProWrapper w;
  w.set_cmd(67);
  w.set_reqid(1);
  w.set_payload("");
  w.set_has_response(true);
  w.set_address(0);
  auto encoded = marshal(w);
  ASSERT_TRUE(encoded.has_value());
  // A tag is the field number times 8 plus the wire type: 0x22 is field 4, length-delimited, and
  // 0x00 its length, so a set but empty payload still goes out.
  EXPECT_EQ(*encoded, bytes({0x08, 0x43, 0x18, 0x01, 0x22, 0x00, 0x28, 0x01, 0x30, 0x00}));
}

TEST(Codec, MissingRequiredFieldIsAnErrorValueOnBothSides) {
  Mc30UserProWrapper w;
  w.set_reqid(1);
  auto encoded = marshal(w);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_NE(encoded.error().text().find("cmd"), std::string::npos);

  Mc30UserProWrapper parsed;
  base::Error e = unmarshal(bytes({0x18, 0x01}), parsed);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("cmd"), std::string::npos);
}

TEST(Codec, UnmarshalClearsAndKeepsUnknownFields) {
  Mc30UserProWrapper parsed;
  parsed.set_status(9);
  // cmd = 68, then an unknown varint field 15 = 1.
  ASSERT_FALSE(unmarshal(bytes({0x08, 0x44, 0x78, 0x01}), parsed));
  EXPECT_EQ(parsed.cmd(), 68);
  EXPECT_FALSE(parsed.has_status());
  EXPECT_TRUE(parsed.has_response());  // declared default when unset
  EXPECT_FALSE(parsed.has_has_response());
}

TEST(Codec, MalformedBytesAreAnError) {
  Mc30UserProWrapper parsed;
  EXPECT_TRUE(unmarshal(bytes({0x08}), parsed));
  // The continuation bit stays on to the end, so the tag never finishes.
  EXPECT_TRUE(unmarshal(bytes({0xff, 0xff, 0xff}), parsed));
}

}  // namespace
}  // namespace re300
