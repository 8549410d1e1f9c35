#include "internal/re300/schema_pool.h"

#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "internal/re300/required_fields.h"

namespace re300 {

namespace pb = google::protobuf;
using pb::internal::WireFormatLite;

namespace {

// Field numbers of google/protobuf/descriptor.proto.
enum : std::uint32_t {
  kSetFile = 1,
  kFilePackage = 2,
  kFileMessageType = 4,
  kFileEnumType = 5,
  kFileSyntax = 12,
  kTypeName = 1,
};

// Calls visit(number, bytes) for the length-delimited fields of an encoding in
// order, skipping the others, until visit returns false. Stops at the first
// malformed byte.
template <class Visit>
void forEachDelimited(std::string_view data, Visit visit) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<int>(data.size()));
  while (const std::uint32_t tag = in.ReadTag()) {
    if (WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      if (!WireFormatLite::SkipField(&in, tag)) return;
      continue;
    }
    int size = 0;
    if (!in.ReadVarintSizeAsInt(&size)) return;
    const int start = in.CurrentPosition();
    if (!in.Skip(size)) return;
    if (!visit(WireFormatLite::GetTagFieldNumber(tag),
               data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size)))) {
      return;
    }
  }
}

// The first length-delimited field with that number in data, or empty.
std::string_view delimitedField(std::string_view data, std::uint32_t number) {
  std::string_view found;
  forEachDelimited(data, [&](std::uint32_t n, std::string_view bytes) {
    if (n == number) found = bytes;
    return n != number;
  });
  return found;
}

// The schema's files split into one file per top-level type, named after the
// type's full name ("com.protobuf.gen.GetTemperatureRequest.proto"). Opening
// it only indexes the types' encodings by name; a type's file is made when
// the pool asks for it.
class SplitSchemaDatabase : public pb::DescriptorDatabase {
 public:
  explicit SplitSchemaDatabase(std::string_view descriptorSet) {
    forEachDelimited(descriptorSet, [this](std::uint32_t number, std::string_view file) {
      if (number == kSetFile) addFile(file);
      return true;
    });
  }

  bool FindFileByName(const std::string& filename, pb::FileDescriptorProto* output) override {
    if (!filename.ends_with(".proto")) return false;
    return FindFileContainingSymbol(filename.substr(0, filename.size() - 6), output);
  }

  // A type's own name, or the name of something inside it (a field, a
  // nested type).
  bool FindFileContainingSymbol(const std::string& symbol, pb::FileDescriptorProto* output) override {
    const std::string name = typeOf(symbol);
    if (name.empty()) return false;
    return fileOf(name, *output);
  }

  bool FindFileContainingExtension(const std::string&, int, pb::FileDescriptorProto*) override { return false; }

  const std::vector<std::string>& names() const { return names_; }

  static constexpr std::string_view package = "com.protobuf.gen";

 private:
  // Indexes the top-level types of a serialized FileDescriptorProto.
  void addFile(std::string_view file) {
    std::string_view package;
    std::string_view syntax;
    forEachDelimited(file, [&](std::uint32_t n, std::string_view bytes) {
      if (n == kFilePackage) package = bytes;
      if (n == kFileSyntax) syntax = bytes;
      return true;
    });
    forEachDelimited(file, [&](std::uint32_t n, std::string_view bytes) {
      if (n != kFileMessageType && n != kFileEnumType) return true;
      const std::string_view name = delimitedField(bytes, kTypeName);
      if (n == kFileMessageType && package == SplitSchemaDatabase::package) names_.emplace_back(name);
      const std::string full = package.empty() ? std::string(name) : fmt::format("{}.{}", package, name);
      types_.emplace(full, Type{std::string(package), std::string(syntax), n == kFileMessageType, bytes});
      return true;
    });
  }

  struct Type {
    std::string package;
    std::string syntax;
    bool message = false;
    std::string_view bytes;  // its DescriptorProto or EnumDescriptorProto
  };

  // The top-level type that symbol names or lies in, or empty.
  std::string typeOf(std::string symbol) const {
    while (!types_.contains(symbol)) {
      const std::size_t dot = symbol.rfind('.');
      if (dot == std::string::npos) return {};
      symbol.resize(dot);
    }
    return symbol;
  }

  // The file of the top-level type name: the type alone, importing the files
  // of the other top-level types its fields (nested types' included) use.
  bool fileOf(const std::string& name, pb::FileDescriptorProto& file) const {
    const Type& type = types_.find(name)->second;
    file.Clear();
    file.set_name(name + ".proto");
    file.set_package(type.package);
    if (!type.syntax.empty()) file.set_syntax(type.syntax);
    const int size = static_cast<int>(type.bytes.size());
    if (!type.message) return file.add_enum_type()->ParseFromArray(type.bytes.data(), size);
    pb::DescriptorProto* m = file.add_message_type();
    if (!m->ParseFromArray(type.bytes.data(), size)) return false;
    std::set<std::string> used;
    collectUsed(*m, used);
    for (const std::string& t : used) {
      const std::string dependency = typeOf(t);
      if (!dependency.empty() && dependency != name) file.add_dependency(dependency + ".proto");
    }
    return true;
  }

  static void collectUsed(const pb::DescriptorProto& m, std::set<std::string>& used) {
    for (const pb::FieldDescriptorProto& f : m.field()) {
      // protoc writes type names fully qualified, with a leading dot.
      if (f.has_type_name()) used.insert(f.type_name().starts_with('.') ? f.type_name().substr(1) : f.type_name());
    }
    for (const pb::DescriptorProto& nested : m.nested_type()) collectUsed(nested, used);
  }

  std::map<std::string, Type, std::less<>> types_;
  std::vector<std::string> names_;
};

// Built once and kept until the process ends: descriptors and messages made
// from them may live in static objects of their own.
SplitSchemaDatabase& database() {
  static auto* db = new SplitSchemaDatabase(schemaDescriptorSet());
  return *db;
}

pb::DescriptorPool& pool() {
  static auto* p = new pb::DescriptorPool(&database());
  return *p;
}

pb::DynamicMessageFactory& factory() {
  static auto* f = new pb::DynamicMessageFactory(&pool());
  return *f;
}

}  // namespace

const pb::Descriptor* schemaMessage(std::string_view name) {
  return pool().FindMessageTypeByName(std::string(SplitSchemaDatabase::package) + "." + std::string(name));
}

const std::vector<std::string>& schemaMessageNames() { return database().names(); }

std::unique_ptr<pb::Message> newSchemaMessage(const pb::Descriptor* d) {
  return std::unique_ptr<pb::Message>(factory().GetPrototype(d)->New());
}

std::unique_ptr<pb::Message> toSchemaMessage(const pb::MessageLite& m) {
  const pb::Descriptor* d = pool().FindMessageTypeByName(m.GetTypeName());
  if (d == nullptr) return nullptr;
  std::unique_ptr<pb::Message> out = newSchemaMessage(d);
  // Partial: a message that lacks required fields is shown as it is.
  if (!out->ParsePartialFromString(m.SerializePartialAsString())) return nullptr;
  return out;
}

}  // namespace re300
