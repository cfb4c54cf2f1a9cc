// Formatting engine, positional-argument resolution and the C-style formatter.
#include "engine/base/cvtf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "engine/base/locales.h"
#include "engine/base/getval.h"

namespace {

// ---- output sinks -------------------------------------------------------------------------
// Each sink counts the characters passed to it; the formatters are templates over the sink so
// that a character costs no indirect call.

struct CallbackOut {
  CvtfPutc put;
  int count = 0;
  void emit(int c) {
    put(c);
    ++count;
  }
};

struct NullOut {
  int count = 0;
  void emit(int) { ++count; }
};

// Buffer of cvtf_vsnprintf: the cursor moves on only while more than one byte of room is left,
// so later characters overwrite the last byte, which the closing NUL takes in the end.
struct BufOut {
  char *buf;
  size_t size;
  size_t pos = 0;
  int count = 0;
  // With size 4 and the text "abcdef", pos stops at 3, "d", "e" and "f" all land in buf[3], and
  // the closing NUL leaves "abc" with a count of 6.
  void emit(int c) {
    ++count;
    // A size of 0 still counts but never touches buf, so a caller can measure a text without a
    // buffer.
    if (size == 0) return;
    buf[pos] = (char)c;
    if (size - pos > 1) ++pos;
  }
};

// Buffer of the C-style formatter: keeps the first room-1 characters.
struct CapOut {
  char *buf;
  size_t room;
  size_t pos = 0;
  int count = 0;
  void emit(int c) {
    ++count;
    // pos stops at room - 1, which keeps one byte free for the NUL that posarg_vsprintf writes at
    // out_buf[pos].
    if (pos + 1 < room) buf[pos++] = (char)c;
  }
};

// ---- argument sources -----------------------------------------------------------------------

// Arguments come from a variable argument list, from a typed list (positional formats: every
// read is checked against the type stored), or are only recorded (to learn what a format reads).
struct ArgSrc {
  // ap wins over the other sources when it is set. Otherwise the getters go through take, where
  // record comes before list.
  va_list *ap = nullptr;
  const CvtfArg *list = nullptr;
  size_t n = 0;
  size_t next = 0;
  std::vector<CvtfArgType> *record = nullptr;
  bool mismatch = false;

  // Gives the next stored argument if its type is t. A null result makes the getter return a zero
  // value, or "" for a string, so a recording run can go on without real arguments.
  const CvtfArg *take(CvtfArgType t) {
    if (record != nullptr) {
      record->push_back(t);
      return nullptr;
    }
    if (next < n && list[next].type == t) return &list[next++];
    // A wrong type still uses up its place, so later reads stay lined up with their own arguments,
    // and mismatch remembers the failure for cvtf_arg_types.
    ++next;
    mismatch = true;
    return nullptr;
  }
  long get_int() {
    if (ap) return va_arg(*ap, int);
    const CvtfArg *a = take(CVTF_ARG_INT);
    return a ? a->l : 0;
  }
  long get_long() {
    if (ap) return va_arg(*ap, long);
    const CvtfArg *a = take(CVTF_ARG_LONG);
    return a ? a->l : 0;
  }
  long long get_llong() {
    if (ap) return va_arg(*ap, long long);
    const CvtfArg *a = take(CVTF_ARG_LLONG);
    return a ? a->ll : 0;
  }
  double get_double() {
    if (ap) return va_arg(*ap, double);
    const CvtfArg *a = take(CVTF_ARG_DOUBLE);
    return a ? a->d : 0.0;
  }
  long double get_ldouble() {
    if (ap) return va_arg(*ap, long double);
    const CvtfArg *a = take(CVTF_ARG_LDOUBLE);
    return a ? a->ld : 0.0L;
  }
  const char *get_str() {
    if (ap) return va_arg(*ap, const char *);
    const CvtfArg *a = take(CVTF_ARG_STR);
    // The "" stands in only for an argument that take did not deliver. A null string that the
    // caller passed comes through as null, and the formatters print it as "(null)".
    return a ? a->s : "";
  }
  const void *get_ptr() {
    if (ap) return va_arg(*ap, const void *);
    const CvtfArg *a = take(CVTF_ARG_PTR);
    return a ? a->p : nullptr;
  }
};

// Reads one argument and moves *ap past it, so t must be the type the caller really passed. An int
// is widened into l, the member from which ArgSrc::get_int reads it back.
CvtfArg read_typed(va_list *ap, CvtfArgType t) {
  CvtfArg a;
  a.type = t;
  a.ll = 0;
  switch (t) {
    case CVTF_ARG_INT: a.l = va_arg(*ap, int); break;
    case CVTF_ARG_LONG: a.l = va_arg(*ap, long); break;
    case CVTF_ARG_LLONG: a.ll = va_arg(*ap, long long); break;
    case CVTF_ARG_DOUBLE: a.d = va_arg(*ap, double); break;
    case CVTF_ARG_LDOUBLE: a.ld = va_arg(*ap, long double); break;
    case CVTF_ARG_STR: a.s = va_arg(*ap, const char *); break;
    case CVTF_ARG_PTR: a.p = va_arg(*ap, const void *); break;
    case CVTF_ARG_NONE: break;
  }
  return a;
}

// ---- the engine -----------------------------------------------------------------------------

int char_class(unsigned char c) {
  // "0" counts as a digit, not as a flag; the width step in run_engine turns a leading "0" into
  // zero padding.
  switch (c) {
    case '%': return 1;
    case ' ': case '#': case '+': case '-': return 3;
    case '*': return 4;
    case '.': return 5;
    case ',': return 6;
    case 'l': return 7;
    case 'X': case 'b': case 'c': case 'd': case 'o': case 's': case 'u': case 'x': case 'p': return 8;
    default: return (c >= '0' && c <= '9') ? 2 : 0;
  }
}

// Action by state (the previous action) and character class.
constexpr unsigned char kAction[11][9] = {
    {0, 2, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 0, 0, 0},   {1, 10, 4, 3, 4, 7, 5, 9, 10},
    {1, 1, 4, 3, 4, 7, 5, 9, 10},  {1, 1, 4, 1, 4, 7, 5, 9, 10},  {1, 1, 6, 1, 6, 1, 1, 1, 1},
    {1, 1, 6, 1, 6, 7, 1, 9, 10},  {1, 1, 8, 1, 8, 1, 1, 1, 1},   {1, 1, 8, 1, 8, 1, 1, 9, 10},
    {1, 1, 1, 1, 1, 1, 1, 1, 10},  {0, 2, 0, 0, 0, 0, 0, 0, 0},
};

struct FormatSpec {
  int16_t width, limit, int_prec, str_prec;
  char pad;
  int sign;
  bool sign_written, alternate, left, is_long;
  void reset() {
    // -1 means "not given" for width, limit and str_prec. int_prec starts at 1 instead because
    // convert only asks whether it is 0.
    width = -1;
    limit = -1;
    int_prec = 1;
    str_prec = -1;
    pad = ' ';
    sign = 0;
    sign_written = alternate = left = is_long = false;
  }
};

// Prints n characters of text within the limit, precision and width of fs. A number longer than
// the limit shows as stars, so "12345" with a limit of 3 gives "***", while a string is just cut
// to its first 3 characters.
template <class O>
void emit_field(O &out, const FormatSpec &fs, char conv, const char *text, int n) {
  bool stars = false;
  if (fs.limit >= 0 && n > fs.limit) {
    n = fs.limit;
    stars = conv != 's';
  }
  if (conv == 's' && fs.str_prec >= 0 && fs.str_prec < n) n = fs.str_prec;
  int i = 0;
  if (!fs.left && fs.width > 0) {
    // The sign goes out before the zeros: "-42" with width 6 gives "-", three zeros and "42", that
    // is "-00042". Starting i at 1 keeps the sign from printing twice.
    if (fs.pad == '0' && fs.sign_written && n > 0) {
      out.emit(stars ? '*' : text[0]);
      i = 1;
    }
    for (int k = fs.width - n; k > 0; --k) out.emit(fs.pad);
  }
  for (; i < n; ++i) out.emit(stars ? '*' : (unsigned char)text[i]);
  if (fs.left && fs.width > 0)
    for (int k = fs.width - n; k > 0; --k) out.emit(fs.pad);
}

// Reads the argument for one conversion letter, builds its text and leaves limit, precision and
// padding to emit_field. "%" takes no argument.
template <class O>
void convert(O &out, FormatSpec &fs, char conv, ArgSrc &src) {
  if (conv == '%') {
    emit_field(out, fs, conv, "%", 1);
    return;
  }
  if (conv == 'c') {
    char ch = (char)(src.get_int() & 0xFF);
    // A zero character gives an empty field, so only the padding of a width prints and no NUL
    // reaches the output.
    emit_field(out, fs, conv, &ch, ch != 0 ? 1 : 0);
    return;
  }
  if (conv == 's') {
    const char *s = src.get_str();
    if (s == nullptr) s = "(null)";
    size_t len = std::strlen(s);
    emit_field(out, fs, conv, s, len > 0x7FFFFFFF ? 0x7FFFFFFF : (int)len);
    return;
  }
  // Numbers: d signed; u o x X b unsigned, 16-bit unless "l"; p the whole pointer in hex.
  uint64_t value;
  bool negative = false;
  if (conv == 'd') {
    // Without "l" only the low 16 bits count: 40000 prints as -25536. With "l" the value is cut to
    // 32 bits, even where long is wider.
    long v = fs.is_long ? (long)(int32_t)src.get_long() : (long)(int16_t)src.get_int();
    negative = v < 0;
    // Negating in 64 bits keeps the smallest 32-bit value, -2147483648, from overflowing.
    value = negative ? (uint64_t)(-(int64_t)v) : (uint64_t)v;
  } else if (conv == 'p') {
    value = (uint64_t)(uintptr_t)src.get_ptr();
  } else {
    // The unsigned casts drop the sign extension: -1 prints under "u" as 65535, and under "lu" as
    // 4294967295.
    value = fs.is_long ? (uint64_t)(uint32_t)src.get_long() : (uint64_t)(uint16_t)src.get_int();
  }
  // The longest text is the 32 binary digits of "lb"; a pointer needs at most 16 hex digits and
  // its "0x". Both text and digits have room for that.
  char text[80];
  int n = 0;
  const bool hex = conv == 'x' || conv == 'X' || conv == 'p';
  if (fs.alternate) {
    if (hex) {
      text[n++] = '0';
      text[n++] = conv == 'X' ? 'X' : 'x';
    } else if (conv == 'o') {
      text[n++] = '0';
    }
  }
  // Zero needs its own branch because the digit loops below write nothing for it. With precision 0
  // and neither a width nor "#", the letters o, x and X print nothing at all: "%.0x" gives an
  // empty text, but "%4.0x" gives three blanks and "0".
  if (value == 0 && !negative) {
    if (conv == 'd') {
      if (fs.sign != 0) {
        text[n++] = (char)fs.sign;
        fs.sign_written = true;
      }
      text[n++] = '0';
    } else if ((conv == 'o' || conv == 'x' || conv == 'X') && fs.int_prec == 0 && fs.width == -1 &&
               !fs.alternate) {
      // no digit at all
    } else if (!(conv == 'o' && fs.alternate)) {
      // "%#o" does not come here, since its prefix is already the "0" to print; "%#x" does and
      // gives "0x0".
      text[n++] = '0';
    }
  } else {
    if (conv == 'd') {
      if (negative) {
        text[n++] = '-';
        fs.sign_written = true;
      } else if (fs.sign != 0) {
        text[n++] = (char)fs.sign;
        fs.sign_written = true;
      }
    }
    char digits[72];
    int d = 0;
    const char *letters = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    if (conv == 'd' || conv == 'u') {
      // Digits come out lowest first, 42 as "2" then "4", and the loop after both branches copies
      // them back in reverse.
      for (; value != 0; value /= 10) digits[d++] = letters[value % 10];
    } else {
      const int shift = conv == 'b' ? 1 : conv == 'o' ? 3 : 4;
      const uint64_t mask = conv == 'b' ? 1 : conv == 'o' ? 7 : 15;
      // Each digit of these bases is a fixed group of 1, 3 or 4 bits, so shifting and masking
      // replace the division.
      for (; value != 0; value >>= shift) digits[d++] = letters[value & mask];
    }
    while (d > 0) text[n++] = digits[--d];
  }
  emit_field(out, fs, conv, text, n);
}

// Walks fmt one character at a time. The action just taken becomes the state for the next
// character, fs collects the fields of the current specification, and spec remembers its "%" in
// case it turns out bad. A format that ends inside a specification prints nothing for it.
template <class O>
int run_engine(O &out, const char *fmt, ArgSrc &src) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(fmt);
  const unsigned char *spec = p;
  int state = 0;
  FormatSpec fs;
  fs.reset();
  while (*p != 0) {
    const unsigned char c = *p;
    // Both bytes of a two-byte character are copied together, so a second byte that equals "%" or
    // a digit is never read as format syntax. A lead byte at the very end has no partner and is
    // handled as a single character.
    if (ct_is_lead(c) && p[1] != 0) {
      out.emit(c);
      out.emit(p[1]);
      p += 2;
      continue;
    }
    const int action = kAction[state][char_class(c)];
    switch (action) {
      case 0:
        out.emit(c);
        break;
      case 1:
        // Bad specification: the "%" prints, the character after it prints unchanged.
        p = spec;
        // Arguments that a "*" in the bad specification has already read are not given back.
        out.emit('%');
        state = 1;
        ++p;
        continue;
      case 2:
        spec = p;
        fs.reset();
        break;
      case 3:
        // "+" beats a blank in either order, because the blank is stored only while no sign is
        // set.
        if (c == '+') fs.sign = '+';
        else if (c == ' ') { if (fs.sign == 0) fs.sign = ' '; }
        else if (c == '#') fs.alternate = true;
        else fs.left = true;
        break;
      case 4:
        if (c == '*') {
          // A zero or negative width from the argument list adds no padding, as emit_field pads
          // only for widths above 0. It does not turn on left alignment.
          fs.width = (int16_t)src.get_int();
        } else {
          // Only a number that begins with "0" sets zero padding. The same digits are then read as
          // the width, so "06" gives pad "0" and width 6.
          if (c == '0') fs.pad = '0';
          const char *cur = reinterpret_cast<const char *>(p);
          fs.width = (int16_t)getval_dec(&cur);
          p = reinterpret_cast<const unsigned char *>(cur);
          // The state is set by hand because continue skips the common step at the end of the
          // loop; p already stands where getval_dec left the cursor and must not move once more.
          state = 4;
          continue;
        }
        break;
      case 5:
        break;
      case 6:
        if (c == '*') {
          // A limit from the argument list is taken as it is; only a written number is raised to
          // the width.
          fs.limit = (int16_t)src.get_int();
        } else {
          const char *cur = reinterpret_cast<const char *>(p);
          int16_t number = (int16_t)getval_dec(&cur);
          // A limit is never narrower than the width: "%8,3d" gets a limit of 8. With no width,
          // "%,0d" takes over the -1 and so has no limit.
          if (number == 0 || number < fs.width) number = fs.width;
          fs.limit = number;
          p = reinterpret_cast<const unsigned char *>(cur);
          state = 6;
          continue;
        }
        break;
      case 7:
        // Both precisions drop to 0 until the number or "*" after the "." replaces them.
        fs.int_prec = fs.str_prec = 0;
        break;
      case 8:
        if (c == '*') {
          fs.int_prec = fs.str_prec = (int16_t)src.get_int();
        } else {
          const char *cur = reinterpret_cast<const char *>(p);
          // One number serves both: str_prec cuts strings, while int_prec matters only when it is
          // 0, so a larger precision adds no zeros to a number.
          fs.int_prec = fs.str_prec = (int16_t)getval_dec(&cur);
          p = reinterpret_cast<const unsigned char *>(cur);
          state = 8;
          continue;
        }
        break;
      case 9:
        fs.is_long = true;
        break;
      case 10:
        convert(out, fs, (char)c, src);
        break;
    }
    state = action;
    ++p;
  }
  // The sink counts characters it had no room to store as well, so this is the full length of the
  // text.
  return out.count;
}

// ---- the C-style formatter --------------------------------------------------------------------

bool is_c_conversion(char c) { return c != 0 && std::strchr("diouxXcspeEfgG", c) != nullptr; }

// Lets the C library format one value with a specification rebuilt by run_c_style. T must be the
// type that the specification names, since snprintf cannot check it.
template <class O, class T>
void emit_snprintf(O &out, const std::string &spec, T value) {
  // A run that only learns what a format reads needs no text.
  if constexpr (std::is_same_v<O, NullOut>) return;
  char local[256];
  int len = std::snprintf(local, sizeof local, spec.c_str(), value);
  // A failed conversion prints nothing, and the formatter goes on with the rest of the format.
  if (len < 0) return;
  if ((size_t)len < sizeof local) {
    // Copying by length, not up to a NUL, lets "%c" with a zero character put out that character.
    for (int i = 0; i < len; ++i) out.emit((unsigned char)local[i]);
    return;
  }
  // The C-style formatter keeps at most POSARG_OUTPUT_ROOM - 1 characters in all.
  std::string big(std::min((size_t)len, POSARG_OUTPUT_ROOM) + 1, '\0');
  // The first call returned the full length, so this second one formats again into a string big
  // enough for it or for the capped length.
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  for (size_t i = 0; i + 1 < big.size(); ++i) out.emit((unsigned char)big[i]);
}

// Rebuilds each specification for snprintf: "*" becomes the number read from src, and the length
// letters are replaced by the ones that fit the type read. The value is fetched before
// emit_snprintf is called, so a recording run over NullOut still sees every read.
template <class O>
int run_c_style(O &out, const char *fmt, ArgSrc &src) {
  const char *p = fmt;
  while (*p != 0) {
    if (*p != '%') {
      out.emit((unsigned char)*p++);
      continue;
    }
    const char *start = p++;
    if (*p == '%') {
      out.emit('%');
      ++p;
      continue;
    }
    std::string spec = "%";
    while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) spec += *p++;
    if (*p == '*') {
      // A negative width needs no extra care: -5 makes the specification "%-5", which the C
      // library reads as left alignment with width 5.
      spec += std::to_string((int)src.get_int());
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') spec += *p++;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int prec = (int)src.get_int();
        // A negative precision counts as none given, as in C, so the "." is left out too.
        if (prec >= 0) spec += "." + std::to_string(prec);
        ++p;
      } else {
        spec += '.';
        while (*p >= '0' && *p <= '9') spec += *p++;
      }
    }
    int longs = 0;
    bool big = false;
    // Length letters are only tallied here. "h" has no effect, as such arguments arrive as int
    // anyway.
    while (*p == 'h' || *p == 'l' || *p == 'L') {
      if (*p == 'l') ++longs;
      if (*p == 'L') big = true;
      ++p;
    }
    const char conv = *p;
    // The end of the format also counts as unknown. p stays on the unknown character, so after the
    // text before it is copied the loop handles that character as plain text, or as a new "%".
    if (!is_c_conversion(conv)) {
      // Not a conversion this formatter knows: the text prints as it stands.
      for (const char *q = start; q < p; ++q) out.emit((unsigned char)*q);
      continue;
    }
    ++p;
    switch (conv) {
      case 'c':
        emit_snprintf(out, spec + 'c', (int)src.get_int());
        break;
      case 's': {
        const char *s = src.get_str();
        emit_snprintf(out, spec + 's', s != nullptr ? s : "(null)");
        break;
      }
      case 'p':
        emit_snprintf(out, spec + 'p', src.get_ptr());
        break;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        // Only "L" changes the type here; "%lf" reads a double, just like "%f".
        if (big) emit_snprintf(out, spec + 'L' + conv, src.get_ldouble());
        else emit_snprintf(out, spec + conv, src.get_double());
        break;
      default:
        // These choices must agree with the types posarg_scan assigns to the same letters, or a
        // positional argument is refused by ArgSrc::take and prints as 0.
        if (longs >= 2) emit_snprintf(out, spec + "ll" + conv, src.get_llong());
        else if (longs == 1 || big) emit_snprintf(out, spec + 'l' + conv, src.get_long());
        else emit_snprintf(out, spec + conv, (int)src.get_int());
        break;
    }
  }
  return out.count;
}

// Runs one of the formatters over fmt and ap, resolving positional references first.
template <class O>
int format_va(O &out, bool c_style, const char *fmt, va_list ap) {
  if (fmt == nullptr) return 0;
  va_list copy;
  // Working on a copy leaves the caller's list where it was. It also gives a real va_list to point
  // to, which the parameter is not on platforms where va_list is an array type.
  va_copy(copy, ap);
  PositionalInfo info;
  std::vector<CvtfArg> args;
  const char *f = fmt;
  ArgSrc src;
  if (posarg_apply(&f, &copy, &info, &args)) {
    // The list and the rewritten format belong to args and info, so both must live until the
    // formatter has finished.
    src.list = args.data();
    src.n = args.size();
  } else {
    src.ap = &copy;
  }
  int r = c_style ? run_c_style(out, f, src) : run_engine(out, f, src);
  va_end(copy);
  return r;
}

const unsigned char *find_percent(const unsigned char *p) {
  for (; *p != 0; ++p) {
    if (*p == '%') return p;
    // Together with the loop's own step this passes over both bytes, so a "%" as second byte is
    // not found.
    if (ct_is_lead(*p) && p[1] != 0) ++p;
  }
  return nullptr;
}

bool is_posarg_letter(char c) { return c != 0 && std::strchr("diouxXbcspeEfgG", c) != nullptr; }

}  // namespace

// ---- positional arguments -------------------------------------------------------------------

int posarg_read_number(const char **cursor, int *value) {
  const char *p = *cursor;
  long v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    // The value stops growing at six digits, so a long run of digits cannot overflow: "1234567"
    // gives 123456. The remaining digits are still skipped and counted.
    if (v < 100000) v = v * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  *cursor = p;
  *value = (int)v;
  // The digit count lets the caller tell a missing number from a written 0.
  return digits;
}

// Checks that the specifications use "n$" throughout and records how to reorder the arguments.
// "%2$s %1$d" gives the format "%s %d", argument_of_conversion {1, 0} and user_of_argument {1, 0}.
// Any failed check returns 0 before info is touched.
int posarg_scan(const char *fmt, PositionalInfo *info) {
  if (fmt == nullptr || std::strlen(fmt) > POSARG_FORMAT_ROOM) return 0;
  std::vector<int> conv_arg;
  std::vector<CvtfArgType> conv_type;
  std::vector<std::pair<size_t, size_t>> cuts;  // the "n$" parts left out of the rewritten format
  const unsigned char *base = reinterpret_cast<const unsigned char *>(fmt);
  const unsigned char *p = base;
  for (;;) {
    const unsigned char *q = find_percent(p);
    if (q == nullptr) break;
    if (q[1] == '%') {
      // "%%": the scan goes on at the second "%", which must begin a reference or end the format.
      if (q[2] == 0) break;
      p = q + 1;
      continue;
    }
    const char *cur = reinterpret_cast<const char *>(q + 1);
    int number = 0;
    if (posarg_read_number(&cur, &number) == 0 || *cur != '$' || number < 1) return 0;
    ++cur;
    // The cut runs from just after the "%" to just after the "$", so flags, width and letter stay
    // in the rewritten format.
    cuts.emplace_back((size_t)(q + 1 - base), (size_t)(reinterpret_cast<const unsigned char *>(cur) - base));
    // The conversion letter gives the argument's type. A "*" would take an argument that has no
    // number, and a conversion without a letter no type: neither can be read safely.
    int longs = 0;
    bool big = false;
    const char *c = cur;
    while (!is_posarg_letter(*c)) {
      if (*c == 0 || *c == '*' || *c == '%') return 0;
      if (*c == 'l') ++longs;
      if (*c == 'L') big = true;
      ++c;
    }
    CvtfArgType t;
    switch (*c) {
      case 'e': case 'f': case 'g': case 'E': case 'G': t = big ? CVTF_ARG_LDOUBLE : CVTF_ARG_DOUBLE; break;
      case 's': t = CVTF_ARG_STR; break;
      case 'p': t = CVTF_ARG_PTR; break;
      case 'c': t = CVTF_ARG_INT; break;
      default: t = longs >= 2 ? CVTF_ARG_LLONG : (longs == 1 || big) ? CVTF_ARG_LONG : CVTF_ARG_INT; break;
    }
    conv_arg.push_back(number - 1);
    conv_type.push_back(t);
    p = reinterpret_cast<const unsigned char *>(cur);
  }
  const int count = (int)conv_arg.size();
  if (count == 0) return 0;
  // Maps each argument back to the conversion that uses it. As there are as many slots as
  // conversions, refusing repeats and numbers beyond count proves that every argument is used
  // exactly once: both "%1$d %1$d" and "%1$d %3$d" fail.
  std::vector<int> user((size_t)count, -1);
  for (int i = 0; i < count; ++i) {
    const int a = conv_arg[(size_t)i];
    if (a >= count || user[(size_t)a] != -1) return 0;  // some argument number would be unused
    user[(size_t)a] = i;
  }
  std::string rewritten;
  size_t from = 0;
  for (const auto &cut : cuts) {
    rewritten.append(fmt + from, cut.first - from);
    from = cut.second;
  }
  rewritten.append(fmt + from);
  info->count = count;
  info->conv_type = std::move(conv_type);
  info->user_of_argument = std::move(user);
  info->argument_of_conversion = std::move(conv_arg);
  info->format = std::move(rewritten);
  return count;
}

// Fills dest, which needs room for info->count entries, in the order in which the rewritten format
// reads them.
void posarg_reorder(CvtfArg *dest, va_list *ap, const PositionalInfo *info) {
  std::vector<CvtfArg> by_argument((size_t)info->count);
  // A variable argument list can only be read front to back and with the right types, so the
  // arguments are read by number first, each typed by the conversion that uses it. For "%2$s %1$d"
  // the int is read before the string.
  for (int k = 0; k < info->count; ++k)
    by_argument[(size_t)k] = read_typed(ap, info->conv_type[(size_t)info->user_of_argument[(size_t)k]]);
  // The second pass puts them in conversion order: 7 and "ab" passed for "%2$s %1$d" become "ab",
  // 7.
  for (int i = 0; i < info->count; ++i) dest[i] = by_argument[(size_t)info->argument_of_conversion[(size_t)i]];
}

// On success *fmt points into info->format, so info must not be changed or destroyed while the
// format is in use.
int posarg_apply(const char **fmt, va_list *ap, PositionalInfo *info, std::vector<CvtfArg> *args) {
  // Most formats have no reference at all: a format without "$" is never positional.
  if (*fmt == nullptr || std::strchr(*fmt, '$') == nullptr) return 0;
  // A refused format leaves *fmt and ap as they were, and the caller can still read the arguments
  // in plain order.
  if (posarg_scan(*fmt, info) == 0) return 0;
  args->resize((size_t)info->count);
  posarg_reorder(args->data(), ap, info);
  *fmt = info->format.c_str();
  return 1;
}

// ---- front ends -----------------------------------------------------------------------------

int cvtf_format(CvtfPutc put, const char *fmt, va_list ap) {
  CallbackOut out{put};
  return format_va(out, false, fmt, ap);
}

// Returns the length of the whole text without the NUL, so a result of size or more means that the
// text was cut. A null fmt gives 0 and, with size above 0, an empty string.
int cvtf_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
  BufOut out{buf, size};
  int r = format_va(out, false, fmt, ap);
  if (size > 0) buf[out.pos] = 0;
  return r;
}

int cvtf_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = cvtf_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

int cvtf_cprintf(CvtfPutc put, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = cvtf_format(put, fmt, ap);
  va_end(ap);
  return r;
}

// out_buf must hold POSARG_OUTPUT_ROOM bytes, as no size is passed in. Unlike cvtf_vsnprintf, the
// result is the number of characters stored, not the full length.
int posarg_vsprintf(char *out_buf, const char *fmt, va_list ap) {
  CapOut out{out_buf, POSARG_OUTPUT_ROOM};
  format_va(out, true, fmt, ap);
  out_buf[out.pos] = 0;
  return (int)out.pos;
}

// Learns the argument types by running the real formatter without output, so the answer follows
// what that formatter reads. The types are listed in the order the caller passes the arguments,
// and a "*" counts too: "%*d" gives two ints.
int cvtf_arg_types(const char *fmt, int c_style, std::vector<CvtfArgType> *types) {
  types->clear();
  if (fmt == nullptr) return 0;
  NullOut out;
  PositionalInfo info;
  if (std::strchr(fmt, '$') != nullptr && posarg_scan(fmt, &info) > 0) {
    for (int k = 0; k < info.count; ++k)
      types->push_back(info.conv_type[(size_t)info.user_of_argument[(size_t)k]]);
    // The rewritten format must read the reordered arguments by the types they were read with.
    std::vector<CvtfArg> list((size_t)info.count);
    for (int i = 0; i < info.count; ++i) {
      list[(size_t)i].type = info.conv_type[(size_t)i];
      list[(size_t)i].ll = 0;
      // The trial run really reads these values, and convert takes the length of a string, so it
      // needs a valid one.
      if (list[(size_t)i].type == CVTF_ARG_STR) list[(size_t)i].s = "";
      if (list[(size_t)i].type == CVTF_ARG_DOUBLE) list[(size_t)i].d = 0.0;
      if (list[(size_t)i].type == CVTF_ARG_LDOUBLE) list[(size_t)i].ld = 0.0L;
    }
    ArgSrc src;
    src.list = list.data();
    src.n = list.size();
    if (c_style) run_c_style(out, info.format.c_str(), src);
    else run_engine(out, info.format.c_str(), src);
    // The engine can disagree with the scan: in "%1$f %2$d" it does not know "f" and reads nothing
    // for it, so "%d" meets the double and the result is -1.
    return src.mismatch ? -1 : 0;
  }
  ArgSrc src;
  src.record = types;
  if (c_style) run_c_style(out, fmt, src);
  else run_engine(out, fmt, src);
  return 0;
}

namespace {

// 1 when no specification of fmt gives a width, limit or precision beyond CVTF_FIELD_MAX.
// Numbers followed by "$" are argument numbers, not fields.
bool fields_within_bound(const char *fmt) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(fmt);
  while ((p = find_percent(p)) != nullptr) {
    ++p;
    // What follows "%%" is plain text, so digits there are not a field.
    if (*p == '%') {
      ++p;
      continue;
    }
    while (*p != 0 && std::strchr("0123456789$#+- ,.*lLh", *p) != nullptr) {
      if (*p < '0' || *p > '9') {
        ++p;
        continue;
      }
      long v = 0;
      while (*p >= '0' && *p <= '9') {
        // Once above the bound the value stops growing, so no number of digits can overflow it.
        if (v <= CVTF_FIELD_MAX) v = v * 10 + (*p - '0');
        ++p;
      }
      if (v > CVTF_FIELD_MAX && *p != '$') return false;
    }
  }
  return true;
}

}  // namespace

// Returns text if it can take the place of builtin with the same arguments, otherwise builtin; the
// result is one of the two pointers passed in, not a copy. For the builtin "%s: %d", both "%s" and
// "%2$d %1$s" are accepted, but "%d" is not.
const char *cvtf_checked_format(const char *text, const char *builtin) {
  if (text == nullptr) return builtin;
  // Every use of a text with a larger field would have the C library build all of it.
  if (builtin != nullptr && text != builtin && !fields_within_bound(text)) return builtin;
  // An equal text reads the same arguments by definition, so the trial runs are skipped.
  if (builtin == nullptr || std::strcmp(text, builtin) == 0) return text;
  // The caller does not say which formatter will print the text, and the two read some letters
  // differently, so it has to pass under both.
  for (int c_style = 0; c_style <= 1; ++c_style) {
    std::vector<CvtfArgType> want, got;
    if (cvtf_arg_types(builtin, c_style, &want) != 0) return builtin;
    if (cvtf_arg_types(text, c_style, &got) != 0) return builtin;
    // The text may leave trailing arguments unused, but never read one by another type.
    if (got.size() > want.size() || !std::equal(got.begin(), got.end(), want.begin())) return builtin;
  }
  return text;
}

void *ptr_identity(void *p) { return p; }
