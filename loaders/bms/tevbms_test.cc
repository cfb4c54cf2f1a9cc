// tevbms end to end: mapsets, maps and fields with their data, literals, placeholders, the
// statement constructs, and the symbolic-map links to COBOL data areas.
#include "tevbms.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bms10st.h"
#include "loaders/cobol/cobitems.h"
#include "loaders/sql/sqlst.h"
#include "runtime/kpmsg.h"
#include "tests/asm_repo.h"

namespace {

// Checks what the tevbms loader leaves behind by running it on small map sources in a scratch
// repository and then reading that repository back. A stored case creates the repository, writes
// the source, runs the loader, opens a session, looks records up by key, compares their bytes and
// relations, and closes the session. The symbolic-map cases also store a COBOL record area before
// the run, since the loader can link only to what is already there. The last two groups call
// bms10st functions inside the test process, so their fixture has to reset the global loader state
// around each test.
const std::string kMapset =
    "* sample mapset\n"
    "MAPSET1  DFHMSD TYPE=MAP,MODE=INOUT,LANG=COBOL\n"
    "MAP1     DFHMDI SIZE=(24,80)\n"
    "NAME     DFHMDF POS=(1,1),LENGTH=5,INITIAL='HELLO'\n"
    "         DFHMDF POS=(2,1),LENGTH=3\n"
    "CODE     DFHMDF POS=(3,10),LENGTH=3,XINIT=C1C2\n"
    "MAP2     DFHMDI SIZE=(12,40),EXTATT=YES\n"
    "F1       DFHMDF POS=5,LENGTH=2,                                         X\n"
    "               ATTRB=(ASKIP,BRT)\n"
    "         DFHMDF POS=(4,4),LENGTH=1    unnamed\n" +
    marked("F3       DFHMDF POS=(6,6),LENGTH=4,XINIT=C1C") +
    "               2\n"
    "         DFHMSD TYPE=FINAL\n"
    "         END\n";

// Builds the expected bytes of a field record: a zeroed area, the initial value from offset 0,
// then length, line and column in one byte each. Because the rest stays zero, comparing whole
// records also proves that the loader leaves no stray bytes. The initial value must end before
// BMS_FIELD_LENGTH, or the numbers written after it would overwrite its tail.
std::vector<uint8_t> field_data(const std::string &initial, int length, int line, int column) {
  std::vector<uint8_t> d(BMS_FIELD_SIZE, 0);
  memcpy(d.data(), initial.data(), initial.size());
  d[BMS_FIELD_LENGTH] = static_cast<uint8_t>(length);
  d[BMS_FIELD_POS] = static_cast<uint8_t>(line);
  d[BMS_FIELD_POS + 1] = static_cast<uint8_t>(column);
  return d;
}

class Tevbms : public AsmRepoTest {};

// Follows one mapset from statement counts through record bytes to relations, so a failure in the
// counts usually explains the ones after it.
TEST_F(Tevbms, MapsetMapsAndFieldsWithTheirData) {
  create_repository();
  source("MAPS.BMS", kMapset);
  std::string out;
  EXPECT_EQ(run("tevbms", "-TYPE BMS MAPS.BMS", &out), 0) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  const auto &m = ConstructModel;
  // The closing TYPE=FINAL is a DFHMSD statement as well, so one mapset gives two constructs.
  EXPECT_EQ(construct_count(db, "DFHMSD"), 2u);
  EXPECT_EQ(construct_count(db, "DFHMDI"), 2u);
  // Three fields in each of the two maps; F1 and F3 run over a continuation line and still count
  // once.
  EXPECT_EQ(construct_count(db, "DFHMDF"), 6u);
  EXPECT_EQ(construct_count(db, "END"), 1u);
  EXPECT_EQ(construct_count(db, "COMMENT"), 2u);  // the comment line and the remark
  EXPECT_EQ(construct_count(db, "UNKNOWN"), 0u);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

  EXPECT_EQ(data_of(db, m.BMSMapset, "MAPSET1 1", 2), (std::vector<uint8_t>{'M', 'N'}));
  // The first two bytes are the SIZE operands, and the last one follows EXTATT: 'N' when it is
  // absent, as here, and 'Y' for MAP2 with EXTATT=YES.
  EXPECT_EQ(data_of(db, m.BMSMap, "MAP1 MAPSET1 1", 5), (std::vector<uint8_t>{24, 80, 0, 0, 'N'}));
  EXPECT_EQ(data_of(db, m.BMSMap, "MAP2 MAPSET1 1", 5), (std::vector<uint8_t>{12, 40, 0, 0, 'Y'}));
  EXPECT_EQ(data_of(db, m.BMSField, "NAME MAP1 MAPSET1 1", BMS_FIELD_SIZE), field_data("HELLO", 5, 1, 1));
  // A field without a label takes a running number as its name. The count goes on across maps: the
  // unnamed field of MAP1 is 1 and the one of MAP2 is 2.
  EXPECT_EQ(data_of(db, m.BMSField, "1 MAP1 MAPSET1 1", BMS_FIELD_SIZE), field_data("", 3, 2, 1));
  // The XINIT digits become two raw bytes, while the length stays at the 3 given by LENGTH and is
  // not taken from the value.
  EXPECT_EQ(data_of(db, m.BMSField, "CODE MAP1 MAPSET1 1", BMS_FIELD_SIZE), field_data("\xC1\xC2", 3, 3, 10));
  EXPECT_EQ(data_of(db, m.BMSField, "F1 MAP2 MAPSET1 1", BMS_FIELD_SIZE), field_data("", 2, 5, 1));
  EXPECT_EQ(data_of(db, m.BMSField, "2 MAP2 MAPSET1 1", BMS_FIELD_SIZE), field_data("", 1, 4, 4));
  // XINIT split over a continuation gives the same bytes as in one piece.
  EXPECT_EQ(data_of(db, m.BMSField, "F3 MAP2 MAPSET1 1", BMS_FIELD_SIZE), field_data("\xC1\xC2", 4, 6, 6));

  uint32_t mapset = db_find(db, m.BMSMapset, "MAPSET1 1", nullptr, 0);
  uint32_t map1 = db_find(db, m.BMSMap, "MAP1 MAPSET1 1", nullptr, 0);
  EXPECT_EQ(related_keys(db, m.defines, mapset), (std::vector<std::string>{"MAP1 MAPSET1 1", "MAP2 MAPSET1 1"}));
  // The vectors are compared in order, so the fields must come back in source order, with the
  // unnamed one between NAME and CODE.
  EXPECT_EQ(related_keys(db, m.defines, map1),
            (std::vector<std::string>{"NAME MAP1 MAPSET1 1", "1 MAP1 MAPSET1 1", "CODE MAP1 MAPSET1 1"}));
  uint32_t map2 = db_find(db, m.BMSMap, "MAP2 MAPSET1 1", nullptr, 0);
  EXPECT_EQ(related_keys(db, m.defines, map2),
            (std::vector<std::string>{"F1 MAP2 MAPSET1 1", "2 MAP2 MAPSET1 1", "F3 MAP2 MAPSET1 1"}));
  // Only labelled fields have an unqualified record.
  EXPECT_NE(db_find(db, m.UnqualifiedBMSField, "F3", nullptr, 0), 0u);
  EXPECT_EQ(db_find(db, m.UnqualifiedBMSField, "1", nullptr, 0), 0u);
  uint32_t file = db_find(db, m.SourceFile, "MAPS.BMS", nullptr, 0);
  EXPECT_EQ(related_keys(db, m.contains, file), std::vector<std::string>{"MAPSET1 1"});
  uint32_t unq = db_find(db, m.UnqualifiedBMSMapset, "MAPSET1", nullptr, 0);
  EXPECT_EQ(related_keys(db, m.hasInstances, unq), std::vector<std::string>{"MAPSET1 1"});
  // The literal of INITIAL, referenced by its statement.
  uint32_t lit = db_find(db, m.Literal, "HELLO", nullptr, 0);
  ASSERT_NE(lit, 0u) << out;
  // Following the inverse of a relation leads from the target back to the records that point at
  // it, here from the literal to the statement using it.
  std::vector<uint32_t> users = related(db, m.references->inverse, lit);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(construct_type(db, users[0]), "DFHMDF");
  // Each field's statement declares it.
  uint32_t name = db_find(db, m.BMSField, "NAME MAP1 MAPSET1 1", nullptr, 0);
  std::vector<uint32_t> decl = related(db, m.declares->inverse, name);
  ASSERT_EQ(decl.size(), 1u);
  EXPECT_EQ(construct_type(db, decl[0]), "DFHMDF");
  access_close(s);
}

TEST_F(Tevbms, SyntaxOnlyStoresNothing) {
  source("MAPS.BMS", kMapset);
  std::string out;
  EXPECT_EQ(run("tevbms", "-SYNTAX MAPS.BMS", &out), 0) << out;
  // No repository was created beforehand, so a directory appearing here would mean that the syntax
  // run had made one itself.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/rep"));
}

// With labels missing on both the mapset and the map, the field is still stored, under a key made
// with placeholder names.
TEST_F(Tevbms, MapsetWithoutLabelAndFieldsWithoutMap) {
  create_repository();
  source("NOLAB.BMS",
         "         DFHMSD TYPE=MAP\n"
         "         DFHMDI SIZE=(1,1)\n"
         "FLD      DFHMDF LENGTH=2\n"
         "         DFHMSD TYPE=FINAL\n");
  std::string out;
  // The exit code is left unchecked because this source is expected to draw a message.
  run("tevbms", "-TYPE BMS NOLAB.BMS", &out);
  // The unlabelled DFHMSD is reported once; TYPE=FINAL is not.
  size_t first = out.find("without a label");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("without a label", first + 1), std::string::npos) << out;
  RepoSession *s = open();
  DB_HANDLE *db = s->construct;
  const auto &m = ConstructModel;
  // The placeholder serves only to complete keys; it must not turn up as a mapset that other
  // programs could refer to.
  EXPECT_EQ(db_find(db, m.UnqualifiedBMSMapset, "missingMapsetName", nullptr, 0), 0u);
  uint32_t field = db_find(db, m.BMSField, "FLD missingMap missingMapsetName 1", nullptr, 0);
  ASSERT_NE(field, 0u) << out;
  // The field is expected to be the target of its own defines relation, where a labelled map would
  // otherwise be the definer.
  EXPECT_EQ(related_keys(db, m.defines, field), std::vector<std::string>{"FLD missingMap missingMapsetName 1"});
  access_close(s);
}

}  // namespace

namespace {

// A COBOL program's SEND MAP statement whose FROM area is the record MAP1I: the construct sends
// the unqualified map, references the unqualified mapset and the area.
struct Item {
  const char *name;
  int level, offset, length;
};

// Stores the records that a COBOL load would have left. The first item becomes the root and is
// referenced by the SENDMAP construct; the others become its direct members, whatever their level.
// It returns void because the ASSERT macros need that, and a failed one leaves this function only,
// not the calling test.
void store_area(DB_HANDLE *db, const std::vector<Item> &items) {
  const auto &m = ConstructModel;
  uint32_t send = db_store(db, m.Construct, "SENDMAP 1", nullptr, 0);
  uint32_t umap = db_store(db, m.UnqualifiedBMSMap, "MAP1", nullptr, 0);
  uint32_t uset = db_store(db, m.UnqualifiedBMSMapset, "MAPSET1", nullptr, 0);
  ASSERT_EQ(db_relate(db, m.sends, send, umap), 1);
  ASSERT_EQ(db_relate(db, m.references, send, uset), 1);
  uint32_t root = 0;
  for (const Item &it : items) {
    uint8_t data[DF_SIZE] = {};
    // One byte is written for each number, so offsets, lengths and levels must stay below 256; the
    // largest value used here is 34.
    data[DF_OFFSET] = static_cast<uint8_t>(it.offset);
    data[DF_LENGTH] = static_cast<uint8_t>(it.length);
    data[DF_LEVEL] = static_cast<uint8_t>(it.level);
    uint32_t rec = db_store(db, m.DataField, (std::string(it.name) + " P1 1").c_str(), data, DF_SIZE);
    ASSERT_NE(rec, 0u);
    if (!root) {
      root = rec;
      ASSERT_EQ(db_relate(db, m.references, send, root), 1);
    } else {
      ASSERT_EQ(db_relate(db, m.hasMember, root, rec), 1);
    }
  }
}

// Gives a map with two labelled fields of lengths 5 and 3 and an unnamed one between them. The
// unnamed field must take no room in the symbolic layout.
std::string symbolic_map_source(bool extatt) {
  return std::string("MAPSET1  DFHMSD TYPE=MAP\n") + "MAP1     DFHMDI SIZE=(24,80)" + (extatt ? ",EXTATT=YES" : "") +
         "\n"
         "NAME     DFHMDF POS=(1,1),LENGTH=5\n"
         "         DFHMDF POS=(2,1),LENGTH=3\n"
         "CODE     DFHMDF POS=(3,1),LENGTH=3\n"
         "         DFHMSD TYPE=FINAL\n";
}

TEST_F(Tevbms, SymbolicMapsMatchTheirLayout) {
  struct Case {
    const char *name;
    bool extatt;
    std::vector<Item> items;
    bool match;
  };
  // The layout starts with 12 filler bytes, and each labelled field has a prefix before its data:
  // 2 + 1 bytes normally, 2 + 5 with EXTATT=YES. So NAME lies at 12 + 3 = 15 and ends at 20, CODE
  // lies at 20 + 3 = 23, and the record ends at 26. With EXTATT=YES the same sums give 19, 31 and
  // 34.
  const Case cases[] = {
      {"fields at 15 and 23",
       false,
       {{"MAP1I", 1, 0, 26}, {"FILLER", 2, 0, 12}, {"NAMEL", 2, 12, 2}, {"NAMEF", 2, 14, 1}, {"NAMEI", 2, 15, 5},
        {"CODEL", 2, 20, 2}, {"CODEF", 2, 22, 1}, {"CODEI", 2, 23, 3}},
       true},
      {"EXTATT=YES: fields at 19 and 31",
       true,
       {{"MAP1I", 1, 0, 34}, {"FILLER", 2, 0, 12}, {"NAMEL", 2, 12, 2}, {"NAMEA", 2, 14, 5}, {"NAMEI", 2, 19, 5},
        {"CODEL", 2, 24, 2}, {"CODEA", 2, 26, 5}, {"CODEI", 2, 31, 3}},
       true},
      {"shifted by one byte",
       false,
       {{"MAP1I", 1, 0, 27}, {"FILLER", 2, 0, 13}, {"NAMEL", 2, 13, 2}, {"NAMEI", 2, 16, 5}, {"CODEI", 2, 24, 3}},
       false},
      {"an item after the last field",
       false,
       {{"MAP1I", 1, 0, 30}, {"FILLER", 2, 0, 15}, {"NAMEI", 2, 15, 5}, {"CODEI", 2, 23, 3}, {"MORE", 2, 26, 4}},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty repository, so the fixture is torn down and set up by hand. The
    // calls stay paired, because gtest has already run SetUp once and runs the final TearDown
    // itself.
    TearDown();
    SetUp();
    create_repository();
    RepoSession *s = open();
    ASSERT_NE(s, nullptr);
    // The area has to be in the repository before the loader runs, as the links are made during
    // that run.
    store_area(s->construct, c.items);
    access_close(s);
    source("SYM.BMS", symbolic_map_source(c.extatt));
    std::string out;
    run("tevbms", "-TYPE BMS SYM.BMS", &out);
    s = open();
    DB_HANDLE *db = s->construct;
    const auto &m = ConstructModel;
    uint32_t map = db_find(db, m.BMSMap, "MAP1 MAPSET1 1", nullptr, 0);
    ASSERT_NE(map, 0u) << out;
    std::vector<std::string> buffers = related_keys(db, m.hasSymbolicBuffer, map);
    uint32_t name = db_find(db, m.BMSField, "NAME MAP1 MAPSET1 1", nullptr, 0);
    uint32_t code = db_find(db, m.BMSField, "CODE MAP1 MAPSET1 1", nullptr, 0);
    uint32_t unnamed = db_find(db, m.BMSField, "1 MAP1 MAPSET1 1", nullptr, 0);
    if (c.match) {
      EXPECT_EQ(buffers, std::vector<std::string>{"MAP1I P1 1"}) << out;
      EXPECT_EQ(related_keys(db, m.hasSymbolicField, name), std::vector<std::string>{"NAMEI P1 1"});
      EXPECT_EQ(related_keys(db, m.hasSymbolicField, code), std::vector<std::string>{"CODEI P1 1"});
    } else {
      // One wrong offset or one surplus item rejects the whole area, so neither the map nor its
      // fields may be linked, even where a single field would fit.
      EXPECT_TRUE(buffers.empty());
      EXPECT_TRUE(related(db, m.hasSymbolicField, name).empty());
    }
    EXPECT_TRUE(related(db, m.hasSymbolicField, unnamed).empty());
    access_close(s);
  }
}

}  // namespace

namespace {

TEST(BmsHexInitial, DigitsPairAcrossTokensAndOtherCharactersAreSkipped) {
  struct Case {
    const char *name;
    std::vector<std::string> tokens;
    std::string bytes;
  };
  // In the case with G, the digits left are C, 1, 2 and F, which pair up as C1 and 2F; a skipped
  // character does not break a pair.
  const Case cases[] = {
      {"one token", {"C1C2"}, "\xC1\xC2"},
      {"split after an odd digit", {"C1C", "2"}, "\xC1\xC2"},
      {"quotes and X are no digits", {"X'c1C2'"}, "\xC1\xC2"},
      {"a non-hex character between the digits", {"C1G2F"}, "\xC1\x2F"},
      {"a lone last digit is dropped", {"C1C"}, "\xC1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[BMS_INITIAL_SIZE];
    // The filling makes a missing terminator visible, because the string read back would then run
    // on into the x characters.
    memset(buffer, 'x', sizeof buffer);
    bms10st_hex_initial(nullptr, nullptr, 0, buffer, BMS_INITIAL_SIZE);
    for (const std::string &t : c.tokens) {
      KP_SYMBOL token{};
      token.text = const_cast<char *>(t.c_str());
      // A digit without a partner has to survive until the next call: C1C leaves C waiting, and
      // the following token 2 completes the byte C2.
      bms10st_hex_initial(nullptr, &token, 0, buffer, BMS_INITIAL_SIZE);
    }
    bms10st_hex_initial(nullptr, nullptr, 1, buffer, BMS_INITIAL_SIZE);
    EXPECT_EQ(std::string(buffer), c.bytes);
  }
  // The value stops one byte short of the buffer, zero-terminated.
  char small[4];
  // Four bytes leave room for three value bytes and the zero, so C4 and C5 are dropped. The string
  // is read without a closing call, so it must already be terminated after the token.
  bms10st_hex_initial(nullptr, nullptr, 0, small, sizeof small);
  KP_SYMBOL token{};
  token.text = const_cast<char *>("C1C2C3C4C5");
  bms10st_hex_initial(nullptr, &token, 0, small, sizeof small);
  EXPECT_EQ(std::string(small), "\xC1\xC2\xC3");
}

}  // namespace

namespace {

// Fixture for tests that call the statement functions directly. Pending relations, the statement
// position and the highest severity are globals, so they would otherwise leak from one test into
// the next.
class BmsStore : public AsmRepoTest {
 protected:
  void SetUp() override {
    AsmRepoTest::SetUp();
    // The tests search the output for message wording, which comes from this file.
    kp_msgload((kBin + "/loader.msg").c_str());
    kp_maxsev = 0;
    bms10st_reset();
  }
  void TearDown() override {
    bms10st_reset();
    sqlst_position = SqlstPosition{};
    kp_maxsev = 0;
    AsmRepoTest::TearDown();
  }
};

// Twenty different entries fit. Repeating entry 7 in a full table still succeeds, while the new
// entry 21 is refused with 0 and raises the severity to 7.
TEST_F(BmsStore, PendingRelationsStopAtTwentyWithMessage179) {
  DB_TYPE *rel = ConstructModel.references;
  for (uint32_t r = 1; r <= 20; r++) ASSERT_EQ(bms10st_add_pending(r, rel), 1);
  EXPECT_EQ(bms10st_add_pending(7, rel), 1);  // an equal entry takes no room
  testing::internal::CaptureStdout();
  EXPECT_EQ(bms10st_add_pending(21, rel), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("More than 20 pending relations"), std::string::npos) << out;
  EXPECT_EQ(kp_maxsev, 7);
}

// A statement whose end (30) lies before its start (40) is reported with severity 3 and gets no
// construct. The table is filled first so that relations left over would show up as refused
// entries afterwards.
TEST_F(BmsStore, StatementEndingBeforeItStartsIsNotStoredAndDropsItsPendingRelations) {
  create_repository();
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  DB_TYPE *rel = ConstructModel.references;
  for (uint32_t r = 1; r <= 20; r++) ASSERT_EQ(bms10st_add_pending(r, rel), 1);
  sqlst_position.start = 40;
  sqlst_position.end = 30;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bms10st_end_statement(s->construct, nullptr, "DFHMDF", nullptr, nullptr), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ends before it starts"), std::string::npos) << out;
  EXPECT_EQ(kp_maxsev, 3);
  EXPECT_EQ(construct_count(s->construct, "DFHMDF"), 0u);
  // The table is empty again: twenty new entries fit.
  for (uint32_t r = 101; r <= 120; r++) EXPECT_EQ(bms10st_add_pending(r, rel), 1);
  access_close(s);
}

}  // namespace
