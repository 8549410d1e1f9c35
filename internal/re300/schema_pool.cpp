#include "internal/re300/schema_pool.h"

#include <map>
#include <set>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>

#include "internal/re300/required_fields.h"

namespace re300 {

namespace pb = google::protobuf;

namespace {

// The schema's files split into one file per top-level type, named after the
// type's full name ("com.protobuf.gen.GetTemperatureRequest.proto").
class SplitSchemaDatabase : public pb::DescriptorDatabase {
 public:
  explicit SplitSchemaDatabase(std::string_view descriptorSet) {
    pb::FileDescriptorSet set;
    if (!set.ParseFromArray(descriptorSet.data(), static_cast<int>(descriptorSet.size()))) return;
    for (const pb::FileDescriptorProto& file : set.file()) {
      for (const pb::DescriptorProto& m : file.message_type()) {
        if (file.package() == package) names_.push_back(m.name());
        add(file, m.name()).add_message_type()->CopyFrom(m);
      }
      for (const pb::EnumDescriptorProto& e : file.enum_type()) add(file, e.name()).add_enum_type()->CopyFrom(e);
    }
    for (auto& [name, file] : files_) addDependencies(name, file);
  }

  bool FindFileByName(const std::string& filename, pb::FileDescriptorProto* output) override {
    if (!filename.ends_with(".proto")) return false;
    return FindFileContainingSymbol(filename.substr(0, filename.size() - 6), output);
  }

  // A type's own name, or the name of something inside it (a field, a
  // nested type).
  bool FindFileContainingSymbol(const std::string& symbol, pb::FileDescriptorProto* output) override {
    std::string name = symbol;
    while (!files_.contains(name)) {
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos) return false;
      name.resize(dot);
    }
    output->CopyFrom(files_.find(name)->second);
    return true;
  }

  bool FindFileContainingExtension(const std::string&, int, pb::FileDescriptorProto*) override { return false; }

  const std::vector<std::string>& names() const { return names_; }

  static constexpr std::string_view package = "com.protobuf.gen";

 private:
  pb::FileDescriptorProto& add(const pb::FileDescriptorProto& from, const std::string& name) {
    const std::string full = from.package().empty() ? name : from.package() + "." + name;
    pb::FileDescriptorProto& file = files_[full];
    file.set_name(full + ".proto");
    file.set_package(from.package());
    file.set_syntax(from.syntax());
    return file;
  }

  // Imports the files of the other top-level types that the fields of file's
  // types (nested ones included) use.
  void addDependencies(const std::string& self, pb::FileDescriptorProto& file) {
    std::set<std::string> used;
    for (const pb::DescriptorProto& m : file.message_type()) collectUsed(m, used);
    for (const std::string& type : used) {
      std::string name = type;
      while (!files_.contains(name) && name.find('.') != std::string::npos) name.resize(name.rfind('.'));
      if (name != self && files_.contains(name)) file.add_dependency(name + ".proto");
    }
  }

  static void collectUsed(const pb::DescriptorProto& m, std::set<std::string>& used) {
    for (const pb::FieldDescriptorProto& f : m.field()) {
      // protoc writes type names fully qualified, with a leading dot.
      if (f.has_type_name()) used.insert(f.type_name().starts_with('.') ? f.type_name().substr(1) : f.type_name());
    }
    for (const pb::DescriptorProto& nested : m.nested_type()) collectUsed(nested, used);
  }

  std::map<std::string, pb::FileDescriptorProto, std::less<>> files_;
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
