// The data side of the COBOL loader through its entry points: data item layout, the data item
// store with its end-of-source relationships, qualified lookup and operand analysis, files, calls,
// entries, CICS maps and symbolic map matching, JCL DD names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cob232lx.h"
#include "cobfiles.h"
#include "cobitems.h"
#include "coblayout.h"
#include "cobnames.h"
#include "cobolst1.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"

namespace {

const std::string kBin = TEV_BIN_DIR;
enum : int16_t { kIdent = 300, kNumber = 301, kQuoted = 302 };

// A token as the lexer makes it.
KP_SYMBOL *token(const std::string &text, int16_t code = kIdent, int32_t line = 10) {
  KP_SYMBOL *t = kp_newsym();
  t->text = kp_strdup(text.c_str());
  t->code = t->code2 = code;
  t->line = line;
  t->column = 12;
  return t;
}

// One data description entry, clause by clause.
struct Entry {
  int level;
  std::string name, picture, usage;
  int occurs = 0, occurs_to = 0;
  std::string redefines = "", depending = "", indexed = "";
  bool sign_separate = false;
};

// statement, when given, makes each entry's DATA_ITEM construct.
void describe(const std::vector<Entry> &entries, const std::function<uint32_t()> &statement = nullptr) {
  for (const Entry &e : entries) {
    cobofset_new_item(token(std::to_string(e.level), kNumber));
    if (statement) cobofset_set_statement(statement());
    if (!e.name.empty()) cobofset_set_clause(token(e.name), CL_NAME);
    if (!e.redefines.empty()) cobofset_set_clause(token(e.redefines), CL_REDEFINES);
    if (!e.picture.empty()) cobofset_set_clause(token(e.picture), CL_PICTURE);
    if (!e.usage.empty()) cobofset_set_clause(token(e.usage), CL_USAGE);
    if (e.occurs) cobofset_set_clause(token(std::to_string(e.occurs), kNumber), CL_OCCURS);
    if (e.occurs_to) cobofset_set_clause(token(std::to_string(e.occurs_to), kNumber), CL_OCCURS_TO);
    if (!e.depending.empty()) cobofset_set_clause(token(e.depending), CL_DEPENDING);
    if (!e.indexed.empty()) cobofset_set_clause(token(e.indexed), CL_INDEXED);
    if (e.sign_separate) cobofset_set_clause(token("SEPARATE"), CL_SIGN_SEPARATE);
  }
}

struct Laid {
  int32_t length, offset;
  uint8_t usage;
  bool picture;
};

// Lays out the entries (one record) and returns each named item's layout.
std::map<std::string, Laid> layout(const std::vector<Entry> &entries, bool missing_member = false) {
  cobofset_free_items();
  describe(entries);
  cobofset_missing_member = missing_member ? 1 : 0;
  cobofset_finish_record();
  std::map<std::string, Laid> out;
  for (DataItem *i = cobofset_items(); i; i = i->next)
    if (i->name) out[i->name] = {i->length, i->offset, i->usage, i->picture != nullptr};
  cobofset_free_items();
  return out;
}

TEST(DataLayout, ElementaryLengthsByUsageAndPicture) {
  struct Case {
    std::string picture, usage;
    bool sign;
    int32_t length;
  } cases[] = {
      {"S9(4)", "COMP", false, 2},        {"S9(9)", "COMP-3", false, 5},   {"9(10)", "BINARY", false, 8},
      {"ZZ,ZZ9.99", "", false, 9},        {"", "COMP-1", false, 4},        {"", "COMP-2", false, 8},
      {"", "INDEX", false, 4},            {"S9(4)", "", true, 5},          {"X(5)", "", false, 5},
      {"9(3)V99", "", false, 5},          {"9(4)", "PACKED-DECIMAL", false, 3},
      {"", "POINTER", false, 4},          {"S9(5)", "COMPUTATIONAL-4", false, 4},
      {"G(3)", "DISPLAY-1", false, 6},    {"BB", "DISPLAY-1", false, 4},   {"x(3)", "", false, 3},
      {"9(5)", "SYNC", false, 5},         {"S9(18)", "COMP", false, 8},    {"X(70000)", "", false, 70000},
  };
  for (const Case &c : cases) {
    auto l = layout({{77, "V", c.picture, c.usage, 0, 0, "", "", "", c.sign}});
    EXPECT_EQ(l["V"].length, c.length) << c.picture << " " << c.usage;
    // Without PICTURE an item with a length is elementary from then on.
    EXPECT_TRUE(l["V"].picture) << c.usage;
  }
  EXPECT_EQ(cobofset_picture_length("9(3)V99", 0), 5);
  EXPECT_EQ(cobofset_picture_length("S9(4)", 0), 4);
  EXPECT_EQ(cobofset_picture_length("B(2)", 1), 4);
  EXPECT_EQ(cobofset_picture_length("9(3)P(2)", 0), 3);
}

TEST(DataLayout, GroupTablesRedefinesAndConditionNames) {
  // A has B OCCURS 3 with C and D below it, then E.
  auto l = layout({{1, "A", "", ""}, {5, "B", "", "", 3}, {10, "C", "X(2)", ""}, {10, "D", "9", ""},
                   {5, "E", "X", ""}});
  EXPECT_EQ(l["B"].length, 3);
  EXPECT_EQ(l["A"].length, 10);
  EXPECT_EQ(l["E"].offset, 9);
  EXPECT_EQ(l["D"].offset, 2);

  // F redefines E: it starts at E's offset, the item after F's subordinates continues after E.
  l = layout({{1, "R", "", ""}, {5, "E", "X(4)", ""}, {5, "F", "", "", 0, 0, "E"}, {10, "F1", "XX", ""},
              {10, "F2", "XX", ""}, {5, "G", "X", ""}});
  EXPECT_EQ(l["F"].offset, 0);
  EXPECT_EQ(l["F2"].offset, 2);
  EXPECT_EQ(l["G"].offset, 4);
  EXPECT_EQ(l["R"].length, 5);
  // A REDEFINES of no earlier item: the offsets from there on stay 0.
  l = layout({{1, "R", "", ""}, {5, "E", "X(4)", ""}, {5, "F", "X(2)", "", 0, 0, "NONE"}, {5, "G", "X", ""}});
  EXPECT_EQ(l["G"].offset, 0);

  // A group USAGE COMP hands its usage to its elementary items, also through a group without
  // usage; its own usage is cleared and its length is the sum.
  l = layout({{1, "G", "", "COMP"}, {5, "H", "S9(4)", ""}, {5, "I", "9(9)", ""}, {5, "J", "", ""},
              {10, "K", "9(4)", ""}});
  EXPECT_EQ(l["H"].length, 2);
  EXPECT_EQ(l["H"].usage, U_COMP);
  EXPECT_EQ(l["I"].length, 4);
  EXPECT_EQ(l["K"].length, 2);
  EXPECT_EQ(l["G"].usage, U_NONE);
  EXPECT_EQ(l["G"].length, 8);

  // OCCURS DEPENDING: the group length counts the TO count, offsets the first count.
  l = layout({{1, "T", "", ""}, {5, "N", "9(2)", ""}, {5, "ROW", "", "", 1, 10, "", "N"}, {10, "CELL", "X(3)", ""}});
  EXPECT_EQ(l["ROW"].length, 3);
  EXPECT_EQ(l["T"].length, 32);

  // A condition name does not take its variable's usage away and lies on it.
  l = layout({{1, "A", "", ""}, {5, "B", "S9(4)", "COMP"}, {88, "B-ON", "", ""}, {5, "C", "X", ""}});
  EXPECT_EQ(l["B"].length, 2);
  EXPECT_EQ(l["B-ON"].offset, 0);
  EXPECT_EQ(l["C"].offset, 2);
  EXPECT_EQ(l["A"].length, 3);

  // Nested tables end together before the next item.
  l = layout({{1, "A", "", ""}, {5, "B", "", "", 2}, {10, "C", "", "", 3}, {15, "D", "X", ""}, {5, "E", "X", ""}});
  EXPECT_EQ(l["E"].offset, 6);
  EXPECT_EQ(l["A"].length, 7);

  // A record with a missing copybook gets no lengths and offsets.
  l = layout({{1, "A", "", ""}, {5, "B", "X(3)", ""}, {5, "C", "X", ""}}, true);
  EXPECT_EQ(l["B"].length, 0);
  EXPECT_EQ(l["C"].offset, 0);
  EXPECT_EQ(cobofset_missing_member, 0);
}

TEST(DataLayout, NestedOccursExpandIntoLayoutEntries) {
  // B OCCURS 2 (length 3) holds C OCCURS 2 (length 1) and D (offset 2).
  KP_OLIST *list = kp_ocreate(1);
  char key[32];
  for (LayoutEntry e : {LayoutEntry{1, 5, 0, 2, 3}, LayoutEntry{2, 10, 0, 2, 1}, LayoutEntry{3, 10, 2, 0, 1}}) {
    cobofset_layout_key(key, e.offset, e.level, e.item);
    kp_oinsert(list, key, &e, sizeof e);
  }
  ASSERT_EQ(cobofset_expand_occurs(list), 1);
  std::multiset<std::pair<uint32_t, int32_t>> got;
  std::vector<int32_t> offsets;
  for (KP_ONODE *n = kp_ofirst(list); n; n = kp_onext(n)) {
    auto *e = static_cast<LayoutEntry *>(n->data);
    got.insert({e->item, e->offset});
    offsets.push_back(e->offset);
  }
  std::multiset<std::pair<uint32_t, int32_t>> want = {{1, 0}, {1, 3}, {2, 0}, {2, 1}, {2, 3},
                                                      {2, 4}, {3, 2}, {3, 5}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  kp_ofree(&list);
  // Offsets above 16 bits keep their order in the keys.
  char a[32], b[32];
  cobofset_layout_key(a, 9999, 5, 1);
  cobofset_layout_key(b, 1000000, 5, 1);
  EXPECT_LT(strcmp(a, b), 0);
}

// ---- with a repository ------------------------------------------------------------------------

class CobData : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    commonst_reset();
    kp_msgload((kBin + "/loader.msg").c_str());
    kp_maxsev = 0;
    RepoSession *s = access_create("rep", "repDB", 1000);
    ASSERT_NE(s, nullptr);
    access_close(s);
    strcpy(file_type, "COBOL");
    cob232lx_class_code[CLS_IDENT] = kIdent;
    cob232lx_class_code[CLS_NUMBER] = kNumber;
    cob232lx_class_code[CLS_QUOTATION] = kQuoted;
    cob232lx_mode = 0;
    start("PROG.CBL", "PROG");
  }
  void TearDown() override {
    cobofset_free_items();
    cobolst1_abandon();
    if (view_) access_close(view_);
    commonst_reset();
    kp_msgunload("loader.msg");
    file_type[0] = '\0';
    kp_maxsev = 0;
    RepoDirTest::TearDown();
  }

  // Opens the repository for a source and stores its Program.
  void start(const std::string &source, const std::string &program) {
    cob = CobContext();
    cob.db = commonst_open_repository(&cob.session, "rep");
    ASSERT_NE(cob.db, nullptr);
    int16_t reuse = 0;
    cob.main_source = cob.source = commonst_source_file(cob.db, source.c_str(), 0, nullptr, &reuse);
    ASSERT_NE(cob.source, 0u);
    cobolst1_reset();
    ASSERT_EQ(cobolst1_program(token(program)), 1);
    cobolst1_flush_pending(&cob.pending, 0);
    db = cob.db;
  }
  // Ends the source and opens the repository to look at it.
  void finish() {
    cobofset_end_items();
    cobolst1_source_end(0);
    view_ = access_open("rep");
    ASSERT_NE(view_, nullptr);
    db = view_->construct;
  }
  // A statement construct that takes the pending links.
  uint32_t statement(int32_t line, const std::string &text = "") {
    char key[64];
    snprintf(key, sizeof key, "%d 8 1 %d %d", line, cob.program_code, cob.main_code);
    std::vector<uint8_t> data(CONSTRUCT_TEXT + text.size() + 3, 0);
    memcpy(&data[CONSTRUCT_TEXT], text.data(), text.size());
    uint32_t c = db_store(cob.db, ConstructModel.Construct, key, data.data(), static_cast<int16_t>(data.size()));
    cobolst1_flush_pending(&cob.pending, c);
    return c;
  }
  std::string key(uint32_t r) {
    char k[1024] = {};
    db_read(db, r, k, nullptr, 0);
    return k;
  }
  std::set<std::string> rel(DB_TYPE *t, uint32_t r) {
    std::set<std::string> s;
    if (uint32_t *l = db_findrel(db, t, r)) {
      for (uint32_t *p = l; *p; ++p) s.insert(key(*p));
      db_freeresult(l);
    }
    return s;
  }
  uint32_t find(DB_TYPE *t, const std::string &k) { return db_find(db, t, k.c_str(), nullptr, 0); }
  std::string code(const char *suffix = "") {
    return std::to_string(cob.program_code) + " " + std::to_string(cob.main_code) + suffix;
  }
  template <class F>
  std::string capture(F f) {
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  DB_HANDLE *db = nullptr;
  RepoSession *view_ = nullptr;
  VeltModel &m = ConstructModel;
};

TEST_F(CobData, RecordListStoresDataFieldsAndTheirRelationships) {
  const std::string pf = code();
  int line = 0;
  describe({{1, "REC", "", ""},
            {5, "FLD", "X(4)", ""},
            {88, "FLD-ON", "", ""},
            {5, "FILLER", "9(4)", "", 0, 0, "FLD"},
            {5, "FILLER", "X", ""},
            {5, "TAB", "", "", 3, 0, "", "CNT", "IX"},
            {10, "CELL", "S9(4)", "COMP"},
            {5, "CNT", "9", ""}},
           [&] {
             char k[64];
             snprintf(k, sizeof k, "%d 8 1 %s", 1000 + ++line, pf.c_str());
             return db_store(cob.db, m.Construct, k, nullptr, 0);
           });
  cobofset_new_item(nullptr);
  EXPECT_EQ(rel(m.declares, find(m.Construct, "1002 8 1 " + pf)), std::set<std::string>{"FLD 2 " + pf});
  uint32_t fld = find(m.DataField, "FLD 2 " + pf);
  ASSERT_NE(fld, 0u);
  uint8_t d[DF_SIZE + 4];
  memset(d, 0xAA, sizeof d);
  db_read(db, fld, nullptr, d, DF_SIZE);
  const uint8_t want[DF_SIZE] = {0, 0, 4, 0, 0, 0, 0, 0, 5, 0, 6, 0, 0, 0, 0, 0, 0, 0, 'X', '(', '4', ')'};
  EXPECT_EQ(memcmp(d, want, DF_SIZE), 0);
  uint32_t cell = find(m.DataField, "CELL 7 " + pf);
  db_read(db, cell, nullptr, d, DF_SIZE);
  EXPECT_EQ(d[DF_OFFSET], 5);  // after FLD and the FILLER that follows its redefinition
  EXPECT_EQ(d[DF_LENGTH], 2);
  EXPECT_EQ(d[DF_USAGE], U_COMP);
  uint32_t tab = find(m.DataField, "TAB 6 " + pf);
  db_read(db, tab, nullptr, d, DF_SIZE);
  EXPECT_EQ(d[DF_OCCURS], 3);
  EXPECT_EQ(d[DF_LENGTH], 2);
  // FILLER only when it redefines something, and without an unqualified record.
  EXPECT_EQ(find(m.DataField, "FILLER 5 " + pf), 0u);
  uint32_t filler = find(m.DataField, "FILLER 4 " + pf);
  ASSERT_NE(filler, 0u);
  EXPECT_EQ(find(m.UnqualifiedDataField, "FILLER"), 0u);
  EXPECT_EQ(rel(m.hasMember, find(m.DataField, "REC 1 " + pf)),
            (std::set<std::string>{"FLD 2 " + pf, "FILLER 4 " + pf, "TAB 6 " + pf, "CNT 8 " + pf}));
  EXPECT_EQ(rel(m.has88Level, fld), std::set<std::string>{"FLD-ON 3 " + pf});
  EXPECT_NE(find(m.ConditionalValue, "FLD-ON 3 " + pf), 0u);
  EXPECT_EQ(rel(m.hasInstances, find(m.UnqualifiedDataField, "FLD")), std::set<std::string>{"FLD 2 " + pf});
  EXPECT_EQ(rel(m.hasInstances, find(m.UnqualifiedConditionalValue, "FLD-ON")),
            std::set<std::string>{"FLD-ON 3 " + pf});
  // The index name: one DataField for the program, which indexes the table.
  uint32_t ix = find(m.DataField, "IX 0 " + pf);
  ASSERT_NE(ix, 0u);
  db_read(db, ix, nullptr, d, DF_SIZE);
  EXPECT_EQ(d[DF_LENGTH], 4);
  EXPECT_EQ(d[DF_USAGE], U_INDEX);
  EXPECT_EQ(rel(m.indexes, ix), std::set<std::string>{"TAB 6 " + pf});
  // The clause relationships wait for the end of the source (CNT comes after TAB).
  EXPECT_TRUE(rel(m.isOccursDependingOf, find(m.DataField, "CNT 8 " + pf)).empty());
  // FLD is referenced by a statement; the rest of REC is not.
  cobolst2_reference(token("FLD"), ROLE_REFERENCES, 0);
  uint32_t move = statement(40);
  uint32_t program = cob.program;
  finish();
  EXPECT_EQ(rel(m.isRedefinedBy, find(m.DataField, "FLD 2 " + pf)), std::set<std::string>{"FILLER 4 " + pf});
  EXPECT_EQ(rel(m.isOccursDependingOf, find(m.DataField, "CNT 8 " + pf)), std::set<std::string>{"TAB 6 " + pf});
  EXPECT_EQ(rel(m.references, move), std::set<std::string>{"FLD 2 " + pf});
  std::set<std::string> declared = rel(m.declares, program);
  for (const char *k : {"REC 1 ", "FLD 2 ", "FLD-ON 3 ", "FILLER 4 ", "TAB 6 ", "CELL 7 ", "CNT 8 "})
    EXPECT_TRUE(declared.count(k + pf)) << k;
  EXPECT_TRUE(declared.count("IX 0 " + pf));
  EXPECT_EQ(rel(m.references, program).count("FLD 2 " + pf), 1u);
  // The clauses' statements reference the names they give.
  EXPECT_EQ(rel(m.references, find(m.Construct, "1004 8 1 " + pf)), std::set<std::string>{"FLD 2 " + pf});
  EXPECT_EQ(rel(m.references, find(m.Construct, "1006 8 1 " + pf)), std::set<std::string>{"CNT 8 " + pf});
  // FLD is referenced by a statement beyond its REDEFINES: REC is in use.
  EXPECT_EQ(rel(m.hasDeadData, program).count("REC 1 " + pf), 0u);
}

TEST_F(CobData, RedefinesNamesTheEntryOfItsOwnRecord) {
  const std::string pf = code();
  describe({{1, "IN-REC", "", ""}, {5, "CUST-ID", "X(6)", ""}});
  describe({{1, "OUT-REC", "", ""}, {5, "CUST-ID", "X(6)", ""}, {5, "CUST-NUM", "9(6)", "", 0, 0, "CUST-ID"}});
  describe({{1, "ALT-REC", "", "", 0, 0, "IN-REC"}, {5, "ALT", "X(6)", ""}});
  cobofset_new_item(nullptr);
  finish();
  EXPECT_TRUE(rel(m.isRedefinedBy, find(m.DataField, "CUST-ID 2 " + pf)).empty());
  EXPECT_EQ(rel(m.isRedefinedBy, find(m.DataField, "CUST-ID 4 " + pf)), std::set<std::string>{"CUST-NUM 5 " + pf});
  EXPECT_EQ(rel(m.isRedefinedBy, find(m.DataField, "IN-REC 1 " + pf)), std::set<std::string>{"ALT-REC 6 " + pf});
}

TEST_F(CobData, UnreferencedRecordIsDeadData) {
  const std::string pf = code();
  describe({{1, "USED", "", ""}, {5, "U1", "X", ""}});
  describe({{1, "UNUSED", "", ""}, {5, "U2", "X", ""}});
  cobolst2_reference(token("U1"), ROLE_MODIFIES, 0);
  statement(50);
  uint32_t program = cob.program;
  finish();
  EXPECT_EQ(rel(m.hasDeadData, program), std::set<std::string>{"UNUSED 3 " + pf});
  EXPECT_EQ(rel(m.modifies, program), std::set<std::string>{"U1 2 " + pf});
}

// Table entries for the lookup cases: name, parent index (-1 top) and record.
KP_TNODE *enter(std::vector<KP_TNODE *> &nodes, const char *name, int parent, uint32_t record, int16_t level) {
  DataName d{};
  d.record = record;
  d.parent = parent >= 0 ? nodes[parent] : nullptr;
  d.level = level;
  KP_TNODE *n = cobolst1_add_data_name(name, d);
  nodes.push_back(n);
  return n;
}

TEST_F(CobData, QualifiedLookupPicksTheQualifiedAndTheNearerItem) {
  std::vector<KP_TNODE *> n;
  enter(n, "GRP-A", -1, 1, 1);   // 0
  enter(n, "FLD", 0, 2, 5);      // 1
  enter(n, "GRP-B", -1, 3, 1);   // 2
  enter(n, "FLD", 2, 4, 5);      // 3
  EXPECT_EQ(cobolst2_find_data_name("FLD GRP-B", 1), n[3]);
  EXPECT_EQ(cobolst2_find_data_name("FLD GRP-A", 1), n[1]);
  EXPECT_EQ(cobolst2_find_data_name("FLD", 1), n[1]);
  EXPECT_EQ(cobolst2_find_data_name("FLD GRP-C", 1), nullptr);
  // ITEM C: C is the great-grandparent of the first ITEM and the grandparent of the second.
  enter(n, "C", -1, 5, 1);       // 4
  enter(n, "X", 4, 6, 5);        // 5
  enter(n, "Y", 5, 7, 10);       // 6
  enter(n, "ITEM", 6, 8, 15);    // 7
  enter(n, "D", -1, 9, 1);       // 8
  enter(n, "C", 8, 10, 5);       // 9
  enter(n, "Z", 9, 11, 10);      // 10
  enter(n, "ITEM", 10, 12, 15);  // 11
  EXPECT_EQ(cobolst2_find_data_name("ITEM C", 1), n[11]);
  // The qualifiers' groups, one after another.
  EXPECT_EQ(cobolst2_find_data_name("ITEM C D", 1), n[11]);
  EXPECT_EQ(cobolst2_find_data_name(nullptr, 0), n[9]);
  EXPECT_EQ(cobolst2_find_data_name(nullptr, 0), n[8]);
  EXPECT_EQ(cobolst2_find_data_name(nullptr, 0), nullptr);
  // The nearer one wins also when it comes first.
  cobolst1_names_reset();
  n.clear();
  enter(n, "D", -1, 9, 1);
  enter(n, "C", 0, 10, 5);
  enter(n, "ITEM", 1, 12, 10);
  enter(n, "C", -1, 5, 1);
  enter(n, "X", 3, 6, 5);
  enter(n, "ITEM", 4, 8, 10);
  EXPECT_EQ(cobolst2_find_data_name("ITEM C", 1), n[2]);
  // A qualifier inside a group of the same name; a name entered after its group's other members.
  enter(n, "B", -1, 20, 1);      // 6
  enter(n, "B", 6, 21, 5);       // 7
  enter(n, "A", 7, 22, 10);      // 8
  enter(n, "Q", -1, 23, 1);      // 9
  enter(n, "B", 9, 24, 5);       // 10
  enter(n, "A", 10, 25, 10);     // 11
  enter(n, "W", 9, 26, 5);       // 12
  enter(n, "A", 12, 27, 10);     // 13
  EXPECT_EQ(cobolst2_find_data_name("A B", 1), n[8]);
  EXPECT_EQ(cobolst2_find_data_name("A B B", 1), n[8]);
  EXPECT_EQ(cobolst2_find_data_name("A W Q", 1), n[13]);
  EXPECT_EQ(cobolst2_find_data_name("A Q", 1), n[11]);
  EXPECT_EQ(cobolst2_find_data_name("A", 1), n[8]);
}

TEST_F(CobData, OperandsBecomePendingLinksOfTheirStatement) {
  const std::string pf = code();
  describe({{1, "GRP-A", "", ""}, {5, "FLD", "X", ""}, {1, "GRP-B", "", ""}, {5, "FLD", "X", ""},
            {88, "FLD-OK", "", ""}});
  cobofset_new_item(nullptr);
  // FLD OF GRP-B: the second FLD, its group referenced.
  cobolst1_qualify(token("FLD"), 1);
  cobolst1_qualify(token("GRP-B"), 0);
  KP_SYMBOL *q = token("FLD");
  cobolst1_set_qualified(q);
  EXPECT_STREQ(q->text, "FLD GRP-B");
  cobolst2_reference(q, ROLE_REFERENCES, 0);
  uint32_t s1 = statement(60);
  EXPECT_EQ(rel(m.references, s1), (std::set<std::string>{"FLD 4 " + pf, "GRP-B 3 " + pf}));
  // An unresolved qualified name: an UnresolvedObject keyed by the whole text.
  cobolst2_reference(token("FLD GRP-Z"), ROLE_MODIFIES, 0);
  uint32_t s2 = statement(61);
  EXPECT_EQ(rel(m.modifies, s2), std::set<std::string>{"FLD GRP-Z"});
  EXPECT_NE(find(m.UnresolvedObject, "FLD GRP-Z"), 0u);
  // SET FLD-OK TO TRUE: the condition name referenced, its variable modified.
  cobolst2_reference(token("FLD-OK"), ROLE_MODIFIES, 0);
  uint32_t s3 = statement(62);
  EXPECT_EQ(rel(m.references, s3), std::set<std::string>{"FLD-OK 5 " + pf});
  EXPECT_EQ(rel(m.modifies, s3), std::set<std::string>{"FLD 4 " + pf});
  KP_TNODE *cond = cobolst2_find_data_name("FLD-OK", 1);
  EXPECT_TRUE(data_name(cond)->flags & DN_REFERENCED);
  EXPECT_TRUE(data_name(data_name(cond)->parent)->flags & DN_MODIFIED);
  // Numbers and literals become Literals.
  cobolst2_reference(token("'ABC'", kQuoted), ROLE_REFERENCES, 0);
  cobolst2_reference(token("42", kNumber), ROLE_REFERENCES, 0);
  uint32_t s4 = statement(63);
  EXPECT_EQ(rel(m.references, s4), (std::set<std::string>{"ABC", "42"}));
  // Remembered operands are analysed with the role that comes later.
  cobolst1_remember_operand(token("FLD GRP-A"));
  cobolst1_reference_remembered(ROLE_MODIFIES);
  cobolst1_forget_operands();
  uint32_t s5 = statement(64);
  EXPECT_EQ(rel(m.modifies, s5), std::set<std::string>{"FLD 2 " + pf});
  // In a CICS command the class decides: class 0 is not analysed, 182 is.
  cob232lx_mode |= LXM_CICS;
  cobolst2_reference(token("FLD GRP-A"), ROLE_REFERENCES, 0);
  cobolst2_reference(token("FLD GRP-B"), ROLE_REFERENCES, OC_IDENTIFIER);
  cob232lx_mode &= ~LXM_CICS;
  uint32_t s6 = statement(65);
  EXPECT_EQ(rel(m.references, s6), (std::set<std::string>{"FLD 4 " + pf, "GRP-B 3 " + pf}));
}

TEST_F(CobData, CicsProgramDatasetAndTransactionOperands) {
  describe({{1, "WS-NAME", "X(8)", ""}});
  cobofset_new_item(nullptr);
  const std::string pf = code();
  cob232lx_mode |= LXM_CICS;
  cobolst2_reference(token("'PROGA'", kQuoted), ROLE_LINKS, OC_PROGRAM);
  cobolst2_reference(token("WS-NAME", kIdent), ROLE_LINKS, OC_PROGRAM);
  cobolst2_reference(token("'FILEA'", kQuoted), ROLE_READS, OC_FILE);
  cobolst2_reference(token("'TRN1'", kQuoted), ROLE_TRANSFERS, OC_TRANSACTION);
  cob232lx_mode &= ~LXM_CICS;
  uint32_t s = statement(70);
  DB_TYPE *links = m.isLinkedToBy->inverse;
  EXPECT_EQ(rel(links, cob.program), (std::set<std::string>{"PROGA", "WS-NAME 1 " + pf}));
  EXPECT_EQ(rel(m.reads, s), std::set<std::string>{"FILEA"});
  // The dataset read waits for the end of the source.
  EXPECT_TRUE(rel(m.reads, cob.program).empty());
  EXPECT_EQ(rel(m.isTransferredToBy->inverse, cob.program), std::set<std::string>{"TRN1"});
  EXPECT_NE(find(m.CICSTransaction, "TRN1"), 0u);
  uint32_t program = cob.program;
  finish();
  EXPECT_EQ(rel(m.reads, program), std::set<std::string>{"FILEA"});
}

TEST_F(CobData, FileVerbsRecordsAndReadMarks) {
  const std::string pf = code();
  cobolst1_select_file(token("F"));
  cobolst1_select_file(token("G"));
  statement(20);
  cobolst1_file_description(token("F"));
  describe({{1, "F-REC", "", ""}, {5, "F-KEY", "X(4)", ""}});
  cobofset_new_item(nullptr);
  cobolst1_clear_file();
  cobolst1_file_description(token("G"));
  describe({{1, "G-REC", "X(10)", ""}});
  cobofset_new_item(nullptr);
  cobolst1_clear_file();
  describe({{1, "X", "X(10)", ""}});
  cobofset_new_item(nullptr);
  const std::string fk = "F " + pf, gk = "G " + pf;
  uint32_t f = find(m.FileDescription, fk);
  ASSERT_NE(f, 0u);
  EXPECT_EQ(rel(m.hasRecord, f), std::set<std::string>{"F-REC 1 " + pf});
  // OPEN EXTEND is recorded as opensI/O; OPEN INPUT as opensInput.
  cobolst1_open_mode(4);
  cobolst2_file_verb(token("F"), FOP_OPEN);
  cobolst1_open_mode(1);
  cobolst2_file_verb(token("G"), FOP_OPEN);
  uint32_t open = statement(100);
  EXPECT_EQ(rel(m.opensIO, open), std::set<std::string>{fk});
  EXPECT_EQ(rel(m.opensInput, open), std::set<std::string>{gk});
  // READ F INTO X: X and the records of F are modified, F read.
  cobolst2_file_verb(token("F"), FOP_READS);
  cobolst2_file_verb(token("X"), FOP_INTO);
  uint32_t read = statement(101);
  EXPECT_EQ(rel(m.reads, read), std::set<std::string>{fk});
  EXPECT_EQ(rel(m.modifies, read), (std::set<std::string>{"X 4 " + pf, "F-REC 1 " + pf}));
  // WRITE G-REC updates G.
  cobolst2_file_verb(token("G"), FOP_READS);
  cobolst2_file_verb(token("G-REC"), FOP_RECORD_MODIFIED);
  uint32_t write = statement(102);
  EXPECT_EQ(rel(m.updates, write), std::set<std::string>{gk});
  EXPECT_EQ(rel(m.modifies, write), std::set<std::string>{"G-REC 3 " + pf});
  uint32_t program = cob.program;
  finish();
  // F was only read, G read and written.
  EXPECT_EQ(rel(m.reads, program), std::set<std::string>{fk});
  EXPECT_EQ(rel(m.defines, program), (std::set<std::string>{fk, gk}));
  EXPECT_EQ(rel(m.modifies, program).count("F-REC 1 " + pf), 1u);
}

TEST_F(CobData, FileNamedBeforeItsSelectIsRelinked) {
  const std::string pf = code();
  std::string out = capture([&] { cobolst2_file_verb(token("LATE", kIdent, 33), FOP_CLOSE); });
  EXPECT_NE(out.find("672"), std::string::npos) << out;
  EXPECT_NE(out.find("LATE"), std::string::npos) << out;
  uint32_t close = statement(33);
  ASSERT_NE(find(m.UnresolvedObject, "LATE"), 0u);
  EXPECT_EQ(rel(m.closes, close), std::set<std::string>{"LATE"});
  // Another program's statement keeps its link and the UnresolvedObject.
  uint32_t other = db_store(cob.db, m.Construct, "5 8 1 99 99", nullptr, 0);
  db_relate(cob.db, m.closes, other, find(m.UnresolvedObject, "LATE"));
  cobolst2_file_verb(token("LATER"), FOP_CLOSE);
  uint32_t close2 = statement(34);
  cobolst1_select_file(token("LATE"));
  EXPECT_EQ(rel(m.closes, close), std::set<std::string>{"LATE " + pf});
  EXPECT_EQ(rel(m.closes, other), std::set<std::string>{"LATE"});
  cobolst1_select_file(token("LATER"));
  EXPECT_EQ(rel(m.closes, close2), std::set<std::string>{"LATER " + pf});
  EXPECT_EQ(find(m.UnresolvedObject, "LATER"), 0u);
  statement(15);
  cobolst1_file_description(token("LATE"));
  EXPECT_EQ(rel(m.closes, close), std::set<std::string>{"LATE " + pf});
  // Later operations name the FileDescription.
  cobolst2_file_verb(token("LATE"), FOP_CLOSE);
  EXPECT_EQ(rel(m.closes, statement(120)), std::set<std::string>{"LATE " + pf});
  EXPECT_EQ(capture([] { cobolst1_select_file(token("")); }).find("665") != std::string::npos, true);
}

TEST_F(CobData, CallTargetsAndEntries) {
  cobolst2_set_call_mode(ROLE_CALLS);
  cobolst2_reference(token("'CBLTDLI'", kQuoted), ROLE_REFERENCES, OC_CALL_TARGET);
  cobolst2_set_call_mode(0);
  uint32_t ims = statement(80);
  EXPECT_EQ(find(m.UnqualifiedProgram, "CBLTDLI"), 0u);
  EXPECT_EQ(find(m.Entry, "CBLTDLI"), 0u);
  EXPECT_TRUE(rel(m.isCalledBy->inverse, ims).empty());
  cobolst2_set_call_mode(ROLE_CALLS);
  cobolst2_reference(token("'SUBP'", kQuoted), ROLE_REFERENCES, OC_CALL_TARGET);
  cobolst2_set_call_mode(0);
  uint32_t call = statement(81);
  EXPECT_EQ(rel(m.isCalledBy->inverse, call), std::set<std::string>{"SUBP"});
  uint32_t subp = find(m.UnqualifiedProgram, "SUBP");
  ASSERT_NE(subp, 0u);
  EXPECT_TRUE(commonst_is_missing(db, subp));
  EXPECT_EQ(rel(m.isCalledBy, subp).count(key(cob.program)), 1u);
  cobolst1_entry(token("'DLITCBL'", kQuoted));
  EXPECT_EQ(find(m.Entry, "DLITCBL"), 0u);
  // A later ENTRY SUBP (of this or another program) takes over the placeholder's calls.
  cobolst1_entry(token("'SUBP'", kQuoted));
  uint32_t entry_stmt = statement(90);
  uint32_t entry = find(m.Entry, "SUBP");
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(find(m.UnqualifiedProgram, "SUBP"), 0u);
  EXPECT_EQ(rel(m.isCalledBy, entry).count(key(call)), 1u);
  EXPECT_EQ(rel(m.isCalledBy, entry).count(key(cob.program)), 1u);
  EXPECT_EQ(rel(m.defines, entry_stmt), std::set<std::string>{"SUBP"});
  // A call of a known Entry names it.
  cobolst2_set_call_mode(ROLE_CALLS);
  cobolst2_reference(token("\"SUBP\"", kQuoted), ROLE_REFERENCES, OC_CALL_TARGET);
  cobolst2_set_call_mode(0);
  EXPECT_EQ(rel(m.isCalledBy->inverse, statement(91)), std::set<std::string>{"SUBP"});
  // CALL WS-PROG names no program: the data item is read.
  describe({{1, "WS-PROG", "X(8)", ""}});
  cobofset_new_item(nullptr);
  cobolst2_set_call_mode(ROLE_CALLS);
  cobolst2_reference(token("WS-PROG"), ROLE_REFERENCES, OC_CALL_TARGET);
  cobolst2_set_call_mode(0);
  uint32_t dynamic = statement(92);
  EXPECT_EQ(find(m.UnqualifiedProgram, "WS-PROG"), 0u);
  EXPECT_EQ(rel(m.references, dynamic), std::set<std::string>{"WS-PROG 1 " + code()});
  EXPECT_TRUE(rel(m.isCalledBy->inverse, dynamic).empty());
  // An ENTRY named like a loaded program moves nothing.
  std::string out = capture([&] { cobolst1_entry(token("PROG")); });
  EXPECT_NE(out.find("681"), std::string::npos) << out;
  EXPECT_NE(find(m.UnqualifiedProgram, "PROG"), 0u);
}

TEST_F(CobData, SendAndReceiveMapRelations) {
  struct Case {
    std::vector<std::pair<std::string, int16_t>> operands;
    int16_t role;
    std::set<std::string> sends, receives, references;
  } cases[] = {
      {{{"'M1'", MAP_MAP}, {"'S1'", MAP_MAPSET}}, MAP_SEND, {"M1"}, {}, {"S1"}},
      {{{"'M2'", MAP_MAP}}, MAP_SEND, {"M2"}, {}, {}},
      {{{"'S3'", MAP_MAPSET}}, MAP_RECEIVE, {}, {}, {}},
      {{{"'M4'", MAP_MAP}}, MAP_RECEIVE, {}, {"M4"}, {}},
  };
  for (const Case &c : cases) {
    for (const auto &[text, code] : c.operands) cobolst1_map_operand(token(text, kQuoted), code);
    cobolst2_map_reference(c.role);
    uint32_t s = statement(200 + static_cast<int>(&c - cases));
    EXPECT_EQ(rel(m.sends, s), c.sends);
    EXPECT_EQ(rel(m.receives, s), c.receives);
    EXPECT_EQ(rel(m.references, s), c.references);
  }
  EXPECT_EQ(rel(m.sends, cob.program), (std::set<std::string>{"M1", "M2"}));
  EXPECT_EQ(rel(m.receives, cob.program), std::set<std::string>{"M4"});
  EXPECT_EQ(rel(m.references, cob.program), std::set<std::string>{"S1"});
  EXPECT_EQ(find(m.UnqualifiedBMSMapset, "S3"), 0u);
}

// A BMS map as the BMS loader stores it: labelled fields (with an unqualified record) and one
// unlabelled field between them.
uint32_t bms_map(DB_HANDLE *db, const std::string &name, char extatt, const std::vector<std::pair<std::string, int>> &fields) {
  VeltModel &m = ConstructModel;
  uint32_t unq = commonst_find_or_store_missing(db, m.UnqualifiedBMSMap, name.c_str(), nullptr, 0);
  uint8_t md[5] = {24, 80, 0, 0, static_cast<uint8_t>(extatt)};
  uint32_t map = db_store(db, m.BMSMap, (name + " S1 9").c_str(), md, sizeof md);
  db_relate(db, m.hasInstances, unq, map);
  int line = 1;
  for (const auto &[fname, length] : fields) {
    uint8_t fd[88] = {};
    fd[82] = static_cast<uint8_t>(length);
    uint32_t f = db_store(db, m.BMSField, (fname + " " + name + " S1 9").c_str(), fd, sizeof fd);
    db_relate(db, m.defines, map, f);
    std::string ck = std::to_string(++line) + " 1 1 0 9 " + name;
    uint32_t c = db_store(db, m.Construct, ck.c_str(), nullptr, 0);
    db_relate(db, m.declares, c, f);
    if (fname[0] != '#') {
      uint32_t uf = commonst_find_or_store_missing(db, m.UnqualifiedBMSField, fname.c_str(), nullptr, 0);
      db_relate(db, m.hasInstances, uf, f);
    }
  }
  return map;
}

// The symbolic map of fields F1 (10) and F2 (5): input and output records.
std::vector<Entry> symbolic(const std::string &map, bool extatt, int f1 = 10) {
  std::vector<Entry> e = {{1, map + "I", "", ""}, {2, "FILLER", "X(12)", ""}};
  for (const auto &[f, len] : std::vector<std::pair<std::string, int>>{{"F1", f1}, {"F2", 5}}) {
    e.push_back({2, f + "L", "S9(4)", "COMP"});
    e.push_back({2, f + "F", "X", ""});
    e.push_back({2, "FILLER", "", "", 0, 0, f + "F"});
    e.push_back({3, f + "A", "X", ""});
    if (extatt)
      for (const char *x : {"C", "P", "H", "V"}) e.push_back({2, f + x, "X", ""});
    e.push_back({2, f + "I", "X(" + std::to_string(len) + ")", ""});
  }
  e.push_back({1, map + "O", "", "", 0, 0, map + "I"});
  e.push_back({2, "FILLER", "X(12)", ""});
  for (const auto &[f, len] : std::vector<std::pair<std::string, int>>{{"F1", f1}, {"F2", 5}}) {
    e.push_back({2, "FILLER", extatt ? "X(7)" : "X(3)", ""});
    e.push_back({2, f + "O", "X(" + std::to_string(len) + ")", ""});
  }
  return e;
}

TEST_F(CobData, SymbolicMapMatchingWithAndWithoutExtendedAttributes) {
  const std::string pf = code();
  uint32_t plain = bms_map(db, "MA", ' ', {{"F1", 10}, {"#1", 4}, {"F2", 5}});
  uint32_t ext = bms_map(db, "MB", 'Y', {{"F1", 10}, {"F2", 5}});
  uint32_t bad = bms_map(db, "MC", ' ', {{"F1", 10}, {"F2", 5}});
  describe(symbolic("MA", false));
  describe(symbolic("MB", true));
  describe(symbolic("MC", false, 12));
  cobofset_new_item(nullptr);
  // The REDEFINES relationships, as the end of an earlier source left them.
  cobofset_end_clauses();
  // The unlabelled field has no place in the symbolic map: the labelled ones line up.
  for (const char *map : {"MA", "MB", "MC"}) {
    cobolst1_map_operand(token("'" + std::string(map) + "'", kQuoted), MAP_MAP);
    cobolst1_map_operand(token("'S1'", kQuoted), MAP_MAPSET);
    cobolst1_map_operand(token(std::string(map) + "O"), MAP_DATA);
    cobolst2_map_reference(MAP_SEND);
    statement(300);
  }
  std::set<std::string> a = rel(m.hasSymbolicBuffer, plain), b = rel(m.hasSymbolicBuffer, ext);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.begin()->substr(0, 4), "MAI ");
  EXPECT_EQ(std::next(a.begin())->substr(0, 4), "MAO ");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.begin()->substr(0, 4), "MBI ");
  // A buffer whose first field runs into the next field's length bytes does not match.
  EXPECT_TRUE(rel(m.hasSymbolicBuffer, bad).empty());
  uint32_t f1 = find(m.BMSField, "F1 MA S1 9");
  std::set<std::string> fields;
  for (const std::string &k : rel(m.hasSymbolicField, f1)) fields.insert(k.substr(0, k.find(' ')));
  EXPECT_EQ(fields, (std::set<std::string>{"F1I", "F1O"}));
  std::set<std::string> ext_fields;
  for (const std::string &k : rel(m.hasSymbolicField, find(m.BMSField, "F2 MB S1 9")))
    ext_fields.insert(k.substr(0, k.find(' ')));
  EXPECT_EQ(ext_fields, (std::set<std::string>{"F2I", "F2O"}));
  // A map without extended attributes does not match a buffer with them.
  cobolst1_map_operand(token("'MA'", kQuoted), MAP_MAP);
  cobolst1_map_operand(token("MBO"), MAP_DATA);
  cobolst2_map_reference(MAP_SEND);
  statement(301);
  EXPECT_EQ(rel(m.hasSymbolicBuffer, plain), a);
  // The SEND MAP statements of a source, linked again after a member re-parse.
  uint32_t later = bms_map(db, "MD", ' ', {{"F1", 10}, {"F2", 5}});
  uint32_t type = db_store(db, m.ConstructType, ("CICS SEND MAP " + std::string(current_file_code)).c_str(), nullptr, 0);
  uint32_t send = db_store(db, m.Construct, "400 12 1 0 0", nullptr, 0);
  db_relate(db, m.identifies, type, send);
  db_relate(db, m.sends, send, find(m.UnqualifiedBMSMap, "MD"));
  db_relate(db, m.references, send, commonst_find_or_store_missing(db, m.UnqualifiedBMSMapset, "S1", nullptr, 0));
  db_relate(db, m.references, send, data_name(cobolst2_find_data_name("MAO", 1))->record);
  cobofset_map_links();
  EXPECT_EQ(rel(m.hasSymbolicBuffer, later), a);
}

TEST_F(CobData, JclDdNamesAssignTheProgramsFiles) {
  const std::string pf = code();
  // The JCL loader's records: a step that executes this source, its DD statement.
  uint32_t step = db_store(db, m.JCLStep, "STEP1", nullptr, 0);
  db_relate(db, m.isExecutedBy, cob.source, step);
  uint32_t dd = db_store(db, m.JCLDDName, "INFILE STEP1", nullptr, 0);
  db_store(db, m.JCLDDName, "OTHER STEP1", nullptr, 0);
  // SELECT F ASSIGN TO UT-S-INFILE.
  cob232lx_mode = 0;
  cobolst1_select_file(token("F"));
  statement(12, "SELECT F ASSIGN TO UT-S-INFILE.");
  cobolst1_file_description(token("F"));
  uint32_t program = cob.program;
  finish();
  EXPECT_EQ(rel(m.assigns, find(m.JCLDDName, "INFILE STEP1")), std::set<std::string>{"F " + pf});
  EXPECT_TRUE(rel(m.assigns, find(m.JCLDDName, "OTHER STEP1")).empty());
  (void)dd;
  (void)program;
}

TEST_F(CobData, MnemonicNamesAndIndexReferences) {
  const std::string pf = code();
  EXPECT_EQ(cobolst1_mnemonic_name(token("CONSOLE-M")), 1);
  EXPECT_EQ(cobolst1_mnemonic_name(token("CONSOLE-M")), 0);
  uint32_t sn = statement(8);
  EXPECT_EQ(rel(m.declares, sn), std::set<std::string>{"CONSOLE-M " + pf.substr(0, pf.find(' ')) + " " +
                                                       std::string(current_file_code)});
  describe({{1, "T", "", ""}, {5, "ROW", "X", "", 5, 0, "", "", "IX1"}});
  cobofset_new_item(nullptr);
  cobolst2_index_reference(token("ROW"), 0);
  uint32_t s = statement(140);
  EXPECT_EQ(rel(m.modifies, s), std::set<std::string>{"IX1 0 " + pf});
  EXPECT_EQ(rel(m.references, s), std::set<std::string>{"IX1 0 " + pf});
}

TEST_F(CobData, OffsetsAboveSixteenBitsAreStoredSaturatedWithAMessage) {
  const std::string pf = code();
  std::string out = capture([&] {
    describe({{1, "BIG", "", ""}, {5, "PAD", "X(70000)", ""}, {5, "TAIL", "X", ""}});
    cobofset_new_item(nullptr);
  });
  EXPECT_NE(out.find("690"), std::string::npos) << out;
  uint8_t d[DF_SIZE] = {};
  db_read(db, find(m.DataField, "TAIL 3 " + pf), nullptr, d, DF_SIZE);
  EXPECT_EQ(d[DF_OFFSET] | d[DF_OFFSET + 1] << 8, 0xFFFF);
  // The data-name table keeps the whole offset.
  EXPECT_EQ(data_name(cobolst2_find_data_name("TAIL", 1))->offset, 70000);
}

// The links waiting for the next statement are related to it once each (a link given twice is
// related once), whatever their number; a link without the mark is dropped; the list is emptied.
TEST_F(CobData, PendingLinksAreRelatedOnceEachToTheNextStatement) {
  struct {
    int distinct;  // records linked through references
    std::vector<int> again;  // of those, linked a second time
  } cases[] = {{1, {}}, {2, {0}}, {3, {1, 1, 2}}, {16, {15}}, {17, {0, 16}}, {40, {3, 20, 39, 39}}};
  int line = 2000;
  for (const auto &c : cases) {
    std::vector<uint32_t> targets;
    for (int i = 0; i < c.distinct; ++i) {
      std::string k = "T" + std::to_string(line) + "-" + std::to_string(i);
      targets.push_back(db_store(cob.db, m.UnqualifiedDataField, k.c_str(), nullptr, 0));
      ASSERT_NE(targets.back(), 0u);
    }
    for (uint32_t t : targets) cobolst1_add_pending(&cob.pending, t, m.references, 1);
    for (int i : c.again) cobolst1_add_pending(&cob.pending, targets[i], m.references, 1);
    // The same record through another relationship is a link of its own; one without the mark is none.
    cobolst1_add_pending(&cob.pending, targets[0], m.modifies, 1);
    uint32_t unmarked = db_store(cob.db, m.UnqualifiedDataField, ("U" + std::to_string(line)).c_str(), nullptr, 0);
    cobolst1_add_pending(&cob.pending, unmarked, m.references, 0);
    uint32_t st = statement(++line);
    ASSERT_NE(st, 0u);
    EXPECT_EQ(cob.pending, nullptr);
    std::vector<uint32_t> related;
    if (uint32_t *l = db_findrel(cob.db, m.references, st)) {
      for (uint32_t *p = l; *p; ++p) related.push_back(*p);
      db_freeresult(l);
    }
    std::vector<uint32_t> want = targets;
    std::sort(want.begin(), want.end());
    std::sort(related.begin(), related.end());
    EXPECT_EQ(related, want) << c.distinct;
    EXPECT_EQ(db_isrel(cob.db, m.modifies, st, targets[0]), 2) << c.distinct;
    EXPECT_NE(db_isrel(cob.db, m.references, st, unmarked), 2) << c.distinct;
  }
}

}  // namespace
