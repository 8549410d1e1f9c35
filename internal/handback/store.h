// The state directory that holds the hand-back records, one file per card
// (NAME.json), and the one way a record is written: a temporary file in the
// same directory (.NAME.json.tmp), its bytes, fsync, rename over NAME.json,
// fsync of the directory. A reader only ever sees a whole record or the one
// before it; a temporary file is never read as a record, and a record cut
// short by a file system that lost its tail parses as no record at all
// (parseRecord wants its end marker). The file operations are a seam so that
// a test can interrupt the sequence at every step.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/handback/record.h"

namespace handback {

// The directory the records live in: ENVOBENCH_STATE_DIR when it is set and
// not empty, else /var/lib/envobench (the package makes it, mode 0700).
inline constexpr const char* stateDirVariable = "ENVOBENCH_STATE_DIR";
inline constexpr const char* defaultStateDir = "/var/lib/envobench";
std::string stateDir();

// The file operations of a write, each returning its error. Production
// ones are POSIX calls; a test's may fail or stop at any step.
struct FileOps {
  std::function<base::Result<int>(const std::string& path)> createTruncated;  // O_WRONLY|O_CREAT|O_TRUNC, 0600
  std::function<base::Error(int fd, std::string_view bytes)> writeAll;
  std::function<base::Error(int fd)> sync;
  std::function<base::Error(int fd)> close;
  std::function<base::Error(const std::string& from, const std::string& to)> rename;
  std::function<base::Error(const std::string& dir)> syncDir;
  std::function<base::Error(const std::string& path)> unlink;
};
FileOps systemFileOps();

// The file name of a card's record: from its identity when it reports one,
// else from the device or port it was reached at; only name characters,
// others escaped, never starting with a dot.
std::string recordName(const CardIdentity& card, const RecordedLink& link);

// Writes text as dir/name atomically (the sequence above). The directory is
// made (mode 0700) when it is missing and its parent exists.
base::Error writeRecordFile(const std::string& dir, const std::string& name, std::string_view text,
                            const FileOps& ops = systemFileOps());

// Removes dir/name and syncs the directory; a file already gone is no
// error.
base::Error removeRecordFile(const std::string& dir, const std::string& name, const FileOps& ops = systemFileOps());

// One file of the state directory, parsed or with why it is not a record.
struct StoredRecord {
  std::string name;  // the file name
  std::string path;  // dir/name
  base::Result<Record> record;
};

// Every record file (NAME.json, not hidden) in dir, in name order. A
// missing directory holds none; one that cannot be read is an error.
base::Result<std::vector<StoredRecord>> listRecords(const std::string& dir);

// Whether dir holds any record file, without reading one: the cheap
// question that a read command asks first.
bool holdsRecords(const std::string& dir);

}  // namespace handback
