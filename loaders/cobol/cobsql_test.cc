// EXEC SQL blocks of COBOL programs, loaded in-process through tevcob: the statement constructs
// of the sql grammar, their relations, the COBOL statement after a block, sub-selects, syntax-only
// runs, the owner check, a missing subsql table file and the token lists after an error.
#include "cobsql.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cobolst1.h"
#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"
#include "runtime/kppdf.h"
#include "tevcob.h"

namespace {

// Writes small fixed-format COBOL sources into the test's own directory, runs tevcob_main on them
// inside the test process, and checks the captured messages and the records left in the
// repository. Source text goes from program() through load() or store() into the loader; stored()
// then collects the constructs along hasNext, and only() picks the single one of a kind. A storing
// run needs create_repository() first. Tests that look at records open the repository after the
// load has returned and close it at the end.
const std::string kBin = TEV_BIN_DIR;

std::string program(const std::vector<std::string> &procedure, const std::vector<std::string> &storage = {}) {
  std::string s = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. T1.\n       DATA DIVISION.\n"
                  "       WORKING-STORAGE SECTION.\n";
  for (const auto &l : storage) s += l + "\n";
  s += "       PROCEDURE DIVISION.\n";
  for (const auto &l : procedure) s += l + "\n";
  return s;
}

// The buffer is zeroed first, so a read that writes no key gives an empty string.
std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

// Copies the zero-terminated result into a vector and frees it, so callers own nothing of the
// database's. A null result becomes an empty vector.
std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

// Goes through a set so that comparisons do not depend on the order in which relations are
// returned; records with equal keys collapse into one entry.
std::set<std::string> keys(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::set<std::string> s;
  for (uint32_t r : related(db, rel, rec)) s.insert(key_of(db, r));
  return s;
}

// A copy of what the tests need from one construct. The record number is only of use with an open
// handle, while the strings outlive access_close().
struct Stored {
  uint32_t record;
  std::string type, text;
  int32_t start_line;
};

// The constructs along hasNext from the SourceFile or Program.
std::vector<Stored> chain(DB_HANDLE *db, uint32_t from) {
  std::vector<Stored> out;
  uint32_t at = from;
  // The bound ends the walk even if the chain ran in a circle. It must stay above the longest
  // program loaded here, the 2000 blocks plus their few surrounding statements.
  for (int guard = 0; guard < 5000; ++guard) {
    std::vector<uint32_t> next = related(db, ConstructModel.hasNext, at);
    if (next.empty()) break;
    // Only the first successor is followed. Where a statement has several, as an INCLUDE with an
    // expanded member does, the caller has to walk the other branches itself.
    at = next[0];
    uint8_t data[1100] = {};
    db_read(db, at, nullptr, data, sizeof data);
    std::string type;
    // The type is the key of the construct's type record and still ends in the file code, as in
    // "SQL SELECT 1"; comparisons cut it at the last blank because the kind itself contains
    // blanks.
    for (uint32_t t : related(db, ConstructModel.identifies->inverse, at)) type = key_of(db, t);
    int32_t line;
    // Copied bytewise because the offset into the raw record need not be aligned for an int32_t.
    memcpy(&line, data + CONSTRUCT_START_LINE, sizeof line);
    out.push_back({at, type, reinterpret_cast<char *>(data + CONSTRUCT_TEXT), line});
  }
  return out;
}

// Fixture for runs inside the test process: dir_ holds src for the sources and rep for the
// repository, and out_ keeps the messages of the latest load.
class ExecSql : public RepoDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the next line already needs dir_.
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
  }

  void create_repository() {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Loads the source in this process; the run's output in out_.
  int load(const std::string &name, const std::string &text, std::vector<std::string> options,
           const std::string &bin = kBin) {
    write_file(dir_ + "/src/" + name, text);
    // The loader takes the repository path from ZTR. Overwriting matters, because all loads of
    // this process share one environment and an earlier test's directory may still be set.
    setenv("ZTR", (dir_ + "/rep").c_str(), 1);
    // The first argument decides where the loader looks for its grammar tables and messages, so
    // another bin directory changes the tables without starting another program.
    std::vector<std::string> args = {bin + "/tevcob"};
    for (auto &o : options) args.push_back(o);
    args.push_back(dir_ + "/src/" + name);
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so args must be complete by now: a later
    // push_back could move the strings and leave argv dangling.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The severity is a global of this process; cleared here, it tells about this load even if the
    // run ends before a source is started.
    kp_maxsev = 0;
    // Empties the stdio buffer before the stream is redirected, so text printed earlier stays out
    // of out_.
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = tevcob_main(static_cast<int>(args.size()), argv.data());
    // Stdout comes first and stderr after it, so the order between the two streams is lost; the
    // tests only search for texts in out_.
    out_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return rc;
  }
  int store(const std::string &name, const std::string &text) {
    // -USER supplies the owner; a storing run without one ends in message 46, as a test below
    // shows.
    return load(name, text, {"-USER", "OWN", "-TYPE", "COBOL"});
  }

  // The constructs of the program the source defines.
  std::vector<Stored> stored(RepoSession *s, const char *source) {
    // The repository keys a source by its upper-case file name, which is why the tests pass names
    // such as "T1.CBL".
    uint32_t file = db_find(s->construct, ConstructModel.SourceFile, source, nullptr, 0);
    EXPECT_NE(file, 0u) << source;
    std::vector<Stored> all = chain(s->construct, file);
    // Constructs hang either from the SourceFile or from a Program it contains, so both chains are
    // joined, the file's own first.
    for (uint32_t p : related(s->construct, ConstructModel.contains, file)) {
      std::vector<Stored> more = chain(s->construct, p);
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }

  std::string out_;
};

// One construct of the program's chain of the given type (null when none or several).
const Stored *only(const std::vector<Stored> &all, const std::string &type) {
  // The result points into the caller's vector and is valid only while that vector lives
  // unchanged.
  const Stored *found = nullptr;
  for (const Stored &c : all)
    if (c.type.substr(0, c.type.rfind(' ')) == type) {
      // A second match gives null as well, so a statement stored twice fails the test just like a
      // missing one.
      if (found) return nullptr;
      found = &c;
    }
  return found;
}

std::vector<std::string> host_items() { return {"       01  X PIC X(5).", "       01  Y PIC X(5)."}; }

TEST_F(ExecSql, SelectIntoStoresOneStatementWithItsTableLiteralAndHostVariable) {
  create_repository();
  ASSERT_EQ(store("T1.CBL", program({"           EXEC SQL SELECT A INTO :X FROM T WHERE B = 'Q' END-EXEC.",
                                     "           MOVE X TO Y."},
                                    host_items())),
            0)
      << out_;
  // The exit code alone is not enough: a rejected SQL statement prints an ERROR and the run still
  // returns 0, as the E1.CBL test shows.
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  std::vector<Stored> all = stored(s, "T1.CBL");
  const Stored *sel = only(all, "SQL SELECT");
  ASSERT_NE(sel, nullptr);
  // Keyed at the EXEC token: line 8, column 12.
  EXPECT_EQ(key_of(db, sel->record).substr(0, 5), "8 12 ");
  EXPECT_EQ(sel->text, "EXEC SQL SELECT A INTO :X FROM T WHERE B = 'Q' END-EXEC");
  std::vector<uint32_t> reads = related(db, ConstructModel.reads, sel->record);
  uint32_t table = db_find(db, ConstructModel.UnqualifiedDB2Table, "T", nullptr, 0);
  ASSERT_NE(table, 0u);
  EXPECT_NE(std::find(reads.begin(), reads.end(), table), reads.end());
  uint32_t literal = db_find(db, ConstructModel.Literal, "Q", nullptr, 0);
  ASSERT_NE(literal, 0u);
  // Equality rather than a search: the literal is the one record referenced, and it is keyed
  // without its quotes.
  EXPECT_EQ(related(db, ConstructModel.references, sel->record), std::vector<uint32_t>{literal});
  std::set<std::string> modified = keys(db, ConstructModel.modifies, sel->record);
  ASSERT_EQ(modified.size(), 1u);
  // The key goes on after the item's name, so the blank is part of the comparison and a longer
  // name beginning with X would not match.
  EXPECT_EQ(modified.begin()->substr(0, 2), "X ");
  // The MOVE after the block: line 9, column 12.
  bool move = false;
  for (const Stored &c : all)
    if (c.text.rfind("MOVE X TO Y", 0) == 0) {
      move = true;
      // The position shows that the main grammar took over again right behind END-EXEC, with line
      // and column still in step.
      EXPECT_EQ(key_of(db, c.record).substr(0, 5), "9 12 ");
    }
  EXPECT_TRUE(move);
  access_close(s);
}

TEST_F(ExecSql, TheCobolStatementAfterABlockIsStoredAtItsLineAndColumn) {
  create_repository();
  // No SQLCA member is written for this source, so the test looks at exit code and positions and
  // makes no demand on the messages.
  ASSERT_EQ(store("T2.CBL", program({"           STOP RUN."},
                                    {"       01  X PIC X(5).", "           EXEC SQL", "             INCLUDE SQLCA",
                                     "           END-EXEC.", "       01  Y PIC X(5)."})),
            0)
      << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  std::vector<Stored> all = stored(s, "T2.CBL");
  std::vector<std::string> seen;
  // Builds entries such as "DATA_ITEM 5 8 ..." from kind and key, so one prefix comparison covers
  // kind, line and column together.
  for (const Stored &c : all) seen.push_back(c.type.substr(0, c.type.rfind(' ')) + " " + key_of(s->construct, c.record));
  // X on line 5, the block on lines 6 to 8, Y on line 9 in Area A.
  auto at = [&](const std::string &type, const std::string &where) {
    for (const std::string &t : seen)
      if (t.rfind(type + " " + where, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(at("DATA_ITEM", "5 8 ")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(at("SQL INCLUDE", "6 12 ")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(at("DATA_ITEM", "9 8 ")) << ::testing::PrintToString(seen);
  access_close(s);
}

TEST_F(ExecSql, IncludeReadsTheMemberAsACopybook) {
  create_repository();
  // The member lies beside the source and its name is the INCLUDE operand plus .CPY. The program's
  // IF then uses SQLCODE, an item that only the member declares.
  write_file(dir_ + "/src/SQLCA.CPY", "       01  SQLCA.\n           05 SQLCODE PIC S9(9) COMP.\n");
  ASSERT_EQ(store("I1.CBL", program({"           IF SQLCODE = 0 STOP RUN.", "           STOP RUN."},
                                    {"           EXEC SQL INCLUDE SQLCA END-EXEC.", "       01  Y PIC X(5)."})),
            0)
      << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("633"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  std::vector<Stored> all = stored(s, "I1.CBL");
  EXPECT_NE(only(all, "SQL INCLUDE"), nullptr);
  EXPECT_NE(db_find(s->construct, ConstructModel.SourceFile, "SQLCA.CPY", nullptr, 0), 0u);
  bool sqlcode = false;
  // The item may be met on the member's own chain or as an expanded construct on the program's
  // chain; either one proves the member was read.
  for (const Stored &c : stored(s, "SQLCA.CPY")) sqlcode |= c.text.find("SQLCODE") != std::string::npos;
  for (const Stored &c : all) sqlcode |= c.text.rfind("05 SQLCODE", 0) == 0;
  EXPECT_TRUE(sqlcode);
  access_close(s);
}

TEST_F(ExecSql, EachStatementHeadGivesItsKind) {
  // The kinds are the stored type names letter for letter, SQL PERPARE included, so a spelling
  // changed on one side only makes its case fail.
  struct Case {
    std::vector<std::string> block;
    const char *kind;
  } const cases[] = {
      {{"           EXEC SQL DECLARE C CURSOR FOR", "               SELECT A, B FROM T WHERE A = :X", "           END-EXEC."},
       "SQL DECLARE CURSOR"},
      {{"           EXEC SQL DECLARE S STATEMENT END-EXEC."}, "SQL DECLARE STATEMENT"},
      {{"           EXEC SQL INCLUDE SQLCA END-EXEC."}, "SQL INCLUDE"},
      {{"           EXEC SQL OPEN C END-EXEC."}, "SQL OPEN"},
      {{"           EXEC SQL FETCH C INTO :X, :Y END-EXEC."}, "SQL FETCH"},
      {{"           EXEC SQL CLOSE C END-EXEC."}, "SQL CLOSE"},
      {{"           EXEC SQL INSERT INTO T (A, B) VALUES (:X, 'Z') END-EXEC."}, "SQL INSERT"},
      {{"           EXEC SQL UPDATE T SET A = :X WHERE CURRENT OF C", "           END-EXEC."}, "SQL UPDATE"},
      {{"           EXEC SQL DELETE FROM T WHERE CURRENT OF C END-EXEC."}, "SQL DELETE"},
      {{"           EXEC SQL COMMIT END-EXEC."}, "SQL COMMIT"},
      {{"           EXEC SQL ROLLBACK WORK END-EXEC."}, "SQL ROLLBACK"},
      {{"           EXEC SQL WHENEVER SQLERROR GO TO E1 END-EXEC."}, "SQL WHENEVER"},
      {{"           EXEC SQL PREPARE S FROM :X END-EXEC."}, "SQL PERPARE"},
      {{"           EXEC SQL EXECUTE S USING :X END-EXEC."}, "SQL EXECUTE"},
      {{"           EXEC SQL DESCRIBE S INTO :X END-EXEC."}, "SQL DESCRIBE"},
      {{"           EXEC SQL LOCK TABLE T IN SHARE MODE END-EXEC."}, "SQL LOCK"},
      {{"           EXEC SQL SET :X = CURRENT DATE END-EXEC."}, "SQL SET"},
      {{"           EXEC SQL CREATE TABLE T2 (A CHAR(5)) END-EXEC."}, "SQL CREATE TABLE"},
      // A head the grammar does not know keeps the block's kind.
      {{"           EXEC SQL CONNECT TO DB1 END-EXEC."}, "EXEC SQL"},
  };
  create_repository();
  int n = 0;
  for (const Case &c : cases) {
    // All cases load into one repository, which refuses a source name it already holds, so each
    // case gets its own: K1.CBL, K2.CBL and so on.
    std::string name = "K" + std::to_string(++n) + ".CBL";
    ASSERT_EQ(store(name, program(c.block, host_items())), 0) << out_;
    EXPECT_EQ(out_.find("ERROR"), std::string::npos) << c.kind << out_;
    RepoSession *s = access_open((dir_ + "/rep").c_str());
    ASSERT_NE(s, nullptr);
    // The vector is a temporary that ends with this statement, so the pointer is only compared
    // with null and never kept.
    EXPECT_NE(only(stored(s, name.c_str()), c.kind), nullptr) << c.kind;
    access_close(s);
  }
}

TEST_F(ExecSql, DeclareTableDefinesTheTableAndItsColumnsBesideTheHostStructure) {
  create_repository();
  ASSERT_EQ(store("D1.CBL", program({"           STOP RUN."},
                                    {"           EXEC SQL DECLARE EMP TABLE", "             ( EMPNO CHAR(6) NOT NULL,",
                                     "               SALARY DECIMAL(9, 2)", "             ) END-EXEC.",
                                     "       01  DCLEMP.", "           10 EMPNO PIC X(6).",
                                     "           10 SALARY PIC S9(7)V99 COMP-3."})),
            0)
      << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  std::vector<Stored> all = stored(s, "D1.CBL");
  ASSERT_NE(only(all, "SQL DECLARE TABLE"), nullptr);
  int items = 0;
  // DCLEMP, EMPNO and SALARY of the host structure make three. The two column definitions inside
  // the block must not be counted as data items.
  for (const Stored &c : all) items += c.type.rfind("DATA_ITEM", 0) == 0;
  EXPECT_EQ(items, 3);
  EXPECT_NE(db_find(db, ConstructModel.UnqualifiedDB2Table, "EMP", nullptr, 0), 0u);
  EXPECT_NE(db_find(db, ConstructModel.UnqualifiedDB2Column, "EMPNO", nullptr, 0), 0u);
  EXPECT_NE(db_find(db, ConstructModel.UnqualifiedDB2Column, "SALARY", nullptr, 0), 0u);
  access_close(s);
}

// A DCLGEN member as shops keep them: the table declaration and its host structure in a copybook
// that EXEC SQL INCLUDE brings in; the program's SELECT then reads the table and modifies the
// structure's items.
TEST_F(ExecSql, DclgenMemberIncludedAsACopybookDeclaresTheTableAndItsHostStructure) {
  create_repository();
  write_file(dir_ + "/src/DCLCUST.CPY",
             "      ******************************************************************\n"
             "      * DCLGEN TABLE(PROD.CUST)                                        *\n"
             "      ******************************************************************\n"
             "           EXEC SQL DECLARE PROD.CUST TABLE\n"
             "           ( CUSTNO                         CHAR(8) NOT NULL,\n"
             "             CNAME                          VARCHAR(30),\n"
             "             BALANCE                        DECIMAL(11, 2)\n"
             "           ) END-EXEC.\n"
             "       01  DCLCUST.\n"
             "           10 CUSTNO               PIC X(8).\n"
             "           10 CNAME.\n"
             "              49 CNAME-LEN         PIC S9(4) USAGE COMP.\n"
             "              49 CNAME-TEXT        PIC X(30).\n"
             "           10 BALANCE              PIC S9(9)V9(2) USAGE COMP-3.\n");
  ASSERT_EQ(store("C1.CBL", program({"           EXEC SQL SELECT CNAME, BALANCE",
                                     "                INTO :CNAME, :BALANCE",
                                     "                FROM PROD.CUST WHERE CUSTNO = :CUSTNO",
                                     "           END-EXEC.", "           STOP RUN."},
                                    {"           EXEC SQL INCLUDE DCLCUST END-EXEC."})),
            0)
      << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  const auto &m = ConstructModel;
  uint32_t member = db_find(db, m.SourceFile, "DCLCUST.CPY", nullptr, 0);
  ASSERT_NE(member, 0u) << out_;
  EXPECT_FALSE(related(db, m.isIncludedBy, member).empty());
  // The including statement has two successors: the chain of the member's expansions and the
  // program's next statement; both are followed.
  std::vector<Stored> all = stored(s, "DCLCUST.CPY");
  // chain() takes the first successor alone, so statements with more than one are noted here and
  // their branches walked afterwards.
  std::vector<uint32_t> todo;
  for (const Stored &c : stored(s, "C1.CBL")) {
    all.push_back(c);
    if (related(db, m.hasNext, c.record).size() > 1) todo.push_back(c.record);
  }
  // This walks every successor, including the one chain() already took, so constructs of that
  // branch enter the list twice. A kind looked up with only() must therefore lie on a single walk,
  // or the result is null.
  for (uint32_t from : todo)
    for (uint32_t next : related(db, m.hasNext, from)) {
      std::vector<Stored> more = chain(db, next);
      all.insert(all.end(), more.begin(), more.end());
    }
  EXPECT_NE(only(all, "SQL INCLUDE"), nullptr);
  EXPECT_NE(only(all, "SQL DECLARE TABLE"), nullptr);
  for (const char *column : {"CUSTNO", "CNAME", "BALANCE"})
    EXPECT_NE(db_find(db, m.UnqualifiedDB2Column, column, nullptr, 0), 0u) << column;
  const Stored *select = only(all, "SQL SELECT");
  ASSERT_NE(select, nullptr);
  std::set<std::string> modified;
  // Cutting the key at its first blank leaves the item name. CUSTNO appears in the WHERE clause
  // only and so must be absent from the modified items.
  for (const std::string &k : keys(db, m.modifies, select->record)) modified.insert(k.substr(0, k.find(' ')));
  EXPECT_EQ(modified, (std::set<std::string>{"CNAME", "BALANCE"}));
  EXPECT_FALSE(keys(db, m.reads, select->record).empty());
  access_close(s);
}

// Two levels of sub-select: EXISTS opens the one on U, and IN opens the one on V inside it. The
// last line closes both before END-EXEC, so the parser has to return twice.
std::vector<std::string> nested_block() {
  return {"           EXEC SQL SELECT A INTO :X FROM T WHERE EXISTS",
          "             (SELECT * FROM U WHERE C = 1 AND Y IN",
          "                (SELECT Z FROM V WHERE Z > 'M'))", "           END-EXEC."};
}

TEST_F(ExecSql, NestedSubSelectsReadTheirTablesAndReturnToTheBlock) {
  create_repository();
  ASSERT_EQ(store("N1.CBL", program(nested_block(), host_items())), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  std::vector<Stored> all = stored(s, "N1.CBL");
  // A non-null result also shows that the inner selects did not become SQL SELECT constructs of
  // their own.
  const Stored *sel = only(all, "SQL SELECT");
  ASSERT_NE(sel, nullptr);
  // U is read through the first subsql parser, V through the one it pushed.
  std::vector<uint32_t> reads = related(db, ConstructModel.reads, sel->record);
  for (const char *t : {"T", "U", "V"}) {
    uint32_t r = db_find(db, ConstructModel.UnqualifiedDB2Table, t, nullptr, 0);
    EXPECT_NE(r, 0u) << t;
    EXPECT_NE(std::find(reads.begin(), reads.end(), r), reads.end()) << t;
  }
  // Both literals stand in the inner selects, one numeric and one quoted, yet they are attached to
  // the outer statement.
  EXPECT_EQ(keys(db, ConstructModel.references, sel->record), (std::set<std::string>{"1", "M"}));
  access_close(s);
}

TEST_F(ExecSql, WithoutTheSubSelectTablesTheRunStopsWith630) {
  // A program directory of its own whose tables lack p_subsql.pdf.
  std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const auto &e : std::filesystem::directory_iterator(kBin)) {
    std::string f = e.path().filename().string();
    // Takes the grammar tables and message files. The executable is not needed, because the loader
    // runs in this process and the directory only reaches it through the first argument.
    if ((f.rfind("p_", 0) == 0 || f.find(".msg") != std::string::npos) && f != "p_subsql.pdf") std::filesystem::copy_file(e.path(), bin + "/" + f);
  }
  // A syntax-only run needs no repository, so none is created and the missing table is what stops
  // the run.
  EXPECT_EQ(load("N2.CBL", program(nested_block(), host_items()), {"-SYNTAX"}, bin), 1);
  EXPECT_NE(out_.find("630"), std::string::npos) << out_;
  EXPECT_NE(out_.find("subsql"), std::string::npos) << out_;
  // Severity 10 lies above the limit of 8 at which the exit code becomes 1. The value can still be
  // read because load() clears it only before the next run.
  EXPECT_EQ(kp_maxsev, 10);
}

TEST_F(ExecSql, SyntaxOnlyRunsStoreNothing) {
  // The repository exists although the run should not write to it; only then does the absence of
  // records show that nothing was stored.
  create_repository();
  std::string text = program({"           EXEC SQL DECLARE C CURSOR FOR SELECT A FROM T", "           END-EXEC.",
                              "           EXEC SQL OPEN C END-EXEC."});
  EXPECT_EQ(load("S1.CBL", text, {"-SYNTAX"}), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(db_find(s->construct, ConstructModel.SourceFile, "S1.CBL", nullptr, 0), 0u);
  EXPECT_EQ(db_find(s->construct, ConstructModel.UnqualifiedDB2Table, "T", nullptr, 0), 0u);
  access_close(s);
}

TEST_F(ExecSql, StoringWithoutAnOwnerGivesMessage46) {
  create_repository();
  load("U1.CBL", program({"           EXEC SQL COMMIT END-EXEC."}), {"-TYPE", "COBOL"});
  EXPECT_NE(out_.find("ERROR 46:"), std::string::npos) << out_;
  EXPECT_NE(out_.find("give -USER owner"), std::string::npos) << out_;
}

TEST_F(ExecSql, AfterAFailedStatementTheNextStatementsStoreAndFreeTheirTokens) {
  create_repository();
  ASSERT_EQ(store("E1.CBL", program({"           EXEC SQL SELECT FROM FROM ) END-EXEC.",
                                     "           EXEC SQL OPEN C1 END-EXEC.", "           EXEC SQL CLOSE C1 END-EXEC."})),
            0)
      << out_;
  EXPECT_NE(out_.find("ERROR"), std::string::npos) << out_;
  // The flag that keeps a failed statement's tokens ends with that statement.
  EXPECT_EQ(cobsql_keeping_tokens(), 0);
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  std::vector<Stored> all = stored(s, "E1.CBL");
  EXPECT_NE(only(all, "SQL OPEN"), nullptr);
  EXPECT_NE(only(all, "SQL CLOSE"), nullptr);
  access_close(s);
}

TEST_F(ExecSql, TwoThousandBlocksLoadAsTwoThousandStatements) {
  create_repository();
  std::vector<std::string> lines;
  // Each group of four is SELECT, DECLARE, FETCH, COMMIT. The FETCH at i names the cursor declared
  // at i - 1: i = 5 declares C5 and i = 6 fetches from it.
  for (int i = 0; i < 2000; ++i) {
    switch (i % 4) {
      // In this branch i is a multiple of 4, so i % 30 yields fifteen different tables, T0 to T28,
      // each read by many statements.
      case 0: lines.push_back("           EXEC SQL SELECT A INTO :X FROM T" + std::to_string(i % 30) + " END-EXEC."); break;
      case 1: lines.push_back("           EXEC SQL DECLARE C" + std::to_string(i) + " CURSOR FOR SELECT A FROM T END-EXEC."); break;
      case 2: lines.push_back("           EXEC SQL FETCH C" + std::to_string(i - 1) + " INTO :X, :Y END-EXEC."); break;
      default: lines.push_back("           EXEC SQL COMMIT END-EXEC."); break;
    }
  }
  ASSERT_EQ(store("B1.CBL", program(lines, host_items())), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  int sql = 0;
  // The blank after SQL matters: a block whose head was not recognised keeps the kind "EXEC SQL"
  // and would be missing from the count.
  for (const Stored &c : stored(s, "B1.CBL")) sql += c.type.rfind("SQL ", 0) == 0;
  EXPECT_EQ(sql, 2000);
  access_close(s);
}

}  // namespace
