// The scope and flow recorders driven as the procedure division's actions and the statement
// store drive them, and the control-flow resolution at the end of the program on a real
// repository: relationships, edges, fall-throughs and dead code.
#include "cobflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cobflow_int.h"
#include "cobolst1.h"
#include "recdb/dbbtree.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"

namespace {

// Statement kinds used here.
enum : int16_t {
  // END-IF and END-EVALUATE are both stored as kEnd, and section and paragraph headers both as
  // kHeader. What tells the first pair apart for the scope recorder is the kind noted before the
  // store, and for headers the type sent with event 48.
  kDisplay = 17, kEnd = 19, kEntry = 21, kEvaluate = 24, kExecute = 26, kExit = 28, kGoback = 31, kGoto = 32,
  kIf = 34, kMerge = 42, kMove = 43, kPerform = 52, kProcedure = 53, kElse = 55, kSort = 69, kStop = 73, kWhen = 81,
  kHeader = 48,
};

// Reads the key alone: the type and data arguments are left out. The buffer starts zeroed, so a
// read that writes nothing gives an empty string.
std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1200] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

// Copies the zero-terminated result into a vector and frees it at once, so callers own nothing of
// the database's. A null result, meaning no relationship, gives an empty vector.
std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

// The first word of a record key (a paragraph's or section's name).
std::string name_of(DB_HANDLE *db, uint32_t rec) {
  // A key without a space comes back whole, because find then gives npos and substr runs to the
  // end.
  std::string k = key_of(db, rec);
  return k.substr(0, k.find(' '));
}

// Fixture that plays both the grammar actions and the statement store. The helpers send the flow
// or scope event first and store the statement second; finish() then ends the source and opens the
// repository for the checks. Checks on flow_tables belong before finish(), checks on relationships
// after it.
class Flow : public RepoDirTest {
 protected:
  // The repository is created and closed here, then opened again by open_program() the way a load
  // opens it. Setting the reference counter to 0 makes the sequence numbers in the reference keys
  // predictable.
  void SetUp() override {
    RepoDirTest::SetUp();
    kp_maxsev = 0;
    ASSERT_EQ(kp_msgload(TEV_BIN_DIR "/loader.msg"), 1);
    repo_ = dir_ + "/rep";
    RepoSession *s = access_create(repo_.c_str(), (repo_ + "DB").c_str(), 20000);
    ASSERT_NE(s, nullptr);
    access_close(s);
    cobolst1_run_reset();
    strcpy(file_type, "COBOL");
    syntax_only = 0;
    flow_reference_counter = 0;
    open_program("PROG");
  }
  void TearDown() override {
    // A test that never calls finish() still has its load session open here, so that session is
    // abandoned before the repository directory goes away.
    if (cob.session) cobolst1_abandon();
    if (db_) access_close(db_);
    // The log points at a vector local to the test, which is gone by now; a later resolution would
    // append to a dead object.
    flow_edge_log = nullptr;
    cob_division = 0;
    file_type[0] = '\0';
    kp_msgunload("loader.msg");
    RepoDirTest::TearDown();
  }

  // Starts the load of a program source NAME.CBL: repository, SourceFile, reset, PROGRAM-ID.
  void open_program(const std::string &name) {
    // The ASSERT macros return from this function alone, so a failed open is recorded but the
    // calling code still goes on.
    cob.db = commonst_open_repository(&cob.session, repo_.c_str());
    ASSERT_NE(cob.db, nullptr);
    int16_t reuse = 0;
    cob.main_source = cob.source = commonst_source_file(cob.db, (name + ".CBL").c_str(), 0, nullptr, &reuse);
    ASSERT_NE(cob.source, 0u);
    cobolst1_reset();
    cob_division = DIV_PROCEDURE;
    std::string text = name;
    KP_SYMBOL sym{};
    sym.text = text.data();
    ASSERT_EQ(cobolst1_program(&sym), 1);
    // Kept apart from cob.program because dead() needs the program's construct after the source
    // has ended.
    program_ = cob.program;
    line_ = 0;
  }

  KP_SYMBOL *tok(const std::string &text) {
    // The token points into the stored string. Both containers are lists, so adding further names
    // moves neither the symbols nor the texts handed out earlier; a vector could relocate them
    // while a statement is still being built.
    texts_.push_back(text);
    syms_.push_back(KP_SYMBOL{});
    syms_.back().text = texts_.back().data();
    // The names are sent before their statement is stored, and stmt() then advances line_ by one,
    // so the token carries the line its statement will get.
    syms_.back().line = line_ + 1;
    return &syms_.back();
  }

  // Stores a statement as the statement store does; returns its construct.
  uint32_t stmt(int16_t kind, const std::string &text, bool period = false) {
    // Its destructor runs after parasect_statement has used the noted kind. A kind set by if_()
    // thus counts for this one statement and does not leak into the next.
    const ParasectScopeSpent spent;
    ConstructInfo info{};
    const char *type = cobolst1_kind_name(kind);
    info.type = type;
    info.text = text.c_str();
    // The narrow length is enough for the longest statement here: 400 names of 28 characters with
    // a space each, plus GO TO and DEPENDING ON X, make 11620 characters.
    info.length = static_cast<int16_t>(text.size());
    info.pending = cob.constructs;
    info.lines = cob.lines;
    info.expansion_pending = cob.expansions;
    info.chain_head = cob.program;
    info.previous = cob.last;
    info.file_code = cob.main_code;
    info.program_code = cob.program_code;
    info.instance = 1;
    info.line = ++line_;
    // Each statement gets a line of its own, at an offset of 80 per line, and the line record is
    // stored before the construct that lies on it.
    commonst_line_record(cob.db, line_, line_ * 80, cob.lines);
    info.column = 12;
    info.start_line = line_ * 80;
    info.end_line = line_ * 80 + static_cast<int32_t>(text.size());
    // The depth is asked before the recorder hears of this statement. An IF therefore gets the
    // depth outside its scope and an END-IF the depth inside it, as in 0 for the IF, 1 for its
    // branch and 1 for the END-IF.
    construct_nesting = parasect_depth();
    uint32_t c = commonst_store_construct(cob.db, info, 1);
    EXPECT_NE(c, 0u) << text;
    cob.last = c;
    depth_[c] = construct_nesting;
    // cob.last already names the new construct, so the previous one is taken from info, where it
    // was saved before the store.
    parasect_statement(c, info.previous, kind, period ? 1 : 0);
    // The question refers to the statement just fed, so it has to follow parasect_statement. Once
    // the flow is disabled nothing is marked.
    if (parasect_unreachable() && cob.program && !parasect_disabled()) cobolst1_mark_dead(c, 1);
    return c;
  }

  // A comment line or page-control word, stored as the lexer stores them.
  void named(const char *type, const std::string &text) {
    ++line_;
    commonst_line_record(cob.db, line_, line_ * 80, cob.lines);
    cobolst1_store_named(type, text.c_str(), static_cast<int16_t>(text.size()), line_ * 80,
                         line_ * 80 + static_cast<int32_t>(text.size()), 8, line_, line_ * 80);
  }

  // The PROCEDURE DIVISION header, which also heads the DummyParagraph when one is made.
  uint32_t procedure() { return headers_["DummyParagraph"] = stmt(kProcedure, "PROCEDURE DIVISION.", true); }
  uint32_t section(const std::string &name) {
    // The header event comes before the header statement is stored, and must answer 1. Using this
    // helper while the recorder is guarded would fail the test.
    EXPECT_EQ(parasect_flow(48, tok(name), 1), 1);
    // Keyed by bare name, so a second paragraph or section of the same name replaces the first in
    // the map.
    return headers_[name] = stmt(kHeader, name + " SECTION.", true);
  }
  uint32_t para(const std::string &name) {
    EXPECT_EQ(parasect_flow(48, tok(name), 0), 1);
    return headers_[name] = stmt(kHeader, name + ".", true);
  }
  // GO TO with its names (more than one: GO TO ... DEPENDING ON X).
  uint32_t go(const std::vector<std::string> &names, bool period = true) {
    std::string text = "GO TO";
    for (size_t i = 0; i < names.size(); ++i) {
      // Type 0 opens the reference and type 1 adds a name to it, so the list ends up in one key
      // rather than in one reference per name.
      parasect_flow(32, tok(names[i]), i == 0 ? 0 : 1);
      text += " " + names[i];
    }
    if (names.size() > 1) {
      parasect_flow(32, tok("X"), 2);
      text += " DEPENDING ON X";
    }
    // Sent before the store and for the DEPENDING form as well, so the recorder knows of the
    // transfer when the statement itself arrives.
    parasect_scope(904, 0, 0);
    return stmt(kGoto, text, period);
  }
  uint32_t go(const std::string &name, bool period = true) { return go(std::vector<std::string>{name}, period); }
  uint32_t perform(const std::string &name, const std::string &thru = "", bool period = true) {
    parasect_flow(52, tok(name), 0);
    if (!thru.empty()) parasect_flow(52, tok(thru), 1);
    return stmt(kPerform, "PERFORM " + name + (thru.empty() ? "" : " THRU " + thru), period);
  }
  uint32_t stop(bool period = true) {
    parasect_scope(906, 0, 0);
    return stmt(kStop, "STOP RUN", period);
  }
  uint32_t move(bool period = true) { return stmt(kMove, "MOVE A TO B", period); }
  uint32_t if_() {
    // The IF is stored without a period, which leaves its scope open until an ELSE, an END-IF or a
    // later statement with a period closes it.
    parasect_note_scope(930);
    return stmt(kIf, "IF A = B");
  }
  uint32_t else_() {
    parasect_note_scope(931);
    return stmt(kElse, "ELSE");
  }
  uint32_t end_if(bool period = false) {
    parasect_note_scope(932);
    return stmt(kEnd, "END-IF", period);
  }

  // Ends the source as the parse end does; the repository is then open in db_ for the checks.
  std::string finish() {
    // The constructs still held back must be written before the source is ended, since the
    // resolution relates and marks them.
    commonst_chain_flush(cob.db, cob.constructs, cob.last);
    testing::internal::CaptureStdout();
    cobolst1_source_end(0);
    // Messages printed through C stdio may still sit in the buffer; without the flush the captured
    // text could lack them.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Opened once per load. A test that loads a second program has to close db_ and set it to null
    // first.
    if (!db_) db_ = access_open(repo_.c_str());
    EXPECT_NE(db_, nullptr);
    return out;
  }
  DB_HANDLE *db() { return db_->construct; }

  // The paragraph or section record a header declares.
  uint32_t record(const std::string &name) {
    // A header may declare other records too, so the type is checked. An unknown name throws from
    // at(); a header without a Section or Paragraph record gives 0.
    for (uint32_t r : related(db(), ConstructModel.declares, headers_.at(name))) {
      DB_TYPE *t = db_read(db(), r, nullptr, nullptr, 0);
      if (t == ConstructModel.Paragraph || t == ConstructModel.Section) return r;
    }
    return 0;
  }
  // Names the statement or record is related to through rel.
  std::set<std::string> targets(uint32_t from, DB_TYPE *rel) {
    // Being a set of names, this merges two targets with equal names. Tests with duplicate names
    // compare the record numbers instead.
    std::set<std::string> s;
    for (uint32_t r : related(db(), rel, from)) s.insert(name_of(db(), r));
    return s;
  }
  // Every fallsThru pair of the program's paragraphs and sections, by name.
  std::set<std::pair<std::string, std::string>> falls() {
    std::set<std::pair<std::string, std::string>> s;
    // The pairs are collected from the headers the helpers stored. The PROCEDURE DIVISION header
    // is among them, so a DummyParagraph's fall-through is found as well.
    for (const auto &h : headers_)
      for (uint32_t rec : related(db(), ConstructModel.declares, h.second)) {
        DB_TYPE *t = db_read(db(), rec, nullptr, nullptr, 0);
        if (t != ConstructModel.Paragraph && t != ConstructModel.Section) continue;
        for (uint32_t to : related(db(), ConstructModel.fallsThru, rec)) s.insert({name_of(db(), rec), name_of(db(), to)});
      }
    return s;
  }
  std::set<uint32_t> dead() {
    auto v = related(db(), ConstructModel.hasDeadCode, program_);
    return std::set<uint32_t>(v.begin(), v.end());
  }
  std::vector<std::string> reference_keys() {
    std::vector<std::string> keys;
    // Follows the tree's own order, which is creation order because the sequence number at the
    // start of the key is padded with zeros.
    for (KP_TNODE *n = kp_tfirst(flow_tables.references); n; n = n->next) keys.push_back(n->key);
    return keys;
  }
  const ParagraphInfo *paragraph_info(const std::string &name) {
    KP_TNODE *n = kp_tfind(flow_tables.paragraphs, name.c_str());
    return n ? static_cast<const ParagraphInfo *>(n->data) : nullptr;
  }
  std::vector<uint32_t> scope_ends(uint32_t opener) { return related(db(), ConstructModel.scopeEndsAt, opener); }

  std::string repo_;
  RepoSession *db_ = nullptr;
  uint32_t program_ = 0;
  int32_t line_ = 0;
  std::list<std::string> texts_;
  std::list<KP_SYMBOL> syms_;
  std::map<std::string, uint32_t> headers_;
  // Nesting depth given to each statement, by construct.
  std::map<uint32_t, int16_t> depth_;
};

// ---- the recorders ------------------------------------------------------------------------

TEST_F(Flow, IfGoToElseGoToEndsTheParagraphAndDeadensWhatFollows) {
  procedure();
  para("P0");
  uint32_t i = if_();
  uint32_t g1 = go("P1", false);
  uint32_t e = else_();
  uint32_t g2 = go("P2", true);
  uint32_t after = move();
  ASSERT_NE(paragraph_info("P0"), nullptr);
  // The first GO TO ends the IF branch and the second the ELSE branch; the period then closes the
  // scope with both ended, so the paragraph itself is ended and the MOVE behind it is dead.
  EXPECT_EQ(paragraph_info("P0")->ending, 'i');
  para("P1");
  stop();
  para("P2");
  stop();
  EXPECT_EQ(depth_[i], 0);
  EXPECT_EQ(depth_[g1], 1);
  EXPECT_EQ(depth_[e], 0);
  EXPECT_EQ(depth_[g2], 1);
  finish();
  EXPECT_EQ(scope_ends(i), std::vector<uint32_t>{g1});
  EXPECT_EQ(scope_ends(e), std::vector<uint32_t>{g2});
  EXPECT_EQ(dead(), std::set<uint32_t>{after});
  EXPECT_EQ(targets(g1, ConstructModel.condGoesTo), std::set<std::string>{"P1"});
  EXPECT_EQ(targets(g2, ConstructModel.condGoesTo), std::set<std::string>{"P2"});
  // The paragraph's record gathers the targets of both of its statements.
  EXPECT_EQ(targets(record("P0"), ConstructModel.condGoesTo), (std::set<std::string>{"P1", "P2"}));
  // Every path of P0 ends in a GO TO; the STOP paragraphs end too.
  EXPECT_TRUE(falls().empty());
}

TEST_F(Flow, EndIfRestoresThePathAndAGoToInABranchEndsOnlyTheBranch) {
  procedure();
  para("P0");
  uint32_t i = if_();
  uint32_t g = go("P2", false);
  uint32_t inside = move(false);  // behind the GO TO in the same branch
  uint32_t end = end_if();
  uint32_t after = move();
  para("P1");
  stop();
  para("P2");
  stop();
  EXPECT_EQ(depth_[inside], 1);
  // The statement has already been given its depth when the scope is closed.
  EXPECT_EQ(depth_[end], 1);  // still inside the scope it ends
  EXPECT_EQ(depth_[after], 0);
  EXPECT_EQ(paragraph_info("P0")->ending, 0);
  finish();
  // The scope ends at the last statement within it, here the dead MOVE, and not at the END-IF.
  EXPECT_EQ(scope_ends(i), std::vector<uint32_t>{inside});
  EXPECT_EQ(dead(), std::set<uint32_t>{inside});
  EXPECT_FALSE(dead().count(after));
  EXPECT_EQ(targets(g, ConstructModel.condGoesTo), std::set<std::string>{"P2"});
  // P0 falls through to P1, which stops; P2 is reached by the GO TO.
  EXPECT_EQ(falls(), (std::set<std::pair<std::string, std::string>>{{"P0", "P1"}}));
}

TEST_F(Flow, IfElseEndIfBothEndingEndsTheParagraph) {
  procedure();
  para("P0");
  if_();
  go("P1", false);
  else_();
  stop(false);
  end_if();
  uint32_t after = move();
  para("P1");
  stop();
  // Same outcome as with a period: END-IF finds both branches ended, one by GO TO and one by STOP
  // RUN, so the path is not restored.
  EXPECT_EQ(paragraph_info("P0")->ending, 'i');
  finish();
  EXPECT_TRUE(dead().count(after));
  EXPECT_TRUE(falls().empty());
}

TEST_F(Flow, EvaluateWhenScopesEndWhereTheyShould) {
  procedure();
  para("P0");
  parasect_note_scope(936);
  uint32_t ev = stmt(kEvaluate, "EVALUATE TRUE");
  parasect_note_scope(938);
  uint32_t w1 = stmt(kWhen, "WHEN A");
  uint32_t m1 = move(false);
  // A new WHEN closes the one before it, which is why its own depth is 1 again and not 3.
  parasect_note_scope(938);
  uint32_t w2 = stmt(kWhen, "WHEN B");
  uint32_t m2 = move(false);
  parasect_note_scope(937);
  uint32_t end = stmt(kEnd, "END-EVALUATE", true);
  stop();
  EXPECT_EQ(depth_[ev], 0);
  EXPECT_EQ(depth_[w1], 1);
  EXPECT_EQ(depth_[m1], 2);
  EXPECT_EQ(depth_[w2], 1);
  EXPECT_EQ(depth_[end], 2);
  finish();
  EXPECT_EQ(scope_ends(w1), std::vector<uint32_t>{m1});
  EXPECT_EQ(scope_ends(w2), std::vector<uint32_t>{m2});
  // END-EVALUATE closes the last WHEN and the EVALUATE together, so both end at the same
  // statement.
  EXPECT_EQ(scope_ends(ev), std::vector<uint32_t>{m2});
}

TEST_F(Flow, NamesAndReferenceKeys) {
  procedure();
  para("P0");
  // The counter runs on over the run; keys keep their order past four digits.
  flow_reference_counter = 9999;
  // The qualifying section follows the name after a space; in the key that space becomes @.
  perform("P1 S1");
  perform("A", "B");
  go(std::vector<std::string>{"A", "B", "C"});
  parasect_flow(69, tok("S-IN"), 0);
  parasect_flow(69, tok("S-IN-END"), 1);
  parasect_flow(69, tok("S-OUT"), 0);
  stmt(kSort, "SORT F ON KEY K INPUT PROCEDURE S-IN THRU S-IN-END OUTPUT PROCEDURE S-OUT", true);
  std::vector<std::string> keys = reference_keys();
  // In the names, ~ joins a range, ! starts a further name and ^ the DEPENDING ON item. With a
  // four-digit number, 10000 would sort before 9999 as text.
  EXPECT_EQ(keys, (std::vector<std::string>{"0000009999#P1@S1", "0000010000#A~B", "0000010001#A!B!C^X",
                                            "0000010002#S-IN~S-IN-END!S-OUT"}));
  std::vector<int16_t> kinds;
  for (KP_TNODE *n = kp_tfirst(flow_tables.references); n; n = n->next)
    kinds.push_back(static_cast<const PendingFlowRef *>(n->data)->kind);
  // One reference per statement, whatever its number of names. A single THRU is enough to give the
  // SORT kind 111, although S-OUT has none.
  EXPECT_EQ(kinds, (std::vector<int16_t>{112, 116, 100, 111}));
}

TEST_F(Flow, TheNameBufferRefusesWhatDoesNotFit) {
  procedure();
  para("P0");
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("TARGET-PARAGRAPH-NUMBER-" + std::to_string(1000 + i));
  testing::internal::CaptureStdout();
  go(names);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("699"), std::string::npos) << out;
  std::vector<std::string> keys = reference_keys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string &k = keys[0];
  // Strictly less, which leaves room for the terminating null in a buffer of that size.
  EXPECT_LT(k.size() - k.find('#') - 1, static_cast<size_t>(FLOW_NAMES_MAX));
  // Whole names only: the text after the key's number is a list of complete names.
  std::string list = k.substr(k.find('#') + 1);
  // Cuts off the DEPENDING ON item, if the key has one, so that only target names are counted.
  list = list.substr(0, list.find('^'));
  size_t count = std::count(list.begin(), list.end(), '!') + 1;
  // A name takes 28 characters and its separator one, so 8192 / 29 lets about 282 of the 400 names
  // in.
  EXPECT_GT(count, 200u);
  EXPECT_LT(count, 400u);
  // The last name kept is also the one at that position in the input, so what was refused is the
  // tail of the list and no name was cut short.
  EXPECT_EQ(list.substr(list.rfind('!') + 1), names[count - 1]);
}

TEST_F(Flow, StatementsBeforeTheFirstHeaderMakeTheDummyParagraphOnce) {
  procedure();
  move();
  move();
  para("P1");
  stop();
  // Two statements came before P1 but made one DummyParagraph between them; with P1 that gives two
  // entries.
  EXPECT_EQ(kp_tcount(flow_tables.paragraphs), 2);
  ASSERT_NE(paragraph_info("DummyParagraph"), nullptr);
  EXPECT_EQ(paragraph_info("DummyParagraph")->number, 1);
  finish();
  EXPECT_EQ(falls(), (std::set<std::pair<std::string, std::string>>{{"DummyParagraph", "P1"}}));
}

TEST_F(Flow, NothingIsRecordedForASourceLoadedBefore) {
  cob.pre_registered = true;
  EXPECT_EQ(parasect_flow(48, tok("P0"), 0), 0);
  EXPECT_EQ(parasect_scope(934, 0, 0), 0);
  // 1 here means that there was nothing to resolve, not that a resolution succeeded.
  EXPECT_EQ(parasect_resolve(program_), 1);
  // cob is global, so the flag is cleared again before the load is abandoned in TearDown.
  cob.pre_registered = false;
}

// ---- resolution ---------------------------------------------------------------------------

TEST_F(Flow, PerformOfASectionAndOfARange) {
  std::vector<FlowEdgeView> edges;
  flow_edge_log = &edges;
  procedure();
  section("MAIN");
  para("M1");
  uint32_t ps = perform("WORK");
  uint32_t pr = perform("A", "B");
  stop();
  section("WORK");
  para("W1");
  move();
  para("W2");
  move();
  section("RANGE");
  para("A");
  move();
  para("B");
  stmt(kExit, "EXIT", true);
  finish();
  EXPECT_EQ(targets(ps, ConstructModel.performs), std::set<std::string>{"WORK"});
  // The paragraph's record gets performs to the section and to the first entry of the range. The
  // end of the range stays with the statement, as the empty set below shows.
  EXPECT_EQ(targets(record("M1"), ConstructModel.performs), (std::set<std::string>{"WORK", "A"}));
  EXPECT_EQ(targets(pr, ConstructModel.performsThruStart), std::set<std::string>{"A"});
  EXPECT_EQ(targets(pr, ConstructModel.performsThruEnd), std::set<std::string>{"B"});
  EXPECT_TRUE(targets(record("M1"), ConstructModel.performsThruEnd).empty());
  // Entries: 0 MAIN, 1 M1, 2 WORK, 3 W1, 4 W2, 5 RANGE, 6 A, 7 B; 8 is the start entry.
  std::vector<std::vector<int>> from_m1;
  for (const FlowEdgeView &e : edges)
    if (e.from == 1 && e.kind != 7) from_m1.push_back({e.kind, e.to});
  // PERFORM WORK makes the first three edges: two to the section's entry 2 and one to its last
  // paragraph, entry 4. PERFORM A THRU B makes the other two, to the ends of its range, entries 6
  // and 7.
  EXPECT_EQ(from_m1, (std::vector<std::vector<int>>{{3, 2}, {2, 2}, {4, 4}, {3, 6}, {4, 7}}));
  // The start edge leads to the first entry with order 0; fall-throughs come after every reference.
  EXPECT_TRUE(std::any_of(edges.begin(), edges.end(),
                          [](const FlowEdgeView &e) { return e.from == 8 && e.to == 0 && e.kind == 8 && e.order == 0; }));
  for (const FlowEdgeView &e : edges) {
    if (e.kind == 7) {
      EXPECT_EQ(e.order, UINT32_MAX);
    }
  }
  // The performed section and range are walked and MAIN ends in STOP: only the RANGE section's own
  // entry, which nothing performs or falls into, is dead.
  EXPECT_EQ(dead(), std::set<uint32_t>{headers_["RANGE"]});
  std::set<std::pair<std::string, std::string>> f = falls();
  EXPECT_TRUE(f.count({"WORK", "W1"}));
  EXPECT_TRUE(f.count({"W1", "W2"}));
  EXPECT_TRUE(f.count({"A", "B"}));
  // M1 ends in STOP RUN, so although WORK follows it in the source, control never runs on into it.
  EXPECT_FALSE(f.count({"M1", "WORK"}));
}

TEST_F(Flow, GoToDependingAndHandleLabelsAreConditional) {
  procedure();
  para("P0");
  parasect_flow(806, tok("P3"), 0);
  parasect_flow(806, tok("P1"), 1);
  uint32_t h = stmt(kExecute, "EXEC CICS HANDLE CONDITION ERROR(P3) NOTFND(P1) END-EXEC", true);
  uint32_t g = go(std::vector<std::string>{"P1", "P2"});
  para("P1");
  stop();
  para("P2");
  stop();
  para("P3");
  stop();
  finish();
  // No scope is open in P0. These targets are conditional by the form of the statement, since
  // control may go to any one of them or to none.
  EXPECT_EQ(targets(g, ConstructModel.condGoesTo), (std::set<std::string>{"P1", "P2"}));
  EXPECT_EQ(targets(h, ConstructModel.condGoesTo), (std::set<std::string>{"P1", "P3"}));
  EXPECT_TRUE(targets(g, ConstructModel.goesTo).empty());
  EXPECT_TRUE(targets(h, ConstructModel.goesTo).empty());
  EXPECT_EQ(targets(record("P0"), ConstructModel.condGoesTo), (std::set<std::string>{"P1", "P2", "P3"}));
}

TEST_F(Flow, AnUnresolvedNameStopsTheWalkWithOneMessage) {
  procedure();
  para("P0");
  perform("NOWHERE");
  perform("ELSEWHERE");
  uint32_t p = perform("P2");
  stop();
  para("P1");  // never reached
  move();
  para("P2");
  move();
  std::string out = finish();
  // The first unresolved name is reported and the second is not. The walk then does not run, so P1
  // stays unmarked although nothing refers to it.
  EXPECT_NE(out.find("677"), std::string::npos) << out;
  EXPECT_NE(out.find("NOWHERE"), std::string::npos) << out;
  EXPECT_EQ(out.find("ELSEWHERE"), std::string::npos) << out;
  EXPECT_TRUE(falls().empty());
  EXPECT_TRUE(dead().empty());
  // What did resolve is still related.
  EXPECT_EQ(targets(p, ConstructModel.performs), std::set<std::string>{"P2"});
}

TEST_F(Flow, ConditionalPerformAndQualifiedNames) {
  procedure();
  section("S1");
  para("X");
  move();
  section("S2");
  para("X");
  // Entries are numbered across sections: S1 is 1, its X 2, S2 3 and its X 4.
  uint32_t local = perform("X");
  uint32_t other = perform("X S1");
  if_();
  // The period closes the IF after this PERFORM, so the STOP RUN that follows is unconditional
  // again.
  uint32_t cond = perform("X S1", "", true);
  stop();
  finish();
  // The entry number is the third word of a paragraph's key.
  auto entry_of = [&](uint32_t para_rec) {
    std::string k = key_of(db(), para_rec);
    size_t a = k.find(' '), b = k.find(' ', a + 1), c = k.find(' ', b + 1);
    return k.substr(b + 1, c - b - 1);
  };
  std::vector<uint32_t> l = related(db(), ConstructModel.performs, local);
  std::vector<uint32_t> o = related(db(), ConstructModel.performs, other);
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(o.size(), 1u);
  // Two paragraphs X: the unqualified PERFORM takes the one in its own section (entry 4), the
  // qualified one the one in S1 (entry 2).
  EXPECT_EQ(entry_of(l[0]), "4");
  EXPECT_EQ(entry_of(o[0]), "2");
  // Same target record as the unconditional PERFORM X OF S1; just the relationship differs.
  EXPECT_EQ(related(db(), ConstructModel.condPerforms, cond), o);
  EXPECT_TRUE(related(db(), ConstructModel.performs, cond).empty());
}

// ---- the walk -----------------------------------------------------------------------------

TEST_F(Flow, AChainFallsThroughAcrossSectionsAndTheLastEntryNever) {
  procedure();
  section("S1");
  para("P1");
  move();
  section("S2");
  para("P2");
  move();
  finish();
  // A section falls into its own first paragraph, and the last paragraph of S1 into the header of
  // S2. P2 has no entry behind it, hence no pair.
  EXPECT_EQ(falls(), (std::set<std::pair<std::string, std::string>>{
                         {"S1", "P1"}, {"P1", "S2"}, {"S2", "P2"}}));
  EXPECT_TRUE(dead().empty());
}

TEST_F(Flow, UnreachedParagraphsAreDeadButNotTheirCommentsOrCopies) {
  procedure();
  para("P0");
  go("P2");
  uint32_t p1 = para("P1");
  uint32_t m = move();
  named("COMMENT", "* A NOTE");
  named("DUMMY", "EJECT");
  commonst_line_record(cob.db, line_ + 1, line_ * 80 + 80, cob.lines);
  // Stored on the line after the current one, whose line record was made just above; line_ catches
  // up afterwards.
  cobolst1_store_named("COPY", "COPY BOOK.", 10, line_ * 80 + 80, line_ * 80 + 90, 12, line_ + 1, line_ * 80 + 80);
  uint32_t copy = cob.last;
  ++line_;
  uint32_t d = stmt(kDisplay, "DISPLAY X", true);
  uint32_t p2 = para("P2");
  uint32_t s = stop();
  finish();
  // An exact comparison, so the comment and the EJECT stored inside the dead paragraph are covered
  // too, although they are not named.
  EXPECT_EQ(dead(), (std::set<uint32_t>{p1, m, d}));
  EXPECT_FALSE(dead().count(copy));
  EXPECT_FALSE(dead().count(p2));
  EXPECT_FALSE(dead().count(s));
  EXPECT_TRUE(falls().empty());
}

TEST_F(Flow, DeclarativesAreNeverDead) {
  procedure();
  uint32_t d = section("D1");
  uint32_t use = stmt(kDisplay, "USE AFTER ERROR PROCEDURE ON F", true);
  para("D1P");
  uint32_t m = move();
  // Notes the entry count so far: D1 and D1P are entries 1 and 2, which leaves MAIN as the first
  // entry of the normal flow.
  parasect_end_declaratives();
  section("MAIN");
  para("M1");
  stop();
  finish();
  for (uint32_t c : {d, use, m}) EXPECT_FALSE(dead().count(c));
  // The program is entered at the first entry after the declaratives.
  EXPECT_EQ(falls(), (std::set<std::pair<std::string, std::string>>{{"MAIN", "M1"}}));
}

TEST_F(Flow, EndingsPropagateThroughUnconditionalPerforms) {
  procedure();
  para("P0");
  perform("P-END");
  uint32_t p1 = para("P1");
  move();
  uint32_t pe = para("P-END");
  stop();
  finish();
  // P-END stops the run and P0 performs it unconditionally, so control never comes back to P0 and
  // cannot fall into P1.
  EXPECT_TRUE(dead().count(p1));
  EXPECT_FALSE(dead().count(pe));
  EXPECT_TRUE(falls().empty());
}

TEST_F(Flow, ReferencesFromDeadStatementsAreSkipped) {
  procedure();
  para("P0");
  go("P2");
  uint32_t p = perform("P1");
  uint32_t p1 = para("P1");
  move();
  para("P2");
  stop();
  finish();
  EXPECT_TRUE(dead().count(p));
  // The PERFORM stands behind a GO TO and is dead itself. Its reference gives no relationship and
  // no way into P1, which is therefore dead as well.
  EXPECT_TRUE(related(db(), ConstructModel.performs, p).empty());
  EXPECT_TRUE(related(db(), ConstructModel.performs, record("P0")).empty());
  EXPECT_TRUE(dead().count(p1));
}

TEST_F(Flow, SectionCodesAreGivenInNameOrder) {
  procedure();
  section("B-SEC");
  move();
  section("A-SEC");
  move();
  section("C-SEC");
  stop();
  finish();
  std::map<std::string, long> codes;
  for (const char *s : {"A-SEC", "B-SEC", "C-SEC"}) {
    std::vector<uint32_t> c = related(db(), ConstructModel.isGranted, record(s));
    ASSERT_EQ(c.size(), 1u) << s;
    codes[s] = atol(key_of(db(), c[0]).c_str());
  }
  // The sections were recorded as B, A, C, so rising codes by name show that the number does not
  // follow the entry order.
  EXPECT_LT(codes["A-SEC"], codes["B-SEC"]);
  EXPECT_LT(codes["B-SEC"], codes["C-SEC"]);
  // A section's key: name, entry number, program code and file code; its paragraphs carry its code.
  EXPECT_EQ(key_of(db(), record("B-SEC")).substr(0, 8), "B-SEC 1 ");
}

TEST_F(Flow, AMissingProcedureCopybookSkipsTheFlow) {
  procedure();
  para("P0");
  go("P1");
  parasect_disable();
  EXPECT_EQ(parasect_flow(48, tok("P1"), 0), 0);
  // Stored directly, because para() expects the header event to answer 1 and it now answers 0.
  // Statements are still stored; the flow alone stops.
  stmt(kHeader, "P1.", true);
  stop();
  std::string out = finish();
  EXPECT_NE(out.find("678"), std::string::npos) << out;
  // P0 was recorded before the flow was disabled, yet it gets no record either: the whole
  // resolution is skipped, not just the part after the copybook.
  EXPECT_EQ(record("P0"), 0u);
  EXPECT_TRUE(dead().empty());
}

TEST_F(Flow, TheWalkDoesNotDependOnTheReferenceCount) {
  auto program = [&] {
    procedure();
    para("P0");
    perform("P3");
    if_();
    go("P2", false);
    end_if(true);
    para("P1");
    move();
    para("P2");
    perform("P3", "P4");
    go("P5");
    para("P3");
    move();
    para("P4");
    stmt(kExit, "EXIT", true);
    para("P5");
    stop();
    para("P6");
    move();
    std::string out = finish();
    auto f = falls();
    std::set<std::string> d;
    // The two loads store different constructs, so the dead ones are compared by the first word of
    // their keys and not by number.
    for (uint32_t c : dead()) d.insert(key_of(db(), c).substr(0, key_of(db(), c).find(' ')));
    return std::make_pair(f, d);
  };
  auto first = program();
  access_close(db_);
  db_ = nullptr;
  flow_reference_counter = 99990;
  // Otherwise falls() would also collect the pairs of the first program, whose headers are still
  // in the same repository.
  headers_.clear();
  open_program("PROG2");
  auto second = program();
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
  // P3 to P4 comes from the THRU range. P4 to P5 is absent because the range returns to P2 at the
  // end of P4, and P5 is reached by GO TO.
  EXPECT_EQ(first.first, (std::set<std::pair<std::string, std::string>>{
                             {"P0", "P1"}, {"P1", "P2"}, {"P3", "P4"}}));
  EXPECT_EQ(first.second.size(), 2u);  // P6's header and statement
}

TEST_F(Flow, ALargeProgramWithLoopsFinishes) {
  procedure();
  const int n = 400;
  unsigned seed = 7;
  // A fixed seed and wrapping unsigned arithmetic give the same program in each run; the shift
  // keeps the upper bits of the state.
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < n; ++i) {
    para("P" + std::to_string(i));
    for (int k = 0; k < 3; ++k) {
      if_();
      // Targets are drawn from all 400 paragraphs, so jumps and performs lead backwards as well as
      // forwards and form loops, which the walk has to get through by its bound on following an
      // edge.
      go("P" + std::to_string(rnd() % n), false);
      end_if(false);
      perform("P" + std::to_string(rnd() % n), "", false);
    }
    // About one paragraph in four ends in a GO TO; the others end in a MOVE and can fall through.
    if (rnd() % 4 == 0) go("P" + std::to_string(rnd() % n));
    else move();
  }
  finish();
  // Each target is a paragraph from P0 to P399, so all references resolve and the walk has to run.
  EXPECT_TRUE(flow_figures.walked);
  EXPECT_GT(flow_figures.steps, 0);
}

}  // namespace
