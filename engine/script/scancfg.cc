// The scanner's start-up reading: the built-in rules and TOOLS.INI, then its configuration
// script and the build script its dependency lines go to.
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkpass.h"
#include "engine/script/readmf.h"
#include "platform/plat_file.h"

namespace {
constexpr char kConfigName[] = "mkdeps.cfg";
}

void ReadScannerIniFile(GlobalSymTab *ctx) {
  READ_INI(ctx, nullptr, QUERYGLOBALSETTING(ctx, GS_NO_BUILTINS) ? 0 : 1,
           QUERYGLOBALSETTING(ctx, GS_NO_INIFILE) ? 0 : 1);
}

// Without a configuration name: mkdeps.cfg of the current directory, else the one MKDEPSCFG
// names (a directory holding it, or the file itself), when there is one; then the -Output script
// when it exists. A configuration name that is not empty must name an existing script.
void ReadScannerConfigScripts(GlobalSymTab *ctx) {
  if (ctx->scan_config == nullptr) {
    std::string config;
    if (plat_file_kind(kConfigName) == 1) {
      config = kConfigName;
    } else if (const char *env = dll_getenv("MKDEPSCFG"); env != nullptr && *env != 0) {
      std::string e = env;
      if (plat_file_kind(env) == 2) config = e + (e.back() == '/' ? "" : "/") + kConfigName;
      else config = e;
    }
    if (!config.empty() && plat_file_kind(config.c_str()) == 1) READMF(ctx, config.c_str(), 1, 0, 0);
    if (ctx->scan_output != nullptr && plat_file_kind(ctx->scan_output) == 1)
      READMF(ctx, ctx->scan_output, 1, 0, 0);
  } else if (*ctx->scan_config != 0) {
    READMF(ctx, ctx->scan_config, 1, 1, 0);
  }
}
