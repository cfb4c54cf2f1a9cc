// qarnmake_drv: a command-line build program for the tests and benchmarks. main hands its
// arguments to the engine's command-line main; the start-up query tells the engine whether this
// file is a compiled build script (a copy in which the signature below reads "Compiled_Build").
#include <cstring>

#include "engine/make/qarnapi.h"

namespace {

volatile char g_signature[] = "QarnTrevaloner";

uint16_t carries_compiled_script() {
  char text[sizeof g_signature];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = g_signature[i];
  return std::memcmp(text, "Compiled_Build", sizeof text - 1) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  QARNREGISTERBUILDCALLBACK(nullptr, QARN_CB_STARTUP,
                            reinterpret_cast<QarnCallback>(carries_compiled_script));
  return QARNHANDLEBUILDCMDLINE(static_cast<uint16_t>(argc), argv, nullptr);
}
