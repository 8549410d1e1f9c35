// re300-diag prints and fills the schema's messages as dynamic messages of
// the schema pool (internal/re300/schema_pool.h), which builds each type with
// only the types it uses. Every allowlisted read prints the same, byte for
// byte, as with the whole schema built at once (as the full runtime's
// generated code had it, which re300-diag printed through before), and
// FIELD=VALUE sets the same bytes and gives the same errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/schema_pool.h"
#include "testing/messages.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/request.h"

namespace re300diag {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;
using pb::internal::WireFormatLite;

// The named schema message from the whole schema built at once.
std::unique_ptr<pb::Message> generated(const std::string& name) { return testsupport::newMessage(name); }

std::unique_ptr<pb::Message> dynamic(const std::string& name) {
  const pb::Descriptor* d = re300::schemaMessage(name);
  return d != nullptr ? re300::newSchemaMessage(d) : nullptr;
}

struct Read {
  std::int32_t pid = 0;
  std::string request;
  std::string response;
};

// The allowlisted reads that have schema messages.
std::vector<Read> allowlistedReads() {
  std::vector<Read> reads;
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    const pb::Descriptor* req = re300::messageForPID(pid);
    const pb::Descriptor* resp = re300::responseForRequest(pid);
    if (req != nullptr && resp != nullptr) reads.push_back({pid, req->name(), resp->name()});
  }
  return reads;
}

// Sets the fields of m chosen by pattern (0 every field, 1 and 2 every other
// one, 3 none) to values that show each type's awkward cases; a repeated
// field gets two elements.
void fill(pb::Message& m, int pattern, int depth = 0) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    if (pattern == 3 || (pattern != 0 && (i + pattern) % 2 != 0)) continue;
    const FD* f = d->field(i);
    const int n = f->is_repeated() ? 2 : 1;
    for (int k = 0; k < n; ++k) {
      const bool rep = f->is_repeated();
      switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: {
          const std::int32_t v = k == 0 ? -7 - i : INT32_MAX;
          rep ? r->AddInt32(&m, f, v) : r->SetInt32(&m, f, v);
          break;
        }
        case FD::CPPTYPE_INT64: {
          const std::int64_t v = k == 0 ? INT64_MIN : 12345678901LL + i;
          rep ? r->AddInt64(&m, f, v) : r->SetInt64(&m, f, v);
          break;
        }
        case FD::CPPTYPE_UINT32: {
          const std::uint32_t v = k == 0 ? UINT32_MAX : 3u + static_cast<std::uint32_t>(i);
          rep ? r->AddUInt32(&m, f, v) : r->SetUInt32(&m, f, v);
          break;
        }
        case FD::CPPTYPE_UINT64: {
          const std::uint64_t v = k == 0 ? UINT64_MAX : 5u;
          rep ? r->AddUInt64(&m, f, v) : r->SetUInt64(&m, f, v);
          break;
        }
        case FD::CPPTYPE_FLOAT: {
          const float v = k == 0 ? 21.75f + static_cast<float>(i) : NAN;
          rep ? r->AddFloat(&m, f, v) : r->SetFloat(&m, f, v);
          break;
        }
        case FD::CPPTYPE_DOUBLE: {
          const double v = k == 0 ? -0.1 : INFINITY;
          rep ? r->AddDouble(&m, f, v) : r->SetDouble(&m, f, v);
          break;
        }
        case FD::CPPTYPE_BOOL: {
          const bool v = k == 0;
          rep ? r->AddBool(&m, f, v) : r->SetBool(&m, f, v);
          break;
        }
        case FD::CPPTYPE_ENUM: {
          const pb::EnumValueDescriptor* v = f->enum_type()->value((i + k) % f->enum_type()->value_count());
          rep ? r->AddEnum(&m, f, v) : r->SetEnum(&m, f, v);
          break;
        }
        case FD::CPPTYPE_STRING: {
          const std::string v = f->type() == FD::TYPE_BYTES ? std::string("\x00\xab\x10", 3) : "Tötem \"7\"\n\t";
          rep ? r->AddString(&m, f, v) : r->SetString(&m, f, v);
          break;
        }
        case FD::CPPTYPE_MESSAGE:
          if (depth < 3) fill(rep ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), (pattern + k) % 3, depth + 1);
          break;
      }
    }
  }
}

// What the card may add that the schema does not say: a number outside each
// enum field's values, and fields the schema lacks.
std::string extraBytes(const pb::Descriptor* d) {
  std::string out;
  {
    pb::io::StringOutputStream stream(&out);
    pb::io::CodedOutputStream o(&stream);
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (f->cpp_type() != FD::CPPTYPE_ENUM || f->enum_type()->FindValueByNumber(99) != nullptr) continue;
      o.WriteTag(WireFormatLite::MakeTag(f->number(), WireFormatLite::WIRETYPE_VARINT));
      o.WriteVarint32(99);
    }
    o.WriteTag(WireFormatLite::MakeTag(1007, WireFormatLite::WIRETYPE_VARINT));
    o.WriteVarint64(1ULL << 40);
    o.WriteTag(WireFormatLite::MakeTag(1008, WireFormatLite::WIRETYPE_FIXED32));
    o.WriteLittleEndian32(0xdeadbeef);
    o.WriteTag(WireFormatLite::MakeTag(1009, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    o.WriteVarint32(3);
    o.WriteRaw("a\0b", 3);
  }
  return out;
}

// Everything re300-diag prints of a message, text and JSON.
std::string printedForms(const pb::Message& m) {
  return requestLine(m) + "\n--\n" + fieldLines(m) + "--\n" + fieldsLine(m) + "\n--\n" + fieldsJson(m).dump() +
         "\n--\n" + setFieldsJson(m).dump() + "\n";
}

TEST(SchemaMessages, EveryAllowlistedReadPrintsAsTheWholeSchemaDoes) {
  const std::vector<Read> reads = allowlistedReads();
  ASSERT_GE(reads.size(), 20u);
  for (const Read& read : reads) {
    for (const std::string& name : {read.request, read.response}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        for (const bool extra : {false, true}) {
          SCOPED_TRACE(fmt::format("PID {} {} pattern {}{}", read.pid, name, pattern, extra ? " with extras" : ""));
          std::unique_ptr<pb::Message> filled = generated(name);
          ASSERT_NE(filled, nullptr);
          fill(*filled, pattern);
          std::string bytes = filled->SerializePartialAsString();
          if (extra) bytes += extraBytes(filled->GetDescriptor());

          std::unique_ptr<pb::Message> old = generated(name);
          std::unique_ptr<pb::Message> now = dynamic(name);
          ASSERT_NE(now, nullptr);
          ASSERT_TRUE(old->ParsePartialFromString(bytes));
          ASSERT_TRUE(now->ParsePartialFromString(bytes));
          EXPECT_EQ(printedForms(*now), printedForms(*old));
          EXPECT_EQ(now->IsInitialized(), old->IsInitialized());
        }
      }
    }
  }
}

// FIELD=VALUE texts for a field, right and wrong ones for its type.
std::vector<std::string> valueTexts(const FD* f) {
  std::vector<std::string> texts = {"7", "-1", "0x10", "2.5", "1e3", "true", "\"ab\"", "x", "", "99999999999"};
  if (f->cpp_type() == FD::CPPTYPE_ENUM) {
    const pb::EnumValueDescriptor* v = f->enum_type()->value(f->enum_type()->value_count() - 1);
    texts.push_back(v->name());
    std::string lower = v->name();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    texts.push_back(lower);
    texts.push_back(std::to_string(v->number()));
  }
  return texts;
}

// The request after the assignments, or the error they give.
std::string afterAssignments(pb::Message& m, const std::vector<std::string>& assignments) {
  base::Error err = setRequestFields(m, assignments);
  if (err) return "error: " + err.text();
  return requestLine(m) + "\n" + m.SerializePartialAsString();
}

TEST(SchemaMessages, FieldAssignmentsSetWhatTheWholeSchemaSets) {
  for (const Read& read : allowlistedReads()) {
    std::vector<std::vector<std::string>> cases = {{}, {"nosuch=1"}, {"="}, {"noequals"}};
    const pb::Descriptor* d = re300::schemaMessage(read.request);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < d->field_count(); ++i) {
      const std::string field = d->field(i)->name();
      for (const std::string& text : valueTexts(d->field(i))) cases.push_back({field + "=" + text});
      cases.push_back({field + "=1", field + "=2"});
      std::string upper = field;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      cases.push_back({upper + "=3"});
    }
    for (const std::vector<std::string>& assignments : cases) {
      SCOPED_TRACE(fmt::format("{} {}", read.request, fmt::join(assignments, " ")));
      std::unique_ptr<pb::Message> old = generated(read.request);
      std::unique_ptr<pb::Message> now = dynamic(read.request);
      EXPECT_EQ(afterAssignments(*now, assignments), afterAssignments(*old, assignments));
    }
  }
}

}  // namespace
}  // namespace re300diag
