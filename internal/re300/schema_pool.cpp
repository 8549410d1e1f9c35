#include "internal/re300/schema_pool.h"

#include <map>
#include <set>

#include <fmt/format.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>

#include "internal/re300/descriptor_set.h"
#include "internal/re300/required_fields.h"

namespace re300 {

namespace pb = google::protobuf;

namespace {

// The schema's files split into one file per top-level type, named after the
// type's full name ("com.protobuf.gen.GetTemperatureRequest.proto"). Opening
// it only indexes the types' encodings by name; a type's file is made when
// the pool asks for it.
class SplitSchemaDatabase : public pb::DescriptorDatabase {
 public:
  explicit SplitSchemaDatabase(std::string_view descriptorSet) {
    for (const descriptor::TopLevelType& t : descriptor::topLevelTypes(descriptorSet)) add(t);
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
  // Indexes a top-level type of the set: its name, and the schema's message
  // names in order. Every program that names a message opens the database,
  // so this is start-up work: the views point into the embedded set, which
  // lives as long as the program, and only the full name is built.
  void add(const descriptor::TopLevelType& t) {
    if (t.message && t.package == SplitSchemaDatabase::package) names_.emplace_back(t.name);
    std::string full;
    full.reserve(t.package.size() + 1 + t.name.size());
    if (!t.package.empty()) full.append(t.package).append(1, '.');
    full.append(t.name);
    types_.emplace(std::move(full), Type{t.package, t.syntax, t.message, t.encoding});
  }

  struct Type {
    std::string_view package;
    std::string_view syntax;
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
    file.set_package(std::string(type.package));
    if (!type.syntax.empty()) file.set_syntax(std::string(type.syntax));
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

base::Error copySchemaMessage(const pb::MessageLite& from, pb::MessageLite& to) {
  // Partial: a message that lacks required fields is carried over as it is.
  if (to.ParsePartialFromString(from.SerializePartialAsString())) return base::Error();
  return base::newError(fmt::format("{} does not carry over as {}", from.GetTypeName(), to.GetTypeName()));
}

}  // namespace re300
