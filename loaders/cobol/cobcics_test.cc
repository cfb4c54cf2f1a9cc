// EXEC CICS commands run in-process through tevcob: the kind text of every command form, the
// operands, maps and HANDLE labels handed to the stores (seen through the store hook), and the
// Program's relationships to programs, maps, datasets and transactions in the repository.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cob232lx.h"
#include "cobcics.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"
#include "runtime/kppdf.h"
#include "tevcob.h"

namespace {

// Runs the loader inside the test process on small generated COBOL programs and checks both the
// calls its actions make and what ends up in the repository. Each load writes a source file, calls
// tevcob_main and leaves the output in out_, while a hook gathers the store calls in a global
// list; the fixture empties the list and sets the hook before a test and removes the hook
// afterwards. A test that stores anything creates the repository before its first load, then opens
// it and follows relations from the Program. Hook texts keep the quotes of a literal, repository
// keys do not.
const std::string kBin = TEV_BIN_DIR;

// One call seen by the hook. For a reference, a and b are the role and the class; for a flow call,
// the code and the label type; kind, map and scope calls pass their code in a and leave b at 0.
struct Call {
  std::string entry, text;
  int a, b;
};
// Grows with each load until it is cleared, so the tests that load twice empty it before the
// second load if they look at the calls again.
std::vector<Call> calls;
std::vector<std::string> kinds;  // the kind text after each command's kind was set

void record(const char *entry, KP_SYMBOL *t, int a, int b) {
  // A call without a token is kept as "-" and one whose token has no text as an empty string, so
  // the two can be told apart.
  calls.push_back({entry, t ? (t->text ? t->text : "") : "-", a, b});
}

// A program whose procedure division holds the given lines (each at column 12).
std::string program(const std::string &id, const std::vector<std::string> &procedure) {
  std::string s = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + id + ".\n"
                  "       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n"
                  "       01  WS-NAME PIC X(8).\n       01  WS-RESP PIC S9(8) COMP.\n"
                  "       01  M1O PIC X(100).\n       01  M1I PIC X(100).\n"
                  "       01  WS-REC PIC X(80).\n       01  WS-KEY PIC X(8).\n"
                  "       PROCEDURE DIVISION.\n       P0.\n";
  // Eleven blanks put the text at column 12. Fixed-format COBOL text ends at column 72, which
  // leaves 61 characters for a string, so longer commands are given as two strings.
  for (const std::string &l : procedure) s += "           " + l + "\n";
  // The paragraphs L1 and L2 are the targets that the HANDLE commands name.
  s += "       L1.\n           STOP RUN.\n       L2.\n           STOP RUN.\n";
  return s;
}

class Cics : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    calls.clear();
    // The actions report only while this pointer is set, so it has to be in place before the first
    // load.
    cob_store_hook = record;
  }
  void TearDown() override {
    cob_store_hook = nullptr;
    syntax_only = 0;  // a -SYNTAX run leaves it set for the store tests that follow in this process
    RepoDirTest::TearDown();
  }
  void create_repository() {
    // The tool runs as a process of its own, and its messages go to crt.log in the test's
    // directory, the place to look when the next assertion fails. That assertion ends only this
    // method, not the test that called it.
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Loads the text as a source of the given name and returns the result of tevcob_main. A syntax
  // run passes -SYNTAX in place of the type option and works without a repository.
  int load(const std::string &name, const std::string &text, bool syntax = false) {
    write_file(dir_ + "/src/" + name, text);
    // No argument names the repository, so its path is passed on through the environment.
    setenv("ZTR", (dir_ + "/rep").c_str(), 1);
    std::vector<std::string> args = {kBin + "/tevcob"};
    if (syntax) {
      args.push_back("-SYNTAX");
    } else {
      args.push_back("-TYPE");
      args.push_back("COBOL");
    }
    args.push_back(dir_ + "/src/" + name);
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change from here on. The closing null
    // pointer is left out of the argument count, as it is for main.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The highest severity is a global of the process, so it is cleared to keep the messages of an
    // earlier load from counting here.
    kp_maxsev = 0;
    // Flushed first, so that output still in the buffer does not turn up in the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = tevcob_main(static_cast<int>(args.size()), argv.data());
    out_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string out_;
};

// True when one recorded call equals `c` in all four fields. Its place in the list and further
// calls do not matter, but the text must match exactly: 'M1' with its quotes is not the same as
// M1.
bool has(const std::vector<Call> &got, const Call &c) {
  for (const Call &g : got)
    if (g.entry == c.entry && g.text == c.text && g.a == c.a && g.b == c.b) return true;
  return false;
}

// Puts the recorded calls on one line for failure messages, each in a form such as flow(L1,806,0).
std::string dump(const std::vector<Call> &got) {
  std::ostringstream os;
  for (const Call &c : got) os << " " << c.entry << "(" << c.text << "," << c.a << "," << c.b << ")";
  return os.str();
}

// The last kind code set for each EXEC CICS command, in order.
std::vector<int> kind_codes(const std::vector<Call> &got) {
  // Each cics_kind call adds an entry, so a RECEIVE MAP command leaves two codes, 36 and then 37.
  std::vector<int> v;
  for (const Call &c : got)
    if (c.entry == "cics_kind") v.push_back(c.a);
  return v;
}

TEST(CicsTable, StampMatchesTheTableFile) {
  // An empty cell is filled and the call gives 1; the second call finds the value there, leaves it
  // and gives 0.
  uint32_t stamp = 0;
  EXPECT_EQ(p_cics10_action(&stamp, -1), 1);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(p_cics10_action(&stamp, -1), 0);
  std::ifstream f(kBin + "/p_cics10.pdf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  KpPdfTables t;
  ASSERT_TRUE(kp_pdf_decode(bytes.data(), bytes.size(), t));
  // The case numbers in the action routine are rule numbers of one particular table, so the stamps
  // have to agree before they mean anything.
  EXPECT_EQ(t.stamp, stamp);
  // Every rule reaches the entries below the top that its action reads.
  const std::vector<int16_t> &r2 = t.tables[KP_R2];
  // Each pair is a rule and the deepest entry its action reads. Rule 444 reads the option word
  // three below the top, so it needs at least 3 + 1 = 4 symbols; in a shorter rule cob_below would
  // give null instead of the operand. A case that reads deeper needs its pair changed here.
  const std::pair<int, int> reaches[] = {{154, 1}, {192, 1}, {415, 1}, {155, 1}, {161, 1}, {797, 1}, {163, 1},
                                         {793, 1}, {253, 1}, {426, 1}, {427, 1}, {425, 1}, {431, 1}, {432, 1},
                                         {444, 3}, {422, 4}, {434, 3}, {452, 2}, {92, 0},  {272, 0}, {447, 0}};
  for (const auto &[rule, below] : reaches) {
    ASSERT_LT(static_cast<size_t>(rule), r2.size());
    EXPECT_GE(r2[rule], below + 1) << "rule " << rule;
  }
}

TEST_F(Cics, EveryCommandFormGetsItsKindText) {
  create_repository();
  // There are as many rows as p_cics10_action has kind codes. Results are compared by position, so
  // a command that gets no kind shows up as a gap in the list.
  const struct {
    const char *command;
    const char *kind;
  } forms[] = {
      {"ABEND ABCODE('X1')", "CICS ABEND"},
      {"ADDRESS EIB(WS-KEY)", "CICS ADDRESS"},
      {"ASKTIME ABSTIME(WS-KEY)", "CICS ASKTIME"},
      {"ASSIGN SYSID(WS-KEY)", "CICS ASSIGN"},
      {"BIF DEEDIT FIELD(WS-KEY) LENGTH(8)", "CICS BIF DEEDIT"},
      {"CANCEL REQID(WS-KEY)", "CICS CANCEL"},
      {"DELAY INTERVAL(500)", "CICS DELAY"},
      {"DELETE DATASET('F1') RIDFLD(WS-KEY)", "CICS DELETE"},
      {"DELETEQ TD QUEUE('Q1')", "CICS DELETEQ TD"},
      {"DELETEQ TS QUEUE('Q1')", "CICS DELETEQ TS"},
      {"DEQ RESOURCE(WS-KEY)", "CICS DEQ"},
      {"DUMP DUMPCODE('D1')", "CICS DUMP"},
      {"ENDBR FILE('F1')", "CICS ENDBR"},
      {"ENQ RESOURCE(WS-KEY)", "CICS ENQ"},
      {"ENTER TRACEID(5)", "CICS ENTER"},
      {"FORMATTIME ABSTIME(WS-KEY) YYMMDD(M1O)", "CICS FORMATTIME"},
      {"FREEMAIN DATA(WS-REC)", "CICS FREEMAIN"},
      {"GETMAIN SET(ADDRESS OF WS-REC) LENGTH(80)", "CICS GETMAIN"},
      {"HANDLE ABEND LABEL(L1)", "CICS HANDLE ABEND"},
      {"HANDLE AID PF3(L1) CLEAR(L2) ENTER(L1)", "CICS HANDLE AID"},
      {"HANDLE CONDITION NOTFND(L1)", "CICS HANDLE CONDITION"},
      {"IGNORE CONDITION LENGERR", "CICS IGNORE CONDITION"},
      {"ISSUE ERASEAUP", "CICS ISSUE"},
      {"JOURNAL JFILEID(2) FROM(WS-REC)", "CICS JOURNAL"},
      {"LINK PROGRAM('P1')", "CICS LINK"},
      {"LOAD PROGRAM('P2') SET(WS-KEY)", "CICS LOAD"},
      {"POP HANDLE", "CICS POP HANDLE"},
      {"POST INTERVAL(10) SET(WS-KEY)", "CICS POST"},
      {"PURGE MESSAGE", "CICS PURGE MESSAGE"},
      {"PUSH HANDLE", "CICS PUSH HANDLE"},
      {"READ FILE('F1') INTO(WS-REC)", "CICS READ"},
      {"READNEXT FILE('F1') INTO(WS-REC)", "CICS READNEXT"},
      {"READPREV FILE('F1') INTO(WS-REC)", "CICS READPREV"},
      {"READQ TD QUEUE('Q1') INTO(WS-REC)", "CICS READQ TD"},
      {"READQ TS QUEUE('Q1') INTO(WS-REC) ITEM(1)", "CICS READQ TS"},
      {"RECEIVE INTO(WS-REC) LENGTH(WS-KEY)", "CICS RECEIVE"},
      {"RECEIVE MAP('M1') MAPSET('S1') INTO(M1I)", "CICS RECEIVE MAP"},
      {"RELEASE PROGRAM('P2')", "CICS RELEASE"},
      {"RESETBR FILE('F1') RIDFLD(WS-KEY)", "CICS RESETBR"},
      {"RETRIEVE INTO(WS-REC)", "CICS RETRIEVE"},
      {"RETURN", "CICS RETURN"},
      {"REWRITE FILE('F1') FROM(WS-REC)", "CICS REWRITE"},
      {"ROUTE INTERVAL(0)", "CICS ROUTE"},
      {"SEND CONTROL ERASE", "CICS SEND CONTROL"},
      {"SEND FROM(WS-REC) LENGTH(80)", "CICS SEND FROM"},
      {"SEND MAP('M1') MAPSET('S1')", "CICS SEND MAP"},
      {"SEND PAGE RELEASE", "CICS SEND PAGE"},
      {"SEND TEXT FROM(WS-REC)", "CICS SEND TEXT"},
      {"START TRANSID('T2') INTERVAL(0)", "CICS START"},
      {"STARTBR FILE('F1') RIDFLD(WS-KEY)", "CICS STARTBR"},
      {"SUSPEND", "CICS SUSPEND"},
      {"SYNCPOINT ROLLBACK", "CICS SYNCPOINT"},
      {"TRACE ON", "CICS TRACE"},
      {"UNLOCK FILE('F1')", "CICS UNLOCK"},
      {"WAIT EVENT ECADDR(WS-KEY)", "CICS WAIT EVENT"},
      {"WAIT JOURNAL JFILEID(2)", "CICS WAIT JOURNAL"},
      {"WRITE FILE('F1') FROM(WS-REC)", "CICS WRITE"},
      {"WRITEQ TD QUEUE('Q1') FROM(WS-REC)", "CICS WRITEQ TD"},
      {"WRITEQ TS QUEUE('Q1') FROM(WS-REC)", "CICS WRITEQ TS"},
      {"XCTL PROGRAM('P3')", "CICS XCTL"},
  };
  std::vector<std::string> lines;
  // All the commands go into one program, so a block that left lexer or RETURN state behind would
  // disturb the ones after it.
  for (const auto &f : forms) lines.push_back(std::string("EXEC CICS ") + f.command + " END-EXEC.");
  ASSERT_EQ(load("k1.cbl", program("K1", lines)), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  std::vector<std::string> got, want;
  for (int code : kind_codes(calls)) got.push_back(cobolst1_cics_kind_name(static_cast<int16_t>(code)));
  // A command's last kind is its own (RECEIVE is first RECEIVE, then RECEIVE MAP).
  std::vector<std::string> last;
  size_t i = 0;
  for (const auto &f : forms) want.push_back(f.kind);
  for (const std::string &k : got) {
    // Only the entry just before a RECEIVE MAP is dropped. The two RECEIVE rows give RECEIVE,
    // RECEIVE, RECEIVE MAP; the second is removed, and the plain RECEIVE of the row before stays.
    if (!last.empty() && last.back() == "CICS RECEIVE" && k == "CICS RECEIVE MAP") last.pop_back();
    last.push_back(k);
    ++i;
  }
  EXPECT_EQ(last, want);
  // A new row means raising this number, which keeps a row from getting lost unnoticed.
  EXPECT_EQ(want.size(), 60u);
  // The END-EXEC of the last block must have cleared both bits, or the COBOL after it would still
  // be read in CICS mode.
  EXPECT_EQ(cob232lx_mode & (LXM_EXEC | LXM_CICS), 0u);
}

TEST_F(Cics, OperandsReachTheStoresWithTheirRolesAndClasses) {
  create_repository();
  // The commands take the operands through the different cases: labels, maps with and without a
  // MAP option, literal and data-item program names, files, and the transaction of RETURN. An
  // unknown command stands next to last, so that ASKTIME shows whether parsing has recovered.
  ASSERT_EQ(load("c1.cbl", program("C1", {
                                             "EXEC CICS HANDLE CONDITION NOTFND(L1) ERROR(L2) END-EXEC.",
                                             "EXEC CICS SEND MAP('M1') MAPSET('S1') FROM(M1O) ERASE",
                                             "     END-EXEC.",
                                             "EXEC CICS RECEIVE MAP('M1') MAPSET('S1') INTO(M1I)",
                                             "     END-EXEC.",
                                             "EXEC CICS RECEIVE MAPSET('S1') INTO(M1I) END-EXEC.",
                                             "EXEC CICS LINK PROGRAM('P') COMMAREA(WS-REC) END-EXEC.",
                                             "EXEC CICS LINK PROGRAM(WS-NAME) END-EXEC.",
                                             "EXEC CICS READ DATASET('F') INTO(WS-REC)",
                                             "     RIDFLD(WS-KEY) RESP(WS-RESP) END-EXEC.",
                                             "IF EIBRESP = DFHRESP(NORMAL) MOVE 1 TO WS-KEY.",
                                             "EXEC CICS READ FILE('G') INTO(WS-REC)",
                                             "     LENGTH(LENGTH OF WS-REC) UPDATE END-EXEC.",
                                             "EXEC CICS XCTL PROGRAM('Q') END-EXEC.",
                                             "EXEC CICS RETURN TRANSID('T1') END-EXEC.",
                                             "EXEC CICS FROBNICATE WITH(X) END-EXEC.",
                                             "EXEC CICS ASKTIME ABSTIME(WS-KEY) END-EXEC.",
                                         })),
            0)
      << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // The numbers are the codes passed by the actions. FROM(M1O) reduces rule 426, so M1O arrives
  // with role 2 (ROLE_REFERENCES) and class 182 (OC_IDENTIFIER), and again as a map operand with
  // 148 (MAP_DATA). INTO(M1I) reduces rule 427 and differs only in its role, 1 (ROLE_MODIFIES).
  const Call want[] = {
      {"flow", "L1", 806, 0}, {"flow", "L2", 806, 1},
      {"map_operand", "'M1'", 113, 0}, {"map_operand", "'S1'", 112, 0}, {"reference", "M1O", 2, 182},
      {"map_operand", "M1O", 148, 0}, {"map_reference", "-", 12, 0},
      {"reference", "M1I", 1, 182}, {"map_operand", "M1I", 148, 0}, {"map_reference", "-", 13, 0},
      {"reference", "'P'", 10, 110}, {"reference", "WS-REC", 2, 182}, {"reference", "WS-NAME", 10, 110},
      {"reference", "'F'", 11, 111}, {"reference", "WS-KEY", 2, 182}, {"reference", "WS-RESP", 2, 182},
      {"reference", "'G'", 11, 111}, {"reference", "WS-REC", 2, 182},
      {"scope", "-", 909, 0}, {"reference", "'Q'", 14, 110},
      {"scope", "-", 910, 0}, {"reference", "'T1'", 16, 114},
  };
  // Each expected call has to be somewhere in the list; the order is not checked, and extra calls
  // are let through.
  for (const Call &c : want) EXPECT_TRUE(has(calls, c)) << c.entry << " " << c.text << dump(calls);
  std::vector<int> codes = kind_codes(calls);
  EXPECT_EQ(codes.back(), 3);  // ASKTIME after the unknown command
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  // db_find gives 0 when there is no such entity, and every check below starts from this one, so
  // the test stops here without it.
  uint32_t prog = db_find(db, m.Program, "C1 1", nullptr, 0);
  ASSERT_NE(prog, 0u);
  // True when `rel` leads from the Program to the entity of this type and key. The list from
  // db_findrel ends with a 0 and is freed here; a missing target or a null list counts as not
  // related.
  auto related_to = [&](DB_TYPE *rel, DB_TYPE *type, const char *key) {
    uint32_t target = db_find(db, type, key, nullptr, 0);
    if (!target) return false;
    bool found = false;
    if (uint32_t *list = db_findrel(db, rel, prog)) {
      for (uint32_t *p = list; *p; ++p) found |= *p == target;
      db_freeresult(list);
    }
    return found;
  };
  EXPECT_TRUE(related_to(m.sends, m.UnqualifiedBMSMap, "M1"));
  EXPECT_TRUE(related_to(m.receives, m.UnqualifiedBMSMap, "M1"));
  EXPECT_TRUE(related_to(m.references, m.UnqualifiedBMSMapset, "S1"));
  // The relation is named from the side of the program that is linked to, so its inverse is the
  // one that leads from the calling Program to P. The same goes for XCTL and Q.
  EXPECT_TRUE(related_to(m.isLinkedToBy->inverse, m.UnqualifiedProgram, "P"));
  EXPECT_TRUE(related_to(m.isTransferredToBy->inverse, m.UnqualifiedProgram, "Q"));
  // DATASET('F') and FILE('G') are two spellings of one option, and both must end as reads of an
  // FCTDDName.
  EXPECT_TRUE(related_to(m.reads, m.FCTDDName, "F"));
  EXPECT_TRUE(related_to(m.reads, m.FCTDDName, "G"));
  EXPECT_NE(db_find(db, m.CICSTransaction, "T1", nullptr, 0), 0u);
  // LINK PROGRAM(WS-NAME): the Program links to the data item.
  bool linked_item = false;
  // The name of the linked program is known only at run time, so the relation leads to the data
  // item instead. Only the start of the key is compared, because more may follow the item's name.
  if (uint32_t *list = db_findrel(db, m.isLinkedToBy->inverse, prog)) {
    for (uint32_t *p = list; *p; ++p) {
      char key[200] = {};
      db_read(db, *p, key, nullptr, 0);
      linked_item |= std::string(key).rfind("WS-NAME", 0) == 0;
    }
    db_freeresult(list);
  }
  EXPECT_TRUE(linked_item);
  // The statements: each command's kind text as its type; the SEND MAP statement sends the map,
  // references the map set and its FROM buffer.
  std::vector<std::string> types;
  uint32_t send_map = 0;
  uint32_t at = prog;
  // Follows hasNext from the Program through its statements, one step for each turn. The bound of
  // 200 ends the walk even if the chain should run in a circle.
  for (int guard = 0; guard < 200; ++guard) {
    uint32_t *next = db_findrel(db, m.hasNext, at);
    at = next && next[0] ? next[0] : 0;
    if (next) db_freeresult(next);
    if (!at) break;
    // The inverse of identifies leads from a statement to the entity that names its type.
    if (uint32_t *t = db_findrel(db, m.identifies->inverse, at)) {
      char key[200] = {};
      if (t[0]) db_read(db, t[0], key, nullptr, 0);
      db_freeresult(t);
      std::string type(key);
      // Cuts the key at its last blank, so the blanks inside a name such as CICS SEND MAP are
      // kept.
      type = type.substr(0, type.rfind(' '));
      if (type.rfind("CICS", 0) == 0) types.push_back(type);
      if (type == "CICS SEND MAP") send_map = at;
    }
  }
  // Twelve commands give eleven CICS types, since FROBNICATE gets no CICS kind. The RECEIVE with a
  // MAPSET but no MAP stays a plain CICS RECEIVE.
  EXPECT_EQ(types, (std::vector<std::string>{"CICS HANDLE CONDITION", "CICS SEND MAP", "CICS RECEIVE MAP",
                                             "CICS RECEIVE", "CICS LINK", "CICS LINK", "CICS READ", "CICS READ",
                                             "CICS XCTL", "CICS RETURN", "CICS ASKTIME"}));
  ASSERT_NE(send_map, 0u);
  // Does the same as related_to, but starts from the SEND MAP statement, because the relations
  // have to be there for the statement as well as for the Program. The test of `target` keeps a
  // missing entity from counting as a match.
  auto statement_to = [&](DB_TYPE *rel, DB_TYPE *type, const char *key) {
    uint32_t target = db_find(db, type, key, nullptr, 0);
    bool found = false;
    if (uint32_t *list = db_findrel(db, rel, send_map)) {
      for (uint32_t *p = list; *p; ++p) found |= target && *p == target;
      db_freeresult(list);
    }
    return found;
  };
  EXPECT_TRUE(statement_to(m.sends, m.UnqualifiedBMSMap, "M1"));
  EXPECT_TRUE(statement_to(m.references, m.UnqualifiedBMSMapset, "S1"));
  access_close(s);
}

TEST_F(Cics, SyntaxOnlyRunsParseWithoutStoring) {
  // No repository is created for this test, so the run has to succeed without one.
  EXPECT_EQ(load("s1.cbl", program("S1", {"EXEC CICS LINK PROGRAM('P') END-EXEC.",
                                          "EXEC CICS SEND MAP('M1') END-EXEC."}),
                 true),
            0)
      << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // The wrappers for references and kinds return before anything is reported in a syntax run.
  // Scope and flow calls are not checked here, since those are reported in syntax runs too.
  for (const Call &c : calls) EXPECT_NE(c.entry, "reference") << dump(calls);
  EXPECT_TRUE(kind_codes(calls).empty());
}

TEST_F(Cics, ABadCommandCostsOnlyItself) {
  create_repository();
  // Two broken commands come first, one with stray parentheses and one whose operand is missing.
  // The third is sound and must still be stored, which shows that the parser picks up again after
  // each END-EXEC. The load as a whole still returns 0.
  ASSERT_EQ(load("b1.cbl", program("B1", {"EXEC CICS SEND MAP('M1') ) ) END-EXEC.", "EXEC CICS LINK PROGRAM( END-EXEC.",
                                          "EXEC CICS LINK PROGRAM('P9') END-EXEC."})),
            0)
      << out_;
  EXPECT_TRUE(has(calls, {"reference", "'P9'", 10, 110})) << dump(calls);
  // The command without an operand is the second procedure string, and 12 + 2 = 14 gives its
  // source line.
  EXPECT_NE(out_.find("near 'END-EXEC', line 14"), std::string::npos) << out_;  // reported, then skipped
}

TEST_F(Cics, ReceiveMapsetWithoutMapRelatesNothingAndHandleMarksTheStatement) {
  create_repository();
  ASSERT_EQ(load("r1.cbl", program("R1", {"EXEC CICS RECEIVE MAPSET('S2') INTO(M1I) END-EXEC.",
                                          "EXEC CICS HANDLE AID PF3(L1) CLEAR(L2) END-EXEC."})),
            0)
      << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // The HANDLE labels are given to the flow recorder, which makes the statement a flow statement:
  // it may go to either label's paragraph.
  EXPECT_TRUE(has(calls, {"flow", "L1", 806, 0})) << dump(calls);
  EXPECT_TRUE(has(calls, {"flow", "L2", 806, 1})) << dump(calls);
  RepoSession *s = access_open((dir_ + "/rep").c_str());
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  uint32_t prog = db_find(db, ConstructModel.Program, "R1 1", nullptr, 0);
  ASSERT_NE(prog, 0u);
  std::set<std::string> goes;
  // Walks the same chain as the statement list does, here to find the HANDLE AID statement by its
  // source text, which begins at CONSTRUCT_TEXT in the data. The guard ends the walk after at most
  // 100 steps.
  for (uint32_t at = prog, guard = 0; at && guard < 100; ++guard) {
    uint32_t *next = db_findrel(db, ConstructModel.hasNext, at);
    at = next && next[0] ? next[0] : 0;
    if (next) db_freeresult(next);
    char text[1100] = {};
    uint8_t data[1100] = {};
    // At the end of the chain `at` is 0, and the loop condition then stops the walk. A construct
    // that cannot be read is passed over.
    if (!at || !db_read(db, at, text, data, sizeof data)) continue;
    if (std::string(reinterpret_cast<char *>(data + CONSTRUCT_TEXT)).find("HANDLE AID") == std::string::npos) continue;
    // A HANDLE label is a place control may go to later, so the targets are under condGoesTo, one
    // for each label.
    if (uint32_t *list = db_findrel(db, ConstructModel.condGoesTo, at)) {
      for (uint32_t *p = list; *p; ++p) {
        char key[200] = {};
        db_read(db, *p, key, nullptr, 0);
        std::string k(key);
        // The key begins with the paragraph's name, so cutting at the first blank leaves L1 or L2.
        // A set is used because the order of the targets does not matter.
        goes.insert(k.substr(0, k.find(' ')));
      }
      db_freeresult(list);
    }
  }
  EXPECT_EQ(goes, (std::set<std::string>{"L1", "L2"}));
  // A map set given without a map is not stored at all, so even the entity S2 must be absent.
  EXPECT_EQ(db_find(db, ConstructModel.UnqualifiedBMSMapset, "S2", nullptr, 0), 0u);
  uint32_t *recv = db_findrel(db, ConstructModel.receives, prog);
  // Having no relation may show as a null pointer or as a list that starts with 0; both are
  // accepted, and only a real list is freed.
  EXPECT_TRUE(!recv || !recv[0]);
  if (recv) db_freeresult(recv);
  access_close(s);
  // The next EXEC CICS block starts with the mark cleared.
  calls.clear();
  // HANDLE has to come first here: its label sets the marker to 806, and the push of cics10 for
  // the SYNCPOINT block clears it. With one block alone, that second push would not be tested.
  ASSERT_EQ(load("r2.cbl", program("R2", {"EXEC CICS HANDLE CONDITION ERROR(L1) END-EXEC.",
                                          "EXEC CICS SYNCPOINT END-EXEC."})),
            0)
      << out_;
  // The marker is left clear for the next block.
  EXPECT_EQ(cics_handle_label, 0);
}

TEST_F(Cics, BlocksInTheDataDivisionAndInCopybookTextParse) {
  create_repository();
  // The block stands between two data items, so the entry for B shows whether the data grammar
  // goes on after END-EXEC.
  std::string data = "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. D1.\n       DATA DIVISION.\n"
                     "       WORKING-STORAGE SECTION.\n       01  A PIC X.\n"
                     "           EXEC CICS ASSIGN SYSID(A) END-EXEC.\n       01  B PIC X.\n"
                     "       PROCEDURE DIVISION.\n           STOP RUN.\n";
  ASSERT_EQ(load("d1.cbl", data), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // Code 4 is that of ASSIGN, set by rule 6 as 6 - 2.
  EXPECT_TRUE(has(calls, {"cics_kind", "-", 4, 0})) << dump(calls);
  EXPECT_TRUE(has(calls, {"set_clause", "B", 148, 0})) << dump(calls);
  calls.clear();
  // This source has no IDENTIFICATION DIVISION, so cob_copybook keeps its value of 1 and the
  // commands have to be recognised without any division header before them.
  ASSERT_EQ(load("CB1.CPY", "           EXEC CICS XCTL PROGRAM('PX') END-EXEC.\n"
                            "           EXEC CICS RETURN END-EXEC.\n"), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
  // XCTL gives 60 through rule 65 and RETURN gives 41 through rule 44. The whole list is compared,
  // so a further kind code would fail the test.
  EXPECT_EQ(kind_codes(calls), (std::vector<int>{60, 41})) << dump(calls);
}

// Options in any order, unknown options and commands, qualified and subscripted operands,
// ADDRESS OF and LENGTH OF, hexadecimal literals and signed numbers, DFHRESP in a condition.
TEST_F(Cics, CommandsAsRealProgramsWriteThemParse) {
  // A string that is indented or holds only END-EXEC continues the command above it. Names such as
  // CA, MSG and WS-PGM have no data entry in the generated program, and INQUIRE and SET are not
  // among the commands with a kind code.
  const std::vector<std::string> lines = {
      "EXEC CICS SEND MAP('M1') MAPSET('S1') MAPONLY CURSOR",
      "END-EXEC.",
      "EXEC CICS SEND MAP('M1') DATAONLY FROM(M1O) CURSOR(100)",
      "END-EXEC.",
      "EXEC CICS SEND TEXT FROM(MSG) LENGTH(20) ERASE FREEKB",
      "END-EXEC.",
      "EXEC CICS XCTL PROGRAM(WS-PGM) COMMAREA(CA)",
      "     LENGTH(LENGTH OF CA) END-EXEC.",
      "EXEC CICS RETURN TRANSID(EIBTRNID) COMMAREA(CA) LENGTH(10)",
      "END-EXEC.",
      "EXEC CICS START TRANSID('T1') FROM(X) LENGTH(10)",
      "     TERMID(EIBTRMID) END-EXEC.",
      "EXEC CICS HANDLE CONDITION MAPFAIL(MAPFAIL-PARA)",
      "     ERROR(ERR-PARA) END-EXEC.",
      "EXEC CICS HANDLE CONDITION ERROR END-EXEC.",
      "EXEC CICS IGNORE CONDITION ERROR MAPFAIL END-EXEC.",
      "EXEC CICS GETMAIN SET(ADDRESS OF LK-AREA) FLENGTH(WS-LEN)",
      "     INITIMG(X'00') END-EXEC.",
      "EXEC CICS READ FILE(WS-FILE) INTO(REC)",
      "     RIDFLD(KEY-FIELD OF REC-KEY) KEYLENGTH(8) GENERIC GTEQ",
      "     END-EXEC.",
      "EXEC CICS WRITEQ TS QUEUE(WS-Q) FROM(X) ITEM(WS-ITEM)",
      "     REWRITE END-EXEC.",
      "EXEC CICS LINK PROGRAM('P') COMMAREA(CA) LENGTH(+100)",
      "     RESP(WS-RESP) END-EXEC.",
      "IF WS-RESP NOT = DFHRESP(NORMAL) GO TO P0.",
      "EXEC CICS INQUIRE FILE('X') OPENSTATUS(WS) END-EXEC.",
      "EXEC CICS SET FILE('X') OPEN END-EXEC.",
      "EXEC CICS WRITE OPERATOR TEXT('HELLO') END-EXEC.",
      "EXEC CICS HANDLE ABEND PROGRAM('ABENDPGM') END-EXEC.",
      "EXEC CICS LOAD PROGRAM('T') SET(ADDRESS OF TBL) LENGTH(L)",
      "END-EXEC.",
      "EXEC CICS ASKTIME ABSTIME(T(1)) END-EXEC.",
      "EXEC CICS SEND CONTROL ERASE FREEKB ALARM END-EXEC.",
      "EXEC CICS RECEIVE MAP('M1') MAPSET('S1') RESP(WS-RESP)",
      "     RESP2(WS-RESP2) END-EXEC.",
      "EXEC CICS READQ TS QUEUE('Q') INTO(X) LENGTH(L)",
      "     NUMITEMS(N) ITEM(1) END-EXEC.",
      "EXEC CICS RETURN END-EXEC.",
  };
  // A syntax run is enough, as only the grammar is tested: the result must be 0 and the output
  // free of ERROR. It also needs neither a repository nor declarations for the names used above.
  EXPECT_EQ(load("f1.cbl", program("F1", lines), true), 0) << out_;
  EXPECT_EQ(out_.find("ERROR"), std::string::npos) << out_;
}

}  // namespace
