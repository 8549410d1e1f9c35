/*
 * Keeps records as files, one per name, in a state directory. recordName chooses the file name,
 * writeRecordFile puts text there by way of a hidden temporary file, listRecords reads the
 * directory back through parseRecord, and removeRecordFile deletes one file. Writing and removing
 * go through a FileOps table, while making the directory and reading it call the system directly.
 * Errors come back as values carrying the system's reason.
 */
#include "internal/handback/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace handback {

namespace {

base::Error systemError(std::string_view what, int err) {
  return base::newError(fmt::format("{}: {}", what, std::strerror(err)));
}

// The emptiness test must come first, since front() on an empty view is undefined. A temporary
// such as ".card-ab01.json.tmp" fails on both its leading dot and its ending.
bool isRecordFileName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.ends_with(".json");
}

// Makes dir (mode 0700) when it is missing; its parent must exist.
base::Error ensureDir(const std::string& dir) {
  // EEXIST counts as success and leaves the mode of an existing directory as it is. It is also
  // what mkdir reports when a plain file has that name; creating the temporary file then fails
  // instead.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return base::Error();
  return systemError(fmt::format("make {}", dir), errno);
}

}  // namespace

std::string stateDir() {
  const char* dir = std::getenv(stateDirVariable);
  if (dir != nullptr && *dir != '\0') return dir;
  return defaultStateDir;
}

FileOps systemFileOps() {
  return FileOps{
      .createTruncated = [](const std::string& path) -> base::Result<int> {
        // O_TRUNC lets a write reuse the temporary file that a killed run left behind. The mode
        // applies only when the file is created.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(systemError(fmt::format("create {}", path), errno));
        return fd;
      },
      .writeAll = [](int fd, std::string_view bytes) -> base::Error {
        // write may take fewer bytes than offered: if 60 of 100 go out, the view shrinks to the
        // last 40 and the loop goes on. A call interrupted by a signal is repeated with the same
        // bytes.
        while (!bytes.empty()) {
          const ssize_t n = ::write(fd, bytes.data(), bytes.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return systemError("write", errno);
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return base::Error();
      },
      .sync = [](int fd) -> base::Error { return ::fsync(fd) == 0 ? base::Error() : systemError("fsync", errno); },
      .close = [](int fd) -> base::Error { return ::close(fd) == 0 ? base::Error() : systemError("close", errno); },
      .rename = [](const std::string& from, const std::string& to) -> base::Error {
        return ::rename(from.c_str(), to.c_str()) == 0 ? base::Error()
                                                         : systemError(fmt::format("rename to {}", to), errno);
      },
      .syncDir = [](const std::string& dir) -> base::Error {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return systemError(fmt::format("open {}", dir), errno);
        const int rc = ::fsync(fd);
        // Saved before the close below, which may change errno.
        const int err = errno;
        ::close(fd);
        return rc == 0 ? base::Error() : systemError(fmt::format("fsync {}", dir), err);
      },
      .unlink = [](const std::string& path) -> base::Error {
        // A file that does not exist counts as removed, so removing twice is no error.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::Error();
        return systemError(fmt::format("remove {}", path), errno);
      },
  };
}

// The card's uuid comes first because it stays the same when the card is plugged in elsewhere; the
// adapter and then the path are weaker substitutes. The fixed prefixes keep the three sorts of key
// apart and mean that no name starts with a dot, which would hide it from isRecordFileName.
std::string recordName(const CardIdentity& card, const RecordedLink& link) {
  std::string key;
  if (card.known()) {
    key = "card-" + card.uuid;
  } else if (link.adapterVid) {
    key = fmt::format("usb-{}-{}-{}", *link.adapterVid, link.adapterPid, link.adapterSerial);
  } else {
    key = "port-" + (link.device.empty() ? link.port : link.device);
  }
  std::string name;
  // Bytes are taken as unsigned because isalnum is undefined for negative values. "/dev/ttyUSB0"
  // gives "port-%2fdev%2fttyUSB0.json". The percent sign is itself escaped, so two different keys
  // never give the same name.
  for (const unsigned char c : key) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      name += static_cast<char>(c);
    } else {
      name += fmt::format("%{:02x}", c);
    }
  }
  return name + ".json";
}

base::Error writeRecordFile(const std::string& dir, const std::string& name, std::string_view text,
                            const FileOps& ops) {
  if (base::Error err = ensureDir(dir)) return err;
  const std::string path = dir + "/" + name;
  const std::string temp = dir + "/." + name + ".tmp";
  auto fd = ops.createTruncated(temp);
  if (!fd) return fd.error();
  base::Error err = ops.writeAll(*fd, text);
  // The bytes must be on disk before the rename; otherwise a power loss could leave the final name
  // pointing to an incomplete file.
  if (!err) err = ops.sync(*fd);
  // Closed even after a failed write or sync, so the descriptor is not leaked. The earlier error
  // wins over one from close.
  base::Error closed = ops.close(*fd);
  if (!err) err = closed;
  if (err) {
    base::ignoreError(ops.unlink(temp));
    return err;
  }
  // The rename replaces an old record in one step. Up to here the old file has not been touched,
  // so any failure leaves it as it was.
  if (base::Error e = ops.rename(temp, path)) {
    base::ignoreError(ops.unlink(temp));
    return e;
  }
  // An error here does not mean that the old record is still in place: the new one already has the
  // name, but may not survive a power loss.
  return ops.syncDir(dir);
}

base::Error removeRecordFile(const std::string& dir, const std::string& name, const FileOps& ops) {
  // The directory is synced even when the file was already gone, which also makes an earlier
  // removal durable if its own sync failed.
  if (base::Error err = ops.unlink(dir + "/" + name)) return err;
  return ops.syncDir(dir);
}

base::Result<std::vector<StoredRecord>> listRecords(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<StoredRecord>{};
    return std::unexpected(systemError(fmt::format("read {}", dir), errno));
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (isRecordFileName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir gives names in no particular order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  std::vector<StoredRecord> out;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be read becomes an entry holding an error, as does one that does not
    // parse, so one bad file does not hide the others. An empty file reads as empty text and is
    // refused by parseRecord.
    base::Result<Record> record = in ? parseRecord(text.str())
                                     : base::Result<Record>(std::unexpected(systemError("read", errno)));
    out.push_back(StoredRecord{name, path, std::move(record)});
  }
  return out;
}

bool holdsRecords(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // A directory that exists but cannot be opened counts as holding records, so the caller goes on
  // to look and does not take silence for an empty directory. A missing path, or one that is not a
  // directory, holds none.
  if (d == nullptr) return errno != ENOENT && errno != ENOTDIR ? true : false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    if (isRecordFileName(e->d_name)) {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

}  // namespace handback
