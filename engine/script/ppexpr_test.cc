// Preprocessor expressions and the line preprocessor: values, errors, nesting limits, comments
// and conditional sections.
#include "engine/script/ppexpr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/script/ppline.h"

namespace {

// Symbol texts by name, shared by the four functions below: the line preprocessor fills the map
// through define and undef, and the expression callbacks read it. Values stay as text and are
// evaluated at each lookup.
std::map<std::string, std::string> g_syms;

// Re-enters PpEvalExpr with the stored text, so one symbol can refer to others: with X as "5" and
// TWICE as "X*2", looking up TWICE evaluates "X*2", which looks up X and gives 10. An absent name
// counts as 0.
int32_t value_of(const char *name) {
  auto it = g_syms.find(name);
  return it == g_syms.end() ? 0 : PpEvalExpr(it->second.c_str());
}
// Only the key matters: a symbol whose text is empty or "0" is still defined.
int defined(const char *name) { return g_syms.count(name) != 0 ? 1 : 0; }
void define(const char *name, const char *value) { g_syms[name] = value; }
void undef(const char *name) { g_syms.erase(name); }

class PpExpr : public ::testing::Test {
 protected:
  void SetUp() override {
    g_syms.clear();
    PpSetExprCallbacks(value_of, defined);
  }
  void TearDown() override { PpSetExprCallbacks(nullptr, nullptr); }
};

TEST_F(PpExpr, Values) {
  // A is defined but has the value 0, so "A ? 1 : 2" must look at the value and give 2.
  g_syms = {{"A", "0"}, {"X", "5"}, {"TWICE", "X*2"}};
  struct Case {
    const char *text;
    int32_t value;
  } cases[] = {
      {"1 + 2 * 3", 7}, {"(1 + 2) * 3", 9}, {"10 >> 1", 5}, {"-8 >> 1", -4},
      {"0x1F", 31}, {"010", 8}, {"2L", 2}, {"defined X", 1}, {"defined(X)", 1},
      {"defined(NOPE)", 0}, {"!defined NOPE && X == 5", 1}, {"A ? 1 : 2", 2}, {"X ? 1 : 2", 1},
      {"1 && 0", 0}, {"2 || 0", 1}, {"0 || 7", 1}, {"5 && 3", 1}, {"~0", -1}, {"-7 / 2", -3},
      {"-7 % 2", -1}, {"1 << 4 | 1", 17}, {"6 & 3 ^ 1", 3}, {"3 > 2 == 1", 1}, {"2 <= 1", 0},
      {"2 >= 2 != 0", 1}, {"1 < 2 < 3", 1}, {"10 - 2 - 3", 5}, {"TWICE + 1", 11},
      {"UNKNOWN", 0}, {"1/0", 0}, {"7%0", 0}, {"-2147483647 - 1 == 0x80000000", 1},
      {"1+2+3+4+5+6+7+8+9+10+11", 66}, {"1 ? 2 ? 3 : 4 : 5", 3}, {"+3", 3},
  };
  for (const Case &c : cases) EXPECT_EQ(PpEvalExpr(c.text), c.value) << c.text;
}

// The nesting rows sit right at the limit: nine minus signs or parentheses compile, and a tenth
// gives PPE_RECURSION.
TEST_F(PpExpr, ErrorsAndLimits) {
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"a = 1", PPE_BAD_TOKEN},        {"1 $ 2", PPE_ILLEGAL_CHAR}, {"(1", PPE_UNEXPECTED},
      {"1 2", PPE_UNEXPECTED},         {"", PPE_BAD_PRIMARY},       {"defined 1", PPE_UNEXPECTED},
      {"1 ? 2", PPE_UNEXPECTED},       {"---------1", PPE_OK},      {"----------1", PPE_RECURSION},
      {"(((((((((1)))))))))", PPE_OK}, {"((((((((((1))))))))))", PPE_RECURSION},
  };
  uint8_t code[PP_CODE_SIZE];
  for (const Case &c : cases) {
    EXPECT_EQ(PpCompileExpr(c.text, code, sizeof code), c.error) << c.text;
    if (c.error != PPE_OK) {
      EXPECT_EQ(PpEvalExpr(c.text), PP_EVAL_BAD) << c.text;
    }
  }
  // Eight of the nine negations cancel in pairs, which leaves one.
  EXPECT_EQ(PpEvalExpr("---------1"), -1);
  EXPECT_EQ(PpCompileExpr("1", code, 32), PPE_SPACE_SMALL);
  // A long expression fills a small code buffer.
  std::string sum = "1";
  // 41 operands and 40 operators cannot fit in 64 bytes, of which the header takes 10.
  for (int i = 0; i < 40; ++i) sum += "+1";
  EXPECT_EQ(PpCompileExpr(sum.c_str(), code, 64), PPE_CODE_FULL);
  // Grouping to the right keeps the left operands waiting on the value stack: ten values at the
  // deepest point, 46 bytes with the 6-byte header, within PP_STACK_SIZE.
  EXPECT_EQ(PpEvalExpr("1+(1+(1+(1+(1+(1+(1+(1+(1+1))))))))"), 10);
  EXPECT_STREQ(PpExprErrorName(PPE_BAD_TOKEN), "ill-formed token");
  EXPECT_STREQ(PpExprErrorName(99), "unknown error");
}

TEST_F(PpExpr, SymbolThatRefersToItselfEndsWithoutALoop) {
  g_syms = {{"A", "A"}, {"B", "C + 1"}, {"C", "B"}};
  EXPECT_EQ(PpEvalExpr("A"), 0);
  // The failure at the nesting limit has to reach the outer evaluations too; if it merely counted
  // as 0, the additions on the way out would give a positive sum.
  EXPECT_EQ(PpEvalExpr("B + 1"), 0);
  EXPECT_EQ(PpEvalExpr("defined A"), 1);
  // The limit is reset after each evaluation.
  g_syms["D"] = "4";
  EXPECT_EQ(PpEvalExpr("D"), 4);
}

// Runs lines through a fresh preprocessor; the lines as they come out, joined by "|".
class PpLines : public PpExpr {
 protected:
  void SetUp() override {
    PpExpr::SetUp();
    pp_ = PpNewState();
    // A new state has no compiled patterns until this call. With PpEvalExpr as the evaluator, #if
    // reads the same map that #define fills.
    PpInit(pp_, define, undef, defined, nullptr, PpEvalExpr);
  }
  void TearDown() override {
    PpFreeState(pp_);
    PpExpr::TearDown();
  }
  std::string run(const std::vector<std::string> &in) {
    std::string out;
    for (const std::string &l : in) {
      // PpProcessLine edits its argument in place, so each line is passed in a writable copy.
      char buf[512];
      std::snprintf(buf, sizeof buf, "%s", l.c_str());
      PpProcessLine(pp_, buf);
      out += std::string(buf) + "|";
    }
    return out;
  }
  PpState *pp_ = nullptr;
};

TEST_F(PpLines, ConditionalSectionsAndComments) {
  struct Case {
    std::vector<std::string> in;
    const char *out;
  } cases[] = {
      {{"#if 0", "a", "#else", "b", "#endif", "c"}, "|||b||c|"},
      {{"#if 0", "#if 1", "a", "#endif", "b", "#endif", "c"}, "||||||c|"},
      {{"#if 0", "#elif 1", "a", "#elif 1", "b", "#else", "c", "#endif"}, "||a||||||"},
      {{"#ifdef NOPE", "a", "#endif", "#ifndef NOPE", "b", "#endif"}, "||||b||"},
      {{"  #  if 1", "a", "# else", "b", "#endif"}, "|a||||"},
      {{"x /* open", "#include \"c.h\"", "still */ y", "z"}, "x || y|z|"},
      {{"a // b /* c", "d"}, "a |d|"},
      {{"a /* b */ c /* d */ e", "f"}, "a  c  e|f|"},
      {{"#pragma once", "#line 4", "#error x", "#", "#include <a.h>"}, "||||#include <a.h>|"},
      {{"#if 0", "/* #endif", "*/", "a", "#endif", "b"}, "|||||b|"},
      {{"#endif", "a"}, "#endif|a|"},
  };
  for (const Case &c : cases) {
    // Puts the depth back to 0, so that no row depends on how the one before it ended.
    PpInit(pp_, define, undef, defined, nullptr, PpEvalExpr);
    EXPECT_EQ(run(c.in), c.out) << c.in[0];
  }
}

TEST_F(PpLines, DefinitionsReachTheCallbacks) {
  EXPECT_EQ(run({"#define DEBUG 2", "#define F(x) ((x)+1)", "#define EMPTY", "#if DEBUG == 2",
                 "yes", "#endif", "#undef DEBUG", "#ifdef DEBUG", "no", "#endif"}),
            "||||yes||||||");
  EXPECT_EQ(g_syms.count("DEBUG"), 0u);
  EXPECT_EQ(g_syms["F"], "(x) ((x)+1)");
  EXPECT_EQ(g_syms["EMPTY"], "");
  // Inactive sections define nothing.
  run({"#if 0", "#define HIDDEN 1", "#endif"});
  EXPECT_EQ(g_syms.count("HIDDEN"), 0u);
}

TEST_F(PpLines, SelfReferringDefineThenTestedEndsWithoutALoop) {
  EXPECT_EQ(run({"#define A A", "#if A", "a", "#else", "b", "#endif"}), "||||b||");
}

// Of the 25 #if lines, 19 fit on the stack and 6 are only counted in overflow. The first 6 #endif
// lines use up that count and the other 19 pop the stack, so "after" is active again at depth 0.
TEST_F(PpLines, DeepNestingPastTheStack) {
  std::vector<std::string> in;
  for (int i = 0; i < 25; ++i) in.push_back("#if 1");
  in.push_back("deep");
  for (int i = 0; i < 25; ++i) in.push_back("#endif");
  in.push_back("after");
  std::string out = run(in);
  EXPECT_NE(out.find("|after|"), std::string::npos) << out;
  EXPECT_EQ(pp_->depth, 0);
}

}  // namespace
