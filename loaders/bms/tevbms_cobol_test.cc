// A COBOL program with SEND and RECEIVE MAP and its BMS map, loaded by tevcob and tevbms in
// either order: the map placeholders the program leaves lose their missing mark once the map is
// loaded, and the map ends linked to the program's symbolic map records either way.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/commonst.h"
#include "tests/asm_repo.h"

namespace {

// The symbolic map as a BMS map generator lays it out: input record MAP1I, output MAP1O over it.
const std::string kProgram =
    "000100 IDENTIFICATION DIVISION.\n"
    "000200 PROGRAM-ID. ONLINE1.\n"
    "000300 DATA DIVISION.\n"
    "000400 WORKING-STORAGE SECTION.\n"
    "000500 01  MAP1I.\n"
    "000600     02  FILLER     PIC X(12).\n"
    "000700     02  NAMEL      COMP PIC S9(4).\n"
    "000800     02  NAMEF      PIC X.\n"
    "000900     02  FILLER REDEFINES NAMEF.\n"
    "001000       03  NAMEA    PIC X.\n"
    "001100     02  NAMEI      PIC X(5).\n"
    "001200     02  CODEL      COMP PIC S9(4).\n"
    "001300     02  CODEF      PIC X.\n"
    "001400     02  FILLER REDEFINES CODEF.\n"
    "001500       03  CODEA    PIC X.\n"
    "001600     02  CODEI      PIC X(3).\n"
    "001700 01  MAP1O REDEFINES MAP1I.\n"
    "001800     02  FILLER     PIC X(12).\n"
    "001900     02  FILLER     PIC X(3).\n"
    "002000     02  NAMEO      PIC X(5).\n"
    "002100     02  FILLER     PIC X(3).\n"
    "002200     02  CODEO      PIC X(3).\n"
    "002300 PROCEDURE DIVISION.\n"
    "002400 MAIN-PARA.\n"
    "002500     EXEC CICS RECEIVE MAP('MAP1') MAPSET('MAPSET1') INTO(MAP1I)\n"
    "002600     END-EXEC.\n"
    "002700     MOVE 'HELLO' TO NAMEO.\n"
    "002800     EXEC CICS SEND MAP('MAP1') MAPSET('MAPSET1') FROM(MAP1O) ERASE\n"
    "002900     END-EXEC.\n"
    "003000     EXEC CICS RETURN END-EXEC.\n";

const std::string kMap =
    "MAPSET1  DFHMSD TYPE=MAP,MODE=INOUT,LANG=COBOL\n"
    "MAP1     DFHMDI SIZE=(24,80)\n"
    "NAME     DFHMDF POS=(1,1),LENGTH=5\n"
    "         DFHMDF POS=(2,1),LENGTH=3,INITIAL='X'\n"
    "CODE     DFHMDF POS=(3,1),LENGTH=3\n"
    "         DFHMSD TYPE=FINAL\n"
    "         END\n";

// The first word of each key.
std::vector<std::string> names(const std::vector<std::string> &keys) {
  std::vector<std::string> out;
  for (const std::string &k : keys) out.push_back(k.substr(0, k.find(' ')));
  std::sort(out.begin(), out.end());
  return out;
}

class MapAndProgram : public AsmRepoTest {
 protected:
  void load_program() {
    source("ONLINE1.CBL", kProgram);
    std::string out;
    ASSERT_EQ(run("tevcob", "-TYPE COBOL ONLINE1.CBL", &out), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  }
  void load_map() {
    source("MAPSET1.BMS", kMap);
    std::string out;
    ASSERT_EQ(run("tevbms", "-TYPE BMS MAPSET1.BMS", &out), 0) << out;
  }
  void expect_linked() {
    RepoSession *s = open();
    ASSERT_NE(s, nullptr);
    DB_HANDLE *db = s->construct;
    const auto &m = ConstructModel;
    uint32_t umap = db_find(db, m.UnqualifiedBMSMap, "MAP1", nullptr, 0);
    uint32_t uset = db_find(db, m.UnqualifiedBMSMapset, "MAPSET1", nullptr, 0);
    ASSERT_NE(umap, 0u);
    ASSERT_NE(uset, 0u);
    EXPECT_FALSE(commonst_is_missing(db, umap));
    EXPECT_FALSE(commonst_is_missing(db, uset));
    // The map's keys end in the file code of the map source, which depends on the order.
    std::vector<uint32_t> maps = related(db, m.hasInstances, umap);
    ASSERT_EQ(maps.size(), 1u);
    uint32_t map = maps[0];
    const std::string code_of_map = key_of(db, map).substr(key_of(db, map).rfind(' '));
    EXPECT_EQ(key_of(db, map), "MAP1 MAPSET1" + code_of_map);
    EXPECT_EQ(names(related_keys(db, m.hasSymbolicBuffer, map)), (std::vector<std::string>{"MAP1I", "MAP1O"}));
    uint32_t name = db_find(db, m.BMSField, ("NAME MAP1 MAPSET1" + code_of_map).c_str(), nullptr, 0);
    uint32_t code = db_find(db, m.BMSField, ("CODE MAP1 MAPSET1" + code_of_map).c_str(), nullptr, 0);
    EXPECT_EQ(names(related_keys(db, m.hasSymbolicField, name)), (std::vector<std::string>{"NAMEI", "NAMEO"}));
    EXPECT_EQ(names(related_keys(db, m.hasSymbolicField, code)), (std::vector<std::string>{"CODEI", "CODEO"}));
    // The unlabelled field has no symbolic fields.
    uint32_t unnamed = db_find(db, m.BMSField, ("1 MAP1 MAPSET1" + code_of_map).c_str(), nullptr, 0);
    ASSERT_NE(unnamed, 0u);
    EXPECT_TRUE(related(db, m.hasSymbolicField, unnamed).empty());
    access_close(s);
  }
};

TEST_F(MapAndProgram, ProgramFirstLeavesMissingPlaceholdersThatTheMapResolves) {
  create_repository();
  load_program();
  {
    RepoSession *s = open();
    ASSERT_NE(s, nullptr);
    DB_HANDLE *db = s->construct;
    uint32_t umap = db_find(db, ConstructModel.UnqualifiedBMSMap, "MAP1", nullptr, 0);
    uint32_t uset = db_find(db, ConstructModel.UnqualifiedBMSMapset, "MAPSET1", nullptr, 0);
    ASSERT_NE(umap, 0u);
    ASSERT_NE(uset, 0u);
    EXPECT_TRUE(commonst_is_missing(db, umap));
    EXPECT_TRUE(commonst_is_missing(db, uset));
    access_close(s);
  }
  load_map();
  expect_linked();
}

TEST_F(MapAndProgram, MapFirstThenTheProgramLinksItsBuffers) {
  create_repository();
  load_map();
  load_program();
  expect_linked();
}

}  // namespace
