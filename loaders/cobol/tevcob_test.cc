// tevcob end to end: syntax-only runs, full loads into a repository made by tevcrtdb, the
// stopped runs and the exit code of the run.
#include "tevcob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recdb/dbbtree.h"
#include "recdb/dbdict.h"
#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "repository/ztr.h"
#include "runtime/kpmem.h"
#include "runtime/kppdf.h"

namespace {

// Runs the built tevcob as a separate process on small sources and compares its exit code, its
// messages and the records it leaves. A test writes files with source(), creates the repository if
// the run is to store, calls run(), and then opens the repository to look up keys and relations.
// Tests with missing or altered tables copy the program into another directory, because it reads
// its tables and messages from beside itself. consistent() goes over the loaded types and checks
// their index and relations.
const std::string kBin = TEV_BIN_DIR;

::testing::AssertionResult consistent(DB_HANDLE *db);

// The program of the done-when list: header, PROGRAM-ID, AUTHOR and REMARKS comment entries
// with quotes and periods, a comment line and an EJECT line.
std::vector<std::string> p1_lines() {
  return {"       IDENTIFICATION DIVISION.",
          "       PROGRAM-ID. P1.",
          "      * A COMMENT LINE",
          "       AUTHOR. J. \"SMITH\", O'NEIL. AND CO.",
          "           EJECT",
          "       REMARKS. IT'S \"QUOTED\". SEE P2.",
          "           MORE TEXT."};
}

std::string join(const std::vector<std::string> &lines, const char *eol) {
  std::string s;
  // The last line gets its line end too, so a source always ends with a complete line.
  for (const auto &l : lines) s += l + eol;
  return s;
}

// Fixture for runs of the program as its own process: src is the working directory of the runs,
// lib the copybook directory, and rep the repository.
class Tevcob : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
  }

  // Creates the repository "rep" with tevcrtdb; SOURCEPATH is the lib directory.
  void create_repository() {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    RepoSession *s = access_open((dir_ + "/rep").c_str());
    ASSERT_NE(s, nullptr);
    uint8_t data[256] = {};
    // Fetches the parameter's present value along with its record. The buffer is cleared
    // afterwards, so no tail of a longer old path remains behind the new one when the record is
    // written back.
    uint32_t rec = db_find(s->admin, AdminModel.GlobalParameter, "SOURCEPATH", data, sizeof data);
    ASSERT_NE(rec, 0u);
    memset(data, 0, sizeof data);
    std::string lib = dir_ + "/lib";
    // The path has to leave room for a terminating zero within the 256 bytes.
    memcpy(data, lib.c_str(), lib.size());
    ASSERT_NE(db_modify(s->admin, rec, data), 0u);
    access_close(s);
  }

  // Runs a tevcob program (the built one unless another is given); its output in *out.
  int run(const std::string &args, std::string *out, const std::string &program = kBin + "/tevcob") {
    // Running from src lets tests pass bare file names, and those names then appear in the
    // messages they compare. run.log is replaced by each run.
    std::string cmd = "cd " + dir_ + "/src && ZTR=" + dir_ + "/rep " + program + " " + args + " > " + dir_ +
                      "/run.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir_ + "/run.log");
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    // A run ended by a signal gives -1, which no test expects, so it cannot be taken for exit code
    // 1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  void source(const std::string &name, const std::string &text, const std::string &where = "src") {
    write_file(dir_ + "/" + where + "/" + name, text);
  }

  // The caller closes the session; the tests do so before they start another run, since that is a
  // separate process working on the same files.
  RepoSession *open() { return access_open((dir_ + "/rep").c_str()); }

  // The record checker finds no damage and the run left the repository's marker clear.
  void expect_sound_and_unmarked() {
    RepoSession *s = open();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(consistent(s->construct));
    EXPECT_EQ(db_inuse(s->construct, 1), 1);  // not left marked
    EXPECT_EQ(db_inuse(s->construct, 0), 1);
    access_close(s);
  }
};

std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    // Record number 0 ends the list, which fits db_find() returning 0 when nothing is found.
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

std::string type_of(DB_HANDLE *db, uint32_t construct) {
  // Returns the first type's whole key, such as "AUTHOR 1". Callers cut it at the first blank,
  // which works because the kinds in these tests are single words.
  for (uint32_t t : related(db, ConstructModel.identifies->inverse, construct)) return key_of(db, t);
  return "";
}

// The index of every entity type the loader writes is sound, every record readable and every
// relationship leads to a readable record.
::testing::AssertionResult consistent(DB_HANDLE *db) {
  static const char *names[] = {"SourceFile", "FileCode", "FileType", "Program", "ProgramCode",
                                "UnqualifiedProgram", "Construct", "ConstructType", "LineNo", "LastCode", nullptr};
  // Types without records are skipped, but a type name the repository does not know is a failure.
  for (const char **n = names; *n; ++n) {
    DB_TYPE *t = db_gettype(db, *n);
    if (!t) return ::testing::AssertionFailure() << "no type " << *n;
    if (uint32_t *recs = access_records_of_type(db, *n)) {
      for (uint32_t *r = recs; *r; ++r) {
        char key[1024];
        // db_read() reports the type of the record it read, so this catches an unreadable record
        // as well as one listed under the wrong type.
        if (db_read(db, *r, key, nullptr, 0) != t) return ::testing::AssertionFailure() << "record of " << *n;
        // The index finds every record by its key.
        if (db_find(db, t, key, nullptr, 0) != *r) return ::testing::AssertionFailure() << *n << " " << key;
        DB_TYPE **types = nullptr;
        // Collects the related records of all relationship types at once. The types come back in a
        // second list, which is freed separately, even when there are no records.
        if (uint32_t *all = db_findall(db, *r, &types)) {
          // The key buffer is reused from here on; the checks on the record's own key are finished
          // by then.
          for (uint32_t *a = all; *a; ++a)
            if (!db_read(db, *a, key, nullptr, 0)) return ::testing::AssertionFailure() << "relation of " << *n;
          db_freeresult(all);
        }
        if (types) db_freeresult(types);
      }
      db_freeresult(recs);
    }
  }
  return ::testing::AssertionSuccess();
}

// Counts the entries in front of the terminating zero; a null list counts as 0.
size_t count_of(DB_HANDLE *db, const char *type) {
  size_t n = 0;
  if (uint32_t *recs = access_records_of_type(db, type)) {
    while (recs[n]) ++n;
    db_freeresult(recs);
  }
  return n;
}

TEST_F(Tevcob, SyntaxOnlyStoresNothing) {
  source("p1.cbl", join(p1_lines(), "\r\n"));
  std::string out;
  // Needs neither owner nor type nor repository, since nothing is stored.
  EXPECT_EQ(run("-SYNTAX p1.cbl", &out), 0) << out;
  EXPECT_NE(out.find("INFO 10: Loading COBOL source p1.cbl"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  // No repository was needed.
  EXPECT_NE(access(( dir_ + "/rep.mdb").c_str(), F_OK), 0);
}

TEST_F(Tevcob, MainGrammarWithoutNoiseStops612) {
  source("p1.cbl", join(p1_lines(), "\n"));
  // A copy of the program beside a main table whose "noise" terminal has another name.
  std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::ifstream f(kBin + "/p_tevcob.pdf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  KpPdfTables t;
  // The table file is decoded, changed and encoded again instead of being patched in place, so the
  // program still reads a well-formed table that merely lacks the terminal.
  ASSERT_TRUE(kp_pdf_decode(bytes.data(), bytes.size(), t));
  bool renamed = false;
  for (KpPdfName &n : t.names)
    if (!n.keyword && n.text == "noise") n.text = "nois_", renamed = true;
  ASSERT_TRUE(renamed);
  std::vector<uint8_t> out_bytes;
  ASSERT_TRUE(kp_pdf_encode(t, out_bytes));
  std::ofstream(bin + "/p_tevcob.pdf", std::ios::binary).write(reinterpret_cast<char *>(out_bytes.data()),
                                                               static_cast<std::streamsize>(out_bytes.size()));
  // The main table is left out of the copy because the altered one has just been written there.
  for (const char *file : {"tevcob", "loader.msg", "p_iden32.pdf"})
    std::filesystem::copy_file(kBin + "/" + file, bin + "/" + file);
  std::string out;
  EXPECT_EQ(run("-SYNTAX p1.cbl", &out, bin + "/tevcob"), 1) << out;
  EXPECT_NE(out.find("612: The terminal noise is missing from the grammar tevcob"), std::string::npos) << out;
}

TEST_F(Tevcob, FullLoadStoresProgramAndStatements) {
  create_repository();
  // The first pass stores p1.cbl with CR LF, the second p2.cbl with LF only, both into one
  // repository. eol[1] tells them apart: it is the newline in the first pass and the terminating
  // zero in the second.
  for (const char *eol : {"\r\n", "\n"}) {
    std::string name = eol[1] ? "p1.cbl" : "p2.cbl";
    std::string text = join(p1_lines(), eol);
    // The first "P1." is the one in PROGRAM-ID, so only the program's name changes.
    if (!eol[1]) text.replace(text.find("P1."), 3, "P2.");
    source(name, text);
    std::string out;
    ASSERT_EQ(run("-TYPE COBOL " + name, &out), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;

    RepoSession *s = open();
    ASSERT_NE(s, nullptr);
    DB_HANDLE *db = s->construct;
    VeltModel &m = ConstructModel;
    std::string upper = eol[1] ? "P1.CBL" : "P2.CBL";
    // Codes are handed out in load order, so the second file and its program both get 2.
    const std::string code = eol[1] ? "1" : "2";
    const std::string prog = eol[1] ? "P1" : "P2";
    uint32_t file = db_find(db, m.SourceFile, upper.c_str(), nullptr, 0);
    ASSERT_NE(file, 0u);
    std::vector<uint32_t> codes = related(db, m.isGranted, file);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(key_of(db, codes[0]), code);
    uint32_t program = db_find(db, m.Program, (prog + " " + code).c_str(), nullptr, 0);
    ASSERT_NE(program, 0u);
    std::vector<uint32_t> pcodes = related(db, m.isGranted, program);
    ASSERT_EQ(pcodes.size(), 1u);
    EXPECT_EQ(key_of(db, pcodes[0]), code);  // the first program of each file is the run's next
    uint32_t unq = db_find(db, m.UnqualifiedProgram, prog.c_str(), nullptr, 0);
    ASSERT_NE(unq, 0u);
    EXPECT_EQ(db_isrel(db, m.hasInstances, unq, program), 2);
    EXPECT_EQ(db_isrel(db, m.contains, file, program), 2);

    // The constructs in source order along hasNext from the Program.
    const std::string k = " 1 " + code + " " + code;
    std::vector<std::pair<std::string, std::string>> want = {
        {"IDENT_H", "1 8" + k}, {"PROGRAM", "2 8" + k},  {"COMMENT", "3 7" + k},
        {"AUTHOR", "4 8" + k},  {"DUMMY", "5 12" + k},   {"REMARKS", "6 8" + k}};
    std::vector<std::pair<std::string, std::string>> got;
    uint32_t at = program;
    for (int guard = 0; guard < 20; ++guard) {
      std::vector<uint32_t> next = related(db, m.hasNext, at);
      if (next.empty()) break;
      // With no copybook in the source the chain must not branch, so each construct has exactly
      // one successor.
      ASSERT_EQ(next.size(), 1u);
      at = next[0];
      std::string type = type_of(db, at);
      got.push_back({type.substr(0, type.find(' ')), key_of(db, at)});
    }
    EXPECT_EQ(got, want);
    uint32_t pid = db_find(db, m.Construct, ("2 8" + k).c_str(), nullptr, 0);
    EXPECT_EQ(db_isrel(db, m.declares, pid, program), 2);

    // The statement texts and their byte offsets in the file.
    std::map<std::string, std::string> texts;
    for (auto &[type, key] : want) {
      uint8_t data[1100] = {};
      uint32_t c = db_find(db, m.Construct, key.c_str(), data, sizeof data);
      ASSERT_NE(c, 0u);
      std::string t = reinterpret_cast<char *>(data + CONSTRUCT_TEXT);
      texts[type] = t;
      // The record begins with two 32-bit offsets, low byte first: the start in bytes 0 to 3 and
      // the end in bytes 4 to 7.
      uint32_t start = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
      uint32_t end = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
      ASSERT_LT(end, text.size()) << type;
      EXPECT_LE(start, end) << type;
      // Only the first word is compared with the file, because the stored text has lost quotes and
      // line breaks and no longer matches the source bytes as a whole.
      std::string first = t.substr(0, t.find_first_of(" ."));
      EXPECT_EQ(text.substr(start, first.size()), first) << type << eol[1];
    }
    EXPECT_EQ(texts["IDENT_H"], "IDENTIFICATION DIVISION.");
    EXPECT_EQ(texts["PROGRAM"], "PROGRAM-ID. " + prog + ".");
    EXPECT_EQ(texts["COMMENT"], "* A COMMENT LINE");
    // The quotes, the apostrophe and the comma are gone from the stored entry, while the periods
    // stay.
    EXPECT_EQ(texts["AUTHOR"], "AUTHOR. J. SMITH ONEIL. AND CO.");
    EXPECT_EQ(texts["DUMMY"], "EJECT");
    // The continuation line is joined with a single blank in place of its line end and margin.
    EXPECT_EQ(texts["REMARKS"], "REMARKS. ITS QUOTED. SEE P2. MORE TEXT.");

    // One LineNo per line, at the line's real byte offset.
    size_t offset = 0;
    for (size_t line = 1; line <= p1_lines().size(); ++line) {
      uint8_t data[4] = {};
      ASSERT_NE(db_find(db, m.LineNo, (std::to_string(line) + " " + code).c_str(), data, 4), 0u) << line;
      uint32_t at_line = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
      EXPECT_EQ(at_line, offset) << line;
      offset = text.find('\n', offset) + 1;
    }
    // The in-use marker is clear.
    EXPECT_EQ(db_inuse(db, 1), 1);
    EXPECT_EQ(db_inuse(db, 0), 1);
    EXPECT_TRUE(consistent(db));
    access_close(s);
  }

  // Loading again: message 62, nothing stored.
  RepoSession *s = open();
  // Counted before the repeated load, so that the comparison afterwards shows nothing was added.
  size_t constructs = count_of(s->construct, "Construct");
  access_close(s);
  std::string out;
  // A refused source is only a warning, which stays below severity 8, so the exit code remains 0.
  EXPECT_EQ(run("-TYPE COBOL p1.cbl", &out), 0) << out;
  EXPECT_NE(out.find("WARNING 62: P1.CBL is already loaded"), std::string::npos) << out;
  s = open();
  EXPECT_EQ(count_of(s->construct, "Construct"), constructs);
  EXPECT_EQ(db_inuse(s->construct, 1), 1);
  EXPECT_EQ(db_inuse(s->construct, 0), 1);
  access_close(s);

  // A source after a refused one in the same run loads normally.
  std::vector<std::string> lines = p1_lines();
  lines[1] = "       PROGRAM-ID. P3.";
  source("p3.cbl", join(lines, "\n"));
  EXPECT_EQ(run("-TYPE COBOL p1.cbl p3.cbl", &out), 0) << out;
  EXPECT_NE(out.find("WARNING 62: P1.CBL is already loaded"), std::string::npos) << out;
  s = open();
  // Program and file code are both 3, so the refused p1.cbl did not use up a code.
  EXPECT_NE(db_find(s->construct, ConstructModel.Program, "P3 3", nullptr, 0), 0u);
  EXPECT_NE(db_find(s->construct, ConstructModel.Construct, "6 8 1 3 3", nullptr, 0), 0u);
  access_close(s);
}

TEST_F(Tevcob, SecondProgramIdEndsTheRun) {
  create_repository();
  std::vector<std::string> lines = p1_lines();
  // Placed directly after the first PROGRAM-ID, so the error comes while P1 is already open in the
  // repository.
  lines.insert(lines.begin() + 2, "       PROGRAM-ID. P9.");
  source("p1.cbl", join(lines, "\n"));
  source("p3.cbl", join(p1_lines(), "\n"));
  std::string out;
  EXPECT_EQ(run("-TYPE COBOL p1.cbl p3.cbl", &out), 1) << out;
  EXPECT_NE(out.find("658: "), std::string::npos) << out;
  // The second source is not even announced: message 658 ends the whole run and not just its
  // source.
  EXPECT_EQ(out.find("p3.cbl"), std::string::npos) << out;
  RepoSession *s = open();
  EXPECT_EQ(db_find(s->construct, ConstructModel.Program, "P9 1", nullptr, 0), 0u);
  EXPECT_EQ(db_inuse(s->construct, 1), 1);
  access_close(s);
}

TEST_F(Tevcob, MissingDivisionGrammarStopsWith630AndLeavesRepositoryClean) {
  create_repository();
  std::vector<std::string> lines = p1_lines();
  // The added ENVIRONMENT DIVISION makes the loader ask for another grammar, after the
  // IDENTIFICATION DIVISION has already been parsed.
  for (const char *l : {"       ENVIRONMENT DIVISION.", "       DATA DIVISION.", "       PROCEDURE DIVISION.",
                        "           STOP RUN."})
    lines.push_back(l);
  source("p4.cbl", join(lines, "\r\n"));
  // A copy of the program beside the main and IDENTIFICATION tables only.
  std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const char *file : {"tevcob", "loader.msg", "p_tevcob.pdf", "p_iden32.pdf"})
    std::filesystem::copy_file(kBin + "/" + file, bin + "/" + file);
  std::string out;
  EXPECT_EQ(run("-TYPE COBOL p4.cbl", &out, bin + "/tevcob"), 1) << out;
  EXPECT_NE(out.find("ERROR 630: Cannot load the grammar tables of envi32"), std::string::npos) << out;
  // The run stops in the middle of a source, so both the records and the in-use marker are
  // checked.
  expect_sound_and_unmarked();
}

TEST_F(Tevcob, IdentificationWithoutProgramId657) {
  create_repository();
  // The division has an AUTHOR but no PROGRAM-ID, so it ends without naming a program. The run
  // fails, but the marker must still be clear.
  source("p5.cbl", "       IDENTIFICATION DIVISION.\n       AUTHOR. NOBODY.\n");
  std::string out;
  EXPECT_EQ(run("-TYPE COBOL p5.cbl", &out), 1) << out;
  EXPECT_NE(out.find("657: "), std::string::npos) << out;
  RepoSession *s = open();
  EXPECT_EQ(db_inuse(s->construct, 1), 1);
  access_close(s);
}

TEST_F(Tevcob, FailingFileThenCleanFileExits1) {
  // A message file in which an unexpected character is an error (severity 8).
  std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const char *file : {"tevcob", "p_tevcob.pdf", "p_iden32.pdf"})
    std::filesystem::copy_file(kBin + "/" + file, bin + "/" + file);
  {
    std::ifstream in(kBin + "/loader.msg");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string msg = ss.str();
    size_t at = msg.find("\n603 [5]");
    ASSERT_NE(at, std::string::npos);
    msg.replace(at, 9, "\n603 [8]");
    std::ofstream(bin + "/loader.msg") << msg;
  }
  // The tilde is the unexpected character that brings up message 603.
  std::vector<std::string> lines = {"       IDENTIFICATION ~ DIVISION.", "       PROGRAM-ID. P1."};
  source("bad.cbl", join(lines, "\n"));
  source("good.cbl", join(p1_lines(), "\n"));
  std::string out;
  // The clean source on its own must pass with the altered message file; otherwise the failures
  // below would prove nothing about bad.cbl.
  EXPECT_EQ(run("-SYNTAX good.cbl", &out, bin + "/tevcob"), 0) << out;
  EXPECT_EQ(run("-SYNTAX bad.cbl", &out, bin + "/tevcob"), 1) << out;
  // The file start sets the severity back to 0 for good.cbl, so the exit code has to remember the
  // failure of bad.cbl. The order matters: with the clean source first, a lost failure would go
  // unnoticed.
  EXPECT_EQ(run("-SYNTAX bad.cbl good.cbl", &out, bin + "/tevcob"), 1) << out;
  EXPECT_NE(out.find("ERROR 603"), std::string::npos) << out;
  EXPECT_NE(out.find("good.cbl"), std::string::npos) << out;
}

TEST_F(Tevcob, PreRegisteredSourceStoresItsStatements) {
  create_repository();
  RepoSession *s = open();
  // Registers the source as known but missing, before its text has been loaded.
  ASSERT_NE(commonst_find_or_store_missing(s->construct, ConstructModel.SourceFile, "P1.CBL", nullptr, 0), 0u);
  access_close(s);
  source("p1.cbl", join(p1_lines(), "\n"));
  std::string out;
  ASSERT_EQ(run("-TYPE COBOL p1.cbl", &out), 0) << out;
  s = open();
  DB_HANDLE *db = s->construct;
  uint32_t file = db_find(db, ConstructModel.SourceFile, "P1.CBL", nullptr, 0);
  ASSERT_NE(file, 0u);
  // The load has to complete the existing record and clear its missing state, not refuse the
  // source as already loaded.
  EXPECT_FALSE(commonst_is_missing(db, file));
  uint32_t program = db_find(db, ConstructModel.Program, "P1 1", nullptr, 0);
  ASSERT_NE(program, 0u);
  EXPECT_NE(db_find(db, ConstructModel.Construct, "6 8 1 1 1", nullptr, 0), 0u);
  EXPECT_EQ(db_isrel(db, ConstructModel.contains, file, program), 2);
  access_close(s);
}

TEST_F(Tevcob, CopybookOnItsOwnIsCopiedIntoTheSourceDirectory) {
  create_repository();
  // Holds only comments and an EJECT, so no PROGRAM-ID ever opens a program.
  source("CB1.CPY", "      * COPYBOOK TEXT\n      * MORE\n           EJECT\n");
  std::string out;
  ASSERT_EQ(run("-TYPE COBOL CB1.CPY", &out), 0) << out;
  std::string copy = dir_ + "/lib/CB1.CPY";
  std::ifstream f(copy);
  ASSERT_TRUE(f.good()) << out;
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "      * COPYBOOK TEXT\n      * MORE\n           EJECT\n");
  struct stat a {}, b {};
  ASSERT_EQ(stat((dir_ + "/src/CB1.CPY").c_str(), &a), 0);
  ASSERT_EQ(stat(copy.c_str(), &b), 0);
  // The copy keeps the modification time of the original and not the time of the load.
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  RepoSession *s = open();
  DB_HANDLE *db = s->construct;
  uint32_t file = db_find(db, ConstructModel.SourceFile, "CB1.CPY", nullptr, 0);
  ASSERT_NE(file, 0u);
  // Without a Program the constructs carry program code 0 and hang from the SourceFile.
  uint32_t first = db_find(db, ConstructModel.Construct, "1 7 1 0 1", nullptr, 0);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(db_isrel(db, ConstructModel.hasNext, file, first), 2);
  EXPECT_NE(db_find(db, ConstructModel.Construct, "3 12 1 0 1", nullptr, 0), 0u);
  EXPECT_EQ(db_inuse(db, 1), 1);
  access_close(s);
}

}  // namespace

namespace {

TEST_F(Tevcob, LongStatementIsStoredInPiecesBelow995Bytes) {
  create_repository();
  std::vector<std::string> lines = {"       IDENTIFICATION DIVISION.", "       PROGRAM-ID. LONG1.", "       REMARKS."};
  std::string words = "REMARKS.";
  // Each line adds a blank and 35 characters, so the statement has 8 + 40 * 36 = 1448 characters:
  // too long for one piece and short enough for two.
  for (int i = 0; i < 40; ++i) {
    char l[80];
    snprintf(l, sizeof l, "           WORD%02d ABCDEFGHIJ KLMNOPQRST UVWXYZ", i);
    lines.push_back(l);
    // Skips the 11 blanks of the margin, which the stored text does not keep.
    words += std::string(" ") + (l + 11);
  }
  lines.push_back("       AUTHOR. ME.");
  source("long.cbl", join(lines, "\n"));
  std::string out;
  ASSERT_EQ(run("-TYPE COBOL long.cbl", &out), 0) << out;
  RepoSession *s = open();
  DB_HANDLE *db = s->construct;
  uint32_t program = db_find(db, ConstructModel.Program, "LONG1 1", nullptr, 0);
  ASSERT_NE(program, 0u);
  std::vector<std::string> types, texts;
  uint32_t at = program;
  for (int guard = 0; guard < 20; ++guard) {
    std::vector<uint32_t> next = related(db, ConstructModel.hasNext, at);
    if (next.empty()) break;
    at = next[0];
    uint8_t data[1100] = {};
    char key[100];
    db_read(db, at, key, data, sizeof data);
    std::string type = type_of(db, at);
    types.push_back(type.substr(0, type.find(' ')));
    texts.push_back(reinterpret_cast<char *>(data + CONSTRUCT_TEXT));
  }
  // Both pieces carry the type REMARKS and stand next to each other on the chain, ahead of the
  // next statement.
  ASSERT_EQ(types, (std::vector<std::string>{"IDENT_H", "PROGRAM", "REMARKS", "REMARKS", "AUTHOR"}));
  EXPECT_LT(texts[2].size(), 995u);
  EXPECT_LT(texts[3].size(), 995u);
  // The split falls between two words, and the blank there belongs to neither piece, so it is put
  // back before comparing.
  EXPECT_EQ(texts[2] + " " + texts[3], words);
  EXPECT_EQ(texts[4], "AUTHOR. ME.");
  access_close(s);
}

// A generated program: data items, paragraphs and statements enough to add pages to the
// repository's file.
std::string generated_program(const std::string &name, int items) {
  std::vector<std::string> lines = {"       IDENTIFICATION DIVISION.", "       PROGRAM-ID. " + name + ".",
                                    "       DATA DIVISION.", "       WORKING-STORAGE SECTION.",
                                    "       01  WS-GROUP."};
  char l[80];
  for (int i = 0; i < items; ++i) {
    // The lengths run from 1 to 30 and then repeat, so the items differ in their text.
    snprintf(l, sizeof l, "           05  %s-F%03d PIC X(%d).", name.c_str(), i, i % 30 + 1);
    lines.push_back(l);
  }
  lines.push_back("       PROCEDURE DIVISION.");
  for (int i = 0; i < items; ++i) {
    if (i % 10 == 0) {
      snprintf(l, sizeof l, "       PARA-%03d.", i / 10);
      lines.push_back(l);
    }
    // The remainder keeps the target among the declared items: with 60 items, i = 9 moves F009 to
    // 63 % 60, which is F003.
    snprintf(l, sizeof l, "           MOVE %s-F%03d TO %s-F%03d.", name.c_str(), i, name.c_str(), (i * 7) % items);
    lines.push_back(l);
  }
  lines.push_back("           STOP RUN.");
  return join(lines, "\n");
}

// Read in binary mode so that the comparison sees the exact bytes; a file that cannot be opened
// gives an empty string.
std::string file_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The sources of one run share the repository's open handle; what they store is the same, byte
// for byte, as what the same sources store in runs of their own, and the run leaves the
// repository unmarked.
TEST_F(Tevcob, SourcesOfOneRunStoreAsRunsOfTheirOwn) {
  create_repository();
  const std::string rep = dir_ + "/rep.mdb", construct = dir_ + "/repDB.mdb";
  // Taken before any load, so that both rounds can start from identical files. Creating a second
  // repository instead would not guarantee equal bytes.
  const std::string fresh_rep = file_bytes(rep), fresh_construct = file_bytes(construct);
  const std::vector<std::string> names = {"GEN1", "GEN2", "GEN3", "GEN4"};
  std::string all;
  for (size_t i = 0; i < names.size(); ++i) {
    // The programs grow from 60 to 210 items, so each source leaves a different amount behind for
    // the next one to build on.
    source(names[i] + ".cbl", generated_program(names[i], 60 + 50 * static_cast<int>(i)));
    all += " " + names[i] + ".cbl";
  }
  std::string out, logs;
  for (const std::string &n : names) {
    ASSERT_EQ(run("-TYPE COBOL " + n + ".cbl", &out), 0) << out;
    logs += out;
  }
  const std::string separate = file_bytes(construct);
  // Both files go back together, since the records of one round must not meet the other file's
  // state from another round.
  write_file(rep, fresh_rep);
  write_file(construct, fresh_construct);
  ASSERT_EQ(run("-TYPE COBOL" + all, &out), 0) << out;
  // The messages must match as well: the log of the joint run equals the logs of the single runs
  // put together.
  EXPECT_EQ(out, logs);
  // Makes sure the loads really enlarged the file; two untouched files would be equal too.
  EXPECT_GT(separate.size(), fresh_construct.size());
  // Compared inside EXPECT_TRUE so that a difference does not print two whole database files.
  EXPECT_TRUE(file_bytes(construct) == separate);
  expect_sound_and_unmarked();
}

}  // namespace
