// PROCEDURE DIVISION actions end to end: programs loaded by tevcob (in this process) into a
// repository made by tevcrtdb; the constructs along hasNext with their kinds and texts, and the
// calls the actions make to the data-name, file, call and flow entry points as the observer
// sees them.
#include "cobproc.h"

#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kppdf.h"
#include "tevcob.h"

namespace {

// Build directory of the tools, fixed at compile time. SetUp runs tevcrtdb from here, load takes
// the program path for argv[0] from here, and the table test reads p_proc32.pdf here.
const std::string kBin = TEV_BIN_DIR;

// The store hook is a plain function without a context argument, so it finds the running test's
// list through this pointer. It points at the fixture's events_ between SetUp and TearDown and is
// null otherwise.
std::vector<std::string> *events = nullptr;

// Turns one hook call into one line: entry name, token text when there is a token, then both
// numbers. A header P1 gives "flow P1 48 0", a GOBACK gives "scope 905 0". The expected lists
// compare these strings exactly, so a change of format here changes them all. The list pointer is
// used unchecked and must be set before the hook is installed.
void record(const char *entry, KP_SYMBOL *token, int a, int b) {
  std::string e = entry;
  // A token may have no text; an empty string stands in, because building a std::string from a
  // null pointer is undefined.
  if (token) e += std::string(" ") + (token->text ? token->text : "");
  e += " " + std::to_string(a) + " " + std::to_string(b);
  events->push_back(e);
}

struct Construct {
  std::string type, text;
  int depth;
};

// Fixture with a fresh repository and source directory per test. A test calls load to run a
// program through the loader, then checks the two results: the recorded calls, filtered by only,
// and the records in the repository, read back by constructs.
class Proc32 : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    // load writes its sources here and makes it the working directory for the run. The base class
    // has to be set up first, since dir_ is used from here on.
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    // The repository is made by a separate process; the cd makes the relative crt.log land in the
    // test's directory.
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The list is set before the hook, so a reported call never meets a null pointer; TearDown
    // undoes the two in the reverse order.
    events = &events_;
    cob_store_hook = record;
  }
  void TearDown() override {
    cob_store_hook = nullptr;
    events = nullptr;
    RepoDirTest::TearDown();
  }

  // Loads a program of the given PROCEDURE DIVISION lines (each written from column 8) behind an
  // IDENTIFICATION DIVISION; the run's output in *out; the exit code.
  int load(const std::string &program, const std::vector<std::string> &procedure, std::string *out,
           bool syntax = false) {
    std::string text = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + program + ".\n";
    // Seven blanks put the text at column 8, where Area A begins. Test lines that start with four
    // more blanks begin at column 12, in Area B. Period repair depends on this difference, because
    // it looks at names in Area A.
    for (const std::string &l : procedure) text += "       " + l + "\n";
    std::string name = program + ".cbl";
    write_file(dir_ + "/src/" + name, text);
    // Dropped per run, so a test that loads several programs compares the calls of the latest one
    // alone.
    events_.clear();
    // The working directory belongs to the whole process and the loader runs inside it, so the old
    // one is kept and restored after the run. The source is passed by its bare file name, relative
    // to src.
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir((dir_ + "/src").c_str()), 0);
    // The run learns its repository from the environment, as no argument names it. The last
    // parameter replaces a value that is already set.
    setenv("ZTR", (dir_ + "/rep").c_str(), 1);
    // argv needs writable char pointers, so the words are held in named strings that outlive the
    // call; pointers into temporaries would dangle.
    std::string argv0 = kBin + "/tevcob", type = "-TYPE", cobol = "COBOL", sx = "-SYNTAX";
    std::vector<char *> argv = {argv0.data()};
    // A syntax-only run gets -SYNTAX in place of -TYPE COBOL.
    if (syntax)
      argv.push_back(sx.data());
    else
      argv.insert(argv.end(), {type.data(), cobol.data()});
    argv.push_back(name.data());
    // The closing null is in the vector but not in the count, hence size() - 1 below: a normal run
    // has 5 elements and an argc of 4.
    argv.push_back(nullptr);
    // The run's messages go to stdout: into the log file for the time of the run.
    fflush(stdout);
    std::string log = dir_ + "/run.log";
    // The redirection works on descriptor 1 itself, so it catches output however it is written.
    // The copy in saved is what brings the real stdout back.
    int saved = dup(1);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    int rc = tevcob_main(static_cast<int>(argv.size()) - 1, argv.data());
    // Text still in the stdio buffer must reach the log before descriptor 1 is switched back;
    // otherwise it would go to the real stdout and be absent from *out.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(chdir(cwd), 0);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return rc;
  }

  // The program's constructs in source order, comments left out.
  std::vector<Construct> constructs(const std::string &program) {
    // Finds the program's record, then follows hasNext from record to record until there is no
    // successor. A repository that does not open or a program that is not found fails the test and
    // gives an empty list. The failures are EXPECTs followed by plain checks, because ASSERT
    // cannot be used in a function that returns a value.
    std::vector<Construct> v;
    RepoSession *s = access_open((dir_ + "/rep").c_str());
    EXPECT_NE(s, nullptr);
    if (!s) return v;
    DB_HANDLE *db = s->construct;
    // The program's key holds the run's program code, counted over the repository's sources.
    uint32_t at = 0;
    // The code is not known in advance, so "PALL 1", "PALL 2" and so on are tried up to 99, and
    // the first key found ends the search.
    for (int code = 1; code < 100 && !at; ++code)
      at = db_find(db, ConstructModel.Program, (program + " " + std::to_string(code)).c_str(), nullptr, 0);
    EXPECT_NE(at, 0u) << program;
    // The bound of 1000 steps makes a chain that loops back on itself end instead of hanging the
    // test.
    for (int guard = 0; at && guard < 1000; ++guard) {
      uint32_t *next = db_findrel(db, ConstructModel.hasNext, at);
      // The result is a list ended by a zero record number. The first entry is copied out before
      // the list is freed.
      at = next && next[0] ? next[0] : 0;
      if (next) db_freeresult(next);
      if (!at) break;
      // Zeroed for every record, so bytes that the read does not fill hold no text from the record
      // before.
      uint8_t data[1100] = {};
      char key[100];
      db_read(db, at, key, data, sizeof data);
      std::string type;
      // The kind is not taken from the construct's own data: the inverse of identifies leads to a
      // record whose key starts with the kind's name, and the key is cut at the first blank.
      // Without such a relation the type stays empty and the comparison shows it.
      if (uint32_t *t = db_findrel(db, ConstructModel.identifies->inverse, at)) {
        if (t[0]) db_read(db, t[0], key, nullptr, 0), type = key;
        db_freeresult(t);
      }
      type = type.substr(0, type.find(' '));
      // Leaves out what precedes the PROCEDURE DIVISION, so the expected lists can start at its
      // header.
      if (type == "COMMENT" || type == "IDENT_H" || type == "PROGRAM") continue;
      v.push_back({type, reinterpret_cast<char *>(data + CONSTRUCT_TEXT), data[CONSTRUCT_NESTING]});
    }
    access_close(s);
    return v;
  }

  // The recorded events whose entry point is one of the given ones.
  std::vector<std::string> only(std::initializer_list<const char *> entries) const {
    // The name is compared together with the blank after it, so "reference" does not pick up
    // "reference_remembered", nor "scope" pick up "scope_kind". The order of the calls is kept,
    // and the tests check it.
    std::vector<std::string> v;
    for (const std::string &e : events_)
      for (const char *n : entries)
        if (e.compare(0, strlen(n) + 1, std::string(n) + " ") == 0) v.push_back(e);
    return v;
  }

  std::vector<std::string> events_;
};

// Joins the constructs into one text, a line for each, so that a mismatch is shown as a
// line-by-line difference.
std::string kinds_and_texts(const std::vector<Construct> &cs) {
  std::string s;
  for (const Construct &c : cs) s += c.type + " | " + c.text + "\n";
  return s;
}

}  // namespace

namespace {

TEST_F(Proc32, EveryStatementIsOneConstructOfItsKind) {
  // Plain statements come first, one per sentence. The later lines hold phrases that become
  // constructs of their own, such as ELSE, REMAINDER, WHEN and ON SIZE ERROR.
  const std::vector<std::string> proc = {
      "PROCEDURE DIVISION.",
      "DECLARATIVES.",
      "D1 SECTION.",
      "    USE AFTER STANDARD ERROR PROCEDURE ON F1.",
      "END DECLARATIVES.",
      "P1.",
      "    ACCEPT A FROM DATE. ADD A TO B.",
      "    ALTER P1 TO PROCEED TO P2.",
      "    CALL 'SUB' USING A. CANCEL 'SUB'. CLOSE F1.",
      "    COMPUTE X = Y * Z.",
      "    CONTINUE. DELETE F1 RECORD. DISPLAY A UPON CONSOLE.",
      "    DIVIDE A INTO B.",
      "    ENTER ASSEMBLER. ENTRY 'E1'. EXIT. GOBACK. GO TO P1.",
      "    INITIALIZE A. INSPECT A TALLYING N FOR ALL 'X'.",
      "    MERGE F1 ON ASCENDING KEY K USING F2 F3 GIVING F4.",
      "    MOVE A TO B. MULTIPLY A BY B. NOTE A REMARK.",
      "    OPEN INPUT F1.",
      "    PERFORM P1. READ F1. RELEASE R1. RETURN F1.",
      "    REWRITE R1.",
      "    SEARCH T. SET I TO 1.",
      "    SORT F1 ON DESCENDING KEY K USING F2 GIVING F3.",
      "    START F1. STOP RUN. STRING A DELIMITED BY SIZE INTO B.",
      "    SUBTRACT A FROM B. UNSTRING A INTO B C. WRITE R1.",
      "    IF A = B THEN MOVE A TO B ELSE NEXT SENTENCE.",
      "    DIVIDE A INTO B GIVING C REMAINDER D.",
      "    EXAMINE A TALLYING ALL 'X'.",
      "    TRANSFORM A CHARACTERS FROM 'A' TO 'B'.",
      "    EXHIBIT NAMED A. EXEC DLI GU SEGMENT END-EXEC.",
      "    EVALUATE A WHEN 1 CONTINUE END-EVALUATE.",
      "    ADD A TO B ON SIZE ERROR CONTINUE END-ADD.",
      "    READY TRACE. SERVICE RELOAD A. CONTROL X.",
      "    GENERATE R1. INITIATE R1. SUPPRESS PRINTING.",
      "    TERMINATE R1.",
  };
  std::string out;
  ASSERT_EQ(load("PALL", proc, &out), 0) << out;
  // An exit code of 0 does not rule out a syntax error, as the PREP program shows, so the messages
  // are searched too.
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("syntax"), std::string::npos) << out;
  // A statement's text ends where the next verb or phrase begins, and the period stays with the
  // last piece. ADD A TO B ON SIZE ERROR CONTINUE END-ADD. gives four constructs: ADD, ERROR,
  // CONTINUE and END, and the period is in "END-ADD." alone. END-EVALUATE has a kind of its own
  // where END-ADD is a general END.
  const std::string want =
      "PROCEDURE_H | PROCEDURE DIVISION.\n"
      "PROCEDURE_H | DECLARATIVES.\n"
      "PARA_SECT_H | D1 SECTION.\n"
      "USE | USE AFTER STANDARD ERROR PROCEDURE ON F1.\n"
      "END | END DECLARATIVES.\n"
      "PARA_SECT_H | P1.\n"
      "ACCEPT | ACCEPT A FROM DATE.\n"
      "ADD | ADD A TO B.\n"
      "ALTER | ALTER P1 TO PROCEED TO P2.\n"
      "CALL | CALL 'SUB' USING A.\n"
      "CANCEL | CANCEL 'SUB'.\n"
      "CLOSE | CLOSE F1.\n"
      "COMPUTE | COMPUTE X = Y * Z.\n"
      "CONTINUE | CONTINUE.\n"
      "DELETE | DELETE F1 RECORD.\n"
      "DISPLAY | DISPLAY A UPON CONSOLE.\n"
      "DIVIDE | DIVIDE A INTO B.\n"
      "ENTER | ENTER ASSEMBLER.\n"
      "ENTRY | ENTRY 'E1'.\n"
      "EXIT | EXIT.\n"
      "GOBACK | GOBACK.\n"
      "GOTO | GO TO P1.\n"
      "INITIALIZE | INITIALIZE A.\n"
      "INSPECT | INSPECT A TALLYING N FOR ALL 'X'.\n"
      "MERGE | MERGE F1 ON ASCENDING KEY K USING F2 F3 GIVING F4.\n"
      "MOVE | MOVE A TO B.\n"
      "MULTIPLY | MULTIPLY A BY B.\n"
      "NOTE | NOTE A REMARK.\n"
      "OPEN | OPEN INPUT F1.\n"
      "PERFORM | PERFORM P1.\n"
      "READ | READ F1.\n"
      "RELEASE | RELEASE R1.\n"
      "RETURN | RETURN F1.\n"
      "REWRITE | REWRITE R1.\n"
      "SEARCH | SEARCH T.\n"
      "SET | SET I TO 1.\n"
      "SORT | SORT F1 ON DESCENDING KEY K USING F2 GIVING F3.\n"
      "START | START F1.\n"
      "STOP | STOP RUN.\n"
      "STRING | STRING A DELIMITED BY SIZE INTO B.\n"
      "SUBTRACT | SUBTRACT A FROM B.\n"
      "UNSTRING | UNSTRING A INTO B C.\n"
      "WRITE | WRITE R1.\n"
      "IF | IF A = B\n"
      "THEN | THEN\n"
      "MOVE | MOVE A TO B\n"
      "ELSE | ELSE\n"
      "NEXT | NEXT SENTENCE.\n"
      "DIVIDE | DIVIDE A INTO B GIVING C\n"
      "REMAINDER | REMAINDER D.\n"
      "EXAMINE | EXAMINE A TALLYING ALL 'X'.\n"
      "TRANSFORM | TRANSFORM A CHARACTERS FROM 'A' TO 'B'.\n"
      "EXHIBIT | EXHIBIT NAMED A.\n"
      "EXECUTE | EXEC DLI GU SEGMENT END-EXEC.\n"
      "EVALUATE | EVALUATE A\n"
      "WHEN | WHEN 1\n"
      "CONTINUE | CONTINUE\n"
      "END_EVALUATE | END-EVALUATE.\n"
      "ADD | ADD A TO B\n"
      "ERROR | ON SIZE ERROR\n"
      "CONTINUE | CONTINUE\n"
      "END | END-ADD.\n"
      "TRACE | READY TRACE.\n"
      "SERVICE | SERVICE RELOAD A.\n"
      "CONTROL | CONTROL X.\n"
      "GENERATE | GENERATE R1.\n"
      "INITIATE | INITIATE R1.\n"
      "SUPPRESS | SUPPRESS PRINTING.\n"
      "TERMINATE | TERMINATE R1.\n";
  EXPECT_EQ(kinds_and_texts(constructs("PALL")), want);
}

}  // namespace

namespace {

// The operands of each statement with their roles: MOVE A TO B references A and modifies B, the
// targets of ADD ... TO are referenced and (at the end of the statement) modified, GIVING
// targets are modified, file names go to the file verbs.
TEST_F(Proc32, OperandsReachTheReferenceAnalysisWithTheirRoles) {
  // One statement and the calls it must cause, in the exact order of the reductions.
  struct Case {
    std::string statement;
    std::vector<std::string> calls;
  };
  // In a reference, 1 means modified and 2 referenced. ADD A TO B remembers B under role 2,
  // references it at once, and reports reference_remembered when the statement ends. With GIVING
  // the role is set back to 0, so the remembered operands are dropped and C alone is modified. The
  // INSPECT subject comes last, because it is reported once the phrase after it is read; REPLACING
  // and CONVERTING also make it modified. READ reports F again with 11 at its AT END.
  const std::vector<Case> cases = {
      {"MOVE A TO B C.", {"reference A 2 0", "reference B 1 0", "reference C 1 0"}},
      {"ADD A TO B.",
       {"reference A 2 0", "forget_operands 2 0", "remember_operand B 2 0", "reference B 2 0",
        "reference_remembered 1 0"}},
      {"ADD A B GIVING C.", {"reference A 2 0", "reference B 2 0", "forget_operands 0 0", "reference C 1 0"}},
      {"SUBTRACT A FROM B ROUNDED.",
       {"reference A 2 0", "forget_operands 75 0", "remember_operand B 75 0", "reference B 2 0",
        "reference_remembered 1 0"}},
      {"MULTIPLY A BY B.",
       {"reference A 2 0", "forget_operands 44 0", "remember_operand B 44 0", "reference B 2 0",
        "reference_remembered 1 0"}},
      {"DIVIDE A INTO B GIVING C.",
       {"reference A 2 0", "forget_operands 18 0", "remember_operand B 18 0", "reference B 2 0",
        "forget_operands 0 0", "reference C 1 0"}},
      {"COMPUTE X = Y * Z.", {"reference X 1 0", "reference Y 2 0", "reference Z 2 0"}},
      {"READ F INTO W AT END CONTINUE.", {"file_verb F 6 0", "file_verb W 148 0", "file_verb F 11 0"}},
      {"STRING S DELIMITED BY D INTO T WITH POINTER P.",
       {"reference S 2 0", "reference D 2 0", "reference T 1 0", "reference P 1 0", "reference P 2 0"}},
      {"UNSTRING S DELIMITED BY D INTO T COUNT IN N POINTER P.",
       {"reference S 2 0", "reference D 2 0", "reference T 1 0", "reference N 1 0", "reference P 1 0",
        "reference P 2 0"}},
      {"INSPECT I TALLYING C FOR ALL 'X'.", {"reference C 1 0", "reference C 2 0", "reference I 2 0"}},
      {"INSPECT I REPLACING ALL 'A' BY 'B'.", {"reference I 1 0", "reference I 2 0"}},
      {"INSPECT I CONVERTING 'A' TO B.", {"reference B 2 0", "reference I 1 0", "reference I 2 0"}},
      {"SEARCH ALL T WHEN K = V CONTINUE.", {"reference K 2 0", "reference V 2 0"}},
      {"SEARCH T VARYING X AT END CONTINUE.", {"index_reference X 1 0"}},
      {"EVALUATE TRUE ALSO E WHEN G = 1 ALSO 2 WHEN OTHER CONTINUE.",
       {"reference E 2 0", "reference G 2 0"}},
      {"CALL 'P' USING U.", {"call_mode 15 0", "reference 'P' 2 15", "call_mode 0 0", "reference U 2 0"}},
      {"CALL N.", {"call_mode 15 0", "reference N 2 15", "call_mode 0 0"}},
      {"CANCEL N.", {"reference N 2 0"}},
      {"OPEN INPUT F G OUTPUT H I-O J EXTEND K.",
       {"open_mode 1 0", "file_verb F 3 0", "file_verb G 3 0", "open_mode 2 0", "file_verb H 3 0",
        "open_mode 3 0", "file_verb J 3 0", "open_mode 4 0", "file_verb K 3 0"}},
      {"CLOSE F. DELETE G. START H KEY = K. RETURN S.",
       {"file_verb F 4 0", "file_verb G 5 0", "file_verb H 5 0", "file_verb S 6 0"}},
      {"WRITE R FROM W. REWRITE R. RELEASE Q FROM W.",
       {"reference W 2 0", "file_verb R 9 0", "file_verb R 8 0", "reference W 2 0", "file_verb Q 10 0"}},
      {"SORT S ON ASCENDING KEY K USING F GIVING G.",
       {"file_verb S 5 0", "file_verb F 6 0", "file_verb G 5 0", "file_verb G 18 0"}},
      {"MERGE S ON DESCENDING KEY K USING F G GIVING H.",
       {"file_verb S 6 0", "file_verb F 6 0", "file_verb G 6 0", "file_verb H 5 0", "file_verb H 18 0"}},
      {"SET X Y TO Z. INITIALIZE W. ACCEPT V.",
       {"reference X 1 0", "reference Y 1 0", "reference Z 2 0", "reference W 1 0", "reference V 1 0"}},
      {"DISPLAY D 'LIT'. EXHIBIT NAMED E.", {"reference D 2 0", "reference E 2 0"}},
      {"IF A > B AND C (I) = 1 CONTINUE.", {"reference A 2 0", "reference B 2 0", "reference C 2 0",
                                             "reference I 2 0"}},
      {"PERFORM P VARYING I FROM J BY K UNTIL I > N.",
       {"reference I 1 0", "reference I 2 0", "reference J 2 0", "reference K 2 0", "reference I 2 0",
        "reference N 2 0"}},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string out;
    // A new program name for each case, POPS1, POPS2 and so on, since they share one repository.
    ASSERT_EQ(load("POPS" + std::to_string(++n), {"PROCEDURE DIVISION.", "P1.", "    " + c.statement}, &out), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << c.statement << "\n" << out;
    // Store, scope, flow and name-building calls are filtered out here; other tests cover them.
    EXPECT_EQ(only({"reference", "remember_operand", "reference_remembered", "forget_operands", "file_verb",
                    "call_mode", "index_reference", "open_mode"}),
              c.calls)
        << c.statement;
  }
}

// Qualified data and procedure names are built word by word and given to the first word.
TEST_F(Proc32, QualifiedNames) {
  // For A OF B IN C the first word is passed with 1 and the qualifiers with 0; set_qualified then
  // gives the joined name to the first word's token. That is why the same token prints as "A"
  // there and as "A B C" in the reference that follows. The unqualified D takes the same path.
  std::string out;
  ASSERT_EQ(load("PQ", {"PROCEDURE DIVISION.", "P1.", "    MOVE A OF B IN C TO D.", "    PERFORM X OF S."}, &out),
            0)
      << out;
  EXPECT_EQ(only({"qualify", "set_qualified", "reference", "flow"}),
            (std::vector<std::string>{"flow P1 48 0", "qualify A 1 0", "qualify B 0 0", "qualify C 0 0",
                                      "set_qualified A 0 0", "reference A B C 2 0", "qualify D 1 0",
                                      "set_qualified D 0 0", "reference D 1 0", "qualify X 1 0", "qualify S 0 0",
                                      "set_qualified X 0 0", "flow X S 52 0"}));
}

// GO TO, PERFORM, SORT and MERGE procedures, ENTRY, headers and the transfers reach the flow
// recorders; a syntax-only run records the same flow.
TEST_F(Proc32, FlowStatementsReachTheFlowRecorders) {
  const std::vector<std::string> proc = {
      "PROCEDURE DIVISION USING A.",
      "P1.",
      "    GO TO P2.",
      "    GO TO P1 P2 P3 DEPENDING ON X.",
      "    PERFORM P2. PERFORM P2 THRU P3 5 TIMES.",
      "    PERFORM WITH TEST AFTER UNTIL X = 1",
      "        MOVE 1 TO C",
      "    END-PERFORM.",
      "    PERFORM VARYING I FROM 1 BY 1 UNTIL I > 5",
      "        AFTER J FROM 1 BY 1 UNTIL J > 2 CONTINUE",
      "    END-PERFORM.",
      "    SORT F ON ASCENDING KEY K",
      "        INPUT PROCEDURE IS S1 THRU S2",
      "        OUTPUT PROCEDURE S3.",
      "    MERGE F ON ASCENDING KEY K USING G H",
      "        OUTPUT PROCEDURE S4 THROUGH S5.",
      "    ENTRY 'E1' USING A.",
      "    EXIT PROGRAM. GOBACK. STOP RUN.",
      "S1 SECTION.",
      "P2.",
      "    EXIT.",
  };
  // The number after the name is the event, the last one its type. Event 48 is a header, with type
  // 1 for a section. Event 32 is GO TO: 0 for the first target, 1 for further ones, 2 for the
  // DEPENDING ON item. PERFORM is 52, SORT 69 and MERGE 42, where type 1 marks the end of a THRU
  // range. In-line PERFORMs name no procedure and add nothing, and neither does the plain EXIT in
  // P2.
  const std::vector<std::string> want = {
      "flow P1 48 0",  "flow P2 32 0",   "scope 904 0",    "flow P1 32 0",  "flow P2 32 1", "flow P3 32 1",
      "flow X 32 2",   /* DEPENDING: no 904 */ "flow P2 52 0",   "flow P2 52 0",  "flow P3 52 1", "flow S1 69 0",
      "flow S2 69 1",  "flow S3 69 0",   "flow S4 42 0",   "flow S5 42 1",  "flow 'E1' 21 0", "scope 908 0",
      "scope 905 0",   "scope 906 0",    "flow S1 48 1",   "flow P2 48 0",
  };
  // The actions guard the data-name and file calls with the syntax-only switch but not the flow
  // calls, so the flow list has to be equal in both runs while fd_names and entry vanish from the
  // second.
  for (bool syntax : {false, true}) {
    std::string out;
    ASSERT_EQ(load("PFLOW", proc, &out, syntax), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(only({"flow", "scope"}), want) << syntax;
    // The header's USING names and the ENTRY.
    const std::vector<std::string> stored = {"fd_names PROCEDURE 5 0", "entry 'E1' 0 0"};
    EXPECT_EQ(only({"fd_names", "entry"}), syntax ? std::vector<std::string>() : stored);
  }
}

}  // namespace

namespace {

// A code without a name becomes "?", so it shows up as a mismatch in the comparison instead of a
// null pointer in a string.
std::string kind_name(int code) {
  const char *n = cobolst1_kind_name(static_cast<int16_t>(code));
  return n ? n : "?";
}

// Each statement is stored with the scope kind noted while it was parsed (so the scope recorder
// nests it): IF 930, ELSE 931, END-IF 932, conditional phrases 933, other terminators 935,
// EVALUATE and SEARCH 936, their ends 937, WHEN 938.
TEST_F(Proc32, StatementsCarryTheirScopeKinds) {
  const std::vector<std::string> proc = {
      "PROCEDURE DIVISION.",
      "P1.",
      "    IF A = 1",
      "       IF B = 2",
      "          MOVE 1 TO C",
      "       ELSE",
      "          NEXT SENTENCE",
      "       END-IF",
      "    ELSE",
      "       MOVE 2 TO C.",
      "    READ F AT END MOVE 3 TO C END-READ.",
      "    EVALUATE A WHEN 1 CONTINUE WHEN OTHER CONTINUE",
      "    END-EVALUATE.",
      "    SEARCH T AT END CONTINUE WHEN X = 1 CONTINUE",
      "    END-SEARCH.",
  };
  std::string out;
  ASSERT_EQ(load("PSCOPE", proc, &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  std::string got;
  // A store event carries the kind and the pending scope kind as they are just before the
  // statement is stored, because the store clears the pending one.
  for (const std::string &e : only({"store"})) {
    int kind = 0, scope = 0;
    ASSERT_EQ(sscanf(e.c_str(), "store %d %d", &kind, &scope), 2);
    // A scope kind of 0 means none was noted and is left out: a MOVE prints as "MOVE", an IF as
    // "IF 930".
    got += kind_name(kind) + (scope ? " " + std::to_string(scope) : "") + "\n";
  }
  // There are more store calls than constructs. The period stores a statement, and the next verb
  // asks for a store again with nothing left to store, while the kind is still the old one. So
  // END-READ. gives "END 935" at its period and a bare "END" at EVALUATE, with the scope kind
  // already cleared.
  EXPECT_EQ(got,
            "PROCEDURE_H\n"   // its period
            "PARA_SECT_H\n"   // the header P1
            "PARA_SECT_H\n"   // nothing left before IF
            "IF 930\nIF 930\nMOVE\nELSE 931\nNEXT\nEND 932\nELSE 931\nMOVE\n"
            "MOVE\n"          // nothing left before READ
            "READ\nERROR 933\nMOVE\nEND 935\nEND\n"
            "EVALUATE 936\nWHEN 938\nCONTINUE\nWHEN 938\nCONTINUE\nEND_EVALUATE 937\nEND_EVALUATE\n"
            "SEARCH 936\nERROR 933\nCONTINUE\nWHEN 938\nCONTINUE\nEND_SEARCH 937\nEND_SEARCH\n");
  // The stores that had no text leave no record: END-READ. is here once, although it was stored
  // twice above.
  const std::string want =
      "PROCEDURE_H | PROCEDURE DIVISION.\n"
      "PARA_SECT_H | P1.\n"
      "IF | IF A = 1\n"
      "IF | IF B = 2\n"
      "MOVE | MOVE 1 TO C\n"
      "ELSE | ELSE\n"
      "NEXT | NEXT SENTENCE\n"
      "END | END-IF\n"
      "ELSE | ELSE\n"
      "MOVE | MOVE 2 TO C.\n"
      "READ | READ F\n"
      "ERROR | AT END\n"
      "MOVE | MOVE 3 TO C\n"
      "END | END-READ.\n"
      "EVALUATE | EVALUATE A\n"
      "WHEN | WHEN 1\n"
      "CONTINUE | CONTINUE\n"
      "WHEN | WHEN OTHER\n"
      "CONTINUE | CONTINUE\n"
      "END_EVALUATE | END-EVALUATE.\n"
      "SEARCH | SEARCH T\n"
      "ERROR | AT END\n"
      "CONTINUE | CONTINUE\n"
      "WHEN | WHEN X = 1\n"
      "CONTINUE | CONTINUE\n"
      "END_SEARCH | END-SEARCH.\n";
  EXPECT_EQ(kinds_and_texts(constructs("PSCOPE")), want);
}

// The lexer's artefacts and the older forms: a period supplied before an Area-A paragraph name
// (a word, and a number once the PROCEDURE DIVISION header is read; also after a statement of one
// word) and at the end of the input,
// semicolons between statements and inside an IF condition (left out of the text there), NOTE
// text over several lines with a quote that opens no literal, a missing END-IF, and a syntax error that leaves the
// statements around it stored.
TEST_F(Proc32, PeriodRepairSemicolonsNoteAndRecovery) {
  // The IF in P1 has neither END-IF nor period, and the EXIT before 0100 and the last GOBACK have
  // no period either, so the lexer has to supply one in these places.
  const std::vector<std::string> proc = {
      "PROCEDURE DIVISION.",
      "P1.",
      "    MOVE A TO B; MOVE C TO D;",
      "    IF A = B; DISPLAY 'X'",
      "P2.",
      "    NOTE IT'S A NOTE OVER",
      "    TWO LINES.",
      "    MOVE A TO TO B.",
      "    DISPLAY 'AFTER'.",
      "P3.   NOTE AT THE START OF A PARAGRAPH.",
      "    EXIT",
      "0100.",
      "    EXIT.",
      "P4.",
      "    GOBACK",
  };
  std::string out;
  ASSERT_EQ(load("PREP", proc, &out), 0) << out;
  // One syntax message, at the second TO.
  EXPECT_NE(out.find("occurred near 'TO', line 10"), std::string::npos) << out;
  // Searches again from one character past the first message, so a second message anywhere in the
  // output fails the test.
  EXPECT_EQ(out.find("occurred near", out.find("occurred near") + 1), std::string::npos) << out;
  // A supplied period is not part of the text, so "DISPLAY 'X'", the first "EXIT" and "GOBACK" end
  // without one. The semicolon after a MOVE is kept, but the one after the IF condition is not.
  // The quote in IT'S disappears, and the two NOTE lines are joined by a blank. The faulty MOVE is
  // still stored whole, and DISPLAY 'AFTER' follows as usual.
  const std::string want =
      "PROCEDURE_H | PROCEDURE DIVISION.\n"
      "PARA_SECT_H | P1.\n"
      "MOVE | MOVE A TO B;\n"
      "MOVE | MOVE C TO D;\n"
      "IF | IF A = B\n"
      "DISPLAY | DISPLAY 'X'\n"
      "PARA_SECT_H | P2.\n"
      "NOTE | NOTE ITS A NOTE OVER TWO LINES.\n"
      "MOVE | MOVE A TO TO B.\n"
      "DISPLAY | DISPLAY 'AFTER'.\n"
      "PARA_SECT_H | P3.\n"
      "NOTE | NOTE AT THE START OF A PARAGRAPH.\n"
      "EXIT | EXIT\n"
      "PARA_SECT_H | 0100.\n"
      "EXIT | EXIT.\n"
      "PARA_SECT_H | P4.\n"
      "GOBACK | GOBACK\n";
  EXPECT_EQ(kinds_and_texts(constructs("PREP")), want);
  // The number 0100 is reported as a header like the named paragraphs, and words inside the NOTE
  // texts cause no flow.
  EXPECT_EQ(only({"flow"}), (std::vector<std::string>{"flow P1 48 0", "flow P2 48 0", "flow P3 48 0", "flow 0100 48 0",
                                                  "flow P4 48 0"}));
}

}  // namespace

namespace {

// The table file carries the action routine's stamp, and every rule whose action reads the value
// stack k entries below the top has at least k + 1 symbols.
TEST(Proc32Table, StampAndRuleLengths) {
  // The parser tables are a binary file built apart from the action routine, so the two can fall
  // out of step; this test ties them together.
  std::ifstream f(kBin + "/p_proc32.pdf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  KpPdfTables t;
  ASSERT_TRUE(kp_pdf_decode(bytes.data(), bytes.size(), t));
  uint32_t stamp = 0;
  // Rule -1 is not a reduction: it writes the routine's stamp into the cell passed as the
  // argument. The first call has to return 1 for a cell holding 0, and the repeated call below 0
  // for a cell that already holds the stamp.
  EXPECT_EQ(p_proc32_action(&stamp, -1), 1);
  EXPECT_EQ(t.stamp, stamp);
  EXPECT_EQ(p_proc32_action(&stamp, -1), 0);
  const std::vector<int16_t> &r2 = t.tables[KP_R2];
  // Pairs of a rule and the deepest cob_below index its action uses, kept by hand. Rule 235 reads
  // entry 5 and so needs at least 6 symbols; a shorter rule would make the action read a value
  // belonging to something before it. A new or deeper cob_below in p_proc32_action needs its pair
  // here.
  const std::vector<std::pair<int, int>> reaches = {{5, 3},   {13, 2},  {64, 1},  {227, 2}, {235, 5},
                                                    {269, 5}, {271, 1}, {277, 1}, {317, 1}, {438, 1},
                                                    {440, 1}, {445, 2}, {447, 2}, {1060, 1}};
  for (auto [rule, below] : reaches) {
    // The index is checked first and ends the test when it is out of range; a rule that is too
    // short is reported and the loop goes on.
    ASSERT_LT(static_cast<size_t>(rule), r2.size());
    EXPECT_GE(r2[rule], below + 1) << "rule " << rule;
  }
}

}  // namespace


namespace {

// The first words of the keys of the records related to rec by rel.
std::vector<std::string> related_names(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  // No relation gives an empty list. Otherwise the record numbers are read up to the closing zero,
  // and the list is freed after the last use.
  std::vector<std::string> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *r = list; *r; ++r) {
      char key[1024] = {};
      db_read(db, *r, key, nullptr, 0);
      std::string k = key;
      v.push_back(k.substr(0, k.find(' ')));
    }
    db_freeresult(list);
  }
  // Sorted, so the comparisons do not depend on the order in which the repository returns the
  // relations.
  std::sort(v.begin(), v.end());
  return v;
}

// With the data side in place: MOVE A TO B references A and modifies B, ADD A TO C references A
// and C and modifies C, CALL 'PSUB' makes the program a caller of PSUB, a file verb on a file
// without SELECT or FD gives 672.
TEST_F(Proc32, StatementsRelateToTheirOperands) {
  // load writes any lines it is given, so the other divisions can go in front of the PROCEDURE
  // DIVISION. F9 is deliberately left undeclared.
  const std::vector<std::string> program = {
      "ENVIRONMENT DIVISION.",
      "DATA DIVISION.",
      "WORKING-STORAGE SECTION.",
      "01  A PIC X.",
      "01  B PIC X.",
      "01  C PIC 9.",
      "PROCEDURE DIVISION.",
      "P1.",
      "    MOVE A TO B.",
      "    ADD A TO C.",
      "    CALL 'PSUB'.",
      "    CLOSE F9.",
      "    STOP RUN.",
  };
  std::string out;
  ASSERT_EQ(load("PREL", program, &out), 0) << out;
  EXPECT_NE(out.find("672: The file F9 at line 14"), std::string::npos) << out;
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  // This is the first program loaded into the test's new repository, so its code is 1.
  uint32_t prog = db_find(db, m.Program, "PREL 1", nullptr, 0);
  ASSERT_NE(prog, 0u);
  // The statements by their texts.
  std::map<std::string, uint32_t> by_text;
  // Follows the same hasNext chain as constructs, but keeps the record numbers, which the relation
  // checks need. The text is the key, so two statements with the same text would leave just the
  // later one.
  for (uint32_t at = prog;;) {
    uint32_t *next = db_findrel(db, m.hasNext, at);
    at = next && next[0] ? next[0] : 0;
    if (next) db_freeresult(next);
    if (!at) break;
    uint8_t data[1100] = {};
    char key[100];
    db_read(db, at, key, data, sizeof data);
    by_text[reinterpret_cast<char *>(data + CONSTRUCT_TEXT)] = at;
  }
  // Checked before use, because operator[] on a text that is not there would add it with record 0
  // and the queries below would run on that.
  ASSERT_TRUE(by_text.count("MOVE A TO B."));
  ASSERT_TRUE(by_text.count("ADD A TO C."));
  ASSERT_TRUE(by_text.count("CLOSE F9."));
  EXPECT_EQ(related_names(db, m.references, by_text["MOVE A TO B."]), std::vector<std::string>{"A"});
  EXPECT_EQ(related_names(db, m.modifies, by_text["MOVE A TO B."]), std::vector<std::string>{"B"});
  // C is referenced directly as the target of TO, and modified through the operands remembered
  // until the end of the ADD.
  EXPECT_EQ(related_names(db, m.references, by_text["ADD A TO C."]), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(related_names(db, m.modifies, by_text["ADD A TO C."]), std::vector<std::string>{"C"});
  // The relation to F9 is made even though the file was reported as undeclared.
  EXPECT_EQ(related_names(db, m.closes, by_text["CLOSE F9."]), std::vector<std::string>{"F9"});
  // PSUB was never loaded; its record comes from the CALL. The key has no quotes, although the
  // literal's token text has them.
  uint32_t psub = db_find(db, m.UnqualifiedProgram, "PSUB", nullptr, 0);
  ASSERT_NE(psub, 0u);
  EXPECT_EQ(db_isrel(db, m.isCalledBy, psub, prog), 2);
  access_close(s);
}

}  // namespace
