/*
 * Tests the record files on a real temporary directory. The central test runs writeRecordFile with
 * operations that throw at a chosen step, then looks through listRecords at what a later reader
 * would find. The others cover permissions, removal, the listing of damaged files and the choice
 * of file names.
 */
#include "internal/handback/store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace handback {
namespace {

// The command is what tells an old record from a new one in the interruption test; the uuid
// matches the file name card-ab01.json used there.
Record recordFor(const std::string& command) {
  Record r;
  r.command = command;
  r.process.pid = 7;
  r.card.uuid = "ab01";
  r.owed = {OwedHandBack{.kind = ActuatorKind::heater, .closed = false}};
  return r;
}

// The process stops dead at a step: nothing after it runs, not even the
// writer's own clean-up.
struct Crash {};

// The file operations of the system, the process dying at step `at` (0
// the temporary file's creation ... 5 the directory's fsync); the write
// step, when it dies, leaves half its bytes behind.
FileOps crashingAt(int at) {
  FileOps real = systemFileOps();
  // Shared through a pointer because the closures are copied into std::function objects; a counter
  // held by value would count separately in each of them.
  auto step = std::make_shared<int>(0);
  auto gate = [step, at] {
    // Compares the count before raising it, so the first operation is step 0. With at 2, creation
    // and writing pass and sync throws.
    if ((*step)++ == at) throw Crash{};
  };
  FileOps ops = real;
  ops.createTruncated = [=](const std::string& p) {
    gate();
    return real.createTruncated(p);
  };
  ops.writeAll = [=](int fd, std::string_view b) {
    // Looks at the counter without raising it, so that half the bytes can go out before the throw.
    // When this is not the fatal step, the gate below only advances the count.
    if (*step == at) {
      base::ignoreError(real.writeAll(fd, b.substr(0, b.size() / 2)));
      throw Crash{};
    }
    gate();
    return real.writeAll(fd, b);
  };
  ops.sync = [=](int fd) {
    gate();
    return real.sync(fd);
  };
  ops.close = [=](int fd) {
    gate();
    return real.close(fd);
  };
  ops.rename = [=](const std::string& a, const std::string& b) {
    gate();
    return real.rename(a, b);
  };
  ops.syncDir = [=](const std::string& d) {
    gate();
    return real.syncDir(d);
  };
  // unlink stays the real one and is not counted. The thrown Crash leaves writeRecordFile at once,
  // so its clean-up does not run either.
  return ops;
}

TEST(Store, AWriteInterruptedAtEveryStepLeavesTheOldRecordOrTheNew) {
  const std::string oldText = recordText(recordFor("fan-temporary"));
  const std::string newText = recordText(recordFor("relay-temporary"));
  for (const bool withOld : {false, true}) {
    // Steps 0 to 5 each stop one operation; 6 lies past the last one, so that run finishes
    // normally.
    for (int at = 0; at <= 6; ++at) {
      testsupport::TempDir dir;
      if (withOld) {
        // Written with the system's own operations, so the old record is complete before the
        // interrupted write begins.
        ASSERT_FALSE(writeRecordFile(dir.path(), "card-ab01.json", oldText));
      }
      try {
        ASSERT_FALSE(writeRecordFile(dir.path(), "card-ab01.json", newText, crashingAt(at)));
        // Reached only when nothing threw. If the sequence lost a step, the run with at 5 would
        // get here and fail.
        EXPECT_EQ(at, 6) << "the sequence has six steps";
      } catch (const Crash&) {
      }
      auto records = listRecords(dir.path());
      ASSERT_TRUE(records);
      SCOPED_TRACE(::testing::Message() << "stopped at step " << at << (withOld ? ", over an old record" : ""));
      // Whatever was left, a reader sees a whole record or none.
      if (records->empty()) {
        // No record at all is acceptable only when there was none before and the rename had not
        // happened yet.
        EXPECT_FALSE(withOld) << "the old record was lost";
        EXPECT_LT(at, 5) << "the record was renamed in place but is not there";
        continue;
      }
      ASSERT_EQ(records->size(), 1u) << "the temporary file was read as a record";
      const StoredRecord& r = records->front();
      ASSERT_TRUE(r.record) << r.record.error().text();
      // Step 4 throws before the real rename, so the old record remains; step 5 throws after it,
      // so the new one is in place although the directory was not synced.
      const std::string want = at >= 5 ? "relay-temporary" : "fan-temporary";
      EXPECT_EQ(r.record->command, want);
    }
  }
}

TEST(Store, WritesWithMode0600InA0700DirectoryItMakes) {
  testsupport::TempDir parent;
  const std::string dir = (parent.path() / "state").string();
  ASSERT_FALSE(writeRecordFile(dir, "card-ab01.json", recordText(recordFor("fan-sweep"))));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir + "/card-ab01.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(holdsRecords(dir));
  ASSERT_FALSE(removeRecordFile(dir, "card-ab01.json"));
  EXPECT_FALSE(holdsRecords(dir));
  // The directory still exists, so the sync succeeds as well and the second removal reports no
  // error.
  EXPECT_FALSE(removeRecordFile(dir, "card-ab01.json")) << "a record already gone";
}

TEST(Store, ListsBadRecordsWithTheirFaultAndSkipsOtherFiles) {
  testsupport::TempDir dir;
  (void)dir.write("card-1.json", recordText(recordFor("fan-sweep")));
  (void)dir.write("card-2.json", "{\"format_version\": 9}");
  (void)dir.write(".card-3.json.tmp", "{");
  (void)dir.write("notes.txt", "x");
  auto records = listRecords(dir.path());
  ASSERT_TRUE(records);
  // The hidden temporary and the text file must not be listed. Name order puts card-1 at index 0
  // and card-2 at index 1, which the checks below depend on.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_TRUE(records->at(0).record);
  ASSERT_FALSE(records->at(1).record);
  EXPECT_EQ(records->at(1).record.error().text(), "format version 9 is not known (this envobench reads 1)");
  // A missing directory gives an empty list and not an error.
  EXPECT_TRUE(listRecords((dir.path() / "missing").string())->empty());
  EXPECT_FALSE(holdsRecords((dir.path() / "missing").string()));
}

TEST(Store, NamesARecordByTheCardElseByItsLink) {
  // Port and device differ here to show that the opened device is preferred over the configured
  // port.
  RecordedLink link{.port = "/dev/serial/by-id/usb-x", .device = "/dev/ttyUSB0"};
  EXPECT_EQ(recordName({.uuid = "52453330"}, link), "card-52453330.json");
  EXPECT_EQ(recordName({}, link), "port-%2fdev%2fttyUSB0.json");
  link.adapterVid = "0403";
  link.adapterPid = "6001";
  // The blank is byte 20 in hexadecimal, so "A 1" becomes "A%201": the escape %20 followed by the
  // digit 1.
  link.adapterSerial = "A 1";
  EXPECT_EQ(recordName({}, link), "usb-0403-6001-A%201.json");
}

}  // namespace
}  // namespace handback
