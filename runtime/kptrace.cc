// Trace output and internal errors: debug stream, trace file, parser error report, fatal stop.
#include "kptrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kpmem.h"
#include "kptoken.h"

// Routes diagnostics to two files opened on demand, a debug stream and a trace file, and handles
// parser error reports and the end of the program. The file pointers are shared state: output for
// a stream that is not open, or a trace file that has no name, is dropped. Error reports go to the
// installed callback first, else to the debug stream. The texts of kp_dprintf and kp_abort are
// also kept in memory, so that kp_exit can give them to a fatal hook even when no stream is open.
int16_t kp_debug = 0;
uint16_t kp_errcount = 0;
char kp_errtext[KP_ERRTEXT_SIZE];

namespace {

FILE *debug_fp = nullptr;    // KP_DEBUG once opened
char *trace_name = nullptr;  // zone copy set by kp_settrace
FILE *trace_fp = nullptr;
bool trace_opened = false;
bool trace_failed = false;  // opening failed once; never retried
KP_ERRFN err_fn = nullptr;
KP_FATALFN fatal_fn = nullptr;
char fatal_reason[256];  // text of the fatal stop in progress
char last_report[256];   // the newest text written to the debug stream (or that would have been)

// The stored copy is trimmed at both ends and NUL-terminated: "\nERROR: x\n" is kept as "ERROR:
// x". Text past 255 bytes is cut by the local buffer.
void remember(char *buf, size_t size, const char *format, va_list ap) {
  char text[256];
  vsnprintf(text, sizeof text, format, ap);
  // Surrounding line ends and blanks are dropped; an empty text leaves the record as it was.
  const char *s = text;
  while (*s == '\n' || *s == ' ') ++s;
  size_t n = strlen(s);
  while (n && (s[n - 1] == '\n' || s[n - 1] == ' ')) --n;
  if (!n) return;
  if (n >= size) n = size - 1;
  memcpy(buf, s, n);
  buf[n] = 0;
}

void vtrace(const char *format, va_list ap) {
  // A missing name is not a failure, so tracing can still start after a later kp_settrace; a
  // failed open blocks it until kp_tracereset.
  if (!trace_name || trace_failed) return;
  if (!trace_opened) {
    trace_fp = fopen(trace_name, "w");
    if (!trace_fp) {
      printf("WARNING: Cannot open debug file %s\n", trace_name);
      kp_debug = 0;
      trace_failed = true;
      return;
    }
    trace_opened = true;
  }
  vfprintf(trace_fp, format, ap);
}

// Writes to the debug stream when it is open and there is a format.
void vdebug(const char *format, va_list ap) {
  if (debug_fp && format) vfprintf(debug_fp, format, ap);
}

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vtrace(format, ap);
  va_end(ap);
}

}  // namespace

FILE *kp_opendebug() {
  if (!debug_fp) debug_fp = fopen("KP_DEBUG", "w");
  return debug_fp;
}

FILE *kp_debugfp() { return debug_fp; }

void kp_dprintf(const char *format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  va_list copy;
  // Formatting uses up a va_list, and the text is formatted twice, for the record and for the
  // stream, so the first pass takes a copy.
  va_copy(copy, ap);
  remember(last_report, sizeof last_report, format, copy);
  va_end(copy);
  vdebug(format, ap);
  va_end(ap);
}

char *kp_settrace(const char *name) {
  trace_name = kp_strdup(name);
  return trace_name;
}

void kp_trace(const char *format, ...) {
  if (!format) return;
  va_list ap;
  va_start(ap, format);
  vtrace(format, ap);
  va_end(ap);
}

void kp_abort(const char *format, ...) {
  if (debug_fp) fputs("kp_abort: ", debug_fp);
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  // Filling fatal_reason leaves last_report untouched, so the hook still gets the report that
  // preceded the stop as its detail.
  if (format) remember(fatal_reason, sizeof fatal_reason, format, copy);
  va_end(copy);
  vdebug(format, ap);
  va_end(ap);
  if (debug_fp) fputs("\n", debug_fp);
  kp_exit(1);
}

void kp_exit(int16_t code) {
  if (code == 1 && fatal_fn) {
    KP_FATALFN fn = fatal_fn;
    fatal_fn = nullptr;  // once, also when the hook itself stops fatally
    // A plain kp_exit(1) has no fatal text; the detail is then empty too, even if something was
    // reported earlier.
    fn(fatal_reason, fatal_reason[0] ? last_report : "");
  }
  exit(code == 1 ? 1 : 0);
}

KP_FATALFN kp_setfatal(KP_FATALFN fn) {
  KP_FATALFN old = fatal_fn;
  fatal_fn = fn;
  return old;
}

char *kp_zeropad(char *buf, int16_t value, uint16_t width) {
  char digits[8];
  // The longest result, "-32768" with its NUL, takes 7 bytes. Zeros go before a sign: -5 at width
  // 4 has len 2 and pad 2, giving "00-5". A value wider than width is not cut.
  int len = snprintf(digits, sizeof digits, "%d", value);
  int pad = width > len ? width - len : 0;
  memset(buf, '0', pad);
  memcpy(buf + pad, digits, len + 1);
  return buf;
}

void kp_error(KP_SYMBOL *token, const char *format, ...) {
  ++kp_errcount;
  if (!format) return;
  if (strcmp(format, "syntax error") == 0) {
    const char *text = token && token->text ? token->text : "";
    long line = token ? token->line : 0;
    int code = token ? token->code : 0;
    snprintf(kp_errtext, sizeof kp_errtext, "...ERROR occurred near '%s', line %ld\n", text, line);
    // The fallback prints through "%s" because the token text may contain a percent sign.
    if (err_fn)
      err_fn(kp_errtext);
    else
      kp_dprintf("%s", kp_errtext);
    trace("kp_error: ");
    trace("occurred token of type %d: '%s' ", code, text);
    trace(" near line %ld\n", line);
    return;
  }
  va_list ap;
  va_start(ap, format);
  // Only the callback path fills kp_errtext here; the stream path prints directly and adds the
  // line end itself.
  if (err_fn) {
    vsnprintf(kp_errtext, sizeof kp_errtext, format, ap);
    err_fn(kp_errtext);
  } else if (debug_fp) {
    vfprintf(debug_fp, format, ap);
    fputs("\n", debug_fp);
  }
  va_end(ap);
}

void kplib_error(const char *format, ...) {
  kp_dprintf("kplib_error: Internal KPLIB Error: ");
  va_list ap;
  va_start(ap, format);
  vdebug(format, ap);
  va_end(ap);
  kp_dprintf("\n\n");
}

void kp_seterrfn(KP_ERRFN fn) { err_fn = fn; }

void kp_clrerrfn() { err_fn = nullptr; }

int kp_callerrfn(KP_ERRFN fn) { return fn ? fn(kp_errtext) : 0; }

int serv_trace(const char *format, ...) {
  if (!format) return 0;
  return 0;
}

void kp_tracereset() {
  // Closing writes out buffered text; with the pointers cleared, a later open starts the file
  // afresh, since mode "w" truncates.
  if (debug_fp) fclose(debug_fp);
  if (trace_fp) fclose(trace_fp);
  debug_fp = trace_fp = nullptr;
  trace_name = nullptr;
  trace_opened = trace_failed = false;
  err_fn = nullptr;
  kp_debug = 0;
  kp_errcount = 0;
  kp_errtext[0] = '\0';
}
