// A network-services adapter for tests: kind Novell Netware (prefix VQNW). The user name comes
// from VQFAKE_USER ("fakeuser" when unset), the workstation id is the host name, and
// VQFAKE_INIT, when set, is the status INIT returns.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
typedef int (*PrintFn)(const char *fmt, ...);
int init_args[3] = {-1, -1, -1};
int deinit_calls = 0;

uint16_t copy_out(const char *text, char *buf, uint16_t size) {
  size_t len = std::strlen(text);
  if (buf == nullptr || len + 1 > size) return 8;  // buffer too small
  std::memcpy(buf, text, len + 1);
  return 0;
}
}  // namespace

extern "C" {

uint16_t VQNWINIT(uint16_t major, uint16_t minor, uint16_t debug, PrintFn print) {
  init_args[0] = major;
  init_args[1] = minor;
  init_args[2] = debug;
  if (debug != 0 && print != nullptr) print("VQNW: fake adapter %d.%d\n", major, minor);
  const char *status = std::getenv("VQFAKE_INIT");
  return status != nullptr ? static_cast<uint16_t>(std::atoi(status)) : 0;
}

uint16_t VQNWUSERNAMEGET(const char *, char *buf, uint16_t size) {
  const char *user = std::getenv("VQFAKE_USER");
  return copy_out(user != nullptr ? user : "fakeuser", buf, size);
}

uint16_t VQNWWORKSTATIONIDGET(const char *, char *buf, uint16_t size) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return 1;
  return copy_out(host, buf, size);
}

uint16_t VQNWDEINITIALIZE(void) {
  deinit_calls++;
  return 0;
}

// For the tests: the arguments INIT received (major, minor, debug) and the DEINITIALIZE calls.
const int *VQNWFAKEINITARGS(void) { return init_args; }
int VQNWFAKEDEINITCALLS(void) { return deinit_calls; }
}
