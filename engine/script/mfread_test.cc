// Reading scripts: logical lines in the three modes, includes, echo and end, unrecognized lines,
// the built-in rules, TOOLS.INI sections, the command runner's script and the same script read
// twice.
#include "engine/script/readmf.h"

#include "engine/base/eregex.h"
#include "engine/script/heredoc.h"
#include "engine/script/reader_fixture.h"

namespace reader_test {
namespace {

class Lines : public Reader {};

// One row reads text with builder_type set to builder and then expects the macro called name to
// hold value. Two rows may share a text to check two macros of the same script.
struct LineCase {
  uint16_t builder;
  const char *text;
  const char *name;
  const char *value;
};

TEST_F(Lines, LogicalLinesInTheThreeModes) {
  // Builders 1 and 2 join a continued line with nothing between the parts, while 4 puts a blank
  // there: "-c\" and "-W3" give "-c-W3" or "-c -W3". A caret keeps "#" in the value under 1 and 4,
  // but a backslash does so only under 1. Under 4 the comment starts at that "#", which leaves
  // "a\". A doubled caret before the newline is no continuation, so B is still read as a line of
  // its own.
  const LineCase cases[] = {
      {1, "CFLAGS=-c\\\n-W3\n", "CFLAGS", "-c-W3"},
      {2, "CFLAGS=-c\\\n-W3\n", "CFLAGS", "-c-W3"},
      {4, "CFLAGS=-c\\\n-W3\n", "CFLAGS", "-c -W3"},
      {1, "NAME = a^#b # note\n", "NAME", "a#b"},
      {1, "NAME = a\\#b # note\n", "NAME", "a#b"},
      {4, "NAME = a^#b # note\n", "NAME", "a#b"},
      {4, "NAME = a\\#b # note\n", "NAME", "a\\"},
      {1, "A = x^^\nB = y\n", "A", "x^^"},
      {1, "A = x^^\nB = y\n", "B", "y"},
      {1, "A = a^\nb\n", "A", "a\nb"},
      {1, "A = a^\nb\\\nc\n", "A", "a\nbc"},
      {1, "B = 1\nA = x\\", "A", "x"},
      {1, "A = 1\r\nB = 2\r\n", "A", "1"},
      {1, "A = 1\r\nB = 2\r\n", "B", "2"},
      {1, "# comment\n\n   \nA = 1 # c\n", "A", "1"},
      {1, "A = 1 \\\n # c\n", "A", "1"},
  };
  for (const LineCase &c : cases) {
    // The rows reuse the names A, B, CFLAGS and NAME, so a fresh symbol table keeps a value from
    // an earlier row from satisfying a later one. The output callback and the builder type belong
    // to the context and have to be set again after INITSYM.
    FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = capture;
    g_output.clear();
    ctx_->builder_type = c.builder;
    read(c.text);
    EXPECT_EQ(macro(c.name), c.value) << c.text << " builder " << c.builder;
    EXPECT_EQ(g_output, "") << c.text;
  }
}

// Comments, CRs and Ctrl-Z anywhere in lines of every length up to a few blocks of 16 bytes.
TEST_F(Lines, CommentsCrsAndCtrlZInLinesOfEveryLength) {
  // Growing the value one byte at a time moves the "#", the CR and the Ctrl-Z across the block
  // boundaries. Ctrl-Z in the middle of a value is dropped: for n = 2, "v\x1av" must read back as
  // "vv". For n = 1 it stands before the only character, since 1 / 2 is 0.
  for (size_t n = 1; n <= 40; ++n) {
    const std::string v(n, 'v');
    std::string half = v;
    half.insert(n / 2, "\x1a");
    read("A = " + v + "#" + v + "\r\nB = " + half + "\r\nC=" + v + "\r\n#" + v + "\nD=" + v + "\n");
    EXPECT_EQ(macro("A"), v) << n;
    EXPECT_EQ(macro("B"), v) << n;
    EXPECT_EQ(macro("C"), v) << n;
    EXPECT_EQ(macro("D"), v) << n;
    EXPECT_EQ(g_output, "") << n;
  }
}

TEST_F(Lines, LastLineWithAContinuationIsReadOnce) {
  // The text ends right after the backslash, with no newline and nothing to join. The operation
  // line has to come out once and without the backslash.
  read("t: a\n\techo one\\");
  RuleInfo *r = rule("t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ops(&r->ops), std::vector<std::string>{"\techo one"});
}

TEST_F(Lines, CommentsInOperationLines) {
  // The same text is read twice. By default a "#" cuts an operation line, and an indented line
  // that is only a comment disappears, though the blank before the "#" stays in "\techo a ". With
  // BUILDER_MAKE the "#" text is kept as part of the command, and only the comment in the first
  // column goes.
  const char *text = "t:\n\techo a # x\n\t# note\n# col\n\techo b\n";
  read(text);
  EXPECT_EQ(ops(&rule("t")->ops), (std::vector<std::string>{"\techo a ", "\techo b"}));
  FreeSymTab(ctx_);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  ctx_->builder_type = BUILDER_MAKE;
  read(text);
  EXPECT_EQ(ops(&rule("t")->ops), (std::vector<std::string>{"\techo a # x", "\t# note", "\techo b"}));
}

TEST_F(Lines, IncludeLines) {
  write("inc.bld", "FROM_INC = yes\n");
  write("two.bld", "TWO = 2\n");
  read("include = x\ninclude: x\n.include inc.bld\n!include two.bld\n@inc.bld\nincludes x\n");
  EXPECT_EQ(macro("INCLUDE"), "x");  // "include" is also a configuration keyword
  EXPECT_NE(rule("INCLUDE"), nullptr);
  EXPECT_EQ(macro("FROM_INC"), "yes");
  EXPECT_EQ(macro("TWO"), "2");
  EXPECT_NE(g_output.find("Line 6: Unrecognized line in file \"s.bld\":\n\t\"includes x\""),
            std::string::npos)
      << g_output;
  // The macro must name the outer script again once the included files have ended.
  EXPECT_EQ(macro("_InputFile"), (dir_ / "s.bld").string());
}

TEST_F(Lines, MissingIncludeFileEndsTheBuild) {
  write("s.bld", "include nothere.bld\n");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "s.bld", 1, 1, 0); }), 5);
  EXPECT_NE(g_output.find("Can't open include file \"nothere.bld\""), std::string::npos);
}

TEST_F(Lines, IncludeSearchesTheIncludeMacro) {
  std::filesystem::create_directories("d1/d2");
  write("d1/d2/deep.bld", "DEEP = 1\n");
  // deep.bld lies only in the second directory of the list, so a search that gave up after d1
  // would not find it.
  PUTMACRO(ctx_, "INCLUDE", mem_strdup("d1:d1/d2"), 4);
  read("include deep.bld\n");
  EXPECT_EQ(macro("DEEP"), "1");
}

TEST_F(Lines, EchoAndEndBeforeTheFirstRule) {
  // echo expands its text when the line is read. X is defined one line later, so $(X) is empty and
  // the output keeps just the blank before it. "end" then stops the reading before Y.
  read("echo hello $(X)\nX = 1\nend\nY = 2\n");
  EXPECT_EQ(g_output, "hello \n");
  EXPECT_EQ(macro("Y"), "<undefined>");
  FreeSymTab(ctx_);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  ctx_->output_cb = capture;
  read("t:\nend\nY = 2\n");
  EXPECT_EQ(macro("Y"), "2");  // once rules started, "end" is no end line
}

TEST_F(Lines, AbortEndsTheBuildWithItsCode) {
  write("s.bld", "abort 3\n");
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "s.bld", 1, 1, 0); }), 3);
}

TEST_F(Lines, UnrecognizedLineNamesFileAndLine) {
  read("A = 1\n\nwhat is this\n");
  EXPECT_EQ(g_output, "Build: Line 3: Unrecognized line in file \"s.bld\":\n\t\"what is this\"\n");
}

TEST_F(Lines, ReadingTwiceGivesTheSameSymbols) {
  // The script mixes macros, a suffix list, a library with members, a here document, an inference
  // rule, a "::" target given twice and dotted settings. Anything the reader kept outside the
  // context between two reads would show up as a difference in the second dump.
  const char *text =
      "CC = cc\nOBJS = a.obj b.obj\n.SUFFIXES: .c .obj\nprog.exe : $(OBJS) lib(x.obj y.obj)\n"
      "\tlink $(OBJS) <<resp.lnk\n$(OBJS)\n<<KEEP\n.c.obj :\n\t$(CC) -c $<\nall :: prog.exe\n"
      "all :: other\n.SOURCE.c : src\n.TYPE.OBJ = .obj\n";
  read(text);
  std::string first = dump();
  FreeSymTab(ctx_);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  read(text);
  EXPECT_EQ(dump(), first);
  EXPECT_NE(first.find("10 prog.exe = dep:a.obj dep:b.obj dep:lib(x.obj) dep:lib(y.obj) op:\tlink $(OBJS) "),
            std::string::npos)
      << first;
}

// The line that ends a block of operation lines waits for the next logical line of its own
// context, while another context reads a script of its own in the same thread.
TEST_F(Lines, ALineHandedBackWaitsForItsOwnContext) {
  write("a.bld", "\tone\nnext: x\n\ttwo\n");
  write("b.bld", "u: v\n\tcmd\nw: y\n\tlast\n");
  // The test holds the stream itself, so it can stop between two calls and let another context
  // read in the meantime.
  FILE *f = std::fopen("a.bld", "rb");
  ASSERT_NE(f, nullptr);
  ScriptStream a{f, false, false, 1};
  // The block ends only when "next: x" has been read, and by then that line is gone from the file.
  // It has to be kept for the next ReadLogicalLine call with this context.
  VList block = ReadOperationLines(ctx_, &a, 1, 0, 0, 0);
  EXPECT_EQ(ops(&block), std::vector<std::string>{"\tone"});
  GlobalSymTab *other = nullptr;
  ALLOCATESYMTAB(&other);
  INITSYM(other);
  other->output_cb = capture;
  // Reading b.bld hands back a line too, namely "w: y". If the waiting line were shared between
  // contexts, "next: x" would end up among these rules or be overwritten.
  ASSERT_EQ(READMF(other, "b.bld", 1, 1, 0), 1);
  for (auto [name, want] : {std::pair{"u", "v \tcmd"}, std::pair{"w", "y \tlast"}}) {
    Symbol *s = looksym(other, name, 10, nullptr);
    ASSERT_NE(s, nullptr) << name;
    auto *r = static_cast<RuleInfo *>(s->value);
    EXPECT_EQ(texts(&r->deps)[0] + " " + ops(&r->ops)[0], want) << name;
  }
  FreeSymTab(other);
  // The waiting line comes first, and the call after it goes on in the file with "\ttwo". The
  // caller frees both lines with mem_free.
  char *line = ReadLogicalLine(ctx_, &a, 0, 1, 1, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "next: x");
  mem_free(line);
  line = ReadLogicalLine(ctx_, &a, 1, 0, 1, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "\ttwo");
  mem_free(line);
  std::fclose(f);
  EXPECT_EQ(g_output, "");
}

TEST_F(Lines, CommandRunnerScript) {
  // Here ".Ignore" stands without a colon, and blanks instead of a tab introduce the operation
  // lines. "^#" loses its caret while "^$" keeps it, so the text still carries the escape for the
  // "$" after reading.
  write("SCRIPT0.BLD", ".Ignore\nTARGET:\n     (NoShell)cc -o a ^$X ^# y\n     echo hi\n");
  ASSERT_EQ(READMF(ctx_, "SCRIPT0.BLD", 1, 1, 0), 1);
  RuleInfo *r = rule("TARGET");
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> flags;
  EXPECT_EQ(ops(&r->ops, &flags),
            (std::vector<std::string>{"     (NoShell)cc -o a ^$X # y", "     echo hi"}));
  // Equality rather than a mask: the setting gives both lines OP_IGNORE and no other flag.
  EXPECT_EQ(flags, (std::vector<uint32_t>{OP_IGNORE, OP_IGNORE}));
  EXPECT_EQ(g_output, "");
  EXPECT_EQ(names(ctx_->first_targets), std::vector<std::string>{"TARGET"});
  EXPECT_EQ(macro("FIRSTTARGET"), "TARGET");
}

TEST_F(Lines, OperationLinesTakeTheFlagsOfTheSettingsInForceWhenRead) {
  // The settings stand between the two rules, so "before" must stay without them although they are
  // in force by the end of the script. Flags are therefore fixed when the line is read and not
  // looked up later.
  read("before:\n\tcmd 0\n.IGNORE:\n.SILENT:\nt: a\n\tcmd 1\n\tcmd 2 <<x.rsp\nline\n<<\n"
       "\t{\n\tin group\n\t}\n\tcmd 3\n");
  std::vector<uint32_t> flags;
  ASSERT_EQ(ops(&rule("before")->ops, &flags).size(), 1u);
  EXPECT_EQ(flags[0] & (OP_IGNORE | OP_SILENT), 0u);
  flags.clear();
  std::vector<std::string> lines = ops(&rule("t")->ops, &flags);
  // The four records are "cmd 1", "cmd 2" with its here document, the brace group as a single
  // record, and "cmd 3".
  ASSERT_EQ(lines.size(), 4u);
  for (size_t k = 0; k < lines.size(); ++k)
    EXPECT_EQ(flags[k] & (OP_IGNORE | OP_SILENT), OP_IGNORE | OP_SILENT) << lines[k];
  EXPECT_NE(flags[1] & OP_SCRIPTS, 0u);
  EXPECT_NE(flags[2] & OP_GROUP, 0u);
}

TEST_F(Lines, HereDocumentsOfAnOperationLine) {
  // With two markers on one line the bodies follow in the order of the markers. The command keeps
  // only what precedes the first marker. What follows a marker goes into the text of its own
  // script, and words after the closing line are added there, so the second script gets " end"
  // plus " tail".
  read("t: a\n\tcmd <<one.rsp mid <<two.rsp end\nline 1 $@\n<<KEEP\n  two\n<<NOKEEP tail\n"
       "\tother <@<\n{\nin group\n}\n<\n\tlast <<\nx\n<< KEEP\n");
  RuleInfo *r = rule("t");
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> flags;
  std::vector<std::string> lines = ops(&r->ops, &flags);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\tcmd ");
  EXPECT_EQ(lines[1], "\tother @");
  EXPECT_EQ(lines[2], "\tlast ");
  // The node is the cursor of the walk. vl_first sets it and the vl_next calls below move it on,
  // so the three records have to be fetched in this order.
  VListNode node{};
  auto *rec = static_cast<OpLine *>(vl_first(&r->ops, &node));
  auto *s = static_cast<LocalScript *>(rec->scripts);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "one.rsp");
  EXPECT_STREQ(s->text, " mid ");
  // keep is 1 after KEEP, 2 after NOKEEP and 0 when neither directly follows the closing "<<".
  EXPECT_EQ(s->keep, 1);
  // Macros in the body stay as written: "$@" is not expanded by reading.
  EXPECT_EQ(ops(&s->lines), std::vector<std::string>{"line 1 $@"});
  ASSERT_NE(s->next, nullptr);
  EXPECT_STREQ(s->next->name, "two.rsp");
  EXPECT_STREQ(s->next->text, " end tail");
  EXPECT_EQ(s->next->keep, 2);
  EXPECT_EQ(ops(&s->next->lines), std::vector<std::string>{"  two"});
  auto *second = static_cast<OpLine *>(vl_next(&r->ops, &node));
  auto *g = static_cast<LocalScript *>(second->scripts);
  std::vector<uint32_t> gflags;
  // The group inside the here document is one record with empty text, recognized by its OP_GROUP
  // flag.
  EXPECT_EQ(ops(&g->lines, &gflags), std::vector<std::string>{""});
  EXPECT_EQ(gflags, std::vector<uint32_t>{OP_GROUP});
  auto *third = static_cast<OpLine *>(vl_next(&r->ops, &node));
  auto *k = static_cast<LocalScript *>(third->scripts);
  EXPECT_EQ(k->keep, 0);  // a blank between "<<" and KEEP
  EXPECT_STREQ(k->text, " KEEP");
}

TEST_F(Lines, ReleasingTheContextFreesTheHereDocumentsOfItsOperationLines) {
  // A context of its own, counted from before it is made: what it takes it gives back.
  FreeSymTab(ctx_);
  // The fixture's own context goes first, because its blocks were taken before counting began and
  // releasing them later would distort the balance.
  ctx_ = nullptr;
  // The memory statistics are global, so their flags are saved here and put back before the
  // expectations run.
  const uint16_t flags = mem_stats.flags;
  mem_stats.flags = MEM_FLAG_MEMSTATS;
  // Both later figures are differences from this number, so blocks that are live for other reasons
  // cancel out.
  const long live = static_cast<long>(mem_stats.live_blocks);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  ctx_->output_cb = capture;
  GLOBALSETTING(ctx_, GS_SIGNON, 0);
  read("t: a\n\tcmd <<one.rsp mid <<two.rsp end\nline 1 $@\n<<KEEP\n  two\n<<NOKEEP tail\n"
       "\tother <@<\n{\nin group\n}\n<\n\tlast <<\nx\n<< KEEP\n");
  const long taken = static_cast<long>(mem_stats.live_blocks) - live;
  FreeSymTab(ctx_);
  ctx_ = nullptr;
  const long left = static_cast<long>(mem_stats.live_blocks) - live;
  mem_stats.flags = flags;
  // Without this check a counter that never moved would also give 0 blocks left and let the test
  // pass.
  EXPECT_GT(taken, 0);
  EXPECT_EQ(left, 0);
}

TEST_F(Lines, CompiledScriptGetsEveryLineRead) {
  write("inc.bld", "B = 2\n");
  // With this bit set the reader writes out what it reads. Comments are cut, the include line
  // itself is written as a comment, and the lines of the included file follow it. "echo later"
  // appears as a line of the script, and no separate "later" shows that it was carried out.
  ctx_->option_flags |= 1;
  read("A = 1 # c\n.include inc.bld\necho later\n");
  EXPECT_EQ(g_output,
            "### Reading \"s.bld\"\nA = 1 \n#  .include inc.bld\n### Reading \"inc.bld\"\nB = 2\n"
            "### End of \"inc.bld\", continuing \"s.bld\"\n\necho later\n### End of \"s.bld\"\n\n");
  EXPECT_EQ(macro("B"), "2");
}

TEST_F(Lines, HereDocumentMarkers) {
  struct Case {
    const char *text;
    // at is the offset of the marker, or -1 for none. The "<" of "$<" belongs to that macro, so
    // "$<<" holds no marker, but in "x $< <<f" one starts at offset 5. A marker at the very start
    // of the text does not count.
    int at;
  } cases[] = {{"cmd <<", 4}, {"cmd $<<", -1}, {"<<x", -1}, {"cmd <@<", 4}, {"cmd $<@<", -1},
               {"cmd <<<", 4}, {"a < b", -1}, {"x $< <<f", 5}};
  for (const Case &c : cases) {
    const char *m = FindLocalScriptMarker(c.text);
    EXPECT_EQ(m == nullptr ? -1 : static_cast<int>(m - c.text), c.at) << c.text;
  }
}

TEST_F(Lines, HereDocumentWithoutItsEndEndsTheBuild) {
  write("s.bld", "t:\n\tcmd <<\nline\n");
  // The code is 6 here, against 5 for a file that can't be opened.
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "s.bld", 1, 1, 0); }), 6);
  EXPECT_NE(g_output.find("Unexpected EOF encountered in command script"), std::string::npos);
}

TEST_F(Lines, BuiltinRulesReadCleanly) {
  READ_INI(ctx_, nullptr, 1, 0);
  EXPECT_EQ(g_output, "");
  EXPECT_EQ(macro("_GetOpts"), "-q -w");
  EXPECT_EQ(macro("GETOPTS"), "-q -w");
  Symbol *obj = nullptr;
  // Several inference rules may produce "obj", so the name alone is not enough and the dependency
  // must be "c" as well. nextlistsym takes the previous symbol and starts over with null.
  for (Symbol *s = nextlistsym(ctx_, 14, nullptr); s != nullptr; s = nextlistsym(ctx_, 14, s)) {
    auto *r = static_cast<RuleInfo *>(s->value);
    if (std::string(s->name) == "obj" && texts(&r->deps) == std::vector<std::string>{"c"}) obj = s;
  }
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(bigset_member(ATTR_INIT_FILE, &obj->attrs));
  EXPECT_EQ(ops(&static_cast<RuleInfo *>(obj->value)->ops),
            std::vector<std::string>{"\t$(CC) $(CFLAGS) -c -Fo$(_Target) $(_Source)"});
  // Under this symbol type the value pointer carries a plain number, so it is compared as an
  // integer and must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<intptr_t>(looksym(ctx_, ".cpy", 27, nullptr)->value), 33);
  EXPECT_EQ(reinterpret_cast<intptr_t>(looksym(ctx_, ".", 27, nullptr)->value), 28);
  EXPECT_STREQ(static_cast<char *>(looksym(ctx_, ".c", 38, nullptr)->value), ".obj");
  EXPECT_STREQ(static_cast<char *>(looksym(ctx_, ".def", 38, nullptr)->value), ".sym");
  EXPECT_NE(looksym(ctx_, ".h", 41, nullptr), nullptr);
  Symbol *hdr = looksym(ctx_, ".c", 36, nullptr);
  ASSERT_NE(hdr, nullptr);
  auto *chain = static_cast<RegexChain *>(hdr->value);
  ASSERT_NE(chain, nullptr);
  // The blanks before and after "#" are part of the check. The two marks enclose the file name
  // without its quotes.
  const char *line = "  #  include \"x/y.h\"";
  ASSERT_EQ(regex_exec(line, chain->prog), 1);
  ASSERT_NE(regex_mark2, nullptr);
  EXPECT_EQ(std::string(regex_mark1, regex_mark2), "x/y.h");
  Symbol *mod = looksym(ctx_, ".mod.def", 36, nullptr);
  ASSERT_NE(mod, nullptr);
  // More than one pattern hangs on this suffix, linked through next.
  ASSERT_NE(static_cast<RegexChain *>(mod->value)->next, nullptr);
  // The link rule keeps its response file.
  Symbol *exe = nullptr;
  for (Symbol *s = nextlistsym(ctx_, 14, nullptr); s != nullptr; s = nextlistsym(ctx_, 14, s))
    if (std::string(s->name) == "exe") exe = s;
  ASSERT_NE(exe, nullptr);
  VListNode node{};
  auto *rec = static_cast<OpLine *>(vl_first(&static_cast<RuleInfo *>(exe->value)->ops, &node));
  // The marker is cut out of the command, but the "@" in front of it stays.
  EXPECT_STREQ(OpLineText(rec), "\tlink $(LFLAGS) @");
  auto *script = static_cast<LocalScript *>(rec->scripts);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(ops(&script->lines),
            (std::vector<std::string>{"$[Separators,\"+ \\n\",$(_Sources)]", "$(_TargRoot);"}));
}

TEST_F(Lines, ToolsIniSections) {
  // Each builder takes the sections that set Q, T and R; a header may list several names, as the
  // one for T does. [NMAKE] and [ MAKE ] add N and M for their own builder, the latter despite the
  // blanks in its brackets. "[QARN" without its bracket opens no section, so BAD stays in the
  // skipped part under [other].
  write("tools.ini",
        "[QARN]\nQ = 1\n[NMAKE]\nN = 1\n[ MAKE ]\nM = 1\n[other]\nO = 1\n[QARN TREVALON]\nT = 1\n"
        "[RAZOZURU]\nR = 1\nrule:\n\tcmd\n[other]\n[QARN\nBAD = 1\n");
  struct Case {
    uint16_t builder;
    std::set<std::string> defined;
  } cases[] = {
      {BUILDER_NATIVE, {"Q", "T", "R"}},
      {BUILDER_NMAKE, {"Q", "N", "T", "R"}},
      {BUILDER_MAKE, {"Q", "M", "T", "R"}},
  };
  for (const Case &c : cases) {
    FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = capture;
    GLOBALSETTING(ctx_, GS_SIGNON, 0);
    g_output.clear();
    ctx_->builder_type = c.builder;
    READ_INI(ctx_, nullptr, 0, 1);
    std::set<std::string> got;
    // O and BAD are in the list so that a definition from a skipped section makes the sets differ.
    for (const char *n : {"Q", "N", "M", "O", "T", "R", "BAD"})
      if (looksym(ctx_, n, 1, nullptr) != nullptr) got.insert(n);
    EXPECT_EQ(got, c.defined) << c.builder;
    EXPECT_NE(rule("RULE"), nullptr);
    EXPECT_EQ(g_output, "");
    EXPECT_TRUE(bigset_member(ATTR_INIT_FILE, &looksym(ctx_, "Q", 1, nullptr)->attrs));
  }
  // The file read as TOOLS.INI is not read again as a script.
  EXPECT_EQ(READMF(ctx_, "tools.ini", 1, 1, 0), 0);
}

TEST_F(Lines, ToolsIniFromTheInitDirectory) {
  std::filesystem::create_directory("cfg");
  // The lower-case header shows that the case of section names does not matter.
  write("cfg/tools.ini", "[qarn]\nFROM_INIT = 1\n");
  InstanceSetenv("INIT", (dir_ / "cfg").c_str());
  READ_INI(ctx_, nullptr, 0, 1);
  EXPECT_EQ(macro("FROM_INIT"), "1");
}

TEST_F(Lines, MissingScriptsAndDefaults) {
  // The fourth argument decides about a missing file: with 0 READMF just returns 0, with 1 it ends
  // the build with code 5.
  EXPECT_EQ(READMF(ctx_, "none.bld", 1, 0, 0), 0);
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "none.bld", 1, 1, 0); }), 5);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  ctx_->output_cb = capture;
  write("proj.mak", "MAK = 1\n");
  EXPECT_EQ(READMF(ctx_, "proj", 1, 1, 0), 1);  // the default extension
  EXPECT_EQ(macro("MAK"), "1");
  EXPECT_EQ(macro("_Script"), (dir_ / "proj.mak").string());
  EXPECT_EQ(READMF(ctx_, "builtins", 0, 1, 0), 0);  // a missing default builtins file is silent
  // The same arguments with a name other than "builtins" are not forgiven.
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { READMF(c, "mine", 0, 1, 0); }), 5);
}

}  // namespace
}  // namespace reader_test
