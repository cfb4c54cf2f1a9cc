// Library standard output: the build engine has no console, so its modules print through these.
//
//   int dll_printf(const char *fmt, ...)        into the calling task's output window; the result
//                                                of OutputWindowPrintf, -1 when the window is not open
//   int dll_fprintf(FILE *stream, const char *fmt, ...)
//   int dll_vfprintf(FILE *stream, const char *fmt, va_list ap)
//   int dll_vfprintf_core(FILE *stream, const char *fmt, va_list ap)
//        streams 0 to 2 go to the output window (-1 when it is not open); any other stream gets
//        the text of the C-style formatter (cut at 1023 characters) written with fwrite, whose
//        result is returned
//   int dll_sprintf(char *buf, const char *fmt, ...)   C-style formatter into buf, which must hold
//   int dll_vsprintf(char *buf, const char *fmt, va_list ap)   1024 bytes or the whole text;
//                                                      returns the characters stored
//   int dll_kbhit(void)                          1 when a typed character waits in the window
//   int dll_getch(void)                          next typed character, read without echo
// All accept X/Open positional references. dll_getenv is declared in taskenv.h.
#ifndef TEV_ENGINE_BASE_DLLIO_H
#define TEV_ENGINE_BASE_DLLIO_H

#include <cstdarg>
#include <cstdio>

int dll_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int dll_fprintf(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int dll_vfprintf(FILE *stream, const char *fmt, va_list ap);
int dll_vfprintf_core(FILE *stream, const char *fmt, va_list ap);
int dll_sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int dll_vsprintf(char *buf, const char *fmt, va_list ap);
int dll_kbhit();
int dll_getch();

#endif
