// Program directory and base name (see commonld.h).
#include "commonld.h"

#include <cstring>
#include <string>

#include "runtime/kpfile.h"
#include "runtime/kpmatch.h"
#include "runtime/kptoken.h"

namespace {
// Position of the last '/' of name, its first character not examined; npos when there is none.
size_t last_separator(const std::string &name) {
  for (size_t i = name.size(); i > 1; --i)
    if (name[i - 1] == '/') return i - 1;
  return std::string::npos;
}
}  // namespace

char *commonld_program_dir(const char *argv0) {
  if (!argv0 || !*argv0) return nullptr;
  std::string name(argv0);
  size_t sep = last_separator(name);
  if (sep != std::string::npos) return kp_strdup(name.substr(0, sep + 1).c_str());
  return kp_pathfind(name.c_str(), "PATH", 1);
}

char *commonld_program_name(const char *argv0) {
  if (!argv0) return nullptr;
  std::string name(argv0);
  if (name.size() > 4 && kp_stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
    name.resize(name.size() - 4);
  size_t sep = last_separator(name);
  if (sep != std::string::npos) name.erase(0, sep + 1);
  return kp_strdup(name.c_str());
}
