// The operation-list printer reads back into the same list; the job build script carries its
// sections in order.
#include <cstdarg>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/make/jobscript.h"
#include "engine/make/oplist.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

// OpListOutputFn has no argument for user data, so collect() can reach its buffer only through a
// global; print() empties it before each run.
std::string g_printed;

int collect(GlobalSymTab *, const char *fmt, va_list ap) {
  char buf[4096];
  // vsnprintf returns the full length even when it cuts the text, so a piece of 4096 characters or
  // more would make the count check in print() fail.
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_printed += buf;
  return n;
}

// An in-memory target for JobWriter that can fail at a chosen write. With fail_at at -1 no write
// matches, because the counter starts at 0.
struct StringWriter {
  std::string text;
  int fail_at = -1;  // the write that fails, counted from 0
  int writes = 0;
};

int write_text(void *arg, const char *text) {
  auto *w = static_cast<StringWriter *>(arg);
  // The counter goes up for the failing write as well, so a section that stops at once leaves
  // writes at fail_at + 1. The failing write adds no text.
  if (w->writes++ == w->fail_at) return 1;
  w->text += text;
  return 0;
}

class OpList : public reader_test::Reader {
 protected:
  std::string print(const char *target, const char *indent = nullptr) {
    g_printed.clear();
    RuleInfo *r = rule(target);
    EXPECT_NE(r, nullptr);
    int n = PrintOperationList(ctx_, collect, &r->ops, indent);
    // Checks that the returned count is the sum of what the callback reported, here the size of
    // the collected text.
    EXPECT_EQ(n, static_cast<int>(g_printed.size()));
    return g_printed;
  }
  // Replaces the context with a fresh one, so that a second read starts without the first script's
  // symbols. The capture callback has to be installed again after INITSYM.
  void renew() {
    FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    g_output.clear();
  }
};

// Prints a parsed rule, reads the printed lines into a new context and compares both the second
// printing and the symbol dump with the first. The script covers a group, a loop, a line with two
// here-documents and an unnamed one.
TEST_F(OpList, PrintedListReadsBackIntoTheSameList) {
  const char *script =
      "t: a b\n"
      "\t@-3 cc $?\n"
      "\t{\n"
      "\t\tg $?\n"
      "\t\t%if 1\n"
      "\t\tin\n"
      "\t\t%endif\n"
      "\t}\n"
      "\t%ForEach F in x y\n"
      "\t\techo $(F)\n"
      "\t%EndFor\n"
      "\tlink <<resp.lnk mid <<\n"
      "$(OBJS)\n"
      "!obj $?\n"
      "<<KEEP\n"
      "two\n"
      "<<NOKEEP tail\n"
      "\tlast <<\n"
      "x\n"
      "<<\n";
  read(script);
  std::string first = print("t");
  EXPECT_EQ(first,
            "\t@-3 cc $?\n"
            "\t{\n"
            "\t\tg $?\n"
            "\t\t%if 1\n"
            "\t\tin\n"
            "\t\t%endif\n"
            "\t}\n"
            "\t%ForEach F in x y\n"
            "\t\techo $(F)\n"
            "\t%EndFor\n"
            "\tlink <<resp.lnk mid <<\n"
            "$(OBJS)\n"
            "!obj $?\n"
            "<<KEEP\n"
            "two\n"
            "<<NOKEEP tail\n"
            "\tlast <<\n"
            "x\n"
            "<<\n");
  // Taken before renew(), which frees the context being described.
  std::string before = dump();
  renew();
  // The printer gives the operations without the rule's dependency line, so that line is put back
  // by hand.
  read("t: a b\n" + first);
  EXPECT_EQ(print("t"), first);
  EXPECT_EQ(dump(), before);
}

TEST_F(OpList, IndentCallbackRecordsAndTheContextsOutput) {
  read("t:\n\tone\n");
  // The printer tests this pointer against null and does not call it, so the value 1 is enough to
  // make a callback record.
  AddCallbackOp(&rule("t")->ops, 1, reinterpret_cast<OpCallback>(1), nullptr);
  // The indent stands before the text of an ordinary line, whose tab is part of that text, but
  // after the tab that the printer adds for a callback record.
  EXPECT_EQ(print("t", "> "), "> \tone\n\t> # [internal function call]\n");
  g_output.clear();
  EXPECT_EQ(PrintOperationList(nullptr, nullptr, &rule("t")->ops, nullptr), 0);
  EXPECT_EQ(g_output, "\tone\n\t# [internal function call]\n");
  GLOBALSETTING(ctx_, GS_QUIET, 1);
  g_output.clear();
  PrintOperationList(ctx_, nullptr, &rule("t")->ops, nullptr);
  EXPECT_EQ(g_output, "");
}

TEST_F(OpList, JobScriptSectionsInOrder) {
  cmdline_globalsetting(ctx_, GS_IGNORE, 1);  // given only on the command line: not written
  read(".KeepTemp\n.NoExtraLine\n.Silent\n.Archive LIB(arch.zip)\n.Archive OPT(arch.zip -x)\n"
       ".SOURCE src;inc .c\n"
       "USED = u\nUNUSED = n\nCC = cl\n"
       "{tag -def A=1 -c cc it}prog: a.c\n\tcc $(CC) $(USED)\n\t%do helper\n\t%do helper\n"
       "\t%do absent\n"
       "helper:\n\thelp $@\n\t%do deeper\n"
       "deeper:\n\tdeep\n"
       ".INIT:\n\tinit\n");
  // The role must be master before the targets are written, since the printer marks macro
  // references for that role only. Clearing the references and the keep setting first leaves just
  // the marks made by this writing.
  ctx_->role = ROLE_MASTER;
  ClearMacroReferences(ctx_);
  GLOBALSETTING(ctx_, GS_KEEP_UNREF_MACROS, 0);
  StringWriter w;
  JobWriter jw{write_text, &w};
  EXPECT_EQ(WriteJobDirectives(ctx_, &jw), 0);
  NameList done = nullptr;
  Symbol *prog = looksym(ctx_, "prog", 10, nullptr);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(WriteJobTargets(ctx_, "prog", prog, 1, &jw, &done), 0);
  // Comes after the targets, because printing their lines is what marks CC and USED as referenced.
  EXPECT_EQ(WriteJobMacros(ctx_, &jw, 1, 1), 0);
  FREE_NAMELIST(&done);
  const std::string &t = w.text;
  std::vector<std::string> in_order = {
      "\n\n# Miscellaneous Directives:\n#\n",
      ".NoExtraLine\n",
      ".KeepTemp\n",
      ".Silent\n",
      "\n\n# Archive Directives:  .ArcFile, .Archive, .Library, .Override, .ZipFile\n#\n",
      "\n\n# Path and Source directives:\n#\n.SOURCE src;inc .C\n",
      "\n\n# TARGET:  prog\n#\n{tag; -def A=1; -c cc it}prog:\n\t@%cd ",
      " #avoid line continuation\n\tcc $(CC) $(USED)\n\t%do helper\n\t%do helper\n\t%do absent\n",
      "\n\n\n# TARGET:  helper\n#\nhelper:\n\thelp $@\n\t%do deeper\n",
      "\n\n\n# TARGET:  deeper\n#\ndeeper:\n\tdeep\n",
      "\n\n# TARGET:  .INIT\n#\n.INIT:\n\tinit\n",
      "\n\n# Macro Definitions:\n#\n",
  };
  // Each search starts behind the previous match, so the pieces must appear in this order and not
  // merely somewhere in the text.
  size_t at = 0;
  for (const std::string &piece : in_order) {
    size_t found = t.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << piece << "\n" << t;
    at = found + piece.size();
  }
  EXPECT_NE(t.find(".Archive LIB(arch.zip -r)\n"), std::string::npos) << t;
  EXPECT_NE(t.find(".Archive OPT(arch.zip -x)\n"), std::string::npos) << t;
  EXPECT_EQ(t.find(".Ignore"), std::string::npos) << t;
  EXPECT_EQ(t.find("TARGET:  absent"), std::string::npos) << t;
  // The second search starts one character past the first match: helper is asked for twice but may
  // be written once.
  EXPECT_EQ(t.find("TARGET:  helper", t.find("TARGET:  helper") + 1), std::string::npos) << t;
  std::string macros = t.substr(t.find("# Macro Definitions"));
  EXPECT_NE(macros.find("USED=u\n"), std::string::npos) << macros;
  EXPECT_NE(macros.find("CC=cl\n"), std::string::npos) << macros;
  EXPECT_EQ(macros.find("UNUSED="), std::string::npos) << macros;
}

// The group in the rule turns GS_KEEP_UNREF_MACROS on while it is printed, so UNUSED is written
// although no line uses it.
TEST_F(OpList, GroupsMakeTheJobCarryEveryMacroAndAFailedWriteEndsTheSection) {
  read("USED = u\nUNUSED = n\nt:\n\t{\n\t\tcc $(USED)\n\t}\n");
  ctx_->role = ROLE_MASTER;
  ClearMacroReferences(ctx_);
  GLOBALSETTING(ctx_, GS_KEEP_UNREF_MACROS, 0);
  StringWriter w;
  JobWriter jw{write_text, &w};
  NameList done = nullptr;
  EXPECT_EQ(WriteJobTargets(ctx_, "t", looksym(ctx_, "t", 10, nullptr), 0, &jw, &done), 0);
  EXPECT_EQ(WriteJobMacros(ctx_, &jw, 1, 1), 0);
  EXPECT_NE(w.text.find("UNUSED=n\n"), std::string::npos) << w.text;
  EXPECT_EQ(w.text.find("@%cd"), std::string::npos) << w.text;
  // Fails the first six writes in turn. With fail at 2, two writes succeed, the third returns 1,
  // and the count must stay at 3.
  for (int fail = 0; fail < 6; ++fail) {
    StringWriter f;
    f.fail_at = fail;
    JobWriter fj{write_text, &f};
    EXPECT_EQ(WriteJobTargets(ctx_, "t", looksym(ctx_, "t", 10, nullptr), 1, &fj, &done), 1) << fail;
    EXPECT_EQ(f.writes, fail + 1) << "writes after the failure: " << fail;
  }
  FREE_NAMELIST(&done);
}

}  // namespace
