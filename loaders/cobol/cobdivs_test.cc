// The ENVIRONMENT and DATA DIVISION actions and the REPORT SECTION actions, run in-process
// through tevcob: the statements they store, the calls they make into the data-side stores (seen
// through the store hook), the lexer modes at the tokens they affect, and the missing period
// after a VALUE list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cob232lx.h"
#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "recdb/dbbtree.h"
#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"
#include "runtime/kppdf.h"
#include "tevcob.h"

namespace {

// Build output directory, given by a compile-time macro. It supplies the tevcrtdb executable, the
// p_<name>.pdf grammar tables and the program path handed to tevcob_main as argv[0].
const std::string kBin = TEV_BIN_DIR;

// One call seen through the store hook. The token is kept as a string copy, so a test can inspect
// it after the load has ended; a and b are the hook's two integers, unchanged.
struct Call {
  std::string entry, text;  // text: the token's, "-" for none
  int a, b;
  // The default lets expected calls be written with four values, as in {"new_item", "01", 0, 0}.
  uint32_t mode = 0;  // the lexer's modes at the call
  // The mode takes no part in equality, so an expected list matches whatever modes were set. Tests
  // that care about modes read the field themselves.
  bool operator==(const Call &o) const { return entry == o.entry && text == o.text && a == o.a && b == o.b; }
};
// Lets a failed expectation print a call in readable form, for example set_clause(N,148,0).
std::ostream &operator<<(std::ostream &os, const Call &c) {
  return os << c.entry << "(" << c.text << "," << c.a << "," << c.b << ")";
}

// Shared by the hook and the tests. SetUp empties it once per test, so a test that loads several
// sources accumulates all their calls unless it clears the list between loads.
std::vector<Call> calls;
// Has the signature of cob_store_hook. A null token is recorded as "-" and a token without text as
// "", so expectations can tell the two apart. The lexer mode must be sampled here, because later
// tokens change it.
void record(const char *entry, KP_SYMBOL *t, int a, int b) {
  calls.push_back({entry, t ? (t->text ? t->text : "") : "-", a, b, cob232lx_mode});
}

// Ends the last line with a newline too, so the written source has exactly as many lines as the
// vector has elements.
std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

// Runs the loader inside the test process, which is what lets the hook and the lexer's globals be
// inspected after a load. The same globals also outlive a load, so one run can affect the next
// within a test.
class Divisions : public RepoDirTest {
 protected:
  // The base class goes first because dir_ is used right after it. If the source directory can't
  // be made, the assertion leaves before the hook is installed.
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    calls.clear();
    cob_store_hook = record;
  }
  // The hook is removed before the base class tears down, so nothing that runs after the test is
  // recorded.
  void TearDown() override {
    cob_store_hook = nullptr;
    RepoDirTest::TearDown();
  }

  // Needed before a load that stores anything; syntax-only tests leave it out. The tool runs in
  // dir_, so its output lands in crt.log there, and the repository becomes dir_/rep, the path that
  // load puts in ZTR.
  void create_repository() {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    // A fatal assertion leaves only this helper, so the calling test still goes on to its own
    // assertions.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Loads the source in this process (syntax-only when asked); the run's output in out_.
  int load(const std::string &name, const std::string &text, bool syntax = false) {
    // The file name keeps the case the test gave it, although messages show it in upper case:
    // u1.cbl is reported as U1.CBL.
    write_file(dir_ + "/src/" + name, text);
    // Set for syntax-only runs as well, where the tests have created no repository at that path.
    setenv("ZTR", (dir_ + "/rep").c_str(), 1);
    std::string self = kBin + "/tevcob";
    std::vector<std::string> args = {self};
    if (syntax) {
      args.push_back("-SYNTAX");
    } else {
      args.push_back("-TYPE");
      args.push_back("COBOL");
    }
    args.push_back(dir_ + "/src/" + name);
    // The pointers refer to the strings in args, so args must not grow or change from here until
    // tevcob_main returns.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    // The terminating null follows the convention for main and is not counted: the argument count
    // comes from args, not argv.
    argv.push_back(nullptr);
    kp_maxsev = 0;  // a stopped run before this one left its severity
    // Flushes text still buffered from earlier, which could otherwise end up in the captured
    // output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = tevcob_main(static_cast<int>(args.size()), argv.data());
    // Standard output comes first and standard error after it, whatever order they were written
    // in. Tests can search out_ for a message but can't rely on the relative order of the two
    // streams.
    out_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return rc;
  }

  // Output of the latest load only; each load replaces it. Most assertions also print it, to
  // explain a failure.
  std::string out_;
};

// Asks for the key alone by passing no data buffer. The zeroed buffer makes the result an empty
// string when nothing is written to it.
std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

// Copies the zero-terminated result list into a vector and frees it, so callers own plain record
// numbers. A null list gives an empty vector.
std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

// A construct as the tests compare it, copied out of the database so that it stays usable after
// the session is closed.
struct Stored {
  std::string type, key, text;
};

// The constructs along hasNext from the Program (or the SourceFile): type name, key, text.
std::vector<Stored> constructs(DB_HANDLE *db, uint32_t from) {
  // The starting record itself is not part of the result; the first element is its successor.
  std::vector<Stored> out;
  uint32_t at = from;
  // The bound ends the walk even if the chain loops back on itself. A chain of more than 500
  // constructs would be cut without a message, so longer test sources need a higher limit.
  for (int guard = 0; guard < 500; ++guard) {
    std::vector<uint32_t> next = related(db, ConstructModel.hasNext, at);
    if (next.empty()) break;
    // Only the first successor is followed, so the chain is read as a simple list.
    at = next[0];
    // Fresh zeroed buffers for each record keep a short text from being followed by the remains of
    // a longer one read before it.
    uint8_t data[1100] = {};
    char key[100] = {};
    db_read(db, at, key, data, sizeof data);
    std::string type;
    // Follows the inverse of identifies from the construct to the record that names its type. Were
    // there several, the last would win; with none, the type stays empty.
    for (uint32_t t : related(db, ConstructModel.identifies->inverse, at)) type = key_of(db, t);
    // Keeps the type key up to its first blank, or the whole key when it has none. The text is
    // read as a C string that starts CONSTRUCT_TEXT bytes into the data.
    out.push_back({type.substr(0, type.find(' ')), key, reinterpret_cast<char *>(data + CONSTRUCT_TEXT)});
  }
  return out;
}

// The program of the done-when list.
std::vector<std::string> program_lines() {
  // Two tests depend on this exact layout. The 88 entry lacks its period and the second SELECT
  // lacks a file name on purpose, and one test checks a key made from a line number, so adding or
  // removing a line above that SELECT breaks it.
  return {
      "       IDENTIFICATION DIVISION.",
      "       PROGRAM-ID. T1.",
      "       ENVIRONMENT DIVISION.",
      "       CONFIGURATION SECTION.",
      "       SOURCE-COMPUTER. IBM-370.",
      "       OBJECT-COMPUTER. IBM-370.",
      "       SPECIAL-NAMES.",
      "           C01 IS TOP-PAGE",
      "           DECIMAL-POINT IS COMMA",
      "           CLASS HEXDIG IS \"0\" THRU \"9\" \"A\" THRU \"F\"",
      "           ALPHABET ALPHA1 IS STANDARD-1.",
      "       INPUT-OUTPUT SECTION.",
      "       FILE-CONTROL.",
      "           SELECT F1 ASSIGN TO \"F1.DAT\"",
      "               ORGANIZATION IS INDEXED",
      "               ACCESS MODE IS DYNAMIC",
      "               RECORD KEY IS F1-KEY",
      "               ALTERNATE RECORD KEY IS F1-ALT WITH DUPLICATES",
      "               FILE STATUS IS F1-STAT.",
      "           SELECT ASSIGN TO \"F2.DAT\".",
      "       I-O-CONTROL.",
      "           SAME RECORD AREA FOR F1 F2.",
      "       DATA DIVISION.",
      "       FILE SECTION.",
      "       FD  F1",
      "           LABEL RECORDS ARE STANDARD",
      "           DATA RECORD IS F1-REC.",
      "       01  F1-REC.",
      "           05 F1-KEY PIC X(5).",
      "           05 F1-ALT PIC ZZ,ZZ9.99.",
      "       SD  S1 DATA RECORDS ARE S1-REC S1-REC2.",
      "       01  S1-REC PIC X(10).",
      "       WORKING-STORAGE SECTION.",
      "       01  F1-STAT PIC XX.",
      "       01  W1.",
      "           05 N PIC 9(3) VALUE 12.",
      "           05 T OCCURS 1 TO 10 DEPENDING ON N ASCENDING KEY K",
      "                INDEXED BY I.",
      "              10 K PIC X.",
      "           05 S PIC S9(5) SIGN LEADING SEPARATE.",
      "           05 R REDEFINES S PIC X(6).",
      "              88 R-OK VALUE 1 2 3",
      "           05 W2 PIC IS X(99) VALUE IS \" FEATURE\".",
      "       66  RN RENAMES N THRU S.",
      "       LINKAGE SECTION.",
      "       01  L1 PIC X.",
      "       PROCEDURE DIVISION.",
      "           STOP RUN.",
  };
}

// True when want's calls appear in got in this order (others may come between).
::testing::AssertionResult in_order(const std::vector<Call> &got, const std::vector<Call> &want) {
  // Index of the next wanted call, and so also the number found. Each recorded call can satisfy at
  // most one wanted call, so a call wanted twice must have been made twice. For calls A X B and
  // wanted A B, i goes 1, 1, 2 and the check succeeds.
  size_t i = 0;
  for (const Call &c : got)
    if (i < want.size() && c == want[i]) ++i;
  // When this fails, i is below want.size(), so want[i] below is a valid element: the first call
  // that was not found in its place.
  if (i == want.size()) return ::testing::AssertionSuccess();
  std::ostringstream os;
  os << "missing " << want[i] << " (after " << i << " found); calls:";
  for (const Call &c : got) os << " " << c;
  return ::testing::AssertionFailure() << os.str();
}

// Resumes one character after each hit, so overlapping occurrences count as well: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads and decodes a compiled grammar from the build directory. A decoding failure is recorded
// against the grammar's name but doesn't stop the caller, which gets the tables as they stand.
KpPdfTables table(const std::string &name) {
  std::ifstream f(kBin + "/p_" + name + ".pdf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  KpPdfTables t;
  EXPECT_TRUE(kp_pdf_decode(bytes.data(), bytes.size(), t)) << name;
  return t;
}

// Ties the action functions to the grammar tables they were written for. It needs no repository
// and no load, hence no fixture.
TEST(DivisionTables, StampsMatchAndRulesReachTheEntriesTheirActionsRead) {
  struct Reach {
    int rule, below;
  };
  // For each rule, below is the deepest stack entry its action reads, counted from 0 at the top.
  // An action changed to read deeper needs its number raised here. Example: rule 5 of proc32 uses
  // cob_below(p, 3), so it is listed as {5, 3}.
  const struct {
    const char *name;
    KP_ACTFN act;
    std::vector<Reach> reaches;
  } grammars[] = {
      {"envi32", p_envi32_action, {{23, 3}, {26, 3}, {32, 3}, {73, 0}, {85, 0}, {86, 6}, {336, 0}}},
      {"data32", p_data32_action,
       {{33, 0}, {34, 0}, {35, 5}, {61, 0}, {79, 0}, {83, 0}, {105, 2}, {118, 0}, {151, 1}, {156, 2}, {399, 1}}},
      {"rept32", p_rept32_action, {{9, 4}, {17, 4}, {58, 0}, {83, 0}, {84, 0}, {116, 2}}},
      {"proc32", p_proc32_action, {{5, 3}}},
  };
  for (const auto &g : grammars) {
    uint32_t stamp = 0;
    // Rule -1 is the stamp request: the argument is then a stamp cell and not a parser. An empty
    // cell is filled and 1 returned, and the value must equal the one in the decoded table.
    EXPECT_EQ(g.act(&stamp, -1), 1) << g.name;
    KpPdfTables t = table(g.name);
    EXPECT_EQ(t.stamp, stamp) << g.name;
    EXPECT_EQ(g.act(&stamp, -1), 0) << g.name;  // a cell that holds a stamp is left alone
    // The R2 table is indexed by rule number. Entry 3 below the top is the fourth one, so {5, 3}
    // demands a value of at least 4 for rule 5.
    const std::vector<int16_t> &r2 = t.tables[KP_R2];
    for (const Reach &r : g.reaches) {
      // Fatal because the next check indexes the table with this rule number.
      ASSERT_LT(static_cast<size_t>(r.rule), r2.size()) << g.name;
      EXPECT_GE(r2[r.rule], r.below + 1) << g.name << " rule " << r.rule;
    }
  }
}

// Compares the whole chain of stored constructs, so a missing, extra or misplaced statement fails
// the test.
TEST_F(Divisions, ProgramStoresEveryHeaderParagraphAndEntry) {
  create_repository();
  ASSERT_EQ(load("t1.cbl", join(program_lines())), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  // The program is looked up by its exact key, which is the PROGRAM-ID followed by a number: "T1
  // 1".
  uint32_t program = db_find(s->construct, ConstructModel.Program, "T1 1", nullptr, 0);
  ASSERT_NE(program, 0u);
  std::vector<Stored> got = constructs(s->construct, program);
  // Closing here is fine because got holds copies and no database memory.
  access_close(s);
  // The expected texts are in stored form: the words of a statement are joined by single blanks,
  // whatever the spacing or line breaks of the source. "FD  F1" with its clauses on two more lines
  // becomes one text starting "FD F1 LABEL".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"IDENT_H", "IDENTIFICATION DIVISION."},
      {"PROGRAM", "PROGRAM-ID. T1."},
      {"ENVI_H", "ENVIRONMENT DIVISION."},
      {"CONFIGURATION_H", "CONFIGURATION SECTION."},
      {"SOURCE_COMPUTER", "SOURCE-COMPUTER. IBM-370."},
      {"OBJECT_COMPUTER", "OBJECT-COMPUTER. IBM-370."},
      {"SPECIAL_NAMES", "SPECIAL-NAMES. C01 IS TOP-PAGE DECIMAL-POINT IS COMMA CLASS HEXDIG IS \"0\" THRU \"9\" "
                        "\"A\" THRU \"F\" ALPHABET ALPHA1 IS STANDARD-1."},
      {"I_O_SECTION_H", "INPUT-OUTPUT SECTION."},
      {"FILE_CONTROL_H", "FILE-CONTROL."},
      {"SELECT", "SELECT F1 ASSIGN TO \"F1.DAT\" ORGANIZATION IS INDEXED ACCESS MODE IS DYNAMIC RECORD KEY IS "
                 "F1-KEY ALTERNATE RECORD KEY IS F1-ALT WITH DUPLICATES FILE STATUS IS F1-STAT."},
      {"SELECT", "SELECT ASSIGN TO \"F2.DAT\"."},
      {"I_O_CONTROL_H", "I-O-CONTROL."},
      {"I_O_CONTROL", "SAME RECORD AREA FOR F1 F2."},
      {"DATA_H", "DATA DIVISION."},
      {"FILE_SECT_H", "FILE SECTION."},
      {"FD_SD", "FD F1 LABEL RECORDS ARE STANDARD DATA RECORD IS F1-REC."},
      {"DATA_ITEM", "01 F1-REC."},
      {"DATA_ITEM", "05 F1-KEY PIC X(5)."},
      {"DATA_ITEM", "05 F1-ALT PIC ZZ,ZZ9.99."},
      {"FD_SD", "SD S1 DATA RECORDS ARE S1-REC S1-REC2."},
      {"DATA_ITEM", "01 S1-REC PIC X(10)."},
      {"WORKING_H", "WORKING-STORAGE SECTION."},
      {"DATA_ITEM", "01 F1-STAT PIC XX."},
      {"DATA_ITEM", "01 W1."},
      {"DATA_ITEM", "05 N PIC 9(3) VALUE 12."},
      {"DATA_ITEM", "05 T OCCURS 1 TO 10 DEPENDING ON N ASCENDING KEY K INDEXED BY I."},
      {"DATA_ITEM", "10 K PIC X."},
      {"DATA_ITEM", "05 S PIC S9(5) SIGN LEADING SEPARATE."},
      {"DATA_ITEM", "05 R REDEFINES S PIC X(6)."},
      // The period missing after the VALUE list: the next level number starts an entry of its own.
      {"DATA_ITEM", "88 R-OK VALUE 1 2 3"},
      {"DATA_ITEM", "05 W2 PIC IS X(99) VALUE IS \" FEATURE\"."},
      {"DATA_ITEM", "66 RN RENAMES N THRU S."},
      {"LINKAGE_H", "LINKAGE SECTION."},
      {"DATA_ITEM", "01 L1 PIC X."},
      {"PROCEDURE_H", "PROCEDURE DIVISION."},
      {"STOP", "STOP RUN."},
  };
  // The keys are dropped for this comparison, because they hold source positions; one of them is
  // checked separately below.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const Stored &c : got) seen.push_back({c.type, c.text});
  EXPECT_EQ(seen, want);
  // Keys: line and column of each statement's first token.
  ASSERT_GE(got.size(), 11u);
  EXPECT_EQ(got[10].key, "20 12 1 1 1");
}

// Checks the calls made during the load, not the stored result. Calls not listed may come between
// the listed ones, so a new call doesn't break the test, but a changed order does.
TEST_F(Divisions, ClausesAndNamesReachTheStores) {
  create_repository();
  ASSERT_EQ(load("t1.cbl", join(program_lines())), 0) << out_;
  EXPECT_TRUE(in_order(calls, {
      {"mnemonic_name", "TOP-PAGE", 0, 0}, {"mnemonic_name", "HEXDIG", 0, 0}, {"mnemonic_name", "ALPHA1", 0, 0},
      {"select_file", "F1", 0, 0},
      {"select_file", "-", 0, 0},  // SELECT without a name: the store reports 665
      // FD: the keyword, the file, the names of its clauses, the end of its clauses.
      {"fd_names", "FD", 2, 0}, {"file_description", "F1", 0, 0}, {"fd_names", "F1-REC", 1, 0},
      {"fd_names", "FD", 3, 0},
      {"new_item", "01", 0, 0}, {"set_clause", "F1-REC", 148, 0},
      {"new_item", "05", 0, 0}, {"set_clause", "F1-KEY", 148, 0}, {"set_clause", "X(5).", 149, 0},
      {"set_clause", "ZZ,ZZ9.99.", 149, 0},
      // The next FD or SD ends the pending item.
      {"new_item", "-", 0, 0}, {"fd_names", "SD", 2, 0}, {"file_description", "S1", 0, 0},
      {"fd_names", "S1-REC", 1, 0}, {"fd_names", "S1-REC2", 1, 0}, {"fd_names", "SD", 3, 0},
      {"new_item", "01", 0, 0}, {"set_clause", "S1-REC", 148, 0},
      // WORKING-STORAGE: the pending item ended, the current file forgotten.
      {"clear_file", "-", 0, 0}, {"new_item", "-", 0, 0},
      {"set_clause", "N", 148, 0}, {"set_clause", "9(3)", 149, 0}, {"literal", "12", 0, 0},
      {"set_clause", "T", 148, 0}, {"set_clause", "1", 150, 0}, {"set_clause", "10", 151, 0},
      {"set_clause", "N", 141, 0}, {"set_clause", "K", 142, 0}, {"set_clause", "I", 154, 0},
      {"set_clause", "LEADING", 155, 0}, {"set_clause", "S", 147, 0},
      {"new_item", "88", 0, 0}, {"set_clause", "R-OK", 148, 0},
      {"literal", "1", 0, 0}, {"literal", "2", 0, 0}, {"literal", "3", 0, 0},
      {"new_item", "05", 0, 0}, {"set_clause", "W2", 148, 0}, {"set_clause", "X(99)", 149, 0},
      {"literal", "\" FEATURE\"", 0, 0},
      {"new_item", "66", 0, 0}, {"set_clause", "N", 144, 0}, {"set_clause", "S", 145, 0},
      {"new_item", "01", 0, 0}, {"set_clause", "L1", 148, 0}, {"new_item", "-", 0, 0},
      // The PROCEDURE DIVISION header resolves the names of FD clauses.
      {"fd_names", "PROCEDURE", 5, 0},
  }));
  // SIGN without SEPARATE hands no clause 155 over.
  calls.clear();
  // The same program with only the SIGN clause of item S replaced, so any difference in the calls
  // comes from that clause.
  std::vector<std::string> lines = program_lines();
  for (std::string &l : lines)
    if (l.find("SIGN LEADING SEPARATE") != std::string::npos) l = "           05 S PIC S9(5) SIGN IS TRAILING.";
  ASSERT_EQ(load("t2.cbl", join(lines)), 0) << out_;
  // Looks at every recorded call, not just set_clause, so no entry may pass 155 as its first
  // number in this source.
  for (const Call &c : calls) EXPECT_NE(c.a, 155) << c;
}

TEST_F(Divisions, QualifiedOperandsAreQualifiedBeforeTheyAreHandedOver) {
  create_repository();
  // N OF G IN H has two levels of qualification and M OF G has one, which covers both the repeated
  // and the single case.
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. Q1.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  G. 05 N PIC 9. 05 M PIC 9.",
      "       01  T. 05 E OCCURS 5 DEPENDING ON N OF G IN H",
      "                   ASCENDING KEY IS M OF G PIC X.",
  };
  ASSERT_EQ(load("q1.cbl", join(lines)), 0) << out_;
  // Each qualification joins its qualifier to the operand's text, so the second one of N OF G IN H starts
  // from "N G" and the clause receives the whole qualified name.
  EXPECT_TRUE(in_order(calls, {{"qualify", "N", 1, 0}, {"qualify", "G", 0, 0}, {"set_qualified", "N", 0, 0},
                               {"qualify", "N G", 1, 0}, {"qualify", "H", 0, 0}, {"set_qualified", "N G", 0, 0},
                               {"set_clause", "N G H", 141, 0},
                               {"qualify", "M", 1, 0}, {"qualify", "G", 0, 0}, {"set_qualified", "M", 0, 0},
                               {"set_clause", "M G", 142, 0}}));
}

// The lexer modes that PICTURE and VALUE switch apply to exactly the tokens they are for.
TEST_F(Divisions, PictureAndValueModesCoverTheirTokens) {
  // The five entries cover a VALUE after and before its PICTURE, commas inside both, an editing
  // picture and a quoted literal containing a period.
  create_repository();
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. M1.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  A PIC 9(3) VALUE 12.",
      "       01  B PIC 9(3),99 VALUE 1,5.",
      "       01  C PICTURE IS $$,$$9.99CR VALUE ZERO.",
      "       01  D VALUE 7 PIC 99.",
      "       01  E PIC X(5) VALUE 'A.B'.",
  };
  ASSERT_EQ(load("m1.cbl", join(lines)), 0) << out_;
  std::vector<std::string> pictures, literals;
  for (const Call &c : calls) {
    // Clause 149 is the call that carries the picture string.
    if (c.entry == "set_clause" && c.a == 149) pictures.push_back(c.text);
    if (c.entry == "literal") literals.push_back(c.text);
  }
  // A picture that is the last word of its entry still carries the period, as in "99." from item
  // D. One followed by VALUE has none. Commas inside a picture don't split it: "9(3),99" is one
  // token.
  EXPECT_EQ(pictures, (std::vector<std::string>{"9(3)", "9(3),99", "$$,$$9.99CR", "99.", "X(5)"}));
  // The comma in 1,5 also stays within one literal, and the period inside 'A.B' ends nothing.
  EXPECT_EQ(literals, (std::vector<std::string>{"12", "1,5", "ZERO", "7", "'A.B'"}));
  // Inside a VALUE clause a COPY is not processed before the period; picture mode is over.
  for (const Call &c : calls) {
    if (c.entry == "literal") {
      // Of the three modes masked here, exactly LXM_COPYLATE must be on. The comparison therefore
      // fails both when it is missing and when either of the other two is still set.
      EXPECT_EQ(c.mode & (LXM_COPYLATE | LXM_PICTURE | LXM_COMMAS), LXM_COPYLATE) << c;
    }
  }
  // No mode may outlast the entry that set it; otherwise the tokens after it would be read under
  // the wrong rules.
  EXPECT_EQ(cob232lx_mode & (LXM_PICTURE | LXM_COMMAS | LXM_COPYLATE), 0u);
}

TEST_F(Divisions, NumbersOfAValueListAreKeptAsWritten) {
  // The second list has values that are also level numbers, 66 77 88, and no closing period. They
  // must stay literals, while the 01 on the next line must start a new entry.
  create_repository();
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. V1.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  A PIC 9(4)V9.",
      "           88 A1 VALUE 1.5 0100 -3 +07 THRU 49.",
      "           88 A2 VALUES ARE 66 77 88",
      "       01  B PIC X.",
  };
  ASSERT_EQ(load("v1.cbl", join(lines)), 0) << out_;
  std::vector<std::string> literals;
  for (const Call &c : calls)
    if (c.entry == "literal") literals.push_back(c.text);
  // Decimal numbers keep their fraction; other integers are stored in plain decimal form.
  EXPECT_EQ(literals, (std::vector<std::string>{"1.5", "100", "-3", "7", "49", "66", "77", "88"}));
  // After A2 the next new item is the 01 of B, which shows that the unfinished VALUES list was
  // closed in time.
  EXPECT_TRUE(in_order(calls, {{"new_item", "88", 0, 0}, {"set_clause", "A2", 148, 0}, {"new_item", "01", 0, 0},
                               {"set_clause", "B", 148, 0}}));
}

TEST_F(Divisions, MissingPeriodAfterValuesIsSuppliedInSyntaxOnlyRunsToo) {
  // No repository is created, since a syntax-only run is expected to work without one. The 88
  // entry lacks its period and is followed by a level 05.
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. V2.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  A PIC 9.",
      "           88 A1 VALUE 1 2",
      "           05 B PIC X.",
      "       PROCEDURE DIVISION.",
      "           STOP RUN.",
  };
  // A result of 0 together with output free of ERROR means that the supplied period isn't reported
  // as a fault of the source.
  EXPECT_EQ(load("v2.cbl", join(lines), true), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // Nothing is handed to the data stores (the statement store and the flow recorders keep their
  // own syntax-only guard).
  for (const Call &c : calls)
    EXPECT_TRUE(c.entry == "store" || c.entry == "flow" || c.entry == "scope" || c.entry == "scope_kind") << c.entry;
}

TEST_F(Divisions, UnsupportedClausesWarnOncePerSource) {
  // The two entries have three LINE and COLUMN clauses between them, yet a single warning is
  // expected for the source. Both items must still reach the stores.
  create_repository();
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. U1.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  A PIC X LINE 5 COLUMN PLUS 2.",
      "       01  B PIC X COLUMN 10.",
  };
  ASSERT_EQ(load("u1.cbl", join(lines)), 0) << out_;
  EXPECT_EQ(count_of(out_, "WARNING 93: U1.CBL"), 1u) << out_;
  EXPECT_TRUE(in_order(calls, {{"set_clause", "A", 148, 0}, {"set_clause", "B", 148, 0}}));
  // The next source is warned again.
  std::vector<std::string> other = lines;
  // A different PROGRAM-ID keeps the second program distinct from the first in the same
  // repository.
  other[1] = "       PROGRAM-ID. U2.";
  ASSERT_EQ(load("u2.cbl", join(other)), 0) << out_;
  // Both loads run in one process, so this fails if the record of having warned isn't cleared at
  // the start of a source.
  EXPECT_EQ(count_of(out_, "WARNING 93: U2.CBL"), 1u) << out_;
}

TEST_F(Divisions, ABadEntryCostsOneEntryAndEndsPictureMode) {
  // Two entries are malformed: one has PIC without a picture, the other OCCURS without a number.
  // The good entries around them show where parsing resumes.
  create_repository();
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. B1.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  A PIC X.",
      "       01  BAD PIC VALUE 1.",
      "       01  C PIC X(2).",
      "       01  D PIC 9 OCCURS TIMES.",
      "       01  E PIC X.",
  };
  // The run still returns 0: a syntax error in an entry is reported but doesn't fail the load.
  ASSERT_EQ(load("b1.cbl", join(lines)), 0) << out_;
  EXPECT_NE(out_.find("near 'VALUE', line 6"), std::string::npos) << out_;
  std::vector<std::string> names, pictures;
  for (const Call &c : calls) {
    if (c.entry == "set_clause" && c.a == 148) names.push_back(c.text);
    if (c.entry == "set_clause" && c.a == 149) pictures.push_back(c.text);
  }
  // BAD and D are present because an item's name is handed over before the parser reaches the
  // faulty clause.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "BAD", "C", "D", "E"}));
  // BAD contributes no picture, and VALUE isn't mistaken for one. D keeps its "9", read before the
  // error, and the entry after each bad one is read normally.
  EXPECT_EQ(pictures, (std::vector<std::string>{"X.", "X(2).", "9", "X."}));
  // An error in the middle of a PICTURE must not leave its modes on for the rest of the source.
  EXPECT_EQ(cob232lx_mode & (LXM_PICTURE | LXM_COMMAS), 0u);
}

TEST_F(Divisions, DebuggingModeMakesLaterDebuggingLinesSource) {
  create_repository();
  for (bool debugging : {false, true}) {
    // Without this the second round would also see the names recorded in the first.
    calls.clear();
    std::vector<std::string> lines = {
        "       IDENTIFICATION DIVISION.", debugging ? "       PROGRAM-ID. D1." : "       PROGRAM-ID. D2.",
        "       ENVIRONMENT DIVISION.", "       CONFIGURATION SECTION.",
        debugging ? "       SOURCE-COMPUTER. X WITH DEBUGGING MODE." : "       SOURCE-COMPUTER. X.",
        "       DATA DIVISION.", "       WORKING-STORAGE SECTION.",
        "       01  A PIC X.",
        "      D01  DBG PIC X.",
        "       01  B PIC X.",
    };
    ASSERT_EQ(load(debugging ? "d1.cbl" : "d2.cbl", join(lines)), 0) << out_;
    std::vector<std::string> names;
    for (const Call &c : calls)
      if (c.entry == "set_clause" && c.a == 148) names.push_back(c.text);
    // The D in column 7 makes the DBG line a debugging line. It counts as source only in the round
    // whose SOURCE-COMPUTER paragraph asks for debugging mode.
    EXPECT_EQ(names, debugging ? (std::vector<std::string>{"A", "DBG", "B"}) : (std::vector<std::string>{"A", "B"}));
  }
}

TEST_F(Divisions, CopybookThatStartsWithALevelNumberIsDataText) {
  create_repository();
  // The text has no division header at all, so the leading level number is the only sign that it
  // is data.
  ASSERT_EQ(load("CB1.CPY", "       01  CB-REC.\n           05 CB-A PIC X(3).\n           05 CB-B PIC 9.\n"), 0)
      << out_;
  EXPECT_EQ(out_.find("674"), std::string::npos) << out_;
  EXPECT_TRUE(in_order(calls, {{"new_item", "01", 0, 0}, {"set_clause", "CB-REC", 148, 0}, {"new_item", "05", 0, 0},
                               {"set_clause", "CB-A", 148, 0}, {"set_clause", "CB-B", 148, 0},
                               {"new_item", "-", 0, 0}}));
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  // A copybook has no Program record, so the chain of constructs starts at the SourceFile, keyed
  // by the file name.
  uint32_t file = db_find(s->construct, ConstructModel.SourceFile, "CB1.CPY", nullptr, 0);
  ASSERT_NE(file, 0u);
  std::vector<std::string> texts;
  // Type and text are joined into one string to keep the expected list short.
  for (const Stored &c : constructs(s->construct, file)) texts.push_back(c.type + " " + c.text);
  access_close(s);
  EXPECT_EQ(texts, (std::vector<std::string>{"DATA_ITEM 01 CB-REC.", "DATA_ITEM 05 CB-A PIC X(3).",
                                             "DATA_ITEM 05 CB-B PIC 9."}));
}

TEST_F(Divisions, ExecInTheDataDivisionBeginsAnExecuteStatement) {
  create_repository();
  std::vector<std::string> lines = {
      "       IDENTIFICATION DIVISION.", "       PROGRAM-ID. X1.", "       DATA DIVISION.",
      "       WORKING-STORAGE SECTION.",
      "       01  A PIC X.",
      "           EXEC SQL INCLUDE SQLCA END-EXEC.",
      "       01  B PIC X.",
  };
  // The result isn't checked because this run is expected to stop with an error. What matters is
  // the state it leaves behind and the calls made before that.
  load("x1.cbl", join(lines));
  // The entry before the block is ended and the block's statement is of kind EXECUTE when the
  // nested grammar is pushed; the SQL statement store then asks for an owner (no -USER here).
  EXPECT_EQ(cobolst1_kind(), K_EXECUTE);
  // The second call, without a token, ends item A before the block begins.
  EXPECT_TRUE(in_order(calls, {{"set_clause", "A", 148, 0}, {"new_item", "-", 0, 0}}));
  EXPECT_NE(out_.find("ERROR 46:"), std::string::npos) << out_;
}

// The report of the done-when list, followed by a PROCEDURE DIVISION.
std::vector<std::string> report_lines() {
  // Used by two tests, one of which appends two lines and checks the total line count. A line
  // added or removed here changes that total.
  return {
      "       IDENTIFICATION DIVISION.",
      "       PROGRAM-ID. R1.",
      "       DATA DIVISION.",
      "       FILE SECTION.",
      "       FD  PRT REPORT IS RPT.",
      "       WORKING-STORAGE SECTION.",
      "       01  W-AMT PIC 9(5).",
      "       01  W-DEPT PIC X(4).",
      "       REPORT SECTION.",
      "       RD  RPT CONTROLS ARE FINAL W-DEPT",
      "           PAGE LIMIT IS 60 LINES HEADING 2 FIRST DETAIL 5.",
      "       01  TYPE IS PAGE HEADING.",
      "           05 LINE 1 COLUMN 10 PIC X(6) VALUE 'REPORT'.",
      "       01  DL TYPE DETAIL LINE PLUS 1.",
      "           05 COLUMN 2 PIC X(4) SOURCE W-DEPT GROUP INDICATE.",
      "           05 COLUMN 10 PIC ZZZZ9 SOURCE W-AMT.",
      "       01  TYPE CONTROL FOOTING W-DEPT.",
      "           05 COLUMN 10 PIC ZZZZZ9 SUM W-AMT.",
      "       PROCEDURE DIVISION.",
      "       P1.",
      "           INITIATE RPT.",
      "           GENERATE DL.",
      "           STOP RUN.",
  };
}

TEST_F(Divisions, ReportSectionStoresItsDescriptionsAndReturnsToTheDivision) {
  // The expected reference calls follow the source: W-DEPT from CONTROLS, then 60, 2 and 5 from
  // the page clause, then 1 and 10 from the first LINE and COLUMN, then 1 from LINE PLUS 1. The
  // later column numbers aren't listed, which in_order permits.
  create_repository();
  ASSERT_EQ(load("r1.cbl", join(report_lines())), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  uint32_t program = db_find(s->construct, ConstructModel.Program, "R1 1", nullptr, 0);
  ASSERT_NE(program, 0u);
  std::vector<std::pair<std::string, std::string>> seen;
  // Only the report statements are kept; the rest of the program is left out of this comparison.
  for (const Stored &c : constructs(s->construct, program))
    if (c.type == "REPORT_H" || c.type == "REPORT_DESC" || c.type == "FD") seen.push_back({c.type, c.text});
  access_close(s);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"REPORT_H", "REPORT SECTION."},
                      {"REPORT_DESC", "RD RPT CONTROLS ARE FINAL W-DEPT PAGE LIMIT IS 60 LINES HEADING 2 FIRST "
                                      "DETAIL 5."},
                      {"FD", "01 TYPE IS PAGE HEADING."},
                      {"FD", "05 LINE 1 COLUMN 10 PIC X(6) VALUE 'REPORT'."},
                      {"FD", "01 DL TYPE DETAIL LINE PLUS 1."},
                      {"FD", "05 COLUMN 2 PIC X(4) SOURCE W-DEPT GROUP INDICATE."},
                      {"FD", "05 COLUMN 10 PIC ZZZZ9 SOURCE W-AMT."},
                      {"FD", "01 TYPE CONTROL FOOTING W-DEPT."},
                      {"FD", "05 COLUMN 10 PIC ZZZZZ9 SUM W-AMT."}}));
  // Control names, page numbers, line and column numbers, SOURCE and SUM operands.
  EXPECT_TRUE(in_order(calls, {{"plain_reference", "W-DEPT", 182, 0}, {"plain_reference", "60", 181, 0},
                               {"plain_reference", "2", 181, 0}, {"plain_reference", "5", 181, 0},
                               {"plain_reference", "1", 181, 0}, {"plain_reference", "10", 181, 0},
                               {"plain_reference", "1", 181, 0}, {"reference", "W-DEPT", 2, 182},
                               {"reference", "W-AMT", 2, 182}, {"plain_reference", "W-DEPT", 182, 0},
                               {"reference", "W-AMT", 2, 182}}));
  for (const Call &c : calls) {
    if (c.entry == "reference") {
      // Every call named reference in the whole run must have been made in report mode, so a
      // SOURCE or SUM operand read outside it fails here.
      EXPECT_TRUE(c.mode & LXM_REPORT) << c;
    }
  }
  // Report mode must be off again once the section is over, since the PROCEDURE DIVISION that
  // follows is read by another grammar.
  EXPECT_EQ(cob232lx_mode & LXM_REPORT, 0u);
}

TEST_F(Divisions, ReportSectionAndTheProcedureDivisionParseInSyntaxOnlyRuns) {
  // Two more lines add a second paragraph after STOP RUN, so parsing must continue beyond the
  // first paragraph.
  std::vector<std::string> lines = report_lines();
  lines.push_back("       P2.");
  lines.push_back("           TERMINATE RPT.");
  EXPECT_EQ(load("r2.cbl", join(lines), true), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // The report has 23 lines and two were appended, so 25 shows that the source was read to its end
  // and not abandoned after the REPORT SECTION.
  EXPECT_NE(out_.find("25 lines read"), std::string::npos) << out_;
}

}  // namespace
