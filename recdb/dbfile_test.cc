// Creating, opening and closing databases: file layout as made, names, environment settings,
// the in-use marker and extension files.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/plat_lock.h"
#include "recdb.h"
#include "tests/decoder.h"
#include "tests/keyrec.h"

using namespace dbtest;

namespace {

// Checks database files from two sides: through the library's own calls, and by reading the bytes
// on disk with slurp or with the separate decoder's load and check. Tests that look at the bytes
// close the database first. The store and find helpers write and look up keyed records. Many
// checks set db_state to 0 beforehand, because an earlier code is kept when a call fails, and
// tests that need default settings assign a new DbSettings to the shared db_settings.
std::vector<uint8_t> slurp(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the record's dbkey, or 0 on failure. Dbkey 0 belongs to the root record, so it cannot be
// mistaken for a stored one.
uint32_t store(DB_HANDLE *h, const std::string &key, const std::string &data) {
  return put_keyed(h, key, data, 5);
}

uint32_t find(DB_HANDLE *h, const std::string &key) {
  uint8_t buf[64];
  return get_keyed(h, key, 5, buf, sizeof buf);
}

// Counts how often a lock attempt waited, through the hook below. It is shared by the whole file,
// so a test sets it to 0 before use.
unsigned waits = 0;
void count_wait(unsigned) { ++waits; }

}  // namespace

using Files = DbTest;

TEST_F(Files, NewDatabaseLayout) {
  const std::string base = path("one");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr) << db_state;
  EXPECT_EQ(db_state, 0);
  EXPECT_STREQ(h->name, (base + ".mdb").c_str());
  ASSERT_EQ(db_close(h), 1);
  std::vector<uint8_t> bytes = slurp(base + ".mdb");
  const uint32_t P = 4096;
  ASSERT_EQ(bytes.size(), 2 * P + 4);  // header page, 4-byte directory, page 1

  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  const FileImage &f = db.files[0];
  EXPECT_EQ(f.first_dbkey, 0u);
  // One data page with the default 100 slots covers dbkeys 0 to 99.
  EXPECT_EQ(f.last_dbkey, 99u);
  EXPECT_EQ(f.planned, 1u);
  EXPECT_EQ(f.dir_bytes, 4u);
  EXPECT_EQ(f.free_head, 0u);
  EXPECT_EQ(f.reserved20, 0u);
  EXPECT_EQ(f.code, 20);
  EXPECT_EQ(f.page_size, 4096);
  EXPECT_EQ(f.slots, 100);
  EXPECT_EQ(f.next_file, "");
  EXPECT_EQ(f.magic, 0xDB);
  EXPECT_EQ(bytes[287], 0);
  EXPECT_EQ(bytes[P - 1], 0);  // in-use marker never set
  // The header takes the first 288 bytes of page 0, and the rest of that page must be zero.
  for (size_t i = 288; i < P; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(db.directory, std::vector<uint32_t>{1});
  const uint8_t *pg = db.page(1);
  // Page 1 follows the header page and the one-entry directory, so it starts at 4096 + 4 = 4100.
  ASSERT_EQ(pg - db.files[0].bytes.data(), static_cast<ptrdiff_t>(P + 4));
  EXPECT_EQ(rd32(pg), 0u);
  EXPECT_EQ(pg[4], 0xDB);
  EXPECT_EQ(pg[5], 0);
  // The root record starts at offset 24 and is 412 bytes long, so it ends at 436. The 16-bit entry
  // near the end of the page, checked below, holds that same 24.
  EXPECT_EQ(rd16(pg + 6), 24 + 412);
  // 4096 - 28 - 414 = 3654, where 414 is two more than the record's length.
  EXPECT_EQ(static_cast<int16_t>(rd16(pg + 8)), static_cast<int>(P) - 28 - 414);
  EXPECT_EQ(rd32(pg + 12), 1u);
  EXPECT_EQ(rd32(pg + 16), 0u);
  EXPECT_EQ(rd32(pg + 20), 0u);
  EXPECT_EQ(rd16(pg + P - 6), 24);
  EXPECT_EQ(rd32(pg + P - 4), 0u);
  Rec root;
  ASSERT_TRUE(db.rec(0, &root));
  EXPECT_EQ(root.length, 412);
  EXPECT_EQ(root.type, 3);
  EXPECT_EQ(root.data_length, 0);
  EXPECT_EQ(root.cont, 0u);
  for (size_t i = 6; i < root.bytes.size(); ++i) EXPECT_EQ(root.bytes[i], 0) << i;
  EXPECT_TRUE(check(db).empty());
}

TEST_F(Files, SameOperationsGiveIdenticalFiles) {
  std::vector<uint8_t> made[2];
  for (int round = 0; round < 2; ++round) {
    // Both rounds must start from the same settings, or a difference between the files would say
    // nothing about the operations.
    db_settings = DbSettings{};
    std::string base = path("same" + std::to_string(round));
    DB_HANDLE *h = db_create(base.c_str(), 300);
    ASSERT_NE(h, nullptr);
    // Data lengths run from 0 to 39 and start over, so records with empty data are part of the
    // comparison.
    for (int i = 0; i < 500; ++i) ASSERT_NE(store(h, "K" + std::to_string(i), std::string(i % 40, 'v')), 0u);
    ASSERT_EQ(db_close(h), 1);
    made[round] = slurp(base + ".mdb");
  }
  // The two databases have different names, so equality also shows that a file's bytes do not
  // depend on its own name.
  EXPECT_EQ(made[0], made[1]);
}

// db_placeasopened puts a handle that stays open where a new open of its file puts one: the
// page for new buckets (the file's last page, not the one the handle placed buckets on) and the
// fill factor an open takes from FILLFACTOR (the handle's first new bucket page took the
// setting's instead).
TEST_F(Files, HandlePutAsOpenedIsWhereAnOpenPutsIt) {
  setenv("FILLFACTOR", "70", 1);
  const std::string base = path("reopen");
  DB_HANDLE *h = db_create(base.c_str(), 3000);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_NE(store(h, "A" + std::to_string(i), std::string(i % 30, 'a')), 0u);
  // A record longer than a page: its pieces end the file, where no bucket was placed.
  ASSERT_NE(store(h, "LONG", std::string(9000, 'l')), 0u);
  const uint32_t last_page = h->files->last_dbkey / h->files->slots + 1;
  // These two conditions make the test meaningful: if the handle already stood on the last page
  // with fill factor 70, the checks below would hold even if db_placeasopened did nothing.
  ASSERT_NE(h->insert_page, last_page);
  ASSERT_NE(h->fill_factor, 70);
  db_placeasopened(h);
  // Copied out before db_close, which frees the handle; the values are compared with those of a
  // new open afterwards.
  const uint32_t insert = h->insert_page;
  const int16_t fill = h->fill_factor;
  EXPECT_EQ(insert, last_page);
  ASSERT_EQ(db_close(h), 1);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->insert_page, insert);
  EXPECT_EQ(h->fill_factor, fill);
  EXPECT_EQ(fill, 70);
  ASSERT_EQ(db_close(h), 1);
  unsetenv("FILLFACTOR");
}

TEST_F(Files, DirectoryOfThousandBuckets) {
  const std::string base = path("thousand");
  DB_HANDLE *h = db_create(base.c_str(), 1000);
  ASSERT_NE(h, nullptr);
  // 1009 buckets of 4 bytes make the 4036-byte directory, and base, the shift of the data pages,
  // equals it.
  EXPECT_EQ(h->buckets, 1009u);
  EXPECT_EQ(h->dir_bytes, 4036u);
  EXPECT_EQ(h->files->base, 4036u);
  ASSERT_EQ(db_close(h), 1);
  std::vector<uint8_t> bytes = slurp(base + ".mdb");
  // The header page and directory take 4096 + 4036 = 8132 bytes, and page 1 adds 4096, for 12228
  // in all.
  ASSERT_EQ(bytes.size(), 8132u + 4096u);  // page 1 starts at 8132
  EXPECT_EQ(bytes[8132 + 4], 0xDB);
  EXPECT_EQ(rd32(bytes.data() + 4096), 1u);  // bucket 0 holds the root record's page
  for (size_t b = 1; b < 1009; ++b) ASSERT_EQ(rd32(bytes.data() + 4096 + 4 * b), 0u) << b;
}

TEST_F(Files, CreateReplacesAnExistingFile) {
  const std::string base = path("again");
  {
    std::ofstream old(base + ".mdb");
    // The old content is far longer than the 8196 bytes of a new database, so anything left of it
    // would show in the file size. The inner block closes the stream before the create.
    old << std::string(100000, 'x');
  }
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_close(h), 1);
  EXPECT_EQ(std::filesystem::file_size(base + ".mdb"), 2 * 4096u + 4);
}

TEST_F(Files, NamesAndArguments) {
  std::filesystem::create_directories(path("a.b"));
  struct Case {
    std::string name;
    uint32_t count;
    uint16_t create_state;  // 0 = created
  } cases[] = {
      {"", 1, 11},
      {path("zero"), 0, 11},
      {path("x.y"), 1, 7},
      {path("a.b/repo"), 1, 0},  // a dot in a directory above the name is fine
      {path("plain"), 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the code of one case would still be there for the next, and a refused
    // name could appear to give the wrong reason.
    db_state = 0;
    DB_HANDLE *h = db_create(c.name.c_str(), c.count);
    EXPECT_EQ(db_state, c.create_state);
    EXPECT_EQ(h != nullptr, c.create_state == 0);
    if (h) {
      ASSERT_EQ(db_close(h), 1);
      h = db_open(c.name.c_str());
      ASSERT_NE(h, nullptr) << db_state;
      ASSERT_EQ(db_close(h), 1);
    } else if (c.create_state == 7) {
      db_state = 0;
      EXPECT_EQ(db_open(c.name.c_str()), nullptr);
      EXPECT_EQ(db_state, 7);
    }
  }
  db_state = 0;
  EXPECT_EQ(db_create(nullptr, 1), nullptr);
  EXPECT_EQ(db_state, 11);
  db_state = 0;
  EXPECT_EQ(db_open(nullptr), nullptr);
  EXPECT_EQ(db_state, 11);
  // A name that is valid but has no file gives 5, unlike the argument errors above, which give 11.
  db_state = 0;
  EXPECT_EQ(db_open(path("missing").c_str()), nullptr);
  EXPECT_EQ(db_state, 5);
  db_state = 0;
  EXPECT_EQ(db_close(nullptr), 0);
  EXPECT_EQ(db_state, 11);
}

TEST_F(Files, FileHandleZeroIsValid) {
  // An open takes the lowest free descriptor, so closing 0 makes the database file get it. The
  // original is kept in a duplicate for the end of the test.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  const std::string base = path("fd0");
  DB_HANDLE *h = db_create(base.c_str(), 10);
  // Results are only collected here. A failing ASSERT would leave the test at once, with
  // descriptor 0 not yet restored for the tests after it.
  bool got_zero = h && h->files->fd == 0;
  uint32_t k = h ? store(h, "AB", "data") : 0;
  int closed = h ? db_close(h) : 0;
  // Closing the database freed descriptor 0, so this open gets it again and the same check covers
  // db_open.
  DB_HANDLE *o = db_open(base.c_str());
  bool open_zero = o && o->files->fd == 0;
  uint32_t found = o ? find(o, "AB") : 0;
  if (o) db_close(o);
  // Descriptor 0 is put back before the first assertion runs.
  dup2(saved, 0);
  close(saved);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(got_zero);
  EXPECT_NE(k, 0u);
  EXPECT_EQ(closed, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(open_zero);
  EXPECT_EQ(found, k);
}

TEST_F(Files, OpenRefusesBadHeaderAndLockedFile) {
  const std::string base = path("hdr");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  // A file being created is held deny read-write: opening it meanwhile fails.
  db_state = 0;
  EXPECT_EQ(db_open(base.c_str()), nullptr);
  EXPECT_EQ(db_state, 5);
  ASSERT_EQ(db_close(h), 1);

  // Byte 0 held by another open of the file: the open waits through the retries, then 23.
  int fd = open((base + ".mdb").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(plat_lock(fd, 0, 1), PLAT_LOCK_OK);
  PlatWaitFn old = plat_lockwait_set_hook(count_wait);
  waits = 0;
  db_state = 0;
  EXPECT_EQ(db_open(base.c_str()), nullptr);
  EXPECT_EQ(db_state, 23);
  // The open waits ten times before it gives up with 23, which shows that it retries and also that
  // it stops.
  EXPECT_EQ(waits, 10u);
  plat_lockwait_set_hook(old);
  plat_unlock(fd, 0, 1);
  // With the lock gone the same open succeeds, so the refusal came from the lock and left nothing
  // behind.
  DB_HANDLE *o = db_open(base.c_str());
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(db_close(o), 1);

  // Header magic byte 286 wrong: not a database file.
  uint8_t bad = 0x00;
  // The descriptor opened for the lock serves again here, to overwrite one byte of the closed
  // database.
  ASSERT_EQ(pwrite(fd, &bad, 1, 286), 1);
  close(fd);
  db_state = 0;
  EXPECT_EQ(db_open(base.c_str()), nullptr);
  EXPECT_EQ(db_state, 34);
  // A failed open must leave the settings changeable.
  EXPECT_FALSE(db_settings.frozen);
}

// Runs the cases in order on one set of settings, so the values checked after the loop are those
// of the last accepted call for each number.
TEST_F(Files, Settings) {
  struct Case {
    int16_t number, value;
    int result;
    uint16_t state;
  } cases[] = {
      {1, 0, 0, 17},  {1, 1, 1, 0},  {2, 399, 0, 17}, {2, 400, 1, 0}, {3, 10, 1, 0},
      {4, 0, 1, 0},   {5, 0, 0, 11}, {5, 80, 1, 0},   {6, 0, 0, 11},  {6, 25, 1, 0},
      {7, 0, 1, 0},   {0, 5, 1, 0},  {9, 5, 1, 0},    {2, -1, 0, 11}, {9, -1, 0, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "," + std::to_string(c.value));
    db_state = 0;
    EXPECT_EQ(db_setparam(c.number, c.value), c.result);
    EXPECT_EQ(db_state, c.state);
  }
  EXPECT_EQ(db_settings.slots, 1);
  EXPECT_EQ(db_settings.page_size, 400);
  // Setting 3 was given 10, and it is stored as 1.
  EXPECT_EQ(db_settings.direct, 1);
  EXPECT_EQ(db_settings.buffer_count, 50);  // 0 asks for the default cache size
  // A refused value leaves the setting as it was; an earlier code survives.
  db_state = 9;
  EXPECT_EQ(db_setparam(1, -3), 0);
  EXPECT_EQ(db_state, 9);
  EXPECT_EQ(db_settings.slots, 1);

  // The table left 1 slot per page and a 400-byte page, so the defaults are restored before
  // databases are made.
  db_settings = DbSettings{};
  DB_HANDLE *a = db_create(path("s1").c_str(), 1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(db_close(a), 1);
  DB_HANDLE *b = db_create(path("s2").c_str(), 1);
  a = db_open(path("s1").c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  db_state = 0;
  // With databases open the settings are frozen, and a change is refused with 35.
  EXPECT_EQ(db_setparam(3, 1), 0);
  EXPECT_EQ(db_state, 35);
  ASSERT_EQ(db_close(b), 1);  // closing either clears the flag
  db_state = 0;
  // Database a is still open at this point, yet the change is accepted.
  EXPECT_EQ(db_setparam(3, 1), 1);
  ASSERT_EQ(db_close(a), 1);
}

// Each case gives one variable and the codes expected from a create and an open under it. PAGESIZE
// matters only to a create and BUFFERCOUNT only to an open, while the other two are checked by
// both.
TEST_F(Files, EnvironmentAtCreateAndOpen) {
  struct Case {
    const char *var, *value;
    uint16_t create_state, open_state;
  } cases[] = {
      {"PAGESIZE", "300", 17, 0},  {"PAGESIZE", "-5", 11, 0},  {"PAGESIZE", "512", 0, 0},
      {"FILLFACTOR", "101", 16, 16}, {"FILLFACTOR", "0", 0, 0}, {"FILLFACTOR", "-4", 0, 0},
      {"LINKTUNE", "0", 17, 17},   {"LINKTUNE", "30", 0, 0},   {"BUFFERCOUNT", "-1", 0, 11},
      {"BUFFERCOUNT", "3", 0, 0},
  };
  const std::string base = path("env");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    db_settings = DbSettings{};
    // Made before the variable is set, so the later open of this database can fail only because of
    // the environment.
    DB_HANDLE *plain = db_create(base.c_str(), 5);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(db_close(plain), 1);
    setenv(c.var, c.value, 1);
    db_state = 0;
    DB_HANDLE *h = db_create(path("envc").c_str(), 5);
    EXPECT_EQ(db_state, c.create_state);
    if (h) {
      if (!strcmp(c.var, "PAGESIZE")) {
        EXPECT_EQ(h->files->page_size, 512);
      }
      if (!strcmp(c.var, "FILLFACTOR")) {
        // Zero and negative fill factors arrive in the handle unchanged.
        EXPECT_EQ(h->fill_factor, atoi(c.value));
      }
      if (!strcmp(c.var, "LINKTUNE")) {
        EXPECT_EQ(db_settings.link_tune, 30);
      }
      EXPECT_EQ(h->cache, nullptr);  // a database being created uses no cache
      ASSERT_EQ(db_close(h), 1);
    } else {
      EXPECT_FALSE(db_settings.frozen);
    }
    // 7 is neither the 100 an open resets to nor the 30 of the LINKTUNE case, so a missing reset
    // would be noticed.
    db_settings.link_tune = 7;
    db_state = 0;
    h = db_open(base.c_str());
    EXPECT_EQ(db_state, c.open_state);
    if (h) {
      EXPECT_EQ(db_settings.link_tune, strcmp(c.var, "LINKTUNE") ? 100 : 30);  // reset by every open
      if (!strcmp(c.var, "BUFFERCOUNT")) {
        ASSERT_NE(h->cache, nullptr);
        EXPECT_EQ(h->cache->capacity, 3u);
      }
      ASSERT_EQ(db_close(h), 1);
    } else {
      EXPECT_FALSE(db_settings.frozen);
      // A setting can be changed only while the settings are not frozen, so success here confirms
      // that the failed open let go of them.
      EXPECT_EQ(db_setparam(3, 0), 1);  // nothing stayed open
    }
    // The variable must not reach the next case, whose plain database is created without any of
    // them set.
    unsetenv(c.var);
  }
  // PAGESIZE while another database is open.
  db_settings = DbSettings{};
  DB_HANDLE *first = db_create(path("first").c_str(), 1);
  ASSERT_NE(first, nullptr);
  setenv("PAGESIZE", "1024", 1);
  db_state = 0;
  // The first database was made under the default page size, so 1024 would be a change while it is
  // open.
  EXPECT_EQ(db_create(path("second").c_str(), 1), nullptr);
  EXPECT_EQ(db_state, 35);
  unsetenv("PAGESIZE");
  ASSERT_EQ(db_close(first), 1);
  // The same PAGESIZE for a database created while another one made under it is open (as a
  // repository makes its two databases) is no change of the setting: both get that page size.
  for (const char *size : {"1024", "4096", "600"}) {
    SCOPED_TRACE(size);
    db_settings = DbSettings{};
    setenv("PAGESIZE", size, 1);
    DB_HANDLE *one = db_create(path("one").c_str(), 1);
    ASSERT_NE(one, nullptr) << db_state;
    // A different record count from the first, so only the page size has to agree between the two.
    DB_HANDLE *two = db_create(path("two").c_str(), 100);
    ASSERT_NE(two, nullptr) << db_state;
    EXPECT_EQ(one->files->page_size, atoi(size));
    EXPECT_EQ(two->files->page_size, atoi(size));
    setenv("PAGESIZE", "2048", 1);  // a different value while both are open
    db_state = 0;
    EXPECT_EQ(db_create(path("three").c_str(), 1), nullptr);
    EXPECT_EQ(db_state, 35);
    unsetenv("PAGESIZE");
    ASSERT_EQ(db_close(two), 1);
    ASSERT_EQ(db_close(one), 1);
  }
  db_settings = DbSettings{};
  // A buffer count set by the program applies when BUFFERCOUNT is unset.
  ASSERT_EQ(db_setparam(7, 4), 1);
  // Opens the database made earlier in this test; its cache must have the 4 buffers asked for by
  // setting 7.
  DB_HANDLE *h = db_open(path("first").c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->cache, nullptr);
  EXPECT_EQ(h->cache->capacity, 4u);
  ASSERT_EQ(db_close(h), 1);
}

TEST_F(Files, InUseMarker) {
  const std::string base = path("mark");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr);
  db_state = 0;
  // A new file has 0 in the marker byte, so there is no marker to take off and the call gives 23.
  EXPECT_EQ(db_inuse(h, 0), 0);  // never marked
  EXPECT_EQ(db_state, 23);
  db_state = 0;
  EXPECT_EQ(db_inuse(h, 1), 1);
  EXPECT_EQ(db_inuse(h, 1), 0);
  EXPECT_EQ(db_state, 23);
  ASSERT_EQ(db_close(h), 1);
  // Byte 4095 is the last of a 4096-byte page 0.
  EXPECT_EQ(slurp(base + ".mdb")[4095], '~');  // survives closing
  // The marker does not keep a database from being opened; it is still set for the new handle,
  // which can take it off.
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr);
  db_state = 0;
  EXPECT_EQ(db_inuse(h, 1), 0);
  EXPECT_EQ(db_state, 23);
  db_state = 0;
  EXPECT_EQ(db_inuse(h, 0), 1);
  EXPECT_EQ(db_inuse(h, 0), 0);
  EXPECT_EQ(db_state, 23);
  ASSERT_EQ(db_close(h), 1);
  // Taking the marker off writes a blank, not the 0 of a new file.
  EXPECT_EQ(slurp(base + ".mdb")[4095], ' ');
  EXPECT_EQ(db_inuse(nullptr, 1), 0);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err));
  EXPECT_TRUE(check(db).empty());
}

TEST_F(Files, ExtensionFiles) {
  // Pages of 400 bytes let a few hundred short records spread over many pages.
  ASSERT_EQ(db_setparam(2, 400), 1);
  const std::string base = path("ext");
  DB_HANDLE *h = db_create(base.c_str(), 50);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_NE(store(h, "A" + std::to_string(i), "first file"), 0u);
  // The highest dbkey of the first file, taken before the extension exists; later it tells which
  // file a record is in.
  uint32_t last0 = h->files->last_dbkey;
  std::string part2 = path("PART2");  // used exactly as given: no ".mdb"
  db_state = 0;
  // 256 characters is the shortest name refused, with 40. The check comes before any file is made.
  EXPECT_EQ(db_addextent(h, std::string(256, 'n').c_str(), 10), 0);
  EXPECT_EQ(db_state, 40);
  db_state = 0;
  ASSERT_EQ(db_addextent(h, part2.c_str(), 10), 1) << db_state;
  // The extension continues the page numbers: if last0 were 499, its first page would be 500 / 100
  // + 1 = 6.
  EXPECT_EQ(h->insert_page, (last0 + 1) / 100 + 1);
  std::map<std::string, uint32_t> keys;
  for (int i = 0; i < 200; ++i) {
    uint32_t k = store(h, "B" + std::to_string(i), "second file");
    ASSERT_NE(k, 0u) << db_state;
    keys["B" + std::to_string(i)] = k;
  }
  ASSERT_EQ(db_close(h), 1);
  EXPECT_TRUE(std::filesystem::exists(part2));

  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  ASSERT_EQ(db.files.size(), 2u);
  EXPECT_EQ(db.files[0].next_file, part2);
  const FileImage &x = db.files[1];
  EXPECT_EQ(x.first_dbkey, last0 + 1);
  EXPECT_EQ(x.reserved20, (last0 + 1) / 100 + 1);
  EXPECT_EQ(x.planned, 1u);
  EXPECT_EQ(x.dir_bytes, 0u);
  std::map<std::string, uint32_t> seen;
  std::vector<std::string> bad = check(db, &seen);
  EXPECT_TRUE(bad.empty()) << bad.front();
  // 200 records stored before the extension and 200 after it; the decoder must find them all
  // across both files.
  EXPECT_EQ(seen.size(), 400u);
  int in_ext = 0;
  // Dbkeys above last0 lie in the extension file. The test asks for some of the second batch
  // there, not all of it.
  for (auto &kv : keys) in_ext += kv.second > last0;
  EXPECT_GT(in_ext, 0);

  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr) << db_state;
  // The lookups must return the same dbkeys as the stores did, through a handle that found the
  // extension by the name in the header.
  for (auto &kv : keys) EXPECT_EQ(find(h, kv.first), kv.second) << kv.first;
  for (int i = 0; i < 200; ++i) EXPECT_NE(find(h, "A" + std::to_string(i)), 0u);
  db_state = 0;
  EXPECT_EQ(db_renameextent(h, part2.c_str(), std::string(256, 'r').c_str()), 0);
  EXPECT_EQ(db_state, 40);
  db_state = 0;
  // No extension file has this name, which gives 41.
  EXPECT_EQ(db_renameextent(h, "nosuch", "x"), 0);
  EXPECT_EQ(db_state, 41);
  std::string moved = path("PART2B");
  db_state = 0;
  EXPECT_EQ(db_renameextent(h, part2.c_str(), moved.c_str()), 1);
  ASSERT_EQ(db_close(h), 1);
  // db_renameextent changed only the stored name, so the file is moved here, after closing, to
  // match it.
  std::filesystem::rename(part2, moved);
  h = db_open(base.c_str());
  ASSERT_NE(h, nullptr) << db_state;
  EXPECT_STREQ(h->files->next->name, moved.c_str());
  for (auto &kv : keys) EXPECT_EQ(find(h, kv.first), kv.second);
  ASSERT_EQ(db_close(h), 1);
  // A missing extension file fails the open with 5 and leaves nothing open.
  std::filesystem::remove(moved);
  db_state = 0;
  EXPECT_EQ(db_open(base.c_str()), nullptr);
  EXPECT_EQ(db_state, 5);
  EXPECT_FALSE(db_settings.frozen);
}

TEST_F(Files, RootRecordInSmallPagesIsSplitIntoWholeEntries) {
  // 400 is the smallest page size accepted; the settings test shows 399 refused.
  ASSERT_EQ(db_setparam(2, 400), 1);
  const std::string base = path("small");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  ASSERT_NE(h, nullptr) << db_state;
  ASSERT_EQ(db_close(h), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  // The 412 bytes are a 12-byte record header and 50 entries of 8. By the layout test a page has
  // 28 bytes of overhead and a record costs 2 more, leaving 400 - 30 = 370: 44 entries need 364
  // bytes, 45 would need 372.
  Rec root, rest;
  ASSERT_TRUE(db.rec(0, &root));
  // 412 bytes do not fit a 400-byte page: the first piece keeps 44 of the 50 eight-byte
  // entries, the continuation the other 6.
  EXPECT_EQ(root.length, -(12 + 44 * 8));
  // A piece of a split record has its length stored as a negative number, -364 here and -60 for
  // the rest; the continuation is found through cont, which is 0 in the last piece.
  EXPECT_EQ(root.type, 3);
  EXPECT_EQ(root.data_length, 0);
  ASSERT_NE(root.cont, 0u);
  ASSERT_TRUE(db.rec(root.cont, &rest));
  EXPECT_EQ(rest.length, -(12 + 6 * 8));
  EXPECT_EQ(rest.data_length, 0);
  EXPECT_EQ(rest.cont, 0u);
  std::vector<std::string> bad = check(db);
  EXPECT_TRUE(bad.empty()) << bad.front();
}
