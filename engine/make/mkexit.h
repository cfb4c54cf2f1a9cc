// The build's exit path: errors, exits and interrupts.
//
// A build never returns through the layers that happen to be active. MK_EXIT cleans the build up
// (the output window waited on, the end-of-build steps, temporary files, redirections, the
// context freed and its task row cleared, the statistics report, the catalog closed) and throws
// MkExit, which the exported function driving the build catches (qarnapi.cc). _CRASH reports a
// fatal error first. Ctrl-Break (SIGINT, delivered at yield points), the user closing the output
// window and exhausted memory take the same path.
//
// Only one exit path runs per context. A second exit while it runs (an error in an end-of-build
// step, a close of the window while it is waited on) is reported and the clean-up goes on with
// its next step, so the context is always freed.
//
//   [[noreturn]] void MK_EXIT(GlobalSymTab *ctx, int code)
//   void _CRASH(GlobalSymTab *ctx, int code, const char *fmt, ...)
//        returns only for code 10 with GS_KEEPWORKING on, and when there is no context
//   int  _HANDLEBREAK()                   break handler; returns 0 only without a build context
//   void INSTALLHANDLERS()
//   int  OutOfMemoryHandler(int attempt)  1: try again; 0 after the last attempt without a context
//   void WaitForOutputWindow(GlobalSymTab *ctx)
//   void RemoveBuildTempFiles(GlobalSymTab *ctx)
//   void DropSharedCaches()
//   void ShowHeapReport()
//   int  ExitPathCode(const MkExit &e)    the exit code a catching export reports (0 for -1)
//   void FinishExitPath(const MkExit &e)  run by a catching export: the clean-up of an exit that
//                                         was thrown before its context was released
#ifndef TEV_ENGINE_MAKE_MKEXIT_H
#define TEV_ENGINE_MAKE_MKEXIT_H

#include <cstdarg>

#include "engine/make/globsym.h"

[[noreturn]] void MK_EXIT(GlobalSymTab *ctx, int code);
void _CRASH(GlobalSymTab *ctx, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void _VCRASH(GlobalSymTab *ctx, int code, const char *fmt, va_list ap);
extern "C" int _HANDLEBREAK();
extern "C" void INSTALLHANDLERS();
int OutOfMemoryHandler(int attempt);
void WaitForOutputWindow(GlobalSymTab *ctx);
void RemoveBuildTempFiles(GlobalSymTab *ctx);
void DropSharedCaches();
void ShowHeapReport();
int ExitPathCode(const MkExit &e);
void FinishExitPath(const MkExit &e);

// Test hook: where the fatal message box's text goes (default: the standard error stream).
typedef void (*MessageBoxFn)(const char *text, const char *title);
MessageBoxFn mkexit_set_message_box(MessageBoxFn fn);

#endif
