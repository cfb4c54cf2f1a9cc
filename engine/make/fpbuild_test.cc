// Builds of scripts with .Footprint declarations through the run driver: the implicit stamps
// and the footprint's say in the out-of-date decision. A fake command runner "compiles" by
// writing an OMF object (or an ELF file for the link step).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/make/fprec.h"
#include "engine/make/mkpass.h"
#include "engine/make/omf_fixture.h"
#include "engine/make/runcmd.h"
#include "engine/make/stampcmd.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

// Commands handed to the fake runner, in the order they arrive. build() clears the list before
// each run, so an empty list after a build means that no command was needed.
std::vector<std::string> g_commands;

// Records the command before acting on it, so a failing command is listed too. The output file is
// the word after the last space: "cc t.c t.obj" writes t.obj. Commands other than the three kinds
// handled here succeed without touching a file.
int fake_runner(GlobalSymTab *, const char *command, int, int) {
  std::string c = command;
  g_commands.push_back(c);
  if (c.rfind("cc ", 0) == 0) {
    std::string out = c.substr(c.rfind(' ') + 1);
    omf_test::write_file(out, omf_test::object(out));
  } else if (c == "link") {
    omf_test::write_file("prog", {0x7F, 'E', 'L', 'F', 1, 2, 3});
  } else if (c == "fail") {
    return 1;
  }
  return 0;
}

// A packed DOS time: year offset 14, month 3, day 5, hour 7, minute 3 and 4 units of two seconds.
// Adding 10 therefore moves it 20 seconds on, and subtracting 1u << 16 moves it back one day.
constexpr DosTime kT1 = (14u << 25) | (3u << 21) | (5u << 16) | (7u << 11) | (3u << 5) | 4u;

class FpBuild : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    // The previous runner is kept so that TearDown can put it back; otherwise later tests in the
    // same process would run their commands through the fake.
    old_ = SetRunCommand(fake_runner);
    g_commands.clear();
  }
  void TearDown() override {
    SetRunCommand(old_);
    Reader::TearDown();
  }
  // Each call starts with a new symbol table, so footprints cached by an earlier build are gone
  // and only the files on disk carry over. That lets a test call it repeatedly to see what the
  // next run would do.
  int build(const std::string &script, const std::vector<std::string> &targets, bool rebuild = false) {
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    SETGLOBALSYMTABPTR(ctx_);
    ctx_->output_cb = reader_test::capture;
    g_output.clear();
    g_commands.clear();
    read(script);
    // Set after INITSYM and the script read, so that neither can reset it before the targets are
    // made.
    if (rebuild) GLOBALSETTING(ctx_, GS_REBUILD, 1);
    NameList list = nullptr;
    for (const std::string &t : targets) append_namelist(&list, t.c_str(), 0);
    int code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, list); });
    FREE_NAMELIST(&list);
    // The helper's -100 is mapped to 0, so tests can compare with plain exit codes.
    return code == -100 ? 0 : code;
  }
  // Reads the footprint stored in a file and returns its source names with their recorded times. A
  // failed read and a footprint without sources both give an empty map. As a side effect text_
  // receives the footprint's text, copied before the data is freed.
  std::map<std::string, uint32_t> sources(int method, const char *path) {
    FootprintData d{};
    std::map<std::string, uint32_t> out;
    if (ReadFootprint(method, path, &d.stamp, &d.text, &d.defs, &d.refs, &d.srcs) == 0 && d.srcs != nullptr) {
      HashIter it{};
      for (HashEntry *e = hashtab_next(d.srcs, &it); e != nullptr; e = hashtab_next(d.srcs, &it))
        out[e->key] = static_cast<FootprintEntry *>(hashtab_data(e))->time;
    }
    text_ = d.text != nullptr ? d.text : "";
    FreeFootprintData(&d);
    return out;
  }
  RunCommandFn old_ = nullptr;
  std::string text_;
};

const char kScript[] =
    ".Footprint OMF .obj\n"
    "t.obj: t.c h.h\n"
    "\tcc t.c t.obj\n";

TEST_F(FpBuild, FirstBuildStampsAndFootprintDecidesLaterBuilds) {
  write("t.c", "c");
  write("h.h", "h");
  ASSERT_EQ(stime("t.c", kT1), 0);
  // The two sources get different times, so the comparison below also proves that each name is
  // recorded with its own time.
  ASSERT_EQ(stime("h.h", kT1 + 10), 0);
  ASSERT_EQ(build(kScript, {"t.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>{"cc t.c t.obj"});
  EXPECT_EQ(sources(1, "t.obj"), (std::map<std::string, uint32_t>{{"t.c", kT1}, {"h.h", kT1 + 10}}));
  // Up to date: nothing runs.
  ASSERT_EQ(build(kScript, {"t.obj"}), 0) << g_output;
  EXPECT_TRUE(g_commands.empty());
  // A source set back to an older time: no rebuild by default, a rebuild with GS_REBUILD.
  ASSERT_EQ(stime("t.c", kT1 - (1u << 16)), 0);
  ASSERT_EQ(build(kScript, {"t.obj"}), 0) << g_output;
  EXPECT_TRUE(g_commands.empty());
  ASSERT_EQ(build(kScript, {"t.obj"}, true), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>{"cc t.c t.obj"});
  EXPECT_EQ(sources(1, "t.obj")["t.c"], kT1 - (1u << 16));
  // With GS_REBUILD a source newer than the target but exactly as recorded does not rebuild.
  DosTime target_time = mtime("t.obj", nullptr);
  ASSERT_EQ(ObjStampCommand(ctx_, "t.obj -s t.c h.h"), 0);
  // Now t.obj is older than both sources. Stamping again must leave this file time alone, because
  // the plain build further down rebuilds only on account of it.
  ASSERT_EQ(stime("t.obj", kT1 - (2u << 16)), 0);
  ASSERT_EQ(ObjStampCommand(ctx_, "t.obj -s t.c h.h"), 0);
  ASSERT_EQ(build(kScript, {"t.obj"}, true), 0) << g_output;
  EXPECT_TRUE(g_commands.empty()) << target_time;
  ASSERT_EQ(build(kScript, {"t.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands.size(), 1u);
  // A dependent the footprint does not record rebuilds.
  write("n.h", "n");
  // n.h is older than the object just built, so file times alone would give no reason to rebuild;
  // the missing record does.
  ASSERT_EQ(stime("n.h", kT1), 0);
  std::string more = ".Footprint OMF .obj\nt.obj: t.c h.h n.h\n\tcc t.c t.obj\n";
  ASSERT_EQ(build(more, {"t.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(sources(1, "t.obj").count("n.h"), 1u);
  ASSERT_EQ(build(more, {"t.obj"}), 0) << g_output;
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(FpBuild, TargetMadeByAGeneralizedRuleGetsTheRulesStamp) {
  write("g.c", "c");
  ASSERT_EQ(stime("g.c", kT1), 0);
  // g.obj has no commands of its own; they come from the .c.obj rule, and the stamp has to come
  // along with them. The suffix is declared here without its dot and still applies to g.obj.
  std::string script = ".Footprint OMF obj\n.c.obj:\n\tcc $< $@\ng.obj: g.c\n";
  ASSERT_EQ(build(script, {"g.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>{"cc g.c g.obj"});
  EXPECT_EQ(sources(1, "g.obj"), (std::map<std::string, uint32_t>{{"g.c", kT1}}));
}

TEST_F(FpBuild, ChangedCreationOptionRebuilds) {
  write("t.c", "c");
  write("h.h", "h");
  ASSERT_EQ(stime("t.c", kT1), 0);
  ASSERT_EQ(stime("h.h", kT1), 0);
  std::string o1 = ".Footprint OMF .obj\n{-c;-O1}t.obj: t.c h.h\n\tcc t.c t.obj\n";
  std::string o2 = ".Footprint OMF .obj\n{-c;-O2}t.obj: t.c h.h\n\tcc t.c t.obj\n";
  ASSERT_EQ(build(o1, {"t.obj"}), 0) << g_output;
  ASSERT_EQ(g_commands.size(), 1u);
  // Called for its side effect: it loads text_ for the next check.
  sources(1, "t.obj");
  EXPECT_EQ(text_, "-O1");
  ASSERT_EQ(build(o1, {"t.obj"}), 0) << g_output;
  EXPECT_TRUE(g_commands.empty());
  // Only the option differs from the last build and no file has changed, so the rebuild comes from
  // comparing the recorded text "-O1" with "-O2".
  ASSERT_EQ(build(o2, {"t.obj"}), 0) << g_output;
  EXPECT_EQ(g_commands.size(), 1u);
  sources(1, "t.obj");
  EXPECT_EQ(text_, "-O2");
}

TEST_F(FpBuild, ExecutableStampWarnsAboutPartsBuiltFromDifferentHeaders) {
  write("h.h", "h");
  for (const char *o : {"a.obj", "b.obj"}) omf_test::write_file(o, omf_test::object(o));
  ASSERT_EQ(stime("h.h", kT1), 0);
  ASSERT_EQ(ObjStampCommand(ctx_, "a.obj -s h.h"), 0);
  // The header moves on between the two stamps, so a.obj records kT1 and b.obj records kT1 + 30
  // for the same h.h.
  ASSERT_EQ(stime("h.h", kT1 + 30), 0);
  ASSERT_EQ(ObjStampCommand(ctx_, "b.obj -s h.h"), 0);
  ASSERT_EQ(build(".Footprint OMF .obj\n.Footprint BIN prog\nprog: a.obj b.obj\n\tlink\n", {"prog"}), 0) << g_output;
  EXPECT_EQ(g_commands, std::vector<std::string>{"link"});
  EXPECT_NE(g_output.find("\nWARNING: "), std::string::npos) << g_output;
  // The search text leaves out the two part names, since either part may be named first.
  EXPECT_NE(g_output.find(" were built from\ndifferent versions of h.h\n\n"), std::string::npos) << g_output;
  DosTime t1 = kT1, t2 = kT1 + 30;
  EXPECT_NE(g_output.find(std::string("    ") + dostime_text(&t1) + "  h.h  used in a.obj\n"), std::string::npos) << g_output;
  EXPECT_NE(g_output.find(std::string("    ") + dostime_text(&t2) + "  h.h  used in b.obj\n"), std::string::npos) << g_output;
  // The rule for prog lists only the objects; h.h reaches its footprint through theirs.
  EXPECT_EQ(sources(2, "prog").count("h.h"), 1u);
}

TEST_F(FpBuild, FailedOrShownBuildsAreNotStamped) {
  write("t.c", "c");
  std::string fail = ".Footprint OMF .obj\nt.obj: t.c\n\tcc t.c t.obj\n\tfail\n";
  // The cc line has already written t.obj when the next command fails, so the empty footprint
  // shows that the stamp, which comes after the rule's commands, was not reached.
  ASSERT_EQ(build(fail, {"t.obj"}), 5) << g_output;
  EXPECT_TRUE(sources(1, "t.obj").empty());
  std::string ignored = ".Footprint OMF .obj\nt.obj: t.c\n\tcc t.c t.obj\n\t-fail\n";
  // Removes what the failed build may have left, so that the next build has to run its commands.
  std::filesystem::remove("t.obj");
  ASSERT_EQ(build(ignored, {"t.obj"}), 0) << g_output;
  EXPECT_EQ(sources(1, "t.obj").size(), 1u);
  omf_test::write_file("t.obj", omf_test::object("t.obj"));
  // Older than t.c, which makes the unstamped object out of date for the run below.
  ASSERT_EQ(stime("t.obj", kT1 - (1u << 16)), 0);
  // Repeats the setup of build() by hand, because GS_NOEXECUTE has to be set between reading the
  // script and making the target.
  if (ctx_ != nullptr) FreeSymTab(ctx_);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  SETGLOBALSYMTABPTR(ctx_);
  ctx_->output_cb = reader_test::capture;
  g_output.clear();
  read(kScript);
  GLOBALSETTING(ctx_, GS_NOEXECUTE, 1);
  // kScript also depends on h.h, which this test has not created until now.
  write("h.h", "h");
  NameList list = nullptr;
  append_namelist(&list, "t.obj", 0);
  exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, list); });
  FREE_NAMELIST(&list);
  EXPECT_NE(g_output.find("%ObjStamp t.obj ....\n"), std::string::npos) << g_output;
  // The stamp command was shown but not carried out, so the object still has no footprint.
  EXPECT_TRUE(sources(1, "t.obj").empty());
}

// A rule's footprint method follows the methods declared when the stamps are added, also when
// they are added again after a declared method is gone.
TEST_F(FpBuild, AddedStampsGiveEachRuleTheMethodDeclaredThen) {
  read(".Footprint OMF .obj\nt.obj: t.c\n\tcc t.c t.obj\nprog: t.obj\n\tlink\n");
  ADDIMPLICITSTAMPS(ctx_);
  ASSERT_NE(rule("t.obj"), nullptr);
  EXPECT_EQ(rule("t.obj")->u1, 1);
  // No declared method covers prog, so its rule gets 0.
  EXPECT_EQ(rule("prog")->u1, 0);
  std::vector<Symbol *> methods;
  HashIter it{};
  // The symbols are collected first and freed afterwards, because freeing them during the walk
  // could pull the current entry from under the iterator.
  for (Symbol *s = walksym(ctx_, 24, &it, 0); s != nullptr; s = walksym(ctx_, 24, &it, 0)) methods.push_back(s);
  ASSERT_FALSE(methods.empty());
  for (Symbol *s : methods) freesym(ctx_, s);
  ADDIMPLICITSTAMPS(ctx_);
  // The second pass has to write 0 over the earlier 1; setting u1 only when a method matches would
  // leave the stale value.
  EXPECT_EQ(rule("t.obj")->u1, 0);
  EXPECT_EQ(rule("prog")->u1, 0);
}

}  // namespace
