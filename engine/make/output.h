// Output, messages and redirection: every text the engine prints goes through ShowOutputV.
//
// The client's output callback sees each message first; when it does not take it, the message
// goes to the batch file, the compiled build script, the channel's console stream (shown in the
// output window, which opens on demand) or its redirection file. Channel 1 is output, channel 2
// errors. A redirected channel holds only a file name: the file is created once when the
// redirection is set up and every write opens it for appending, writes and closes it; both
// channels may share one file.
//
// A context that has not been initialised yet (between ALLOCATESYMTAB and INITSYM) has neither
// streams nor names: its channels count as the console.
//
//   int  ShowOutputV(GlobalSymTab *ctx, int channel, const char *fmt, va_list ap)
//        characters written; 0 when the callback took the message
//   int  ShowAlways(ctx, fmt, ...)      channel 1; nothing without a context
//   int  ShowMessage(ctx, fmt, ...)     channel 1; no context or GS_QUIET off
//   int  ShowMessage2(ctx, fmt, ap)
//   int  _SHOWDEBUG(ctx, fmt, ...)      channel 1; no context, or GS_QUIET off and GS_DEBUG on
//   int  _SHOWERROR(ctx, fmt, ...)      channel 2; no context or GS_QUIET off
//   int  ShowScriptError(ctx, fmt, ...) channel 2, after "%s: Line %d of %s:  "; GS_QUIET off
//   void EchoOperationLine(ctx, line)
//   FILE *GetOutputStream(ctx, channel, int *opened)
//   void RedirectOutput(ctx, name), RedirectErrors(ctx, name)
//   void CloseOutputRedirection(ctx), CloseErrorRedirection(ctx)
//   int  ALLOUTPUTREDIRECTED(ctx), AnyOutputRedirected(ctx)
//   void CLOSENONSTANDARDINHERITEDFILES()   nothing to do: the descriptors a Linux process
//                                           inherits are its client's own files
//   void OPENWINDOWIFNECESSARY(ctx)
//   uint16_t QARNRK_WRITE(uint16_t channel, const char *text, uint16_t length)
//   void SetOutputWindowTitle(const char *path)
//   void AbortOnWindowClose()              the window's close notification during a build
//   const char *GetInputFileName(ctx)       the _InputFile macro, or "<unknown input file>"
#ifndef TEV_ENGINE_MAKE_OUTPUT_H
#define TEV_ENGINE_MAKE_OUTPUT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "engine/make/globsym.h"

#define TEV_PRINTF(f, a) __attribute__((format(printf, f, a)))

int ShowOutputV(GlobalSymTab *ctx, int channel, const char *fmt, va_list ap);
int ShowAlways(GlobalSymTab *ctx, const char *fmt, ...) TEV_PRINTF(2, 3);
int ShowMessage(GlobalSymTab *ctx, const char *fmt, ...) TEV_PRINTF(2, 3);
int ShowMessage2(GlobalSymTab *ctx, const char *fmt, va_list ap);
extern "C" int _SHOWDEBUG(GlobalSymTab *ctx, const char *fmt, ...) TEV_PRINTF(2, 3);
extern "C" int _SHOWERROR(GlobalSymTab *ctx, const char *fmt, ...) TEV_PRINTF(2, 3);
int ShowScriptError(GlobalSymTab *ctx, const char *fmt, ...) TEV_PRINTF(2, 3);
void EchoOperationLine(GlobalSymTab *ctx, const char *line);
FILE *GetOutputStream(GlobalSymTab *ctx, int channel, int *opened);
void RedirectOutput(GlobalSymTab *ctx, const char *name);
void RedirectErrors(GlobalSymTab *ctx, const char *name);
void CloseOutputRedirection(GlobalSymTab *ctx);
void CloseErrorRedirection(GlobalSymTab *ctx);
extern "C" int ALLOUTPUTREDIRECTED(GlobalSymTab *ctx);
int AnyOutputRedirected(GlobalSymTab *ctx);
extern "C" void CLOSENONSTANDARDINHERITEDFILES();
extern "C" void OPENWINDOWIFNECESSARY(GlobalSymTab *ctx);
extern "C" uint16_t QARNRK_WRITE(uint16_t channel, const char *text, uint16_t length);
void SetOutputWindowTitle(const char *path);
void AbortOnWindowClose();
const char *GetInputFileName(GlobalSymTab *ctx);

#endif
