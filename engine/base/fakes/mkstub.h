// Stand-in for the make-engine services (mkserv.h) in the base library's own tests: headless
// output windows per task that the tests read and feed through the mkstub_ hooks, an exit path
// that throws MkExit, file sizes and the removable-drive warning. The real services live in the
// make engine (engine/make), which libtevutl.so links instead.
#ifndef TEV_ENGINE_BASE_MKSTUB_H
#define TEV_ENGINE_BASE_MKSTUB_H

#include <cstdarg>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/mkserv.h"

// The engine's exit path: thrown to end the current build with an exit code, caught by the
// exported function that runs the build. It never crosses the C interface.
struct MkExit {
  int code;
};

// The build context as far as the base library's tests need it:
// the numbered settings record, reached through symtab_globalsettings (globalset.h).
struct GlobalSymTab {
  GlobalSettings settings;
};


// ---- test hooks (all act for the calling task unless said otherwise) ------------------------

// Closes every window and forgets texts, keys, build contexts, file-size calls and the warning.
void mkstub_reset();
void mkstub_open_window(int open);
// Everything written into the window so far, and clearing it.
std::string mkstub_window_text();
void mkstub_clear_window_text();
// Puts characters into the window's type-ahead ring.
void mkstub_type_keys(const char *keys);
// Whether the calling task has a build context (ExitCurrentBuild ends it only then).
void mkstub_set_build_context(int has);
// The last ChangeFileSize call: handle and length (-1, -1 before any).
int mkstub_last_size_handle();
long mkstub_last_size_length();
// Decides whether a drive letter names a removable drive (default: none is).
typedef int (*MkstubRemovableFn)(int drive_letter);
void mkstub_set_removable(MkstubRemovableFn fn);

#endif
