// Trace output and internal errors of the workbench runtime library.
//
// Two diagnostic outputs of the library's own: the debug stream (file "KP_DEBUG" in the current
// directory, only once kp_opendebug has opened it) for internal error reports and fatal-stop texts,
// and the trace file (only once kp_settrace has named it) for parser and lexer traces while
// kp_debug is set. Also the parser's syntax-error report, the program's fatal stop and exit, a
// zero-padding number formatter and serv_trace, the silent trace print.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct KP_SYMBOL;

// Error-text callback of the parser error report; called with the formatted text, result ignored.
typedef int (*KP_ERRFN)(const char *text);

// Trace switch: while non-zero the parser engine and the lexers write trace lines through kp_trace.
extern int16_t kp_debug;
// Number of kp_error calls in this run.
extern uint16_t kp_errcount;
// Text formatted by kp_error and handed to the error-text callback (one line).
constexpr size_t KP_ERRTEXT_SIZE = 512;
extern char kp_errtext[KP_ERRTEXT_SIZE];

// Opens "KP_DEBUG" (mode "w") when the debug stream is not open yet; returns the stream, or null
// when it cannot be opened (a later call tries again).
FILE *kp_opendebug();
// The debug stream when open, else null; never opens it.
FILE *kp_debugfp();
// printf to the debug stream when it is open; otherwise nothing.
void kp_dprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Stores a zone copy of the trace file's name and returns it.
char *kp_settrace(const char *name);
// printf to the trace file, opened (mode "w") on the first call once a name is set. A failed open
// prints one warning on standard output, clears kp_debug and switches tracing off for good.
void kp_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Fatal stop: "kp_abort: ", the text and "\n" to the debug stream, then exit code 1.
[[noreturn]] void kp_abort(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Ends the program: exit code 1 when code is 1, else 0. Before a failing end (code 1) the fatal
// hook, when one is registered, is called once.
[[noreturn]] void kp_exit(int16_t code);
// Fatal hook: called by a failing kp_exit (and so by kp_abort) just before the program ends, with
// the fatal stop's text and the report written just before it to the debug stream (each empty
// when there is none, whether or not the debug stream is open). A program uses it to say why it
// stopped and to release what must not stay held. Returns the previous hook.
using KP_FATALFN = void (*)(const char *reason, const char *detail);
KP_FATALFN kp_setfatal(KP_FATALFN fn);

// Writes value in decimal into buf, left-padded with '0' to width; returns buf. buf must hold
// max(width, 6) + 1 bytes.
char *kp_zeropad(char *buf, int16_t value, uint16_t width);

// The parser's error report (see kptrace.cc): counts the error, formats kp_errtext and hands it to
// the error-text callback, or to the debug stream when none is installed.
void kp_error(KP_SYMBOL *token, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Internal library error: "kplib_error: Internal KPLIB Error: ", the text and "\n\n" to the debug
// stream; the program goes on.
void kplib_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

void kp_seterrfn(KP_ERRFN fn);
void kp_clrerrfn();
// Calls fn with kp_errtext and returns its result.
int kp_callerrfn(KP_ERRFN fn);

// Silent trace print: checks that a format is given and writes nothing; returns 0.
int serv_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Test support: closes the debug stream and the trace file and returns the module to its start
// state (no trace name, no callback, kp_debug and kp_errcount 0).
void kp_tracereset();
