// Make engine figures: 100,000 messages through the central output routine to the client's
// output callback, to a redirected file and to the headless output window, and read/close cycles
// of a build context per second.
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/make/globsym.h"
#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "engine/make/qarnapi.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 100000;
constexpr int kCycles = 2000;

// Drops the message without formatting it, so the callback row leaves out any cost on the client's
// side.
uint16_t take(const char *, va_list) { return 1; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the program when the script can't be read, so callers use the handle unchecked. They close
// it with QARNCLOSEBUILDSCRIPT.
GlobalSymTab *open_context() {
  GlobalSymTab *h = nullptr;
  if (QARNREADBUILDSCRIPT("bench.bld", 148, "", &h) != 0) {
    std::fprintf(stderr, "cannot read bench.bld\n");
    std::exit(1);
  }
  return h;
}

// Times the sending alone. The caller closes the context afterwards, so work left until the close
// is not in the figure.
void messages(const char *what, GlobalSymTab *h) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) ShowMessage(h, "%s: compiling %s (%d)\n", "Build", "main.c", i);
  double s = seconds_since(t0);
  std::printf("%-28s %8.3f s  %10.0f messages/s\n", what, s, kMessages / s);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/emakebenchXXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::current_path(dir);
  setenv("TMP", dir.c_str(), 1);
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the first read.
  std::ofstream("bench.bld") << "all:\n";
  outwin_set_interactive(0);
  QARNSAVEWINMAINPARAMS(1, 0, "emake_bench", 1);

  GlobalSymTab *h = open_context();
  QARNREGISTERBUILDCALLBACK(h, QARN_CB_OUTPUT, reinterpret_cast<QarnCallback>(take));
  messages("output callback", h);
  QARNCLOSEBUILDSCRIPT(h);

  h = open_context();
  QARNREDIRECTBUILDOUTPUT(h, "out.txt", "out.txt");
  messages("redirected file", h);
  QARNCLOSEBUILDSCRIPT(h);

  // A new context has neither the callback nor the redirection of the earlier ones, which leaves
  // the output window as the destination.
  h = open_context();
  messages("headless output window", h);
  QARNCLOSEBUILDSCRIPT(h);

  auto t0 = std::chrono::steady_clock::now();
  // Each context is closed before the next is opened, so 2,000 cycles never hold more than one
  // open here.
  for (int i = 0; i < kCycles; ++i) QARNCLOSEBUILDSCRIPT(open_context());
  double s = seconds_since(t0);
  std::printf("%-28s %8.3f s  %10.0f cycles/s\n", "read/close cycles", s, kCycles / s);

  QARNUNSAVEWINMAINPARAMS();
  // Leaves the temporary directory before deleting it.
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
