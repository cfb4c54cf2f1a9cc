// COBOL loads end to end: programs loaded by tevcob (in this process) into a repository made by
// tevcrtdb, and what the load stored: the data items, files and mnemonic names of the
// ENVIRONMENT and DATA divisions; the Section and Paragraph records, flow relationships,
// fall-throughs, dead code and nesting depths of the PROCEDURE DIVISION.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>

#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "cobitems.h"
#include "tevcob.h"

namespace {

const std::string kBin = TEV_BIN_DIR;

using Names = std::set<std::string>;
using Pairs = std::set<std::pair<std::string, std::string>>;

struct Stmt {
  uint32_t id;
  std::string text;
  int depth;
};

class LoadE2E : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    if (s_) access_close(s_);
    RepoDirTest::TearDown();
  }

  // Loads a program: an IDENTIFICATION DIVISION, a WORKING-STORAGE with the items X, Y and Z, and
  // the PROCEDURE DIVISION lines (written from column 8; a line starting with '*' goes to column
  // 7 as a comment line). The run's output in out_; the exit code.
  int load(const std::string &program, const std::vector<std::string> &procedure) {
    std::string text = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + program +
                       ".\n       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n"
                       "       01  X PIC 9.\n       01  Y PIC 9.\n       01  Z PIC 9.\n"
                       "       PROCEDURE DIVISION.\n";
    for (const std::string &l : procedure) text += (l[0] == '*' ? "      " : "       ") + l + "\n";
    std::string name = program + ".cbl";
    write_file(dir_ + "/src/" + name, text);
    return run(name, program);
  }

  // Loads the source file NAME of the src directory with tevcob; then reads the program back.
  int run(std::string name, const std::string &program) {
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir((dir_ + "/src").c_str()), 0);
    setenv("ZTR", (dir_ + "/rep").c_str(), 1);
    std::string argv0 = kBin + "/tevcob", type = "-TYPE", cobol = "COBOL";
    std::vector<char *> argv = {argv0.data(), type.data(), cobol.data(), name.data(), nullptr};
    fflush(stdout);
    std::string log = dir_ + "/run.log";
    int saved = dup(1);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    int rc = tevcob_main(static_cast<int>(argv.size()) - 1, argv.data());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(chdir(cwd), 0);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    out_ = ss.str();
    if (s_) access_close(s_);
    s_ = access_open((dir_ + "/rep").c_str());
    EXPECT_NE(s_, nullptr);
    read_program(program);
    return rc;
  }

  DB_HANDLE *db() { return s_->construct; }

  std::string key_of(uint32_t rec) {
    char key[1200] = {};
    db_read(db(), rec, key, nullptr, 0);
    return key;
  }
  std::string name_of(uint32_t rec) {
    std::string k = key_of(rec);
    return k.substr(0, k.find(' '));
  }
  std::vector<uint32_t> related(DB_TYPE *rel, uint32_t rec) {
    std::vector<uint32_t> v;
    if (uint32_t *list = db_findrel(db(), rel, rec)) {
      for (uint32_t *p = list; *p; ++p) v.push_back(*p);
      db_freeresult(list);
    }
    return v;
  }
  Names targets(uint32_t from, DB_TYPE *rel) {
    Names s;
    for (uint32_t r : related(rel, from)) s.insert(name_of(r));
    return s;
  }

  // The program's constructs along hasNext.
  void read_program(const std::string &program) {
    stmts_.clear();
    program_ = 0;
    for (int code = 1; code < 100 && !program_; ++code)
      program_ = db_find(db(), ConstructModel.Program, (program + " " + std::to_string(code)).c_str(), nullptr, 0);
    ASSERT_NE(program_, 0u) << program << "\n" << out_;
    for (uint32_t at = program_, guard = 0; guard < 2000; ++guard) {
      uint32_t *next = db_findrel(db(), ConstructModel.hasNext, at);
      at = next && next[0] ? next[0] : 0;
      if (next) db_freeresult(next);
      if (!at) break;
      uint8_t data[1100] = {};
      char key[100];
      db_read(db(), at, key, data, sizeof data);
      int16_t depth;
      memcpy(&depth, data + CONSTRUCT_NESTING, sizeof depth);
      stmts_.push_back({at, reinterpret_cast<char *>(data + CONSTRUCT_TEXT), depth});
    }
  }
  // The construct of the text (the first one with it).
  uint32_t at(const std::string &text) {
    for (const Stmt &s : stmts_)
      if (s.text == text) return s.id;
    ADD_FAILURE() << "no statement " << text;
    return 0;
  }
  // The Paragraph or Section record a header declares.
  uint32_t record(const std::string &header) {
    for (uint32_t r : related(ConstructModel.declares, at(header))) {
      DB_TYPE *t = db_read(db(), r, nullptr, nullptr, 0);
      if (t == ConstructModel.Paragraph || t == ConstructModel.Section) return r;
    }
    ADD_FAILURE() << "no record declared by " << header;
    return 0;
  }
  // Every Paragraph and Section record of the program, with the type's name.
  std::map<std::string, DB_TYPE *> records() {
    std::map<std::string, DB_TYPE *> m;
    for (const Stmt &s : stmts_)
      for (uint32_t r : related(ConstructModel.declares, s.id)) {
        DB_TYPE *t = db_read(db(), r, nullptr, nullptr, 0);
        if (t == ConstructModel.Paragraph || t == ConstructModel.Section) m[name_of(r)] = t;
      }
    return m;
  }
  Pairs falls() {
    Pairs p;
    for (const Stmt &s : stmts_)
      for (uint32_t r : related(ConstructModel.declares, s.id)) {
        DB_TYPE *t = db_read(db(), r, nullptr, nullptr, 0);
        if (t != ConstructModel.Paragraph && t != ConstructModel.Section) continue;
        for (uint32_t to : related(ConstructModel.fallsThru, r)) p.insert({name_of(r), name_of(to)});
      }
    return p;
  }
  // The texts of the statements the program relates hasDeadCode.
  Names dead() {
    Names d;
    for (uint32_t c : related(ConstructModel.hasDeadCode, program_)) {
      uint8_t data[1100] = {};
      char key[100];
      db_read(db(), c, key, data, sizeof data);
      d.insert(reinterpret_cast<char *>(data + CONSTRUCT_TEXT));
    }
    return d;
  }
  size_t count(const std::string &what) {
    size_t n = 0;
    for (size_t p = out_.find(what); p != std::string::npos; p = out_.find(what, p + 1)) ++n;
    return n;
  }

  RepoSession *s_ = nullptr;
  std::string out_;
  uint32_t program_ = 0;
  std::vector<Stmt> stmts_;
};

// PERFORM of a section and of a range, GO TO and GO TO DEPENDING, fall-throughs along plain
// chains and across a section boundary, none after GO TO or STOP RUN and none from the last
// entry; what no path reaches is dead, but not a comment line.
TEST_F(LoadE2E, PerformsGoTosFallThroughsAndDeadCode) {
  const std::vector<std::string> proc = {
      "MAIN SECTION.",
      "M1.",
      "    PERFORM WORK.",
      "    PERFORM A THRU B.",
      "    GO TO M2.",
      "*   A COMMENT AFTER GO TO",
      "    DISPLAY 'X'.",
      "M2.",
      "    GO TO A B DEPENDING ON X.",
      "    STOP RUN.",
      "    DISPLAY 'Y'.",
      "WORK SECTION.",
      "W1.",
      "    MOVE 1 TO X.",
      "W2.",
      "    EXIT.",
      "RANGE SECTION.",
      "A.",
      "    MOVE 2 TO X.",
      "B.",
      "    EXIT.",
  };
  ASSERT_EQ(load("PFLOW", proc), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  std::map<std::string, DB_TYPE *> recs = records();
  for (const char *s : {"MAIN", "WORK", "RANGE"}) EXPECT_EQ(recs[s], ConstructModel.Section) << s;
  for (const char *p : {"M1", "M2", "W1", "W2", "A", "B"}) EXPECT_EQ(recs[p], ConstructModel.Paragraph) << p;

  EXPECT_EQ(targets(at("PERFORM WORK."), ConstructModel.performs), Names{"WORK"});
  EXPECT_EQ(targets(record("M1."), ConstructModel.performs), (Names{"WORK", "A"}));
  EXPECT_EQ(targets(at("PERFORM A THRU B."), ConstructModel.performsThruStart), Names{"A"});
  EXPECT_EQ(targets(at("PERFORM A THRU B."), ConstructModel.performsThruEnd), Names{"B"});
  EXPECT_EQ(targets(at("GO TO M2."), ConstructModel.goesTo), Names{"M2"});
  EXPECT_EQ(targets(at("GO TO A B DEPENDING ON X."), ConstructModel.condGoesTo), (Names{"A", "B"}));
  EXPECT_TRUE(targets(at("GO TO A B DEPENDING ON X."), ConstructModel.goesTo).empty());

  const Pairs f = falls();
  for (const Pairs::value_type &p : Pairs{{"MAIN", "M1"}, {"WORK", "W1"}, {"W1", "W2"}, {"A", "B"}})
    EXPECT_TRUE(f.count(p)) << p.first << " -> " << p.second;
  EXPECT_FALSE(f.count({"M1", "M2"}));     // GO TO
  EXPECT_FALSE(f.count({"M2", "WORK"}));   // STOP RUN
  for (const auto &p : f) EXPECT_NE(p.first, "B") << "the last entry falls through to " << p.second;
  // WORK is performed as a section and A THRU B as a range, so no path goes on from W2 into RANGE.
  EXPECT_FALSE(f.count({"W2", "RANGE"}));

  // The statement after GO TO and the one after STOP RUN are dead; GO TO ... DEPENDING can go on
  // to the next statement, so STOP RUN is not; the comment line is never dead. The RANGE section's
  // own entry is reached by no path.
  EXPECT_EQ(dead(), (Names{"DISPLAY 'X'.", "DISPLAY 'Y'.", "RANGE SECTION."}));
}

// EXEC CICS XCTL and RETURN end their paragraphs as GO TO does: no fall-through to the next
// paragraph and what follows them is dead; a LINK returns, so its paragraph falls through.
TEST_F(LoadE2E, CicsXctlAndReturnEndTheirParagraphs) {
  const std::vector<std::string> proc = {
      "P0.",
      "    PERFORM P4.",
      "    EXEC CICS LINK PROGRAM('SUBPGM') END-EXEC.",
      "P1.",
      "    IF X = 1 GO TO P3 END-IF.",
      "    EXEC CICS XCTL PROGRAM('NEXTPGM') END-EXEC.",
      "    DISPLAY 'AFTER XCTL'.",
      "P2.",
      "    DISPLAY 'NOT REACHED'.",
      "P3.",
      "    EXEC CICS RETURN TRANSID('T001') END-EXEC.",
      "    DISPLAY 'AFTER RETURN'.",
      "P4.",
      "    MOVE 1 TO X.",
  };
  ASSERT_EQ(load("PCICS", proc), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  const Pairs f = falls();
  EXPECT_TRUE(f.count({"P0", "P1"}));
  EXPECT_FALSE(f.count({"P1", "P2"}));  // XCTL
  EXPECT_FALSE(f.count({"P3", "P4"}));  // RETURN
  EXPECT_EQ(dead(), (Names{"DISPLAY 'AFTER XCTL'.", "P2.", "DISPLAY 'NOT REACHED'.", "DISPLAY 'AFTER RETURN'."}));
}

// A PERFORM of a name that no paragraph or section has: one 677, and no fall-through or dead code
// is worked out for the program.
TEST_F(LoadE2E, AnUnresolvedPerformGivesOneMessageAndNoFallThroughs) {
  ASSERT_EQ(load("PUNRES", {"P1.", "    PERFORM NOWHERE.", "    PERFORM NOWHERE.", "P2.", "    STOP RUN.",
                            "P3.", "    DISPLAY 'Z'."}),
            0)
      << out_;
  EXPECT_EQ(count("677"), 1u) << out_;
  EXPECT_NE(out_.find("NOWHERE"), std::string::npos) << out_;
  EXPECT_TRUE(falls().empty());
  EXPECT_TRUE(dead().empty());
}

// Sections get their SectionCodes in name order, whatever their source order; the chain falls
// through across the section boundaries, from a paragraph into the next section too.
TEST_F(LoadE2E, SectionCodesInNameOrder) {
  ASSERT_EQ(load("PCODES", {"B-SEC SECTION.", "B1.", "    MOVE 1 TO X.", "A-SEC SECTION.", "    MOVE 2 TO X.",
                            "C-SEC SECTION.", "    STOP RUN."}),
            0)
      << out_;
  std::map<std::string, long> codes;
  for (const char *s : {"A-SEC", "B-SEC", "C-SEC"}) {
    std::vector<uint32_t> c = related(ConstructModel.isGranted, record(std::string(s) + " SECTION."));
    ASSERT_EQ(c.size(), 1u) << s;
    codes[s] = atol(key_of(c[0]).c_str());
  }
  EXPECT_LT(codes["A-SEC"], codes["B-SEC"]);
  EXPECT_LT(codes["B-SEC"], codes["C-SEC"]);
  EXPECT_EQ(falls(), (Pairs{{"B-SEC", "B1"}, {"B1", "A-SEC"}, {"A-SEC", "C-SEC"}}));
  EXPECT_TRUE(dead().empty());
}

// Nested IF/ELSE/END-IF: an IF is stored at the depth outside it, its statements one deeper, its
// ELSE at the IF's depth and its END-IF still inside the scope it ends; a GO TO in both branches
// of an IF ends the paragraph.
TEST_F(LoadE2E, NestingDepthsAndBothBranchesEnding) {
  const std::vector<std::string> proc = {
      "P1.",
      "    IF X = 1",
      "       IF Y = 2",
      "          MOVE 1 TO Z",
      "       ELSE",
      "          MOVE 2 TO Z",
      "       END-IF",
      "       DISPLAY 'A'",
      "    ELSE",
      "       DISPLAY 'B'",
      "    END-IF.",
      "    IF X = 2 GO TO P2 ELSE GO TO P3.",
      "    DISPLAY 'C'.",
      "P2.",
      "    STOP RUN.",
      "P3.",
      "    STOP RUN.",
  };
  ASSERT_EQ(load("PNEST", proc), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  std::string got;
  for (const Stmt &s : stmts_)
    if (s.text.rfind("IF X = 2", 0) == 0) break;
    else if (s.text.find("SECTION") == std::string::npos && s.text != "P1." && s.text.find("DIVISION") == std::string::npos &&
             s.text.find("PIC") == std::string::npos && s.text.find("PROGRAM-ID") == std::string::npos)
      got += std::to_string(s.depth) + " " + s.text + "\n";
  EXPECT_EQ(got,
            "0 IF X = 1\n"
            "1 IF Y = 2\n"
            "2 MOVE 1 TO Z\n"
            "1 ELSE\n"
            "2 MOVE 2 TO Z\n"
            "2 END-IF\n"
            "1 DISPLAY 'A'\n"
            "0 ELSE\n"
            "1 DISPLAY 'B'\n"
            "1 END-IF.\n");
  EXPECT_EQ(dead(), Names{"DISPLAY 'C'."});
  EXPECT_FALSE(falls().count({"P1", "P2"}));
  EXPECT_EQ(targets(record("P1."), ConstructModel.condGoesTo), (Names{"P2", "P3"}));
}

// DECLARATIVES are never dead; a STOP RUN inside an IF does not end the paragraph; EVALUATE and
// its WHENs nest like IF and ELSE; GOBACK ends the last paragraph.
TEST_F(LoadE2E, DeclarativesConditionalStopAndEvaluate) {
  const std::vector<std::string> proc = {
      "DECLARATIVES.",
      "D1 SECTION.",
      "    USE AFTER STANDARD ERROR PROCEDURE ON INPUT.",
      "D1-P.",
      "    DISPLAY 'ERR'.",
      "END DECLARATIVES.",
      "MAIN SECTION.",
      "M1.",
      "    IF X = 1 STOP RUN.",
      "    EVALUATE X",
      "      WHEN 1 MOVE 1 TO Y",
      "      WHEN OTHER MOVE 2 TO Y",
      "    END-EVALUATE.",
      "M2.",
      "    GOBACK.",
  };
  ASSERT_EQ(load("PDECL", proc), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  EXPECT_TRUE(dead().empty());
  const Pairs f = falls();
  EXPECT_TRUE(f.count({"MAIN", "M1"}));
  EXPECT_TRUE(f.count({"M1", "M2"}));
  for (const auto &p : f) EXPECT_NE(p.first, "M2");
  std::string got;
  bool on = false;
  for (const Stmt &s : stmts_) {
    if (s.text == "EVALUATE X") on = true;
    if (on) got += std::to_string(s.depth) + " " + s.text + "\n";
    if (s.text == "END-EVALUATE.") break;
  }
  EXPECT_EQ(got,
            "0 EVALUATE X\n"
            "1 WHEN 1\n"
            "2 MOVE 1 TO Y\n"
            "1 WHEN OTHER\n"
            "2 MOVE 2 TO Y\n"
            "2 END-EVALUATE.\n");
}

// SORT procedures are performed (a THRU range by its start and end), and an ENTRY makes its
// section reachable from outside.
TEST_F(LoadE2E, SortProceduresAndEntry) {
  const std::vector<std::string> proc = {
      "P1.",
      "    SORT SF ON ASCENDING KEY X INPUT PROCEDURE IS S1 THRU S2",
      "        OUTPUT PROCEDURE IS S3.",
      "    STOP RUN.",
      "S1 SECTION.",
      "    MOVE 1 TO X.",
      "S2 SECTION.",
      "    MOVE 2 TO X.",
      "S3 SECTION.",
      "    EXIT.",
      "S4 SECTION.",
      "    MOVE 3 TO X.",
      "S5 SECTION.",
      "    ENTRY 'E1'.",
      "    STOP RUN.",
  };
  ASSERT_EQ(load("PSORT", proc), 0) << out_;
  const uint32_t sort = at("SORT SF ON ASCENDING KEY X INPUT PROCEDURE IS S1 THRU S2 OUTPUT PROCEDURE IS S3.");
  EXPECT_EQ(targets(sort, ConstructModel.performsThruStart), Names{"S1"});
  EXPECT_EQ(targets(sort, ConstructModel.performsThruEnd), Names{"S2"});
  EXPECT_EQ(targets(sort, ConstructModel.performs), Names{"S3"});
  EXPECT_EQ(targets(record("P1."), ConstructModel.performs), (Names{"S1", "S3"}));
  // S4 is reached by no path: the sort ranges end at S2 and S3; S5 is entered by its ENTRY.
  EXPECT_EQ(dead(), (Names{"S4 SECTION.", "MOVE 3 TO X."}));
}

// Real programs of the NIST suite (when the corpus is at hand): every paragraph and section header
// declares its record, the sections and paragraphs are chained by fall-throughs, and a second
// program loads into the same repository.
TEST_F(LoadE2E, NistProgramsGetTheirFlowRecords) {
  const std::string corpus = "/work/shared/corpus/nist-cobol85-prepared/";
  if (!std::filesystem::exists(corpus + "NC102A.CBL")) GTEST_SKIP() << "no NIST corpus";
  for (const char *program : {"NC102A", "NC111A"}) {
    std::filesystem::copy_file(corpus + program + ".CBL", dir_ + "/src/" + program + ".CBL");
    ASSERT_EQ(run(std::string(program) + ".CBL", program), 0) << out_;
    EXPECT_EQ(out_.find("677"), std::string::npos) << out_;
    std::map<std::string, DB_TYPE *> recs = records();
    EXPECT_GT(recs.size(), 20u) << program;
    size_t paragraphs = 0, sections = 0;
    for (const auto &r : recs) (r.second == ConstructModel.Section ? sections : paragraphs) += 1;
    EXPECT_GT(paragraphs, 0u);
    EXPECT_GT(sections, 0u);
    EXPECT_GT(falls().size(), 10u) << program;
  }
}

// The ENVIRONMENT and DATA divisions as a load stores them: the mnemonic name, the file with its
// record, the data items with their lengths and offsets, and the VALUE literal.
TEST_F(LoadE2E, DataDivisionsStoreTheirItemsFilesAndNames) {
  const std::string src =
      "       IDENTIFICATION DIVISION.\n"
      "       PROGRAM-ID. PDATA.\n"
      "       ENVIRONMENT DIVISION.\n"
      "       CONFIGURATION SECTION.\n"
      "       SPECIAL-NAMES.\n"
      "           C01 IS TOP-PAGE.\n"
      "       INPUT-OUTPUT SECTION.\n"
      "       FILE-CONTROL.\n"
      "           SELECT CUST-FILE ASSIGN TO CUSTDD\n"
      "               ORGANIZATION IS SEQUENTIAL\n"
      "               FILE STATUS IS WS-STAT.\n"
      "       DATA DIVISION.\n"
      "       FILE SECTION.\n"
      "       FD  CUST-FILE\n"
      "           LABEL RECORDS ARE STANDARD.\n"
      "       01  CUST-REC.\n"
      "           05 CUST-ID    PIC 9(5).\n"
      "           05 CUST-NAME  PIC X(20).\n"
      "       WORKING-STORAGE SECTION.\n"
      "       01  WS-STAT      PIC XX VALUE 'OK'.\n"
      "       01  WS-GRP.\n"
      "           05 WS-CNT    PIC S9(4) COMP.\n"
      "           05 WS-AMT    PIC S9(7)V99 COMP-3.\n"
      "       PROCEDURE DIVISION.\n"
      "       P1.\n"
      "           OPEN INPUT CUST-FILE.\n"
      "           READ CUST-FILE AT END MOVE 1 TO WS-CNT.\n"
      "           ADD CUST-ID TO WS-AMT.\n"
      "           STOP RUN.\n";
  write_file(dir_ + "/src/PDATA.cbl", src);
  ASSERT_EQ(run("PDATA.cbl", "PDATA"), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // What the constructs declare or define, by type: name -> record.
  std::map<std::string, uint32_t> items, files, mnemonics;
  std::vector<uint32_t> made;
  for (const Stmt &st : stmts_)
    for (DB_TYPE *how : {ConstructModel.declares, ConstructModel.defines})
      for (uint32_t r : related(how, st.id)) made.push_back(r);
  for (uint32_t r : made) {
    DB_TYPE *t = db_read(db(), r, nullptr, nullptr, 0);
    if (t == ConstructModel.DataField) items[name_of(r)] = r;
    if (t == ConstructModel.FileDescription) files[name_of(r)] = r;
    if (t == ConstructModel.MnemonicName) mnemonics[name_of(r)] = r;
  }
  EXPECT_TRUE(mnemonics.count("TOP-PAGE")) << out_;
  ASSERT_TRUE(files.count("CUST-FILE")) << out_;
  Names records;
  for (uint32_t r : related(ConstructModel.hasRecord, files["CUST-FILE"])) records.insert(name_of(r));
  EXPECT_EQ(records, Names{"CUST-REC"});
  // Lengths and offsets: CUST-REC 25 = 5 + 20; WS-GRP 2 + 5 (S9(4) COMP, S9(7)V99 COMP-3).
  const std::map<std::string, std::pair<int, int>> layout = {
      {"CUST-REC", {0, 25}}, {"CUST-ID", {0, 5}}, {"CUST-NAME", {5, 20}}, {"WS-STAT", {0, 2}},
      {"WS-GRP", {0, 7}},    {"WS-CNT", {0, 2}},  {"WS-AMT", {2, 5}},
  };
  for (const auto &[name, want] : layout) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(items.count(name)) << out_;
    uint8_t d[DF_SIZE] = {};
    db_read(db(), items[name], nullptr, d, DF_SIZE);
    EXPECT_EQ(d[DF_OFFSET] | d[DF_OFFSET + 1] << 8, want.first);
    EXPECT_EQ(d[DF_LENGTH] | d[DF_LENGTH + 1] << 8, want.second);
  }
  // The VALUE literal is a value of WS-STAT.
  Names values;
  for (uint32_t r : related(ConstructModel.isValueOf->inverse, items["WS-STAT"])) values.insert(key_of(r));
  EXPECT_FALSE(values.empty());
}

// The names the FD clauses give (DATA RECORD, RECORD VARYING ... DEPENDING ON, LINAGE, VALUE
// OF) are referenced by the FD's construct once the PROCEDURE DIVISION header is read, also when
// the item is declared after the FD.
TEST_F(LoadE2E, FdClausesReferenceTheItemsTheyName) {
  const std::string src =
      "       IDENTIFICATION DIVISION.\n"
      "       PROGRAM-ID. PFDREF.\n"
      "       ENVIRONMENT DIVISION.\n"
      "       INPUT-OUTPUT SECTION.\n"
      "       FILE-CONTROL.\n"
      "           SELECT RPT-FILE ASSIGN TO RPTDD.\n"
      "       DATA DIVISION.\n"
      "       FILE SECTION.\n"
      "       FD  RPT-FILE\n"
      "           LABEL RECORDS ARE STANDARD\n"
      "           VALUE OF FILE-ID IS WS-DSN\n"
      "           RECORD IS VARYING IN SIZE FROM 1 TO 132 CHARACTERS\n"
      "               DEPENDING ON WS-LEN\n"
      "           LINAGE IS WS-LINES LINES\n"
      "           DATA RECORD IS RPT-LINE.\n"
      "       01  RPT-LINE     PIC X(132).\n"
      "       WORKING-STORAGE SECTION.\n"
      "       01  WS-DSN       PIC X(44).\n"
      "       01  WS-LEN       PIC 9(3) COMP.\n"
      "       01  WS-LINES     PIC 99 VALUE 60.\n"
      "       01  WS-OTHER     PIC X.\n"
      "       PROCEDURE DIVISION.\n"
      "       P1.\n"
      "           OPEN OUTPUT RPT-FILE.\n"
      "           STOP RUN.\n";
  write_file(dir_ + "/src/PFDREF.cbl", src);
  ASSERT_EQ(run("PFDREF.cbl", "PFDREF"), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  uint32_t fd = 0;
  for (const Stmt &st : stmts_)
    if (st.text.rfind("FD ", 0) == 0) fd = st.id;
  ASSERT_NE(fd, 0u) << out_;
  Names referenced;
  for (uint32_t r : related(ConstructModel.references, fd))
    if (db_read(db(), r, nullptr, nullptr, 0) == ConstructModel.DataField) referenced.insert(name_of(r));
  EXPECT_EQ(referenced, (Names{"WS-DSN", "WS-LEN", "WS-LINES", "RPT-LINE"}));
}

}  // namespace
