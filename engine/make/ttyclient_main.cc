// A build client for the terminal-window test: reads a script in the directory given, prints a
// line, reads one key from its output window, prints it and closes the build, which waits for the
// user to close the window (Ctrl-D). Each step is announced to the test through a tmux channel of
// the tmux server named by the second argument.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "engine/make/qarnapi.h"

namespace {
std::string g_server;
void announce(const char *channel) {
  std::string cmd = "tmux -L " + g_server + " wait-for -S " + channel;
  if (std::system(cmd.c_str()) != 0) std::exit(3);
}
}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || chdir(argv[1]) != 0) return 2;
  g_server = argv[2];
  QARNSAVEWINMAINPARAMS(1, 0, "ttyclient", 1);
  GlobalSymTab *h = nullptr;
  if (QARNREADBUILDSCRIPT("x.bld", 148, "", &h) != 0) return 1;
  ShowMessage(h, "hello from the build\n");
  announce("ready");
  int c = OutputWindowGetChar();
  ShowMessage(h, "got %c\n", c);
  announce("gotkey");
  uint16_t r = QARNCLOSEBUILDSCRIPT(h);
  QARNUNSAVEWINMAINPARAMS();
  announce("done");
  return r;
}
