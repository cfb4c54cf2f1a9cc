// Environment blocks made from the process environment.
#include "platform/plat_env.h"

#include <string>

extern char **environ;

namespace {
const char *g_hook_block = nullptr;
std::string g_block;
}  // namespace

const char *plat_env_block() {
  if (g_hook_block != nullptr) return g_hook_block;
  g_block.clear();
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    if (**e == '\0') continue;  // an empty string would end the block early
    g_block += *e;
    g_block += '\0';
  }
  g_block += '\0';
  return g_block.data();
}

void plat_env_set_hook(const char *block) { g_hook_block = block; }
