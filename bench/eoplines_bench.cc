// Operation-line figures: a here-document of 10,000 lines over 1,000 dependents (ten iterated
// block lines, and 10,000 plain ones) written by a build whose commands run nowhere, and the job
// build script of a target with 5,000 macros.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/make/globsym.h"
#include "engine/make/jobscript.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/outwin.h"
#include "engine/make/runcmd.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDependents = 1000;
constexpr int kLines = 10000;
constexpr int kMacros = 5000;

// Stands in for running a command: starts nothing and returns 0. The target t is therefore never
// created, and the second here-document build finds it missing as well.
int run_nothing(GlobalSymTab *, const char *, int, int) { return 0; }
uint16_t take(const char *, va_list) { return 1; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes the text over s.bld and reads it into a new context, which the caller frees. The output
// callback is set before READMF so that messages from the reading are swallowed too.
GlobalSymTab *read_script(const std::string &text) {
  std::ofstream("s.bld") << text;
  GlobalSymTab *ctx = nullptr;
  ALLOCATESYMTAB(&ctx);
  INITSYM(ctx);
  ctx->output_cb = take;
  if (READMF(ctx, "s.bld", 1, 1, 0) != 1) {
    std::fprintf(stderr, "cannot read the script\n");
    std::exit(1);
  }
  return ctx;
}

// Creates d0000.c to d0999.c and returns their names, each with a space before it, so the result
// can follow "t:" directly.
std::string dependents() {
  std::string deps;
  for (int i = 0; i < kDependents; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04d.c", i);
    std::ofstream(name) << "x";
    deps += std::string(" ") + name;
  }
  return deps;
}

// Builds t (missing, so every dependent is newer) and reports the here-document's lines.
void here_document(const char *what, const std::string &block, const std::string &deps) {
  // KEEP leaves list.rsp in place after the build; the line count below reads it.
  GlobalSymTab *ctx = read_script("t:" + deps + "\n\tlink @<<list.rsp\n" + block + "<<KEEP\n");
  NameList targets = nullptr;
  append_namelist(&targets, "t", 1);
  auto t0 = std::chrono::steady_clock::now();
  // A build can end by throwing MkExit, which is reported with its code and ends the program.
  try {
    DORUNTIME(ctx, targets);
  } catch (const MkExit &e) {
    std::fprintf(stderr, "build ended with %d\n", ExitPathCode(e));
    std::exit(1);
  }
  double s = seconds_since(t0);
  FREE_NAMELIST(&targets);
  FreeSymTab(ctx);
  long lines = 0;
  std::ifstream in("list.rsp");
  // Counts what really reached the file, outside the timed part, so the rate rests on written
  // lines and not on kLines.
  for (std::string l; std::getline(in, l);) ++lines;
  std::printf("%-34s %8.3f s  %8ld lines  %10.0f lines/s\n", what, s, lines, lines / s);
}

// Receives the job script's text and adds its length to the size_t behind arg. It returns 0
// because the writers' nonzero results are taken as failure.
int count_bytes(void *arg, const char *text) {
  *static_cast<size_t *>(arg) += std::strlen(text);
  return 0;
}

void job_script() {
  std::string text;
  // Defines M0 to M4999, of which the rule's commands name only M1 and M4999.
  for (int i = 0; i < kMacros; ++i) text += "M" + std::to_string(i) + " = value of macro " + std::to_string(i) + "\n";
  text += "t: a.c\n\tcc $(M1) $(M4999) $@\n\t{\n\t\tgroup $?\n\t}\n";
  GlobalSymTab *ctx = read_script(text);
  ctx->role = ROLE_MASTER;
  Symbol *rule = looksym(ctx, "t", 10, nullptr);
  size_t bytes = 0;
  JobWriter w{count_bytes, &bytes};
  constexpr int kRounds = 20;
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    // Repeated every round, so that reference marks left by one round don't carry over into the
    // next.
    ClearMacroReferences(ctx);
    GLOBALSETTING(ctx, GS_KEEP_UNREF_MACROS, 0);
    NameList done = nullptr;
    // The three parts are written in this order, and the first failure stops the rest.
    if (WriteJobDirectives(ctx, &w) != 0 || WriteJobTargets(ctx, "t", rule, 1, &w, &done) != 0 ||
        WriteJobMacros(ctx, &w, 1, 1) != 0) {
      std::fprintf(stderr, "job script write failed\n");
      std::exit(1);
    }
    FREE_NAMELIST(&done);
  }
  double s = seconds_since(t0) / kRounds;
  FreeSymTab(ctx);
  // bytes has added up over the 20 rounds, so it is divided to give the size of one script.
  std::printf("%-34s %8.3f ms %8zu bytes  %10.0f macros/s\n", "job script, 5,000 macros", s * 1000,
              bytes / kRounds, kMacros / s);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/eoplinesbenchXXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::current_path(dir);
  setenv("TMP", dir.c_str(), 1);
  outwin_set_interactive(0);
  // Must come before the builds, or the link command would go to the normal runner.
  SetRunCommand(run_nothing);
  std::string deps = dependents();

  std::string iterated;
  // Ten lines, each repeated for the 1,000 names in $?, make 10,000 lines of output, as many as
  // the plain block below, so the two rows compare directly.
  for (int i = 0; i < kLines / kDependents; ++i) iterated += "!obj" + std::to_string(i) + " $? for $@\n";
  here_document("here-doc, 10 lines x 1,000 deps", iterated, deps);

  std::string plain;
  for (int i = 0; i < kLines; ++i) plain += "line " + std::to_string(i) + " of $@\n";
  here_document("here-doc, 10,000 plain lines", plain, deps);

  job_script();

  // Takes run_nothing out again once the last build is done.
  SetRunCommand(nullptr);
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
