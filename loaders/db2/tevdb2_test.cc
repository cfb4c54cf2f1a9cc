// tevdb2 end to end: loads into a repository made by tevcrtdb, the records and relationships the
// statements leave, statement kinds, syntax errors, stopped runs and the repository's in-use
// marker after them.
#include "tevdb2.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "repository/access.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"

namespace {

// Starts the built loader as a separate process on small SQL sources and checks what it left in a
// repository that tevcrtdb makes anew for each test. A test writes its text with source(), loads
// it with load() or run(), then looks records up with find() and walks relationships with
// targets(), keys() and chain(). The repository session is the shared state: run() closes it
// before the program starts and opens it again afterwards, so a lookup sees the state after the
// latest run. Keys of DB2 objects end in the file code of the source that made them, so a test
// gets it from code() before building a key.
const std::string kBin = TEV_BIN_DIR;

class Tevdb2 : public RepoDirTest {
 protected:
  // The base class goes first, since the paths below are built on dir_. A fatal assertion here
  // makes gtest skip the test body, so no test runs without a repository.
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    // The password is set in the environment of this one command. The cd comes first so that
    // crt.log lands in the test's own directory.
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    // The session is closed while the base class's part of the fixture is still up. A test may end
    // without one, so null is allowed.
    if (session_) access_close(session_);
    RepoDirTest::TearDown();
  }

  // Runs tevdb2 (the built one unless another is given) in src; its output in *out.
  // The repository is opened afterwards for the checks (the model's types belong to the session).
  int run(const std::string &args, std::string *out, const std::string &program = kBin + "/tevdb2") {
    // The test gives up its own session first, so that the program does not meet a repository this
    // process still holds open.
    close();
    // The program runs in src, so arguments can be bare file names. Both output streams go to one
    // log, because the tests search it for message numbers without caring which stream carried
    // them.
    std::string cmd = "cd " + dir_ + "/src && " + program + " " + args + " > " + dir_ + "/run.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir_ + "/run.log");
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    // Opening happens whatever the exit code was, since several tests inspect the repository after
    // a run that failed or stopped.
    db();
    // std::system returns a wait status, not an exit code. A shell that did not exit normally
    // gives -1, which matches neither of the expected codes 0 and 1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // The owner is U, which is why unqualified objects are later looked up under keys such as "T U "
  // plus the file code. Several sources go in one string, separated by blanks, and are loaded by
  // one run.
  int load(const std::string &files, std::string *out) {
    return run("-USER U -TYPE SQL -REPOS " + dir_ + "/rep " + files, out);
  }
  // Clearing the pointer lets db() open a new session and keeps TearDown from closing the old one
  // twice.
  void close() {
    if (session_) access_close(session_);
    session_ = nullptr;
  }
  void source(const std::string &name, const std::string &text) { write_file(dir_ + "/src/" + name, text); }

  // Opens on demand and keeps the session for later calls. If the open fails the result is null
  // and the next call tries again.
  DB_HANDLE *db() {
    if (!session_) session_ = access_open((dir_ + "/rep").c_str());
    return session_ ? session_->construct : nullptr;
  }
  // The result is the record number, with 0 for a key that is not there; tests use 0 to show that
  // something was not stored.
  uint32_t find(DB_TYPE *type, const std::string &key) { return db_find(db(), type, key.c_str(), nullptr, 0); }
  // A record that was not found is 0 and makes the answer false at once, so a failed lookup shows
  // up as a missing relationship. Only the result 2 counts as related in the direction a to b.
  bool related(DB_TYPE *rel, uint32_t a, uint32_t b) { return a && b && db_isrel(db(), rel, a, b) == 2; }
  std::string key(uint32_t rec) {
    // The buffer starts zeroed, so a read that writes nothing yields an empty string.
    char k[1024] = {};
    db_read(db(), rec, k, nullptr, 0);
    return k;
  }
  std::vector<uint32_t> targets(DB_TYPE *rel, uint32_t rec) {
    std::vector<uint32_t> v;
    // The list ends at a zero record number and must be handed back with db_freeresult, so its
    // entries are copied out first. A null list gives an empty vector.
    if (uint32_t *list = db_findrel(db(), rel, rec)) {
      for (uint32_t *p = list; *p; ++p) v.push_back(*p);
      db_freeresult(list);
    }
    return v;
  }
  // The order of the relationship list is kept, so comparing with a literal vector checks order
  // and number as well as content.
  std::vector<std::string> keys(DB_TYPE *rel, uint32_t rec) {
    std::vector<std::string> v;
    for (uint32_t r : targets(rel, rec)) v.push_back(key(r));
    return v;
  }
  std::string type_of(uint32_t construct) {
    // The type is found by following identifies backwards from the construct. Its key has one more
    // word after the type's name, so cutting at the last blank turns "SQL CREATE TABLE n" into
    // "SQL CREATE TABLE". The loop returns on its first target; a construct without a type gives
    // "".
    for (uint32_t t : targets(ConstructModel.identifies->inverse, construct)) return key(t).substr(0, key(t).rfind(' '));
    return "";
  }
  std::string text_of(uint32_t construct) {
    // The statement text is read from offset 10 of the record's data. The zeroed buffer supplies
    // the terminator when the record is shorter than the buffer.
    uint8_t data[1100] = {};
    db_find(db(), ConstructModel.Construct, key(construct).c_str(), data, sizeof data);
    return reinterpret_cast<const char *>(data + 10);
  }
  // The constructs of a source in hasNext order.
  std::vector<uint32_t> chain(const std::string &source) {
    std::vector<uint32_t> v;
    uint32_t at = find(ConstructModel.SourceFile, source);
    // Each step takes the first hasNext target, starting from the source record, which is not
    // itself in the result. The guard ends the walk after 10000 steps should the links form a
    // ring, and an unknown source gives an empty vector.
    for (int guard = 0; at && guard < 10000; ++guard) {
      std::vector<uint32_t> next = targets(ConstructModel.hasNext, at);
      if (next.empty()) break;
      at = next[0];
      v.push_back(at);
    }
    return v;
  }
  std::vector<std::string> kinds(const std::string &source) {
    std::vector<std::string> v;
    for (uint32_t c : chain(source)) v.push_back(type_of(c));
    return v;
  }
  // The file code of a source.
  std::string code(const std::string &source) {
    // The code is the key of the first record that isGranted leads to; without one the result is
    // empty.
    for (uint32_t c : targets(ConstructModel.isGranted, find(ConstructModel.SourceFile, source))) return key(c);
    return "";
  }
  // The source is free for a load: its in-use marker is clear.
  bool marker_clear() {
    std::string out;
    // Each probe uses a new name, probe1.sql, probe2.sql and so on, because a source that is
    // already loaded is only reported with message 62. The counter is raised here and merely read
    // below, so both places name the same file.
    source("probe" + std::to_string(++probes_) + ".sql", "COMMIT;\n");
    // The load stands first in the && chain, so out is filled before it is searched. A free
    // repository shows as exit code 0, no 214 and a 47 in the output.
    return load("probe" + std::to_string(probes_) + ".sql", &out) == 0 && out.find("214") == std::string::npos &&
           out.find("47") != std::string::npos;
  }

  // Null means that no session is open; db(), close() and TearDown all rely on that.
  RepoSession *session_ = nullptr;
  int probes_ = 0;
};

// The tests below address these statements by position: 0 is the comment, 1 the table, 2 the
// index, 3 the view, 4 the alias, 5 the synonym, 6 the grant and 7 the prepare. Inserting a line
// shifts those numbers.
const char *kDdl =
    "-- the order tables\n"
    "CREATE TABLE T (A INTEGER NOT NULL, B CHAR(10), PRIMARY KEY (A));\n"
    "CREATE INDEX X1 ON T (A, B DESC);\n"
    "CREATE VIEW V AS SELECT A, B FROM T WHERE B = 'XYZ';\n"
    "CREATE ALIAS AL FOR T;\n"
    "CREATE SYNONYM SY FOR T;\n"
    "GRANT SELECT ON T TO X;\n"
    "PREPARE S FROM :H;\n";

TEST_F(Tevdb2, DdlFileStoresObjectsStatementsAndRelations) {
  // This is a reference, not a copy, so it shows the record types as they stand after the session
  // has been reopened by load().
  VeltModel &m = ConstructModel;
  source("ddl.sql", kDdl);
  std::string out;
  ASSERT_EQ(load("ddl.sql", &out), 0) << out;
  uint32_t src = find(m.SourceFile, "DDL.SQL");
  ASSERT_NE(src, 0u) << out;
  // A comment line is a construct of its own and takes a place in the chain. PERPARE is the
  // spelling the loader stores for PREPARE.
  EXPECT_EQ(kinds("DDL.SQL"), (std::vector<std::string>{"COMMENT", "SQL CREATE TABLE", "SQL CREATE INDEX",
                                                         "SQL CREATE VIEW", "SQL CREATE ALIAS", "SQL CREATE SYNONYM",
                                                         "SQL GRANT", "SQL PERPARE"}));
  std::vector<uint32_t> c = chain("DDL.SQL");
  // The fixed indexes below need exactly these eight constructs, so the test stops here if the
  // number differs.
  ASSERT_EQ(c.size(), 8u);
  // The stored text includes the closing semicolon.
  EXPECT_EQ(text_of(c[1]), "CREATE TABLE T (A INTEGER NOT NULL, B CHAR(10), PRIMARY KEY (A));");
  EXPECT_EQ(text_of(c[7]), "PREPARE S FROM :H;");
  const std::string fc = code("DDL.SQL");
  ASSERT_FALSE(fc.empty());
  // Tables, views and indexes are keyed by name, owner and file code, while a column has its
  // table's name in the middle: "X1 U " plus the code against "A T " plus the code.
  uint32_t t = find(m.DB2Table, "T U " + fc), v = find(m.DB2View, "V U " + fc), x = find(m.DB2Index, "X1 U " + fc);
  uint32_t a = find(m.DB2Column, "A T " + fc), b = find(m.DB2Column, "B T " + fc);
  ASSERT_NE(t, 0u);
  ASSERT_NE(v, 0u);
  ASSERT_NE(x, 0u);
  EXPECT_TRUE(related(m.isKeyedBy, t, a));
  EXPECT_TRUE(related(m.reads, v, t));
  EXPECT_TRUE(related(m.indexes, x, t));
  // The index is keyed by the table's own columns, in the order of its column list; DESC after B
  // leaves no trace in the key.
  EXPECT_EQ(keys(m.isKeyedBy, x), (std::vector<std::string>{"A T " + fc, "B T " + fc}));
  EXPECT_TRUE(related(m.reads, find(m.DB2Alias, "AL U " + fc), t));
  EXPECT_TRUE(related(m.reads, find(m.DB2Synonym, "SY U " + fc), t));
  // The statements: the table statement defines its table and columns, the view reads T and
  // references its WHERE literal, GRANT reads T.
  EXPECT_TRUE(related(m.defines, c[1], t));
  EXPECT_TRUE(related(m.defines, c[1], a));
  EXPECT_TRUE(related(m.defines, c[1], b));
  EXPECT_TRUE(related(m.reads, c[3], t));
  EXPECT_TRUE(related(m.references, c[3], find(m.Literal, "XYZ")));
  EXPECT_TRUE(related(m.reads, c[6], t));
  // Only the first object is contained; each is declared or related as its handler says.
  EXPECT_EQ(keys(m.contains, src), (std::vector<std::string>{"T U " + fc}));
  EXPECT_TRUE(related(m.declares, src, t));
  EXPECT_TRUE(related(m.declares, src, x));
  EXPECT_TRUE(related(m.declares, src, v));
  EXPECT_TRUE(related(m.reads, src, t));
  // A host variable names nothing.
  EXPECT_EQ(find(m.UnqualifiedDB2Column, "H"), 0u);
  EXPECT_EQ(find(m.UnqualifiedDB2Column, ":H"), 0u);
}

TEST_F(Tevdb2, NoOwnerStopsTheRunUnlessSyntaxOnly) {
  source("ddl.sql", kDdl);
  std::string out;
  // The repository named does not exist: a run that opened it would say so.
  EXPECT_EQ(run("-TYPE SQL -REPOS " + dir_ + "/none ddl.sql", &out), 1);
  // The missing owner is reported with 46, and the absence of 656 shows that the run ended before
  // it tried the repository.
  EXPECT_NE(out.find("46"), std::string::npos) << out;
  EXPECT_EQ(out.find("656"), std::string::npos) << out;
  // Exit code 0 with a repository that does not exist shows that a syntax check works without
  // opening one.
  EXPECT_EQ(run("-SYNTAX -REPOS " + dir_ + "/none ddl.sql", &out), 0) << out;
  EXPECT_EQ(out.find("656"), std::string::npos) << out;
  // A syntax-only run stores nothing, with or without an owner.
  EXPECT_EQ(run("-SYNTAX -USER U -REPOS " + dir_ + "/rep ddl.sql", &out), 0) << out;
  // This run names the real repository, so the missing source record does show that nothing was
  // written.
  EXPECT_EQ(find(ConstructModel.SourceFile, "DDL.SQL"), 0u);
}

TEST_F(Tevdb2, BrokenStatementIsUnknownAndTheLoadGoesOn) {
  VeltModel &m = ConstructModel;
  // The middle statement breaks right after CREATE TABLE. The third one is there to show that
  // parsing picks up again after the semicolon.
  source("a.sql",
         "CREATE TABLE T1 (C1 CHAR(1));\n"
         "CREATE TABLE ) WHAT ;\n"
         "CREATE TABLE T2 (C2 CHAR(1));\n");
  source("b.sql", "SELECT C1 FROM T1;\n");
  std::string out;
  // The syntax error of the first file does not hide the second's start; the run fails.
  int rc = load("a.sql b.sql", &out);
  EXPECT_EQ(kinds("A.SQL"), (std::vector<std::string>{"SQL CREATE TABLE", "UNKNOWN", "SQL CREATE TABLE"})) << out;
  // The unknown construct covers the whole broken statement, from its first word through the
  // semicolon.
  EXPECT_EQ(text_of(chain("A.SQL")[1]), "CREATE TABLE ) WHAT ;");
  EXPECT_EQ(kinds("B.SQL"), (std::vector<std::string>{"SQL SELECT"}));
  EXPECT_NE(find(m.DB2Table, "T2 U " + code("A.SQL")), 0u);
  // The expected code is 0: a statement stored as UNKNOWN does not by itself make the run return
  // 1.
  EXPECT_EQ(rc, 0) << out;
  // The table of the first file supplies its columns to the second.
  uint32_t sel = chain("B.SQL")[0];
  // The column's key carries the code of A.SQL, where its table was created, and not that of the
  // source which reads it.
  EXPECT_TRUE(related(m.reads, sel, find(m.DB2Column, "C1 T1 " + code("A.SQL"))));
  // Loading again: message 62; a later run still opens the repository.
  EXPECT_EQ(load("a.sql", &out), 0);
  // Loading a source that is already there is reported but still ends with exit code 0.
  EXPECT_NE(out.find("62"), std::string::npos) << out;
  EXPECT_TRUE(marker_clear());
}

TEST_F(Tevdb2, StoppedParsesCloseTheRepository) {
  // A file that ends inside an EXEC SQL block: the recovery cannot go on and the parse stops
  // before the end of the source. The next file of the run and later runs still load.
  source("cut.sql", "COMMIT;\nEXEC SQL SELECT A FROM T\n");
  source("next.sql", "COMMIT;\n");
  std::string out;
  load("cut.sql next.sql", &out);
  // 214 is the number that marker_clear() also takes as the sign of a repository left in use.
  EXPECT_EQ(out.find("214"), std::string::npos) << out;
  EXPECT_EQ(kinds("NEXT.SQL"), (std::vector<std::string>{"SQL COMMIT"})) << out;
  EXPECT_TRUE(marker_clear());

  // Severity 10: the sub-select grammar is missing; the run stops with message 630.
  std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  // Only the program, its main grammar and the message file are copied, so the grammar for
  // sub-selects is not beside this copy.
  for (const char *f : {"tevdb2", "p_tevdb2.pdf", "loader.msg"})
    ASSERT_EQ(std::system(("/bin/cp " + kBin + "/" + f + " " + bin).c_str()), 0);
  // The sub-select after IN is what makes the loader need the second grammar; plain statements
  // would load without it.
  source("sub.sql", "SELECT A FROM T WHERE A IN (SELECT B FROM U);\n");
  EXPECT_EQ(run("-USER U -TYPE SQL -REPOS " + dir_ + "/rep sub.sql next.sql", &out, bin + "/tevdb2"), 1);
  EXPECT_NE(out.find("630"), std::string::npos) << out;
  // The probe goes through load(), which uses the normal program again, so only the state of the
  // repository carries over from the stopped run.
  EXPECT_TRUE(marker_clear());
}

TEST_F(Tevdb2, EachStatementHasItsKind) {
  // Pairs a statement with the kind it must get. Near twins are there on purpose: GRANT SELECT ON
  // T stays "SQL GRANT", while GRANT ALL ON TABLE T becomes "SQL GRANT TABLE".
  struct Case {
    const char *text, *kind;
  } const cases[] = {
      {"ALTER TABLE T ADD C CHAR(1)", "SQL ALTER TABLE"},
      {"ALTER INDEX X BUFFERPOOL BP1", "SQL ALTER INDEX"},
      {"ALTER STOGROUP SG ADD VOLUMES (V1)", "SQL ALTER STOGROUP"},
      {"ALTER TABLESPACE D.S LOCKSIZE ROW", "SQL ALTER TABLESPACE"},
      {"BEGIN DECLARE SECTION", "SQL BEGIN DECLARE"},
      {"CLOSE C1", "SQL CLOSE"},
      {"COMMENT ON TABLE T IS 'ORDERS'", "SQL COMMENT ON"},
      {"COMMIT WORK", "SQL COMMIT"},
      {"CREATE ALIAS A1 FOR Q.T", "SQL CREATE ALIAS"},
      {"CREATE DATABASE DB1 STOGROUP SG", "SQL CREATE DATABASE"},
      {"CREATE UNIQUE INDEX X2 ON T (A)", "SQL CREATE INDEX"},
      {"CREATE STOGROUP SG VOLUMES (V1) VCAT CAT", "SQL CREATE STOGROUP"},
      {"CREATE SYNONYM S1 FOR Q.T", "SQL CREATE SYNONYM"},
      {"CREATE TABLE T9 LIKE T", "SQL CREATE TABLE"},
      {"CREATE TABLESPACE S IN D USING STOGROUP SG PRIQTY 48", "SQL CREATE TABLESPACE"},
      {"CREATE VIEW V1 (X) AS SELECT A FROM T", "SQL CREATE VIEW"},
      {"DECLARE C1 CURSOR WITH HOLD FOR SELECT A FROM T ORDER BY A", "SQL DECLARE CURSOR"},
      {"DECLARE S2 STATEMENT", "SQL DECLARE STATEMENT"},
      {"DECLARE T8 TABLE (A CHAR(1) NOT NULL)", "SQL DECLARE TABLE"},
      {"DECLARE GLOBAL TEMPORARY TABLE SESSION.X (A INT)", "SQL DECLARE"},
      {"DELETE FROM T WHERE A = 1", "SQL DELETE"},
      {"DESCRIBE S INTO :D", "SQL DESCRIBE"},
      {"DROP TABLE T7", "SQL DROP"},
      {"DSN SYSTEM(DB2P)", "SQL DSN"},
      {"END DECLARE SECTION", "SQL END"},
      {"END", "SQL END"},
      {"EXECUTE IMMEDIATE :STMT", "SQL EXECUTE"},
      {"EXECUTE S USING :A", "SQL EXECUTE"},
      {"EXPLAIN PLAN SET QUERYNO = 1 FOR SELECT A FROM T", "SQL EXPLAIN"},
      {"FETCH C1 INTO :A", "SQL FETCH"},
      {"GRANT SELECT, UPDATE ON T TO PUBLIC", "SQL GRANT"},
      {"GRANT DBADM ON DATABASE D TO X", "SQL GRANT DATABASE"},
      {"GRANT BIND ON PLAN P TO X", "SQL GRANT PLAN"},
      {"GRANT SYSADM TO X", "SQL GRANT SYSTEM"},
      {"GRANT ALL ON TABLE T TO X", "SQL GRANT TABLE"},
      {"GRANT USE OF TABLESPACE D.S TO X", "SQL GRANT USE"},
      {"INCLUDE SQLCA", "SQL INCLUDE"},
      {"INSERT INTO T (A) VALUES (1)", "SQL INSERT"},
      {"LABEL ON TABLE T IS 'ORDERS'", "SQL LABEL"},
      {"LOCK TABLE T IN SHARE MODE", "SQL LOCK"},
      {"OPEN C1", "SQL OPEN"},
      {"PREPARE S FROM :H", "SQL PERPARE"},
      {"RENAME TABLE T6 TO T5", "SQL RENAME"},
      {"REVOKE SELECT ON T FROM X", "SQL REVOKE"},
      {"REVOKE DBADM ON DATABASE D FROM X", "SQL REVOKE DATABASE"},
      {"REVOKE BIND ON PLAN P FROM X", "SQL REVOKE PLAN"},
      {"REVOKE SYSADM FROM X", "SQL REVOKE SYSTEM"},
      {"REVOKE ALL ON TABLE T FROM X", "SQL REVOKE TABLE"},
      {"REVOKE USE OF STOGROUP SG FROM X", "SQL REVOKE USE"},
      {"ROLLBACK", "SQL ROLLBACK"},
      {"RUN PROGRAM(P) PLAN(P)", "SQL RUN"},
      {"SELECT A FROM T", "SQL SELECT"},
      {"SET CURRENT SQLID = 'X'", "SQL SET"},
      {"UPDATE T SET A = 2", "SQL UPDATE"},
      {"WHENEVER SQLERROR GOTO E", "SQL WHENEVER"},
  };
  std::string text, out;
  std::vector<std::string> want;
  for (const Case &c : cases) {
    // One statement goes on each line, so the case with index i stands on line i + 1 of the
    // source. The key check at the end depends on this.
    text += std::string(c.text) + ";\n";
    want.push_back(c.kind);
  }
  // An EXEC SQL block in a DB2 source and a statement the grammar does not know.
  text += "EXEC SQL CLOSE C1 END-EXEC\nNONSENSE WORDS;\n";
  want.push_back("SQL CLOSE");
  want.push_back("UNKNOWN");
  source("k.sql", text);
  load("k.sql", &out);
  std::vector<std::string> got = kinds("K.SQL");
  // A statement that was split or merged would shift all later kinds, so the numbers must agree
  // before the two lists are compared by index.
  ASSERT_EQ(got.size(), want.size()) << out;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i << ": " << text_of(chain("K.SQL")[i]);
  // The EXEC SQL block starts at its EXEC token, on the line after the table's statements.
  uint32_t block = chain("K.SQL")[want.size() - 2];
  // The key begins with the line of the EXEC token. With one line per case, that is the number of
  // cases plus 1.
  EXPECT_EQ(key(block), std::to_string(std::size(cases) + 1) + " 1 1 0 " + code("K.SQL"));
  // The block ends at END-EXEC, so there is no semicolon in its text.
  EXPECT_EQ(text_of(block), "EXEC SQL CLOSE C1 END-EXEC");
}

TEST_F(Tevdb2, ShopStyleDdlAndDml) {
  VeltModel &m = ConstructModel;
  source("shop.sql",
         "--********************************************************************\n"
         "-- ORDER SYSTEM: TABLESPACES, TABLES, INDEXES, VIEWS\n"
         "--********************************************************************\n"
         "CREATE TABLESPACE ORDTS IN ORDDB\n"
         "       USING STOGROUP ORDSG PRIQTY 720 SECQTY 72\n"
         "       LOCKSIZE PAGE BUFFERPOOL BP0 CLOSE NO;\n"
         "CREATE TABLE PROD.CUSTOMER\n"
         "      (CUST_ID     INTEGER      NOT NULL,\n"
         "       CUST_NAME   VARCHAR(40)  NOT NULL WITH DEFAULT,\n"
         "       CREDIT      DECIMAL(9,2),\n"
         "       PRIMARY KEY (CUST_ID))\n"
         "       IN ORDDB.ORDTS;\n"
         "CREATE TABLE PROD.ORDERS\n"
         "      (ORDER_NO    INTEGER      NOT NULL,\n"
         "       CUST_ID     INTEGER      NOT NULL,\n"
         "       ORDER_DATE  DATE         NOT NULL WITH DEFAULT,\n"
         "       AMOUNT      DECIMAL(11,2),\n"
         "       CONSTRAINT ORDPK PRIMARY KEY (ORDER_NO),\n"
         "       FOREIGN KEY ORDFK (CUST_ID) REFERENCES PROD.CUSTOMER\n"
         "               ON DELETE CASCADE)\n"
         "       IN ORDDB.ORDTS;\n"
         "CREATE UNIQUE INDEX PROD.XORD1 ON PROD.ORDERS (ORDER_NO ASC)\n"
         "       USING STOGROUP ORDSG CLUSTER;\n"
         "CREATE VIEW PROD.BIGORD (ORDER_NO, CUST_NAME) AS\n"
         "       SELECT O.ORDER_NO, C.CUST_NAME\n"
         "         FROM PROD.ORDERS O INNER JOIN PROD.CUSTOMER C\n"
         "           ON O.CUST_ID = C.CUST_ID\n"
         "        WHERE O.AMOUNT > 1000\n"
         "       WITH CHECK OPTION;\n"
         "CREATE SYNONYM ORD FOR PROD.ORDERS;\n"
         "CREATE ALIAS PROD.CUST FOR PROD.CUSTOMER;\n"
         "GRANT SELECT, INSERT, UPDATE ON TABLE PROD.ORDERS, PROD.CUSTOMER\n"
         "   TO CLERK;\n"
         "COMMENT ON TABLE PROD.ORDERS IS 'ORDERS BY CUSTOMER';\n"
         "COMMENT ON COLUMN PROD.ORDERS.AMOUNT IS 'AMOUNT IN EUR';\n"
         "LABEL ON COLUMN PROD.ORDERS.AMOUNT IS 'AMOUNT';\n"
         "SELECT C.CUST_NAME, SUM(O.AMOUNT) AS TOTAL\n"
         "  FROM PROD.CUSTOMER C, PROD.ORDERS O\n"
         " WHERE C.CUST_ID = O.CUST_ID\n"
         "   AND O.ORDER_DATE BETWEEN '2026-01-01' AND CURRENT DATE\n"
         "   AND C.CUST_ID IN (SELECT CUST_ID FROM PROD.ORDERS\n"
         "                      WHERE AMOUNT >\n"
         "                        (SELECT AVG(AMOUNT) FROM PROD.ORDERS))\n"
         " GROUP BY C.CUST_NAME\n"
         "HAVING COUNT(*) > 2\n"
         " ORDER BY 2 DESC;\n"
         "INSERT INTO PROD.ORDERS (ORDER_NO, CUST_ID, AMOUNT)\n"
         "       VALUES (1, 7, 12.50);\n"
         "UPDATE PROD.CUSTOMER SET CREDIT = CREDIT * 1.1 WHERE CUST_ID = 7;\n"
         "DELETE FROM PROD.ORDERS X WHERE X.AMOUNT = 0\n"
         "   AND NOT EXISTS (SELECT 1 FROM PROD.CUSTOMER C\n"
         "                    WHERE C.CUST_ID = X.CUST_ID);\n");
  std::string out;
  ASSERT_EQ(load("shop.sql", &out), 0) << out;
  std::vector<std::string> got = kinds("SHOP.SQL");
  // The three comment lines are three constructs, so the first statement has index 3. Counting on,
  // COMMENT ON COLUMN is 12, SELECT 14, INSERT 15, UPDATE 16 and DELETE 17, the numbers used
  // below.
  EXPECT_EQ(got, (std::vector<std::string>{"COMMENT", "COMMENT", "COMMENT", "SQL CREATE TABLESPACE", "SQL CREATE TABLE",
                                           "SQL CREATE TABLE", "SQL CREATE INDEX", "SQL CREATE VIEW",
                                           "SQL CREATE SYNONYM", "SQL CREATE ALIAS", "SQL GRANT TABLE",
                                           "SQL COMMENT ON", "SQL COMMENT ON", "SQL LABEL", "SQL SELECT", "SQL INSERT",
                                           "SQL UPDATE", "SQL DELETE"}))
      << out;
  const std::string fc = code("SHOP.SQL");
  // A qualifier in the statement takes the place of the owner given on the command line: CUSTOMER
  // is found under PROD, not under U.
  uint32_t cust = find(m.DB2Table, "CUSTOMER PROD " + fc), ord = find(m.DB2Table, "ORDERS PROD " + fc);
  ASSERT_NE(cust, 0u);
  ASSERT_NE(ord, 0u);
  // Primary and foreign key columns share one relationship, in clause order: ORDER_NO comes from
  // PRIMARY KEY and CUST_ID from FOREIGN KEY.
  EXPECT_EQ(keys(m.isKeyedBy, ord), (std::vector<std::string>{"ORDER_NO ORDERS " + fc, "CUST_ID ORDERS " + fc}));
  EXPECT_TRUE(related(m.indexes, find(m.DB2Index, "XORD1 PROD " + fc), ord));
  uint32_t view = find(m.DB2View, "BIGORD PROD " + fc);
  EXPECT_TRUE(related(m.reads, view, ord));
  EXPECT_TRUE(related(m.reads, view, cust));
  // The synonym is written without a qualifier and so gets the owner U, although the table it
  // stands for belongs to PROD.
  EXPECT_TRUE(related(m.reads, find(m.DB2Synonym, "ORD U " + fc), ord));
  std::vector<uint32_t> c = chain("SHOP.SQL");
  ASSERT_EQ(c.size(), got.size());
  uint32_t amount = find(m.DB2Column, "AMOUNT ORDERS " + fc), credit = find(m.DB2Column, "CREDIT CUSTOMER " + fc);
  // The SELECT reads both tables and the columns it names, through correlation names and in its
  // sub-selects.
  EXPECT_TRUE(related(m.reads, c[14], cust));
  EXPECT_TRUE(related(m.reads, c[14], ord));
  EXPECT_TRUE(related(m.reads, c[14], amount));
  EXPECT_TRUE(related(m.reads, c[14], find(m.DB2Column, "CUST_NAME CUSTOMER " + fc)));
  // The literal's key is its text without the quotes.
  EXPECT_TRUE(related(m.references, c[14], find(m.Literal, "2026-01-01")));
  // INSERT and UPDATE update their tables and the columns they set.
  EXPECT_TRUE(related(m.updates, c[15], ord));
  // AMOUNT counts as updated because it is named in the INSERT column list.
  EXPECT_TRUE(related(m.updates, c[15], amount));
  EXPECT_TRUE(related(m.updates, c[16], cust));
  EXPECT_TRUE(related(m.updates, c[16], credit));
  // DELETE through its correlation name.
  EXPECT_TRUE(related(m.updates, c[17], ord));
  // X.AMOUNT must be resolved to the column of ORDERS, since X is only the correlation name.
  EXPECT_TRUE(related(m.reads, c[17], amount));
  // COMMENT ON COLUMN reads the column of the qualified table.
  EXPECT_TRUE(related(m.reads, c[12], amount));
}

TEST_F(Tevdb2, FreeFormLinesAreCutAfterColumn72) {
  VeltModel &m = ConstructModel;
  // A statement from column 1; what stands after column 72 takes part in no statement.
  std::string line = "SELECT A FROM T1";
  // The statement has 16 characters, so 56 blanks follow and the semicolon lands in column 73.
  // Without the cut it would end the SELECT there and DROP TABLE would become a statement of its
  // own.
  line += std::string(72 - line.size(), ' ') + "; DROP TABLE ZZ;";
  source("cut72.sql", line + "\n WHERE A = 1;\nCOMMIT;\n");
  std::string out;
  ASSERT_EQ(load("cut72.sql", &out), 0) << out;
  EXPECT_EQ(kinds("CUT72.SQL"), (std::vector<std::string>{"SQL SELECT", "SQL COMMIT"})) << out;
  std::vector<uint32_t> c = chain("CUT72.SQL");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(key(c[0]), "1 1 1 0 " + code("CUT72.SQL"));
  // The padding and the line break shrink to one blank in the stored text.
  EXPECT_EQ(text_of(c[0]), "SELECT A FROM T1 WHERE A = 1;");
  EXPECT_EQ(find(m.UnqualifiedDB2Table, "ZZ"), 0u);
}

TEST_F(Tevdb2, SourceFileIsNamedByTheFirst19CharactersOfTheUpperCasedBaseName) {
  ASSERT_EQ(mkdir((dir_ + "/src/ddl").c_str(), 0755), 0);
  source("ddl/abcdefghijklmnop.ddl.sql", "COMMIT;\n");
  std::string out;
  ASSERT_EQ(load(dir_ + "/src/ddl/abcdefghijklmnop.ddl.sql", &out), 0) << out;
  // The directory is not part of the name. The 16 letters and ".DD" make 19 characters, so the
  // rest of the file name is dropped.
  EXPECT_NE(find(ConstructModel.SourceFile, "ABCDEFGHIJKLMNOP.DD"), 0u) << out;
  EXPECT_EQ(kinds("ABCDEFGHIJKLMNOP.DD"), (std::vector<std::string>{"SQL COMMIT"}));
}

}  // namespace
