// Dependency lines: separators, rules and their operations, library members, generalized rules,
// suffix dependencies, special targets and search paths.
#include "engine/script/deplines.h"

#include "engine/script/reader_fixture.h"

namespace reader_test {
namespace {

// The tests share the fixture's ctx_ table and captured g_output. A test that needs an empty table
// partway through has to free, allocate and initialise ctx_ itself.
class Deps : public Reader {};

// A colon counts as the separator when a blank stands before it, or a blank or semicolon after it,
// so the drive colon in c:/x is passed over. For a double colon the result points at the second
// colon: in "x ::y" the colons are at 2 and 3, and 3 is expected.
TEST_F(Deps, Separators) {
  struct Case {
    const char *line;
    int at;  // -1: none
    int dbl;
  } cases[] = {
      {"C:\\OUT\\A.EXE : A.OBJ", 13, 0},
      {"/out/a.exe: a.obj", 10, 0},
      {"x:: y", 2, 1},
      {"x ::y", 3, 1},
      {"x::y", -1, 0},
      {"a :b", 2, 0},
      {"a:;cmd", 1, 0},
      {"c:/x", -1, 0},
  };
  for (const Case &c : cases) {
    int dbl = 0;
    const char *p = FindDependencySeparator(c.line, &dbl);
    EXPECT_EQ(p == nullptr ? -1 : static_cast<int>(p - c.line), c.at) << c.line;
    EXPECT_EQ(dbl, c.dbl) << c.line;
  }
}

// Blanks, tabs, joined lines and macros between and around the words of a dependency line: each
// target gets the words of its dependents, a group in braces staying one word.
TEST_F(Deps, BlanksBetweenTheWordsOfALine) {
  struct Case {
    const char *script;
    std::vector<const char *> targets;
    // A run of blanks inside braces shrinks to one space, so {d1, tab, space, d2}x is compared as
    // "{d1 d2}x". A line joined by a backslash or a caret still separates words: "a^" followed by
    // "b" gives a and b.
    std::vector<std::string> deps;
  } cases[] = {
      {"t1  \t t2 :\t x   y \t\n", {"t1", "t2"}, {"x", "y"}},
      {"t3 :x\t\ty\n", {"t3"}, {"x", "y"}},
      {"m = q  r\nt4 : $(m)\t z\n", {"t4"}, {"q", "r", "z"}},
      {"t5 : {d1\t d2}x  y\n", {"t5"}, {"{d1 d2}x", "y"}},
      {"t6 : a \\\n   b\n", {"t6"}, {"a", "b"}},
      {"t7 : a^\nb  c\n", {"t7"}, {"a", "b", "c"}},
      {"t8 t9: one\n", {"t8", "t9"}, {"one"}},
      {"t10 :: x\t\t\n", {"t10"}, {"x"}},
  };
  for (const Case &c : cases) {
    // Target names differ from case to case, because a repeated target would gather dependents
    // from both scripts.
    read(c.script);
    for (const char *t : c.targets) {
      RuleInfo *r = rule(t);
      ASSERT_NE(r, nullptr) << c.script << " " << t;
      EXPECT_EQ(texts(&r->deps), c.deps) << c.script << " " << t;
    }
  }
}

// A line of one target makes the rule that the same line with a second target makes for it: its
// dependents, operations, colons and flags, and the first target of the script.
TEST_F(Deps, OneTargetLinesMakeTheRulesOfManyTargetLines) {
  struct Case {
    const char *rest;  // the text after the targets
    uint16_t type;     // the file type read
  } cases[] = {
      {": a b\n\tcmd one\n\tcmd two\n", 1},
      {":: a\n\tone\nT X :: b\n\ttwo\n", 1},
      {": a\nT X : b c\n\tlater\n", 1},
      {":\n", 1},
      {": $(M) {d1 d2}x lib(m.obj) [gen.c]\n", 1},
      {": ./dir\n", 1},
      {": a\n\tcmd\n", 0},
  };
  // Each reading starts from a new symbol table, so the callback and macro M have to be set again
  // after INITSYM and before READMF.
  auto read_as = [&](const std::string &text, uint16_t type) {
    FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = capture;
    PUTMACRO(ctx_, "M", mem_strdup("m1 m2"), 4);
    write("s.bld", text);
    ASSERT_EQ(READMF(ctx_, "s.bld", type, 1, 0), 1);
  };
  // Flattens the whole chain of rules under one name into a string, closing each rule with a bar.
  // Two double-colon rules therefore can't compare equal to one merged rule with the same
  // dependents and operations.
  auto shown = [&](const char *name) {
    std::string row;
    for (Symbol *s = looksym(ctx_, name, 10, nullptr); s != nullptr; s = s->next) {
      auto *r = static_cast<RuleInfo *>(s->value);
      for (const std::string &d : texts(&r->deps)) row += " dep:" + d;
      for (const std::string &o : ops(&r->ops)) row += " op:" + o;
      for (int attr : {ATTR_SINGLE_COLON, ATTR_DOUBLE_COLON, ATTR_SHARED_OPS, ATTR_INIT_FILE})
        if (bigset_member(attr, &s->attrs)) row += " attr:" + std::to_string(attr);
      row += " |";
    }
    return row;
  };
  for (const Case &c : cases) {
    std::string one = std::string("T") + c.rest;
    std::string two = std::string("T X") + c.rest;
    // The later lines of a case name "T X" too: the one-target text names X nowhere else first.
    read_as(two, c.type);
    // These are copied out as strings before the second read_as frees the table they come from.
    const std::string want = shown("T"), first = macro("FIRSTTARGET");
    const std::vector<std::string> firsts = names(ctx_->first_targets);
    g_output.clear();
    read_as(one, c.type);
    EXPECT_EQ(shown("T"), want) << one;
    EXPECT_EQ(macro("FIRSTTARGET"), first) << one;
    // Guards firsts[0] below. Only file type 0 may leave the list of first targets empty.
    ASSERT_FALSE(firsts.empty() && c.type != 0) << two;
    if (c.type != 0) {
      EXPECT_EQ(names(ctx_->first_targets), std::vector<std::string>{firsts[0]}) << one;
    }
    EXPECT_EQ(g_output, "") << one;
  }
}

TEST_F(Deps, RulesOperationsAndMembers) {
  // The text after the semicolon is the first operation, and the indented line adds a second. The
  // later "more.obj" line extends the same rule, while "second set" is reported and not added. The
  // library member loses its directory and is cut to eight characters plus a three-character
  // extension: sub/verylongname.object becomes verylong.obj.
  read("prog.exe : main.obj app.lib(a.obj b.obj) x.lib(sub/verylongname.object) [gen.c]; link main\n"
       "\tstrip prog.exe\n"
       "prog.exe : more.obj\n"
       "prog.exe :\n\tsecond set\n"
       "a b : c\n\tshared\n");
  RuleInfo *r = rule("PROG.EXE");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(texts(&r->deps),
            (std::vector<std::string>{"main.obj", "app.lib(a.obj)", "app.lib(b.obj)",
                                      "x.lib(verylong.obj)", "gen.c", "more.obj"}));
  EXPECT_EQ(ops(&r->ops), (std::vector<std::string>{"link main", "\tstrip prog.exe"}));
  EXPECT_NE(g_output.find("Target \"prog.exe\" has multiple sets of operations"), std::string::npos);
  // The bracketed dependent carries mark 1.
  VListNode node{};
  std::vector<uint32_t> marks;
  for (void *d = vl_first(&r->deps, &node); d != nullptr; d = vl_next(&r->deps, &node))
    marks.push_back(node.value);
  EXPECT_EQ(marks, (std::vector<uint32_t>{0, 0, 0, 0, 1, 0}));
  // The second target of "a b" has the operation in its own rule too, flagged as shared.
  Symbol *b = looksym(ctx_, "b", 10, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(bigset_member(ATTR_SHARED_OPS, &b->attrs));
  EXPECT_EQ(ops(&static_cast<RuleInfo *>(b->value)->ops), std::vector<std::string>{"\tshared"});
  EXPECT_EQ(names(ctx_->first_targets), std::vector<std::string>{"prog.exe"});
}

TEST_F(Deps, DoubleColonAndMakeEmulation) {
  read("all :: a\n\tone\nall :: b\n\ttwo\nall : c\n");
  Symbol *all = looksym(ctx_, "all", 10, nullptr);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(all->next, nullptr);
  // Double-colon lines make separate rules, chained through next in script order, so the second
  // one holds only b.
  EXPECT_EQ(texts(&static_cast<RuleInfo *>(all->next->value)->deps), std::vector<std::string>{"b"});
  EXPECT_NE(g_output.find("appears in both single and double colon dependencies"), std::string::npos);

  FreeSymTab(ctx_);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  // With this builder type, repeated single-colon lines also stay separate rules instead of
  // merging as prog.exe does above. It must be set before the script is read.
  ctx_->builder_type = BUILDER_MAKE;
  read("a : b\na : c\n");
  Symbol *a = looksym(ctx_, "a", 10, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(texts(&static_cast<RuleInfo *>(a->value)->deps), std::vector<std::string>{"b"});
  EXPECT_EQ(texts(&static_cast<RuleInfo *>(a->next->value)->deps), std::vector<std::string>{"c"});
}

TEST_F(Deps, GeneralizedRules) {
  read(".c.obj :\n\tcc $<\n{src -c x y}.c{out}.obj :\n\tcc2\n.c.obj~ :\n.DEFAULT :\n\tdefault\n"
       ".cob.$() :\n");
  std::vector<std::string> seen;
  // A generalized rule is stored under its target extension without the dot, with the source
  // extension as its dependent. names1 holds the source-side brace list and names2 the target-side
  // one: {src -c x y}.c{out}.obj gives obj, c, then src and "-c x y", then out.
  for (Symbol *s = nextlistsym(ctx_, 14, nullptr); s != nullptr; s = nextlistsym(ctx_, 14, s)) {
    auto *r = static_cast<RuleInfo *>(s->value);
    std::string row = std::string(s->name) + "<-" + texts(&r->deps)[0];
    for (const std::string &n : names(r->names1)) row += " s:" + n;
    for (const std::string &n : names(r->names2)) row += " t:" + n;
    seen.push_back(row);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"obj<-c", "obj<-c s:src s:-c x y t:out", "obj~<-c", "<-cob"}));
  EXPECT_NE(rule(".DEFAULT"), nullptr);
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { IsGeneralizedRule(c, ".{a}c.obj"); }), 6);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  // The new table needs the callback, since the error text is looked for in g_output.
  ctx_->output_cb = capture;
  write("bad.bld", ".c.obj2 :\n");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "bad.bld", 1, 1, 0); }), 6);
  EXPECT_NE(g_output.find("target extension \".obj2\" is too long"), std::string::npos);
}

TEST_F(Deps, SuffixesSpecialTargetsAndSearchPaths) {
  // A dependency between suffixes keeps its dots and is stored as type 40 under ".obj". The
  // .SOURCE.c line is stored as type 22 under ".c", with its directories in the order written.
  read(".SILENT :\n.obj : .c .asm\n.SOURCE.c : src ../inc\nlib : ./dir\n");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_SILENT));
  Symbol *suffix = looksym(ctx_, ".obj", 40, nullptr);
  ASSERT_NE(suffix, nullptr);
  EXPECT_EQ(names(static_cast<NameList>(suffix->value)), (std::vector<std::string>{".c", ".asm"}));
  Symbol *path = looksym(ctx_, ".c", 22, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(names(static_cast<NameList>(path->value)), (std::vector<std::string>{"src", "../inc"}));
  ASSERT_NE(rule("lib"), nullptr);  // "./dir" is a path, not a suffix
  EXPECT_EQ(texts(&rule("lib")->deps), std::vector<std::string>{"./dir"});
  EXPECT_EQ(g_output, "");
}

TEST_F(Deps, AttributeListsAndWildcards) {
  NameList l = nullptr;
  ParseAttributeList("{a -def x y -ref z -c p -dist q}", &l);
  // An option takes the words after it into one entry until the next option, but -dist stays
  // within the -c entry before it.
  EXPECT_EQ(names(l), (std::vector<std::string>{"a", "-def x y", "-ref z", "-c p -dist q"}));
  FREE_NAMELIST(&l);
  // The files must exist before the read, because wildcards are expanded against the disk. A
  // pattern with no match, like none*.x, stays as written.
  write("one.c", "");
  write("two.c", "");
  read("t : *.c none*.x\n");
  std::vector<std::string> deps = texts(&rule("t")->deps);
  // Sorting keeps the check independent of the order in which the matches are found.
  std::sort(deps.begin(), deps.end());
  EXPECT_EQ(deps, (std::vector<std::string>{"none*.x", "one.c", "two.c"}));
}

TEST_F(Deps, NullTargetIsReported) {
  // The macro expands to nothing, leaving no target before the colon. The check on X shows that
  // reading goes on with the next line.
  read("$(NOTHING) : a\nX = 1\n");
  EXPECT_NE(g_output.find("Null target ignored"), std::string::npos);
  EXPECT_EQ(macro("X"), "1");
}

}  // namespace
}  // namespace reader_test
