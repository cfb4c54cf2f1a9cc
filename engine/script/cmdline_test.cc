// Build command line: the argument reader, the two passes, the flag and argument macros, the
// switches directive.
#include "engine/script/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script/argread.h"
#include "engine/script/reader_fixture.h"

namespace {

using reader_test::g_output;

class CmdLine : public reader_test::Reader {
 protected:
  void TearDown() override {
    if (ctx_ != nullptr) StopArgReader(ctx_);
    FREE_NAMELIST(&targets_);
    for (char *t : {args_, flags_, macros_, builtins_file_, compile_name_}) mem_free(t);
    Reader::TearDown();
  }
  // argv[0] is the program; the rest are the words.
  void start(std::vector<std::string> words) {
    argv_store_ = std::move(words);
    argv_store_.insert(argv_store_.begin(), "build");
    argv_.clear();
    for (std::string &w : argv_store_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    StartArgReader(ctx_, static_cast<uint16_t>(argv_store_.size()), argv_.data());
  }
  void first() { FIRSTCMDLINEPASS(ctx_, &builtins_, &toolsini_, &question_, &envmacros_, &keepenv_); }
  void second() {
    SECONDCMDLINEPASS(ctx_, 0, &compile_, &compile_name_, &ini_pending_, &toolsini_, &builtins_,
                      &args_, &flags_, &macros_, &builtins_file_, &targets_, &question_,
                      &envmacros_, &keepenv_);
  }
  // Both passes over the words, then the flag and argument macros, as the command-line main runs.
  void both(const std::vector<std::string> &words) {
    start(words);
    first();
    start(words);
    second();
    DEFINEFLAGANDARGUMENTMACROS(ctx_, flags_, macros_, args_);
  }
  int count(const std::string &text) {
    int n = 0;
    for (size_t p = g_output.find(text); p != std::string::npos; p = g_output.find(text, p + 1)) ++n;
    return n;
  }

  std::vector<std::string> argv_store_;
  std::vector<char *> argv_;
  uint16_t builtins_ = 1, toolsini_ = 1, question_ = 0, envmacros_ = 1, keepenv_ = 1;
  uint16_t compile_ = 0, ini_pending_ = 1;
  char *args_ = nullptr, *flags_ = nullptr, *macros_ = nullptr, *builtins_file_ = nullptr;
  char *compile_name_ = nullptr;
  NameList targets_ = nullptr;
};

TEST_F(CmdLine, StackedFlagsMacroAndTarget) {
  both({"-dn", "CFLAGS=-O", "all"});
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_DEBUG), 1);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_NOEXECUTE), 1);
  EXPECT_EQ(names(targets_), std::vector<std::string>{"all"});
  EXPECT_EQ(macro("CFLAGS"), "-O");
  Symbol *cflags = looksym(ctx_, "CFLAGS", 1, nullptr);
  ASSERT_NE(cflags, nullptr);
  EXPECT_EQ(macro_origin(cflags), 6);
  EXPECT_EQ(macro("_Flags"), "-d -n");
  EXPECT_EQ(macro("MAKEFLAGS"), "d -n");
  EXPECT_EQ(macro("_FlagsMacros"), "-d -n CFLAGS=-O");
  EXPECT_EQ(macro("_Macros"), "CFLAGS=-O");
  EXPECT_EQ(macro("_Arguments"), "-dn CFLAGS=-O all");
  EXPECT_EQ(macro("FIRSTTARGET"), "all");
  EXPECT_EQ(count("Warning:  Flag stacking:  -dn processed as -d.\n"), 1);
  EXPECT_EQ(count("Warning:  Flag stacking:  -dn processed as -n.\n"), 1);
  EXPECT_EQ(ini_pending_, 0);
}

}  // namespace
