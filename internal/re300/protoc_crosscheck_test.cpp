// Cross-check against an independent implementation of the wire format: the
// protoc compiler decodes what our code encodes, and encodes the same text to
// the same bytes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "internal/re300/message_codec.h"
#include "internal/re300/testing/messages.h"
#include "proto/re300/re300.pb.h"

#ifndef RE300_PROTOC
#error "RE300_PROTOC must name the protoc executable"
#endif

// POSIX leaves this declaration to the program; it is passed on so that protoc inherits the test's
// environment.
extern char** environ;

namespace re300 {
namespace {

namespace fs = std::filesystem;
namespace gen = com::protobuf::gen;
using google::protobuf::Message;
using testing::toHex;

// exitStatus stays -1 when protoc could not be started or did not exit normally, so a check for 0
// fails in both cases.
struct ProtocRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// A file that can't be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own temporary directory. Runs within a test reuse the same three file names,
// so protoc() reads the results into strings before it returns.
class ProtocCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/re300-protoc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code argument, a failed cleanup does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs protoc with `mode` (--decode=... or --encode=...) on the schema,
  // feeding `input` on standard input.
  ProtocRun protoc(const std::string& mode, const std::string& input) {
    const fs::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before protoc opens it.
    std::ofstream(in, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files stand in for pipes on all three streams, so protoc can't block on a full pipe while
    // this process waits for it to end.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string exe = RE300_PROTOC;
    const std::string include = "-I" ENVOBENCH_SOURCE_DIR "/proto/re300";
    std::vector<std::string> args = {exe, mode, include, "re300.proto"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done; the
    // list must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    ProtocRun run;
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not search PATH, so RE300_PROTOC has to
    // be a path to the executable.
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      run.err = "cannot start " + exe;
      return run;
    }
    int status = 0;
    // A signal can interrupt the wait while protoc is still running, so the wait is repeated; the
    // output files are complete only after it ends.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
  }

  fs::path dir_;
};

// M is named explicitly at each use, which fixes the type of the setter's auto parameter. The
// returned factory hides M behind Message, so one table can hold different message types.
template <class M>
std::function<std::unique_ptr<Message>()> build(std::function<void(M&)> set) {
  return [set] {
    auto m = std::make_unique<M>();
    set(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

struct Case {
  std::function<std::unique_ptr<Message>()> make;
  const char* text;  // protoc's text form of the message
};

TEST_F(ProtocCrossCheck, DecodesWhatWeEncodeAndEncodesItAlike) {
  // Fields set to 0, false or an empty string still appear in the expected text, because setting
  // them marks them as present.
  const std::vector<Case> cases = {
      {build<gen::Mc30UserProWrapper>([](auto& m) {
         m.set_cmd(67);
         m.set_reqid(1);
         m.set_payload("");
         m.set_has_response(true);
         m.set_address(0);
       }),
       "cmd: 67\nreqid: 1\npayload: \"\"\nhas_response: true\naddress: 0\n"},
      {build<gen::DebugSetFanSpeedRequest>([](auto& m) {
         m.set_ch(1);
         m.set_speed(100);
       }),
       "ch: 1\nspeed: 100\n"},
      {build<gen::SetPowerRelayDriveStatusRequest>([](auto& m) {
         m.set_status(false);
         m.set_is_manual(false);
       }),
       "status: false\nis_manual: false\n"},
      {build<gen::GetTemperatureResponse>([](auto& m) {
         m.set_temperature(-1);
         m.set_is_valid(true);
       }),
       "temperature: -1\nis_valid: true\n"},
      {build<gen::GetControlCardStatusResponse>([](auto& m) {
         m.add_temperature_valid(true);
         m.add_temperature_valid(false);
         m.add_relay_drive(1);
         m.add_relay_drive(0);
         // 1.5 has an exact binary form, so the printed text carries no rounding digits.
         m.add_fan_speed_sensor(1.5f);
       }),
       "temperature_valid: true\ntemperature_valid: false\nrelay_drive: 1\nrelay_drive: 0\n"
       "fan_speed_sensor: 1.5\n"},
      {build<gen::GetSlaveListResponse>([](auto& m) {
         auto* a = m.add_slave();
         a->set_address(1);
         a->set_name("a");
         m.add_slave()->set_address(2);
       }),
       "slave {\n  address: 1\n  name: \"a\"\n}\nslave {\n  address: 2\n}\n"},
      {build<gen::SetBacklightDataRequest>([](auto& m) {
         m.set_type(gen::BACKLIGHT_DATA_TYPE_ISET);
         m.set_refresh_mask(gen::BACKLIGHT_DATA_REFRESH_MASK_ALL);
       }),
       "type: BACKLIGHT_DATA_TYPE_ISET\nrefresh_mask: BACKLIGHT_DATA_REFRESH_MASK_ALL\n"},
      {build<gen::SetUserParameterRequest>([](auto& m) { m.set_debug_speed(30); }),
       "debug_speed: 30\n"},
      {build<gen::SwapShareInfoRequest>([](auto& m) {
         // Set in the opposite order to the expected text: the output order does not follow the
         // order of the setter calls.
         m.set_fanspeed_max(3000);
         m.set_brightnes_max(0.5f);
       }),
       "brightnes_max: 0.5\nfanSpeed_max: 3000\n"},
      {build<gen::GetSystemConfigResponse>([](auto& m) {
         m.set_log_mask(4294967295u);
         // The bytes are not printable text, so protoc prints them as octal escapes: 1 as \001 and
         // 255 as \377.
         m.set_device_uuid(std::string("\x01\xff", 2));
       }),
       "log_mask: 4294967295\ndevice_uuid: \"\\001\\377\"\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Message> m = c.make();
    // protoc looks the type up by its full name, package included.
    const std::string type = m->GetDescriptor()->full_name();
    auto ours = marshal(*m);
    ASSERT_TRUE(ours.has_value()) << type;

    ProtocRun decoded = protoc("--decode=" + type, *ours);
    ASSERT_EQ(decoded.exitStatus, 0) << type << ": " << decoded.err;
    EXPECT_EQ(decoded.out, c.text) << type;

    ProtocRun encoded = protoc("--encode=" + type, c.text);
    ASSERT_EQ(encoded.exitStatus, 0) << type << ": " << encoded.err;
    // Compared as hex so that a mismatch in binary data can be read in the failure message.
    EXPECT_EQ(toHex(encoded.out), toHex(*ours)) << type;

    // New() makes an empty message of the same concrete type. Reading protoc's bytes into it and
    // serializing again must give our bytes, which closes the loop.
    std::unique_ptr<Message> back(m->New());
    ASSERT_FALSE(unmarshal(encoded.out, *back)) << type;
    EXPECT_EQ(back->SerializePartialAsString(), *ours) << type;
  }
}

// protoc, too, reads packed lists into the same values as unpacked ones.
TEST_F(ProtocCrossCheck, PackedListReadsLikeUnpacked) {
  // The tag 8A 01 is the varint 10 + 128 = 138, that is field 17 with wire type 2
  // (length-delimited). The length 08 covers two little-endian floats: 3FC00000 is 1.5 and
  // 451C4000 is 2500.
  const std::string packed = testing::hex("8A 01 08 00 00 C0 3F 00 40 1C 45");
  ProtocRun run = protoc("--decode=com.protobuf.gen.GetControlCardStatusResponse", packed);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "fan_speed_sensor: 1.5\nfan_speed_sensor: 2500\n");
}

}  // namespace
}  // namespace re300
