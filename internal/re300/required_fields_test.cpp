// The names of missing required fields found from the descriptor must be the
// full runtime's own (InitializationErrorString), which these tests have.
#include "internal/re300/required_fields.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include "internal/re300/catalogue.h"
#include "testing/messages.h"

namespace re300 {
namespace {

namespace pb = google::protobuf;
using testsupport::hex;
using testsupport::schemaFile;

// Every message of the card's schema: empty, and with each required field
// set in turn (declaration order), so every subset the runtime reports in
// order is compared.
TEST(MissingFields, NamesWhatTheFullRuntimeNamesForEveryMessage) {
  // The list should shrink from the front: with required fields a, b and c it reads "a, b, c",
  // then "b, c", then "c", then nothing. Comparing after each step checks the separators and the
  // order as well as the names.
  const pb::FileDescriptor* file = schemaFile();
  int checked = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const pb::Descriptor* d = file->message_type(i);
    std::unique_ptr<pb::Message> m = testsupport::newMessage(d->name());
    EXPECT_EQ(missingFields(*m), m->InitializationErrorString()) << d->name() << " empty";
    for (int j = 0; j < d->field_count(); ++j) {
      // Optional and repeated fields stay unset, so the walk gets no set sub-message from them;
      // nested names are left to the NestedSchema tests below.
      if (!d->field(j)->is_required()) continue;
      setFieldToDefault(*m, d->field(j));
      EXPECT_EQ(missingFields(*m), m->InitializationErrorString())
          << d->name() << " with " << d->field(j)->name();
      ++checked;
    }
    // A message without required fields reaches this check unchanged and must give the empty
    // string too.
    EXPECT_EQ(missingFields(*m), "") << d->name() << " complete";
  }
  // Guards against a loop that visits little or nothing, which would otherwise pass.
  EXPECT_GT(checked, 50) << "the schema's required fields were not all visited";
}

// Values the runtime keeps as unknown fields leave a required field unset.
TEST(MissingFields, ValuesKeptAsUnknownLeaveTheFieldMissing) {
  struct Case {
    const char* what;
    const char* type;
    const char* bytes;
    const char* missing;
  };
  // The first byte is the key, number << 3 | wire type: 08 is field 1 as varint, 0D field 1 as
  // fixed32, 0A field 1 length-delimited, 10 field 2 as varint. In the last case the fixed32 is
  // skipped and the later 08 01 still marks ch present, as each occurrence is judged by itself.
  for (const Case& c : std::vector<Case>{
           {"enum value the enum does not declare", "GetSensorStatusRequest", "08 63", "type"},
           {"declared enum value", "GetSensorStatusRequest", "08 02", ""},
           {"fixed32 for an int32", "GetTemperatureRequest", "0D 01 00 00 00", "ch"},
           {"length-delimited for a bool", "SetPowerRelayDriveStatusResponse", "0A 01 01", "result"},
           {"unknown field number only", "GetTemperatureRequest", "10 01", "ch"},
           {"wrong then right wire type", "GetTemperatureRequest", "0D 01 00 00 00 08 01", ""},
       }) {
    std::unique_ptr<pb::Message> m = testsupport::newMessage(c.type);
    ASSERT_NE(m, nullptr) << c.type;
    // A partial parse, because a full one fails on the missing required fields that most of these
    // cases are about.
    ASSERT_TRUE(m->ParsePartialFromString(hex(c.bytes))) << c.what;
    // Checking the runtime against the table first tells a wrong expectation from a wrong answer
    // by missingFields.
    EXPECT_EQ(m->InitializationErrorString(), c.missing) << c.what << " (the runtime's view)";
    // This overload walks a new encoding of the parsed message, so it relies on unknown fields
    // being written back; the next check walks the original bytes in their original order.
    EXPECT_EQ(missingFields(*m), c.missing) << c.what;
    EXPECT_EQ(missingFields(schemaDescriptorSet(), m->GetTypeName(), hex(c.bytes)), c.missing)
        << c.what << " from the bytes";
  }
}

// The card's schema has no sub-message with required fields; a schema made
// here has, in singular and repeated fields declared out of number order.
class NestedSchema : public ::testing::Test {
 protected:
  // No syntax is set, which makes the file proto2: required labels are allowed and Color is a
  // closed enum.
  void SetUp() override {
    pb::FileDescriptorProto file;
    file.set_name("nested.proto");
    file.set_package("test");
    pb::EnumDescriptorProto* color = file.add_enum_type();
    color->set_name("Color");
    color->add_value()->set_name("RED");
    // RED = 1 is the only declared value, so a 7 on the wire counts as unknown.
    color->mutable_value(0)->set_number(1);

    pb::DescriptorProto* inner = file.add_message_type();
    inner->set_name("Inner");
    addField(inner, "a", 1, pb::FieldDescriptorProto::LABEL_REQUIRED, pb::FieldDescriptorProto::TYPE_INT32);
    addField(inner, "b", 2, pb::FieldDescriptorProto::LABEL_REQUIRED, pb::FieldDescriptorProto::TYPE_STRING);

    pb::DescriptorProto* outer = file.add_message_type();
    outer->set_name("Outer");
    // Declaration order is x, one, many, c, while the numbers are 3, 2, 1, 4. The two orders must
    // differ, or the tests could not tell own fields listed by declaration from sub-messages
    // listed by number.
    addField(outer, "x", 3, pb::FieldDescriptorProto::LABEL_REQUIRED, pb::FieldDescriptorProto::TYPE_INT32);
    addField(outer, "one", 2, pb::FieldDescriptorProto::LABEL_OPTIONAL, pb::FieldDescriptorProto::TYPE_MESSAGE,
             ".test.Inner");
    addField(outer, "many", 1, pb::FieldDescriptorProto::LABEL_REPEATED, pb::FieldDescriptorProto::TYPE_MESSAGE,
             ".test.Inner");
    addField(outer, "c", 4, pb::FieldDescriptorProto::LABEL_REQUIRED, pb::FieldDescriptorProto::TYPE_ENUM,
             ".test.Color");

    // BuildFile returns null for a schema it rejects; stopping here keeps the tests from looking
    // up a type that is not there.
    ASSERT_NE(pool_.BuildFile(file), nullptr);
    // The same file goes into the pool and into the set, so both answers rest on one schema.
    pb::FileDescriptorSet set;
    *set.add_file() = file;
    set_ = set.SerializeAsString();
  }

  static void addField(pb::DescriptorProto* m, const char* name, int number,
                       pb::FieldDescriptorProto::Label label, pb::FieldDescriptorProto::Type type,
                       const char* typeName = nullptr) {
    pb::FieldDescriptorProto* f = m->add_field();
    f->set_name(name);
    f->set_number(number);
    f->set_label(label);
    f->set_type(type);
    if (typeName != nullptr) f->set_type_name(typeName);
  }

  // The runtime's and the descriptor's answers for Outer encoded as bytes.
  std::pair<std::string, std::string> both(const std::string& bytes) {
    // The factory owns the prototype, and the message made from it must be gone before the factory
    // is; here it ends with the call.
    std::unique_ptr<pb::Message> m(factory_.GetPrototype(pool_.FindMessageTypeByName("test.Outer"))->New());
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method returns a
    // pair.
    EXPECT_TRUE(m->ParsePartialFromString(bytes));
    return {m->InitializationErrorString(), missingFields(set_, "test.Outer", bytes)};
  }

  // Must stay declared before factory_, which holds its address: members are destroyed in reverse
  // order, so the factory goes first.
  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
  std::string set_;
};

TEST_F(NestedSchema, SubMessagesAreNamedAsTheRuntimeNamesThem) {
  struct Case {
    const char* what;
    const char* bytes;
    const char* missing;
  };
  // Keys here: 18 is x, 20 is c, 0A an element of many, 12 an occurrence of one. In the two-part
  // case 08 01 and 12 01 41 are joined to 08 01 12 01 41, which has both a and b. In the last case
  // one comes first on the wire, yet many is named first because its number is lower.
  for (const Case& c : std::vector<Case>{
           {"empty", "", "x, c"},
           {"complete", "18 05 20 01", ""},
           {"enum value outside the enum", "18 05 20 07", "c"},
           // many[0] lacks b, many[1] is complete, many[2] lacks both.
           {"repeated elements", "18 05 20 01 0A 02 08 01 0A 05 08 01 12 01 41 0A 00",
            "many[0].b, many[2].a, many[2].b"},
           {"singular sub-message", "18 05 20 01 12 02 08 01", "one.b"},
           // Two occurrences of one merge into a complete message.
           {"singular sub-message in two parts", "18 05 20 01 12 02 08 01 12 03 12 01 41", ""},
           {"own fields before sub-messages, sub-messages by number",
            "12 00 0A 02 08 01", "x, c, many[0].b, one.a, one.b"},
       }) {
    auto [runtime, ours] = both(hex(c.bytes));
    EXPECT_EQ(runtime, c.missing) << c.what << " (the runtime's view)";
    EXPECT_EQ(ours, c.missing) << c.what;
  }
}

TEST_F(NestedSchema, UnknownTypesAndMalformedInputNameNothing) {
  EXPECT_EQ(missingFields(set_, "test.Nope", ""), "");
  // The length says 5 bytes but one follows. The walk gives up before reporting x and c, so an
  // empty answer does not prove a message complete.
  EXPECT_EQ(missingFields(set_, "test.Outer", hex("0A 05 08")), "");  // truncated
  EXPECT_EQ(missingFields("not a descriptor set", "test.Outer", ""), "");
}

}  // namespace
}  // namespace re300
