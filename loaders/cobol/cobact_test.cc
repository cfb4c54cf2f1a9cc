// The COBOL grammars' table files against their action routines: the stamps match, and every
// rule whose action reads the value stack k entries below the top has at least k + 1 symbols.
#include "cobact.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/kppdf.h"

namespace {

KpPdfTables load(const std::string &name) {
  std::ifstream f(std::string(TEV_BIN_DIR) + "/p_" + name + ".pdf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  KpPdfTables t;
  EXPECT_TRUE(kp_pdf_decode(bytes.data(), bytes.size(), t)) << name;
  return t;
}

struct Reach {
  int rule;
  int below;  // deepest entry below the top the action reads
};

TEST(GrammarTables, StampsMatchTheActionRoutines) {
  for (auto [name, act] : {std::pair<const char *, KP_ACTFN>{"tevcob", p_cob232_action}, {"iden32", p_iden32_action}}) {
    uint32_t stamp = 0;
    EXPECT_EQ(act(&stamp, -1), 1);
    EXPECT_EQ(load(name).stamp, stamp) << name;
    // A cell that holds a value already is left alone.
    EXPECT_EQ(act(&stamp, -1), 0);
  }
}

TEST(GrammarTables, RulesAreLongEnoughForTheEntriesTheirActionsRead) {
  const std::vector<std::pair<const char *, std::vector<Reach>>> grammars = {
      {"tevcob", {{9, 8}, {35, 0}}},
      {"iden32", {{2, 3}, {8, 0}}},
  };
  for (const auto &[name, reaches] : grammars) {
    KpPdfTables t = load(name);
    const std::vector<int16_t> &r2 = t.tables[KP_R2];
    for (const Reach &r : reaches) {
      ASSERT_LT(static_cast<size_t>(r.rule), r2.size()) << name;
      EXPECT_GE(r2[r.rule], r.below + 1) << name << " rule " << r.rule;
    }
  }
}

TEST(GrammarTables, EntriesBeyondTheRuleAreNotRead) {
  // A parser reducing a rule of one symbol: the entry below it is not the rule's.
  KP_SYMBOL a{}, b{};
  KP_SYMBOL *stack[3] = {nullptr, &a, &b};
  int16_t r2[3] = {0, 1, 2};
  KP_PIB p{};
  p.r2 = r2;
  p.nr2 = 3;
  p.vtop = &stack[2];
  p.rule = 1;
  EXPECT_EQ(cob_below(&p, 0), &b);
  EXPECT_EQ(cob_below(&p, 1), nullptr);
  p.rule = 2;
  EXPECT_EQ(cob_below(&p, 1), &a);
  EXPECT_EQ(cob_below(&p, 2), nullptr);
  EXPECT_EQ(cob_below(nullptr, 0), nullptr);
}

}  // namespace
