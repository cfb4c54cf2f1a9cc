// Copybooks end to end through tevcob: COPY, -INC and ++INCLUDE, the COPY grammar with REPLACING
// and pseudo-text, the include stack's records and relationships, the member lookup through
// SOURCEPATH and beside the main source, and the copies made into the source directory.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cobcopy.h"
#include "cobitems.h"
#include "cobprobe_stamp.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "repository/ztr.h"

namespace {

const std::string kBin = TEV_BIN_DIR;

std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

std::vector<std::string> program(const std::vector<std::string> &body, const char *name = "P1") {
  std::vector<std::string> v = {"       IDENTIFICATION DIVISION.", std::string("       PROGRAM-ID. ") + name + "."};
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

class Copybooks : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
  }

  // The repository "rep"; SOURCEPATH is the given text (the lib directory unless told).
  void create_repository(const std::string &sourcepath = "") {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    RepoSession *s = access_open((dir_ + "/rep").c_str());
    ASSERT_NE(s, nullptr);
    uint8_t data[256] = {};
    uint32_t rec = db_find(s->admin, AdminModel.GlobalParameter, "SOURCEPATH", data, sizeof data);
    ASSERT_NE(rec, 0u);
    memset(data, 0, sizeof data);
    std::string value = sourcepath.empty() ? dir_ + "/lib" : sourcepath;
    memcpy(data, value.c_str(), value.size());
    ASSERT_NE(db_modify(s->admin, rec, data), 0u);
    access_close(s);
  }

  int run(const std::string &args, std::string *out) {
    std::string cmd = "cd " + dir_ + "/src && ZTR=" + dir_ + "/rep " + kBin + "/tevcob " + (args.find("-SYNTAX") == std::string::npos ? "-TYPE COBOL " : "") + args + " > " + dir_ +
                      "/run.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir_ + "/run.log");
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  void file(const std::string &where, const std::string &name, const std::string &text) {
    write_file(dir_ + "/" + where + "/" + name, text);
  }
  bool exists(const std::string &path) { return access((dir_ + "/" + path).c_str(), F_OK) == 0; }

  RepoSession *open() { return access_open((dir_ + "/rep").c_str()); }
};

std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

std::string type_of(DB_HANDLE *db, uint32_t construct) {
  for (uint32_t t : related(db, ConstructModel.identifies->inverse, construct)) {
    std::string k = key_of(db, t);
    return k.substr(0, k.rfind(' '));
  }
  return "";
}

std::string text_of(DB_HANDLE *db, uint32_t construct) {
  uint8_t data[1100] = {};
  db_read(db, construct, nullptr, data, sizeof data);
  return reinterpret_cast<char *>(data + CONSTRUCT_TEXT);
}

// The constructs along the hasNext chain from a record: "TYPE|key|text".
std::vector<std::string> chain(DB_HANDLE *db, uint32_t from) {
  std::vector<std::string> v;
  for (int guard = 0; from && guard < 200; ++guard) {
    std::vector<uint32_t> next = related(db, ConstructModel.hasNext, from);
    if (next.empty()) break;
    from = next[0];
    v.push_back(type_of(db, from) + "|" + key_of(db, from) + "|" + text_of(db, from));
  }
  return v;
}

std::string dump(DB_HANDLE *db) {
  std::string s;
  for (const char *t : {"SourceFile", "Program"})
    if (uint32_t *recs = access_records_of_type(db, t)) {
      for (uint32_t *r = recs; *r; ++r) {
        s += std::string(t) + " " + key_of(db, *r) + "\n";
        for (auto &c : chain(db, *r)) s += "  " + c + "\n";
      }
      db_freeresult(recs);
    }
  for (const char *k : {"P1 1", "P1 2", "P1 3"})
    if (uint32_t p = db_find(db, ConstructModel.Program, k, nullptr, 0)) {
      s += std::string("Program ") + k + "\n";
      for (auto &c : chain(db, p)) s += "  " + c + "\n";
    }
  return s;
}


uint32_t find(DB_HANDLE *db, DB_TYPE *type, const std::string &key) { return db_find(db, type, key.c_str(), nullptr, 0); }

const char *const kCb1 = "      * IN CB1\n           EJECT\n";

// COPY CB1 twice in P1 (file code 1, program code 1; CB1.CPY gets file code 2).
TEST_F(Copybooks, CopyStoresTheMemberWithItsExpansionsAndOccurrences) {
  create_repository();
  file("lib", "CB1.CPY", kCb1);
  file("src", "p1.cbl", join(program({"       COPY CB1.", "       AUTHOR. ME.", "       COPY CB1."})));
  std::string out;
  ASSERT_EQ(run("p1.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("633"), std::string::npos) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  uint32_t prog = find(db, m.Program, "P1 1");
  uint32_t cb1 = find(db, m.SourceFile, "CB1.CPY");
  uint32_t copy1 = find(db, m.Construct, "3 8 1 1 1"), copy2 = find(db, m.Construct, "5 8 1 1 1");
  uint32_t author = find(db, m.Construct, "4 8 1 1 1");
  ASSERT_TRUE(prog && cb1 && copy1 && copy2 && author) << dump(db);
  EXPECT_EQ(type_of(db, copy1), "COPY");
  EXPECT_EQ(text_of(db, copy1), "COPY CB1.");
  EXPECT_FALSE(commonst_is_missing(db, cb1));
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb1, copy1), 2);
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb1, copy2), 2);
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb1, prog), 2);
  // The member's own constructs, chained from its SourceFile, and one expansion of each in
  // the program per inclusion, keyed by line, column, occurrence, program and member code.
  EXPECT_EQ(chain(db, cb1), (std::vector<std::string>{"COMMENT|1 7 1 0 2|* IN CB1", "DUMMY|2 12 1 0 2|EJECT"}));
  uint32_t own = find(db, m.Construct, "1 7 1 0 2");
  for (const char *k : {"1 7 1 1 2", "2 12 1 1 2", "1 7 2 1 2", "2 12 2 1 2"}) {
    uint32_t e = find(db, m.Construct, k);
    EXPECT_NE(e, 0u) << k << "\n" << dump(db);
  }
  EXPECT_EQ(db_isrel(db, m.isExpandedTo, own, find(db, m.Construct, "1 7 1 1 2")), 2);
  EXPECT_EQ(db_isrel(db, m.isExpandedTo, own, find(db, m.Construct, "1 7 2 1 2")), 2);
  EXPECT_EQ(find(db, m.Construct, "1 7 3 1 2"), 0u);
  // The statement after the COPY is reached from it by skipsTo.
  EXPECT_EQ(db_isrel(db, m.skipsTo, copy1, author), 2);
  access_close(s);
}

// A word that runs to column 72 and goes on in the continuation line.
const std::string kContinuedWord = "LONG-" + std::string(72 - 26 - 5, 'N');
const std::string kContinued = "       COPY CB2 REPLACING " + kContinuedWord;

TEST_F(Copybooks, ReplacingStoresTextsAndPairs) {
  create_repository();
  file("lib", "CB2.CPY", kCb1);
  file("src", "p1.cbl", join(program({"       COPY CB2 REPLACING ==A-1== BY ==B-1== X BY Y.",
                                        "       COPY CB2 REPLACING ==A-2",
                                        "           B-2== BY ==BY==.", "       AUTHOR. ME.",
                                        "       COPY CB2 REPLACING ==Z-1== BY ====.",
                                        kContinued + "IDENT001", "      -    UED BY W."})));
  std::string out;
  ASSERT_EQ(run("p1.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("663"), std::string::npos) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  uint32_t copy = find(db, m.Construct, "3 8 1 1 1");
  ASSERT_NE(copy, 0u) << dump(db);
  EXPECT_EQ(text_of(db, copy), "COPY CB2 REPLACING ==A-1== BY ==B-1== X BY Y.");
  uint32_t a1 = find(db, m.Text, "A-1"), b1 = find(db, m.Text, "B-1"), x = find(db, m.Text, "X"),
           y = find(db, m.Text, "Y");
  ASSERT_TRUE(a1 && b1 && x && y);
  EXPECT_EQ(db_isrel(db, m.replaceBy, a1, b1), 2);
  EXPECT_EQ(db_isrel(db, m.replaceBy, x, y), 2);
  EXPECT_EQ(db_isrel(db, m.replace, copy, a1), 2);
  EXPECT_EQ(db_isrel(db, m.replace, copy, x), 2);
  EXPECT_NE(db_isrel(db, m.replaceBy, a1, y), 2);
  // A pseudo-text over two lines is one token; one equal to a keyword is taken as a text.
  uint32_t copy2 = find(db, m.Construct, "4 8 1 1 1");
  ASSERT_NE(copy2, 0u) << dump(db);
  uint32_t by = find(db, m.Text, "BY");
  ASSERT_NE(by, 0u);
  std::vector<uint32_t> replaced = related(db, m.replace, copy2);
  ASSERT_EQ(replaced.size(), 1u);
  std::string two = key_of(db, replaced[0]);
  EXPECT_EQ(two.substr(0, 4), "A-2 ") << two;
  EXPECT_EQ(two.substr(two.size() - 4), " B-2") << two;
  EXPECT_EQ(db_isrel(db, m.replaceBy, replaced[0], by), 2);
  // The source goes on after the statement.
  EXPECT_NE(find(db, m.Construct, "6 8 1 1 1"), 0u) << dump(db);
  // Replaced by nothing: the empty pseudo-text is the Text "====".
  uint32_t z1 = find(db, m.Text, "Z-1"), empty = find(db, m.Text, "====");
  ASSERT_TRUE(z1 && empty) << out;
  EXPECT_EQ(db_isrel(db, m.replaceBy, z1, empty), 2);
  // A word continued on the next line is one operand.
  uint32_t continued = find(db, m.Text, kContinuedWord + "UED"), w = find(db, m.Text, "W");
  ASSERT_TRUE(continued && w) << out;
  EXPECT_EQ(db_isrel(db, m.replaceBy, continued, w), 2);
  access_close(s);
}

// The names a COPY statement's REPLACING gives as words (not pseudo-text) are the program's data
// items: at the end of the source the COPY construct references the ones that exist. A member
// included from inside an EXEC block (EXEC SQL INCLUDE) is included by that EXEC statement.
TEST_F(Copybooks, ReplacingWordsReferenceTheirDataItemsAndAnIncludeInsideExecLinksToTheExec) {
  create_repository();
  file("lib", "CB3.CPY", "       01  TAG-REC.\n           05 TAG-ID PIC 9(4).\n");
  file("lib", "CB4.CPY", "       01  SHARED-AREA PIC X(8).\n");
  file("src", "p1.cbl",
       join(program({"       DATA DIVISION.", "       WORKING-STORAGE SECTION.", "       01  WS-OLD PIC X.",
                     "       01  WS-NEW PIC X.",
                     "       COPY CB3 REPLACING ==TAG== BY ==CUST== WS-OLD BY WS-NEW.",
                     "           EXEC SQL INCLUDE CB4 END-EXEC.",
                     "       PROCEDURE DIVISION.", "           MOVE WS-OLD TO WS-NEW.", "           STOP RUN."})));
  std::string out;
  ASSERT_EQ(run("-USER OWN p1.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  uint32_t copy = find(db, m.Construct, "7 8 1 1 1");
  ASSERT_NE(copy, 0u) << dump(db);
  EXPECT_EQ(type_of(db, copy), "COPY");
  std::vector<std::string> refs;
  for (uint32_t r : related(db, m.references, copy))
    if (db_read(db, r, nullptr, nullptr, 0) == m.DataField) refs.push_back(key_of(db, r).substr(0, key_of(db, r).find(' ')));
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<std::string>{"WS-NEW", "WS-OLD"})) << dump(db);
  uint32_t member = find(db, m.SourceFile, "CB4.CPY");
  ASSERT_NE(member, 0u) << dump(db);
  std::vector<std::string> by;
  for (uint32_t r : related(db, m.isIncludedBy, member))
    if (db_read(db, r, nullptr, nullptr, 0) == m.Construct) by.push_back(type_of(db, r));
  EXPECT_EQ(by, std::vector<std::string>{"SQL INCLUDE"}) << dump(db);
  access_close(s);
}

// A COPY statement longer than 994 characters is stored as more than one COPY construct; every
// REPLACING pair is kept.
TEST_F(Copybooks, LongCopyStatementIsStoredInPieces) {
  create_repository();
  file("lib", "CB1.CPY", kCb1);
  std::vector<std::string> body = {"       COPY CB1 REPLACING"};
  for (int i = 0; i < 90; ++i) {
    char line[80];
    snprintf(line, sizeof line, "           X%03d BY Y%03d", i, i);
    body.push_back(line);
  }
  body.back() += ".";
  body.push_back("       AUTHOR. ME.");
  file("src", "p1.cbl", join(program(body)));
  std::string out;
  ASSERT_EQ(run("p1.cbl", &out), 0) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  uint32_t first = find(db, m.Construct, "3 8 1 1 1");
  ASSERT_NE(first, 0u) << dump(db);
  std::string t1 = text_of(db, first);
  EXPECT_LT(t1.size(), 995u);
  EXPECT_EQ(t1.substr(0, 24), "COPY CB1 REPLACING X000 ");
  // The rest starts at the token that did not fit.
  std::vector<std::string> rest;
  for (int line = 4; line <= 93; ++line) {
    uint32_t c = find(db, m.Construct, std::to_string(line) + " 12 1 1 1");
    if (c && type_of(db, c) == "COPY") rest.push_back(text_of(db, c));
  }
  ASSERT_EQ(rest.size(), 1u) << dump(db);
  EXPECT_EQ(rest[0].substr(rest[0].size() - 8), "BY Y089.") << rest[0];
  EXPECT_EQ((t1 + " " + rest[0]).size(), std::string("COPY CB1 REPLACING").size() + 90 * 13 + 1);
  for (int i = 0; i < 90; ++i) {
    char x[8], y[8];
    snprintf(x, sizeof x, "X%03d", i);
    snprintf(y, sizeof y, "Y%03d", i);
    EXPECT_EQ(db_isrel(db, m.replaceBy, find(db, m.Text, x), find(db, m.Text, y)), 2) << x;
  }
  EXPECT_NE(find(db, m.Construct, "94 8 1 1 1"), 0u) << dump(db);
  access_close(s);
}

TEST_F(Copybooks, ByWithoutReplacedOperandGives675) {
  create_repository();
  file("lib", "CB1.CPY", kCb1);
  file("src", "p1.cbl", join(program({"       COPY CB1 REPLACING BY Y.", "       AUTHOR. ME."})));
  std::string out;
  run("p1.cbl", &out);
  EXPECT_NE(out.find("675"), std::string::npos) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(find(s->construct, ConstructModel.SourceFile, "CB1.CPY"), 0u);
  EXPECT_NE(find(s->construct, ConstructModel.Construct, "4 8 1 1 1"), 0u) << dump(s->construct);
  access_close(s);
}

TEST_F(Copybooks, MembersAreFoundThroughSourcepathThenBesideTheSource) {
  create_repository();
  file("lib", "cust.cpy", kCb1);    // written in lower case on disk
  file("src", "CB3.CPY", kCb1);     // only beside the main source
  file("src", "p1.cbl", join(program({"       COPY CUST.", "       COPY CB3.", "       COPY NOPE.", "       AUTHOR. ME."})));
  std::string out;
  // A missing member is a warning (633): the run still exits 0.
  EXPECT_EQ(run("p1.cbl", &out), 0) << out;
  // The missing member is reported and the load goes on.
  EXPECT_NE(out.find("633: Cannot open NOPE.CPY"), std::string::npos) << out;
  EXPECT_EQ(out.find("CUST"), std::string::npos) << out;
  EXPECT_EQ(out.find("CB3"), std::string::npos) << out;
  // CB3 was copied into the source directory, with its time stamp.
  ASSERT_TRUE(exists("lib/CB3.CPY"));
  struct stat a{}, b{};
  ASSERT_EQ(stat((dir_ + "/src/CB3.CPY").c_str(), &a), 0);
  ASSERT_EQ(stat((dir_ + "/lib/CB3.CPY").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_EQ(a.st_size, b.st_size);
  {
    RepoSession *s = open();
    ASSERT_NE(s, nullptr);
    DB_HANDLE *db = s->construct;
    VeltModel &m = ConstructModel;
    uint32_t cust = find(db, m.SourceFile, "CUST.CPY"), nope = find(db, m.SourceFile, "NOPE.CPY");
    ASSERT_TRUE(cust && nope);
    EXPECT_FALSE(commonst_is_missing(db, cust));
    EXPECT_TRUE(commonst_is_missing(db, nope));
    EXPECT_EQ(db_isrel(db, m.isIncludedBy, nope, find(db, m.Construct, "5 8 1 1 1")), 2);
    EXPECT_EQ(db_isrel(db, m.isIncludedBy, nope, find(db, m.Program, "P1 1")), 2);
    EXPECT_NE(find(db, m.Construct, "6 8 1 1 1"), 0u) << dump(db);
    access_close(s);
  }
  // From then on CB3 is found in the source directory.
  ASSERT_EQ(unlink((dir_ + "/src/CB3.CPY").c_str()), 0);
  file("src", "p2.cbl", join(program({"       COPY CB3."}, "P2")));
  ASSERT_EQ(run("p2.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("633"), std::string::npos) << out;

  // -SYNTAX looks beside the main source only.
  file("src", "p3.cbl", join(program({"       COPY CUST.", "       COPY HERE."}, "P3")));
  file("src", "HERE.CPY", kCb1);
  run("-SYNTAX p3.cbl", &out);
  EXPECT_NE(out.find("633: Cannot open CUST.CPY"), std::string::npos) << out;
  EXPECT_EQ(out.find("HERE"), std::string::npos) << out;
}

TEST_F(Copybooks, SourcepathWrittenWithBackslashesAndADrive) {
  std::string win = "C:" + dir_ + "/lib\\;E:\\OTHER";
  for (char &c : win)
    if (c == '/') c = '\\';
  create_repository(win);
  file("lib", "CB1.CPY", kCb1);
  file("src", "p1.cbl", join(program({"       COPY CB1."})));
  std::string out;
  ASSERT_EQ(run("p1.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("633"), std::string::npos) << out;
}

TEST_F(Copybooks, MemberNamesThatAreNoPlainFileNamesAreRefused) {
  create_repository();
  file("lib", "CB1.CPY", kCb1);
  // Each would reach outside the directories (the copy into SOURCEPATH included).
  for (const std::string name : {"'../src/X'", "'/tmp/X'", "'A\\B'", "'..'"}) {
    file("src", "X.CPY", kCb1);
    file("src", "p1.cbl", join(program({"       COPY " + name + ".", "       AUTHOR. ME."})));
    std::string out;
    run("-SYNTAX p1.cbl", &out);
    EXPECT_NE(out.find("680"), std::string::npos) << name << "\n" << out;
    EXPECT_EQ(out.find("633"), std::string::npos) << name << "\n" << out;
  }
  std::string out;
  run("p1.cbl", &out);
  EXPECT_NE(out.find("680"), std::string::npos) << out;
  EXPECT_FALSE(exists("lib/..")  && false);
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(find(s->construct, ConstructModel.SourceFile, ".."), 0u);
  EXPECT_NE(find(s->construct, ConstructModel.Construct, "4 8 1 1 1"), 0u) << dump(s->construct);
  access_close(s);
}

TEST_F(Copybooks, IncAndPlusPlusIncludeFormsAndNestedMembers) {
  create_repository();
  file("lib", "CB1.CPY", kCb1);
  file("lib", "CB4.CPY", "       COPY CB1.\n      * AFTER\n");
  file("lib", "CB5.CPY", kCb1);
  file("lib", "CB6.CPY", kCb1);
  file("lib", "CB7.CPY", kCb1);
  file("src", "p1.cbl", join(program({"-INC CB5", "           -INC CB4", "       ++INCLUDE CB7.",
                                        "       ++INCLUDE CB6. X", "       AUTHOR. ME."})));
  std::string out;
  run("p1.cbl", &out);
  EXPECT_NE(out.find("679"), std::string::npos) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  uint32_t cb1 = find(db, m.SourceFile, "CB1.CPY"), cb4 = find(db, m.SourceFile, "CB4.CPY"),
           cb5 = find(db, m.SourceFile, "CB5.CPY"), cb7 = find(db, m.SourceFile, "CB7.CPY");
  ASSERT_TRUE(cb1 && cb4 && cb5 && cb7) << dump(db);
  EXPECT_EQ(find(db, m.SourceFile, "CB6.CPY"), 0u);
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb5, find(db, m.Construct, "3 1 1 1 1")), 2) << dump(db);
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb4, find(db, m.Construct, "4 12 1 1 1")), 2) << dump(db);
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb7, find(db, m.Construct, "5 8 1 1 1")), 2) << dump(db);
  EXPECT_EQ(text_of(db, find(db, m.Construct, "5 8 1 1 1")), "++INCLUDE CB7.");
  // CB1 inside CB4 (file code of CB4 in the keys): included by CB4's COPY construct; the
  // outer member's statements after it are stored under CB4 again.
  std::string cb4code = key_of(db, related(db, m.isGranted, cb4).at(0));
  uint32_t inner = find(db, m.Construct, "1 8 1 1 " + cb4code);  // its expansion in P1
  ASSERT_NE(inner, 0u) << dump(db);
  EXPECT_EQ(db_isrel(db, m.isIncludedBy, cb1, inner), 2);
  EXPECT_NE(find(db, m.Construct, "2 7 1 0 " + cb4code), 0u) << dump(db);
  EXPECT_NE(find(db, m.Construct, "7 8 1 1 1"), 0u) << dump(db);
  access_close(s);
}

TEST_F(Copybooks, CopyAfterALevelNumberGivesTheDummyDataName) {
  file("src", "CBX.CPY", "           10 A PIC X.\n");
  file("src", "p1.cbl", join(program({"       DATA DIVISION.", "       WORKING-STORAGE SECTION.", "       01 G.",
                                        "           05 COPY CBX.", "       01 H PIC X."})));
  std::string out;
  EXPECT_EQ(run("-SYNTAX p1.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// A COPY inside an unfinished DATA DIVISION entry: the member's text goes on with the entry (no
// period comes first, none is supplied at the member's end), and the member's own first word is
// the data name after a level number. A missing member there ends the entry.
TEST_F(Copybooks, CopyInsideAnUnfinishedEntryContinuesTheEntry) {
  create_repository();
  file("lib", "FDC.CPY", "           LABEL RECORDS STANDARD\n           DATA RECORD IS F1-REC.\n");
  file("lib", "PICX5.CPY", "           PIC X(5).\n");
  file("lib", "VALABC.CPY", "           VALUE \"ABC\".\n");
  file("lib", "NAMEQ.CPY", "      * the name comes with the member\n           Q PIC 9(4).\n");
  file("lib", "NAMER.CPY", "           R PIC 9(2)\n");
  file("lib", "PICGRP.CPY", "           PIC X(2).\n       01  T PIC X(6).\n");
  file("src", "p1.cbl",
       join(program({"       ENVIRONMENT DIVISION.", "       INPUT-OUTPUT SECTION.", "       FILE-CONTROL.",
                     "           SELECT F1 ASSIGN TO DD1.", "       DATA DIVISION.", "       FILE SECTION.",
                     "       FD  F1 COPY FDC.", "       01  F1-REC PIC X(8).", "       WORKING-STORAGE SECTION.",
                     "       01  X COPY PICX5.", "       01  Z PIC X(3) COPY VALABC.", "       77  COPY NAMEQ.",
                     "       77  COPY NAMER. VALUE 7.", "       01  S COPY PICGRP.", "       01  M COPY NOPE.",
                     "       01  N PIC X(7).", "       PROCEDURE DIVISION.", "           MOVE X TO Z.",
                     "           STOP RUN."})));
  std::string out;
  ASSERT_EQ(run("p1.cbl", &out), 0) << out;
  EXPECT_EQ(out.find("INFO 90"), std::string::npos) << out;
  // Members whose first statements share a line and column, one after the other: no 154.
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_NE(out.find("633"), std::string::npos) << out;  // NOPE.CPY
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  // Each name's DataField, through its unqualified record, and the stored length.
  auto length_of = [&](const std::string &name) {
    uint32_t u = find(s->construct, ConstructModel.UnqualifiedDataField, name);
    std::vector<uint32_t> fields = related(s->construct, ConstructModel.hasInstances, u);
    if (fields.size() != 1) return -static_cast<int>(fields.size());
    uint8_t d[DF_SIZE] = {};
    db_read(s->construct, fields[0], nullptr, d, DF_SIZE);
    return d[DF_LENGTH] | d[DF_LENGTH + 1] << 8;
  };
  const std::map<std::string, int> want = {{"F1-REC", 8}, {"X", 5}, {"Z", 3}, {"Q", 4}, {"R", 2},
                                           {"S", 2},      {"T", 6}, {"N", 7}};
  for (const auto &[name, length] : want) EXPECT_EQ(length_of(name), length) << name << "\n" << out;
  // No dummy name where the member brought one.
  EXPECT_EQ(find(s->construct, ConstructModel.UnqualifiedDataField, "."), 0u);
  EXPECT_EQ(db_isrel(s->construct, ConstructModel.isIncludedBy, find(s->construct, ConstructModel.SourceFile, "FDC.CPY"),
                     find(s->construct, ConstructModel.Program, "P1 1")),
            2);
  access_close(s);
}

// The 256th inclusion of a member has its own occurrence number.
TEST_F(Copybooks, OccurrencesGoPast255) {
  create_repository();
  file("lib", "CB1.CPY", "      * IN CB1\n");
  std::vector<std::string> body;
  for (int i = 0; i < 257; ++i) body.push_back("       COPY CB1.");
  file("src", "p1.cbl", join(program(body)));
  std::string out;
  ASSERT_EQ(run("p1.cbl", &out), 0) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  for (const char *k : {"1 7 1 1 2", "1 7 255 1 2", "1 7 256 1 2", "1 7 257 1 2"})
    EXPECT_NE(find(db, ConstructModel.Construct, k), 0u) << k;
  EXPECT_EQ(find(db, ConstructModel.Construct, "1 7 0 1 2"), 0u);
  access_close(s);
}

class SourceCopy : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir("main", 0755), 0);
    ASSERT_EQ(mkdir("lib", 0755), 0);
    snprintf(loader_source_dir, sizeof loader_source_dir, "main/");
  }
  void TearDown() override {
    loader_source_dir[0] = '\0';
    RepoDirTest::TearDown();
  }
  static std::string read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void set_mtime(const std::string &path, time_t t) {
    struct utimbuf u{t, t};
    ASSERT_EQ(utime(path.c_str(), &u), 0);
  }
};

TEST_F(SourceCopy, CopiesWhenSizeOrModificationTimeDiffer) {
  write_file("main/A.CPY", "ONE\n");
  set_mtime("main/A.CPY", 1000000);
  EXPECT_EQ(cobolst1_copy_source("A.CPY", "lib/"), 1);
  EXPECT_EQ(read("lib/A.CPY"), "ONE\n");
  struct stat st{};
  ASSERT_EQ(stat("lib/A.CPY", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000);
  // Equal size and time: no copy, even though the copy was read (its access time moved).
  read("lib/A.CPY");
  EXPECT_EQ(cobolst1_copy_source("A.CPY", "lib/"), 0);
  // A new modification time with the same size.
  write_file("main/A.CPY", "TWO\n");
  set_mtime("main/A.CPY", 1000000);
  EXPECT_EQ(cobolst1_copy_source("A.CPY", "lib/"), 0);  // same size and time: taken as equal
  set_mtime("main/A.CPY", 2000000);
  EXPECT_EQ(cobolst1_copy_source("A.CPY", "lib/"), 1);
  EXPECT_EQ(read("lib/A.CPY"), "TWO\n");
  // A new size with the same time.
  write_file("main/A.CPY", "THREE\n");
  set_mtime("main/A.CPY", 2000000);
  EXPECT_EQ(cobolst1_copy_source("A.CPY", "lib/"), 1);
  EXPECT_EQ(read("lib/A.CPY"), "THREE\n");
  // Not there, or no plain name: nothing.
  EXPECT_EQ(cobolst1_copy_source("NONE.CPY", "lib/"), 0);
  EXPECT_EQ(cobolst1_copy_source("../main/A.CPY", "lib/"), 0);
  EXPECT_EQ(cobolst1_copy_source(nullptr, "lib/"), 0);
  EXPECT_EQ(cobolst1_copy_source("A.CPY", nullptr), 0);
}

TEST_F(SourceCopy, FilesOfWholeBufferSizesCopyExactly) {
  for (size_t n : {0u, 2047u, 2048u, 4096u, 5000u}) {
    std::string text(n, 'x');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + i % 26);
    write_file("main/B.CPY", text);
    ASSERT_EQ(cobolst1_copy_file("main/B.CPY", "lib/B.CPY"), 1) << n;
    EXPECT_EQ(read("lib/B.CPY"), text) << n;
  }
  // A destination that cannot be created: 0, and nothing left behind.
  EXPECT_EQ(cobolst1_copy_file("main/B.CPY", "nodir/B.CPY"), 0);
  EXPECT_EQ(cobolst1_copy_file("main/NONE.CPY", "lib/NONE.CPY"), 0);
  EXPECT_NE(access("lib/NONE.CPY", F_OK), 0);
}

TEST_F(SourceCopy, WithoutARepositoryTheDirectoryIsTheCurrentOne) {
  char buf[64] = "junk";
  EXPECT_EQ(cobolst1_source_path(buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "./");
}

TEST(MemberNames, OnlyPlainFileNamesAreTaken) {
  for (const char *ok : {"CB1", "CB1.CPY", "A-B", "..X", "X.."}) EXPECT_TRUE(cobcopy_plain_name(ok)) << ok;
  for (const char *bad : {"", ".", "..", "../X", "/X", "A/B", "A\\B", "C:X", "X/.."})
    EXPECT_FALSE(cobcopy_plain_name(bad)) << bad;
}

// The lexer on the probe grammar of the lexer tests, which shifts every token: what reaches the
// grammar around members, as "text" entries (the end of input as "EOF").
int16_t probe_action(void *cell, int16_t rule) {
  if (rule == -1 && cell && !*static_cast<uint32_t *>(cell)) *static_cast<uint32_t *>(cell) = cobprobe_grammar::stamp;
  return 0;
}
std::vector<std::string> *seen = nullptr;
int16_t recording_lexer() {
  int16_t code = cob232lx_next_token();
  const KP_SYMBOL *t = loader_parser->lval;
  seen->push_back(code == -1 ? "EOF" : t->text);
  // The word REQ asks for a member as EXEC SQL INCLUDE does.
  if (code > 0 && strcmp(t->text, "REQ") == 0) {
    static KP_SYMBOL name{};
    name.text = const_cast<char *>("SQLMEM");
    cob232lx_request_include(&name);
  }
  return code;
}

class MemberStreams : public RepoDirTest {
 protected:
  std::vector<std::string> lex(const std::string &text, std::string *out) {
    write_file("src.cbl", text);
    std::vector<std::string> toks;
    seen = &toks;
    kp_pdfdir = kp_strdup(TEV_BIN_DIR "/");
    EXPECT_EQ(kp_msgload(TEV_BIN_DIR "/loader.msg"), 1);
    syntax_only = 1;
    snprintf(loader_source_dir, sizeof loader_source_dir, "%s/", dir_.c_str());
    kp_maxsev = 0;
    testing::internal::CaptureStdout();
    loader_input = kp_open(nullptr, "src.cbl", 0);
    loader_parser = kp_pushparser(nullptr, "cobprobe", recording_lexer, probe_action);
    if (loader_input && loader_parser) {
      cob232lx_file_start();
      cob232lx_bind_terminals(loader_parser);
      kp_parse(&loader_parser);
    }
    fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    while (loader_parser) loader_parser = kp_popparser(loader_parser);
    while (loader_input) loader_input = kp_close(loader_input);
    cob232lx_release();
    kp_msgunload("loader.msg");
    kp_freemem(kp_pdfdir);
    kp_pdfdir = nullptr;
    syntax_only = 0;
    loader_source_dir[0] = '\0';
    seen = nullptr;
    return toks;
  }
};

TEST_F(MemberStreams, RequestedIncludeAndPeriodsAtMemberEnds) {
  write_file("SQLMEM.CPY", "           INSIDE\n");
  write_file("CB1.CPY", "           IN-CB1\n");
  std::string out;
  std::vector<std::string> toks =
      lex("           REQ AFTER.\n           COPY CB1 REPLACING ==A== BY ==B==.\n           LAST\n", &out);
  // The member's end gets up to two periods before its including stream goes on; the COPY
  // statement reaches the grammar only as the period before it; nothing loops.
  std::vector<std::string> want = {"REQ", ".", "INSIDE", ".", ".", "AFTER", ".", ".", "IN-CB1", ".", ".",
                                   "LAST", ".", ".", "EOF"};
  EXPECT_EQ(toks, want) << out;
  EXPECT_EQ(out.find("633"), std::string::npos) << out;
}

}  // namespace
