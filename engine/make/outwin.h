// Output window: each task that runs a build has one console-like window in which all build
// output appears, with keyboard type-ahead that the engine's character input reads.
//
// The text state is the window's own and the same in every mode: a text buffer of lines (each
// ended by a NUL instead of its line feed, the line being written after the last NUL), at most
// 127 characters a line (a longer line is broken), TABs expanded to the next multiple of 8,
// backspace and escape never erasing before the start of the current line, the oldest lines
// discarded in steps of whole lines of at least 256 bytes when the buffer fills, and a 256-byte
// type-ahead ring that holds 255 characters.
//
// Where it shows: when the build runs on a terminal (standard input and output are terminals)
// the window is a text window on that terminal: output is drawn as it is written and keys typed
// are read into the type-ahead ring at every message pump; the user closes it with Ctrl-D.
// Otherwise it is a headless recorder: the text is kept for whoever reads it (tests) and passed
// on to the standard output stream as it is written, nothing is drawn, and a run without a
// terminal never waits for a user to close it: the end of the build counts as the close.
//
// Per task: a 64-slot table of records, found by the calling task (plat_current_task).
//
//   int  OpenOutputWindow(uint16_t instance, uint16_t prev, uint16_t show, uint16_t bufsize)
//        1 created; 0 already open, no buffer, no record
//   void CloseOutputWindow()            destroys the window (the build goes on), frees the record
//   void DestroyOutputWindow()          as the user's close: the close callback, else the exit
//   int  OutputWindowIsOpen(), GetOutputWindowHandle()
//   OutwinCloseFn SetOutputWindowCloseCallback(OutwinCloseFn fn)   the previous one
//   void SetOutputWindowCaption(const char *text)
//   int  OutputWindowSetEcho(int on), SetOutputWindowFont(int font), SetOutputWindowRepaint(int)
//   void WriteToOutputWindow(const char *text, size_t n)
//   int  OutputWindowPrintf(const char *fmt, va_list ap)
//   int  OutputWindowGetChar(), OutputWindowKeyHit()
//   void PumpMessages()                 terminal keys into the ring; a Ctrl-D closes the window
//   void WaitForWindowEvent()           on a terminal: waits up to 100 ms for a key (the loops
//                                       that wait on the user call it instead of spinning)
//   int  OutputWindowInteractive()      1 when windows are drawn on the terminal
//   void OutputWindowNoop()             a close notification that does nothing
//   int  ReportPrintf(const char *fmt, ...)   into the window; once it is closed, on the terminal
//                                       or to the recorder (end-of-build reports)
#ifndef TEV_ENGINE_MAKE_OUTWIN_H
#define TEV_ENGINE_MAKE_OUTWIN_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

typedef void (*OutwinCloseFn)();

constexpr unsigned OUTWIN_COLUMNS = 127;      // longest line
constexpr unsigned OUTWIN_BUFFER = 8192;      // default text buffer size
constexpr unsigned OUTWIN_TYPEAHEAD = 256;    // type-ahead ring size

int OpenOutputWindow(uint16_t instance, uint16_t prev, uint16_t show, uint16_t bufsize);
void CloseOutputWindow();
void DestroyOutputWindow();
int OutputWindowIsOpen();
int GetOutputWindowHandle();
OutwinCloseFn SetOutputWindowCloseCallback(OutwinCloseFn fn);
void SetOutputWindowCaption(const char *text);
int OutputWindowSetEcho(int on);
int SetOutputWindowFont(int font);
int SetOutputWindowRepaint(int on);
void WriteToOutputWindow(const char *text, size_t n);
int OutputWindowPrintf(const char *fmt, va_list ap);
int OutputWindowGetChar();
int OutputWindowKeyHit();
void PumpMessages();
void WaitForWindowEvent();
int OutputWindowInteractive();
void OutputWindowNoop();
int ReportPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The engine's message pump, a new context's idle callback: pumps and returns 0.
extern "C" uint16_t EngineMessagePump();

// ---- test hooks: the calling task's window ---------------------------------------------------

// Forces the mode: 1 terminal, 0 headless recorder that only records, -1 decide from the standard
// streams (the default: a terminal window, else the recorder that also passes the text on).
void outwin_set_interactive(int mode);
// The lines of the text buffer joined with "\n" (the current line last).
std::string outwin_buffer_text();
// Bytes of the text buffer in use, and its size.
size_t outwin_buffer_used();
size_t outwin_buffer_size();
// Everything written to the task's windows since the last clear, kept across closes (the
// headless recorder's transcript, exactly as written).
std::string outwin_recorded();
void outwin_clear_recorded();
// Puts a typed character into the ring as a key press would (0 when the ring was full).
int outwin_type_key(int c);
// Drops every record and the transcripts.
void outwin_reset();

#endif
