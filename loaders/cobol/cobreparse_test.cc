// Multi-source loads through tevcob: a copybook that reaches the repository after programs that
// include it had only its placeholder has those programs parsed again; runs of many sources
// sharing copybooks; and bad input, each refused with a message and the repository left usable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cobitems.h"
#include "recdb/dbbtree.h"
#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"

namespace {

const std::string kBin = TEV_BIN_DIR;

// A program: WORKING-STORAGE with W-<name>, the lines given for it, N-<name>; a PROCEDURE
// DIVISION with two paragraphs and the procedure lines given.
std::string program(const std::string &name, const std::vector<std::string> &data,
                    const std::vector<std::string> &procedure = {}) {
  std::string s = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + name +
                  ".\n       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n       01  W-" + name + " PIC X.\n";
  for (const auto &l : data) s += l + "\n";
  s += "       01  N-" + name + " PIC X(7).\n       PROCEDURE DIVISION.\n       P-1.\n";
  for (const auto &l : procedure) s += l + "\n";
  s += "           PERFORM P-2.\n           STOP RUN.\n       P-2.\n           DISPLAY W-" + name + ".\n";
  return s;
}

const char *const kCopyC =
    "       01  C-REC.\n           05 C-ONE PIC X(4).\n           05 C-TWO PIC 9(3).\n";

class Reparse : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
    create_repository(dir_ + "/lib");
  }
  void TearDown() override {
    if (s_) access_close(s_);
    RepoDirTest::TearDown();
  }

  void create_repository(const std::string &sourcepath) {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    set_sourcepath(sourcepath);
  }
  void set_sourcepath(const std::string &sourcepath) {
    RepoSession *s = access_open((dir_ + "/rep").c_str());
    ASSERT_NE(s, nullptr);
    uint8_t data[256] = {};
    uint32_t rec = db_find(s->admin, AdminModel.GlobalParameter, "SOURCEPATH", data, sizeof data);
    ASSERT_NE(rec, 0u);
    memset(data, 0, sizeof data);
    memcpy(data, sourcepath.c_str(), sourcepath.size());
    ASSERT_NE(db_modify(s->admin, rec, data), 0u);
    access_close(s);
  }

  // tevcob over the names (in src); the exit status, the output in out_.
  int run(const std::string &names) { return run_tool("tevcob -TYPE COBOL", names); }
  int run_tool(const std::string &tool, const std::string &args) {
    if (s_) access_close(s_), s_ = nullptr;
    std::string cmd = "cd " + dir_ + "/src && ZTR=" + dir_ + "/rep " + kBin + "/" + tool + " -USER admin " + args +
                      " > " + dir_ + "/run.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir_ + "/run.log");
    std::stringstream ss;
    ss << f.rdbuf();
    out_ = ss.str();
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  void file(const std::string &where, const std::string &name, const std::string &text) {
    write_file(dir_ + "/" + where + "/" + name, text);
  }

  DB_HANDLE *db() {
    if (!s_) s_ = access_open((dir_ + "/rep").c_str());
    EXPECT_NE(s_, nullptr);
    return s_ ? s_->construct : nullptr;
  }
  std::string key_of(uint32_t rec) {
    char key[1024] = {};
    db_read(db(), rec, key, nullptr, 0);
    return key;
  }
  // (Callers open the session before they name a type: db() first.)
  std::vector<uint32_t> related(DB_TYPE *rel, uint32_t rec) {
    std::vector<uint32_t> v;
    if (uint32_t *list = db_findrel(db(), rel, rec)) {
      for (uint32_t *p = list; *p; ++p) v.push_back(*p);
      db_freeresult(list);
    }
    return v;
  }
  uint32_t program_record(const std::string &name) {
    DB_HANDLE *h = db();  // the session first: its open binds the model's types
    for (int code = 1; code < 200; ++code)
      if (uint32_t p = db_find(h, ConstructModel.Program, (name + " " + std::to_string(code)).c_str(), nullptr, 0))
        return p;
    return 0;
  }
  // The constructs along the program's hasNext chain; repeated is set when a record comes twice.
  std::vector<uint32_t> chain_ids(uint32_t from, bool *repeated = nullptr) {
    std::vector<uint32_t> v;
    std::set<uint32_t> seen;
    for (int guard = 0; from && guard < 5000; ++guard) {
      std::vector<uint32_t> next = related(ConstructModel.hasNext, from);
      if (next.empty()) break;
      from = next[0];
      if (!seen.insert(from).second) {
        if (repeated) *repeated = true;
        break;
      }
      v.push_back(from);
    }
    return v;
  }
  // The same as "key|text" ("" for an expansion, which holds no text).
  std::vector<std::string> chain(uint32_t from, bool *repeated = nullptr) {
    std::vector<std::string> v;
    for (uint32_t c : chain_ids(from, repeated)) {
      uint8_t data[1100] = {};
      char key[100] = {};
      db_read(db(), c, key, data, sizeof data);
      v.push_back(std::string(key) + "|" + reinterpret_cast<char *>(data + CONSTRUCT_TEXT));
    }
    return v;
  }
  // The names of the Paragraph records the program's constructs declare, each as often as declared.
  std::multiset<std::string> paragraphs(const std::string &program) {
    std::multiset<std::string> names;
    uint32_t p = program_record(program);
    for (uint32_t c : chain_ids(p))
      for (uint32_t r : related(ConstructModel.declares, c))
        if (db_read(db(), r, nullptr, nullptr, 0) == ConstructModel.Paragraph) {
          std::string k = key_of(r);
          names.insert(k.substr(0, k.find(' ')));
        }
    return names;
  }
  // Length of the name's DataField that belongs to the program code (-1 when there is none, -2
  // when there are several).
  int length_of(const std::string &name, int program_code) {
    DB_HANDLE *h = db();
    uint32_t u = db_find(h, ConstructModel.UnqualifiedDataField, name.c_str(), nullptr, 0);
    int found = -1;
    for (uint32_t f : related(ConstructModel.hasInstances, u)) {
      std::istringstream k(key_of(f));
      std::string n;
      int seq = 0, code = 0;
      k >> n >> seq >> code;
      if (code != program_code) continue;
      if (found != -1) return -2;
      uint8_t d[DF_SIZE] = {};
      db_read(db(), f, nullptr, d, DF_SIZE);
      found = d[DF_LENGTH] | d[DF_LENGTH + 1] << 8;
    }
    return found;
  }
  int program_code(const std::string &name) {
    uint32_t p = program_record(name);
    std::vector<uint32_t> codes = related(ConstructModel.isGranted, p);
    return codes.empty() ? 0 : atoi(key_of(codes[0]).c_str());
  }
  size_t count(const std::string &what) {
    size_t n = 0;
    for (size_t p = out_.find(what); p != std::string::npos; p = out_.find(what, p + 1)) ++n;
    return n;
  }
  // The records of the programs can be read and are found again by their keys: every construct
  // of the chain, the Program and its SourceFile.
  void expect_sound_records(const std::vector<std::string> &programs) {
    DB_HANDLE *h = db();
    VeltModel &m = ConstructModel;
    for (const std::string &p : programs) {
      SCOPED_TRACE(p);
      uint32_t program = program_record(p);
      ASSERT_NE(program, 0u);
      std::vector<uint32_t> sources = related(m.contains->inverse, program);
      ASSERT_EQ(sources.size(), 1u);
      EXPECT_EQ(db_find(h, m.SourceFile, key_of(sources[0]).c_str(), nullptr, 0), sources[0]);
      bool repeated = false;
      std::vector<uint32_t> ids = chain_ids(program, &repeated);
      EXPECT_FALSE(repeated);
      EXPECT_FALSE(ids.empty());
      for (uint32_t c : ids) {
        char key[100] = {};
        EXPECT_EQ(db_read(h, c, key, nullptr, 0), m.Construct);
        EXPECT_EQ(db_find(h, m.Construct, key, nullptr, 0), c) << key;
      }
    }
  }

  std::string out_;
  RepoSession *s_ = nullptr;
};

// A is loaded while C.CPY is missing; B brings C: A is parsed again, gets C's data items, and
// keeps every construct it had, with C's expansions put after its COPY statement.
TEST_F(Reparse, CopybookArrivingLaterIsParsedIntoEarlierPrograms) {
  file("src", "a.cbl", program("A", {"           COPY C."}, {"           MOVE C-ONE TO N-A."}));
  ASSERT_EQ(run("a.cbl"), 0) << out_;
  ASSERT_NE(out_.find("633"), std::string::npos) << out_;
  std::vector<std::string> before = chain(program_record("A"));
  const int a = program_code("A");
  EXPECT_EQ(length_of("C-ONE", a), -1);

  file("lib", "C.CPY", kCopyC);
  file("src", "b.cbl", program("B", {"           COPY C."}));
  ASSERT_EQ(run("b.cbl"), 0) << out_;
  EXPECT_EQ(count("INFO 91"), 1u) << out_;
  EXPECT_NE(out_.find("a.cbl is parsed again"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("WARNING"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  for (int code : {a, program_code("B")}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(length_of("C-REC", code), 7);
    EXPECT_EQ(length_of("C-ONE", code), 4);
    EXPECT_EQ(length_of("C-TWO", code), 3);
    EXPECT_EQ(length_of("N-A", a), 7);  // the program's own item, found, not stored twice
  }
  // The chain: what A had, in order, and C's three expansions right after the COPY construct.
  bool repeated = false;
  std::vector<std::string> after = chain(program_record("A"), &repeated);
  EXPECT_FALSE(repeated);
  ASSERT_EQ(after.size(), before.size() + 3) << out_;
  auto copy = std::find_if(before.begin(), before.end(), [](const std::string &c) { return c.find("|COPY C.") != std::string::npos; });
  ASSERT_NE(copy, before.end());
  size_t at = static_cast<size_t>(copy - before.begin()) + 1;
  std::vector<std::string> without = after;
  without.erase(without.begin() + static_cast<long>(at), without.begin() + static_cast<long>(at) + 3);
  EXPECT_EQ(without, before);
  for (size_t i = at; i < at + 3; ++i) EXPECT_NE(after[i].find(" " + std::to_string(a) + " "), std::string::npos) << after[i];
  // The DATA-only copybook re-parse stops at the PROCEDURE DIVISION header: the paragraphs are
  // the first load's.
  EXPECT_EQ(paragraphs("A"), (std::multiset<std::string>{"P-1", "P-2"}));
  expect_sound_records({"A", "B"});

  // A copybook that existed before the source triggers nothing.
  file("src", "d.cbl", program("D", {"           COPY C."}));
  ASSERT_EQ(run("d.cbl"), 0) << out_;
  EXPECT_EQ(out_.find("INFO 91"), std::string::npos) << out_;
}

// A copybook of the PROCEDURE DIVISION arriving later: the program is parsed again to its end,
// the copybook's paragraph and statements join the program's flow.
TEST_F(Reparse, ProcedureCopybookIsParsedIntoTheWholeProgram) {
  file("src", "a.cbl", program("A", {}, {"           COPY PC."}));
  ASSERT_EQ(run("a.cbl"), 0) << out_;
  size_t before = chain(program_record("A")).size();
  file("lib", "PC.CPY", "           PERFORM P-9.\n       P-9.\n           MOVE 'X' TO N-A.\n");
  file("src", "b.cbl", program("B", {}, {"           COPY PC."}));
  ASSERT_EQ(run("b.cbl"), 0) << out_;
  EXPECT_EQ(count("INFO 91"), 1u) << out_;
  EXPECT_EQ(out_.find("WARNING"), std::string::npos) << out_;
  bool repeated = false;
  EXPECT_EQ(chain(program_record("A"), &repeated).size(), before + 3) << out_;
  EXPECT_FALSE(repeated);
  // P-9 comes with the copybook, declared by its header's expansion in A.
  EXPECT_EQ(paragraphs("A"), (std::multiset<std::string>{"P-1", "P-2", "P-9"}));
  expect_sound_records({"A", "B"});
}

// A program and its mapset are loaded, its symbolic map copybook only later: the re-parse links
// the map of its SEND MAP statement to the map's data area in the program.
TEST_F(Reparse, SymbolicMapArrivingLaterIsLinkedToTheMap) {
  const std::string app = std::string(TEV_SOURCE_DIR) + "/tests/sampleapp";
  std::ifstream bms(app + "/bms/CUSTSET.bms"), map(app + "/copy/CUSTMAP.cpy");
  std::stringstream bms_text, map_text;
  bms_text << bms.rdbuf();
  map_text << map.rdbuf();
  ASSERT_FALSE(bms_text.str().empty());
  file("src", "CUSTSET.bms", bms_text.str());
  ASSERT_EQ(run_tool("tevbms -TYPE BMS", "CUSTSET.bms"), 0) << out_;
  const std::vector<std::string> send = {"           EXEC CICS SEND MAP('CUSTM') MAPSET('CUSTSET')",
                                         "                FROM(CUSTMO) END-EXEC."};
  file("src", "a.cbl", program("A", {"           COPY CUSTMAP."}, send));
  ASSERT_EQ(run("a.cbl"), 0) << out_;
  DB_HANDLE *h = db();
  uint32_t unqualified = db_find(h, ConstructModel.UnqualifiedBMSMap, "CUSTM", nullptr, 0);
  std::vector<uint32_t> maps = related(ConstructModel.hasInstances, unqualified);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_TRUE(related(ConstructModel.hasSymbolicBuffer, maps[0]).empty());
  file("lib", "CUSTMAP.CPY", map_text.str());
  file("src", "b.cbl", program("B", {"           COPY CUSTMAP."}));
  ASSERT_EQ(run("b.cbl"), 0) << out_;
  EXPECT_EQ(count("INFO 91"), 1u) << out_;
  const int a = program_code("A");
  std::set<std::string> buffers;
  for (uint32_t d : related(ConstructModel.hasSymbolicBuffer, maps[0])) {
    std::istringstream k(key_of(d));
    std::string name;
    int seq = 0, code = 0;
    k >> name >> seq >> code;
    if (code == a) buffers.insert(name);
  }
  // CUSTMO through the SEND MAP statement's FROM (CUSTMI, the map's input area, by its name).
  EXPECT_EQ(buffers.count("CUSTMO"), 1u) << out_;
}

// A program whose source is gone is skipped with 213; the load itself succeeds.
TEST_F(Reparse, ProgramSourceThatCannotBeReopenedIsSkipped) {
  file("src", "a.cbl", program("A", {"           COPY C."}));
  ASSERT_EQ(run("a.cbl"), 0) << out_;
  ASSERT_EQ(std::remove((dir_ + "/src/a.cbl").c_str()), 0);
  file("lib", "C.CPY", kCopyC);
  file("src", "b.cbl", program("B", {"           COPY C."}));
  EXPECT_EQ(run("b.cbl"), 0) << out_;
  EXPECT_NE(out_.find("WARNING 213"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("INFO 91"), std::string::npos) << out_;
  EXPECT_EQ(length_of("C-ONE", program_code("B")), 4);
}

// Twenty programs sharing copybooks, some of which arrive in the middle of the run: the run
// succeeds and leaves the repository unmarked; loading the same run again refuses every file.
TEST_F(Reparse, TwentySourcesSharingCopybooks) {
  std::string names;
  for (int i = 0; i < 20; ++i) {
    std::string n = "P" + std::to_string(i);
    std::vector<std::string> data = {"           COPY CA.", "           COPY C" + std::to_string(i % 3) + "."};
    file("src", n + ".cbl", program(n, data, {"           MOVE A-ONE TO N-" + n + "."}));
    names += " " + n + ".cbl";
  }
  file("lib", "CA.CPY", "       01  A-ONE PIC X(2).\n");
  file("lib", "C0.CPY", "       01  C0-ITEM PIC X(3).\n");
  file("src", "C1.CPY", "       01  C1-ITEM PIC X(4).\n");  // beside the sources: copied into SOURCEPATH
  // C2.CPY only comes with the second run of P10..P19: the earlier ones are parsed again.
  std::string first, second;
  for (int i = 0; i < 20; ++i) (i < 10 ? first : second) += " P" + std::to_string(i) + ".cbl";
  ASSERT_EQ(run(first), 0) << out_;
  file("lib", "C2.CPY", "       01  C2-ITEM PIC X(5).\n");
  ASSERT_EQ(run(second), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // P2, P5, P8 included C2 while it was missing; P11 brought it.
  EXPECT_EQ(count("INFO 91"), 3u) << out_;
  for (int i = 0; i < 20; ++i) {
    std::string n = "P" + std::to_string(i);
    SCOPED_TRACE(n);
    int code = program_code(n);
    EXPECT_EQ(length_of("A-ONE", code), 2);
    EXPECT_EQ(length_of("C" + std::to_string(i % 3) + "-ITEM", code), 3 + i % 3);
  }
  std::vector<std::string> all;
  for (int i = 0; i < 20; ++i) all.push_back("P" + std::to_string(i));
  expect_sound_records(all);
  access_close(s_);
  s_ = nullptr;
  run(names);
  EXPECT_EQ(count("WARNING 62"), 20u) << out_;
  EXPECT_EQ(out_.find("214"), std::string::npos) << out_;  // the repository was not left marked
}

// Bad input: each gets its message; a run whose load failed (severity above 7) gives a non-zero
// exit status; the repository stays sound and takes a good program afterwards.
TEST_F(Reparse, BadInputIsRefusedWithAMessage) {
  struct Case {
    const char *name;
    std::string text;
    const char *message;  // in the output
    bool fails;           // non-zero exit status
  };
  std::string nul = program("NULS", {"       01  X PIC X."});
  nul.insert(nul.find("01  X"), std::string("\0\0\0", 3));
  std::string copy_nul = program("CNUL", {std::string("           COPY \0NULC.", 22)});
  std::string cut = program("CUT", {});
  cut = cut.substr(0, cut.find("PERFORM P-2") + 10);  // "PERFORM P-" and the end
  // Cut after a verb: the periods supplied at the end complete no statement, the parse stops.
  std::string cut_verb = program("CUTV", {});
  cut_verb = cut_verb.substr(0, cut_verb.find("PERFORM P-2")) + "MOVE\n";
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  const std::vector<Case> cases = {
      // Loaded as the Parts describe, with messages of severity 7 or less: the run succeeds.
      {"empty.cbl", "", "INFO 989", false},
      {"binary.cbl", binary, "INFO 90", false},  // every syntax error recovered; read to its end
      {"long.cbl", std::string(100000, 'X') + "\n", "WARNING 674", false},
      {"nuls.cbl", nul, "WARNING 603", false},  // a NUL is a bad character, not the end of the input
      {"copynul.cbl", copy_nul, "WARNING 603", false},  // also inside a COPY statement
      {"cut.cbl", cut, "WARNING 677", false},
      // The parse cannot go on: the load is incomplete and the run fails.
      {"cutverb.cbl", cut_verb, "ERROR 990", true},
      // Loaded with the member refused at its second opening; last, for the count below.
      {"self.cbl", program("SELF", {"           COPY SELFA."}), "WARNING 683", false},
  };
  file("lib", "NULC.CPY", "       01  NC-ONE PIC X(5).\n");
  file("lib", "SELFA.CPY", "       01  SA PIC X.\n           COPY SELFB.\n");
  file("lib", "SELFB.CPY", "       01  SB PIC X.\n           COPY SELFA.\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    file("src", c.name, c.text);
    int rc = run(c.name);
    EXPECT_EQ(rc != 0, c.fails) << out_;
    EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
    EXPECT_EQ(out_.find("SEVERE"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("fatal"), std::string::npos) << out_;
    // A failed load does not claim its lines as read.
    EXPECT_EQ(out_.find("INFO 47") != std::string::npos, !c.fails && !c.text.empty()) << out_;
  }
  // The whole program around the NUL bytes was loaded.
  EXPECT_EQ(length_of("X", program_code("NULS")), 1);
  EXPECT_EQ(length_of("N-NULS", program_code("NULS")), 7);
  EXPECT_EQ(length_of("NC-ONE", program_code("CNUL")), 5);
  EXPECT_EQ(length_of("N-CNUL", program_code("CNUL")), 7);
  // The self-including members were each read once.
  EXPECT_EQ(length_of("SA", program_code("SELF")), 1);
  EXPECT_EQ(length_of("SB", program_code("SELF")), 1);
  EXPECT_EQ(count("WARNING 683"), 1u) << out_;
  // A missing SOURCEPATH directory: members are looked for beside the source.
  access_close(s_);
  s_ = nullptr;
  set_sourcepath(dir_ + "/nowhere");
  file("src", "M.CPY", "       01  M-ONE PIC X(6).\n");
  file("src", "good.cbl", program("GOOD", {"           COPY M."}));
  EXPECT_EQ(run("good.cbl"), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("214"), std::string::npos) << out_;  // no failed run left the repository marked
  EXPECT_EQ(length_of("M-ONE", program_code("GOOD")), 6);
  expect_sound_records({"SELF", "GOOD", "NULS", "CUTV"});
}

}  // namespace
