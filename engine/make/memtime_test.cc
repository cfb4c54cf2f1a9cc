// Member times of library modules, ZIP and ARC members and version-control revisions, on
// containers the tests make: libraries by the test writer, ZIPs by zip and by Python's zipfile,
// ARC and version-control archives by the test writers.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/make/memtime.h"
#include "engine/make/mkpass.h"
#include "engine/make/omf_fixture.h"
#include "engine/make/stampcmd.h"
#include "engine/make/vcsarc.h"
#include "engine/script/reader_fixture.h"

namespace {

using omf_test::Bytes;
using reader_test::g_output;

// Checks member-time lookups by building small containers in the test directory, asking for
// members, and comparing both the return code and the time written back. The Member fixture
// supplies stamped object modules and a library lookup. Vcs adds a revision archive on top of it
// and goes through GetRevisionTime. Out variables are mostly preloaded with a junk value, so a
// lookup that fails without clearing its result is noticed. The tests share four times, which
// differ in the seconds or day field, so a wrong member shows up as a wrong time.
constexpr DosTime kT1 = (14u << 25) | (3u << 21) | (5u << 16) | (7u << 11) | (3u << 5) | 4u;
// A DosTime keeps the date in the high word and the time in the low word, with seconds halved. kT1
// is 1994-03-05 07:03:08, or 0x1C653864. Adding 10 therefore moves it 20 seconds to 07:03:28, and
// kT3 is 07:03:48. Both stay inside the seconds field, while adding 1 << 16 in kT4 moves to the
// next day.
constexpr DosTime kT2 = kT1 + 10;
constexpr DosTime kT3 = kT1 + 20;
constexpr DosTime kT4 = kT1 + (1u << 16);

// Inherits the build context ctx_ and the script helpers from Reader, and adds what the container
// tests share.
class Member : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    SETGLOBALSYMTABPTR(ctx_);
  }
  // An object module stamped while its file time was t.
  Bytes stamped(const std::string &name, DosTime t) {
    // Every call reuses o.obj, so the bytes are read back before the next call overwrites them.
    // The file time has to be set before the stamp command runs, because the footprint records it.
    omf_test::write_file("o.obj", omf_test::object(name));
    EXPECT_EQ(stime("o.obj", t), 0);
    EXPECT_EQ(ObjStampCommand(ctx_, "o.obj -c x"), 0);
    return omf_test::read_file("o.obj");
  }
  DosTime lib_time(const char *member, int *result = nullptr) {
    // 77 is none of the expected times, so a caller expecting 0 also proves that the lookup wrote
    // its result.
    DosTime t = 77;
    int r = GetLibraryMemberTime(ctx_, "t.lib", member, &t);
    if (result != nullptr) *result = r;
    return t;
  }
};

TEST_F(Member, LibraryModuleTimeComesFromItsFootprintAndTheCacheFollowsTheLibrary) {
  omf_test::write_file("t.lib", omf_test::library({{"alpha.obj", stamped("alpha.obj", kT1)},
                                                   {"beta", stamped("beta", kT2)},
                                                   {"plain.obj", omf_test::object("plain.obj")}},
                                                  16, 1));
  struct Case {
    const char *member;
    int result;
    DosTime time;
  };
  // Names match with or without ".obj" on either side and in either case: "beta.obj" finds the
  // module stored as "beta". "plain" is in the library but carries no footprint, so it gives the
  // same -1 and 0 as "gamma", which is absent.
  const Case cases[] = {{"alpha", 0, kT1}, {"ALPHA.OBJ", 0, kT1}, {"beta.obj", 0, kT2},
                        {"plain", -1, 0},  {"gamma", -1, 0}};
  for (const Case &c : cases) {
    int r = 9;
    EXPECT_EQ(lib_time(c.member, &r), c.time) << c.member;
    EXPECT_EQ(r, c.result) << c.member;
  }
  // The lookups above must have left their cache under the library's name; otherwise the rebuild
  // check below would prove nothing.
  EXPECT_NE(looksym(ctx_, "t.lib", 19, nullptr), nullptr);
  // The library is rebuilt with beta stamped later: the cache is made again.
  omf_test::write_file("t.lib", omf_test::library({{"alpha.obj", stamped("alpha.obj", kT1)},
                                                   {"beta", stamped("beta", kT3)}},
                                                  512, 2));
  EXPECT_EQ(lib_time("beta"), kT3);
  // The new library has no such module, so an entry left over from the old cache must not answer.
  EXPECT_EQ(lib_time("plain"), 0u);
  // A case-keeping declaration.
  read(".LIBRARY CASE t.lib\n");
  // The library file is the same as for the previous lookup and only the declaration changed. A
  // cache made while case was folded must therefore not be reused, or "BETA" would still be found.
  EXPECT_EQ(lib_time("BETA"), 0u);
  EXPECT_EQ(lib_time("beta"), kT3);
  FreeLibraryCaches(ctx_);
  EXPECT_EQ(looksym(ctx_, "t.lib", 19, nullptr), nullptr);
  write("not.lib", "text");
  DosTime t = 5;
  // A file that is no library is an ordinary miss with the time cleared, unlike the corrupt index
  // in the next test, which ends the build.
  EXPECT_EQ(GetLibraryMemberTime(ctx_, "not.lib", "beta", &t), -1);
  EXPECT_EQ(t, 0u);
}

TEST_F(Member, MicrosoftLibraryWithoutDictionaryBlocksEndsTheBuild) {
  Bytes lib = omf_test::library({{"alpha.obj", stamped("alpha.obj", kT1)}}, 16, 1);
  // Bytes 7 and 8 of the library header hold the dictionary size in blocks, low byte first.
  // Zeroing them leaves the rest of the library intact.
  lib[7] = lib[8] = 0;
  omf_test::write_file("t.lib", lib);
  // The error leaves the lookup as an exit rather than a return value, so the call runs inside
  // exit_code, which hands back the code.
  int code = exit_code([](GlobalSymTab *c) {
    DosTime t = 0;
    GetLibraryMemberTime(c, "t.lib", "alpha", &t);
  });
  EXPECT_EQ(code, 5);
  EXPECT_NE(g_output.find("Microsoft format object library index is corrupt: t.lib"), std::string::npos) << g_output;
}

TEST_F(Member, ZipMembersByZipAndByPythonWithDataDescriptorsMatchWholeNames) {
  if (std::system("command -v zip >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "zip or python3 is not installed";
  std::filesystem::create_directory("sub");
  write("a.cpp", "cpp");
  write("a.c", "c");
  write("sub/b.h", "h");
  ASSERT_EQ(stime("a.cpp", kT1), 0);
  ASSERT_EQ(stime("a.c", kT2), 0);
  ASSERT_EQ(stime("sub/b.h", kT3), 0);
  // a.cpp is stored ahead of a.c on purpose: a search for "a.c" that compared only a prefix would
  // stop at a.cpp and return kT1 instead of kT2.
  ASSERT_EQ(std::system("zip -q -X z.zip a.cpp a.c sub/b.h"), 0);
  // Written to a pipe, zipfile cannot seek back and puts a data descriptor behind each member.
  write("mk.py",
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
        "for name, t in (('A.CPP', (1994, 3, 5, 7, 3, 8)), ('a.c', (1994, 3, 5, 7, 3, 28)),\n"
        "                ('sub/b.h', (1995, 3, 5, 7, 3, 48))):\n"
        "    z.writestr(zipfile.ZipInfo(name, t), 'x' * 3000)\n"
        "z.close()\n");
  ASSERT_EQ(std::system("python3 mk.py | cat > p.zip"), 0);
  Bytes p = omf_test::read_file("p.zip");
  ASSERT_GT(p.size(), 8u);
  // Byte 6 is the low half of the first local header's flags, and bit 3 announces a data
  // descriptor. Without this check the p.zip cases could pass on an archive that doesn't exercise
  // that layout.
  EXPECT_TRUE(p[6] & 0x08) << "no data descriptor";
  struct Case {
    const char *zip;
    const char *member;
    int fold;
    int result;
    DosTime time;
  };
  // In p.zip, sub/b.h is dated 1995. The mask keeps the low 25 bits of kT3 (month, day and time)
  // and 15 replaces the year offset 14. "b.h" misses because the stored directory is part of the
  // name, and a missing archive gives the same result as a missing member.
  const Case cases[] = {{"z.zip", "a.cpp", 0, 0, kT1},   {"z.zip", "a.c", 0, 0, kT2},
                        {"z.zip", "sub/b.h", 0, 0, kT3}, {"z.zip", "A.C", 1, 0, kT2},
                        {"z.zip", "A.C", 0, -1, 0},     {"z.zip", "a", 1, -1, 0},
                        {"z.zip", "b.h", 0, -1, 0},     {"p.zip", "a.cpp", 1, 0, kT1},
                        {"p.zip", "a.c", 0, 0, kT2},    {"p.zip", "sub/b.h", 0, 0, (15u << 25) | (kT3 & 0x1FFFFFF)},
                        {"p.zip", "a.cp", 1, -1, 0},    {"none.zip", "a.c", 0, -1, 0}};
  for (const Case &c : cases) {
    DosTime t = 99;
    EXPECT_EQ(GetZipMemberTime(c.zip, c.member, c.fold, &t), c.result) << c.zip << " " << c.member;
    EXPECT_EQ(t, c.time) << c.zip << " " << c.member;
  }
}

TEST_F(Member, ArcMembersTakeTheirHeaderTime) {
  // A.CPP comes first with 11 bytes of data, so reaching A.C requires skipping by the stored size
  // as well as comparing whole names. B.H has no data and must still be found.
  omf_test::write_file("t.arc", omf_test::arc({{"A.CPP", 0x1C65, 0x3864, "longer data"},
                                               {"A.C", 0x1C66, 0x3865, "c"},
                                               {"B.H", 0x1C67, 0x3866, ""}}));
  struct Case {
    const char *member;
    int fold;
    int result;
    DosTime time;
  };
  // The expected value is the date word above the time word: 0x1C66 and 0x3865 give 0x1C663865.
  const Case cases[] = {{"A.C", 0, 0, 0x1C663865u}, {"a.c", 1, 0, 0x1C663865u}, {"a.c", 0, -1, 0},
                        {"B.H", 0, 0, 0x1C673866u}, {"A", 1, -1, 0},            {"A.CPP", 0, 0, 0x1C653864u}};
  for (const Case &c : cases) {
    DosTime t = 99;
    EXPECT_EQ(GetArcMemberTime("t.arc", c.member, c.fold, &t), c.result) << c.member;
    EXPECT_EQ(t, c.time) << c.member;
  }
  Bytes bad = omf_test::read_file("t.arc");
  // The first byte is the marker ahead of the first member header. Once it is spoiled the walk has
  // no valid start, so even an intact later member is not found.
  bad[0] = 'x';
  omf_test::write_file("bad.arc", bad);
  DosTime t = 99;
  EXPECT_EQ(GetArcMemberTime("bad.arc", "A.C", 0, &t), -1);
  EXPECT_EQ(t, 0u);
}

TEST_F(Member, DeclaredContainersGiveMemberTimesToTheBuild) {
  omf_test::write_file("t.arc", omf_test::arc({{"A.C", 0x1C66, 0x3865, "c"}}));
  omf_test::write_file("t.lib", omf_test::library({{"alpha.obj", stamped("alpha.obj", kT1)}}, 16, 1));
  read(".ARCFILE t.arc\n.LIBRARY t.lib\n");
  DosTime t = 0;
  EXPECT_EQ(GetMemberTime(ctx_, "t.arc(A.C)", &t), 1);
  EXPECT_EQ(t, 0x1C663865u);
  EXPECT_EQ(GetMemberTime(ctx_, "t.lib(alpha)", &t), 1);
  EXPECT_EQ(t, kT1);
  // A result of 1 says only that the container is declared. The absent member shows as time 0,
  // whereas an undeclared container or a name without parentheses returns 0.
  EXPECT_EQ(GetMemberTime(ctx_, "t.lib(gone)", &t), 1);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(GetMemberTime(ctx_, "other.lib(alpha)", &t), 0);
  EXPECT_EQ(GetMemberTime(ctx_, "t.lib", &t), 0);
}

class Vcs : public Member {
 protected:
  void SetUp() override {
    Member::SetUp();
    // The archive holds four revisions, two version labels ('S') and one promotion group ('^').
    // Label "2B" starts with a digit to test how it is told apart from a revision number.
    omf_test::write_file("a.c_v", omf_test::vcs_archive({{"1.1", kT1}, {"1.2", kT2}, {"1.2.1", kT3}, {"2.1", kT4}},
                                                        {{'S', "REL", "1.2"}, {'S', "2B", "1.1"},
                                                         {'^', "PROD", "1.2.1"}}));
  }
  int revision(const char *text, uint32_t *t, const char *path = "a.c_v") {
    *t = 99;
    return GetRevisionTime(ctx_, path, text, t);
  }
};

TEST_F(Vcs, RevisionsLabelsAndGroups) {
  struct Case {
    const char *text;
    DosTime time;  // 0: not found
    const char *warning;
  };
  // A bare "r" takes the newest revision. "r1" reaches 1.2 but not the deeper 1.2.1, hence kT2.
  // After "r", text starting with a digit is a revision number, so "r2B" fails where "v2B"
  // succeeds. A backslash after "r" introduces a label, but after "v" it belongs to the name.
  const Case cases[] = {
      {"r", kT4, nullptr},
      {"r-", kT4, nullptr},
      {"R2.1", kT4, nullptr},
      {"r1.2", kT3, nullptr},  // 1.2 matches 1.2.n too, newest first
      {"r1.1", kT1, nullptr},
      {"r1", kT2, nullptr},
      {"vREL", kT2, nullptr},
      {"rREL", kT2, nullptr},
      {"r\\REL", kT2, nullptr},
      {"v2B", kT1, nullptr},
      {"gPROD", kT3, nullptr},
      {"r2B", 0, "WARNING. Revision \"2B\" not found in archive \"a.c_v\".\n"},
      {"r1.2a", 0, "WARNING. Revision \"1.2a\" not found in archive \"a.c_v\".\n"},
      {"r3", 0, "WARNING. Revision \"3\" not found in archive \"a.c_v\".\n"},
      {"vNONE", 0, "WARNING. Version \"NONE\" not found in archive \"a.c_v\".\n"},
      {"v\\REL", 0, "WARNING. Version \"\\REL\" not found in archive \"a.c_v\".\n"},
      {"gREL", 0, "WARNING. Promotion group \"REL\" not found in archive \"a.c_v\".\n"},
  };
  for (const Case &c : cases) {
    // Output accumulates across lookups, so it is emptied to keep one case's warning from
    // satisfying or failing the next.
    g_output.clear();
    uint32_t t = 0;
    EXPECT_EQ(revision(c.text, &t) == 0, c.time != 0) << c.text;
    EXPECT_EQ(t, c.time) << c.text;
    if (c.warning != nullptr) EXPECT_NE(g_output.find(c.warning), std::string::npos) << c.text << ": " << g_output;
    else EXPECT_EQ(g_output, "") << c.text;
  }
  uint32_t t = 0;
  // A trailing "~" on the path still reads a.c_v.
  EXPECT_EQ(revision("r", &t, "a.c_v~"), 0);
  EXPECT_EQ(t, kT4);
}

TEST_F(Vcs, OtherFilesAreNoArchives) {
  Bytes b = omf_test::read_file("a.c_v");
  // Only the first byte changes: 0xE2 is still accepted as an archive, while 0xE3 is refused.
  b[0] = 0xE2;
  omf_test::write_file("e2.c_v", b);
  uint32_t t = 0;
  EXPECT_EQ(revision("r1.1", &t, "e2.c_v"), 0);
  EXPECT_EQ(t, kT1);
  b[0] = 0xE3;
  omf_test::write_file("no.c_v", b);
  g_output.clear();
  EXPECT_NE(revision("r", &t, "no.c_v"), 0);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(g_output, "");
  // The refusal is silent until this setting is on. Even then no "WARNING." appears, since that
  // text belongs to a revision missing from a real archive.
  GLOBALSETTING(ctx_, GS_DEBUG_INTERNALS, 1);
  EXPECT_NE(revision("r", &t, "no.c_v"), 0);
  EXPECT_NE(g_output.find("warning, file \"no.c_v\" is not a logfile.\n"), std::string::npos) << g_output;
  EXPECT_EQ(g_output.find("WARNING."), std::string::npos);
  EXPECT_NE(revision("r", &t, "missing.c_v"), 0);
}

TEST_F(Vcs, ABrokenRecordChainEndsTheWalk) {
  // One record whose back offset points at itself: the walk stops instead of circling.
  Bytes a = omf_test::vcs_archive({{"1.1", kT1}}, {});
  // Counting back from the end, the trailer takes 9 bytes, the "@" 1 and the record 9. The
  // assertion on its type byte guards this arithmetic against a change in the test writer.
  size_t rec = a.size() - 9 - 1 - 9;  // before the area's "@" and the trailer
  ASSERT_EQ(a[rec], 2);
  for (int i = 1; i <= 4; ++i) a[rec + i] = 0;
  omf_test::write_file("loop.c_v", a);
  uint32_t t = 0;
  // 1.2 is not the record's revision, so the search has to follow the broken link. The lookup of
  // 1.1 below matches on the record itself and still succeeds.
  EXPECT_NE(revision("r1.2", &t, "loop.c_v"), 0);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(revision("r1.1", &t, "loop.c_v"), 0);
  EXPECT_EQ(t, kT1);
}

}  // namespace
