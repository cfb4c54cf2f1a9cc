// tevcic end to end: file, program and transaction tables into a repository made by tevcrtdb.
#include "tevcic.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loaders/bms/tests/asm_repo.h"

namespace {

// Loads small CICS table sources with tevcic and checks the records, relations, constructs and
// messages that result. The load helper writes the source, runs the loader and returns its output,
// which the tests also print when a check fails. It ignores the exit code, since some sources are
// meant to draw errors. create_repository must come before load, and open after it; the
// syntax-only test calls run directly and creates no repository.
class Tevcic : public AsmRepoTest {
 protected:
  // Loads the source; the run's output.
  std::string load(const std::string &name, const std::string &text) {
    source(name, text);
    std::string out;
    run("tevcic", "-TYPE CICS " + name, &out);
    return out;
  }
};

// One file entry has to produce the whole chain: source file to table, table to DD name, DD name
// to data set.
TEST_F(Tevcic, FileControlTable) {
  create_repository();
  std::string out = load("FCT01.ASM",
                         "         DFHFCT TYPE=INITIAL,SUFFIX=01\n"
                         "         DFHFCT TYPE=DATASET,DATASET=CUSTF,DSNAME=PROD.CUST.KSDS\n"
                         "         DFHFCT TYPE=FINAL\n"
                         "         END\n");
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  const auto &m = ConstructModel;
  // The table is named by the base name up to its first '.'.
  uint32_t table = db_find(db, m.CICSTable, "FCT01", nullptr, 0);
  ASSERT_NE(table, 0u) << out;
  uint32_t file = db_find(db, m.SourceFile, "FCT01.ASM", nullptr, 0);
  EXPECT_EQ(related_keys(db, m.contains, file), std::vector<std::string>{"FCT01"});
  uint32_t dd = db_find(db, m.FCTDDName, "CUSTF", nullptr, 0);
  ASSERT_NE(dd, 0u) << out;
  EXPECT_EQ(related_keys(db, m.defines, table), std::vector<std::string>{"CUSTF"});
  EXPECT_EQ(related_keys(db, m.references, dd), std::vector<std::string>{"PROD.CUST.KSDS"});
  uint32_t ds = db_find(db, m.Dataset, "PROD.CUST.KSDS", nullptr, 0);
  ASSERT_NE(ds, 0u);
  std::vector<uint32_t> refs = related(db, m.references->inverse, ds);
  ASSERT_EQ(refs.size(), 2u);  // the FCTDDName and the statement
  // TYPE=INITIAL and TYPE=FINAL are counted along with the single DATASET entry.
  EXPECT_EQ(construct_count(db, "DFHFCT"), 3u);
  // END follows the last DFHFCT: a statement of no table kind.
  EXPECT_EQ(construct_count(db, "UNKNOWN"), 1u);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  access_close(s);
}

// The entries cover the combinations of operands: two transactions sharing PROGA, PROGB without a
// transaction, and T003 without a program. A DFHPPT stands among the DFHPCT statements to show
// that both kinds can share one table.
TEST_F(Tevcic, ProgramControlTable) {
  create_repository();
  std::string out = load("PCT.ASM",
                         "         DFHPCT TYPE=INITIAL\n"
                         "T1       DFHPCT TYPE=ENTRY,TRANSID=T001,PROGRAM=PROGA\n"
                         "         DFHPCT TYPE=ENTRY,TRANSID=T002,PROGRAM=PROGA\n"
                         "         DFHPCT TYPE=ENTRY,PROGRAM=PROGB\n"
                         "         DFHPCT TYPE=ENTRY,TRANSID=T003\n"
                         "         DFHPPT TYPE=ENTRY,PROGRAM=PROGC,MAPSET=MAPS1\n"
                         "         DFHPCT TYPE=FINAL\n"
                         "         PRINT NOGEN\n");
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  const auto &m = ConstructModel;
  SCOPED_TRACE(out);
  uint32_t proga = db_find(db, m.UnqualifiedProgram, "PROGA", nullptr, 0);
  ASSERT_NE(proga, 0u) << out;
  std::vector<std::string> transactions;
  // The invoking statements hang on the same relation as the transactions, so the results are
  // filtered by record type before they are compared.
  for (uint32_t r : related(db, m.isInvokedBy, proga))
    if (db_read(db, r, nullptr, nullptr, 0) == m.CICSTransaction) transactions.push_back(key_of(db, r));
  EXPECT_EQ(transactions, (std::vector<std::string>{"T001", "T002"}));
  uint32_t t1 = db_find(db, m.CICSTransaction, "T001", nullptr, 0);
  std::vector<uint32_t> stmts = related(db, m.defines->inverse, t1);
  ASSERT_EQ(stmts.size(), 2u);  // the table and the statement
  // An entry without TRANSID: message 92 once, the program invokes an unresolved object.
  size_t at = out.find("PROGB");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("named by no transaction", at + 1 + out.substr(at).find("named by no transaction")),
            std::string::npos)
      << out;
  uint32_t progb = db_find(db, m.UnqualifiedProgram, "PROGB", nullptr, 0);
  // The unresolved object carries the program's own name, so the key found at the far end is PROGB
  // again.
  EXPECT_EQ(related_keys(db, m.isInvokedBy->inverse, progb), std::vector<std::string>{"PROGB"});
  // An entry without PROGRAM relates nothing to its transaction.
  uint32_t t3 = db_find(db, m.CICSTransaction, "T003", nullptr, 0);
  ASSERT_NE(t3, 0u);
  EXPECT_TRUE(related(db, m.isInvokedBy->inverse, t3).empty());
  // Message 4 must appear exactly once and name T003. A second one would mean that another entry
  // had also failed to relate.
  size_t relate = out.find("ERROR 4:");
  ASSERT_NE(relate, std::string::npos) << out;
  EXPECT_NE(out.find("T003", relate), std::string::npos);
  EXPECT_EQ(out.find("ERROR 4:", relate + 1), std::string::npos) << out;
  // The PPT's mapset is referenced by the table.
  uint32_t table = db_find(db, m.CICSTable, "PCT", nullptr, 0);
  EXPECT_EQ(related_keys(db, m.references, table), std::vector<std::string>{"MAPS1"});
  // INITIAL, FINAL and the four entries; the DFHPPT is counted separately.
  EXPECT_EQ(construct_count(db, "DFHPCT"), 6u);
  EXPECT_EQ(construct_count(db, "DFHPPT"), 1u);
  // PRINT NOGEN belongs to none of the three tables but still gets a construct.
  EXPECT_EQ(construct_count(db, "UNKNOWN"), 1u);
  // TYPE=INITIAL and FINAL end no entry: one 92 in the run (for PROGB).
  size_t first = out.find(" 92:");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(" 92:", first + 1), std::string::npos) << out;
  access_close(s);
}

}  // namespace

namespace {

// Checks a correct source and a broken one without a repository: the first must pass silently and
// report its four lines, the second must name the place of the error.
TEST_F(Tevcic, SyntaxOnlyChecksAndStoresNothing) {
  source("GOOD.ASM",
         "         DFHFCT TYPE=INITIAL,SUFFIX=01\n"
         "         DFHFCT TYPE=DATASET,DATASET=CUSTF,DSNAME=PROD.CUST.KSDS\n"
         "         DFHFCT TYPE=FINAL\n"
         "         END\n");
  source("BAD.ASM", "         DFHFCT TYPE=DATASET,DATASET=(CUSTF,,=\n         END\n");
  std::string out;
  EXPECT_EQ(run("tevcic", "-SYNTAX GOOD.ASM", &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_NE(out.find("4 lines read from GOOD.ASM"), std::string::npos) << out;
  run("tevcic", "-SYNTAX BAD.ASM", &out);
  EXPECT_NE(out.find("ERROR occurred near '(', line 1"), std::string::npos) << out;
  // Checked after both runs, so neither the good nor the bad source may have created a repository.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/rep"));
}

}  // namespace
