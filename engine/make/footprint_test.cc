// Footprint records, stamped executables, object footprints, library dictionaries, methods and
// the consistency check, on files the tests make in a temporary directory.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/make/footprint.h"
#include "engine/make/fpcheck.h"
#include "engine/make/fprec.h"
#include "engine/make/omf.h"
#include "engine/make/omf_fixture.h"
#include "engine/make/omffp.h"
#include "engine/make/stampcmd.h"
#include "engine/script/directives.h"
#include "engine/script/reader_fixture.h"

namespace {

using omf_test::Bytes;
using reader_test::g_output;
namespace fs = std::filesystem;

// Checks footprints from their bytes up to the warnings and exits of the stamping commands. The
// tests write small executables, objects and libraries, stamp them, and read them back through
// read_fp, which turns the C tables into maps that can be compared whole. Fp supplies the symbol
// table, fake executables and table clean-up, and Lib adds three stamped modules to put into
// libraries. Sources get fixed times before stamping, because a stamp records the time a source
// has at that moment.
struct Footprint {
  int result = -9;
  uint32_t stamp = 0;
  std::string text;
  std::map<std::string, int> defs, refs;
  std::map<std::string, uint32_t> srcs;
};

// A null table gives an empty map, so a group that was never read compares equal to no entries.
std::map<std::string, int> values(HashTable *t) {
  std::map<std::string, int> out;
  HashIter it{};
  if (t != nullptr)
    for (HashEntry *e = hashtab_next(t, &it); e != nullptr; e = hashtab_next(t, &it))
      out[e->key] = static_cast<FootprintEntry *>(hashtab_data(e))->value;
  return out;
}
// The same walk as in values, but taking the time field, which is what source entries carry.
std::map<std::string, uint32_t> times(HashTable *t) {
  std::map<std::string, uint32_t> out;
  HashIter it{};
  if (t != nullptr)
    for (HashEntry *e = hashtab_next(t, &it); e != nullptr; e = hashtab_next(t, &it))
      out[e->key] = static_cast<FootprintEntry *>(hashtab_data(e))->time;
  return out;
}

// Everything is copied before the data is freed, so the result outlives the tables. The parts are
// copied on failure too, and result tells whether they count.
Footprint read_fp(int method, const std::string &path) {
  Footprint f;
  FootprintData d{};
  f.result = ReadFootprint(method, path.c_str(), &d.stamp, &d.text, &d.defs, &d.refs, &d.srcs);
  f.stamp = d.stamp;
  f.text = d.text != nullptr ? d.text : "";
  f.defs = values(d.defs);
  f.refs = values(d.refs);
  f.srcs = times(d.srcs);
  FreeFootprintData(&d);
  return f;
}

// A file whose time is set to the DosTime t.
void set_time(const std::string &path, DosTime t) { ASSERT_EQ(stime(path.c_str(), t), 0); }

// 1994-03-05 07:03:08 and a few seconds on.
constexpr DosTime kT1 = (14u << 25) | (3u << 21) | (5u << 16) | (7u << 11) | (3u << 5) | 4u;
// The low five bits of a DosTime count steps of two seconds, so adding 10 moves 07:03:08 to
// 07:03:28.
constexpr DosTime kT2 = kT1 + 10;
// The seconds field becomes 4 + 20 = 24, still below 30, so nothing carries into the minutes and
// the time is 07:03:48.
constexpr DosTime kT3 = kT1 + 20;

class Fp : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    // Calls such as StampBinary and ReadFootprint take no context argument, so the table is also
    // set globally, after the base class has done its set-up.
    SETGLOBALSYMTABPTR(ctx_);
  }
  // Frees the tables at the end of the scope, also when a failed ASSERT leaves the test early. The
  // build and stamp calls only borrow them.
  struct Tabs {
    HashTable *defs = nullptr, *refs = nullptr, *srcs = nullptr;
    ~Tabs() {
      FreeFootprintTable(&defs);
      FreeFootprintTable(&refs);
      FreeFootprintTable(&srcs);
    }
  };
  void elf(const std::string &name, const std::string &rest = "payload") {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape. The length 4 leaves out the terminator.
    write(name, std::string("\x7f" "ELF", 4) + rest);
  }
  // Whole nanoseconds are compared because a DosTime, with its steps of two seconds, would hide a
  // small change of the file time.
  long long mtime_ns(const std::string &p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
};

// Builds a record from tables and parses it again. A source with time 0 and a creation text that
// is null or blank are expected to be left out of the record.
TEST_F(Fp, RecordCarriesEveryGroupAndParsesBackWithRawTimeBytes) {
  struct Case {
    const char *text;
    uint32_t time;  // of source "a.c"; 0 leaves it out
    bool has_c;
  };
  // Time bytes with NUL, "-" and "s" in them must not confuse the parser.
  const Case cases[] = {{"-O2 -g", kT1, true},
                        {"  \t", 0x2D00732Du, false},
                        {nullptr, 0x00000100u, false},
                        {"x", 0, true}};
  for (const Case &c : cases) {
    Tabs t;
    FootprintEnter(&t.defs, "VER")->value = 3;
    FootprintEnter(&t.defs, "NEG")->value = -7;
    FootprintEnter(&t.refs, "API")->value = 2;
    FootprintEnter(&t.srcs, "a.c")->time = c.time;
    FootprintEnter(&t.srcs, "b.h")->time = kT2;
    uint8_t *rec = nullptr;
    uint16_t len = 0;
    BuildFootprintRecord(c.text, t.defs, t.refs, t.srcs, &rec, &len);
    std::string r(reinterpret_cast<char *>(rec), len);
    EXPECT_EQ(r.substr(0, 5), "RK50 ");
    // The last eight bytes are the tag again and a 32-bit length that counts the whole record, so
    // the block can be found from the end of a file.
    EXPECT_EQ(r.substr(len - 8, 4), "RK50");
    EXPECT_EQ(static_cast<uint32_t>(intel_get32(rec + len - 4)), len);
    EXPECT_EQ(r.find("-c ") != std::string::npos, c.has_c) << c.time;
    FootprintData d{};
    ParseFootprintRecord(rec, len, &d.text, &d.defs, &d.refs, &d.srcs);
    mem_free(rec);
    EXPECT_EQ(values(d.defs), (std::map<std::string, int>{{"NEG", -7}, {"VER", 3}}));
    EXPECT_EQ(values(d.refs), (std::map<std::string, int>{{"API", 2}}));
    // The entry b.h is expected in each case, since it follows a.c and would be lost if the parser
    // misjudged the time bytes before it.
    std::map<std::string, uint32_t> want = {{"b.h", kT2}};
    if (c.time != 0) want["a.c"] = c.time;
    EXPECT_EQ(times(d.srcs), want);
    EXPECT_EQ(d.text != nullptr ? std::string(d.text) : "", c.has_c ? c.text : "");
    FreeFootprintData(&d);
  }
}

// Definitions must come before references. A -def group after a -ref group is not read, and its
// table stays null instead of being created empty.
TEST_F(Fp, ParserStopsAtAGroupOutOfOrder) {
  // The zero bytes are added as characters because a string literal would end at the first one.
  // The body has no tag and no length, so the parser must accept bare groups as well.
  std::string body = std::string("-ref A=1") + '\0' + "-def B=2" + '\0';
  FootprintData d{};
  ParseFootprintRecord(reinterpret_cast<const uint8_t *>(body.data()), static_cast<long>(body.size()),
                       &d.text, &d.defs, &d.refs, &d.srcs);
  EXPECT_EQ(values(d.refs), (std::map<std::string, int>{{"A", 1}}));
  EXPECT_EQ(d.defs, nullptr);
  FreeFootprintData(&d);
}

// The fake executable is 4 + 7 = 11 bytes long, so the block has to begin at offset 11. A second
// stamp with the same content must leave both the bytes and the file time alone.
TEST_F(Fp, StampedExecutableEndsInTheBlockAndRestampingChangesNothing) {
  elf("prog");
  write("a.c", "int main;");
  set_time("a.c", kT1);
  set_time("prog", kT2);
  // A fraction of a second is added to the file time so that the test can tell whether stamping
  // keeps the second it falls in.
  fs::last_write_time("prog", fs::last_write_time("prog") + std::chrono::nanoseconds(123456789));
  long long before = mtime_ns("prog");
  Tabs t;
  FootprintEnter(&t.defs, "VER")->value = 3;
  FootprintEnter(&t.srcs, "a.c")->time = kT1;
  ASSERT_EQ(StampBinary("prog", "-O2", t.defs, nullptr, t.srcs), 0);
  Bytes once = omf_test::read_file("prog");
  // The size is checked first, because the lines below count back eight bytes from the end.
  ASSERT_GT(once.size(), 12u);
  std::string s(once.begin(), once.end());
  EXPECT_EQ(s.substr(0, 11), std::string("\x7f" "ELFpayload", 11));
  EXPECT_EQ(s.substr(11, 5), "RK50 ");
  EXPECT_EQ(s.substr(s.size() - 8, 4), "RK50");
  // The length covers the block alone, which is the file size less the 11 bytes of the executable.
  EXPECT_EQ(intel_get32(once.data() + once.size() - 4), once.size() - 11);
  EXPECT_EQ(mtime("prog", nullptr), kT2);
  long long after_first = mtime_ns("prog");
  ASSERT_EQ(StampBinary("prog", "-O2", t.defs, nullptr, t.srcs), 0);
  EXPECT_EQ(omf_test::read_file("prog"), once);
  EXPECT_EQ(mtime_ns("prog"), after_first);
  // Only the whole second must survive the first stamp; the fraction may change.
  EXPECT_EQ(after_first / 1000000000LL, before / 1000000000LL);
  Footprint f = read_fp(2, "prog");
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.text, "-O2");
  EXPECT_EQ(f.defs, (std::map<std::string, int>{{"VER", 3}}));
  EXPECT_EQ(f.srcs, (std::map<std::string, uint32_t>{{"a.c", kT1}}));
  // A different footprint replaces the block; a shorter one leaves no old bytes behind.
  ASSERT_EQ(StampBinary("prog", nullptr, nullptr, nullptr, nullptr), 0);
  f = read_fp(2, "prog");
  EXPECT_EQ(f.text, "");
  EXPECT_TRUE(f.srcs.empty());
  // An empty footprint is the opening tag with its blank, 5 bytes, and the closing tag with the
  // length, 8 bytes, so the file is 24 bytes long.
  EXPECT_EQ(omf_test::read_file("prog").size(), 11u + 5 + 8);
}

TEST_F(Fp, AnOlderTaggedBlockStaysFindableBehindTheFootprint) {
  // The length 0x12 is 18, the size of this block: 4 for the tag, 6 for the text, 4 for the tag
  // again and 4 for the length.
  std::string other = std::string("RK40") + "script" + "RK40" + std::string("\x12\x00\x00\x00", 4);
  elf("prog", "code" + other);
  Tabs t;
  FootprintEnter(&t.srcs, "m.c")->time = kT1;
  ASSERT_EQ(StampBinary("prog", "-c1", nullptr, nullptr, t.srcs), 0);
  Bytes b = omf_test::read_file("prog");
  std::string s(b.begin(), b.end());
  // The executable proper is 4 + 4 = 8 bytes, so the new block goes in at offset 8 and pushes the
  // older one back, which stays last in the file.
  EXPECT_EQ(s.substr(8, 5), "RK50 ");
  EXPECT_EQ(s.substr(s.size() - other.size()), other);
  FILE *f = std::fopen("prog", "rb");
  for (const char *tag : {"RK50", "RK40"}) {
    // The tag is copied into four bytes without a terminator, which is the form FindTaggedBlock is
    // given here.
    char want[4];
    std::memcpy(want, tag, 4);
    long start = 0, others = 0, len = 0;
    EXPECT_EQ(FindTaggedBlock(f, want, &start, &others, &len), 1) << tag;
    EXPECT_EQ(start, std::string(tag) == "RK50" ? 8 : static_cast<long>(s.size() - other.size()));
  }
  std::fclose(f);
  // Method 5 is BIN with paths compared; it reads the same block as method 2.
  EXPECT_EQ(read_fp(5, "prog").srcs, (std::map<std::string, uint32_t>{{"m.c", kT1}}));
  // Restamping keeps the order and the other block.
  ASSERT_EQ(StampBinary("prog", "-c2", nullptr, nullptr, t.srcs), 0);
  EXPECT_EQ(read_fp(2, "prog").text, "-c2");
  Bytes again = omf_test::read_file("prog");
  EXPECT_EQ(std::string(again.end() - other.size(), again.end()), other);
}

// Covers a script, a file shorter than the four-byte mark, an executable with an impossible block
// length and a missing file. Stamping refuses with 2 and reading by method 2 gives 1.
TEST_F(Fp, FilesThatAreNoStampableExecutables) {
  write("run.sh", "#!/bin/sh\necho hi\n");
  write("tiny", "\x7f" "EL");
  // The closing length says 255 while the file has 4 + 12 = 16 bytes, so the block would begin
  // before the file does and must not be followed.
  elf("badlen", std::string("RK50RK50\xff\x00\x00\x00", 12));
  EXPECT_EQ(StampBinary("run.sh", "-x", nullptr, nullptr, nullptr), 2);
  // The script still has its 10 + 8 = 18 bytes, so a refused stamp has not written to it.
  EXPECT_EQ(omf_test::read_file("run.sh").size(), 18u);
  EXPECT_EQ(StampBinary("nothere", "-x", nullptr, nullptr, nullptr), 2);
  for (const char *p : {"tiny", "badlen", "run.sh"}) EXPECT_EQ(read_fp(2, p).result, 1) << p;
  EXPECT_EQ(read_fp(2, "nothere").result, 1);
  EXPECT_EQ(read_fp(3, "badlen").result, 2);
  EXPECT_EQ(StampEA("badlen", "x", nullptr, nullptr, nullptr), 2);
}

// Stamps twice with the same command: the second round must replace the footprint, not add another
// one.
TEST_F(Fp, ObjStampRecordsSourcesDefinitionAndOptionsOnceAfterTheHeader) {
  omf_test::write_file("t.obj", omf_test::object("t.c"));
  write("a.c", "a");
  write("b.h", "b");
  set_time("a.c", kT1);
  set_time("b.h", kT2);
  set_time("t.obj", kT3);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ObjStampCommand(ctx_, "t.obj -s a.c b.h -def VER=3 -c -O2 -DX"), 0);
    // The object keeps its own time, since a newer one would make whatever depends on it look out
    // of date.
    EXPECT_EQ(mtime("t.obj", nullptr), kT3);
    std::vector<omf_test::Rec> recs = omf_test::records(omf_test::read_file("t.obj"));
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[0].type, 0x80);
    int footprints = 0;
    for (size_t k = 0; k < recs.size(); ++k) {
      EXPECT_TRUE(recs[k].checksum_ok) << k;
      uint32_t stamp = 0;
      if (IsFootprintComment(recs[k].type, static_cast<uint16_t>(recs[k].body.size()), recs[k].body.data(), &stamp)) {
        ++footprints;
        // The footprint must be the record straight after the header, the place where a later
        // stamp looks for one to replace.
        EXPECT_EQ(k, 1u);
        EXPECT_EQ(stamp, kT3);
      }
    }
    EXPECT_EQ(footprints, 1);
    Footprint f = read_fp(1, "t.obj");
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.stamp, kT3);
    // The -c option takes the rest of the command, blanks and dashes included, so it has to come
    // last.
    EXPECT_EQ(f.text, "-O2 -DX");
    EXPECT_EQ(f.defs, (std::map<std::string, int>{{"VER", 3}}));
    EXPECT_EQ(f.srcs, (std::map<std::string, uint32_t>{{"a.c", kT1}, {"b.h", kT2}}));
  }
  // A source that is nowhere is left out; no target is a failure.
  ASSERT_EQ(ObjStampCommand(ctx_, "t.obj -s a.c gone.c"), 0);
  EXPECT_EQ(read_fp(1, "t.obj").srcs, (std::map<std::string, uint32_t>{{"a.c", kT1}}));
  EXPECT_EQ(ObjStampCommand(ctx_, ""), 1);
  EXPECT_NE(g_output.find("Internal command %ObjStamp failed - no target specified.\n"), std::string::npos);
  // Not an object: left alone.
  write("plain.obj", "text");
  // A file that is no object is passed over with result 0, unlike a command without a target,
  // which fails with 1.
  EXPECT_EQ(ObjStampCommand(ctx_, "plain.obj -s a.c"), 0);
  EXPECT_EQ(omf_test::read_file("plain.obj").size(), 4u);
  // No scratch file is left behind.
  for (const auto &e : fs::directory_iterator(".")) EXPECT_NE(e.path().filename().string().substr(0, 2), "os") << e.path();
}

// Repeats the round trip on an object from a real assembler, whose records the fixture did not lay
// out, and is skipped where nasm is missing.
TEST_F(Fp, AssemblerObjectIsStampedAndReadBack) {
  if (std::system("command -v nasm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nasm is not installed";
  write("m.asm", "segment code\nglobal start\nstart: ret\n");
  ASSERT_EQ(std::system("nasm -f obj -o m.obj m.asm"), 0);
  write("m.inc", "x");
  ASSERT_TRUE(IsOmfObjectFile("m.obj"));
  // The creation text itself begins with a dash here and must not be taken for another option.
  ASSERT_EQ(ObjStampCommand(ctx_, "m.obj -s m.asm m.inc -ref SYS=2 -c -f obj"), 0);
  Footprint f = read_fp(4, "m.obj");
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.text, "-f obj");
  EXPECT_EQ(f.refs, (std::map<std::string, int>{{"SYS", 2}}));
  // The sources keep the time at which they were written, so just their number is checked.
  EXPECT_EQ(f.srcs.size(), 2u);
  for (const omf_test::Rec &r : omf_test::records(omf_test::read_file("m.obj"))) EXPECT_TRUE(r.checksum_ok);
}

// Reading gathers footprints anywhere in the object, while stamping replaces only one that follows
// the header. The object therefore ends up with both, and their definitions are merged on reading.
TEST_F(Fp, FootprintThatDoesNotFollowTheHeaderIsReadButNotReplaced) {
  Bytes fp = omf_test::record(0x88, [] {
    Bytes b = {0xB0, 0x80, 1, 0, 0, 0, 'x', 0};
    std::string item = "-def OLD=1";
    b.insert(b.end(), item.begin(), item.end());
    b.push_back(0);
    return b;
  }());
  Bytes obj = omf_test::record(0x80, omf_test::lp("t.c"));
  // This record between the header and the footprint is what keeps the old footprint from being
  // replaced.
  omf_test::add(&obj, omf_test::record(0x96, omf_test::lp("CODE")));
  omf_test::add(&obj, fp);
  omf_test::add(&obj, omf_test::record(0x8A, {0x00}));
  omf_test::write_file("t.obj", obj);
  EXPECT_EQ(read_fp(1, "t.obj").defs, (std::map<std::string, int>{{"OLD", 1}}));
  ASSERT_EQ(ObjStampCommand(ctx_, "t.obj -def NEW=2"), 0);
  EXPECT_EQ(read_fp(1, "t.obj").defs, (std::map<std::string, int>{{"NEW", 2}, {"OLD", 1}}));
}

// Three modules, stamped with their own sources, in libraries of page 16 and 512 and of one
// and two dictionary blocks.
class Lib : public Fp {
 protected:
  // Makes one stamped module. The definition is named by the first four letters, so alpha.obj
  // defines alph and beta.obj defines beta, which shows later which module a footprint came from.
  Bytes module(const std::string &name, const std::string &src, DosTime t) {
    std::string path = "m_" + name;
    omf_test::write_file(path, omf_test::object(name));
    write(src, "s");
    set_time(src, t);
    EXPECT_EQ(ObjStampCommand(ctx_, (path + " -s " + src + " -def " + name.substr(0, 4) + "=1").c_str()), 0);
    return omf_test::read_file(path);
  }
  std::vector<std::pair<std::string, Bytes>> modules() {
    return {{"alpha.obj", module("alpha.obj", "alpha.c", kT1)},
            {"beta.obj", module("beta.obj", "beta.c", kT2)},
            {"gamma.obj", module("gamma.obj", "common.h", kT3)}};
  }
};

// Runs the same lookups over four layouts, two page sizes by two dictionary sizes, because both
// enter into where a module is found.
TEST_F(Lib, DictionaryFindsModulesByNameAndFoldedName) {
  auto mods = modules();
  for (uint16_t page : {16, 512}) {
    for (uint16_t blocks : {1, 2}) {
      omf_test::write_file("t.lib", omf_test::library(mods, page, blocks));
      FILE *f = std::fopen("t.lib", "rb");
      EXPECT_TRUE(IsOmfLibrary(f));
      std::vector<uint32_t> offsets;
      // The result -1 means that the list is complete; the offsets come in the order in which the
      // modules were put in.
      ASSERT_EQ(BuildModuleList(f, &offsets), -1);
      ASSERT_EQ(offsets.size(), 3u);
      struct Case {
        const char *name;
        int fold;
        int index;  // -1: absent
      };
      // The extension may be left out, and case matters unless fold is set, so GAMMA without fold
      // is absent though GAMMA.OBJ with fold is found.
      const Case cases[] = {{"alpha", 0, 0}, {"beta.obj", 0, 1}, {"GAMMA.OBJ", 1, 2},
                            {"GAMMA", 0, -1}, {"delta", 1, -1}};
      for (const Case &c : cases) {
        // The start value 99 shows that a miss really writes 0. A miss is no error, so the result
        // is 0 either way and the offset alone tells.
        uint32_t off = 99;
        EXPECT_EQ(FindLibraryModule(f, c.name, c.fold, &off), 0);
        EXPECT_EQ(off, c.index < 0 ? 0u : offsets[c.index]) << c.name << " page " << page << " blocks " << blocks;
        if (c.index >= 0) {
          // Modules begin on page boundaries, so the offset must divide evenly by the page size.
          EXPECT_EQ(off % page, 0u);
        }
      }
      std::fclose(f);
      Footprint fb = read_fp(1, "t.lib(beta)");
      EXPECT_EQ(fb.srcs, (std::map<std::string, uint32_t>{{"beta.c", kT2}})) << page << " " << blocks;
      // Reading a member by name ignores case, which a lookup without fold does not.
      EXPECT_EQ(read_fp(1, "t.lib(BETA.OBJ)").defs, (std::map<std::string, int>{{"beta", 1}}));
      // A member that is absent gives an empty footprint.
      EXPECT_TRUE(read_fp(1, "t.lib(delta)").srcs.empty());
      // Without a member name the footprints of the three modules are merged, one source from
      // each.
      EXPECT_EQ(read_fp(1, "t.lib").srcs.size(), 3u);
    }
  }
}

TEST_F(Lib, NonPrimeBlockCountWarnsAndTheWalkStillReadsEveryRecord) {
  // Four blocks are not a prime number, which the dictionary search warns about and answers with 1
  // instead of 0.
  omf_test::write_file("t.lib", omf_test::library(modules(), 512, 4));
  g_output.clear();
  FILE *f = std::fopen("t.lib", "rb");
  uint32_t off = 0;
  EXPECT_EQ(FindLibraryModule(f, "alpha", 1, &off), 1);
  EXPECT_NE(g_output.find("blockTotal is not prime:  4"), std::string::npos) << g_output;
  struct Count {
    int headers = 0, modends = 0;
  } count;
  auto cb = [](uint8_t type, uint16_t, uint8_t *body, void *user) {
    auto *c = static_cast<Count *>(user);
    if (type == 0x80) ++c->headers;
    if (type == 0x8A) ++c->modends;
    // The callback owns the body it is handed and must free it for each record.
    mem_free(body);
    return type == 0x98 ? 2 : 1;
  };
  EXPECT_EQ(OmfWalk(f, cb, &count), 0);
  std::fclose(f);
  EXPECT_EQ(count.headers, 3);
  EXPECT_EQ(count.modends, 3);
  // The member is still read in spite of the bad dictionary size.
  EXPECT_EQ(read_fp(1, "t.lib(gamma)").srcs, (std::map<std::string, uint32_t>{{"common.h", kT3}}));
}

// Puts two objects end to end with no padding, so a walk that skipped to a page boundary after the
// first would lose the second.
TEST_F(Lib, ConcatenatedObjectsAreWalkedWithoutPageAlignment) {
  Bytes two = omf_test::object("one.c");
  two.push_back(0x80);  // the second THEADR follows the first MODEND directly
  Bytes second = omf_test::object("two.c");
  // The first byte is skipped because the record type was already added above.
  two.insert(two.end(), second.begin() + 1, second.end());
  omf_test::write_file("two.obj", two);
  std::vector<std::string> names;
  auto cb = [](uint8_t type, uint16_t len, uint8_t *body, void *user) {
    // The name is copied out before the body is freed on the next line.
    if (type == 0x80) static_cast<std::vector<std::string> *>(user)->push_back(CopyLengthPrefixed(len, body));
    mem_free(body);
    return 1;
  };
  EXPECT_EQ(OmfWalkFile("two.obj", cb, &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"one.c", "two.c"}));
}

// Each source must name its user as library(module), so that a later conflict can point to the
// module and not just to the library.
TEST_F(Lib, LibraryScanContributesEveryModuleUnderItsLibraryName) {
  omf_test::write_file("t.lib", omf_test::library(modules(), 16, 1));
  g_output.clear();
  HashTable *deps = nullptr, *mdefs = nullptr, *mrefs = nullptr, *msrcs = nullptr, *conflicts = nullptr;
  int add_self = 1;
  EXPECT_EQ(ScanLibraryFootprints(ctx_, "t.lib", 1, "t.lib", &deps, &mdefs, &mrefs, &msrcs, &conflicts, &add_self), 0);
  // The scan found footprints inside the library, so it clears the flag that was set to 1 above.
  EXPECT_EQ(add_self, 0);
  size_t first = g_output.find("Scanning t.lib for footprints.\n");
  EXPECT_NE(first, std::string::npos);
  // The search goes on behind the first hit: three modules must still give a single progress line.
  EXPECT_EQ(g_output.find("Scanning", first + 1), std::string::npos);
  std::map<std::string, std::string> users;
  HashIter it{};
  for (HashEntry *e = hashtab_next(msrcs, &it); e != nullptr; e = hashtab_next(msrcs, &it))
    users[e->key] = static_cast<FootprintEntry *>(hashtab_data(e))->user;
  EXPECT_EQ(users, (std::map<std::string, std::string>{{"alpha.c", "t.lib(alpha.obj)"},
                                                       {"beta.c", "t.lib(beta.obj)"},
                                                       {"common.h", "t.lib(gamma.obj)"}}));
  EXPECT_EQ(values(mdefs).size(), 3u);
  // No source occurs at two times, so the table of conflicts is never created.
  EXPECT_EQ(conflicts, nullptr);
  for (HashTable **t : {&deps, &mdefs, &mrefs, &msrcs, &conflicts}) FreeFootprintTable(t);
}

// Four declarations set the default and several names, and the cases show which one wins for a
// given file.
TEST_F(Fp, MethodsFollowNameExtensionDefaultAndArchiveRules) {
  read(".Footprint OMF\n"
       ".Footprint NoIgnorePath BIN exe\n"
       ".Footprint EA .dll special.obj\n"
       ".Footprint IgnorePath OMF .obj\n"
       ".FILE data.obj\n");
  struct Case {
    const char *name;
    int found;
    uint16_t method;
  };
  // The name prog.exe gets 3 + 2 = 5 from exe, declared without its dot. For sub/special.obj the
  // file part gives EA, 3, ahead of .obj, and README matches nothing and takes the default.
  const Case cases[] = {{"prog.exe", 1, 5},     {"dir/x.dll", 1, 3},  {"special.obj", 1, 3},
                        {"sub/special.obj", 1, 3}, {"a.obj", 1, 1}, {"README", 1, 1},
                        {"exe", 1, 5}};
  for (const Case &c : cases) {
    uint16_t m = 0;
    EXPECT_EQ(GetFootprintMethod(ctx_, c.name, &m), c.found) << c.name;
    EXPECT_EQ(m, c.method) << c.name;
  }
  std::string lines;
  auto writer = [](const char *t, void *u) {
    *static_cast<std::string *>(u) += t;
    return 1;
  };
  EXPECT_EQ(WriteFootprintMethods(ctx_, writer, &lines), 1);
  // The name is expected in upper case although it was declared as exe.
  EXPECT_NE(lines.find(".FOOTPRINT NOIGNOREPATH BIN EXE\n"), std::string::npos) << lines;
  // The default has no name, which leaves the blank after OMF at the end of the line.
  EXPECT_NE(lines.find(".FOOTPRINT OMF \n"), std::string::npos) << lines;
  // An unknown method word makes the directive not understood and declares nothing.
  EXPECT_EQ(ParseFootprintMethod(ctx_, "FOO a.b"), 0);
  // A default was declared at the start of the test, so this second one ends the build with exit
  // code 6.
  int code = exit_code([](GlobalSymTab *c) { ParseFootprintMethod(c, "BIN"); });
  EXPECT_EQ(code, 6);
}

TEST_F(Fp, ArchiveOfKindOneHasNoFootprintUnlessNamed) {
  read(".Footprint OMF .obj\n.FILE data.obj\n");
  uint16_t m = 0;
  Symbol *decl = looksym(ctx_, "data.obj", 21, nullptr);
  if (decl == nullptr || (static_cast<DeclRecord *>(decl->value)->kind & 1) == 0)
    GTEST_SKIP() << ".FILE declares no kind-1 archive here";
  // The extension .obj does give a method, but the archive rule then takes it away.
  EXPECT_EQ(GetFootprintMethod(ctx_, "data.obj", &m), 0);
  // Once declared by its full name, the archive is found before that rule is reached.
  read(".Footprint OMF data.obj\n");
  EXPECT_EQ(GetFootprintMethod(ctx_, "data.obj", &m), 1);
}

// Three objects use h.h, the first at kT1 and the other two at kT2, and disagree about NAME.
// Stamping the program must warn about both without repeating itself for the third object.
TEST_F(Fp, ConsistencyWarnsAboutOneHeaderAtTwoTimesAndAboutAssumptions) {
  read(".Footprint OMF .obj\n");
  write("h.h", "h");
  for (const char *o : {"a.obj", "b.obj", "c.obj"}) omf_test::write_file(o, omf_test::object(o));
  set_time("h.h", kT1);
  ASSERT_EQ(ObjStampCommand(ctx_, "a.obj -s h.h -def NAME=3"), 0);
  // The header's time is changed between the stamps, so a.obj has recorded a different one from
  // b.obj and c.obj.
  set_time("h.h", kT2);
  ASSERT_EQ(ObjStampCommand(ctx_, "b.obj -s h.h -ref NAME=2"), 0);
  ASSERT_EQ(ObjStampCommand(ctx_, "c.obj -s h.h -ref NAME=4"), 0);
  write("res.rc", "r");
  set_time("res.rc", kT3);
  elf("prog");
  // The output is cleared so that the counts below cover the last stamp alone.
  g_output.clear();
  ASSERT_EQ(ExeStampCommand(ctx_, "prog -s a.obj b.obj c.obj res.rc"), 0);
  auto count = [&](const std::string &s) {
    size_t n = 0;
    for (size_t k = g_output.find(s); k != std::string::npos; k = g_output.find(s, k + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("were built from\ndifferent versions of h.h\n"), 1u) << g_output;
  // Two lines are expected for three objects, because two of them saw the header at the same time.
  EXPECT_EQ(count("  h.h  used in "), 2u) << g_output;
  EXPECT_NE(g_output.find(std::string(dostime_text(&kT1)) + "  h.h  used in a.obj\n"), std::string::npos) << g_output;
  EXPECT_EQ(count("were built with different assumptions about NAME.\n"), 1u) << g_output;

  EXPECT_NE(g_output.find("    a.obj defines 3\n    but b.obj refers to 2\n"), std::string::npos) << g_output;
  // The reference to 4 in c.obj is not reported.
  EXPECT_EQ(g_output.find("refers to 4"), std::string::npos);
  Footprint f = read_fp(2, "prog");
  EXPECT_EQ(f.srcs.count("res.rc"), 1u);
  // A source that is no object is recorded itself, with its own file time.
  EXPECT_EQ(f.srcs["res.rc"], kT3);
  // Which of the two times is kept for the header is left open, so the test accepts either.
  EXPECT_TRUE(f.srcs["h.h"] == kT1 || f.srcs["h.h"] == kT2);
}

// A script cannot be stamped, and the command must end the build with exit code 5 instead of going
// on with an unstamped file.
TEST_F(Fp, StampErrorsEndTheBuild) {
  write("run.sh", "#!/bin/sh\n");
  int code = exit_code([](GlobalSymTab *c) { ExeStampCommand(c, "run.sh -s x"); });
  EXPECT_EQ(code, 5);
  EXPECT_NE(g_output.find("\"run.sh\" is not footprintable"), std::string::npos) << g_output;
}

}  // namespace
