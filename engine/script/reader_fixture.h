// What the script readers' tests share: a fresh build context in a temporary directory whose
// output is captured, files written into it, and texts of the symbols a script made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/taskenv.h"
#include "engine/make/globsym.h"
#include "engine/make/mkexit.h"
#include "engine/make/outwin.h"
#include "engine/script/macros.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"

namespace reader_test {

// Shared by the whole process and appended to by capture; SetUp empties it, so a test sees only
// the text written since its own start.
inline std::string g_output;

// Installed as the context's output_cb. One call keeps at most 4095 bytes: vsnprintf cuts longer
// text to the buffer and still ends it with a NUL.
inline uint16_t capture(const char *fmt, va_list ap) {
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_output += buf;
  return 1;
}

// Works on process-wide state (the current directory, TMP and g_output), so two of these tests
// cannot run at once in one process.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkdtemp puts the generated name in place of the Xs.
    char tmpl[] = "/tmp/readerXXXXXX";
    dir_ = mkdtemp(tmpl);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    setenv("TMP", dir_.c_str(), 1);
    FREEENVIRONMENT();
    outwin_reset();
    outwin_set_interactive(0);
    task_table_reset();
    g_output.clear();
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = capture;
    // The readers' outputs are compared whole: no sign-on banner before them.
    GLOBALSETTING(ctx_, GS_SIGNON, 0);
  }
  void TearDown() override {
    // Null after exit_code saw the build end; the context must not be freed a second time then.
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    outwin_set_interactive(-1);
    // Leaves the temporary directory before remove_all deletes it, so the process does not stay in
    // a directory that is gone.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // A relative name lands in the temporary directory, which SetUp made current. The stream is a
  // temporary, so the file is flushed and closed before write returns.
  void write(const std::string &name, const std::string &text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  // Reads text as the build script s.bld.
  void read(const std::string &text) {
    write("s.bld", text);
    // A failed ASSERT returns from read only; the calling test goes on.
    ASSERT_EQ(READMF(ctx_, "s.bld", 1, 1, 0), 1);
  }
  // Runs fn, which must end the build; the exit code, and the context is gone.
  template <typename F>
  int exit_code(F fn) {
    GlobalSymTab *ctx = ctx_;
    // Cleared before the call so that TearDown leaves the context alone if fn ends the build.
    // Until fn returns, the helpers that use ctx_ have no context, so fn must work with its
    // argument.
    ctx_ = nullptr;
    try {
      fn(ctx);
    } catch (const MkExit &e) {
      return ExitPathCode(e);
    }
    ctx_ = ctx;
    // Tells the test that fn came back without ending the build; the context is then still owned
    // by the fixture.
    return -100;
  }
  // Tells a missing macro, "<undefined>", from one whose value is null or empty, "".
  std::string macro(const char *name) {
    Symbol *s = looksym(ctx_, name, 1, nullptr);
    if (s == nullptr) return "<undefined>";
    return s->value != nullptr ? static_cast<const char *>(s->value) : "";
  }
  std::string expand(const char *text, int mode = 1) {
    char *e = ExpandMacros(ctx_, text, mode);
    std::string s = e;
    mem_free(e);
    return s;
  }
  static std::vector<std::string> texts(VList *l) {
    std::vector<std::string> out;
    VListNode node{};
    for (void *d = vl_first(l, &node); d != nullptr; d = vl_next(l, &node))
      out.emplace_back(static_cast<const char *>(d));
    return out;
  }
  // Flags are appended, not replaced: pass an empty vector if flags[i] is to belong to the i-th
  // text returned.
  static std::vector<std::string> ops(VList *l, std::vector<uint32_t> *flags = nullptr) {
    std::vector<std::string> out;
    VListNode node{};
    for (void *d = vl_first(l, &node); d != nullptr; d = vl_next(l, &node)) {
      auto *rec = static_cast<OpLine *>(d);
      out.emplace_back(OpLineText(rec));
      if (flags != nullptr) flags->push_back(rec->flags);
    }
    return out;
  }
  static std::vector<std::string> names(NameList l) {
    std::vector<std::string> out;
    for (NameListNode *n = l; n != nullptr; n = n->next) out.emplace_back(n->text);
    return out;
  }
  // Gives the first rule of that name only; further ones hang on the symbol's next chain, which
  // dump follows.
  RuleInfo *rule(const char *name, int type = 10) {
    Symbol *s = looksym(ctx_, name, type, nullptr);
    return s != nullptr ? static_cast<RuleInfo *>(s->value) : nullptr;
  }
  // Every symbol of the script-made types as text, in a stable order.
  std::string dump() {
    // The set sorts by text, so hash order does not show: "1 X =" comes before "10 a =" because a
    // blank sorts below '0'. Identical lines merge into one.
    std::set<std::string> lines;
    for (int type : {1, 10, 21, 22, 23, 26, 27, 38, 40, 41}) {
      HashIter it{};
      for (Symbol *s = nextsym(ctx_, type, &it); s != nullptr; s = nextsym(ctx_, type, &it)) {
        std::string l = std::to_string(type) + " " + s->name + " =";
        if (type == 1 || type == 38) l += std::string(" ") + (s->value ? static_cast<char *>(s->value) : "");
        if (type == 22 || type == 40)
          for (const std::string &n : names(static_cast<NameList>(s->value))) l += " " + n;
        // These types keep a number in the value pointer itself, so it is converted and not
        // dereferenced.
        if (type == 26 || type == 27 || type == 41)
          l += " " + std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(s->value)));
        // Runs for type 10 only. Each rule of the chain closes with a bar: two rules for a, with
        // dependencies b and c, give "10 a = dep:b | dep:c |".
        for (Symbol *r = s; type == 10 && r != nullptr; r = r->next) {
          auto *ri = static_cast<RuleInfo *>(r->value);
          for (const std::string &d : texts(&ri->deps)) l += " dep:" + d;
          for (const std::string &o : ops(&ri->ops)) l += " op:" + o;
          l += " |";
        }
        lines.insert(l);
      }
    }
    // Type 14 is walked as a list, each step starting from the symbol before. Its lines carry no
    // "=" and are sorted in with the others, so a dump does not show the list's order.
    for (Symbol *s = nextlistsym(ctx_, 14, nullptr); s != nullptr; s = nextlistsym(ctx_, 14, s)) {
      auto *ri = static_cast<RuleInfo *>(s->value);
      std::string l = "14 " + std::string(s->name);
      for (const std::string &d : texts(&ri->deps)) l += " dep:" + d;
      for (const std::string &o : ops(&ri->ops)) l += " op:" + o;
      lines.insert(l);
    }
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
  }

  std::filesystem::path dir_, old_cwd_;
  GlobalSymTab *ctx_ = nullptr;
};

}  // namespace reader_test
