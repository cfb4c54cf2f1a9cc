// SQL statement lifecycle and object handlers against a real repository: the statements are
// driven as the grammar actions drive them (names, handler calls, statement end), the records and
// relations they leave are read back.
#include "sqlst.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/access.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "sqlbind.h"
#include "sqllx.h"
#include "sqltest_stamp.h"

namespace {

// Build output directory; SetUp takes both the message file and the parse tables from it.
const std::string kBin = TEV_BIN_DIR;

// For rule -1 the first argument is no parser but the address where the grammar stamp goes. Other
// rules do nothing, because these tests call the statement handlers themselves.
int16_t action(void *parser_or_stamp, int16_t rule) {
  if (rule == -1) *static_cast<uint32_t *>(parser_or_stamp) = sqltest_grammar::stamp;
  return 0;
}
// Only fills the lexer argument of kp_pushparser: the plain SqlStore tests need a loader_parser to
// pass on but never run a parse with it.
int16_t no_lexer() { return -1; }

// The host side of the tests: one program in one source.
struct Host {
  // Borrowed from the fixture's session, so it is closed through the session and not here.
  DB_HANDLE *db = nullptr;
  uint32_t program = 0;
  uint32_t source = 0;
  int16_t file_code = 7;
  // Owned through this struct: new_source replaces all three lists and TearDown frees them before
  // host is cleared.
  KP_OLIST *constructs = nullptr, *lines = nullptr, *expansions = nullptr;
};
Host host;

// The callbacks capture nothing and read the global host when they are called, so new_source can
// switch source, file code and lists without binding again. Callbacks not assigned here keep the
// defaults of SqlBinding.
const SqlBinding kBinding = [] {
  SqlBinding b;
  b.database = [] { return host.db; };
  b.current_program = [] { return host.program; };
  b.storing = []() -> int16_t { return 1; };
  b.publish_position = [](SqlSourceContext *out) {
    out->constructs = host.constructs;
    out->lines = host.lines;
    out->expansions = host.expansions;
    out->source = host.source;
    out->file_code = host.file_code;
  };
  return b;
}();

// Gives each test a repository, a bound host program and a first source "A.SQL". A test drives
// handlers inside statement(), then reads the outcome back through find(), related() and keys().
// Much of the state is global, so SetUp and TearDown reset it on both sides of a test.
class SqlStore : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    commonst_reset();
    sqlst_reset();
    kp_msgload((kBin + "/loader.msg").c_str());
    kp_maxsev = 0;
    session_ = access_create("rep", "repDB", 1000);
    ASSERT_NE(session_, nullptr);
    db = host.db = session_->construct;
    strcpy(file_type, "SQL");
    // The owner becomes the middle part of the key of an unqualified table, so T is read back as
    // "T U 7". It is allocated with kp_strdup because it is released with kp_freemem.
    owner = kp_strdup("U");
    pdfdir_ = kBin + "/";
    // Points into the buffer of pdfdir_, so that string must stay unchanged until TearDown clears
    // the pointer. It has to be set before the parser is pushed, which names its grammar only as
    // "sqltest".
    kp_pdfdir = pdfdir_.data();
    loader_parser = kp_pushparser(nullptr, "sqltest", no_lexer, action);
    ASSERT_NE(loader_parser, nullptr);
    sqlbind_set(&kBinding);
    // Needs the open database and the binding, so it comes after both.
    new_source("A.SQL", 7);
    host.program = db_store(db, ConstructModel.Program, "PGM 7", nullptr, 0);
  }
  void TearDown() override {
    for (KP_SYMBOL *t : tokens_) kp_freesym(t);
    kp_ofree(&host.constructs);
    kp_ofree(&host.lines);
    kp_ofree(&host.expansions);
    kp_freeparser(loader_parser);
    loader_parser = nullptr;
    sqllx_reset();
    sqlst_reset();
    commonlx_reset();
    // The repository is closed while the state of commonst is still there; the reset follows.
    commonst_close_repository(session_);
    commonst_reset();
    sqlbind_set(nullptr);
    // Only after the lists are freed, since this overwrites the last pointers to them.
    host = Host();
    kp_freemem(owner);
    owner = nullptr;
    file_type[0] = 0;
    kp_pdfdir = nullptr;
    kp_msgunload("loader.msg");
    kp_maxsev = 0;
    RepoDirTest::TearDown();
  }

  // A new source of the run with the given file code; the statements begin again.
  void new_source(const char *name, int16_t code) {
    // Receives a result the tests do not use.
    int16_t reuse = 0;
    host.source = commonst_source_file(db, name, 0, nullptr, &reuse);
    ASSERT_NE(host.source, 0u);
    // The text form and the number in host must agree. Keys end in this code: with 7, column A of
    // table T is "A T 7".
    snprintf(current_file_code, sizeof current_file_code, "%d", code);
    host.file_code = code;
    // Lists start empty for each source, so lines and constructs of the previous one do not mix
    // in. On the first call the pointers are still null.
    for (KP_OLIST **l : {&host.constructs, &host.lines, &host.expansions}) {
      kp_ofree(l);
      *l = kp_ocreate(1);
    }
    ASSERT_EQ(commonst_line_record(db, 1, 0, host.lines), 1);
    // sqlst_begin_statement takes a non-const buffer, hence the copy; a name may have at most 31
    // characters.
    char src[32];
    strcpy(src, name);
    ASSERT_EQ(sqlst_begin_statement(src), 1);
  }

  // The fixture keeps the token and frees it in TearDown, so handlers may hold on to it for the
  // whole test.
  KP_SYMBOL *tok(const char *text) {
    KP_SYMBOL *t = kp_newsym();
    kp_settext(t, text);
    t->line = 1;
    tokens_.push_back(t);
    return t;
  }
  // The same token is passed as first and last part, so a qualified name such as "X.C" arrives as
  // one token. The outcome is left in sqlst_name, where the handler called next finds it.
  void name(const char *text) {
    KP_SYMBOL *t = tok(text);
    sqlst_qualified_name(t, t, 0);
  }

  // One statement: text, the actions in between, the end; the stored construct.
  uint32_t statement(const char *kind, const std::string &text, const std::function<void()> &actions,
                     bool ends_before_start = false) {
    // Cleared first, so the stored text holds this statement alone.
    commonlx_text_mark(COMMONLX_TEXT_RESET);
    for (char c : text) commonlx_text_add(c);
    sqlst_set_kind(kind);
    // Gives each statement a position of its own: the third one starts at offset 30 in column 3
    // and ends at 35, so it neither overlaps its neighbours nor repeats their start.
    ++column_;
    sqlst_position.start = 10 * column_;
    sqlst_position.start_line = 1;
    sqlst_position.start_column = column_;
    actions();
    // With ends_before_start the end is one less than the start, for example 29 against 30, which
    // makes sqlst_end_statement refuse the statement and return 0.
    sqlst_position.end = ends_before_start ? sqlst_position.start - 1 : sqlst_position.start + 5;
    return sqlst_end_statement(db, loader_parser, sqlst_kind, 1, host.constructs, host.lines);
  }

  // Returns 0 when no record has the key.
  uint32_t find(DB_TYPE *type, const char *key) { return db_find(db, type, key, nullptr, 0); }
  // A record number of 0 counts as unrelated without asking the database, so false alone does not
  // prove that both records exist.
  bool related(DB_TYPE *rel, uint32_t a, uint32_t b) { return a && b && db_isrel(db, rel, a, b) == 2; }
  std::vector<std::string> keys(DB_TYPE *rel, uint32_t rec) { return keys_of(db, db_findrel(db, rel, rec)); }

  // Replays the call order of a CREATE TABLE: table, columns, collected key names, primary key,
  // closing call. Returns the construct's record.
  uint32_t create_table(const char *table, std::vector<const char *> columns, std::vector<const char *> key = {}) {
    return statement("SQL CREATE TABLE", std::string("CREATE TABLE ") + table, [&] {
      name(table);
      sqlst_create_table(tok(table), sqllx_case.table);
      for (const char *c : columns) sqlst_create_table(tok(c), sqllx_case.column);
      for (size_t i = 0; i < key.size(); ++i) {
        name(key[i]);
        // 1 starts the name list and 2 adds to it, so a key of A and B is passed as 1, then 2. The
        // primary call below uses the finished list.
        sqlst_name_list(i == 0 ? 1 : 2);
      }
      if (!key.empty()) sqlst_create_table(nullptr, sqllx_case.primary);
      sqlst_create_table(nullptr, sqllx_case.sql);
    });
  }

  template <class F>
  std::string capture(F f) {
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  RepoSession *session_ = nullptr;
  DB_HANDLE *db = nullptr;
  std::string pdfdir_;
  std::vector<KP_SYMBOL *> tokens_;
  // Counts the statements of a test and goes on across new_source, so positions do not repeat
  // within the test.
  int16_t column_ = 0;
};

TEST_F(SqlStore, CreateTableStoresTableOwnerColumnsAndKey) {
  VeltModel &m = ConstructModel;
  uint32_t c = create_table("T", {"A", "B"}, {"A"});
  ASSERT_NE(c, 0u);
  // The key is table, owner and file code; a column's key below is column, table and file code.
  uint32_t t = find(m.DB2Table, "T U 7");
  ASSERT_NE(t, 0u);
  uint32_t a = find(m.DB2Column, "A T 7"), b = find(m.DB2Column, "B T 7");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(related(m.hasInstances, find(m.UnqualifiedDB2Table, "T"), t));
  EXPECT_TRUE(related(m.owns, find(m.DB2Owner, "U"), t));
  EXPECT_EQ(keys(m.defines, t), (std::vector<std::string>{"A T 7", "B T 7"}));
  EXPECT_EQ(keys(m.isKeyedBy, t), (std::vector<std::string>{"A T 7"}));
  EXPECT_TRUE(related(m.hasInstances, find(m.UnqualifiedDB2Column, "A"), a));
  EXPECT_TRUE(related(m.hasInstances, find(m.UnqualifiedDB2Column, "B"), b));
  // The program declares the table, while the statement's construct defines the table and its
  // columns.
  EXPECT_TRUE(related(m.declares, host.program, t));
  EXPECT_EQ(keys(m.defines, c), (std::vector<std::string>{"T U 7", "A T 7", "B T 7"}));
  char type[64] = "";
  // The inverse relation leads from the construct back to its construct type; the result list must
  // be freed after use.
  uint32_t *types = db_findrel(db, m.identifies->inverse, c);
  ASSERT_NE(types, nullptr);
  db_read(db, types[0], type, nullptr, 0);
  db_freeresult(types);
  EXPECT_STREQ(type, "SQL CREATE TABLE 7");

  // Loading it again finds every record: no second record with the same key.
  sqlst_reset();
  char src[] = "A.SQL";
  ASSERT_EQ(sqlst_begin_statement(src), 1);
  // This statement has a new position and so a construct of its own. Only the table, column and
  // owner records can coincide with those of the first load, and with the run state reset they
  // have to be found in the repository.
  ASSERT_NE(create_table("T", {"A", "B"}, {"A"}), 0u);
  EXPECT_EQ(keys(m.hasInstances, find(m.UnqualifiedDB2Table, "T")), (std::vector<std::string>{"T U 7"}));
  EXPECT_EQ(keys(m.defines, t), (std::vector<std::string>{"A T 7", "B T 7"}));
  EXPECT_EQ(keys(m.hasInstances, find(m.UnqualifiedDB2Column, "A")), (std::vector<std::string>{"A T 7"}));
  EXPECT_EQ(keys(m.owns, find(m.DB2Owner, "U")), (std::vector<std::string>{"T U 7"}));
}

TEST_F(SqlStore, FirstStatementWithoutOwnerStopsTheRun) {
  kp_freemem(owner);
  // Set to null as well as freed, because TearDown frees owner again.
  owner = nullptr;
  char src[] = "b.sql";
  std::string out = capture([&] { EXPECT_EQ(sqlst_begin_statement(src), 0); });
  // SetUp set the highest severity to 0, so the 10 is left by the refused start.
  EXPECT_EQ(kp_maxsev, 10);
  EXPECT_NE(out.find("46"), std::string::npos) << out;
  EXPECT_NE(out.find("no owner is given"), std::string::npos) << out;
}

TEST_F(SqlStore, ReadsAndUpdatesOfOneTableGiveOneUpdatesRelation) {
  VeltModel &m = ConstructModel;
  create_table("T", {"A"});
  uint32_t t = find(m.DB2Table, "T U 7");
  // Here the read (the lock) comes before the update; the next statement has them the other way
  // round. In both orders the update must displace the read.
  uint32_t c1 = statement("SQL UPDATE", "LOCK T; UPDATE T", [&] {
    name("T");
    sqlst_lock_table(sqllx_case.table);
    sqlst_update_table(sqllx_case.table);
  });
  uint32_t c2 = statement("SQL UPDATE", "UPDATE T ... FROM T", [&] {
    name("T");
    sqlst_update_table(sqllx_case.table);
    // Set by hand, as no grammar action runs here to do it before sqlst_select.
    sqlst_select_seen = 1;
    sqlst_select(nullptr, tok("T"), nullptr);
  });
  for (uint32_t c : {c1, c2}) {
    ASSERT_NE(c, 0u);
    EXPECT_TRUE(related(m.updates, c, t));
    EXPECT_FALSE(related(m.reads, c, t));
  }
  // A table the statement defines and reads has both relations.
  uint32_t c3 = create_table("V", {"X"});
  uint32_t v = find(m.DB2Table, "V U 7");
  // The text names W, but both handler calls get V. Relations follow from the calls, so V ends up
  // both defined and read.
  uint32_t c4 = statement("SQL CREATE TABLE", "CREATE TABLE W LIKE V", [&] {
    name("V");  // a table made like itself: defined and read
    sqlst_create_table(tok("V"), sqllx_case.table);
    sqlst_create_table(tok("V"), sqllx_case.like);
  });
  EXPECT_NE(c3, 0u);
  EXPECT_TRUE(related(m.defines, c4, v));
  EXPECT_TRUE(related(m.reads, c4, v));
}

TEST_F(SqlStore, BuiltinNamesAreNeverColumns) {
  VeltModel &m = ConstructModel;
  uint32_t c = statement("SQL SELECT", "SELECT COUNT(*), date, VARGRAPHIC, EXISTS, X", [&] {
    // Mixed spellings such as "date" and "Exists" show that the check ignores case. "DAYS" is not
    // in the text at all, which does not matter, because only the handler calls create references.
    for (const char *n : {"COUNT", "date", "VARGRAPHIC", "Exists", "DAYS", "X"}) {
      name(n);
      sqlst_column_reference(sqlst_role.reads, nullptr);
    }
  });
  ASSERT_NE(c, 0u);
  EXPECT_EQ(keys(m.reads, c), (std::vector<std::string>{"X"}));
  // The wildcard lists all unqualified columns in the repository, so a stray record would show
  // even without a relation to it.
  EXPECT_EQ(keys_of(db, db_findmatch(db, "UnqualifiedDB2Column", "*", 0)), (std::vector<std::string>{"X"}));
  // Nor as a column of a table.
  create_table("T", {"DATE", "K"});
  EXPECT_EQ(keys(m.defines, find(m.DB2Table, "T U 7")), (std::vector<std::string>{"K T 7"}));
}

TEST_F(SqlStore, CorrelationNameResolvesToTheTablesColumn) {
  VeltModel &m = ConstructModel;
  create_table("T", {"C"});
  uint32_t col = find(m.DB2Column, "C T 7");
  uint32_t c = statement("SQL DELETE", "DELETE FROM T X WHERE X.C = 1 AND Q.Z = 2", [&] {
    name("T");
    // Registers X as another name for T, which has to happen before X.C is looked up; X.C then
    // resolves to the key "C T 7".
    sqlst_delete_from(sqllx_case.table, tok("X"));
    name("X.C");
    sqlst_column_reference(sqlst_role.reads, nullptr);
    name("Q.Z");
    sqlst_column_reference(sqlst_role.reads, nullptr);
  });
  ASSERT_NE(c, 0u);
  EXPECT_TRUE(related(m.reads, c, col));
  // A DELETE counts as an update of its table.
  EXPECT_TRUE(related(m.updates, c, find(m.DB2Table, "T U 7")));
  // The unknown qualifier ends as the bare column name.
  EXPECT_TRUE(related(m.reads, c, find(m.UnqualifiedDB2Column, "Z")));
  // The qualifier must not slip into the key of the fallback record.
  EXPECT_EQ(find(m.UnqualifiedDB2Column, "Q Z"), 0u);
}

TEST_F(SqlStore, QualifiedNameFindsTheOwnersInstanceElseTheUnqualifiedTable) {
  VeltModel &m = ConstructModel;
  // The qualifier takes the place of the default owner, which makes the key "T Q 7" instead of "T
  // U 7".
  create_table("Q.T", {"A"});
  uint32_t qt = find(m.DB2Table, "T Q 7");
  ASSERT_NE(qt, 0u);
  // A later run: the column cache no longer knows T.
  sqlst_reset();
  new_source("B.SQL", 8);
  // Q.T finds its instance although that was stored under file code 7 and this source has 8. R.T
  // below has no instance with owner R and falls back to the unqualified T.
  uint32_t c1 = statement("SQL LOCK", "LOCK TABLE Q.T", [&] {
    name("Q.T");
    sqlst_lock_table(sqllx_case.table);
  });
  uint32_t c2 = statement("SQL LOCK", "LOCK TABLE R.T", [&] {
    name("R.T");
    sqlst_lock_table(sqllx_case.table);
  });
  uint32_t ut = find(m.UnqualifiedDB2Table, "T");
  EXPECT_TRUE(related(m.reads, c1, qt));
  EXPECT_FALSE(related(m.reads, c1, ut));
  EXPECT_TRUE(related(m.reads, c2, ut));
  // The program gets the same targets as its two statements, one relation for each.
  EXPECT_TRUE(related(m.reads, host.program, qt));
  EXPECT_TRUE(related(m.reads, host.program, ut));
}

TEST_F(SqlStore, DeclareTableInOneFileSuppliesColumnsToTheNext) {
  VeltModel &m = ConstructModel;
  statement("SQL DECLARE TABLE", "DECLARE D TABLE (K CHAR(2))", [&] {
    name("D");
    // A declared table is passed with the case "all" where create_table uses "table", and no
    // closing call follows.
    sqlst_create_table(tok("D"), sqllx_case.all);
    sqlst_create_table(tok("K"), sqllx_case.column);
  });
  uint32_t k = find(m.DB2Column, "K D 7");
  ASSERT_NE(k, 0u);
  // No sqlst_reset here, unlike the test before: the columns learned from the first source must
  // survive the change of source.
  new_source("B.SQL", 8);
  uint32_t c = statement("SQL SELECT", "SELECT K FROM D", [&] {
    name("K");
    // K is referenced before D is named, as in the text of a SELECT, so it can only be matched to
    // D's column once the FROM clause is known.
    sqlst_column_reference(sqlst_role.reads, nullptr);
    sqlst_select(nullptr, tok("D"), nullptr);
  });
  ASSERT_NE(c, 0u);
  EXPECT_TRUE(related(m.reads, c, k));
  EXPECT_TRUE(related(m.reads, c, find(m.DB2Table, "D U 7")));
  EXPECT_FALSE(related(m.reads, c, find(m.UnqualifiedDB2Column, "K")));
}

TEST_F(SqlStore, StatementNotStoredRelatesNothingToTheOneBefore) {
  VeltModel &m = ConstructModel;
  uint32_t c1 = statement("SQL SELECT", "SELECT A", [&] {
    name("A");
    sqlst_column_reference(sqlst_role.reads, nullptr);
  });
  ASSERT_NE(c1, 0u);
  std::string out = capture([&] {
    // The column and the table are both queued before the end is refused. What is queued must be
    // dropped, or it would attach to another statement.
    EXPECT_EQ(statement("SQL SELECT", "SELECT Z", [&] {
      name("Z");
      sqlst_column_reference(sqlst_role.reads, nullptr);
      name("T");
      sqlst_lock_table(sqllx_case.table);
    }, true), 0u);
  });
  EXPECT_NE(out.find("ends before it starts"), std::string::npos) << out;
  EXPECT_EQ(keys(m.reads, c1), (std::vector<std::string>{"A"}));
  EXPECT_EQ(find(m.UnqualifiedDB2Column, "Z"), 0u);
  // An empty queue shows that the next statement inherits nothing.
  EXPECT_EQ(sqlst_pending_count(), 0);
}

TEST_F(SqlStore, SelectWithoutAHeadStartsASelectStatement) {
  sqlst_clear_kind();
  // An end (5) before the start (9) means that no statement is open. The call then returns 1 and
  // fills in "SQL SELECT" only where no kind is set, so "SQL INSERT" stays. With the end at 20 it
  // returns 0.
  sqlst_position.end = 5;
  sqlst_position.start = 9;
  EXPECT_EQ(sqlst_select_start(), 1);
  EXPECT_STREQ(sqlst_kind, "SQL SELECT");
  sqlst_set_kind("SQL INSERT");
  EXPECT_EQ(sqlst_select_start(), 1);
  EXPECT_STREQ(sqlst_kind, "SQL INSERT");
  sqlst_position.end = 20;
  EXPECT_EQ(sqlst_select_start(), 0);
}

TEST_F(SqlStore, SecondCreateIndexReportsAndRelatesNoKeys) {
  VeltModel &m = ConstructModel;
  create_table("T", {"A", "B"});
  auto index = [&](const char *column) {
    return statement("SQL CREATE INDEX", "CREATE INDEX I ON T", [&] {
      name("I");
      sqlst_create_index(tok("I"), sqllx_case.index);
      name("T");
      sqlst_create_index(tok("T"), sqllx_case.table);
      sqlst_create_index(tok(column), sqllx_case.column);
      sqlst_create_index(nullptr, sqllx_case.sql);
    });
  };
  ASSERT_NE(index("A"), 0u);
  uint32_t i = find(m.DB2Index, "I U 7");
  EXPECT_TRUE(related(m.indexes, i, find(m.DB2Table, "T U 7")));
  // Column B differs from the first index's A, so a key relation added by mistake would appear in
  // the list below.
  std::string out = capture([&] { index("B"); });
  EXPECT_NE(out.find("already exists"), std::string::npos) << out;
  EXPECT_EQ(keys(m.isKeyedBy, i), (std::vector<std::string>{"A T 7"}));
}

TEST_F(SqlStore, ViewReadsItsBaseTableAndLiteralsAreReferenced) {
  VeltModel &m = ConstructModel;
  create_table("T", {"A"});
  uint32_t c = statement("SQL CREATE VIEW", "CREATE VIEW V (X) AS SELECT A FROM T WHERE A = 'K'", [&] {
    name("V");
    sqlst_create_view(sqllx_case.view);
    name("X");
    // The view's column names go through the name list, which the column case then turns into "X V
    // 7".
    sqlst_name_list(1);
    sqlst_create_view(sqllx_case.column);
    // The token still has its quotes; the literal is stored without them, as K.
    sqlst_column_reference(sqlst_role.reads, tok("'K'"));
    sqlst_select(nullptr, tok("T"), nullptr);
    sqlst_create_view(sqllx_case.sql);
  });
  uint32_t v = find(m.DB2View, "V U 7"), t = find(m.DB2Table, "T U 7");
  ASSERT_NE(v, 0u);
  // The view itself reads T, and so does the statement that creates it.
  EXPECT_TRUE(related(m.reads, v, t));
  EXPECT_TRUE(related(m.defines, v, find(m.DB2Column, "X V 7")));
  EXPECT_TRUE(related(m.hasInstances, find(m.UnqualifiedDB2View, "V"), v));
  EXPECT_TRUE(related(m.defines, c, v));
  EXPECT_TRUE(related(m.reads, c, t));
  uint32_t lit = find(m.Literal, "K");
  EXPECT_TRUE(related(m.references, c, lit));
  EXPECT_TRUE(related(m.references, host.program, lit));
}

TEST_F(SqlStore, NamesAndPendingTableRefuseWhatDoesNotFit) {
  std::string longname(200, 'N');
  // 200 characters exceed the limit of 127, and the refusal leaves an empty name instead of a
  // shortened one.
  std::string out = capture([&] { name(longname.c_str()); });
  EXPECT_STREQ(sqlst_name, "");
  EXPECT_NE(out.find("longer than 127 characters is refused"), std::string::npos) << out;
  out = capture([&] {
    name("A.B.C");
    EXPECT_EQ(sqlst_table_reference(sqllx_case.table, sqlst_name, sqlst_role.reads), 0);
  });
  EXPECT_NE(out.find("more than one qualifier"), std::string::npos) << out;
  // The pending table: 4096 entries, then refusals with a message.
  VeltModel &m = ConstructModel;
  std::vector<uint32_t> records;
  // The bound is inclusive, so there is one record more than the table holds: R0 to R4096. The
  // last one is kept for the refused call, whose message must name it.
  for (int i = 0; i <= SQLST_PENDING_MAX; ++i)
    records.push_back(db_store(db, m.UnresolvedObject, ("R" + std::to_string(i)).c_str(), nullptr, 0));
  for (int i = 0; i < SQLST_PENDING_MAX; ++i) ASSERT_EQ(sqlst_add_pending_relation(records[i], m.reads), 1);
  out = capture([&] { EXPECT_EQ(sqlst_add_pending_relation(records.back(), m.reads), 0); });
  EXPECT_NE(out.find("R4096"), std::string::npos) << out;
  // The refused entry leaves the count as it was.
  EXPECT_EQ(sqlst_pending_count(), SQLST_PENDING_MAX);
}

// The lexer under a parse that stores its statements, as the grammar actions do: a statement
// starts at its first token (rule 8) and ends at its ';' (rule 5).
int16_t store_action(void *parser_or_stamp, int16_t rule) {
  // Has to be tested before the cast to a parser below, since in this call the argument points to
  // the stamp.
  if (rule == -1) {
    *static_cast<uint32_t *>(parser_or_stamp) = sqltest_grammar::stamp;
    return 0;
  }
  KP_PIB *p = static_cast<KP_PIB *>(parser_or_stamp);
  if (rule == 8) {
    // Clears the kind left by the previous statement before the new one is set at the current
    // token.
    sqlst_clear_kind();
    sqlst_set_kind_at(p, p->lval, "SQL TEST");
  } else if (rule == 5) {
    // The end position must be set first, because sqlst_end_statement works with it.
    sqlst_mark_end(p);
    sqlst_end_statement(host.db, p, sqlst_kind, 1, host.constructs, host.lines);
  }
  return 0;
}

// Replaces the idle parser of SqlStore by one that reads a file through the real lexer, so
// positions, lines and text come from the source and not from statement().
class SqlLoad : public SqlStore {
 protected:
  // Parses the source with storing on; the constructs of kind "SQL TEST" as key -> text.
  std::map<std::string, std::string> load(const std::string &text, std::string *out = nullptr) {
    std::string path = dir_ + "/s.sql";
    write_file(path, text);
    // SetUp's parser is released first, since the pointer is overwritten two lines below.
    kp_freeparser(loader_parser);
    loader_input = kp_open(nullptr, path.c_str(), 0);
    loader_parser = kp_pushparser(nullptr, "sqltest", sqllx_next_token, store_action);
    sqllx_free_form = 1;
    std::map<std::string, std::string> result;
    // The empty map makes the caller's comparison fail.
    if (!loader_input || !loader_parser) return result;
    char src[] = "S.SQL";
    testing::internal::CaptureStdout();
    EXPECT_EQ(sqlst_begin_statement(src), 1);
    EXPECT_EQ(kp_parse(&loader_parser), 0);
    std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    kp_close(loader_input);
    loader_input = nullptr;
    uint32_t type = find(ConstructModel.ConstructType, "SQL TEST 7");
    uint32_t *list = db_findrel(db, ConstructModel.identifies, type);
    // The list ends with a 0 and may itself be null.
    for (uint32_t *c = list; c && *c; ++c) {
      char key[64] = "";
      // The buffer is zeroed, so the text read from it ends in a zero byte when the record is
      // shorter than the buffer.
      std::vector<uint8_t> data(1100, 0);
      db_read(db, *c, key, data.data(), static_cast<int16_t>(data.size()));
      // The record starts with the statement's offset, low byte first. The top byte is widened to
      // unsigned before the shift, so it cannot reach a sign bit.
      uint32_t start = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
      // The offset goes in front of the text, as in "0 SELECT A FROM T;".
      result[key] = std::to_string(start) + " " + reinterpret_cast<char *>(&data[CONSTRUCT_TEXT]);
    }
    db_freeresult(list);
    return result;
  }
  uint32_t line_data(const char *key) {
    uint8_t d[4] = {};
    if (!db_find(db, ConstructModel.LineNo, key, d, 4)) return 0xFFFFFFFF;
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
  }
};

TEST_F(SqlLoad, LfAndCrLfGiveTheSameLinesAndStatements) {
  for (bool cr : {false, true}) {
    SCOPED_TRACE(cr ? "CR LF" : "LF");
    // Rebuilds the fixture for each kind of line end, so the second pass does not meet the records
    // of the first.
    TearDown();
    SetUp();
    std::string e = cr ? "\r\n" : "\n";
    std::string out;
    auto constructs = load("SELECT A" + e + "  FROM T;" + e + "UPDATE" + e + " T;" + e, &out);
    const uint32_t line3 = cr ? 21 : 19;
    EXPECT_EQ(constructs, (std::map<std::string, std::string>{{"1 1 1 0 7", "0 SELECT A FROM T;"},
                                                              {"3 1 1 0 7", std::to_string(line3) + " UPDATE T;"}}))
        << out;
    EXPECT_EQ(line_data("1 7"), 0u);
    EXPECT_EQ(line_data("2 7"), cr ? 10u : 9u);
    EXPECT_EQ(line_data("3 7"), line3);
    EXPECT_EQ(line_data("4 7"), cr ? 29u : 26u);
  }
}

TEST_F(SqlLoad, LongStatementIsStoredInPieces) {
  std::string text = "SELECT";
  // Each item such as " C1000," has 7 characters, so the statement comes to 6 + 250*7 + 10 = 1766
  // and does not fit into one record.
  for (int i = 0; i < 250; ++i) text += " C" + std::to_string(1000 + i) + ",";
  text += " X FROM T;\n";
  auto constructs = load(text);
  ASSERT_EQ(constructs.size(), 2u);
  // The map is ordered by key, so its first entry is the piece that starts the statement.
  std::string first = constructs.begin()->second, second = constructs.rbegin()->second;
  EXPECT_EQ(first.substr(0, 9), "0 SELECT ");
  EXPECT_GT(first.size(), 900u);
  EXPECT_EQ(second.substr(second.size() - 10), " X FROM T;");
  // Together the pieces hold the statement, each token in one piece.
  std::string joined = first.substr(2) + " " + second.substr(second.find(' ') + 1);
  // To join the pieces, the offset in front of each is cut off ("0 " for the first, up to the
  // first space for the second) and one space is put back at the break. The source's final line
  // feed is left out of the comparison.
  EXPECT_EQ(joined, text.substr(0, text.size() - 1));
}

// The COBOL side as a binding: a data-name table of GRP (01), ITEM (05 under GRP) and FLAG (88
// under ITEM); queued references and marks are recorded.
struct FakeItem {
  const char *name;
  uint32_t record;
  int16_t level;
  int parent;  // index, -1 none
};
// parent is an index into this array, so the order of the entries matters: FLAG points to ITEM,
// and ITEM to GRP.
const FakeItem kItems[] = {{"GRP", 101, 1, -1}, {"ITEM", 102, 5, 0}, {"FLAG", 103, 88, 1}};
std::vector<std::string> queued, marks;
std::vector<int> groups_left;  // qualifying group items still to give for the current name
uint32_t flushed = 0;

// A call with first set looks up the name; further calls with 0 hand out its groups one at a time
// until 0 is returned. "ITEM GRP" gives ITEM, then GRP, then 0, while a name without a space gives
// just the item. The words after the space are not compared.
int16_t fake_find(const char *name, int16_t first, SqlDataItem *out) {
  if (first) {
    groups_left.clear();
    std::string n = name;
    std::string item = n.substr(0, n.find(' '));
    for (int i = 0; i < 3; ++i) {
      if (item != kItems[i].name) continue;
      if (n.find(' ') != std::string::npos)
        for (int p = kItems[i].parent; p >= 0; p = kItems[p].parent) groups_left.push_back(p);
      *out = {const_cast<char *>(kItems[i].name), kItems[i].record, kItems[i].level,
              kItems[i].parent >= 0 ? const_cast<char *>(kItems[kItems[i].parent].name) : nullptr,
              kItems[i].parent >= 0 ? kItems[kItems[i].parent].record : 0u};
      return 1;
    }
    return 0;
  }
  if (groups_left.empty()) return 0;
  // Taken from the front, so the nearest group comes first.
  const FakeItem &g = kItems[groups_left.front()];
  groups_left.erase(groups_left.begin());
  *out = {const_cast<char *>(g.name), g.record, g.level, nullptr, 0};
  return 1;
}

// An unknown record is shown by its number, which makes an unexpected entry readable when a
// comparison fails.
std::string item_name(uint32_t record) {
  for (const FakeItem &i : kItems)
    if (i.record == record) return i.name;
  return std::to_string(record);
}

SqlBinding cobol_binding() {
  SqlBinding b = kBinding;
  b.find_data_name = fake_find;
  // The entry passed is the name pointer that fake_find put first in the SqlDataItem, so it can be
  // read as text.
  b.mark_data_item = [](void *entry, int16_t mark) {
    marks.push_back(std::string(static_cast<char *>(entry)) + " " + std::to_string(mark));
  };
  b.add_pending = [](uint32_t record, DB_TYPE *rel, int16_t mark) {
    queued.push_back(item_name(record) + " " + rel->name + " " + std::to_string(mark));
  };
  b.flush_pending = [](uint32_t construct) { flushed = construct; };
  return b;
}

TEST_F(SqlStore, HostVariablesQueueTheirItemsAndGroups) {
  // Static, because sqlbind_set is given its address and the binding stays set until TearDown,
  // after this function has returned.
  static SqlBinding b;
  b = cobol_binding();
  sqlbind_set(&b);
  queued.clear();
  marks.clear();
  VeltModel &m = ConstructModel;
  uint32_t c = statement("SQL UPDATE", "UPDATE T SET A = :GRP.ITEM WHERE :FLAG AND :NOPE", [&] {
    name(":GRP.ITEM");
    sqlst_column_reference(sqlst_role.reads, nullptr);
    name(":FLAG");
    // FLAG has level 88, a condition on ITEM. Updating it therefore references FLAG itself but
    // modifies the parent: "FLAG references 1", then "ITEM modifies 1".
    sqlst_column_reference(sqlst_role.updates, nullptr);
    name(":NOPE");
    sqlst_column_reference(sqlst_role.reads, nullptr);
  });
  ASSERT_NE(c, 0u);
  EXPECT_EQ(queued, (std::vector<std::string>{"ITEM references 1", "GRP references 1", "FLAG references 1",
                                              "ITEM modifies 1"}));
  EXPECT_EQ(marks, (std::vector<std::string>{"ITEM 1", "GRP 1", "FLAG 1", "ITEM 2"}));
  // The queue is flushed with the construct just stored, which ties the queued items to it.
  EXPECT_EQ(flushed, c);
  // A name the program does not define is an unresolved object the statement reads.
  EXPECT_TRUE(related(m.reads, c, find(m.UnresolvedObject, "NOPE")));
}

TEST_F(SqlStore, AliasNameGivesTheTablesColumns) {
  VeltModel &m = ConstructModel;
  create_table("T", {"C"});
  statement("SQL CREATE ALIAS", "CREATE ALIAS AL FOR T", [&] {
    name("AL");
    sqlst_create_alias(sqllx_case.alias);
    name("T");
    sqlst_create_alias(sqllx_case.table);
  });
  uint32_t al = find(m.DB2Alias, "AL U 7"), t = find(m.DB2Table, "T U 7");
  EXPECT_TRUE(related(m.reads, al, t));
  uint32_t c = statement("SQL SELECT", "SELECT AL.C", [&] {
    // AL has no columns of its own; the lookup goes through the alias to T and finds "C T 7".
    name("AL.C");
    sqlst_column_reference(sqlst_role.reads, nullptr);
  });
  EXPECT_TRUE(related(m.reads, c, find(m.DB2Column, "C T 7")));
}

TEST_F(SqlStore, EmbeddedStatementStartsAtItsExecToken) {
  KP_SYMBOL *exec = tok("EXEC");
  exec->line = 4;
  exec->column = 12;
  KP_SYMBOL *select = tok("SELECT");
  select->line = 5;
  select->column = 16;
  sqlst_set_kind("UNKNOWN");
  sqlst_set_kind_at(loader_parser, exec, "EXEC SQL");
  sqlst_set_kind_at(loader_parser, select, "SQL SELECT");
  EXPECT_STREQ(sqlst_kind, "SQL SELECT");
  EXPECT_EQ(sqlst_position.start_line, 4);
  EXPECT_EQ(sqlst_position.start_column, 12);
  // Outside a block a kind starts the statement at its token.
  sqlst_set_kind_at(loader_parser, select, "SQL FETCH");
  EXPECT_EQ(sqlst_position.start_line, 5);
  EXPECT_EQ(sqlst_position.start_column, 16);
}

TEST_F(SqlStore, LoaderStandInsReplaceTheProgramRelation) {
  static SqlBinding b;
  // Static so that the callback, which captures nothing, can reach it; cleared above in case the
  // test is repeated.
  static std::vector<std::string> calls;
  calls.clear();
  b = kBinding;
  b.relate_to_program = [](uint32_t record, DB_TYPE *rel) -> int16_t {
    char key[64] = "";
    db_read(host.db, record, key, nullptr, 0);
    calls.push_back(std::string(key) + " " + rel->name);
    return 1;
  };
  sqlbind_set(&b);
  create_table("T", {"A"});
  // The callback sees the table but not its column, and it is given the relation "defines", where
  // the built-in path records "declares" on the program.
  EXPECT_EQ(calls, (std::vector<std::string>{"T U 7 defines"}));
  EXPECT_FALSE(related(ConstructModel.declares, host.program, find(ConstructModel.DB2Table, "T U 7")));
}

TEST_F(SqlStore, DropGrantSynonymAndCommentStatements) {
  VeltModel &m = ConstructModel;
  create_table("T", {"A"});
  create_table("S", {"B"});
  uint32_t t = find(m.DB2Table, "T U 7"), s = find(m.DB2Table, "S U 7");
  uint32_t drop = statement("SQL DROP", "DROP TABLE T", [&] {
    name("T");
    sqlst_drop(sqllx_case.table);
  });
  EXPECT_TRUE(related(m.updates, drop, t));
  uint32_t grant = statement("SQL GRANT TABLE", "GRANT SELECT ON T, S TO PUBLIC", [&] {
    name("T");
    sqlst_name_list(1);
    name("S");
    sqlst_name_list(2);
    sqlst_grant_tables();
  });
  EXPECT_TRUE(related(m.reads, grant, t));
  EXPECT_TRUE(related(m.reads, grant, s));
  uint32_t syn = statement("SQL CREATE SYNONYM", "CREATE SYNONYM SY FOR S", [&] {
    // The existing table goes through name() and the new synonym is the token. An alias is
    // different: both of its names go through name(), in two calls.
    name("S");
    sqlst_create_synonym(tok("SY"));
  });
  uint32_t sy = find(m.DB2Synonym, "SY U 7");
  EXPECT_TRUE(related(m.defines, syn, sy));
  EXPECT_TRUE(related(m.reads, sy, s));
  uint32_t comment = statement("SQL COMMENT ON", "COMMENT ON COLUMN S.B IS 'X'", [&] {
    name("S.B");
    // A comment on a column reads the column and also its table.
    sqlst_comment_on(sqllx_case.column);
  });
  EXPECT_TRUE(related(m.reads, comment, find(m.DB2Column, "B S 7")));
  EXPECT_TRUE(related(m.reads, comment, s));
  // An unknown case is an internal error, not a record.
  std::string out = capture([&] { EXPECT_EQ(sqlst_create_alias(sqllx_case.unique), 0); });
  EXPECT_NE(out.find("Internal error: unknown case"), std::string::npos) << out;
}

TEST_F(SqlStore, ProgramReadsMoveFromTheUnqualifiedTableToItsInstance) {
  VeltModel &m = ConstructModel;
  // The program reads T before any instance is known, then T is created.
  statement("SQL SELECT", "SELECT X FROM T", [&] { sqlst_select(nullptr, tok("T"), nullptr); });
  uint32_t ut = find(m.UnqualifiedDB2Table, "T");
  ASSERT_TRUE(related(m.reads, host.program, ut));
  create_table("T", {"X"});
  uint32_t t = find(m.DB2Table, "T U 7");
  // This later read finds the new instance and moves the program's relation to it; the one to the
  // unqualified table is removed.
  statement("SQL LOCK", "LOCK TABLE T", [&] {
    name("T");
    sqlst_lock_table(sqllx_case.table);
  });
  EXPECT_TRUE(related(m.reads, host.program, t));
  EXPECT_FALSE(related(m.reads, host.program, ut));
}

}  // namespace
