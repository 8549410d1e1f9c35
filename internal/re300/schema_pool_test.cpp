// The schema's dynamic messages: the types as the schema declares them, each
// built with only the types it uses, and messages carried over from the
// generated code with every byte kept.
#include "internal/re300/schema_pool.h"

#include <gtest/gtest.h>

#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;

TEST(SchemaPool, NamesInTheSchemaOrder) {
  const std::vector<std::string>& names = schemaMessageNames();
  ASSERT_GE(names.size(), 110u);
  EXPECT_EQ(names[0], "Mc30UserProWrapper");
  EXPECT_EQ(names[1], "GetTemperatureRequest");
  EXPECT_EQ(names.back(), "CheckIapDataResponse");
}

TEST(SchemaPool, BuildsATypeWithTheTypesItUses) {
  const google::protobuf::Descriptor* d = schemaMessage("GetSlaveListResponse");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->full_name(), "com.protobuf.gen.GetSlaveListResponse");
  // Its file holds it alone and imports the element type of its list.
  EXPECT_EQ(d->file()->message_type_count(), 1);
  const google::protobuf::FieldDescriptor* slave = d->FindFieldByName("slave");
  ASSERT_NE(slave, nullptr);
  ASSERT_NE(slave->message_type(), nullptr);
  EXPECT_EQ(slave->message_type()->full_name(), "com.protobuf.gen.MsgSlaveDevice");
  EXPECT_EQ(d->file()->dependency_count(), 1);

  EXPECT_EQ(schemaMessage("NoSuchMessage"), nullptr);
  EXPECT_EQ(schemaMessage(""), nullptr);
}

TEST(SchemaPool, CarriesAMessageOverByteForByte) {
  gen::GetControlCardStatusResponse m;
  m.add_temperature_sensor(21.5f);
  m.add_relay_drive(true);
  std::string bytes = m.SerializePartialAsString();
  bytes += std::string("\xf8\x3e\x07", 3);  // field 1007, varint 7: not in the schema
  gen::GetControlCardStatusResponse withUnknown;
  ASSERT_TRUE(withUnknown.ParsePartialFromString(bytes));

  std::unique_ptr<google::protobuf::Message> d = toSchemaMessage(withUnknown);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetDescriptor(), schemaMessage("GetControlCardStatusResponse"));
  EXPECT_EQ(d->SerializePartialAsString(), bytes);

  // A required field stays missing rather than failing the copy.
  gen::GetTemperatureRequest noChannel;
  std::unique_ptr<google::protobuf::Message> partial = toSchemaMessage(noChannel);
  ASSERT_NE(partial, nullptr);
  EXPECT_FALSE(partial->IsInitialized());
}

// Back to the generated class: every field kept; bytes that do not parse as
// the target type are an error, not a silently emptied message.
TEST(SchemaPool, CarriesAMessageBackOrSaysItCannot) {
  gen::GetControlCardStatusResponse m;
  m.add_temperature_sensor(21.5f);
  m.add_relay_drive(true);
  std::unique_ptr<google::protobuf::Message> d = toSchemaMessage(m);
  ASSERT_NE(d, nullptr);
  base::Result<gen::GetControlCardStatusResponse> back = fromSchemaMessage<gen::GetControlCardStatusResponse>(*d);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->SerializePartialAsString(), m.SerializePartialAsString());

  // Field 1 as bytes that are no MsgSlaveDevice: kept as unknown by a
  // GetTemperatureRequest, refused by a GetSlaveListResponse.
  gen::GetTemperatureRequest odd;
  ASSERT_TRUE(odd.ParsePartialFromString(std::string("\x0a\x01\xff", 3)));
  base::Result<gen::GetSlaveListResponse> refused = fromSchemaMessage<gen::GetSlaveListResponse>(odd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "com.protobuf.gen.GetTemperatureRequest does not carry over as com.protobuf.gen.GetSlaveListResponse");
  gen::GetSlaveListResponse target;
  target.add_slave()->set_address(3);
  EXPECT_TRUE(copySchemaMessage(odd, target));
}

}  // namespace
}  // namespace re300
