// Preload of a construct database from TORBA.DAT beside tevcrtdb.
#include "repository/preload.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "repository/repo_testutil.h"

namespace {

// Fixture that gives each test a new construct database PRE in a temporary directory, with two
// entity types and one relationship, plus helpers to lay out the input files and read back the
// stored keys. A test installs a program file and a TORBA.DAT, runs preload_records on db_ and
// compares the keys per type.
class PreloadTest : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    db_ = db_create("PRE", 1000);
    ASSERT_NE(db_, nullptr);
    // These pointers belong to the handle created here. LinesOfTheFile replaces db_ without
    // renewing them, so a comparison with them holds only in a test that keeps the first database.
    program_ = db_defentity(db_, "Program", 4, 1);
    utility_ = db_defentity(db_, "OSUtility", 4, 1);
    ASSERT_NE(program_, nullptr);
    ASSERT_NE(utility_, nullptr);
    ASSERT_NE(db_defrel(db_, "contains", "isContainedIn"), nullptr);
  }
  void TearDown() override {
    // The database is closed before the base class removes the directory it lies in. db_ is null
    // when db_create failed, because TearDown runs even after a failed assertion in SetUp.
    if (db_) db_close(db_);
    RepoDirTest::TearDown();
  }
  // tevcrtdb and TORBA.DAT in a directory.
  void install(const std::string &where, const std::string &torba) {
    // An empty file is enough: preload_records looks the program up to learn its directory and
    // does not run it.
    write_file(where + "/tevcrtdb", "");
    write_file(where + "/TORBA.DAT", torba);
  }
  // The keys come in index order, not file order: the CR LF case stores SORT before IDCAMS but
  // expects IDCAMS first.
  std::vector<std::string> keys(const char *type) { return keys_of(db_, db_findidx(db_, type)); }

  DB_HANDLE *db_ = nullptr;
  DB_TYPE *program_ = nullptr;
  DB_TYPE *utility_ = nullptr;
};

using Keys = std::vector<std::string>;

// One input file and the keys expected under each entity type after it has been loaded into an
// empty database.
struct LineCase {
  const char *what;
  std::string file;
  Keys programs;
  Keys utilities;
};

TEST_F(PreloadTest, LinesOfTheFile) {
  // The read buffer takes 80 characters at a time, so the first piece is exactly the 80 A's and
  // the second the 20 B's with the newline. Each piece is handled as a line and yields a key.
  const std::string hundred = std::string(80, 'A') + std::string(20, 'B');
  const LineCase cases[] = {
      {"record lines before any ENTITY: line", "PGM0\nPGM1\nENTITY: Program\nPGM2\n",
       {"PGM2"}, {}},
      {"an existing key is stored once", "ENTITY: Program\nPGM1\nPGM1\n", {"PGM1"}, {}},
      {"no blank after ENTITY: keeps the type",
       "ENTITY: Program\nA\nENTITY:OSUtility\nB\n", {"A", "B"}, {}},
      {"a blank but no word keeps the type", "ENTITY: Program\nA\nENTITY:   \nB\n", {"A", "B"},
       {}},
      {"relationship and unknown names select no type",
       "ENTITY: Program\nA\nENTITY: contains\nB\nENTITY: isContainedIn\nC\nENTITY: Nope\nD\n"
       "ENTITY: OSUtility\nE\n",
       {"A"}, {"E"}},
      {"ENTITY: anywhere in the line, further words ignored",
       "xx ENTITY: OSUtility more words\nIEFBR14 does nothing\n", {}, {"IEFBR14"}},
      {"comments and empty lines", "ENTITY: Program\n! comment\n\nP1\n", {"P1"}, {}},
      {"leading blanks before ! make a key", "ENTITY: Program\n   ! not a comment\n", {"!"}, {}},
      {"words end at blanks and tabs", "ENTITY: Program\n\tP1\tP2\n  P3 P4\n", {"P1", "P3"}, {}},
      {"a blank line of spaces stores nothing", "ENTITY: Program\n    \n", {}, {}},
      {"a long line is read in pieces of 80", "ENTITY: Program\n" + hundred + "\n",
       {std::string(80, 'A'), std::string(20, 'B')}, {}},
      {"CR LF lines", "ENTITY: OSUtility\r\nSORT\r\n\r\nIDCAMS x\r\n", {}, {"IDCAMS", "SORT"}},
      {"case counts in type names", "ENTITY: program\nP1\n", {}, {}},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new database, since records left by the case before would show up
    // among its keys.
    db_close(db_);
    std::filesystem::remove("PRE.mdb");
    db_ = db_create("PRE", 1000);
    ASSERT_NE(db_, nullptr);
    ASSERT_NE(db_defentity(db_, "Program", 4, 1), nullptr);
    ASSERT_NE(db_defentity(db_, "OSUtility", 4, 1), nullptr);
    ASSERT_NE(db_defrel(db_, "contains", "isContainedIn"), nullptr);
    install(dir_, c.file);
    // The result tells that the file was read, not that anything was stored: the case with
    // "program" in lower case also returns 1 and leaves both types empty.
    EXPECT_EQ(preload_records(db_), 1);
    EXPECT_EQ(keys("Program"), c.programs);
    EXPECT_EQ(keys("OSUtility"), c.utilities);
  }
}

TEST_F(PreloadTest, NoProgramOrNoFileLoadsNothing) {
  EXPECT_EQ(preload_records(nullptr), 0);
  // No tevcrtdb anywhere, though a TORBA.DAT lies here.
  write_file("TORBA.DAT", "ENTITY: Program\nP1\n");
  // The data file in the current directory is not opened, because its path is built from the
  // directory in which the program was found.
  EXPECT_EQ(preload_records(db_), 0);
  // tevcrtdb without TORBA.DAT beside it.
  mkdir("bin", 0755);
  write_file("bin/tevcrtdb", "");
  setenv("PATH", (dir_ + "/bin").c_str(), 1);
  // From inside bin the program is found, so this reaches the failing open. The TORBA.DAT one
  // level up is not used instead.
  ASSERT_EQ(chdir("bin"), 0);
  EXPECT_EQ(preload_records(db_), 0);
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(keys("Program"), Keys{});
}

TEST_F(PreloadTest, ProgramFoundOnPathAndCurrentDirectoryFirst) {
  mkdir("a", 0755);
  mkdir("b", 0755);
  install(dir_ + "/a", "ENTITY: Program\nFROM_A\n");
  install(dir_ + "/b", "ENTITY: Program\nFROM_B\n");
  // The list begins with a directory that does not exist and an empty entry, and the search must
  // get past both. It ends at the first hit, so FROM_B is not loaded.
  setenv("PATH", (dir_ + "/nowhere::" + dir_ + "/a:" + dir_ + "/b").c_str(), 1);
  EXPECT_EQ(preload_records(db_), 1);
  EXPECT_EQ(keys("Program"), Keys{"FROM_A"});
  // A copy in the current directory wins over the path.
  install(dir_, "ENTITY: Program\nFROM_CWD\n");
  EXPECT_EQ(preload_records(db_), 1);
  // A second preload adds to what is there: FROM_A stays from the first run.
  EXPECT_EQ(keys("Program"), (Keys{"FROM_A", "FROM_CWD"}));
}

TEST_F(PreloadTest, FindEntityType) {
  EXPECT_EQ(preload_find_entity_type(db_, "Program"), program_);
  EXPECT_EQ(preload_find_entity_type(db_, "OSUtility"), utility_);
  // Both directions of a relationship are refused because the search accepts a type only when its
  // kind is 1.
  EXPECT_EQ(preload_find_entity_type(db_, "contains"), nullptr);
  EXPECT_EQ(preload_find_entity_type(db_, "isContainedIn"), nullptr);
  EXPECT_EQ(preload_find_entity_type(db_, "PROGRAM"), nullptr);
  EXPECT_EQ(preload_find_entity_type(nullptr, "Program"), nullptr);
  EXPECT_EQ(preload_find_entity_type(db_, nullptr), nullptr);
}

}  // namespace
