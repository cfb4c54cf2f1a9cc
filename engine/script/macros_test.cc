// Macro store and expansion: modes, substitutions, modifiers, special macros, errors and the
// origin levels that decide between two definitions.
#include "engine/script/macros.h"

#include "engine/script/reader_fixture.h"

namespace reader_test {
namespace {

struct ExpandCase {
  uint16_t builder;
  int mode;
  const char *text;
  const char *expected;
};

class Macros : public Reader {};

TEST_F(Macros, ExpansionTable) {
  const ExpandCase cases[] = {
      {1, 0, "$$(A)", "$(A)"},
      {1, 1, "$$(A)", "$(A)"},
      {1, 2, "$$(A)", "$(A)"},
      {1, 3, "$$(A)", "$$(A)"},
      {1, 4, "$$(A)", "$$(A)"},
      {1, 1, "^$(A)", "$(A)"},        // escaped; the caret goes in the builder
      {4, 1, "^$(A)", "^$(A)"},       // the caret stays in the NMAKE emulation
      {1, 1, "$(A)", "x"},
      {1, 1, "${A}", "x"},
      {2, 1, "${A}", "${A}"},         // "{" is plain text in Make emulation
      {1, 1, "$A-$Z.", "x-."},        // single letters; an undefined one vanishes
      {2, 1, "$A", "$A"},             // no single-letter macros in Make emulation
      {1, 1, "$(OBJS:.c=.obj)", "a.obj a.objpp"},
      {1, 1, "$(OBJS:=x)", "a.c a.cpp"},
      {1, 1, "$(UNDEFINED)", ""},
      {1, 1, "$()", ""},
      {1, 0, "$().", "$()."},
      {1, 1, "$().", "."},
      {1, 1, "$(A$(B))", "yes"},      // the inner reference first
      {1, 1, "$(NEST)", "[x]"},       // a value is expanded when used
      {1, 4, "$(A) ^x", "$(A) x"},    // dependency lines: only the escapes
      {1, 0, "$[Upper,a] $@", "$[Upper,a] $@"},  // after $@ the scan goes on in mode 2
      {1, 0, "$@ $[Upper,a]", "$@ A"},
      {1, 1, "%%", "%"},
      {1, 0, "%%", "%%"},
      {1, 1, "$(share)", "YES"},      // a configuration keyword is looked up upper-cased
      {1, 3, "$(F) $(A) $$ $Z $F", "fv $(A) $$  fv"},  // %foreach bodies: only loop variables
  };
  PUTMACRO(ctx_, "A", mem_strdup("x"), 5);
  PUTMACRO(ctx_, "B", mem_strdup("1"), 5);
  PUTMACRO(ctx_, "A1", mem_strdup("yes"), 5);
  PUTMACRO(ctx_, "OBJS", mem_strdup("a.c a.cpp"), 5);
  PUTMACRO(ctx_, "NEST", mem_strdup("[$(A)]"), 5);
  PUTMACRO(ctx_, "SHARE", mem_strdup("YES"), 5);
  PUTMACRO(ctx_, "F", mem_strdup("fv"), 8);
  for (const ExpandCase &c : cases) {
    ctx_->builder_type = c.builder;
    EXPECT_EQ(expand(c.text, c.mode), c.expected) << c.text << " mode " << c.mode << " builder " << c.builder;
  }
}

TEST_F(Macros, SpecialMacrosAndModifiersOfATarget) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"$@", "lib/x.lib(mod.obj)"},
      {"$(@F)", "x.lib"},
      {"$(@D)", "lib"},
      {"$(_Target)", "lib/x.lib"},  // a named reference drops the member
      {"$<", "src/main.c"},
      {"$(<B)", "main"},
      {"$(<R)", "src/main"},
      {"$(<F:.c=.o)", "main.o"},
      {"$(_SOURCE)", "src/main.c"},  // long names in any case
      {"$?", "a.o"},
      {"$**", "a.o b.o"},
      {"$(**F)", "a.o b.o"},
      {"$*", "lib/x.lib(mod"},
      {"%|dpfF", "src/main"},
      {"%|eF", ".c"},
      {"%|sF", "src/main.c"},
  };
  for (const Case &c : cases) {
    char *e = ExpandForTarget(ctx_, c.text, 0, "lib/x.lib(mod.obj)", "a.o", "src/main.c", "a.o b.o", 1);
    EXPECT_STREQ(e, c.expected) << c.text;
    mem_free(e);
  }
  // Without a target (mode 0 at read time) the named special macros are empty.
  EXPECT_EQ(expand("[$(@F)]", 0), "[]");
  EXPECT_EQ(expand("[$<]", 0), "[$<]");
}

TEST_F(Macros, MissingClosingBracketEndsTheBuild) {
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { ExpandMacros(c, "$(A", 1); }), 6);
  EXPECT_NE(g_output.find("Missing closing ')' in macro reference"), std::string::npos);
}

TEST_F(Macros, ValueThatRefersToItselfFailsWhenUsed) {
  read("X = -DX $(X)\n");
  EXPECT_EQ(macro("X"), "-DX $(X)");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { ExpandMacros(c, "$(X)", 1); }), 6);
  EXPECT_NE(g_output.find("Macro \"X\" is recursively defined"), std::string::npos);
}

TEST_F(Macros, SelfReferenceTakesTheOldValue) {
  PUTMACRO(ctx_, "PATH", mem_strdup("/bin"), 5);
  read("PATH = $(PATH);/x\nC = $C-c\n");
  EXPECT_EQ(macro("PATH"), "/bin;/x");
  EXPECT_EQ(macro("C"), "-c");
}

TEST_F(Macros, OriginLevelsDecide) {
  PUTMACRO(ctx_, "A", mem_strdup("1"), 6);
  read("A = 2\nB = 2\nB = 3\n");
  EXPECT_EQ(macro("A"), "1");
  EXPECT_EQ(macro("B"), "3");

  PUTMACRO(ctx_, "E", mem_strdup("env"), 4);
  GLOBALSETTING(ctx_, GS_NOREDEFINE, 1);
  read("E = script\n");
  EXPECT_EQ(macro("E"), "env");
  PUTMACRO(ctx_, "E", mem_strdup("cmd"), 6);
  EXPECT_EQ(macro("E"), "cmd");
}

TEST_F(Macros, MakeEmulationKeepsTheFirstDefinition) {
  ctx_->builder_type = BUILDER_MAKE;
  read("A = 1\nA = 2\n");
  EXPECT_EQ(macro("A"), "1");
}

TEST_F(Macros, AliasPairsAndTheEnvironment) {
  PUTMACRO(ctx_, "CWD", mem_strdup("/w"), 7);
  EXPECT_EQ(macro("_Cwd"), "/w");
  InstanceSetenv("MAKE", "/usr/bin/make");
  InstanceSetenv("_Cwd", "/elsewhere");
  InstanceSetenv("FOO", " bar ");
  ctx_->settings = ctx_->settings;
  Symbol *before = looksym(ctx_, "_Cwd", 1, nullptr);
  ASSERT_NE(before, nullptr);
  PUTENV_MAC(ctx_);
  EXPECT_EQ(macro("FOO"), "bar");
  EXPECT_EQ(macro_origin(looksym(ctx_, "FOO", 1, nullptr)), 4);
  EXPECT_EQ(macro("MAKE"), "<undefined>");
  EXPECT_EQ(macro("_Exe"), "<undefined>");
  EXPECT_EQ(macro("_Cwd"), "/w");
}

TEST_F(Macros, AppendAndPrependKeepTheirBlanks) {
  read("CFLAGS = a\nCFLAGS += -b\nCFLAGS =+ x\n");
  EXPECT_EQ(macro("CFLAGS"), " xa -b");  // the prepended text keeps its blank
}

TEST_F(Macros, ValidNames) {
  EXPECT_TRUE(IsMacroNameValid(ctx_, "CFLAGS"));
  EXPECT_TRUE(IsMacroNameValid(ctx_, ".path.c"));
  EXPECT_FALSE(IsMacroNameValid(ctx_, "A B"));
  EXPECT_FALSE(IsMacroNameValid(ctx_, "A{"));
  EXPECT_FALSE(IsMacroNameValid(ctx_, ""));
}

}  // namespace
}  // namespace reader_test
