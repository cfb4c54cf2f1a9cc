/*
 * Five extern "C" functions each append a QarnStubCall to the one g_stub, so its vector shows the
 * order of the calls. Reading and building return the results a test has set there, while the
 * other three return 0. qarnstub_reset() clears the results along with the calls, so it has to
 * come before a test's own settings.
 */
#include "qarnstub.h"

#include <fstream>
#include <sstream>

#include "engine/make/qarnapi.h"

namespace {
QarnStub g_stub;
int g_context;  // the address handed out as the build handle
}  // namespace

QarnStub &qarnstub() { return g_stub; }
void qarnstub_reset() { g_stub = QarnStub{}; }

extern "C" {

uint16_t QARNSAVEWINMAINPARAMS(uint16_t, uint16_t, const char *cmdline, uint16_t) {
  g_stub.calls.push_back({"SAVE", cmdline ? cmdline : "", 0, "", ""});
  return 0;
}

uint16_t QARNUNSAVEWINMAINPARAMS(void) {
  g_stub.calls.push_back({"UNSAVE", "", 0, "", ""});
  return 0;
}

uint16_t QARNREADBUILDSCRIPT(const char *scripts, uint32_t flags, const char *macros,
                             GlobalSymTab **handle) {
  // A script that can't be opened is recorded with empty content.
  std::ifstream in(scripts, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  g_stub.calls.push_back({"READ", scripts, flags, macros ? macros : "", content.str()});
  // A nonzero read_result leaves *handle untouched.
  if (g_stub.read_result == 0) *handle = reinterpret_cast<GlobalSymTab *>(&g_context);
  return g_stub.read_result;
}

uint16_t QARNBUILD(GlobalSymTab *handle, const char *targets, uint16_t *status) {
  // Any handle but &g_context is logged as "BUILD?".
  g_stub.calls.push_back({handle == reinterpret_cast<GlobalSymTab *>(&g_context) ? "BUILD" : "BUILD?",
                          targets, 0, "", ""});
  *status = g_stub.build_status;
  return g_stub.build_result;
}

uint16_t QARNCLOSEBUILDSCRIPT(GlobalSymTab *handle) {
  g_stub.calls.push_back({handle == reinterpret_cast<GlobalSymTab *>(&g_context) ? "CLOSE" : "CLOSE?",
                          "", 0, "", ""});
  return 0;
}
}
