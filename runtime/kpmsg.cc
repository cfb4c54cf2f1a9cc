// Numbered messages: the message file index, the lookup and assembly of a text, the type-checked
// formatting of its arguments, the word wrap and the output targets; and the plain log prints.
//
// Message file ("loader.msg"), read in binary with a CR before LF dropped:
//   number line:        <ws> <number> <any> '[' <ws> <severity> <ws> ']' <ws> ['.'] <text>
//   continuation line:  a non-blank line whose first non-blank character is not a digit
//   blank lines:        between messages; never part of a text
// Every line loses its trailing white space; a line ending in one '\' joins the next with a blank, a
// line ending in "\\" keeps one '\'. A continuation line loses its leading white space; a leading '.'
// is dropped and the white space after it becomes hard blanks (printed, never broken at or trimmed).
#include "kpmsg.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kpmem.h"

int16_t kp_maxsev = 0;
int16_t kp_msglevel = 3;
FILE *kp_logfp = nullptr;
char *kp_msgfile = nullptr;
KP_MSGENTRY *kp_msgindex = nullptr;
int16_t kp_msgmax = 0;

namespace {

constexpr int kMaxNumber = 1000;
constexpr size_t kLineWidth = 79;
constexpr size_t kMaxIndent = 59;      // keeps at least 20 columns for continuation lines
constexpr size_t kPrintMax = 1023;     // kp_print
constexpr size_t kBprintMax = 1025;    // kp_bprint
constexpr long kMaxFieldWidth = 4095;  // widths and precisions beyond this are refused
constexpr char kHardBlank = '\x1f';    // never part of a text, nor of a double-byte character

int msg_depth = 0;      // active kp_msg calls
int message_depth = 0;  // active kp_message calls

FILE *logfp() {
  if (!kp_logfp) kp_logfp = stdout;
  return kp_logfp;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// ---- formatting -------------------------------------------------------------------------------

template <class... V>
void put(std::string &out, const char *spec, V... v) {
  char small[256];
  int n = snprintf(small, sizeof small, spec, v...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) + 1);
  snprintf(&out[at], static_cast<size_t>(n) + 1, spec, v...);
  out.resize(at + static_cast<size_t>(n));
}

bool is_integer(const KpArg &a) { return a.kind == KpArg::Int || a.kind == KpArg::Uint; }

enum class Len { None, HH, H, L, LL, J, Z, T, BigL };

// One conversion as parsed: flags, width and precision (given or '*'), length modifier, conversion.
struct Conv {
  std::string flags;
  bool width_star = false, prec_star = false, has_prec = false;
  long width = -1, prec = -1;
  Len len = Len::None;
  char conv = 0;
};

// Parses the conversion after '%'; returns false on a malformed one. p is moved past what was read.
bool parse_conv(const char *&p, Conv &c) {
  while (*p && strchr("-+ #0", *p)) c.flags += *p++;
  auto number = [&](long &v) {
    v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      if (v <= kMaxFieldWidth) v = v * 10 + (*p - '0');
      ++p;
    }
    return v <= kMaxFieldWidth;
  };
  if (*p == '*') {
    c.width_star = true;
    ++p;
  } else if (isdigit(static_cast<unsigned char>(*p)) && !number(c.width)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    c.has_prec = true;
    if (*p == '*') {
      c.prec_star = true;
      ++p;
    } else if (!number(c.prec)) {
      return false;
    }
  }
  if (p[0] == 'h' && p[1] == 'h') c.len = Len::HH, p += 2;
  else if (p[0] == 'l' && p[1] == 'l') c.len = Len::LL, p += 2;
  else if (*p == 'h') c.len = Len::H, ++p;
  else if (*p == 'l') c.len = Len::L, ++p;
  else if (*p == 'j') c.len = Len::J, ++p;
  else if (*p == 'z') c.len = Len::Z, ++p;
  else if (*p == 't') c.len = Len::T, ++p;
  else if (*p == 'L') c.len = Len::BigL, ++p;
  if (!*p) return false;
  c.conv = *p++;
  return true;
}

long long as_signed(const KpArg &a) { return a.kind == KpArg::Int ? a.i : static_cast<long long>(a.u); }

// Formats one conversion whose arguments start at args[0]; returns the count consumed, or -1 when
// the arguments do not fit the conversion.
int apply(std::string &out, const Conv &c, const KpArg *args, size_t nargs) {
  size_t need = (c.width_star ? 1 : 0) + (c.prec_star ? 1 : 0);
  if (nargs < need + 1) return -1;
  int width = 0, prec = 0;
  if (c.width_star) {
    if (!is_integer(args[0])) return -1;
    long long w = as_signed(args[0]);
    if (w < -kMaxFieldWidth || w > kMaxFieldWidth) return -1;
    width = static_cast<int>(w);
  }
  if (c.prec_star) {
    const KpArg &a = args[c.width_star ? 1 : 0];
    if (!is_integer(a)) return -1;
    long long pr = as_signed(a);
    if (pr > kMaxFieldWidth) return -1;
    prec = static_cast<int>(pr < 0 ? -1 : pr);
  }
  const KpArg &v = args[need];

  std::string spec = "%" + c.flags;
  if (c.width_star) spec += '*';
  else if (c.width >= 0) spec += std::to_string(c.width);
  if (c.has_prec) {
    spec += '.';
    if (c.prec_star) spec += '*';
    else spec += std::to_string(c.prec);
  }
  auto emit = [&](const std::string &s, auto value) {
    if (c.width_star && c.prec_star) put(out, s.c_str(), width, prec, value);
    else if (c.width_star) put(out, s.c_str(), width, value);
    else if (c.prec_star) put(out, s.c_str(), prec, value);
    else put(out, s.c_str(), value);
  };

  switch (c.conv) {
    case 'd':
    case 'i': {
      if (!is_integer(v) || c.len == Len::BigL) return -1;
      long long x = as_signed(v);
      switch (c.len) {
        case Len::HH: x = static_cast<signed char>(x); break;
        case Len::H: x = static_cast<short>(x); break;
        case Len::None: x = static_cast<int>(x); break;
        default: break;
      }
      emit(spec + "ll" + c.conv, x);
      break;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      if (!is_integer(v) || c.len == Len::BigL) return -1;
      unsigned long long x = v.kind == KpArg::Uint ? v.u : static_cast<unsigned long long>(v.i);
      switch (c.len) {
        case Len::HH: x = static_cast<unsigned char>(x); break;
        case Len::H: x = static_cast<unsigned short>(x); break;
        case Len::None: x = static_cast<unsigned int>(x); break;
        default: break;
      }
      emit(spec + "ll" + c.conv, x);
      break;
    }
    case 'c':
      if (!is_integer(v) || c.len != Len::None) return -1;
      emit(spec + 'c', static_cast<int>(static_cast<unsigned char>(as_signed(v))));
      break;
    case 's':
      if (v.kind != KpArg::Str || c.len != Len::None) return -1;
      emit(spec + 's', v.s ? v.s : "(null)");
      break;
    case 'p':
      if ((v.kind != KpArg::Ptr && v.kind != KpArg::Str) || c.len != Len::None) return -1;
      emit(spec + 'p', v.kind == KpArg::Ptr ? v.p : static_cast<const void *>(v.s));
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (v.kind != KpArg::Real || (c.len != Len::None && c.len != Len::L && c.len != Len::BigL))
        return -1;
      emit(spec + c.conv, v.d);
      break;
    default:  // %n and everything unknown
      return -1;
  }
  return static_cast<int>(need + 1);
}

// ---- output targets ---------------------------------------------------------------------------

// Where one message goes: a caller's buffer (cut to its size - 1) and/or the log stream.
struct Sink {
  char *buf = nullptr;
  size_t cap = 0;
  size_t used = 0;
  bool log = false;

  void write(const std::string &s) {
    if (buf && cap > 0) {
      size_t n = std::min(cap - 1 - used, s.size());
      memcpy(buf + used, s.data(), n);
      used += n;
      buf[used] = 0;
    }
    if (log) fwrite(s.data(), 1, s.size(), logfp());
  }
};

// Writes the text wrapped: each line at most 79 columns, broken at white space, continuation lines
// after indent blanks (an empty line gets none). One trailing line break of the text is replaced by the
// final one, which is left out when newline is false.
void emit_wrapped(Sink &sink, std::string text, size_t indent, bool newline) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (newline) text.push_back('\n');
  indent = std::min(indent, kMaxIndent);
  size_t at = 0;
  bool first = true;
  bool wrapped = false;  // the previous line was cut at white space, not at a line break
  while (at < text.size()) {
    size_t width = kLineWidth;
    if (!first) {
      width -= indent;
      while (at < text.size() && is_blank(text[at])) ++at;
      if (wrapped && at < text.size() && text[at] == '\n') ++at;  // the break the wrap stood for
      if (at >= text.size()) break;
    }
    std::string line;
    bool has_break = true;
    size_t nl = text.find('\n', at);
    if (nl != std::string::npos && nl - at < width) {
      line = text.substr(at, nl - at);
      at = nl + 1;
      wrapped = false;
    } else if (text.size() - at <= width) {
      line = text.substr(at);
      at = text.size();
      has_break = false;
    } else {
      size_t cut = std::string::npos;
      for (size_t i = at + width; i > at; --i) {
        if (is_space(text[i])) {
          cut = i;
          break;
        }
      }
      if (cut == std::string::npos) {  // nothing to break at: cut the word
        line = text.substr(at, width);
        at += width;
      } else {
        line = text.substr(at, cut - at);
        while (!line.empty() && is_space(line.back())) line.pop_back();
        at = text[cut] == '\n' ? cut + 1 : cut;
      }
      wrapped = cut == std::string::npos || text[cut] != '\n';
    }
    std::string out = first || line.empty() ? std::string() : std::string(indent, ' ');
    out += line;
    std::replace(out.begin(), out.end(), kHardBlank, ' ');
    if (has_break) out += '\n';
    sink.write(out);
    first = false;
  }
}

// ---- message file -----------------------------------------------------------------------------

// Reads one line without its line end (a CR before LF is dropped). False at end of file.
bool read_line(FILE *f, std::string &line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

bool blank_line(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_space(c); });
}

size_t first_nonblank(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Decimal digits at s[i...]: their value, capped so that it cannot overflow.
int digits(const std::string &s, size_t &i) {
  int v = 0;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
    if (v <= 100000) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return v;
}

char *zone_copy(const char *s) {
  size_t n = strlen(s);
  if (n >= 0xFFFF) return nullptr;
  auto *p = static_cast<char *>(kp_getmem(static_cast<uint16_t>(n + 1)));
  if (p) memcpy(p, s, n + 1);
  return p;
}

void release() {
  kp_msgmax = 0;
  if (kp_msgindex) kp_freemem(kp_msgindex);
  kp_msgindex = nullptr;
  if (kp_msgfile) kp_freemem(kp_msgfile);
  kp_msgfile = nullptr;
}

// Line-end rules: trailing white space goes; one final '\' joins the next line; "\\" keeps one.
// Returns true when the line joins the next.
bool line_end(std::string &s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  size_t n = s.size();
  if (n >= 2 && s[n - 1] == '\\' && s[n - 2] == '\\') {
    s.pop_back();
    return false;
  }
  if (n >= 1 && s[n - 1] == '\\') {
    s.pop_back();
    while (!s.empty() && is_space(s.back())) s.pop_back();
    return true;
  }
  return false;
}

// A parsed message: the format (prefix and text) and its hanging indent.
struct Text {
  std::string format;
  size_t indent = 0;
  int severity = 0;
};

enum class Found { Ok, NotFound, NoOpen, NoSeek, NoRead, Silent };

// Reads message num from the loaded file into t.
Found read_message(int num, Text &t) {
  if (num > kp_msgmax || kp_msgindex[num].offset < 0) return Found::NotFound;
  FILE *f = fopen(kp_msgfile, "rb");
  if (!f) return Found::NoOpen;
  if (fseek(f, kp_msgindex[num].offset, SEEK_SET) != 0) {
    fclose(f);
    return Found::NoSeek;
  }
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < kp_msgindex[num].count && read_line(f, line)) {
    if (blank_line(line)) continue;
    while (is_space(line.back())) line.pop_back();
    lines.push_back(line);
  }
  fclose(f);
  if (lines.empty()) return Found::NoRead;

  // Number line.
  const std::string &head = lines[0];
  size_t i = first_nonblank(head);
  size_t numstart = i;
  while (i < head.size() && isdigit(static_cast<unsigned char>(head[i]))) ++i;
  std::string written = head.substr(numstart, i - numstart);
  size_t open = head.find('[', i);
  if (open == std::string::npos) return Found::Silent;
  i = open + 1;
  while (i < head.size() && is_blank(head[i])) ++i;
  t.severity = digits(head, i);
  while (i < head.size() && is_blank(head[i])) ++i;
  if (i >= head.size() || head[i] != ']') return Found::Silent;
  ++i;
  while (i < head.size() && is_blank(head[i])) ++i;
  size_t widen = 0;
  std::string first;
  if (i < head.size() && head[i] == '.') {
    ++i;
    while (i < head.size() && is_blank(head[i])) {
      first += kHardBlank;
      ++widen;
      ++i;
    }
  }
  first += head.substr(i);

  const char *label = t.severity >= 7 ? "ERROR " : t.severity >= 5 ? "WARNING " : t.severity >= 3 ? "INFO " : nullptr;
  std::string prefix = label ? std::string(label) + written + ": " : std::string();
  t.indent = prefix.size() + widen;
  t.format = prefix;

  bool join = line_end(first);
  t.format += first;
  for (size_t k = 1; k < lines.size(); ++k) {
    t.format += join ? " " : "\n";
    std::string s = lines[k].substr(first_nonblank(lines[k]));
    if (!s.empty() && s[0] == '.') {
      size_t j = 1;
      std::string hard;
      while (j < s.size() && is_blank(s[j])) {
        hard += kHardBlank;
        ++j;
      }
      s = hard + s.substr(j);
    }
    join = line_end(s);
    t.format += s;
  }
  return Found::Ok;
}

void fallback(Sink &sink, int sev, int num) {
  const char *fmt = sev >= 7 ? "ERROR %d\n" : sev >= 5 ? "WARNING: %d\n" : sev >= 3 ? "INFO: %d\n" : nullptr;
  if (!fmt) return;
  std::string s;
  KpArg a = kp_arg(num);
  kp_format(s, fmt, &a, 1);
  sink.write(s);
}

void diagnostic(Sink &sink, const char *fmt, int num) {
  std::string s;
  const KpArg args[] = {kp_arg(num), kp_arg(kp_msgfile)};
  kp_format(s, fmt, num >= 0 ? args : args + 1, num >= 0 ? 2 : 1);
  sink.write(s);
}

using Reissue = void (*)(int num);
void reissue_msg(int num) { kp_msg(nullptr, 0, 95, 7, num); }
void reissue_message(int num) { kp_message(95, 7, num); }

void issue(int &depth, Reissue reissue, char *buf, const char *file, int len, int number, int sev,
           const KpArg *args, size_t nargs) {
  if (depth >= 2) return;
  ++depth;

  Sink sink;
  FILE *target = nullptr;
  FILE *saved_log = kp_logfp;
  if (len == 0) {
    sink.log = true;
    if (file && (target = fopen(file, "ab")) != nullptr) kp_logfp = target;
  } else {
    size_t cap = len > 0 ? static_cast<size_t>(len) : static_cast<size_t>(-len);
    if (buf) {
      sink.buf = buf;
      sink.cap = cap;
      buf[0] = 0;
    }
    sink.log = len < 0;
  }

  kp_maxsev = static_cast<int16_t>(std::max<int>(kp_maxsev, sev));
  bool deferred = false;
  int num = number < 0 ? -number : number;
  if (number == 0) {
    std::string text;
    if (nargs > 0 && args[0].kind == KpArg::Str && args[0].s && kp_format(text, args[0].s, args + 1, nargs - 1))
      emit_wrapped(sink, text, 0, true);
    else
      fallback(sink, sev, 0);
  } else if (kp_msgmax == 0) {
    fallback(sink, sev, num);
  } else {
    Text t;
    switch (read_message(num, t)) {
      case Found::NotFound:
        diagnostic(sink, "Error: message no %d not found in message file %s\n", num);
        fallback(sink, sev, num);
        break;
      case Found::NoOpen:
        diagnostic(sink, "SYSTEM error:  cannot open message file \"%s\".\n", -1);
        fallback(sink, sev, num);
        break;
      case Found::NoSeek:
        diagnostic(sink, "SYSTEM error: cannot read message file \"%s\" correctly.\n", -1);
        fallback(sink, sev, num);
        break;
      case Found::NoRead:
        fallback(sink, sev, num);
        break;
      case Found::Silent:
        break;
      case Found::Ok: {
        kp_maxsev = static_cast<int16_t>(std::clamp<int>(std::max<int>(kp_maxsev, t.severity), 0, INT16_MAX));
        if (t.severity < kp_msglevel) {
          deferred = t.severity == 2;
          break;
        }
        std::string text;
        if (kp_format(text, t.format.c_str(), args, nargs))
          emit_wrapped(sink, text, t.indent, number > 0);
        else
          fallback(sink, sev, num);
        break;
      }
    }
  }

  if (target) {
    fclose(target);
    kp_logfp = saved_log;
  } else if (sink.log) {
    fflush(logfp());
  }
  if (deferred) reissue(num);
  --depth;
}

}  // namespace

int kp_format(std::string &out, const char *fmt, const KpArg *args, size_t nargs) {
  if (!fmt) return 0;
  int ok = 1;
  size_t ai = 0;
  for (const char *p = fmt; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      p += 2;
      continue;
    }
    const char *start = p++;
    Conv c;
    int used = parse_conv(p, c) ? apply(out, c, args + ai, ai < nargs ? nargs - ai : 0) : -1;
    if (used < 0) {
      out.append(start, p);
      ok = 0;
    } else {
      ai += static_cast<size_t>(used);
    }
  }
  return ok;
}

int16_t kp_msgload(const char *path) {
  release();
  if (!path) return 0;
  kp_msgfile = zone_copy(path);
  FILE *f = fopen(path, "rb");
  if (!f) {
    kp_print("Error: cannot open file \"%s\".\n", path);
    release();
    return 0;
  }
  std::vector<KP_MSGENTRY> work(kMaxNumber + 1, KP_MSGENTRY{-1, 0});
  int current = 0, max = 0, lineno = 0;
  bool failed = false;
  std::string line;
  for (;;) {
    long offset = ftell(f);
    if (!read_line(f, line)) break;
    ++lineno;
    if (blank_line(line)) continue;
    size_t i = first_nonblank(line);
    if (!isdigit(static_cast<unsigned char>(line[i]))) {
      if (work[current].count < 255) ++work[current].count;
      continue;
    }
    int number = digits(line, i);
    max = std::max(max, number);
    if (number > kMaxNumber) {
      kp_print("%s(%d): message number %d is too big\n", path, lineno, number);
      failed = true;
      break;
    }
    if (number != 0 && work[number].offset >= 0) {
      kp_print("%s(%d): message %d is redefined\n", path, lineno, number);
      failed = true;
      break;
    }
    if (offset > INT32_MAX) {
      failed = true;
      break;
    }
    work[number] = KP_MSGENTRY{static_cast<int32_t>(offset), 1};
    current = number;
  }
  fclose(f);
  if (failed) {
    release();
    return 0;
  }
  kp_msgindex = static_cast<KP_MSGENTRY *>(kp_getmem(static_cast<uint16_t>((max + 2) * sizeof(KP_MSGENTRY))));
  std::copy(work.begin(), work.begin() + max + 1, kp_msgindex);
  kp_msgindex[max + 1] = KP_MSGENTRY{-1, 0};
  kp_msgmax = static_cast<int16_t>(max);
  return 1;
}

void kp_msgunload(const char *name) {
  if (!name) {
    kp_msg(nullptr, 0, 163, 3, 764);
  } else if (kp_msgmax == 0 || !kp_msgfile) {
    kp_msg(nullptr, 0, 164, 3, name, 768);
  } else if (!strstr(kp_msgfile, name)) {
    kp_msg(nullptr, 0, 164, 3, name, 780);
  } else {
    release();
  }
}

void kp_msgv(char *buf, const char *file, int16_t len, int16_t number, int16_t sev, const KpArg *args,
             size_t nargs) {
  issue(msg_depth, reissue_msg, buf, file, len, number, sev, args, nargs);
}

void kp_messagev(int16_t number, int16_t sev, const KpArg *args, size_t nargs) {
  issue(message_depth, reissue_message, nullptr, nullptr, 0, number, sev, args, nargs);
}

void kp_printv(const char *fmt, const KpArg *args, size_t nargs) {
  std::string s;
  kp_format(s, fmt, args, nargs);
  if (s.size() > kPrintMax) s.resize(kPrintMax);
  FILE *f = logfp();
  fwrite(s.data(), 1, s.size(), f);
  fflush(f);
}

void kp_bprintv(char *out, uint16_t cap, uint8_t log, const char *fmt, const KpArg *args, size_t nargs) {
  std::string s;
  kp_format(s, fmt, args, nargs);
  if (s.size() > kBprintMax) s.resize(kBprintMax);
  if (cap > 0 && out) {
    size_t have = strnlen(out, cap);
    if (have >= cap) have = cap - 1u;
    size_t n = std::min(s.size(), cap - 1u - have);
    memcpy(out + have, s.data(), n);
    out[have + n] = 0;
  }
  if (log) {
    FILE *f = logfp();
    fwrite(s.data(), 1, s.size(), f);
    fflush(f);
  }
}

int16_t kp_iserror(int16_t sev) { return sev > 7 ? 1 : 0; }
