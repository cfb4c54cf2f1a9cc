// The later passes' steps as the exported functions call them now, and the make-engine services
// the base library relies on (file sizes, the removable-drive warning).
#include "engine/make/mkpass.h"

void RunBuild(GlobalSymTab *ctx, NameList targets);

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/dllio.h"
#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/mkserv.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "engine/make/distq.h"
#include "platform/plat_fsize.h"
#include "platform/plat_yield.h"

void _WIPEENVIRONMENT(char ***env, int count, ...) {
  if (env == nullptr || *env == nullptr) return;
  std::vector<std::string> keep;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) keep.emplace_back(va_arg(ap, const char *));
  va_end(ap);
  std::vector<char *> drop;
  for (char **e = *env; *e != nullptr; ++e) {
    bool kept = false;
    for (const std::string &k : keep)
      kept = kept || (std::strncmp(*e, k.c_str(), k.size()) == 0 && (*e)[k.size()] == '=');
    if (!kept) drop.push_back(*e);
  }
  // The callers have made every string a block of its own (REPLACEENVIRONMENT): a string taken
  // out of the array is the engine's to free.
  for (char *entry : drop) {
    const char *eq = std::strchr(entry, '=');
    std::string removal = eq != nullptr ? std::string(entry, static_cast<size_t>(eq - entry) + 1)
                                        : std::string(entry) + "=";
    InstancePutenv(removal.data());
    mem_free(entry);
  }
}

void INITIALIZEBIGSETS(GlobalSymTab *) {}

void INITDEBUGINDENTARRAY(GlobalSymTab *ctx) {
  std::memset(ctx->debug_indent, ' ', sizeof ctx->debug_indent - 1);
  ctx->debug_indent[sizeof ctx->debug_indent - 1] = 0;
  ctx->debug_indent_ptr = ctx->debug_indent + sizeof ctx->debug_indent - 1;
}


namespace {
TargetWalkFn g_walk;
}  // namespace

TargetWalkFn mkpass_set_walk(TargetWalkFn fn) {
  TargetWalkFn old = g_walk;
  g_walk = fn;
  return old;
}

void DORUNTIME(GlobalSymTab *ctx, NameList targets) {
  BuildYield(ctx);
  if (g_walk != nullptr)
    g_walk(ctx, targets);
  else
    RunBuild(ctx, targets);
}

char *EXPAND_ARGV0(const char *argv0) {
  char *full = argv0 != nullptr ? full_path(argv0) : nullptr;
  return full != nullptr ? full : mem_strdup(argv0 != nullptr ? argv0 : "");
}



// ---- services of the base library --------------------------------------------------------

int ChangeFileSize(int handle, long length) { return plat_file_set_size(handle, length); }

void WarnVmOnRemovableDrive(const char *name) {
  static bool warned = false;
  if (warned || name == nullptr) return;
  int letter = (name[0] != 0 && name[1] == ':') ? name[0] : 'C';
  if (!isremov(letter)) return;
  dll_printf(MSGCAT_GETS(1, 471, "A VCS virtual file has been opened on drive %c:\n"), letter);
  dll_printf("%s", MSGCAT_GETS(1, 472, "Do not remove diskette.\n"));
  warned = true;
}
