// The dependency scanner end to end through its command-line main, and the update block of a
// build script.
#include "engine/script/scandeps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/taskenv.h"
#include "engine/make/globsym.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/outwin.h"
#include "engine/make/qarnapi.h"
#include "engine/make/runcmd.h"
#include "engine/script/readmf.h"
#include "engine/script/scanargs.h"
#include "engine/script/scanout.h"
#include "engine/script/symtab.h"

namespace fs = std::filesystem;

namespace {

// Gives the whole content of a file, or an empty string when it can't be opened, so a run that
// writes no error file reads as no errors. Binary mode keeps "\r\n" as stored, which the update
// block test compares.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test works in a fresh directory that is also the current one, so scripts, sources and
// results go by short relative names. The variables that could bring in outside settings are unset
// before a test's first run.
class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/scandepsXXXXXX";
    dir_ = mkdtemp(tmpl);
    // Saved before the change of directory, because TearDown must go back there before it removes
    // the directory the test was working in.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    setenv("TMP", dir_.c_str(), 1);
    unsetenv("QUORIX");
    unsetenv("MKDEPSCFG");
    unsetenv("INIT");
    FREEENVIRONMENT();
    outwin_reset();
    outwin_set_interactive(0);
    task_table_reset();
  }
  void TearDown() override {
    outwin_set_interactive(-1);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Creates or replaces a file, with its missing parent directories. The text is stored byte for
  // byte, since some scripts here hold "\r\n" or a \x1a character.
  void write(const std::string &name, const std::string &text) {
    fs::path p(name);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(name, std::ios::binary) << text;
  }
  // Runs the scanner's main on the words; its output and errors go to files read back.
  int run(std::vector<std::string> words) {
    // The first word stands for the program name. The options after it precede the test's own
    // words, so both streams are already redirected when a later word is refused.
    std::vector<std::string> all{"quorix", "-NoLogo", "-DirectOutput", "out.txt",
                                 "-DirectErrors", "err.txt"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    // The pointers refer to the strings inside all, so all must have its final size by now; a
    // later insertion could move them. The closing null is not part of the count passed to main.
    for (std::string &w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Without this, a run that writes nothing would be judged by the files of the run before it.
    fs::remove("out.txt");
    fs::remove("err.txt");
    int code = QARNHANDLEQUORIXCMDLINE(static_cast<uint16_t>(all.size()), argv.data(), nullptr);
    out_ = slurp("out.txt");
    err_ = slurp("err.txt");
    return code;
  }
  fs::path dir_, old_cwd_;
  std::string out_, err_;
};

TEST_F(Scanner, NestedIncludesListTheInnerFirstAndEachOnce) {
  write("a.c", "#include \"a.h\"\n#include \"b.h\"\nint main;\n");
  write("a.h", "#include \"b.h\"\n");
  write("b.h", "int b;\n");
  ASSERT_EQ(run({"a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\tb.h a.h\n");
  // Debug output follows the reading, nested files indented.
  ASSERT_EQ(run({"-Debug", "a.c"}), 0) << err_;
  EXPECT_NE(out_.find("Processing SRC file \"a.c\"."), std::string::npos) << out_;
  // b.h is reached through a.h at depth 2, and the indent is twice the depth, hence four blanks.
  EXPECT_NE(out_.find("    Reading HDR file \"b.h\"."), std::string::npos) << out_;
  EXPECT_NE(out_.find("\na.obj:\tb.h a.h\n"), std::string::npos) << out_;
}

TEST_F(Scanner, PreprocessingDropsIncludesInCommentsAndInactiveSections) {
  // LEVEL has no definition in the first run and counts as 0, so "LEVEL > 1" is false; with
  // LEVEL=2 it holds. WANT needs no value, as #ifdef asks only whether the symbol exists.
  write("a.c",
        "#include \"a.h\"\n"
        "#if 0\n#include \"off.h\"\n#else\n#include \"on.h\"\n#endif\n"
        "/*\n#include \"comment.h\"\n*/\n"
        "#ifdef WANT\n#include \"want.h\"\n#endif\n"
        "#if LEVEL > 1\n#include \"level.h\"\n#endif\n");
  for (const char *h : {"a.h", "off.h", "on.h", "comment.h", "want.h", "level.h"}) write(h, "\n");
  ASSERT_EQ(run({"a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\ta.h on.h\n");
  ASSERT_EQ(run({"-Define", "WANT", "-Define", "LEVEL=2", "a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\ta.h on.h want.h level.h\n");
  // The patterns now see the raw lines, so the includes inside the comment and under "#if 0" are
  // taken as well, in file order.
  ASSERT_EQ(run({"-NoPreprocess", "a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\ta.h off.h on.h comment.h want.h level.h\n");
}

TEST_F(Scanner, DefinitionsInHeadersSteerTheSourceAndASelfReferenceEnds) {
  // The header is scanned with the same preprocessor state and symbols as the source, so USE_X is
  // known when a.c goes on after the include. "#define A A" makes the value of A ask for A again;
  // the evaluation has to end, and as false, for loop.h to stay out.
  write("a.c", "#include \"cfg.h\"\n#if USE_X\n#include \"x.h\"\n#endif\n"
               "#define A A\n#if A\n#include \"loop.h\"\n#endif\n");
  write("cfg.h", "#define USE_X 1\n");
  for (const char *h : {"x.h", "loop.h"}) write(h, "\n");
  ASSERT_EQ(run({"a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\tcfg.h x.h\n");
}

TEST_F(Scanner, CopybooksAndScanListExpressions) {
  // CUST has no extension, so the search also tries the name with the second extension of the
  // pattern list that matched, which gives CUST.cpy. That found name is listed, not the word in
  // the source.
  write("x.cob", "       IDENTIFICATION DIVISION.\n       COPY CUST\n");
  write("CUST.cpy", "       01 CUST-REC PIC X.\n");
  ASSERT_EQ(run({"x.cob"}), 0) << err_;
  EXPECT_EQ(out_, "x.obj:\tCUST.cpy\n");
  // As programs write it: the statement's period and a REPLACING phrase are no part of the name.
  write("y.cob", "       COPY CUST.\n       COPY ADDR REPLACING ==:P:== BY ==WS==.\n");
  write("ADDR.cpy", "       01 :P:-ADDR PIC X.\n");
  ASSERT_EQ(run({"y.cob"}), 0) << err_;
  EXPECT_EQ(out_, "y.obj:\tCUST.cpy ADDR.cpy\n");

  for (const char *s : {"aa.c", "ab.c", "ac.c", "Ad.c"}) write(s, "#include \"h.h\"\n");
  write("h.h", "\n");
  // The wildcard gives aa.c, ab.c and ac.c in sorted order and the "^" word then takes ab.c out.
  // Ad.c stays out because letter case counts in the match.
  ASSERT_EQ(run({"a*.c+^ab.c"}), 0) << err_;
  EXPECT_EQ(out_, "aa.obj:\th.h\nac.obj:\th.h\n");
  // Names keep their case.
  ASSERT_EQ(run({"Ad.c"}), 0) << err_;
  EXPECT_EQ(out_, "Ad.obj:\th.h\n");
}

TEST_F(Scanner, PathModesAndMissingFiles) {
  write("src/m.c", "#include \"sub/x.h\"\n#include \"gone.h\"\n");
  write("src/sub/x.h", "#include \"../y.h\"\n");
  write("src/y.h", "\n");
  ASSERT_EQ(run({"src/m.c"}), 0) << err_;
  // y.h is found as src/sub/../y.h, from the directory of the header that includes it, and is
  // listed in its resolved form. gone.h is found nowhere, yet it stays in the list as written and
  // the run still ends with 0.
  EXPECT_EQ(out_, "src/m.obj:\tsrc/y.h src/sub/x.h gone.h\n");
  EXPECT_NE(err_.find("can't open"), std::string::npos);
  EXPECT_NE(err_.find("\"gone.h\""), std::string::npos);
  ASSERT_EQ(run({"-DirInc", "src/m.c"}), 0) << err_;
  // Here the names stay as the include lines spell them, "../y.h" included.
  EXPECT_EQ(out_, "src/m.obj:\t../y.h sub/x.h gone.h\n");
  ASSERT_EQ(run({"-DirRel", "src/m.c"}), 0) << err_;
  // The source's directory is cut from the front: with root "src", src/sub/x.h becomes sub/x.h.
  // gone.h doesn't begin with it and is left alone.
  EXPECT_EQ(out_, "src/m.obj:\ty.h sub/x.h gone.h\n");
  ASSERT_EQ(run({"-DirAbs", "src/m.c"}), 0) << err_;
  std::string abs = fs::current_path().string();
  // Long paths make the output fold, at places that depend on the length of the temporary
  // directory's name. Each fold is five characters (blank, backslash, newline, two tabs) and
  // becomes one blank, so the comparison doesn't depend on that length.
  for (size_t at; (at = out_.find(" \\\n\t\t")) != std::string::npos;) out_.replace(at, 5, " ");
  EXPECT_EQ(out_, "" + abs + "/src/m.obj:\t" + abs + "/src/y.h " + abs + "/src/sub/x.h gone.h\n");
  // Without nesting only the source's own includes are read.
  ASSERT_EQ(run({"-NoNesting", "src/m.c"}), 0) << err_;
  // sub/x.h is still opened, which is how its path src/sub/x.h becomes known, but its lines are
  // not read and y.h is missing from the list.
  EXPECT_EQ(out_, "src/m.obj:\tsrc/sub/x.h gone.h\n");
}

TEST_F(Scanner, SystemIncludesOnlyWithSystem) {
  write("inc/sys.h", "\n");
  write("a.c", "#include <sys.h>\n#include \"q.h\"\n");
  write("q.h", "\n");
  // sys.h exists only under inc, so it is found through this declaration and listed with that
  // directory. q.h is quoted and turns up beside a.c before the declared directories are tried.
  write("mkdeps.cfg", ".SOURCE.h : inc .\n");
  ASSERT_EQ(run({"a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\tq.h\n");
  ASSERT_EQ(run({"-System", "a.c"}), 0) << err_;
  EXPECT_EQ(out_, "a.obj:\tinc/sys.h q.h\n");
}

TEST_F(Scanner, MissingHeadersAreExtractedByTheirGetRuleAndRemovedAfterwards) {
  write("a.c", "#include \"got.h\"\n");
  // The rule's name is ".GET" plus the extension of the missing header. After it has run, the
  // search is repeated and the file is registered as temporary, which is why got.h is expected to
  // be gone at the end.
  write("mkdeps.cfg", ".GET.h :\n\tcp store.txt $(_Target)\n");
  RunCommandFn old = SetRunCommand(
      [](GlobalSymTab *, const char *command, int, int) { return std::system(command); });
  // inner.h can appear in the result only if the extracted copy was itself read.
  write("store.txt", "#include \"inner.h\"\n");
  write("inner.h", "\n");
  ASSERT_EQ(run({"a.c"}), 0) << err_;
  // The rule's command is echoed before the dependency line.
  EXPECT_TRUE(out_.ends_with("\na.obj:\tinner.h got.h\n")) << out_;
  EXPECT_FALSE(fs::exists("got.h"));
  SetRunCommand(old);
}

TEST_F(Scanner, CommandLineErrors) {
  write("a.c", "\n");
  // Code 1 goes with unknown options and 5 with a missing argument or configuration script; the
  // words that merely draw a warning, and -Help, end with 0.
  struct Case {
    std::vector<std::string> words;
    int code;
    const char *text;  // in the output or the errors
  } cases[] = {
      {{"-DirRelx", "a.c"}, 1, "Unknown flag \"-DirRelx\""},
      {{"-Bogus"}, 1, "Usage:  quorix"},
      {{"a.c", "-Define"}, 5, "-Define flag requires MACRO[=value] argument"},
      {{"-Include"}, 5, "The \"-Include\" flag must be followed with a directory"},
      {{"-Config", "missing.cfg", "a.c"}, 5, "missing.cfg"},
      {{":odd", "a.c"}, 0, "warning, \":odd\" ignored."},
      {{"(odd"}, 0, "warning, no files found."},
      {{"-Help"}, 0, "COMMAND-LINE OPTIONS"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run(c.words), c.code) << c.words[0];
    // A message may go to either file or to the output window's record, so all three are searched.
    // The reset below keeps one case's text from satisfying the next.
    std::string both = out_ + err_ + outwin_recorded();
    EXPECT_NE(both.find(c.text), std::string::npos) << c.words[0] << ": " << both;
    outwin_reset();
  }
}

TEST_F(Scanner, ConfigurationNamesAndDefines) {
  GlobalSymTab *ctx = nullptr;
  ALLOCATESYMTAB(&ctx);
  INITSYM(ctx);
  // "-cmy.cfg" carries its name in the same word. -Output is followed by another option instead of
  // a name, and the expected script is then the makefile written below. X=1 is a macro and must
  // not show up among the scan words.
  std::vector<std::string> words{"quorix", "-cmy.cfg", "-Define", "DEBUG=2", "-Output", "-Quiet",
                                 "name.c", "X=1"};
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  write("makefile", "\n");
  NameList list = PROCESSQUORIXARGUMENTS(static_cast<uint16_t>(argv.size()), argv.data(), ctx, 2);
  EXPECT_STREQ(ctx->scan_config, "my.cfg");
  EXPECT_STREQ(ctx->scan_output, "makefile");
  // Type 42 holds the -Define symbols; the scan of a preprocessed source copies them to its own
  // type before reading.
  Symbol *d = looksym(ctx, "DEBUG", 42, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(static_cast<const char *>(d->value), "2");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx, GS_QUIET));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->text, "name.c");
  EXPECT_EQ(list->next, nullptr);
  FREE_NAMELIST(&list);
  // The next word is an option, so the name becomes an empty string, replacing my.cfg. Empty
  // differs from null: null searches for the default configuration, empty reads none.
  std::vector<std::string> w2{"quorix", "-Config", "-Debug"};
  std::vector<char *> a2;
  for (std::string &w : w2) a2.push_back(w.data());
  PROCESSQUORIXARGUMENTS(static_cast<uint16_t>(a2.size()), a2.data(), ctx, 2);
  EXPECT_STREQ(ctx->scan_config, "");
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx, GS_DEBUG));
  // Argument files, by "@" and by -Include, put their words where they stand; macros expand.
  write("args.txt", "-Define X=3 b.c\n@more.txt\n");
  write("more.txt", "c.c\n");
  std::vector<std::string> w3{"quorix", "DIR=sub", "@args.txt", "-Include", "more.txt", "$(DIR)/d.c"};
  std::vector<char *> a3;
  for (std::string &w : w3) a3.push_back(w.data());
  list = PROCESSQUORIXARGUMENTS(static_cast<uint16_t>(a3.size()), a3.data(), ctx, 2);
  std::vector<std::string> got;
  for (NameListNode *n = list; n != nullptr; n = n->next) got.emplace_back(n->text);
  // more.txt is read twice, once through args.txt and once by -Include, and c.c is kept both
  // times: the word list doesn't drop duplicates.
  EXPECT_EQ(got, (std::vector<std::string>{"b.c", "c.c", "c.c", "sub/d.c"}));
  d = looksym(ctx, "X", 42, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(static_cast<const char *>(d->value), "3");
  FREE_NAMELIST(&list);
  FreeSymTab(ctx);
}

TEST_F(Scanner, UpdateBlockKeepsTheRestOfTheScript) {
  write("a.c", "#include \"a.h\"\n");
  write("a.h", "\n");
  // The cases cover a normal block, markers in lower case with text after them, a block without
  // its end marker (replaced up to the end of the file), and scripts with no block, which get one
  // after an empty line. A \x1a character ends the script's text, so "junk" is dropped. New lines
  // take the "\r\n" ending where the script uses it.
  struct Case {
    const char *before;
    const char *after;
  } cases[] = {
      {"x\n#UPDATE#\nold\n#ENDUPDATE#\ntail\n", "x\n#UPDATE#\na.obj:\ta.h\n#ENDUPDATE#\ntail\n"},
      {"x\n#update# here\nold\nolder\n#endupdate#\ntail", "x\n#update# here\na.obj:\ta.h\n#ENDUPDATE#\ntail\n"},
      {"x\n#UPDATE#\nold\n", "x\n#UPDATE#\na.obj:\ta.h\n#ENDUPDATE#\n"},
      {"x\ny\n\x1ajunk", "x\ny\n\n#UPDATE#\na.obj:\ta.h\n#ENDUPDATE#\n"},
      {"x\r\n#UPDATE#\r\nold\r\n#ENDUPDATE#\r\ntail\r\n",
       "x\r\n#UPDATE#\r\na.obj:\ta.h\r\n#ENDUPDATE#\r\ntail\r\n"},
      {"x\r\n", "x\r\n\r\n#UPDATE#\r\na.obj:\ta.h\r\n#ENDUPDATE#\r\n"},
  };
  for (const Case &c : cases) {
    write("s.bld", c.before);
    // The empty configuration name also keeps s.bld from being read as a build script first, which
    // matters because its lines are plain filler.
    ASSERT_EQ(run({"-Config", "", "-Output", "s.bld", "a.c"}), 0) << err_;
    EXPECT_EQ(slurp("s.bld"), c.after) << c.before;
  }
  // A new script is made with the block alone; no temporary file stays behind.
  ASSERT_EQ(run({"-Output", "new.bld", "a.c"}), 0) << err_;
  EXPECT_EQ(slurp("new.bld"), "#UPDATE#\na.obj:\ta.h\n#ENDUPDATE#\n");
  for (const auto &e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().string().find("$$$"), std::string::npos) << e.path();
}

TEST_F(Scanner, AScriptThatCannotBeRewrittenIsLeftWhole) {
  write("a.c", "#include \"a.h\"\n");
  write("a.h", "\n");
  const std::string old = "x\n#UPDATE#\nold\n#ENDUPDATE#\ntail\n";
  write("s.bld", old);
  // Every name the new text could be written under is taken.
  for (int k = 0; k < 1000; ++k) {
    // The names run from s.bld.000$$$ to s.bld.999$$$. A directory under each of them prevents a
    // file of that name from being created.
    char name[32];
    std::snprintf(name, sizeof name, "s.bld.%03d$$$", k);
    fs::create_directory(name);
  }
  EXPECT_EQ(run({"-Config", "", "-Output", "s.bld", "a.c"}), 5);
  EXPECT_NE((out_ + err_ + outwin_recorded()).find("Can't update build script \"s.bld\""),
            std::string::npos);
  EXPECT_EQ(slurp("s.bld"), old);
}

TEST_F(Scanner, LongLinesContinueAndDepSourcesBracketTheNames) {
  std::string src;
  // Each name has 17 characters, so eight of them need over 136 columns and the line has to fold.
  for (int i = 0; i < 8; ++i) {
    std::string h = "header_number_" + std::to_string(i) + ".h";
    write(h, "\n");
    src += "#include \"" + h + "\"\n";
  }
  write("long.c", src);
  ASSERT_EQ(run({"long.c"}), 0) << err_;
  std::istringstream lines(out_);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_GT(all.size(), 1u) << out_;
  for (size_t i = 0; i < all.size(); ++i) {
    // Two leading tabs are 2 characters but 16 columns wide, hence the 14 added. On the first line
    // the tab after "long.obj:" adds only 6, so the limit is stricter there than the real width.
    EXPECT_LE(all[i].size() + (all[i].find('\t') != std::string::npos ? 14 : 0), 80u) << all[i];
    if (i + 1 < all.size()) {
      EXPECT_EQ(all[i].back(), '\\') << all[i];
    }
    if (i > 0) {
      EXPECT_EQ(all[i].rfind("\t\t", 0), 0u) << all[i];
    }
  }
  ASSERT_EQ(run({"-DepSources", "long.c"}), 0) << err_;
  EXPECT_EQ(out_.rfind("long.obj:\t[header_number_0.h ", 0), 0u) << out_;
  // The last name has 17 characters; with the bracket and the newline that makes 19.
  EXPECT_EQ(out_.substr(out_.size() - 19), "header_number_7.h]\n");
}

TEST_F(Scanner, ExclusionWords) {
  write("d/ab.c", "\n");
  write("ab.c", "\n");
  GlobalSymTab *ctx = nullptr;
  ALLOCATESYMTAB(&ctx);
  INITSYM(ctx);
  // A pattern with a directory needs the file to be in that same directory. For one without, a
  // file given with a directory matches only through the .SOURCE directories, and none are
  // declared here, so "ab.c" doesn't exclude "d/ab.c".
  struct Case {
    const char *pattern, *file;
    int excluded;
  } cases[] = {
      {"ab.c", "ab.c", 1}, {"a*.c", "ab.c", 1}, {"ab.*", "ab.c", 1}, {"ab.c", "ab.h", 0},
      {"d/ab.c", "d/ab.c", 1}, {"d/ab.c", "ab.c", 0}, {"ab.c", "d/ab.c", 0}, {"x*.c", "ab.c", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsExcludedFile(ctx, c.pattern, c.file), c.excluded) << c.pattern << " " << c.file;
  FreeSymTab(ctx);
}

}  // namespace
