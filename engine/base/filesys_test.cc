/*
 * Checks drive queries, directory searches, attributes, file lookup, copying, executable kinds and
 * byte-field helpers, comparing results with literal values and tables. Tests that touch files
 * build on TempDirTest, which makes a new temporary directory current, so a relative name such as
 * "a.c" and the path from at("a.c") reach the same file. DirSearch adds a small fixed tree to that
 * directory. The drive tests replace the drive hook and the version test writes to shared bytes;
 * both put the old values back, because later tests in the process would see the change. Within a
 * test, steps often build on the state left by earlier ones and cannot be reordered freely.
 */
#include "engine/base/filesys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/base/filesys_fixture.h"
#include "engine/base/fakes/mkstub.h"
#include "platform/plat_drive.h"

namespace {

using ebfile::Owned;
using ebfile::TempDirTest;

// Consumes the list: each name is copied out and its node freed, so the caller must not touch the
// list afterwards. A null list gives an empty vector, which is how the row without matches is
// compared.
std::vector<std::string> names_of(FileNameNode *list) {
  std::vector<std::string> out;
  while (list != nullptr) {
    out.push_back(list->name);
    // The link has to be read before the node holding it is freed.
    FileNameNode *next = list->next;
    mem_free(list);
    list = next;
  }
  return out;
}

// Looks at the permission bits instead of trying to open the file, because root may open a file
// for writing even when no write bit is set. One write bit for owner, group or others is enough; a
// failed stat counts as not writable.
bool writable(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && (st.st_mode & 0222) != 0;
}

// ---- drives ------------------------------------------------------------------------------------

int kind_calls;
// The hook receives drive numbers that start at 1, so D is 4 and E is 5, while drv_index starts at
// 0 for A. Counting the calls shows which queries reach the hook and which are answered from
// memory.
int counting_kind(int drive) {
  ++kind_calls;
  return drive == 4 ? PLAT_DRIVE_REMOTE : drive == 5 ? PLAT_DRIVE_REMOVABLE : PLAT_DRIVE_ABSENT;
}

TEST(Drives, TheOneDriveC) {
  EXPECT_EQ(curdrv(), 'C');
  // 0 means the current drive, so it gives the same index as C: 'C' - 'A' is 2.
  EXPECT_EQ(drv_index(0), 2);
  EXPECT_EQ(drv_index('c'), 2);
  EXPECT_EQ(drv_index('A'), 0);
  EXPECT_EQ(drv_of("C:/x"), 0);  // a POSIX path names no drive
  EXPECT_EQ(drv_of("/x"), 0);
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(Owned(curdir(0)).str(), cwd);
  EXPECT_EQ(Owned(curdir('c')).str(), cwd);
  EXPECT_EQ(curdir('A'), nullptr);
  EXPECT_EQ(drv_type(0), 1);
  EXPECT_EQ(drv_type('C'), 1);
  // A letter without a drive and a character that is no letter get the same answer, -1.
  EXPECT_EQ(drv_type('B'), -1);
  EXPECT_EQ(drv_type('1'), -1);
  EXPECT_EQ(drv_is_net('C'), 0);
  EXPECT_EQ(isremov(0), 0);
  EXPECT_EQ(isremov('c'), 0);
  EXPECT_EQ(isremov('A'), 1);  // no such drive: the query fails
  EXPECT_EQ(isremov('#'), 1);  // not a letter
}

// Needs letters whose kind has not been asked before in this process, since the first answer is
// kept. The other drive test uses only A, B and C as letters, which leaves D and E fresh.
TEST(Drives, KindsAreAskedOncePerDriveButRemovableEveryTime) {
  PlatDriveKindFn old = plat_drive_set_hook(counting_kind);
  kind_calls = 0;
  EXPECT_EQ(drv_type('d'), 2);
  EXPECT_EQ(drv_is_net('D'), 1);
  EXPECT_EQ(drv_type('E'), 1);  // removable is local
  // Three queries make two calls: drv_is_net('D') reuses the answer stored for 'd', so case does
  // not matter either.
  EXPECT_EQ(kind_calls, 2);
  plat_drive_set_hook(old);  // the drive's kind changes: the first answer stays
  EXPECT_EQ(drv_type('D'), 2);
  plat_drive_set_hook(counting_kind);
  // Counting restarts here so that only the isremov calls are seen. Both kinds are already stored,
  // yet each call asks the hook again.
  kind_calls = 0;
  EXPECT_EQ(isremov('E'), 1);
  EXPECT_EQ(isremov('D'), 0);
  EXPECT_EQ(kind_calls, 2);
  plat_drive_set_hook(old);
}

// ---- directory searches ----------------------------------------------------------------------

class DirSearch : public TempDirTest {
 protected:
  // The base SetUp must come first, as at() needs the directory it creates. The sizes matter to
  // later tests: b.c has 4 bytes. sub/deep.c lies one level down, so a top-level "*.c" must not
  // report it.
  void SetUp() override {
    TempDirTest::SetUp();
    Write(at("b.c"), "bbbb");
    Write(at("a.c"), "a");
    Write(at("x.h"), "");
    std::filesystem::create_directory(at("sub"));
    Write(at("sub/deep.c"), "");
  }
};

TEST_F(DirSearch, ScanListsFilesAndAsksForDirectories) {
  struct Case {
    unsigned attr;
    std::vector<std::string> names;
  } cases[] = {
      {PLAT_A_NORMAL, {"a.c", "b.c", "x.h"}},
      {PLAT_A_SUBDIR, {".", "..", "a.c", "b.c", "sub", "x.h"}},
  };
  for (const Case &c : cases) {
    // One record carries a whole scan: repeated calls with it return 0 and the next entry until 1
    // reports the end. Each row declares its own record so that no scan state passes to the next.
    FindRecord f;
    std::vector<std::string> got;
    int r;
    while ((r = dir_scan(dir.c_str(), c.attr, &f)) == 0) got.push_back(f.name);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(f.name[0], 0);  // the record can start a new scan
    std::vector<std::string> want = c.names;
    // Without directories the result must match exactly, order included, which also proves that
    // "sub" is left out.
    if (c.attr == PLAT_A_NORMAL) {
      EXPECT_EQ(got, want);
    } else {  // "." and ".." are there when the system lists them
      std::set<std::string> g(got.begin(), got.end());
      for (const char *n : {"a.c", "b.c", "sub", "x.h"}) EXPECT_TRUE(g.count(n)) << n;
    }
  }
}

TEST_F(DirSearch, RecordCarriesSizeAttributesAndDosTime) {
  // DOS times count in steps of two seconds. This stamp falls on an even second, so the trip
  // through the file loses nothing and the exact comparison below holds.
  ASSERT_EQ(stime(at("b.c").c_str(), dostime_from_time(1000000000)), 0);
  FindRecord f;
  ASSERT_EQ(dir_first(at("b*").c_str(), 0, &f), 0);
  EXPECT_STREQ(f.name, "b.c");
  EXPECT_EQ(f.size, 4u);
  // An ordinary writable file has attribute 0 in the record, whereas getmod reports PLAT_A_ARCH
  // for one.
  EXPECT_EQ(f.attr, 0);
  EXPECT_EQ(bldlong(f.date, f.time), dostime_from_time(1000000000));
  EXPECT_NE(dir_next(&f), 0);
  // The record still holds "b.c" from the first search; a search without a match must clear that
  // name.
  EXPECT_NE(dir_first(at("*.none").c_str(), 0, &f), 0);
  EXPECT_EQ(f.name[0], 0);
}

// A nonzero keep puts the pattern's directory in front of each name, and 0 gives bare names. A
// pattern without a directory gives the same list either way.
TEST_F(DirSearch, ExpandGivesTheMatchingFilesWithOrWithoutTheDirectory) {
  struct Case {
    std::string pattern;
    int keep;
    std::vector<std::string> names;
  } cases[] = {
      {"*.c", 0, {"a.c", "b.c"}},
      {"*.c", 1, {"a.c", "b.c"}},
      {dir + "/*.c", 0, {"a.c", "b.c"}},
      {dir + "/*.c", 1, {dir + "/a.c", dir + "/b.c"}},
      {"sub/*", 1, {"sub/deep.c"}},
      {"*", 0, {"a.c", "b.c", "x.h"}},  // no directories
      {"*.obj", 1, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(names_of(expand(c.pattern.c_str(), c.keep)), c.names) << c.pattern << c.keep;
  EXPECT_EQ(expand(nullptr, 0), nullptr);
}

// ---- existence and attributes ---------------------------------------------------------------

TEST_F(DirSearch, ExistsAndIsDir) {
  // The empty path counts as a directory although it does not exist. A trailing slash demands a
  // directory, so "a.c/" fails both queries while "sub/" passes both.
  struct Case {
    std::string path;
    int exists, is_dir;
  } cases[] = {
      {"", 0, 1}, {"/", 1, 1},         {"a.c", 1, 0},      {"a.c/", 0, 0}, {"sub", 1, 1},
      {"sub/", 1, 1}, {dir, 1, 1},     {dir + "/", 1, 1},  {"none", 0, 0}, {"none/", 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(exists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(is_dir(c.path.c_str()), c.is_dir) << c.path;
  }
  EXPECT_EQ(exists(nullptr), 0);
  EXPECT_EQ(is_dir(nullptr), 0);
}

// Only two states lie behind the modes: writable reads as 0xFF0 and read-only as 0x550. All steps
// work on the same file and start from the attribute the previous one left, so each expected value
// depends on the order.
TEST_F(DirSearch, ModesAreEmulatedOnTheReadOnlyAttribute) {
  const char *f = "a.c";
  EXPECT_EQ(getmod(f), PLAT_A_ARCH);
  EXPECT_EQ(getmod("sub"), PLAT_A_SUBDIR);
  uint16_t mode = 0;
  ASSERT_EQ(priv_get(f, &mode), 0);
  EXPECT_EQ(mode, 0xFF0);
  // Clearing the write bits makes the file read-only; asking again changes nothing.
  EXPECT_EQ(priv_change(f, 0, 0x330), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH | PLAT_A_RDONLY);
  ASSERT_EQ(priv_get(f, &mode), 0);
  EXPECT_EQ(mode, 0x550);
  EXPECT_FALSE(writable(f));
  EXPECT_EQ(priv_change(f, 0, 0x330), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH | PLAT_A_RDONLY);
  // Bits outside the write bits do not count.
  EXPECT_EQ(priv_change(f, 0x0C0, 0x00F), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH | PLAT_A_RDONLY);
  // Only bit 0x20 of the new mode decides the attribute.
  EXPECT_EQ(priv_change(f, 0x200, 0), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH | PLAT_A_RDONLY);
  EXPECT_EQ(priv_change(f, 0x020, 0), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH);
  EXPECT_TRUE(writable(f));
  // 0x550 lacks bit 0x20 and makes the file read-only; 0x20 alone is enough to make it writable
  // again.
  EXPECT_EQ(priv_set(f, 0x550), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH | PLAT_A_RDONLY);
  EXPECT_EQ(priv_set(f, 0x20), 0);
  EXPECT_EQ(getmod(f), PLAT_A_ARCH);
  EXPECT_EQ(setmod(f, PLAT_A_RDONLY | PLAT_A_HIDDEN), 0);  // bits Linux lacks are ignored
  EXPECT_EQ(getmod(f), PLAT_A_ARCH | PLAT_A_RDONLY);
  EXPECT_EQ(setmod(f, 0), 0);

  EXPECT_EQ(getmod("none"), -1);
  EXPECT_EQ(getmod(""), -1);
  EXPECT_EQ(getmod(nullptr), -1);
  EXPECT_EQ(setmod("", 0), -1);
  EXPECT_EQ(setmod(nullptr, 0), -1);
  EXPECT_NE(setmod("none", 0), 0);
  EXPECT_EQ(priv_get("none", &mode), -1);
  EXPECT_EQ(priv_set("none", 0), -1);
  EXPECT_EQ(priv_change("none", 0, 0x330), -1);
  // Owners are not supported, so both calls return -1 even for a file that exists.
  long owner = 0;
  EXPECT_EQ(priv_get_owner(f, &owner), -1);
  EXPECT_EQ(priv_set_owner(f, 0, 0), -1);
}

// ---- file search -------------------------------------------------------------------------------

TEST_F(TempDirTest, FindfTriesEachDirectoryWithEachExtension) {
  std::filesystem::create_directory(at("A"));
  std::filesystem::create_directory(at("B"));
  // The current directory is tried before the list, so "make.com" beats "A/make.com". Directories
  // then outrank extensions: "A/make.com" beats "B/make.exe" although exe is listed first. Inside
  // one directory the extension order decides. An empty entry, as in "c;;o", stands for the name
  // without an extension.
  struct Case {
    std::vector<std::string> files;  // made before the search
    const char *name, *dirs, *exts;
    const char *want;  // null: nothing found
  } cases[] = {
      {{"B/make.exe", "A/make.com"}, "make", "A;B", "exe;com", "A/make.com"},
      {{"B/make.exe", "A/make.com", "make.com"}, "make", "A;B", "exe;com", "make.com"},
      {{"B/make.exe", "B/make.com"}, "make", "A;B", "exe;com", "B/make.exe"},
      {{"B/make.exe"}, "make", "A;B", "com", nullptr},
      {{"B/make.exe"}, "make", nullptr, "exe", nullptr},
      {{"B/x.c", "B/x.o"}, "x.c", "A;B", nullptr, "B/x.c"},   // only the name itself
      {{"B/x.o"}, "x.c", "A;B", nullptr, nullptr},
      {{"B/x.o"}, "x.c", "A;B", "o", "B/x.o"},                 // the list replaces it
      {{"B/x"}, "x.c", "A;B", "", "B/x"},                      // empty list: no extension
      {{"B/x"}, "x", "A;B", nullptr, "B/x"},
      {{"B/x.o"}, "x", "A;B", "c;;o", "B/x.o"},
      {{"B/x"}, "x", "A;B", "c;;o", "B/x"},
  };
  for (const Case &c : cases) {
    for (const std::string &f : c.files) Write(at(f), "");
    Owned found(findf(c.name, c.dirs, c.exts));
    EXPECT_EQ(found.str(), c.want ? c.want : "(null)") << c.name << " in " << c.files[0];
    // Leftover files would change later rows: an A/make.com from the first row would be found by
    // the fourth, which expects nothing.
    for (const std::string &f : c.files) std::filesystem::remove(at(f));
  }
  Write(at("A/p.sh"), "");
  // With a directory given, only that one is searched; with null, the name carries its own path.
  EXPECT_EQ(Owned(findf_dir("A", "p", "sh")).str(), "A/p.sh");
  EXPECT_EQ(Owned(findf_dir(nullptr, "A/p.sh", nullptr)).str(), "A/p.sh");
  EXPECT_EQ(findf_dir("B", "p", "sh"), nullptr);
}

// ---- copying and sizes --------------------------------------------------------------------

int progress_calls;
void progress(const char *, int, const char *, int) { ++progress_calls; }

TEST_F(TempDirTest, FcopyCopiesBlockByBlock) {
  std::string data;
  // 7 and 256 share no factor, so the data runs through all 256 byte values, zero and newline
  // included, and a copy that treated it as text would show.
  for (int i = 0; i < 10000; i++) data.push_back(static_cast<char>(i * 7));
  Write(at("src"), data);
  progress_calls = 0;
  int16_t status = -1;
  // A handle of -1 makes fcopy open the file by its name.
  EXPECT_EQ(fcopy("src", -1, "dst", -1, &status, progress), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(at("dst")), data);
  EXPECT_EQ(progress_calls, 6);  // before and after each of three blocks

  Write(at("dst"), std::string(20000, 'x'));  // replaced, not overwritten in part
  EXPECT_EQ(fcopy_names("src", "dst", &status), 0);
  EXPECT_EQ(Read(at("dst")), data);
  // An empty source still empties the old destination, and the status pointer may be null.
  Write(at("empty"), "");
  EXPECT_EQ(fcopy_names("empty", "dst", nullptr), 0);
  EXPECT_EQ(Read(at("dst")), "");
}

// The result and the stored status agree and tell the stage that failed: 1 opening the source, 2
// opening the destination, 3 reading, 4 writing.
TEST_F(TempDirTest, FcopyStatuses) {
  Write(at("src"), "abc");
  std::filesystem::create_directory(at("d"));
  int16_t status = -1;
  EXPECT_EQ(fcopy_names("none", "dst", &status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(std::filesystem::exists(at("dst")));  // nothing made when the source is missing
  EXPECT_EQ(fcopy_names("", "dst", &status), 1);
  EXPECT_EQ(fcopy_names(nullptr, "dst", &status), 1);
  EXPECT_EQ(fcopy_names("src", "no/such/dst", &status), 2);
  EXPECT_EQ(status, 2);
  // Linux lets a directory be opened for reading, so the failure comes at the read and gives 3
  // instead of 1.
  int dirfd = open(at("d").c_str(), O_RDONLY);  // reading a directory fails
  ASSERT_GE(dirfd, 0);
  EXPECT_EQ(fcopy("d", dirfd, "dst", -1, &status, nullptr), 3);
  close(dirfd);
  int rofd = open(at("src").c_str(), O_RDONLY);  // writing a handle open for reading fails
  EXPECT_EQ(fcopy("src", -1, "src", rofd, &status, nullptr), 4);
  close(rofd);
}

// Names may be null when both handles are given. The extra byte lands behind the copied text, so
// the output position is also left at the end.
TEST_F(TempDirTest, FcopyLeavesGivenHandlesOpen) {
  Write(at("src"), "hello");
  int in = open(at("src").c_str(), O_RDONLY);
  int out = open(at("dst").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int16_t status = -1;
  EXPECT_EQ(fcopy(nullptr, in, nullptr, out, &status, nullptr), 0);
  EXPECT_EQ(write(out, "!", 1), 1);  // still open
  EXPECT_EQ(close(in), 0);
  EXPECT_EQ(close(out), 0);
  EXPECT_EQ(Read(at("dst")), "hello!");
}

// The size change passes through a stub that records the handle and length it was given. Success
// returns the handle itself, and cutting ten bytes to 4 leaves "0123".
TEST_F(TempDirTest, FsizeGoesThroughTheEngine) {
  Write(at("f"), "0123456789");
  int fd = open(at("f").c_str(), O_RDWR);
  EXPECT_EQ(fsize("f", fd, 4), fd);
  EXPECT_EQ(mkstub_last_size_handle(), fd);
  EXPECT_EQ(mkstub_last_size_length(), 4);
  close(fd);
  EXPECT_EQ(Read(at("f")), "0123");
  EXPECT_EQ(fsize("f", -1, 4), -1);
}

// ---- executable kinds --------------------------------------------------------------------------

// An MZ file whose new header (at 0x80) starts with sig and has the NE target-system and
// application-flags bytes given.
std::string mz_with(const char *sig, int target, int flags) {
  // The field at 0x3C holds the new header's offset. With 0x80 there, that header follows the stub
  // directly, the flags byte lands at 0x8D, the target byte at 0xB6, and the file is 0xC0 bytes
  // long.
  std::string b(0x80, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  intel_put32(&b[0x3C], 0x80);
  std::string hdr(0x40, '\0');
  hdr[0] = sig[0];
  hdr[1] = sig[1];
  hdr[0x0D] = static_cast<char>(flags);
  hdr[0x36] = static_cast<char>(target);
  return b + hdr;
}

TEST_F(TempDirTest, ExeTypeReadsTheHeaders) {
  // The offset points far beyond this 64-byte file, so no new header can be read and the kind
  // stays plain MZ.
  std::string far_header(0x40, '\0');
  far_header[0] = 'M';
  far_header[1] = 'Z';
  intel_put32(&far_header[0x3C], 0x100000);
  // For NE files with target 1 the flags refine the kind: 0 and 1 give 4, 2 gives 5, and 3 gives
  // 6. The ELF literals are split after \x7F because the E would otherwise be read as another hex
  // digit.
  struct Case {
    const char *name;
    std::string bytes;
    int kind;
  } cases[] = {
      {"text", "just some text\n", 1},
      {"empty", "", 1},
      {"m", "M", 1},
      {"mz-short", "MZ", 2},
      {"mz-far", far_header, 2},
      {"mz-other", mz_with("XY", 0, 0), 2},
      {"ne-windows", mz_with("NE", 2, 0), 3},
      {"ne-os2", mz_with("NE", 1, 0), 4},
      {"ne-os2-compat", mz_with("NE", 1, 2), 5},
      {"ne-os2-pm", mz_with("NE", 1, 3), 6},
      {"ne-os2-flag1", mz_with("NE", 1, 1), 4},
      {"ne-other", mz_with("NE", 4, 0), 2},
      {"lx", mz_with("LX", 0, 0), 7},
      {"pe", mz_with("PE", 0, 0), 8},
      {"elf", std::string("\x7F" "ELF\x02\x01\x01", 7) + std::string(57, '\0'), 3},
      {"elf-short", "\x7F" "EL", 1},
      {"script", "#!/bin/sh\necho hi\n", 3},
      {"hash", "# a comment\n", 1},
  };
  for (const Case &c : cases) {
    Write(at(c.name), c.bytes);
    EXPECT_EQ(exe_type(c.name), c.kind) << c.name;
  }
  // 0 is kept for a file that cannot be opened; an empty file that exists is kind 1.
  EXPECT_EQ(exe_type("none"), 0);
  EXPECT_EQ(exe_type(""), 0);
  EXPECT_EQ(exe_type("/bin/sh"), 3);  // a real program of this system
}

// ---- system and binary fields -----------------------------------------------------------

TEST(SysBytes, VersionTextAndNames) {
  // os_version_text builds its text from these two bytes, so they are saved here and written back
  // after the table.
  uint8_t major = *os_major_ptr(), minor = *os_minor_ptr();
  EXPECT_STREQ(os_version_text(), "3.10");
  struct Case {
    uint8_t major, minor;
    const char *text;
  } cases[] = {{5, 10, "5.10"}, {3, 0, "3.00"}, {10, 5, "1.05"}, {95, 99, "9.99"}};
  // The text has a fixed width of four characters: the first digit of the major number, a dot and
  // two digits for the minor. So 10 and 5 give "1.05".
  for (const Case &c : cases) {
    *os_major_ptr() = c.major;
    *os_minor_ptr() = c.minor;
    EXPECT_STREQ(os_version_text(), c.text);
  }
  *os_major_ptr() = major;
  *os_minor_ptr() = minor;
  EXPECT_STREQ(os_name(), "MSDOS");
  EXPECT_STREQ(os_family(), "DOS");
}

TEST(SysBytes, LittleEndianFieldsAtAnyAddress) {
  // Writing at b + 1 forces an odd address, which a plain aligned load or store could not be
  // relied on to handle.
  unsigned char b[8] = {};
  intel_put32(b + 1, 0x12345678);
  EXPECT_EQ(b[1], 0x78);
  EXPECT_EQ(b[4], 0x12);
  EXPECT_EQ(intel_get32(b + 1), 0x12345678u);
  intel_put16(b + 5, 0xBEEF);
  EXPECT_EQ(b[5], 0xEF);
  EXPECT_EQ(b[6], 0xBE);
  EXPECT_EQ(intel_get16(b + 5), 0xBEEF);
  // These reads cross the earlier writes: bytes 3 and 4 are 34 12, giving 0x1234, and bytes 4 and
  // 5 are 12 EF, giving 0xEF12.
  EXPECT_EQ(intel_get16(b + 3), 0x1234);
  EXPECT_EQ(intel_get16(b + 4), 0xEF12);
  EXPECT_EQ(bldlong(0xABCD, 0x0123), 0xABCD0123u);
}

// The count is taken modulo 16, so 20 acts like 4 and 16 changes nothing. A bit pushed out at one
// end returns at the other: 0x8001 turned left by 1 is 0x0003.
TEST(SysBytes, RotationsModulo16) {
  struct Case {
    uint16_t in;
    int count;
    uint16_t left, right;
  } cases[] = {
      {0x8001, 1, 0x0003, 0xC000}, {0x1234, 4, 0x2341, 0x4123}, {0x1234, 0, 0x1234, 0x1234},
      {0x1234, 16, 0x1234, 0x1234}, {0x1234, 20, 0x2341, 0x4123}, {0xF00F, 8, 0x0FF0, 0x0FF0},
  };
  for (const Case &c : cases) {
    uint16_t w = c.in;
    rotl16(&w, c.count);
    EXPECT_EQ(w, c.left) << c.in << " " << c.count;
    w = c.in;
    rotr16(&w, c.count);
    EXPECT_EQ(w, c.right) << c.in << " " << c.count;
  }
}

}  // namespace
