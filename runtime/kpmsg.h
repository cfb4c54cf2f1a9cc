// Numbered messages and log output of the workbench runtime library.
//
// A caller gives a message number, a severity (0-10) and arguments; the text and a severity of its own
// come from the message file ("loader.msg"), indexed once by kp_msgload and reopened for every message.
// The text is labelled ("ERROR ", "WARNING ", "INFO " with the number), wrapped at 79 columns with the
// continuation lines indented under the text, and sent to the log stream, a named file or a buffer.
//
// Message texts are printf formats that come from a file, so they are never applied to arguments
// blindly: the arguments are passed typed (KpArg) and every conversion is checked against the argument
// it consumes. A text whose conversions do not fit its arguments prints the message's fallback line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

// One entry of the message index: file offset of the number line (-1: not defined) and the count of
// the message's lines (number line and continuation lines).
struct KP_MSGENTRY {
  int32_t offset;
  uint8_t count;
};

extern int16_t kp_maxsev;          // highest severity of the run (0 at start)
extern int16_t kp_msglevel;        // lowest file severity that is printed (3 at start)
extern FILE *kp_logfp;             // log stream; null means standard output (stored on first use)
extern char *kp_msgfile;           // zone copy of the loaded file's path, or null
extern KP_MSGENTRY *kp_msgindex;   // entries 0 .. kp_msgmax, then one with offset -1
extern int16_t kp_msgmax;          // highest number defined; 0: no file loaded

// A typed printf argument.
struct KpArg {
  enum Kind : uint8_t { Int, Uint, Real, Str, Ptr };
  Kind kind = Int;
  union {
    long long i = 0;
    unsigned long long u;
    double d;
    const char *s;
    const void *p;
  };
};

template <class T>
KpArg kp_arg(const T &v) {
  KpArg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_enum_v<D>) {
    a.kind = KpArg::Int;
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = KpArg::Int;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = KpArg::Uint;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = KpArg::Real;
    a.d = v;
  } else if constexpr (std::is_same_v<D, std::string>) {
    a.kind = KpArg::Str;
    a.s = v.c_str();
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = KpArg::Str;
    a.s = nullptr;
  } else if constexpr (std::is_same_v<D, char *> || std::is_same_v<D, const char *> ||
                       std::is_same_v<D, unsigned char *> || std::is_same_v<D, const unsigned char *>) {
    a.kind = KpArg::Str;
    a.s = reinterpret_cast<const char *>(v);
  } else {
    static_assert(std::is_pointer_v<D>, "kp_arg: argument type has no printf conversion");
    a.kind = KpArg::Ptr;
    a.p = v;
  }
  return a;
}

// Applies the printf format to the typed arguments, appending to out. Integer conversions (d i u o x X
// c, with the h/hh/l/ll/j/z/t length modifiers) take integer arguments, s takes a text (null prints
// "(null)"), p a pointer or text, f e g a (and upper-case forms) a floating argument; '*' widths and
// precisions take integers. Returns 1 when every conversion found its kind of argument; otherwise 0,
// and each failing conversion is copied as written. %n is never applied.
int kp_format(std::string &out, const char *fmt, const KpArg *args, size_t nargs);

int16_t kp_msgload(const char *path);
void kp_msgunload(const char *name);

// The untyped forms behind the templates. kp_msgv: buf is the caller's writable buffer (len != 0),
// file the name of a target file (len 0); either may be null.
void kp_msgv(char *buf, const char *file, int16_t len, int16_t number, int16_t sev, const KpArg *args,
             size_t nargs);
void kp_messagev(int16_t number, int16_t sev, const KpArg *args, size_t nargs);
void kp_printv(const char *fmt, const KpArg *args, size_t nargs);
void kp_bprintv(char *out, uint16_t cap, uint8_t log, const char *fmt, const KpArg *args, size_t nargs);

// Issues one message. len 0: out is null (the log stream) or a file name (appended to); len n > 0: out
// is a buffer of n bytes that receives the message only; len -n: a buffer of n bytes that receives it,
// and the log stream too. Number 0: the first argument is the format of a free text. A negative
// number is looked up by its absolute value and leaves the line open.
template <class... A>
void kp_msg(char *out, int16_t len, int16_t number, int16_t sev, const A &...a) {
  const KpArg args[] = {kp_arg(a)..., KpArg{}};
  kp_msgv(out, len == 0 ? out : nullptr, len, number, sev, args, sizeof...(A));
}
// A read-only out is a file name (len 0); as a buffer it receives nothing.
template <class... A>
void kp_msg(const char *out, int16_t len, int16_t number, int16_t sev, const A &...a) {
  const KpArg args[] = {kp_arg(a)..., KpArg{}};
  kp_msgv(nullptr, len == 0 ? out : nullptr, len, number, sev, args, sizeof...(A));
}
template <class... A>
void kp_msg(std::nullptr_t, int16_t len, int16_t number, int16_t sev, const A &...a) {
  const KpArg args[] = {kp_arg(a)..., KpArg{}};
  kp_msgv(nullptr, nullptr, len, number, sev, args, sizeof...(A));
}

// kp_msg to the log stream only.
template <class... A>
void kp_message(int16_t number, int16_t sev, const A &...a) {
  const KpArg args[] = {kp_arg(a)..., KpArg{}};
  kp_messagev(number, sev, args, sizeof...(A));
}

// Formats (at most 1023 characters) to kp_logfp (standard output when none, then stored) and flushes.
template <class... A>
void kp_print(const char *fmt, const A &...a) {
  const KpArg args[] = {kp_arg(a)..., KpArg{}};
  kp_printv(fmt, args, sizeof...(A));
}

// Formats (at most 1025 characters); with cap > 0 and out given, appends to the string in out, cutting
// the whole to cap - 1 characters; with log set also writes it to kp_logfp and flushes.
template <class... A>
void kp_bprint(char *out, uint16_t cap, uint8_t log, const char *fmt, const A &...a) {
  const KpArg args[] = {kp_arg(a)..., KpArg{}};
  kp_bprintv(out, cap, log, fmt, args, sizeof...(A));
}

// 1 when the severity is above 7.
int16_t kp_iserror(int16_t sev);
