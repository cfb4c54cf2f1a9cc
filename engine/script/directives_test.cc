// Directives: emulation, suffix lists, precious targets, include patterns, declarations,
// search paths and the settings they switch.
#include "engine/script/directives.h"

#include "engine/script/reader_fixture.h"

namespace reader_test {
namespace {

// Short scripts go through the reader, and the tests then check the context, the symbols and the
// collected output. Within a test, each read works on the same ctx_, so later lines build on
// earlier ones and can replace what those declared. Scripts that must end the run are written to a
// file and read through exit_code, which gives the code to compare.
class Directives : public Reader {};

TEST_F(Directives, EmulateChoosesTheBuilderOrEndsTheBuild) {
  read(".Emulate Nmake\n");
  EXPECT_EQ(ctx_->builder_type, BUILDER_NMAKE);
  // The second directive replaces the first, and its lower-case spelling shows that case does not
  // matter in keyword or argument.
  read(".emulate make\n");
  EXPECT_EQ(ctx_->builder_type, BUILDER_MAKE);
  write("gnu.bld", ".Emulate gnu\n");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "gnu.bld", 1, 1, 0); }), 6);
  // The message has to repeat the whole line, so the text after the tab is the directive as
  // written.
  EXPECT_NE(g_output.find("Invalid syntax in .Emulate directive\n\t\".Emulate gnu\""), std::string::npos)
      << g_output;
}

TEST_F(Directives, SuffixForms) {
  read(".suffixes .c .obj\n");
  Symbol *d = looksym(ctx_, ".DEFAULT", 40, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(names(static_cast<NameList>(d->value)), (std::vector<std::string>{".c", ".obj"}));
  // A colon without suffixes empties the list but keeps the symbol, so the lookup below must still
  // find it.
  read(".SUFFIXES:\n");
  EXPECT_EQ(names(static_cast<NameList>(looksym(ctx_, ".DEFAULT", 40, nullptr)->value)),
            std::vector<std::string>{});
  // Unlike .SUFFIXES, .Order has no bare form and ends the run with code 6.
  write("order.bld", ".Order\n");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "order.bld", 1, 1, 0); }), 6);
}

TEST_F(Directives, BareSuffixesDropsWhatTheBuiltinsDefined) {
  // The initial definitions are loaded first, so that the bare .SUFFIXES has something to drop.
  // MINE comes from the script and has to survive.
  READ_INI(ctx_, nullptr, 1, 0);
  read("MINE = 1\n.SUFFIXES\n");
  EXPECT_EQ(macro("_GetOpts"), "<undefined>");
  EXPECT_EQ(looksym(ctx_, ".cpy", 27, nullptr), nullptr);
  EXPECT_EQ(nextlistsym(ctx_, 14, nullptr), nullptr);
  EXPECT_EQ(macro("MINE"), "1");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_NO_BUILTINS));
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_NO_INIFILE));
}

TEST_F(Directives, HeaderPatternsReplaceOrAdd) {
  // For .c, "=" stores one pattern and "|=" adds a second, which makes 2. The .y line has no "="
  // and must leave no symbol.
  read(".HDR.c = ^import @.*@\n.HDR.c |= ^use @.*@\n.SYS.x = a\n.Hdr.y\n");
  auto count = [&](const char *name, int type) {
    Symbol *s = looksym(ctx_, name, type, nullptr);
    int n = 0;
    for (auto *c = s != nullptr ? static_cast<RegexChain *>(s->value) : nullptr; c != nullptr; c = c->next) ++n;
    return n;
  };
  EXPECT_EQ(count(".c", 36), 2);
  EXPECT_EQ(count(".x", 37), 1);
  EXPECT_EQ(looksym(ctx_, ".y", 36, nullptr), nullptr);
  // A plain "=" drops both earlier patterns, so the count falls from 2 to 1.
  read(".HDR.c = ^other\n");
  EXPECT_EQ(count(".c", 36), 1);
}

TEST_F(Directives, PreciousDebugAndSettings) {
  // With a colon, .PRECIOUS fills the list without making all targets precious, and .Debug with a
  // class leaves the other classes off.
  read(".PRECIOUS: a.obj b.obj\n.Debug MACROS\n.KeepTemp\n.NoRecursion\n.Shell /bin/sh -c\n");
  EXPECT_EQ(names(ctx_->precious), (std::vector<std::string>{"a.obj", "b.obj"}));
  EXPECT_FALSE(QUERYGLOBALSETTING(ctx_, GS_PRECIOUS_ALL));
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_DEBUG_MACROS));
  EXPECT_FALSE(QUERYGLOBALSETTING(ctx_, GS_DEBUG_DECISIONS));
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_KEEPTEMP));
  EXPECT_TRUE(is_directive_globalsetting(ctx_, GS_KEEPTEMP));
  EXPECT_EQ(ctx_->no_recursion, 1);
  EXPECT_STREQ(ctx_->shell_text, "/bin/sh -c");
  read(".PRECIOUS\n");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_PRECIOUS_ALL));
  // The command-line choice is made before the read, so the bare .Debug must change nothing.
  cmdline_globalsetting(ctx_, GS_NODEBUG, 1);
  read(".Debug\n");
  EXPECT_FALSE(QUERYGLOBALSETTING(ctx_, GS_DEBUG));
}

TEST_F(Directives, DeclarationsAndSearchPaths) {
  // In the archive group the dash comes first, so the first text is empty and the rest is the
  // option, without its quotes.
  read(".LIBRARY NOCASE app.lib CASE b.lib\n.FILE f.dat\n.Archive src.c_v(-r1.2 -x \"a b\")\n"
       ".SOURCE src;inc .c .h\n.BUILD.obj = .c .asm\n.TYPE.SRC = .cob\n.Preprocess .c\n"
       ".JobTimeout 5 t1 t2\n.JobsPerSlaveLimit 3\n");
  auto decl = [&](const char *n) { return static_cast<DeclRecord *>(looksym(ctx_, n, 21, nullptr)->value); };
  EXPECT_EQ(decl("app.lib")->kind, 4);
  EXPECT_EQ(decl("app.lib")->nocase, 1);
  EXPECT_EQ(decl("b.lib")->nocase, 0);
  EXPECT_EQ(decl("f.dat")->kind, 1);
  EXPECT_EQ(decl("src.c_v")->kind, 2);
  EXPECT_STREQ(decl("src.c_v")->one, "");
  EXPECT_STREQ(decl("src.c_v")->two, "-r1.2 -x a b");
  EXPECT_EQ(names(static_cast<NameList>(looksym(ctx_, ".h", 22, nullptr)->value)),
            (std::vector<std::string>{"src", "inc"}));
  // The mapping is stored under the source extension, with the target extension as its value.
  EXPECT_STREQ(static_cast<char *>(looksym(ctx_, ".asm", 38, nullptr)->value), ".obj");
  // The number sits in the value pointer itself. SRC is at index 4 of the class names, and 28 + 4
  // gives 32.
  EXPECT_EQ(reinterpret_cast<intptr_t>(looksym(ctx_, ".cob", 27, nullptr)->value), 32);
  EXPECT_NE(looksym(ctx_, ".c", 41, nullptr), nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(looksym(ctx_, "t2", 26, nullptr)->value), 5);
  EXPECT_EQ(ctx_->jobs_per_slave, 3);
  // A directory list without an extension is one word, and .SOURCE needs at least two.
  write("bad.bld", ".SOURCE src\n");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "bad.bld", 1, 1, 0); }), 6);
}

TEST_F(Directives, LinesThatAreNoDirectives) {
  // The first two keywords are in the table but refused, so the reader reports their lines. The
  // third is left to the reader because of its colon and blank, and it still gives .c a path.
  read(".NO_VCS x\n.RemoveOnExit y\n.SOURCE.c: src\n");
  EXPECT_NE(g_output.find("\".NO_VCS x\""), std::string::npos);
  EXPECT_NE(g_output.find("\".RemoveOnExit y\""), std::string::npos);
  EXPECT_NE(looksym(ctx_, ".c", 22, nullptr), nullptr);
}

TEST_F(Directives, ConfigurationKeywords) {
  // None of these is in the directive table. The second vcsdir starts with a semicolon and is
  // added to the first, giving /arc;/more.
  read("noshare\nvcsdir = /arc\nvcsdir = ;/more\nalias CC cl\n.PATH.c = src;lib/*\nctrlz\n");
  EXPECT_FALSE(QUERYGLOBALSETTING(ctx_, GS_SHARE_LOCAL));
  EXPECT_FALSE(QUERYGLOBALSETTING(ctx_, GS_SHARE_NETWORK));
  EXPECT_EQ(macro("SHARE"), "NO");  // a plain value loses its trailing blanks
  EXPECT_EQ(macro("VCSDIR"), "/arc;/more");
  EXPECT_EQ(macro("CC"), "cl");
  EXPECT_EQ(macro("CTRLZ"), "YES");
  // Both share settings were off, and this must switch on the network one alone.
  read("share NETWORK\n");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_SHARE_NETWORK));
  EXPECT_FALSE(QUERYGLOBALSETTING(ctx_, GS_SHARE_LOCAL));
}

TEST_F(Directives, PathMacroAddsTheTreeBelowAStar) {
  std::filesystem::create_directories("lib/a/deep");
  std::filesystem::create_directories("lib/b");
  // The expected list leaves this directory out, so the walk below the star must skip names that
  // begin with a dot.
  std::filesystem::create_directories("lib/.hidden");
  read(".PATH.c = src;lib/*\n");
  std::vector<std::string> dirs = names(static_cast<NameList>(looksym(ctx_, ".c", 22, nullptr)->value));
  // The order in which the tree is walked is not fixed, so that part is sorted. The first entry is
  // left out of the sort because src must come first.
  std::sort(dirs.begin() + 1, dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"src", "lib", "lib/a", "lib/a/deep", "lib/b"}));
}

}  // namespace
}  // namespace reader_test
