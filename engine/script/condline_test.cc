// Conditional expressions and the conditional lines of build scripts.
#include <string>

#include "engine/script/condline.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

// Checks expressions directly through EvalCondExpr, and conditional lines by reading script text
// and looking at the macros and output it leaves. The fixture supplies the context in ctx_, the
// captured output in g_output and exit_code, which yields the code a build ends with. The tables
// of failing cases make a new context for each case, so that no macros or open levels carry over.
class Cond : public reader_test::Reader {
 protected:
  int16_t eval(const char *expr) { return EvalCondExpr(ctx_, expr, expr, "s.bld"); }
  int eval_exit(const std::string &expr) {
    return exit_code([&](GlobalSymTab *ctx) { EvalCondExpr(ctx, expr.c_str(), expr.c_str(), "s.bld"); });
  }
};

// Several values tell two readings apart: 8 - 2 - 1 is 5 only when grouped from the left, 10 > 9
// holds only between numbers, 017 is octal (8 + 7), and 1 << 4 | 1 shifts first, giving 16 | 1 =
// 17. Division by zero yields 0 and not an error.
TEST_F(Cond, ExpressionValues) {
  struct Case {
    const char *expr;
    int16_t value;
  } cases[] = {
      {"1 + 2 * 3", 7},      {"2 * 3 - 1", 5},         {"8 - 2 - 1", 5},       {"-3 + 1", -2},
      {"(1 + 2) * 3", 9},    {"abc == abc", 1},        {"\"a b\" == 'a b'", 1}, {"10 > 9", 1},
      {"10 > abc", 0},       {"0x1F", 31},             {"017", 15},            {"5 = 5x", 0},
      {"%member(b,a b c)", 1}, {"%member(d,a b c)", 0}, {"%exists()", 0},       {"!0 && 2", 1},
      {"1 << 4 | 1", 17},    {"7 % 4", 3},             {"(2 - 1) - 1", 0},     {"1 != 2", 1},
      {"abc <> abc", 0},     {"3 >= 3 || 0", 1},       {"%dir(.)", 1},         {"%file(.)", 0},
      {"8 / 0", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(eval(c.expr), c.value) << c.expr;
}

TEST_F(Cond, FunctionsOfTheContext) {
  write("f.txt", "x");
  EXPECT_EQ(eval("%file(f.txt)"), 1);
  EXPECT_EQ(eval("%writable(f.txt)"), 1);
  EXPECT_EQ(eval("%writable(none)"), 0);
  // Asked before and after the read, so that the change from 0 to 1 can only come from the
  // script's definition.
  EXPECT_EQ(eval("%defined(CC_X)"), 0);
  read("CC_X = 1\n");
  EXPECT_EQ(eval("%defined(CC_X)"), 1);
  ctx_->last_exit_status = 4;
  EXPECT_EQ(eval("%status + 1"), 5);
}

TEST_F(Cond, ExpressionErrorsEndWithExit6) {
  struct Case {
    const char *expr;
    const char *message;
  } cases[] = {
      {"1 +", "missing operand"},        {"1 2", "missing operator"},
      {"(1", "unbalanced parentheses"},  {"1)", "unbalanced parentheses"},
      {"1 ~ 2", "unrecognized operator"}, {"%nosuch", "unrecognized operator"},
      {"%status()", "improper argument count for status() function"},
      {"%exists(a", "badly formed exists() function"},
  };
  for (const Case &c : cases) {
    g_output.clear();
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    // The callback was set on the table just freed; without setting it again the message would not
    // reach g_output.
    ctx_->output_cb = reader_test::capture;
    EXPECT_EQ(eval_exit(c.expr), 6) << c.expr;
    EXPECT_NE(g_output.find(c.message), std::string::npos) << c.expr << ": " << g_output;
  }
}

// In the third block the inner %if 1 is true but lies in a skipped branch, so only the outer %else
// may set C. The last block has its name in parentheses and is closed by the general %end.
TEST_F(Cond, ScriptConditionalsKeepOnlyTheChosenLines) {
  read("%if 0\nA = if\n%elseif 1\nA = elseif\n%else\nA = else\n%endif\n"
       "!IFDEF A\nB = defined\n!endif\n"
       "%if 0\n%if 1\nC = inner\n%elseif 1\nC = inner2\n%endif\n%else\nC = outer\n%endif\n"
       "%ifndef(NOPE)\nD = yes\n%end\n");
  EXPECT_EQ(macro("A"), "elseif");
  EXPECT_EQ(macro("B"), "defined");
  EXPECT_EQ(macro("C"), "outer");
  EXPECT_EQ(macro("D"), "yes");
}

// X gains one word per pass, and F keeps the last one after the loop. G has no words, so its body
// must not be read even once.
TEST_F(Cond, ForeachReadsTheBodyOncePerWord) {
  read("X =\n%foreach F in a b c\nX += $(F)\n%endfor\n%foreach G in\nY = never\n%endfor\n");
  EXPECT_EQ(macro("X"), " a b c");
  EXPECT_EQ(macro("F"), "c");
  EXPECT_EQ(macro("Y"), "<undefined>");
  g_output.clear();
  read("Z =\n%foreach H a b\nZ += $(H)\n%endfor\n");
  EXPECT_NE(g_output.find("missing keyword 'in'"), std::string::npos) << g_output;
  EXPECT_EQ(macro("Z"), " a b");
}

// The %error under %if 0 must do nothing, or the first read would end early. The active one ends
// with code 1, unlike the 6 of script errors.
TEST_F(Cond, EchoErrorAndUndef) {
  read("U = 1\n%undef U\n%echo hello there\n%if 0\n%error not here\n%endif\n");
  EXPECT_EQ(macro("U"), "<undefined>");
  EXPECT_NE(g_output.find("hello there\n"), std::string::npos) << g_output;
  write("e.bld", "%error stop here\n");
  EXPECT_EQ(exit_code([](GlobalSymTab *ctx) { READMF(ctx, "e.bld", 1, 1, 0); }), 1);
  EXPECT_NE(g_output.find("stop here\n"), std::string::npos);
}

// In the second and third case a level is open, and only its kind, loop or not, makes the closing
// keyword wrong.
TEST_F(Cond, UnmatchedKeywordsEndWithExit6) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"%endif\n", "Unmatched \"endif\" in file"},
      {"%foreach F in a\n%endif\n", "Unmatched \"endif\" in file"},
      {"%if 1\n%endfor\n", "Unmatched \"endfor\" in file"},
      {"%else\n", "ELSE without preceding IF in file"},
      {"%foreach\n", "foreach without <variable>"},
  };
  for (const Case &c : cases) {
    g_output.clear();
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    write("u.bld", c.text);
    EXPECT_EQ(exit_code([](GlobalSymTab *ctx) { READMF(ctx, "u.bld", 1, 1, 0); }), 6) << c.text;
    EXPECT_NE(g_output.find(c.message), std::string::npos) << c.text << ": " << g_output;
  }
}

}  // namespace
