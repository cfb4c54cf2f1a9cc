// Stand-in for the make-engine services that the base library calls: the calling task's output
// window (printing and keys), ending the current build, the file-size change and the warning for
// virtual files on a removable drive. The make engine replaces this module; until then the
// windows are headless recorders that tests read and feed through the mkstub_ hooks.
//
//   int OutputWindowPrintf(const char *fmt, va_list ap)  characters the format produced; 0 and
//                                                        nothing written when the window is closed
//   int OutputWindowIsOpen(void)
//   int OutputWindowKeyHit(void)        1 when the window is open and a typed character waits
//   int OutputWindowGetChar(void)       next typed character (echoed when echo is on); 0 when closed
//   int OutputWindowSetEcho(int on)     previous setting
//   int ExitCurrentBuild(int code)      with a build context: ends the build (throws MkExit), else 0
//   int ChangeFileSize(int handle, long length)   0 done, -1 failed
//   void WarnVmOnRemovableDrive(const char *name)
#ifndef TEV_ENGINE_BASE_MKSTUB_H
#define TEV_ENGINE_BASE_MKSTUB_H

#include <cstdarg>
#include <string>

#include "engine/base/globalset.h"

// The engine's exit path: thrown to end the current build with an exit code, caught by the
// exported function that runs the build. It never crosses the C interface.
struct MkExit {
  int code;
};

// The build context as far as the base library needs it until the make engine brings its own:
// the numbered settings record, reached through symtab_globalsettings (globalset.h).
struct GlobalSymTab {
  GlobalSettings settings;
};

int OutputWindowPrintf(const char *fmt, va_list ap);
int OutputWindowIsOpen();
int OutputWindowKeyHit();
int OutputWindowGetChar();
int OutputWindowSetEcho(int on);
int ExitCurrentBuild(int code);
int ChangeFileSize(int handle, long length);
void WarnVmOnRemovableDrive(const char *name);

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
