/*
 * Turns a recorded trace, one JSON object per line, into readable text or into JSON with the
 * frames decoded. A line is either an event, which is put into words, or a frame, whose hex is
 * unpacked in stages: bytes, envelope, then the message that the envelope's PID selects. The
 * reader keeps the time of the last frame to show the gap to the next, so the lines of one trace
 * must go through one reader in file order. A line that cannot be read does not stop the run: the
 * rest is still printed, and one error at the end accounts for the bad ones.
 */
#include "tools/re300-diag/trace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "internal/base/duration.h"
#include "internal/base/flags.h"
#include "internal/base/quote.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/frame.h"
#include "internal/re300/frame_trace.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"
#include "tools/re300-diag/fields.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

using Members = pb::Map<std::string, pb::Value>;

// Takes lower-case digits only; "4F" is an error where "4f" is not. An empty text gives an empty
// vector, not an error.
base::Result<std::vector<std::uint8_t>> bytesOfHex(std::string_view hexText) {
  if (hexText.size() % 2 != 0) return std::unexpected(base::newError("odd number of hex digits"));
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hexText.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = hexText[j];
      // The first digit moves up as the second comes in: for "4f", 4 becomes 64, and 64 | 15 gives
      // 79.
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::unexpected(base::newError(fmt::format("{:?} is not a hex digit", c)));
      }
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

// A missing member and one that is not a string both give "", so callers that must tell absence
// from an empty text ask contains() as well.
std::string text(const Members& f, const char* key) {
  auto it = f.find(key);
  return it != f.end() && it->second.kind_case() == pb::Value::kStringValue ? it->second.string_value()
                                                                            : std::string();
}

// A member holding a whole number, as the trace writes identifiers and counts.
std::string number(const Members& f, const char* key) {
  auto it = f.find(key);
  // The "?" keeps a damaged or incomplete record printable: the rest of its line is still shown.
  if (it == f.end() || it->second.kind_case() != pb::Value::kNumberValue) return "?";
  return fmt::format("{}", static_cast<std::int64_t>(it->second.number_value()));
}

// The instant of an RFC 3339 time as the trace writes it
// ("2026-01-01T00:00:00.5Z", or with a +hh:mm offset), or nothing.
std::optional<std::chrono::system_clock::time_point> instantOf(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
  // %n stores how many characters were read but does not add to the result, so six means that all
  // the date and time fields were found. consumed then points at what follows the seconds.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) {
    return std::nullopt;
  }
  std::size_t i = static_cast<std::size_t>(consumed);
  std::chrono::nanoseconds fraction{0};
  if (i < t.size() && t[i] == '.') {
    // The first digit after the point is worth 100,000,000 ns, so ".5" gives 500 ms and ".25"
    // gives 200 + 50 ms. From the tenth digit on the scale is 0, and further digits add nothing.
    std::int64_t scale = 100'000'000;
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, scale /= 10) {
      fraction += std::chrono::nanoseconds((t[i] - '0') * scale);
    }
  }
  std::chrono::minutes offset{0};
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(t.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210 minutes.
    offset = std::chrono::minutes((t[i] == '-' ? -1 : 1) * (oh * 60 + om));
  } else if (i >= t.size() || t[i] != 'Z') {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // Rejects dates that have the right form but do not exist, such as 30 February, which sys_days
  // would otherwise turn into some other day.
  if (!date.ok()) return std::nullopt;
  // The offset is taken away to reach UTC: 12:00:00+02:00 becomes 10:00:00. Gaps therefore come
  // out right even between lines written with different offsets.
  const auto at = std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                  std::chrono::seconds(s) + fraction - offset;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(at);
}

// The frame decoded for text: the envelope and the message, or the error.
std::string frameText(std::span<const std::uint8_t> frame, const std::string& hexText) {
  // A failure at the frame or the envelope ends the decoding, as nothing further in can be trusted
  // to be found. The frame's hex is kept in the text in each case, so the bytes can still be
  // studied by hand.
  const re300::DecodeResult d = re300::Decode(frame);
  if (d.err) return fmt::format("error: {}: {}", d.err.text(), hexText);
  com::protobuf::gen::Mc30UserProWrapper env;
  const std::string_view payload(reinterpret_cast<const char*>(d.payload.data()), d.payload.size());
  if (base::Error err = re300::unmarshal(payload, env)) return fmt::format("error: envelope: {}: {}", err.text(), hexText);
  std::string out = fmt::format("PID {} reqid {} address {} ", env.cmd(), env.reqid(), env.address());
  const pb::Descriptor* desc = re300::messageForPID(env.cmd());
  // A PID without a known message is no error: the envelope was readable, so its payload is shown
  // as raw hex, followed by the hex of the whole frame.
  if (desc == nullptr) return out + "payload: " + hex(env.payload()) + " hex " + hexText;
  auto m = re300::newMessage(desc);
  const base::Error err = re300::unmarshal(env.payload(), *m);
  // The message is printed before the error is looked at, so fields that were filled in before the
  // payload failed to parse are still shown, with the error and the raw payload after them.
  out += requestLine(*m);
  if (err) out += fmt::format(" (payload: {}: {})", err.text(), hex(env.payload()));
  return out + " hex " + hexText;
}

// A frame record's text after its direction: the recorded error when the
// recorder met one (it saw the bytes as they came, split or not), else the
// frame decoded; a stale answer says which request it answers.
std::string frameRecordText(const Members& f, std::span<const std::uint8_t> bytes) {
  const std::string hexText = text(f, "hex");
  std::string out = f.contains("error") ? fmt::format("error: {}: {}", text(f, "error"), hexText)
                                        : frameText(bytes, hexText);
  if (auto it = f.find("answers"); it != f.end() && it->second.kind_case() == pb::Value::kStructValue) {
    const Members& a = it->second.struct_value().fields();
    out += fmt::format(" (stale: answers reqid {} sent {})", number(a, "reqid"), text(a, "sent"));
  }
  return out;
}

// An event record's label and text.
std::pair<std::string, std::string> eventText(const Members& f) {
  const std::string event = text(f, "event");
  if (event == "run") {
    std::string line;
    if (auto it = f.find("command_line"); it != f.end()) {
      for (const pb::Value& a : it->second.list_value().values()) line += (line.empty() ? "" : " ") + a.string_value();
    }
    std::string link = "port " + text(f, "port");
    if (f.contains("usb")) link += ", usb " + text(f, "usb");
    return {"run", fmt::format("{} {}: {} ({}, baud {}, address {}, timeout {})", text(f, "program"),
                               text(f, "version"), line, link, number(f, "baud"), number(f, "address"),
                               text(f, "timeout"))};
  }
  if (event == "outcome") {
    std::string body = fmt::format("{}: {}, exit status {}, after {}", text(f, "command"), text(f, "result"),
                                   number(f, "exit_status"), text(f, "duration"));
    if (f.contains("error")) body += ": " + base::quote(text(f, "error"));
    return {"outcome", body};
  }
  if (event == "open") return {"open", text(f, "port")};
  if (event == "open_failed") return {"open", "failed: " + text(f, "error")};
  if (event == "dropped") return {"dropped", text(f, "operation") + ": " + text(f, "error")};
  // Not every timeout or missed answer has to name its request; without cmd the sentence still
  // reads well.
  const std::string request = f.contains("cmd") ? fmt::format("PID {} reqid {}", number(f, "cmd"), number(f, "reqid"))
                                                : std::string("the request");
  if (event == "timeout") {
    return {"timeout", fmt::format("no answer to {} by {}: {} bytes seen", request, text(f, "deadline"),
                                   number(f, "bytes_seen"))};
  }
  if (event == "no_answer") {
    // The label is not the event's name, which at nine characters would overrun the eight-wide
    // label column and shift the text.
    return {"missed", fmt::format("no answer to {}: {}; {} bytes seen", request, text(f, "error"),
                                  number(f, "bytes_seen"))};
  }
  return {event, ""};
}

}  // namespace

// Handed to re300::frameMembers as the step that adds the message to a frame's JSON. An unknown
// PID leaves the record as it is. A payload that fails to parse still gets its message name and
// fields, with payload_error beside them.
void describePayload(std::int32_t cmd, std::string_view payload, Json& record) {
  const pb::Descriptor* desc = re300::messageForPID(cmd);
  if (desc == nullptr) return;
  auto m = re300::newMessage(desc);
  const base::Error err = re300::unmarshal(payload, *m);
  record.set("message", Json::text(desc->name())).set("fields", setFieldsJson(*m));
  if (err) record.set("payload_error", Json::text(err.text()));
}

base::Result<std::string> TraceReader::decodedLine(std::string_view line, bool json) {
  pb::Struct s;
  if (!pb::util::JsonStringToMessage(std::string(line), &s).ok()) {
    return std::unexpected(base::newError("not a JSON object"));
  }
  const Members& f = s.fields();
  const std::string time = text(f, "time");
  const std::string event = text(f, "event");
  const std::string dir = text(f, "dir");
  // A time is needed in either case, then an event, or both dir and hex. hex has only to be
  // present here; whether its digits are right is checked further down, with an error of its own.
  if (time.empty() || (event.empty() && (dir.empty() || !f.contains("hex")))) {
    return std::unexpected(base::newError("not a trace line (time, and dir and hex or event, are needed)"));
  }
  // Events are dealt with before the times are compared, so they show no gap and do not touch
  // previous_: a gap is measured from frame to frame, even with events in between.
  if (!event.empty()) {
    // The line parsed as one JSON object: printed as the recorder wrote it.
    if (json) return std::string(line) + "\n";
    const auto [label, body] = eventText(f);
    return fmt::format("{} {:>12} {:<8} {}\n", time, "", label, body);
  }
  auto bytes = bytesOfHex(text(f, "hex"));
  if (!bytes) return std::unexpected(base::wrap(bytes.error(), "hex"));
  // A time that cannot be read is not an error. The line is printed with its time as written and
  // no gap, and previous_ stays, so the next gap counts from the last readable frame.
  const auto at = instantOf(time);
  std::string gap;
  if (at && previous_) {
    // To the microsecond: the recorder's clock reading is no finer a measure of the line.
    gap = "+" + base::formatDuration(std::chrono::round<std::chrono::microseconds>(*at - *previous_));
  }
  if (at) previous_ = at;
  if (json) {
    Json out = Json::object();
    // The decoded members go in first and the recorder's error after them. The order matters,
    // because decoding may have set an error too and the recorded one is the one to keep.
    out.set("time", Json::text(time)).set("dir", Json::text(dir)).merge(re300::frameMembers(*bytes, describePayload));
    // What the recorder saw stands: its error, and a stale answer's mark.
    if (f.contains("error")) out.set("error", Json::text(text(f, "error")));
    if (auto it = f.find("stale"); it != f.end()) out.set("stale", Json::boolean(it->second.bool_value()));
    if (auto it = f.find("answers"); it != f.end() && it->second.kind_case() == pb::Value::kStructValue) {
      const Members& a = it->second.struct_value().fields();
      const auto reqid = a.find("reqid");
      out.set("answers", Json::object()
                             .set("reqid", reqid == a.end() ? Json()
                                                            : Json::integer(static_cast<std::int64_t>(
                                                                  reqid->second.number_value())))
                             .set("sent", Json::text(text(a, "sent"))));
    }
    return out.dump() + "\n";
  }
  return fmt::format("{} {:>12} {:<8} {}\n", time, gap, dir, frameRecordText(f, *bytes));
}

// Decodes a line by itself. The reader is new for each call, so a frame's gap column is blank; a
// whole trace needs one TraceReader kept across its lines.
base::Result<std::string> decodedLine(std::string_view line, bool json) {
  TraceReader reader;
  return reader.decodedLine(line, json);
}

base::Error runTrace(const std::vector<std::string>& args, std::ostream& output) {
  bool json = false;
  base::FlagSet fs("trace");
  fs.boolVar(&json, "json", false, "print JSON instead of text");
  if (base::Error err = fs.parse(args)) return err;
  if (fs.args().size() != 1) return base::newError("trace needs one FILE");
  const std::string& path = fs.args().front();
  std::error_code ec;
  // Asked before opening because on Linux a directory can be opened as a stream and fails only
  // when read, which would look like an empty file. With ec, a path that does not exist gives
  // false here and is reported by the open below.
  if (std::filesystem::is_directory(path, ec)) return base::newError(fmt::format("{}: is a directory, not a trace", path));
  std::ifstream in(path);
  if (!in) return base::newError(fmt::format("open {}: {}", path, std::strerror(errno)));
  TraceReader reader;
  std::string firstBad;
  int bad = 0;
  int number = 0;
  int records = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines are counted before they are skipped, so the number in an error matches the line
    // an editor shows.
    ++number;
    if (line.empty()) continue;
    auto decoded = reader.decodedLine(line, json);
    if (!decoded) {
      // Only the first bad line is described; later ones are just counted. Good lines after it are
      // still decoded and written.
      if (bad++ == 0) firstBad = fmt::format("{} line {}: {}", path, number, decoded.error().text());
      continue;
    }
    ++records;
    output << *decoded;
  }
  // The order of these checks picks the message: no line at all, then bad lines, then a file of
  // nothing but blank lines. With three bad lines the error describes the first and adds "and 2
  // more". It is returned even when good records were printed.
  if (number == 0) return base::newError(fmt::format("{}: the file is empty", path));
  if (bad == 1) return base::newError(firstBad);
  if (bad > 1) return base::newError(fmt::format("{} (and {} more lines that are not trace lines)", firstBad, bad - 1));
  if (records == 0) return base::newError(fmt::format("{}: no trace record", path));
  return base::Error();
}

}  // namespace re300diag
