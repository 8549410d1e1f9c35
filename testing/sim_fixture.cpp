/*
 * Runs the simulated card as a child process and turns its log and state files into values a test
 * can compare. The constructor makes the directory, spawns the card, waits for its first output
 * line and then writes the configuration; a failure on the way lands in startError_ instead of
 * being thrown. While the card runs, its request log is read afresh on each query, which is how
 * signal conditions see new requests. stop() ends the child and then fills requests_ and state_,
 * from which trace() and relays() build their texts, so both give empty lists before it.
 */
#include "testing/sim_fixture.h"

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace testsupport {

namespace {

namespace pb = google::protobuf;

using Clock = std::chrono::steady_clock;

// Generous: the machine may be slow and shared.
constexpr auto startLimit = std::chrono::seconds(60);
// Applies to each wait in stop() separately: one after SIGTERM and, if that runs out, another
// after SIGKILL, so a stuck card can cost two minutes.
constexpr auto stopLimit = std::chrono::seconds(60);

// A file that is missing or cannot be opened reads as an empty string. Callers depend on this: no
// log yet means no requests, and an empty state text fails to parse.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parsing into a Struct accepts a JSON object at the top level; an array, a cut-off line or empty
// text gives nothing.
std::optional<pb::Struct> parseObject(const std::string& json) {
  pb::Struct s;
  if (!pb::util::JsonStringToMessage(json, &s).ok()) return std::nullopt;
  return s;
}

// The pointer leads into s, so it must not outlive s.
const pb::Value* member(const pb::Struct& s, const std::string& name) {
  auto it = s.fields().find(name);
  return it == s.fields().end() ? nullptr : &it->second;
}

// A missing field and one of another kind both give 0, so the result cannot be told from a logged
// 0. textOf and boolOf fall back the same way, to an empty string and false.
int intOf(const pb::Struct& s, const std::string& name) {
  const pb::Value* v = member(s, name);
  return v != nullptr && v->has_number_value() ? static_cast<int>(v->number_value()) : 0;
}

std::string textOf(const pb::Struct& s, const std::string& name) {
  const pb::Value* v = member(s, name);
  return v != nullptr && v->has_string_value() ? v->string_value() : std::string();
}

bool boolOf(const pb::Struct& s, const std::string& name) {
  const pb::Value* v = member(s, name);
  return v != nullptr && v->has_bool_value() && v->bool_value();
}

std::string valueText(const pb::Value& v) {
  switch (v.kind_case()) {
    case pb::Value::kBoolValue: return v.bool_value() ? "true" : "false";
    case pb::Value::kNumberValue: {
      // A Struct holds every number as a double. Whole values are printed as integers so that 50.0
      // becomes "50", while 2.5 stays "2.5". Below 1e15 the cast to long long is exact and cannot
      // overflow.
      const double d = v.number_value();
      if (d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<long long>(d));
      return fmt::format("{}", d);
    }
    // Strings come without quotes, so the text "true" and the boolean true look the same to a
    // test.
    case pb::Value::kStringValue: return v.string_value();
    case pb::Value::kNullValue: return "null";
    default: return "...";
  }
}

// Waits up to limit for the child to end; its wait status, or nothing.
std::optional<int> waitFor(int pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // With WNOHANG a child still running gives 0 and the loop goes on. An error such as ECHILD
    // will not clear by waiting, so it ends the wait at once.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= until) return std::nullopt;
    ::usleep(10000);
  }
}

// Reads the first line of fd within limit.
std::optional<std::string> firstLine(int fd, std::chrono::seconds limit) {
  // One deadline covers all the reads. With 60 s allowed, a partial line arriving after 20 s
  // leaves 40 s for the rest, not a fresh 60.
  const auto until = Clock::now() + limit;
  std::string got;
  while (got.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of stream before a line feed means the writer has gone; a partial line is not returned.
    if (n <= 0) return std::nullopt;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find('\n'));
}

}  // namespace

std::string SimRequest::brief() const {
  std::string out = std::to_string(cmd);
  for (const auto& [name, value] : fields) out += " " + name + "=" + value;
  return out + " " + outcome;
}

std::vector<SimRequest> parseRequestLog(const std::string& text) {
  std::vector<SimRequest> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto obj = parseObject(line);
    // The log may be read while the card is still writing it, so a half-written last line is
    // skipped here and picked up by a later read.
    if (!obj) continue;
    SimRequest r;
    r.cmd = intOf(*obj, "cmd");
    r.reqid = intOf(*obj, "reqid");
    r.message = textOf(*obj, "message");
    r.outcome = textOf(*obj, "outcome");
    if (const pb::Value* req = member(*obj, "request"); req != nullptr && req->has_struct_value()) {
      for (const auto& [name, value] : req->struct_value().fields()) r.fields[name] = valueText(value);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<SimState> parseSimState(const std::string& text) {
  auto obj = parseObject(text);
  if (!obj) return std::nullopt;
  SimState s;
  if (const pb::Value* relays = member(*obj, "relays"); relays != nullptr && relays->has_list_value()) {
    // An entry that is not an object reads as an empty one and still takes its place in the list,
    // so positions keep matching the file's order.
    for (const pb::Value& r : relays->list_value().values()) {
      s.relays.push_back({textOf(r.struct_value(), "name"), textOf(r.struct_value(), "control"),
                          boolOf(r.struct_value(), "closed")});
    }
  }
  if (const pb::Value* ch = member(*obj, "fan_channels"); ch != nullptr && ch->has_list_value()) {
    for (const pb::Value& c : ch->list_value().values()) {
      s.channelDebugSpeed.push_back(intOf(c.struct_value(), "debug_speed"));
    }
  }
  if (const pb::Value* fans = member(*obj, "fans"); fans != nullptr && fans->has_list_value()) {
    for (const pb::Value& f : fans->list_value().values()) s.fanControl.push_back(textOf(f.struct_value(), "control"));
  }
  s.requests = intOf(*obj, "requests");
  s.vanished = boolOf(*obj, "vanished");
  return s;
}

SimCard::SimCard(std::vector<std::string> simArgs) {
  try {
    temp_.emplace("envobench_sim.");
  } catch (const std::runtime_error& e) {
    // With pid_ still -1, stop() has nothing to signal, so the destructor is harmless after this
    // early return.
    startError_ = e.what();
    return;
  }
  dir_ = temp_->path();

  std::vector<std::string> argTexts{builtProgram("re300-sim"), "-log", (dir_ / "requests.jsonl").string(),
                                    "-state", (dir_ / "state.json").string()};
  argTexts.insert(argTexts.end(), simArgs.begin(), simArgs.end());
  // The card is named by a link in this card's own directory, never by its
  // device: once the card is gone, the device's number may be handed to
  // another pseudo-terminal (another test's card), where the link goes with
  // the card; and a card that vanishes and comes back gets a new device,
  // published at the same link.
  const std::string link = (dir_ / "card").string();
  argTexts.insert(argTexts.end(), {"-link", link});
  // argv points into the strings of argTexts, so argTexts must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : argTexts) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the card and of any other program started meanwhile.
  // The dup2 action below makes a standard output copy without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string errPath = (dir_ / "sim.stderr").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The card starts with the signal state of a fresh process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // A blocked mask and ignored signals survive exec. Without this reset, a test that blocks or
  // ignores SIGTERM would hand that on to the card, and stop() would run into its time limit.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(out[0]);
    startError_ = fmt::format("start {}: {}", argTexts[0], std::strerror(rc));
    return;
  }
  pid_ = pid;
  // The parent's write end is already closed, so a card that dies before printing ends the stream
  // and this returns at once instead of after the full limit.
  auto line = firstLine(out[0], startLimit);
  ::close(out[0]);
  if (!line || line->empty()) {
    startError_ = "re300-sim printed no device path; its standard error: " + readFile(errPath);
    (void)stop();
    return;
  }
  // The printed line only shows that the card is up; its text is not used, since the configuration
  // names the link.
  device_ = link;
  configPath_ = (dir_ / "agent.yaml").string();
  std::ofstream cfg(configPath_);
  cfg << "re300:\n"
      << "  mode: serial\n"
      << "  port: " << device_ << "\n"
      << "  timeout: 2s\n"
      << "  read_timeout: 50ms\n";
  cfg.close();
  // Checked after close, which flushes, so a write that fails only then is caught too. The card
  // keeps running in that case until stop() or the destructor.
  if (!cfg) startError_ = "writing " + configPath_ + " failed";
}

SimCard::~SimCard() {
  (void)stop();
}

ProcessResult SimCard::run(const std::string& command, const std::vector<std::string>& args,
                           ProcessOptions opts) const {
  return runProgram("envobench", command, args, std::move(opts));
}

ProcessResult SimCard::runProgram(const std::string& program, const std::string& command,
                                  const std::vector<std::string>& args, ProcessOptions opts) const {
  // Flags in args follow -config: command "relay-temporary" with "-relay heater" runs as
  // "relay-temporary -config <path> -relay heater".
  opts.args = {command, "-config", configPath_};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  // Every run keeps its records in this card's own state directory, unless
  // the test names one itself.
  if (!opts.env) {
    opts.env = environment();
  } else if (std::none_of(opts.env->begin(), opts.env->end(),
                          [](const std::string& e) { return e.starts_with("ENVOBENCH_STATE_DIR="); })) {
    opts.env->push_back("ENVOBENCH_STATE_DIR=" + stateDir());
  }
  return runProcess(builtProgram(program), opts);
}

std::vector<std::string> SimCard::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited setting is dropped before ours is added, because with two entries of one name
    // a lookup may find the wrong one.
    if (!std::string_view(*e).starts_with("ENVOBENCH_STATE_DIR=")) env.emplace_back(*e);
  }
  env.push_back("ENVOBENCH_STATE_DIR=" + stateDir());
  return env;
}

std::vector<SimRequest> SimCard::requestsSoFar() const { return parseRequestLog(readFile(dir_ / "requests.jsonl")); }

std::function<bool()> SimCard::whenRequested(int cmd, std::map<std::string, std::string> fields, int count) const {
  // The condition holds this card's address, so it must not outlive the card. Each call reads the
  // whole log again and counts from zero. Fields of a request that are not named in fields are
  // ignored, so an empty map matches on cmd alone.
  return [this, cmd, fields, count] {
    int seen = 0;
    for (const SimRequest& r : requestsSoFar()) {
      bool match = r.cmd == cmd;
      for (const auto& [name, value] : fields) {
        auto it = r.fields.find(name);
        match = match && it != r.fields.end() && it->second == value;
      }
      if (match && ++seen >= count) return true;
    }
    return false;
  };
}

std::string SimCard::stop() {
  if (stopped_ || pid_ < 0) return "";
  // Set before signalling, so the pid is never signalled again once the child has been reaped and
  // its number may belong to another process. Only the first call can report a failure; later ones
  // return an empty string.
  stopped_ = true;
  ::kill(pid_, SIGTERM);
  auto status = waitFor(pid_, stopLimit);
  if (!status) {
    ::kill(pid_, SIGKILL);
    (void)waitFor(pid_, stopLimit);
    return "re300-sim did not stop on SIGTERM";
  }
  // Read after the child has ended, so the log is complete. It is kept even when the exit status
  // is bad, whereas state_ is set only on full success.
  requests_ = parseRequestLog(readFile(dir_ / "requests.jsonl"));
  auto state = parseSimState(readFile(dir_ / "state.json"));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return "re300-sim ended badly; its standard error: " + readFile(dir_ / "sim.stderr");
  }
  if (!state) return "re300-sim left no readable state file";
  state_ = *state;
  return "";
}

std::vector<std::string> SimCard::trace() const {
  std::vector<std::string> out;
  for (const SimRequest& r : requests_) out.push_back(r.brief());
  return out;
}

std::vector<std::string> SimCard::relays() const {
  std::vector<std::string> out;
  for (const SimRelay& r : state_.relays) out.push_back(r.name + " " + r.control + (r.closed ? " closed" : " open"));
  return out;
}

std::function<bool()> heldFor(std::function<bool()> cond, std::chrono::milliseconds after) {
  // Shared because std::function may be copied: all copies then measure from the same start.
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [cond = std::move(cond), after, since] {
    // Once cond has been seen true it is not asked again; only the time since then counts. With
    // after at 100 ms and cond first seen true at 200 ms, the result turns true from 300 ms on.
    if (!*since) {
      if (!cond()) return false;
      *since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - **since >= after;
  };
}

}  // namespace testsupport
