// Usage and help screens, and the symbol-table listing.
#include "engine/script/usage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/make/runcmd.h"
#include "engine/script/reader_fixture.h"
#include "engine/script/symdump.h"

namespace {

using reader_test::g_output;

// Runs the help, usage and listing functions on the fixture's context and compares the text
// gathered in g_output with the expected screens. A test that prints a second screen clears
// g_output first, or the old text would be compared too. The builder type, the program name and
// the once-per-run setting are set directly in ctx_. The viewer test puts a fake in place of the
// command runner, so no viewer is started.
class Help : public reader_test::Reader {
 protected:
  // Splits the output at its new lines: "a\n\nb\n" gives "a", "" and "b". The last new line adds
  // no entry, so the size is the number of printed lines, blank ones included.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(g_output);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(Help, NativeBoxPrintsItsSectionsInAsciiOnly) {
  ShowHelp(ctx_);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 79u) << g_output;
  // Read as unsigned char, a leftover box character such as 0xda compares as 218; as a signed char
  // it would be negative and pass.
  for (unsigned char c : g_output) EXPECT_LT(c, 0x80);
  // Corners and tees became "|" and "-".
  EXPECT_EQ(got.front(), "|" + std::string(76, '-') + "|");
  EXPECT_EQ(got.back(), got.front());
  const char *sections[] = {"BUILT-IN FUNCTIONS", "BUILT-IN OPERATIONS", "COMMAND-LINE OPTIONS",
                            "CONDITIONAL CONSTRUCTS", "CONTEXT MACROS", "%FOREACH LOOPS",
                            "OPERATION-LINE MODIFIERS", "REVISION REFERENCE MACROS",
                            "SYSTEM MACROS", "TRANSFORMATION MACROS"};
  // Each search starts at the previous hit, so the headings must also come in this order. After a
  // missing one, at is npos and the later searches fail too.
  size_t at = 0;
  for (const char *s : sections) {
    size_t pos = g_output.find(s, at);
    EXPECT_NE(pos, std::string::npos) << s;
    at = pos;
  }
  EXPECT_NE(g_output.find("build [macro_name=value...] [flag [argument]...] [target...]"),
            std::string::npos);
  // The drawn table itself holds the box characters the conversion removes.
  std::string drawn;
  for (const char *const *l = help_box_lines(); *l != nullptr; ++l) drawn += *l;
  EXPECT_NE(drawn.find('\xda'), std::string::npos);
  EXPECT_NE(drawn.find('\xc5'), std::string::npos);
}

TEST_F(Help, EmulationsPrintTheirOptionLists) {
  ctx_->builder_type = BUILDER_NMAKE;
  ShowHelp(ctx_);
  std::vector<std::string> got = lines();
  // 131 holds new lines of its own: 17 messages, 19 printed lines.
  ASSERT_EQ(got.size(), 19u) << g_output;
  EXPECT_EQ(got[1], "Syntax:  BUILD [macroname=\"value\"] [options] [makefiles] [targets]");
  EXPECT_EQ(got[3], "                  Command Line Options:  MS-Nmake Emulation");
  EXPECT_EQ(got[4], "");
  EXPECT_EQ(got[5], "@ file  Includes command file.        /I         Ignores exit codes.");
  EXPECT_EQ(got[13], "/C  Selects silent mode.              /Q         Selects query mode.");
  EXPECT_EQ(got.back(), "/HELP   Invokes MS QuickHelp.         /X file    Sends error messages to file.");
  g_output.clear();
  ctx_->builder_type = BUILDER_MAKE;
  ShowHelp(ctx_);
  EXPECT_EQ(g_output,
            "\nSyntax:  BUILD [macroname=\"value\"] [options] <makefile>\n\n"
            "Command Line Options:  MS-Make Emulation\n"
            "/D        Debug Build Mode.      /M           MS-Make Emulation.\n"
            "/HELP     Display Help.          /N           No-Execution Build.\n"
            "/I        Ignore ExitCodes.      /S           Silent Mode.\n");
}

TEST_F(Help, UsageIsShownOncePerRunAndNamesTheScanner) {
  // The first call puts the dash before "zz" and prints both lines; the second prints nothing, so
  // the expected text is that of one call.
  ShowUsage(ctx_, "zz");
  ShowUsage(ctx_, nullptr);
  EXPECT_EQ(g_output,
            "Build:  Unknown flag \"-zz\"\n"
            "Usage:  build [macro=string...] [flag [argument]...] [target...]\n");
  g_output.clear();
  // With the setting cleared, the next call prints again, now without the "Unknown flag" line
  // because it gets no flag text.
  GLOBALSETTING(ctx_, GS_USAGE_SHOWN, 0);
  mem_free(ctx_->program_name);
  ctx_->program_name = mem_strdup("quorix");
  ShowUsage(ctx_, nullptr);
  EXPECT_EQ(g_output, "Usage:  quorix [macro=string...] [flag [argument]...] [scan_list]\n");
}

int g_viewer_status;
std::string g_viewer_command;
// Keeps the command text for the test and plays the status chosen. For -1 it sets last_exec_error
// to 2 and returns 1, so only that field tells a failed start from a viewer that ran and returned
// 1.
int fake_viewer(GlobalSymTab *ctx, const char *cmd, int, int) {
  g_viewer_command = cmd;
  ctx->last_exec_error = g_viewer_status < 0 ? 2 : 0;
  return g_viewer_status < 0 ? 1 : g_viewer_status;
}

TEST_F(Help, HelpViewerFallsBackToTheBuiltInHelp) {
  // The old runner is put back at the end, since the fake would otherwise stay in force for later
  // tests.
  RunCommandFn old = SetRunCommand(fake_viewer);
  ctx_->builder_type = BUILDER_MAKE;
  for (int status : {0, 3, -1}) {
    g_viewer_status = status;
    g_output.clear();
    RunQuickHelp(ctx_);
    EXPECT_EQ(g_viewer_command, "qh -q -u MAKE");
    // The built-in list must appear exactly when the status is not 0: a viewer that ran and
    // returned 3 counts as failed, like one that did not start.
    EXPECT_EQ(g_output.find("MS-Make Emulation") != std::string::npos, status != 0) << status;
  }
  SetRunCommand(old);
}

// The listing of a small script, whole.
TEST_F(Help, SymbolTableListing) {
  read("zeta = last\n"
       "Alpha = first\n"
       "empty =\n"
       ".LIBRARY NOCASE mylib.lib\n"
       ".SOURCE.c : src;lib\n"
       ".SUFFIXES : .obj .c\n"
       "prog.exe : {a;b} main.obj util.obj\n"
       "\tlink $**\n"
       "\techo done\n"
       "long : aaaaaaaaaa.obj bbbbbbbbbb.obj cccccccccc.obj dddddddddd.obj eeeeeeeeee.obj "
       "ffffffffff.obj\n"
       "dbl :: x\n"
       "dbl :: y\n"
       "\tmake y\n"
       ".c.obj:\n"
       "\tcc -c $<\n"
       ".asm.obj:\n");
  defsym(ctx_, ".h", 22);  // a path declaration without directories
  g_output.clear();
  DumpSymbolTable(ctx_);
  // The macros section holds the predefined ones too: check its order on the script's own.
  size_t a = g_output.find("\tAlpha = first\n"), e = g_output.find("\tempty = \n"),
         z = g_output.find("\tzeta = last\n");
  ASSERT_NE(a, std::string::npos) << g_output;
  EXPECT_LT(a, e);
  EXPECT_LT(e, z);
  std::string rest = g_output.substr(g_output.find("\nARCHIVE, COMPRESSION FILE"));
  // Rules are sorted by target, but the two dbl entries keep their script order. The sources of
  // long break after the fourth with a backslash.
  EXPECT_EQ(rest,
            "\nARCHIVE, COMPRESSION FILE, AND LIBRARY DECLARATIONS:\n\n"
            "\tLIBRARY NOCASE MYLIB.LIB\n"
            "\nPATH DECLARATIONS:\n\n"
            "\t.SOURCE src;lib .C\n"
            "\t.SOURCE NONE .H\n"
            "\nEXPLICIT RULES:\n\n"
            "\tdbl :: x\n"
            "\tdbl :: y\n"
            "\t\tmake y\n"
            "\tlong : aaaaaaaaaa.obj bbbbbbbbbb.obj cccccccccc.obj dddddddddd.obj\\\n"
            "\t\t eeeeeeeeee.obj ffffffffff.obj\n"
            "\tprog.exe : {a;b} main.obj util.obj\n"
            "\t\tlink $**\n"
            "\t\techo done\n"
            "\nSUFFIX DEPENDENCIES:\n\n"
            "\t.DEFAULT : .obj .c\n"
            "\nGENERALIZED RULES:\n\n"
            "\tTo build a .obj file from a .c file:\n"
            "\t\tcc -c $<\n"
            "\tGeneralized rule \".asm.obj:\" has no operation line(s).\n"
            "\n");
}

}  // namespace
