// Library standard output over the make engine's output window and the C library's streams.
#include "engine/base/dllio.h"

#include "engine/base/cvtf.h"
#include "engine/base/mkserv.h"

int dll_vfprintf_core(FILE *stream, const char *fmt, va_list ap) {
  // A null stream becomes handle -1, which is not above 2, so its text goes to the window like
  // that of streams 0 to 2.
  const int handle = stream != nullptr ? fileno(stream) : -1;
  if (handle > 2) {
    char text[POSARG_OUTPUT_ROOM];
    int len = posarg_vsprintf(text, fmt, ap);
    // The write uses the formatter's count of stored characters, so the terminating zero stays out
    // of the file.
    return (int)std::fwrite(text, 1, (size_t)len, stream);
  }
  if (!OutputWindowIsOpen()) return -1;
  return OutputWindowPrintf(fmt, ap);
}

int dll_vfprintf(FILE *stream, const char *fmt, va_list ap) { return dll_vfprintf_core(stream, fmt, ap); }

int dll_fprintf(FILE *stream, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dll_vfprintf_core(stream, fmt, ap);
  va_end(ap);
  return r;
}

int dll_printf(const char *fmt, ...) {
  if (!OutputWindowIsOpen()) return -1;
  va_list ap;
  va_start(ap, fmt);
  int r = OutputWindowPrintf(fmt, ap);
  va_end(ap);
  return r;
}

int dll_vsprintf(char *buf, const char *fmt, va_list ap) { return posarg_vsprintf(buf, fmt, ap); }

int dll_sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = posarg_vsprintf(buf, fmt, ap);
  va_end(ap);
  return r;
}

int posarg_print(const char *fmt, va_list ap) {
  char text[POSARG_OUTPUT_ROOM];
  posarg_vsprintf(text, fmt, ap);
  // The finished text passes as an argument of "%s", because a percent sign left in it (from "%%",
  // say) would otherwise be formatted again.
  return dll_printf("%s", text);
}

int dll_kbhit() { return OutputWindowKeyHit() ? 1 : 0; }

int dll_getch() {
  int old = OutputWindowSetEcho(0);
  int c = OutputWindowGetChar();
  // The caller's echo setting comes back here; without this line one read would leave echo off.
  OutputWindowSetEcho(old);
  return c;
}
