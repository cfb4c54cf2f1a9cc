// Queue directory file layer: layouts, names, semaphores, indexes, scans and error texts.
#include "engine/make/queuefile.h"

#include <sys/stat.h>

#include "engine/base/mem.h"
#include "engine/make/queue_fixture.h"
#include "platform/plat_ftime.h"

namespace {

using qtest::g_now;
using qtest::g_waits;
using qtest::QueueDirTest;

// The offset is not checked, so a test has to assert the string's size before it reads a field.
// Decoding goes through qf_get32, which keeps the expected numbers independent of the host's byte
// order.
uint32_t get32(const std::string &s, size_t at) { return qf_get32(reinterpret_cast<const unsigned char *>(s.data() + at)); }
uint16_t get16(const std::string &s, size_t at) { return qf_get16(reinterpret_cast<const unsigned char *>(s.data() + at)); }

TEST_F(QueueDirTest, MasterAttachLaysOutItsFilesAndDetachEmptiesTheDirectory) {
  void *m = attach(0, "myhost", "MASTERX");
  // The trigger semaphore build000.trs is there from the start while build000.trg is not, so
  // builders can exclude each other before the first record is appended.
  EXPECT_EQ(files(), (std::set<std::string>{"build000.mst", "build000.mss", "build000.act", "build000.acs",
                                            "build000.trs"}));
  std::string rec = read("build000.mst");
  ASSERT_EQ(rec.size(), 240u);
  // The slot array starts right behind the two text fields, 124 + 108 = 232. The count is 0
  // although the record already has room for one empty slot, which makes the size 232 + 8 = 240.
  EXPECT_EQ(get32(rec, 0), 232u);
  EXPECT_EQ(get16(rec, 4), 0u);
  EXPECT_EQ(get16(rec, 6), 2u);
  EXPECT_EQ(rec.substr(8, 8), "build000");
  EXPECT_EQ(rec.substr(16, 108), std::string("myhost") + std::string(102, '\0'));
  EXPECT_EQ(rec.substr(124, 108), std::string("MASTERX") + std::string(101, '\0'));
  EXPECT_EQ(rec.substr(232), std::string(8, '\0'));
  // The index header is a 32-bit offset of 6 and a 16-bit count of 0, followed by one empty slot,
  // 14 bytes in all. The explicit length 6 is needed because the literal contains NUL bytes.
  EXPECT_EQ(read("build000.act"), std::string("\x06\0\0\0\0\0", 6) + std::string(8, '\0'));
  EXPECT_EQ(read("build000.mss"), "");

  void *s = attach(1, "myhost");
  EXPECT_TRUE(has("slave000.slv") && has("slave000.sls"));
  std::string srec = read("slave000.slv");
  ASSERT_EQ(srec.size(), 240u);
  EXPECT_EQ(srec.substr(8, 8), "slave000");
  // Without a master-id text the host-id text stands for it.
  EXPECT_EQ(srec.substr(124, 6), "myhost");

  QueueError err = 0;
  EXPECT_STREQ(DibBuilderName(s, &err), "myhost(slave000)");
  // The slave leaves first and the master second, and the directory must then be empty. Using the
  // master's handle once more is refused with code 3.
  EXPECT_EQ(DibDetach(s, &err), 1);
  EXPECT_EQ(DibDetach(m, &err), 1);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(DibDetach(m, &err), 0);
  EXPECT_EQ(err, 3);
}

// Empty .mst files are enough to occupy the numbers 0 to 4, so the master becomes build005. Slaves
// are numbered separately and still start at slave000. A job id is "j", the builder's three digits
// and a four-digit counter, so the counter value 9999 is followed by 0000 under the same builder
// prefix.
TEST_F(QueueDirTest, BuilderIdsTakeTheFirstFreeNumberAndJobIdsWrap) {
  for (int i = 0; i < 5; ++i) write("build00" + std::to_string(i) + ".mst", "");
  void *m = attach(0);
  QueueBuilder *b = QueueFindBuilder(m);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->id, "build005");
  void *s = attach(1);
  EXPECT_STREQ(QueueFindBuilder(s)->id, "slave000");

  char id[9];
  QueueError err = 0;
  b->job_counter = 9999;
  ASSERT_EQ(QueueMakeName(2, &err, id, b), 1);
  EXPECT_STREQ(id, "j0059999");
  ASSERT_EQ(QueueMakeName(2, &err, id, b), 1);
  EXPECT_STREQ(id, "j0050000");
  DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, DirectoryPathGetsOneTrailingSeparator) {
  for (std::string given : {dir, dir + "/"}) {
    char *out = nullptr;
    QueueError err = 0;
    ASSERT_EQ(QueueDirPath(given.c_str(), &out, &err), 1);
    EXPECT_EQ(std::string(out), dir + "/");
    mem_free(out);
  }
  char *out = nullptr;
  QueueError err = 0;
  EXPECT_EQ(QueueDirPath("", &out, &err), 0);
  EXPECT_EQ(err, 12);
}

// The second lock attempt uses up its tries because the semaphore was taken moments ago and is far
// from stale. Its 45 waits would last 13.5 seconds at 300 ms each; the fixture counts them in
// g_waits.
TEST_F(QueueDirTest, SemaphoreRetriesAndGivesUp) {
  void *m = attach(0);
  QueueBuilder *b = QueueFindBuilder(m);
  std::string data = path("build000.mst");
  // Free: taken at once; the taken name replaces the free one.
  char *taken = QueueLock(QK_MASTER, data.c_str(), b);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(has("build000.msx") && !has("build000.mss"));
  EXPECT_EQ(g_waits, 0);
  // Held: 15 tries, each followed by a pause of three waits.
  EXPECT_EQ(QueueLock(QK_MASTER, data.c_str(), b), nullptr);
  EXPECT_EQ(g_waits, 15 * 3);
  QueueError err = 0;
  EXPECT_EQ(QueueUnlock(&err, taken, b), 1);
  EXPECT_TRUE(has("build000.mss") && !has("build000.msx"));
  // A missing data file (other than the trigger's) fails at once.
  g_waits = 0;
  std::string none = path("j0000000.ctl");
  EXPECT_EQ(QueueLock(QK_CONTROL, none.c_str(), b), nullptr);
  EXPECT_EQ(g_waits, 0);
  // The trigger semaphore is taken while its file does not exist yet.
  taken = QueueLock(QK_TRIGGER, path("build000.trg").c_str(), b);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(QueueUnlock(&err, taken, b), 1);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, AbandonedSemaphoreIsBrokenOnlyWhenStale) {
  void *m = attach(0);
  QueueBuilder *b = QueueFindBuilder(m);
  std::string data = path("build000.act");
  // A builder took the semaphore and ended without giving it back.
  char *left = QueueLock(QK_ACTIVE, data.c_str(), b);
  ASSERT_NE(left, nullptr);
  // Only the path string is released. The semaphore stays taken in the directory, as it would
  // after its holder was killed.
  mem_free(left);
  // The age is now 40 seconds, and even 13.5 seconds of waiting on top stays below the limit of
  // 60. The later step of 20 seconds brings it to at least 60, so the next waiter may break the
  // semaphore.
  g_now += QUEUE_STALE_LOCK_SECS - 20;  // the waiter's tries do not reach the age
  EXPECT_EQ(QueueLock(QK_ACTIVE, data.c_str(), b), nullptr);
  g_now += 20;
  char *taken = QueueLock(QK_ACTIVE, data.c_str(), b);
  ASSERT_NE(taken, nullptr);
  QueueError err = 0;
  EXPECT_EQ(QueueUnlock(&err, taken, b), 1);
  // Both counters start at 9 so that a zero proves the call wrote it. The count also shows that
  // the index is still readable after the semaphore was broken and given back.
  uint32_t u = 9, a = 9;
  EXPECT_EQ(DibCountJobs(m, &u, &a, &err), 1);
  EXPECT_EQ(a, 0u);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, IndexSlotsAreReusedAndCompacted) {
  void *m = attach(0);
  QueueBuilder *b = QueueFindBuilder(m);
  QueueError err = 0;
  // Shows each slot as its id, or "-" when its first byte is zero. Slots carry no terminating NUL,
  // hence the fixed length of 8. EXPECT is used because ASSERT cannot return from a lambda that
  // yields a value.
  auto slots = [&] {
    uint16_t n = 0;
    char *s = nullptr;
    EXPECT_EQ(QueueIndexRead(QK_ACTIVE, &err, &n, &s, "build000", b), 1);
    std::vector<std::string> out;
    for (uint16_t i = 0; i < n; ++i) out.push_back(s[i * 8] ? std::string(s + i * 8, 8) : "-");
    mem_free(s);
    return out;
  };
  for (const char *id : {"j0000000", "j0000001", "j0000002"}) ASSERT_EQ(QueueIndexAdd(QK_ACTIVE, &err, "build000", id, b), 1);
  EXPECT_EQ(slots(), (std::vector<std::string>{"j0000000", "j0000001", "j0000002"}));
  // The first id goes into the empty slot laid out at attach, so three jobs need 6 + 24 = 30 bytes
  // and not 38.
  EXPECT_EQ(read("build000.act").size(), 6u + 3 * 8);
  // Removal moves the later ids forward and leaves the empty slot at the end. The count stays 3,
  // and the next add fills that slot without growing the file. Removing an id that is not listed
  // succeeds and changes nothing.
  ASSERT_EQ(QueueIndexRemove(QK_ACTIVE, &err, "build000", "j0000000", b), 1);
  EXPECT_EQ(slots(), (std::vector<std::string>{"j0000001", "j0000002", "-"}));
  ASSERT_EQ(QueueIndexRemove(QK_ACTIVE, &err, "build000", "j0000009", b), 1);
  EXPECT_EQ(slots(), (std::vector<std::string>{"j0000001", "j0000002", "-"}));
  ASSERT_EQ(QueueIndexAdd(QK_ACTIVE, &err, "build000", "j0000003", b), 1);
  EXPECT_EQ(slots(), (std::vector<std::string>{"j0000001", "j0000002", "j0000003"}));
  EXPECT_EQ(read("build000.act").size(), 6u + 3 * 8);
  DibDetach(m, &err);
}

// Files are written out of order on purpose: j0020010 comes before j0020002 but must be listed
// after it. The pattern excludes j0030001, and the kind excludes the .ctl file. Names come back
// packed, 8 characters each, so two of them are compared as one 16-character string.
TEST_F(QueueDirTest, ScanSortsBySubmissionAndNamesAMissingPattern) {
  for (const char *n : {"j0020010.pnd", "j0020002.pnd", "j0030001.pnd", "j0020000.ctl"}) write(n, "");
  uint32_t count = 0;
  char *names = nullptr;
  QueueError err = 0;
  std::string d = dir + "/";
  ASSERT_EQ(QueueScan(QK_PENDING, &err, &count, &names, "j002????", d.c_str()), 1);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(names, 16), "j0020002j0020010");
  mem_free(names);
  EXPECT_EQ(QueueScan(QK_PENDING, &err, &count, &names, "j004????", d.c_str()), 0);
  EXPECT_EQ(err, 28);
  EXPECT_STREQ(QueueErrorText(err), "No files in directory match j004????.\n");
}

TEST(QueueErrorText, CodeTable) {
  struct Case {
    int code;
    const char *name;
    long bytes;
    const char *text;
  } cases[] = {
      {0, "", 0, "No error.\n"},
      {1, "", 0, "Shutdown.\n"},
      {5, "", 0, "No jobs found.\n"},
      {7, "", 0, "Job aborted.\n"},
      {10, "", 76, "No memory for job data.  76 bytes needed.\n"},
      {23, "j0020001", 0, "Unable to create pending file for j0020001.\n"},
      {27, "build002", 0, "Unable to release semaphore for build002.\n"},
      {29, "build002", 0, "Unable to open master file build002.mst.\n"},
      {30, "slave001", 0, "Unable to open slave file slave001.slv.\n"},
      {46, "build002", 0, "Unable to close active job file build002.act.\n"},
      {57, "build002", 0, "Unable to read trigger file build002.trg.\n"},
      {61, "j0020000", 0, "Unable to write control file j0020000.ctl.\n"},
      {63, "j0020000", 0, "Unable to write submit file j0020000.sub.\n"},
      {71, "j0020000", 0, "Unable to seek control file j0020000.ctl.\n"},
      {77, "build002", 0, "Unable to seek trigger file build002.trg.\n"},
      {78, "x0000000", 0, "Unable to seek info file x0000000.inf.\n"},
  };
  // The text is built from the name and bytes cells, so both are set before each call. The check
  // of code 79 after the loop relies on the last case's text still standing in the buffer.
  for (const Case &c : cases) {
    QueueSetErrorName(c.name);
    QueueSetBytesNeeded(c.bytes);
    EXPECT_STREQ(QueueErrorText(c.code), c.text) << c.code;
  }
  // Outside the table nothing is formatted: the previous text stays.
  EXPECT_STREQ(QueueErrorText(79), cases[std::size(cases) - 1].text);
  // File operation codes by operation and kind; the pending kind has none.
  EXPECT_EQ(QueueIoError(0, QK_MASTER, 0), 29);
  // The codes fit blocks of ten kinds, with pending left out of the numbering, in the order open
  // 29, close 39, read 49, write 59, seek 69. The operation argument is ordered differently: close
  // is 4 but has the second block, so active, at position 7, gives 39 + 7 = 46.
  EXPECT_EQ(QueueIoError(4, QK_ACTIVE, 0), 46);
  EXPECT_EQ(QueueIoError(1, QK_TRIGGER, 0), 57);
  EXPECT_EQ(QueueIoError(2, QK_SUBMIT, 0), 63);
  EXPECT_EQ(QueueIoError(3, QK_CONTROL, 0), 71);
  // The third argument is what a kind without codes of its own reports, here 23, the failure to
  // create a pending file.
  EXPECT_EQ(QueueIoError(0, QK_PENDING, 23), 23);
}

TEST_F(QueueDirTest, CloseKeepsTheFirstFailure) {
  void *m = attach(0);
  QueueBuilder *b = QueueFindBuilder(m);
  QueueError err = 51;
  // Handle 999 is not an open file, so the close fails both times. With 51 already in the cell the
  // earlier failure is kept; with 0 the close reports its own code, 39 + 2 = 41 for a control
  // file.
  EXPECT_EQ(QueueClose(QK_CONTROL, 999, &err, "j0000000", b), 0);
  EXPECT_EQ(err, 51);
  err = 0;
  EXPECT_EQ(QueueClose(QK_CONTROL, 999, &err, "j0000000", b), 0);
  EXPECT_EQ(err, 41);
  DibDetach(m, &err);
}

}  // namespace
