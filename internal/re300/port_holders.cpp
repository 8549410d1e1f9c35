/*
 * Finds which other processes have a character device open by scanning a /proc-like tree, and
 * turns the result into wording for messages. portHolders takes the device number behind the path,
 * asks holdingOf about each directory named by a number, and drops the asking process and
 * whichever process serves the other end of the same pseudo-terminal. Matching goes by device
 * number rather than by name, so a symbolic link and its target count as one port. The wording
 * functions work only on the finished list and read no files.
 */
#include "internal/re300/port_holders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace re300 {

namespace fs = std::filesystem;

namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) and their multiplexer, whose
// descriptors are the master sides.
constexpr unsigned ptySlaveFirstMajor = 136;
constexpr unsigned ptySlaveLastMajor = 143;
constexpr unsigned ptmxMajor = 5;
constexpr unsigned ptmxMinor = 2;

// The whole text must be one decimal number: "812" gives 812, while "self", "12a" and an empty
// text give nothing.
std::optional<int> number(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A file that cannot be opened reads as empty text, so a process that exits during the scan raises
// no error here.
std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// stat follows symbolic links, so an entry of /proc/PID/fd yields the device it points to. st_rdev
// is the number of the device itself; st_dev would be that of the file system holding the node.
std::optional<dev_t> charDevice(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

// The pseudo-terminal's index when device is a pty slave.
std::optional<unsigned> ptyIndex(dev_t device) {
  const unsigned m = ::major(device);
  if (m < ptySlaveFirstMajor || m > ptySlaveLastMajor) return std::nullopt;
  // Each slave major covers 256 minors: major 137 with minor 44 gives (137 - 136) * 256 + 44 =
  // 300, which is /dev/pts/300.
  return (m - ptySlaveFirstMajor) * 256 + ::minor(device);
}

// The pty index a master descriptor serves, from its fdinfo ("tty-index:").
std::optional<unsigned> masterIndex(const fs::path& fdinfo) {
  std::istringstream lines(fileText(fdinfo));
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view key = "tty-index:";
    if (!line.starts_with(key)) continue;
    // number() accepts no leading blanks, so the tab after the key has to go first.
    std::string_view rest = std::string_view(line).substr(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (auto n = number(rest)) return static_cast<unsigned>(*n);
  }
  return std::nullopt;
}

// What process dir holds of device: whether it has a descriptor on it and
// whether it is the line's other end (the master of the same pty).
struct Holding {
  bool device = false;
  bool otherEnd = false;
};

Holding holdingOf(const fs::path& dir, dev_t device) {
  Holding h;
  const std::optional<unsigned> pty = ptyIndex(device);
  std::error_code ec;
  // With the error code passed in, a descriptor directory that cannot be opened gives an empty
  // loop, and the process counts as holding nothing.
  for (const fs::directory_entry& fd : fs::directory_iterator(dir / "fd", ec)) {
    const std::optional<dev_t> d = charDevice(fd.path());
    if (!d) continue;
    if (*d == device) h.device = true;
    // Masters opened through ptmx share one device number, so only the index in fdinfo tells them
    // apart. Testing pty first also keeps two absent indexes from comparing equal.
    if (pty && ::major(*d) == ptmxMajor && ::minor(*d) == ptmxMinor &&
        masterIndex(dir / "fdinfo" / fd.path().filename()) == pty) {
      h.otherEnd = true;
    }
  }
  return h;
}

std::string holderList(const std::vector<PortHolder>& holders) {
  std::string out;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) out += i + 1 == holders.size() ? " and " : ", ";
    out += describeHolder(holders[i]);
  }
  return out;
}

// Callers return early on an empty list, which would otherwise get the plural here.
std::string_view stopWords(const std::vector<PortHolder>& holders) {
  return holders.size() == 1 ? "stop it first" : "stop them first";
}

}  // namespace

std::vector<PortHolder> portHolders(const std::string& path, const ProcTree& proc) {
  const std::optional<dev_t> device = charDevice(path);
  if (!device) return {};
  const int self = proc.self != 0 ? proc.self : static_cast<int>(::getpid());
  std::vector<PortHolder> holders;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(proc.root, ec)) {
    const std::optional<int> pid = number(entry.path().filename().string());
    if (!pid || *pid == self) continue;
    const Holding h = holdingOf(entry.path(), *device);
    if (!h.device || h.otherEnd) continue;
    std::string program = fileText(entry.path() / "comm");
    if (program.ends_with('\n')) program.pop_back();
    holders.push_back({*pid, std::move(program), unitOfCgroup(fileText(entry.path() / "cgroup"))});
  }
  // Directory order is unspecified, and sorting by number puts 90 before 812, which sorting by
  // name would not.
  std::ranges::sort(holders, {}, &PortHolder::pid);
  return holders;
}

std::string unitOfCgroup(const std::string& cgroup) {
  std::string service, scope;
  std::istringstream lines(cgroup);
  for (std::string line; std::getline(lines, line);) {
    // "hierarchy-ID:controllers:path"; the path may itself hold colons.
    const std::size_t first = line.find(':');
    // A missing first colon is passed on as npos, because first + 1 would wrap to 0 and search the
    // line again.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::istringstream parts(line.substr(second + 1));
    for (std::string part; std::getline(parts, part, '/');) {
      if (part.ends_with(".service")) service = part;
      if (part.ends_with(".scope")) scope = part;
    }
    // A scope does not end the search, since a later line may still name a service.
    if (!service.empty()) return service;
  }
  return scope;
}

std::string describeHolder(const PortHolder& h) {
  if (h.unit.empty()) return fmt::format("PID {} ({})", h.pid, h.program);
  return fmt::format("PID {} ({}, unit {})", h.pid, h.program, h.unit);
}

std::string heldBy(const std::vector<PortHolder>& holders) {
  if (holders.empty()) return "";
  return fmt::format("held by {}: {}", holderList(holders), stopWords(holders));
}

std::string alsoOpenIn(const std::string& port, const std::vector<PortHolder>& holders) {
  if (holders.empty()) return "";
  return fmt::format("{} is also open in {}, which may take the card's answers: {}", port, holderList(holders),
                     stopWords(holders));
}

}  // namespace re300
