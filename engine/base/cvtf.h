// Formatting engine of the build engine base library.
//
// Two formatters live here:
//  - the library's own engine (cvtf_format and its front ends), a table-driven interpreter of
//    printf-style specifications with a limit field ("%,3d"), binary output ("%b") and 16-bit
//    integers unless "l" is given; it formats everything that goes to a task's output window;
//  - the C-style formatter behind dll_sprintf and file output (posarg_vsprintf), which takes the
//    conversions of the C library (d i o u x X c s p e f g E G with h, l, ll, L).
// Both accept X/Open positional references ("%2$s %1$s"). A positional format is resolved by
// reading each argument from the caller's list by the type its conversion implies, then
// formatting from that typed copy in conversion order, so any number and any type of argument
// is read safely.
//
// Every call keeps its specification and output state to itself; nothing in it yields.
// Where a specification would misbehave the engine stays safe: a null string prints "(null)",
// a negative limit or precision taken from "*" counts as none, and a buffer of size 0 is left
// untouched. The engine also converts "p" (the pointer in lower-case hex), which the memory
// trace lines use.
//
// Signatures:
//   int cvtf_format(CvtfPutc put, const char *fmt, va_list ap)             characters passed to put
//   int cvtf_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) characters produced
//   int cvtf_snprintf(char *buf, size_t size, const char *fmt, ...)
//   int cvtf_cprintf(CvtfPutc put, const char *fmt, ...)
//   int posarg_scan(const char *fmt, PositionalInfo *info)                 conversions, or 0
//   void posarg_reorder(CvtfArg *dest, va_list *ap, const PositionalInfo *info)
//   int posarg_read_number(const char **cursor, int *value)                digits read
//   int posarg_apply(const char **fmt, va_list *ap, PositionalInfo *info, std::vector<CvtfArg> *args)
//   int posarg_vsprintf(char *out, const char *fmt, va_list ap)            at most 1023 chars + NUL
//   int posarg_print(const char *fmt, va_list ap)
//   const char *cvtf_checked_format(const char *text, const char *builtin)
//   void *ptr_identity(void *p)
//
// Texts from catalogs and locale files: pass them through cvtf_checked_format with the built-in
// text, which the compiler checks against the arguments; the file's text is used only when it
// takes the same arguments, in type and order, as the built-in one.
#ifndef TEV_ENGINE_BASE_CVTF_H
#define TEV_ENGINE_BASE_CVTF_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Put-character callback of cvtf_format: takes one character.
typedef void (*CvtfPutc)(int c);

// Type of one argument as its conversion reads it from a variable argument list.
enum CvtfArgType : uint8_t {
  CVTF_ARG_NONE = 0,
  CVTF_ARG_INT,      // int: c, and d i o u x X b without l
  CVTF_ARG_LONG,     // long: integer conversions with l (or L)
  CVTF_ARG_LLONG,    // long long: integer conversions with ll (C-style formatter)
  CVTF_ARG_DOUBLE,   // double: e f g E G (C-style formatter)
  CVTF_ARG_LDOUBLE,  // long double: e f g E G with L
  CVTF_ARG_STR,      // const char *: s
  CVTF_ARG_PTR,      // const void *: p
};

// One argument read by type.
struct CvtfArg {
  CvtfArgType type;
  union {
    long l;
    long long ll;
    double d;
    long double ld;
    const char *s;
    const void *p;
  };
};

// Result of posarg_scan.
struct PositionalInfo {
  int count = 0;                             // number of conversions (and of arguments)
  std::vector<CvtfArgType> conv_type;        // type taken by conversion i
  std::vector<int> user_of_argument;         // conversion that uses argument k (0-based)
  std::vector<int> argument_of_conversion;   // argument (0-based) that conversion i uses
  std::string format;                        // the format without the numbers and their "$"
};

// Largest field width, limit or precision that a catalog or locale text may give
// (cvtf_checked_format refuses a text with a larger one). No message needs a field wider than the
// C-style formatter's whole output (POSARG_OUTPUT_ROOM - 1 characters), and a larger one would
// make the C library build the whole field only to have it cut: "%.999999999f" takes half a
// minute.
constexpr long CVTF_FIELD_MAX = 1024;

// Formats longer than this are never positional.
constexpr size_t POSARG_FORMAT_ROOM = 1024;
// Output room of the C-style formatter, NUL included.
constexpr size_t POSARG_OUTPUT_ROOM = 1024;

int cvtf_format(CvtfPutc put, const char *fmt, va_list ap);
int cvtf_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int cvtf_snprintf(char *buf, size_t size, const char *fmt, ...);
int cvtf_cprintf(CvtfPutc put, const char *fmt, ...);

int posarg_scan(const char *fmt, PositionalInfo *info);
void posarg_reorder(CvtfArg *dest, va_list *ap, const PositionalInfo *info);
int posarg_read_number(const char **cursor, int *value);
// When *fmt is positional: fills info, reads the arguments from *ap into args in conversion
// order, points *fmt at info->format and returns 1. Otherwise returns 0 and changes nothing.
int posarg_apply(const char **fmt, va_list *ap, PositionalInfo *info, std::vector<CvtfArg> *args);
int posarg_vsprintf(char *out, const char *fmt, va_list ap);
int posarg_print(const char *fmt, va_list ap);

// Returns text when it takes the same arguments as builtin under both formatters and gives no
// field larger than CVTF_FIELD_MAX, else builtin. A null text gives builtin.
const char *cvtf_checked_format(const char *text, const char *builtin) __attribute__((format_arg(2)));

// Argument types that fmt reads from a variable argument list, in order, under the engine
// (c_style 0) or the C-style formatter (c_style 1). Returns 0, or -1 when the format would read
// its arguments inconsistently (a positional form whose conversions disagree with their types).
int cvtf_arg_types(const char *fmt, int c_style, std::vector<CvtfArgType> *types);

void *ptr_identity(void *p);

#endif
