// The reader of the descriptor set against the full runtime's own parse of
// the same bytes: every top-level type, every field of every message (nested
// ones included) and every enum value, as the runtime reads them.
#include "internal/re300/descriptor_set.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "internal/re300/required_fields.h"

namespace re300::descriptor {
namespace {

namespace pb = google::protobuf;

pb::FileDescriptorSet runtimeSet(std::string_view bytes) {
  pb::FileDescriptorSet set;
  // A non-void function cannot use ASSERT_, so a failed parse is recorded here and the set is
  // still returned; the caller's file count check then stops the test if nothing usable came out.
  EXPECT_TRUE(set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  return set;
}

// Builds the dotted key under which a type is looked up: scope "first" and name "One" give
// "first.One", while an empty scope, as in a file without a package, gives "Two" with no leading
// dot.
std::string qualified(const std::string& scope, const std::string& name) {
  return scope.empty() ? name : scope + "." + name;
}

// An ASSERT_ in this helper returns from the helper alone, so one missing enum is reported by name
// and the remaining types are still compared.
void expectEnum(const Types& read, const std::string& scope, const pb::EnumDescriptorProto& e) {
  const std::string name = qualified(scope, e.name());
  const auto found = read.enums.find(name);
  ASSERT_NE(found, read.enums.end()) << name;
  // Collecting the numbers in a set makes declaration order irrelevant and folds aliases: two
  // names for the same number count once.
  std::set<std::int32_t> values;
  for (const pb::EnumValueDescriptorProto& v : e.value()) values.insert(v.number());
  EXPECT_EQ(found->second, values) << name;
}

// Compares one message and then everything declared inside it. Fields are matched by position, so
// the reader must keep them in the order of the descriptor, not sorted by number.
void expectMessage(const Types& read, const std::string& scope, const pb::DescriptorProto& m) {
  const std::string name = qualified(scope, m.name());
  const auto found = read.messages.find(name);
  ASSERT_NE(found, read.messages.end()) << name;
  // The sizes must agree before the loop, because found->second is indexed with the runtime's
  // field count.
  ASSERT_EQ(found->second.size(), static_cast<std::size_t>(m.field_size())) << name;
  for (int i = 0; i < m.field_size(); ++i) {
    const pb::FieldDescriptorProto& want = m.field(i);
    const Field& got = found->second[static_cast<std::size_t>(i)];
    const std::string where = name + "." + want.name();
    EXPECT_EQ(got.name, want.name()) << where;
    EXPECT_EQ(got.number, want.number()) << where;
    // The reader keeps two flags where the runtime has one label; an optional field is the case
    // where both are false.
    EXPECT_EQ(got.required, want.label() == pb::FieldDescriptorProto::LABEL_REQUIRED) << where;
    EXPECT_EQ(got.repeated, want.label() == pb::FieldDescriptorProto::LABEL_REPEATED) << where;
    EXPECT_EQ(got.type, static_cast<int>(want.type())) << where;
    // A descriptor writes a resolved type reference with a leading dot, such as ".first.One", and
    // the reader is expected to give it without. Scalar fields have no type name and compare as
    // empty strings.
    const std::string typeName = want.type_name().starts_with('.') ? want.type_name().substr(1) : want.type_name();
    EXPECT_EQ(got.typeName, typeName) << where;
  }
  // The full name of this message becomes the scope of its nested types, so a message Inner in
  // first.One is looked up as "first.One.Inner", to whatever depth the schema nests.
  for (const pb::DescriptorProto& nested : m.nested_type()) expectMessage(read, name, nested);
  for (const pb::EnumDescriptorProto& e : m.enum_type()) expectEnum(read, name, e);
}

TEST(DescriptorSet, ReadsTheSchemaAsTheFullRuntimeDoes) {
  const std::string_view bytes = schemaDescriptorSet();
  const pb::FileDescriptorSet set = runtimeSet(bytes);
  // The comparison below uses file(0) alone, so a set with any other number of files has to stop
  // the test here.
  ASSERT_EQ(set.file_size(), 1);
  const pb::FileDescriptorProto& file = set.file(0);

  const std::vector<TopLevelType> top = topLevelTypes(bytes);
  ASSERT_EQ(top.size(), static_cast<std::size_t>(file.message_type_size() + file.enum_type_size()));
  // Messages and enums are counted separately. The reader may therefore mix the two kinds in any
  // order, but within each kind it must follow the order of the file.
  std::size_t message = 0;
  std::size_t enumType = 0;
  for (const TopLevelType& t : top) {
    EXPECT_EQ(t.package, file.package());
    EXPECT_EQ(t.syntax, file.syntax());
    if (t.message) {
      // Checked before the index is used and advanced, since a reader that labels too many types
      // as messages would otherwise run past the runtime's list.
      ASSERT_LT(message, static_cast<std::size_t>(file.message_type_size()));
      const pb::DescriptorProto& want = file.message_type(static_cast<int>(message++));
      EXPECT_EQ(t.name, want.name());
      // A byte for byte comparison: the encoding handed out must be the type's own message body,
      // without the tag and length that precede it in the file.
      EXPECT_EQ(t.encoding, want.SerializeAsString()) << t.name;
    } else {
      ASSERT_LT(enumType, static_cast<std::size_t>(file.enum_type_size()));
      const pb::EnumDescriptorProto& want = file.enum_type(static_cast<int>(enumType++));
      EXPECT_EQ(t.name, want.name());
      EXPECT_EQ(t.encoding, want.SerializeAsString()) << t.name;
    }
  }
  EXPECT_EQ(message, static_cast<std::size_t>(file.message_type_size()));
  EXPECT_EQ(enumType, static_cast<std::size_t>(file.enum_type_size()));

  const Types read = types(bytes);
  for (const pb::DescriptorProto& m : file.message_type()) expectMessage(read, file.package(), m);
  for (const pb::EnumDescriptorProto& e : file.enum_type()) expectEnum(read, file.package(), e);
}

// Two files, one of them proto3 and one without a package, and a type whose
// encoding is cut short: the broken type is left out, the others are read.
TEST(DescriptorSet, ReadsEveryFileAndLeavesOutWhatIsMalformed) {
  pb::FileDescriptorSet set;
  pb::FileDescriptorProto* a = set.add_file();
  a->set_name("a.proto");
  a->set_package("first");
  // Only this file sets a syntax and a package. The second file leaves both fields out, and the
  // reader must report them as empty rather than carry over the values of the first.
  a->set_syntax("proto3");
  a->add_message_type()->set_name("One");
  a->add_enum_type()->set_name("Kind");
  pb::FileDescriptorProto* b = set.add_file();
  b->set_name("b.proto");
  b->add_message_type()->set_name("Two");
  const std::string bytes = set.SerializeAsString();

  std::vector<TopLevelType> top = topLevelTypes(bytes);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].package, "first");
  EXPECT_EQ(top[0].syntax, "proto3");
  EXPECT_EQ(top[0].name, "One");
  EXPECT_TRUE(top[0].message);
  EXPECT_EQ(top[1].name, "Kind");
  EXPECT_FALSE(top[1].message);
  EXPECT_EQ(top[2].package, "");
  EXPECT_EQ(top[2].syntax, "");
  EXPECT_EQ(top[2].name, "Two");
  const Types read = types(bytes);
  EXPECT_TRUE(read.messages.contains("first.One"));
  EXPECT_TRUE(read.enums.contains("first.Kind"));
  EXPECT_TRUE(read.messages.contains("Two"));

  // A file with a good message type, then one whose name claims 5 bytes and
  // has 3.
  pb::FileDescriptorProto c;
  c.set_name("c.proto");
  c.add_message_type()->set_name("Good");
  // Tag 0x22 is field 4 with a length, the file's message_type. Its 5 bytes are all there (0A 05 B
  // a d), so the outer layers are sound and just the name inside overruns. The literal is split
  // because B, a and d are hex digits and would be read as part of the \x05 escape.
  const std::string file = c.SerializeAsString() + std::string("\x22\x05\x0a\x05" "Bad", 7);
  // The length below is written as one byte, which is a valid varint only up to 127.
  ASSERT_LT(file.size(), 128u);
  // Wraps the file by hand as field 1 of the set, tag 0x0A, because the runtime's own classes
  // could not serialize the broken type.
  const std::string cut = std::string("\x0a", 1) + static_cast<char>(file.size()) + file;
  top = topLevelTypes(cut);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "Good");
  EXPECT_EQ(types(cut).messages.size(), 1u);
  // The first byte, 'n' or 0x6E, ends in wire type 6, which protobuf does not define, so reading
  // fails at once and the result is empty.
  EXPECT_TRUE(topLevelTypes("not a descriptor set").empty());
  EXPECT_TRUE(types("not a descriptor set").messages.empty());
}

}  // namespace
}  // namespace re300::descriptor
