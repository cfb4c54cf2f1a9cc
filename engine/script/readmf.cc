// Reading the build scripts of a context: the line pipeline and the dispatch of logical lines.
#include "engine/script/readmf.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/strutil.h"
#include "engine/base/taskenv.h"
#include "engine/make/distq.h"
#include "engine/make/distslave.h"
#include "engine/make/distwait.h"
#include "engine/make/jobqueue.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/script/compiled.h"
#include "engine/script/symdump.h"
#include "engine/make/output.h"
#include "engine/script/condline.h"
#include "engine/script/deplines.h"
#include "engine/script/directives.h"
#include "engine/script/heredoc.h"
#include "engine/script/keywords.h"
#include "engine/script/macrodef.h"
#include "engine/script/macros.h"
#include "engine/script/rdhooks.h"
#include "engine/script/symtab.h"
#include "engine/script/threadroom.h"
#include "platform/plat_file.h"

namespace {

void no_line_handler(GlobalSymTab *, const char *, uint16_t) {}

ScriptLineHook g_line_hook = no_line_handler;

constexpr const char *kDefaultScripts[] = {"script.bld", "script", "makefile", "makefile.mak"};

const char *const kBuiltinRules[] = {
    "_GetOpts = -q -w",
    ".obj.exe :",
    "\tlink $(LFLAGS) <@<",
    "$[Separators,\"+ \\n\",$(_Sources)]",
    "$(_TargRoot);",
    "<",
    ".c.obj :",
    "\t$(CC) $(CFLAGS) -c -Fo$(_Target) $(_Source)",
    ".asm.obj :",
    "\t$(AS) $(AFLAGS) $(_Source),$(_Target);",
    ".bas.obj :",
    "\t$(BC) $(BFLAGS) $(_Source);",
    ".rc.res :",
    "\t$(RC) $(RFLAGS) -r $(_Source)",
    ".exe.com :",
    "\texe2bin $(_Source) $(_Target)",
    ".c_v.c :",
    "\t(NoShell)get $(_GetOpts) $(_SourceRev) $(_Source)($(_Target))",
    ".h_v.h :",
    "\t(NoShell)get $(_GetOpts) $(_SourceRev) $(_Source)($(_Target))",
    ".bav.bas :",
    "\t(NoShell)get $(_GetOpts) $(_SourceRev) $(_Source)($(_Target))",
    ".inv.inc :",
    "\t(NoShell)get $(_GetOpts) $(_SourceRev) $(_Source)($(_Target))",
    ".PATH.c   = $(_Cwd)",
    ".PATH.h   = $(_Cwd);$(INCLUDE)",
    ".PATH.pas = $(_Cwd)",
    ".PATH.for = $(_Cwd)",
    ".PATH.lst = $(_Cwd);$(INCLUDE)",
    ".PATH.asm = $(_Cwd)",
    ".PATH.mac = $(_Cwd);$(INCLUDE)",
    ".PATH.def = $(_Cwd);$(INCLUDE)",
    ".PATH.inc = $(_Cwd);$(INCLUDE)",
    ".PATH.cob = $(_Cwd)",
    ".PATH.cbl = $(_Cwd)",
    ".PATH.cpy = $(_Cwd)",
    ".Preprocess .c .h",
    ".TYPE.EXE  = .exe .com",
    ".TYPE.LIB  = .lib .arc",
    ".TYPE.OBJ  = .obj .o",
    ".TYPE.SRC  = .c .asm .pas .for .mod .cob .cbl",
    ".TYPE.HDR  = .h .mac .inc .def .lst .cpy",
    ".BUILD.obj = .c .asm .pas .for .mod .cob",
    ".BUILD.sym\t= .def",
    ".TYPE.DMY  = .$()",
    ".HDR.cob.cpy  = ^^[ ]*COPY[ ][ ]*@",
    ".HDR.cpy.cpy  = ^^[ ]*COPY[ ][ ]*@",
    ".HDR.mod.def  = ^^[ \\t]*IMPORT[ \\t][ \\t]*@",
    ".HDR.mod.def |= ^^[ \\t]*FROM[ \\t][ \\t]*@",
    ".HDR.def.def  = ^^[ \\t]*IMPORT[ \\t][ \\t]*@",
    ".HDR.def.def |= ^^[ \\t]*FROM[ \\t][ \\t]*@",
    ".HDR.c        = ^^[ \\t]*^#[ \\t]*include[ \\t][ \\t]*\\\"@.*@\\\"",
    ".SYS.c        = ^^[ \\t]*^#[ \\t]*include[ \\t][ \\t]*<@.*@>",
    ".HDR.h        = ^^[ \\t]*^#[ \\t]*include[ \\t][ \\t]*\\\"@.*@\\\"",
    ".SYS.h        = ^^[ \\t]*^#[ \\t]*include[ \\t][ \\t]*<@.*@>",
    ".HDR.pas      = ^^.*\\{.*$$I[ \\t][ \\t]*@[^^ \\t]*@.*\\}",
    ".HDR.for      = ^^\\$$include[ \\t][ \\t]*@[^^ \\t]*@",
    ".HDR.lst      = ^^\\$$include[ \\t][ \\t]*@[^^ \\t]*@",
    ".HDR.asm      = ^^include[ \\t][ \\t]*@[^^ \\t]*@",
    ".HDR.mac      = ^^include[ \\t][ \\t]*@[^^ \\t]*@",
    ".HDR.inc      = ^^include[ \\t][ \\t]*@[^^ \\t]*@",
    nullptr,
};

constexpr int kBuiltinCount = 61;

// The two strings a line reader fills, kept by its caller from line to line so that their room
// is used again.
struct LineBuffers {
  std::string collected;  // the logical line
  std::string piece;      // the physical line being read
};

// ReadLogicalLine into buf.collected (a pushed-back text is taken over and its block freed):
// false where ReadLogicalLine gives null.
bool NextLogicalLine(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int squeeze, int strip,
                     int join, LineBuffers &buf);

bool blank(char c) { return c == ' ' || c == '\t'; }

// tolower in the C locale, which the engine never leaves.
int c_lower(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Runs of blanks become one blank (a leading run too) and white space at the end goes, in
// place: the text only shrinks.
void squeeze_trim(std::string &s) {
  // The text stays as it is up to its first tab or second blank in a row.
  size_t r = find_blank_run(s.data(), s.size());
  size_t w = r;
  for (; r < s.size(); ++r) {
    char c = s[r];
    if (blank(c)) {
      if (w == 0 || s[w - 1] != ' ') s[w++] = ' ';
    } else {
      s[w++] = c;
    }
  }
  while (w > 0 && white(s[w - 1])) --w;
  s.resize(w);
}

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && white(s[a])) ++a;
  while (b > a && white(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool is_ini_header(const char *text) {
  while (white(*text)) ++text;
  return *text == '[' && std::strchr(text, ']') != nullptr;
}

bool compiling(GlobalSymTab *ctx) { return (ctx->option_flags & 1) != 0; }

bool nmake(GlobalSymTab *ctx) { return ctx->builder_type == BUILDER_NMAKE; }

// What a physical line holds that its readers look for: a CR, a Ctrl-Z, a '#', and whether it was
// expanded (and may hold a NUL). One pass over the line finds the first three.
enum : unsigned { kHasCr = 1, kHasCtrlZ = 2, kHasHash = 4, kExpanded = 8 };

inline unsigned line_marks(const char *s, size_t n) {
  unsigned marks = 0;
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i cr = _mm_set1_epi8('\r'), ctrl_z = _mm_set1_epi8('\x1a'), hash = _mm_set1_epi8('#');
    __m128i crs = _mm_setzero_si128(), zs = crs, hashes = crs;
    auto look = [&](__m128i v) {
      crs = _mm_or_si128(crs, _mm_cmpeq_epi8(v, cr));
      zs = _mm_or_si128(zs, _mm_cmpeq_epi8(v, ctrl_z));
      hashes = _mm_or_si128(hashes, _mm_cmpeq_epi8(v, hash));
    };
    if (n < 16) {
      // The first and the last 8 bytes, which may overlap.
      look(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + n - 8))));
    } else {
      // Whole blocks, then the last 16 bytes (which may overlap the block before).
      for (;; i += 16) {
        const size_t at = i + 16 <= n ? i : n - 16;
        look(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at)));
        if (at + 16 >= n) break;
      }
    }
    // Most lines hold none of the three.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(crs, zs), hashes)) == 0) return 0;
    if (_mm_movemask_epi8(crs) != 0) marks |= kHasCr;
    if (_mm_movemask_epi8(zs) != 0) marks |= kHasCtrlZ;
    if (_mm_movemask_epi8(hashes) != 0) marks |= kHasHash;
    return marks;
  }
#endif
  static constexpr auto kMarkOf = [] {
    std::array<uint8_t, 256> t{};
    t['\r'] = kHasCr;
    t['\x1a'] = kHasCtrlZ;
    t['#'] = kHasHash;
    return t;
  }();
  for (; i < n; ++i) marks |= kMarkOf[static_cast<unsigned char>(s[i])];
  return marks;
}

// One physical line with its newline, and its marks; false at the end of the input.
bool raw_line(GlobalSymTab *ctx, ScriptStream *in, std::string &out, unsigned *marks) {
  out.clear();
  if (in == nullptr || in->at_end) return false;
  if (in->builtin) {
    if (ctx->builtin_line >= kBuiltinCount) {
      in->at_end = true;
      return false;
    }
    out = kBuiltinRules[ctx->builtin_line++];
  } else {
    // The stream is this reader's alone: its pieces are read without a lock each.
    char piece[512];
    bool any = false;
    while (fgets_unlocked(piece, sizeof piece, in->file) != nullptr) {
      any = true;
      const size_t len = std::strlen(piece);
      out.append(piece, len);
      if (len != 0 && piece[len - 1] == '\n') break;
    }
    if (!any) {
      in->at_end = true;
      return false;
    }
  }
  // The line ends in one newline, its own or one added; the CRs before it go.
  const bool newline = !out.empty() && out.back() == '\n';
  *marks = line_marks(out.data(), out.size());
  if ((*marks & kHasCr) != 0) {
    size_t w = 0;
    for (char c : out)
      if (c != '\r') out[w++] = c;
    out.resize(w);
    *marks &= ~kHasCr;
  }
  ++ctx->lineno;
  if (g_line_hook != no_line_handler) {
    if (newline) out.pop_back();
    g_line_hook(ctx, out.c_str(), in->type);
    out.push_back('\n');
  } else if (!newline) {
    out.push_back('\n');
  }
  return true;
}

int comment_at(GlobalSymTab *ctx, const std::string &line, size_t n) {
  for (size_t i = line.find('#'); i < n; i = line.find('#', i + 1)) {
    if (i == 0) return 0;
    if (IsCaretEscaped(line, static_cast<long>(i) - 1)) continue;
    if (nmake(ctx) || line[i - 1] != '\\') return static_cast<int>(i);
  }
  return -1;
}

bool ReadPhysicalLine(GlobalSymTab *ctx, ScriptStream *in, int strip, std::string &line,
                      unsigned *marks) {
  if (!raw_line(ctx, in, line, marks)) return false;
  if ((line[0] == '%' || line[0] == '!') && ctx->role != ROLE_SLAVE) {
    for (;;) {
      int pos = FindLineContinuation(ctx, line, strip, 0);
      if (pos < 0) break;
      if (line[static_cast<size_t>(pos)] == '\\' && pos > 0 && IsCaretEscaped(line, pos - 1)) {
        line.erase(static_cast<size_t>(pos) - 1, 1);
        break;
      }
      if (line[static_cast<size_t>(pos)] == '^') {
        line.erase(static_cast<size_t>(pos), 1);
      } else if (nmake(ctx)) {
        line.resize(static_cast<size_t>(pos));
        line.push_back(' ');
      } else {
        line.resize(static_cast<size_t>(pos));
      }
      std::string next;
      unsigned more = 0;
      if (!raw_line(ctx, in, next, &more)) break;
      line += next;
      *marks |= more;
    }
  }
  // raw_line took the CRs out of every physical line: only Ctrl-Z is left to look for.
  if ((*marks & kHasCtrlZ) != 0) {
    std::string clean;
    for (char c : line)
      if (c != '\r' && c != '\x1a') clean.push_back(c);
    line.swap(clean);
    *marks &= ~kHasCtrlZ;
  }
  if (CondLoopActive(ctx) && line != "\n") {
    line = expand_string(ctx, line, 3, nullptr);
    *marks = line_marks(line.data(), line.size()) | kExpanded;
  }
  return true;
}

bool FilterConditionalLine(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int squeeze,
                           int strip, std::string &line, unsigned *marks) {
  for (;;) {
    BuildYield(ctx);
    if (!ReadPhysicalLine(ctx, in, strip, line, marks)) return false;
    size_t k = 0;
    if (!keep_leading)
      while (k < line.size() && blank(line[k])) ++k;
    if (k < line.size() && (line[k] == '%' || line[k] == '!')) {
      size_t a = k + 1;
      while (a < line.size() && blank(line[a])) ++a;
      if (FindCondKeyword(line.c_str() + a)) {
        std::string c = line;
        if (strip) StripComment(ctx, c);
        c = expand_string(ctx, c, 1, nullptr);
        if (ctx->builder_type == BUILDER_NATIVE) c = remove_caret_escapes(c);
        if (squeeze) squeeze_trim(c);
        while (!c.empty() && white(c.back())) c.pop_back();
        if (QUERYGLOBALSETTING(ctx, GS_VIEW)) EchoOperationLine(ctx, c.c_str());
        HandleConditionalLine(ctx, nullptr, c.c_str());
        continue;
      }
    }
    if (!ctx->lines_active) continue;
    return true;
  }
}

void TrimLineEnd(GlobalSymTab *ctx, std::string &line, int strip) {
  if (strip) StripComment(ctx, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// The pushed-back slot: 1 a line whose comments were stripped, 2 one read without stripping;
// a null text notes the end of the input. 3 and 4 are 1 and 2 with the text in the thread's
// pushback room (PushbackRoom) instead of a block, the text null.
enum : uint16_t { kPushStripped = 1, kPushRaw = 2, kRoomStripped = 3, kRoomRaw = 4 };

bool in_room(const GlobalSymTab *ctx) {
  return ctx->pushback == kRoomStripped || ctx->pushback == kRoomRaw;
}

// The text of a line pushed back by the operation-line reader, which the next logical line of the
// same context takes over: the line moves between the readers' buffers without a copy. The room
// serves one context at a time (busy while its line waits); another one's line waits in a block.
struct PushbackRoom {
  const GlobalSymTab *owner = nullptr;
  bool busy = false;
  std::string text;
};

PushbackRoom &pushback_room() {
  thread_local PushbackRoom room;
  return room;
}

// Pushes back the line in text (whose buffer is exchanged with the room's), or a copy of it in a
// block when the room serves another context.
void push_back_line(GlobalSymTab *ctx, std::string &text, bool stripped) {
  PushbackRoom &room = pushback_room();
  if (room.busy && room.owner != ctx) {
    ctx->pushback = stripped ? kPushStripped : kPushRaw;
    ctx->pushback_text = mem_strdup(text.c_str());
    return;
  }
  room.owner = ctx;
  room.busy = true;
  room.text.swap(text);
  ctx->pushback = stripped ? kRoomStripped : kRoomRaw;
  ctx->pushback_text = nullptr;
}

// A line waiting in the room goes to a block, as the other readers of the slot take it.
void pushback_to_block(GlobalSymTab *ctx) {
  if (!in_room(ctx)) return;
  PushbackRoom &room = pushback_room();
  ctx->pushback = ctx->pushback == kRoomStripped ? kPushStripped : kPushRaw;
  ctx->pushback_text = mem_strdup(room.text.c_str());
  room.busy = false;
}

// The next line of the script in buf.collected, directives run and blank lines skipped: false at
// the end.
bool NextScriptLine(GlobalSymTab *ctx, ScriptStream *in, int rules_started, LineBuffers &buf) {
  for (;;) {
    if (!NextLogicalLine(ctx, in, rules_started, 1, 1, ctx->role != ROLE_SLAVE, buf)) return false;
    // A directive gets the line where it lies: it reads further lines into buffers of its own.
    if (buf.collected[0] == '.' && ExecuteDirective(ctx, buf.collected.c_str(), in)) continue;
    const char *p = buf.collected.c_str();
    while (white(*p)) ++p;
    if (*p == 0) continue;
    return true;
  }
}

void IncludeLine(GlobalSymTab *ctx, const std::string &line, uint16_t type) {
  const char *p = line.c_str();
  while (blank(*p)) ++p;
  if (*p == '@') {
    ++p;
  } else {
    if (*p == '.' || *p == '!') ++p;
    while (blank(*p)) ++p;
    p += 7;
  }
  char *rest = ExpandMacros(ctx, p, 1);
  std::string r = trim(rest);
  mem_free(rest);
  if (r.empty()) {
    ShowMessage(ctx, MSGCAT_GETS(1, 531, "%s: Line %d: Missing filename on .Include directive\n"),
                ctx->program_name, ctx->lineno);
    return;
  }
  std::string self = ctx->input != nullptr && ctx->input->name != nullptr ? ctx->input->name : "";
  char *copy = mem_strdup(r.c_str());
  char *cursor = copy;
  std::vector<std::string> names;
  for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor)) names.emplace_back(w);
  mem_free(copy);
  for (const std::string &n : names) {
    READMF(ctx, n.c_str(), type, 1, 1);
    char *full = full_path(self.c_str());
    PUTMACRO(ctx, "_InputFile", full != nullptr ? full : mem_strdup(self.c_str()), 7);
  }
}

bool word_is(const std::string &line, const char *word, size_t *after) {
  size_t k = 0;
  while (k < line.size() && blank(line[k])) ++k;
  // The words asked for are in lower case: a first byte that folds to another letter ends it.
  if (c_lower(line[k]) != word[0]) return false;
  size_t n = std::strlen(word);
  if (strncasecmp(line.c_str() + k, word, n) != 0) return false;
  char c = k + n < line.size() ? line[k + n] : 0;
  if (c != 0 && !white(c)) return false;
  *after = k + n;
  return true;
}

bool EchoEndAbortLine(GlobalSymTab *ctx, const std::string &line, int rules_started, int *end) {
  if (rules_started) return false;
  size_t after = 0;
  bool compiling = (ctx->option_flags & 1) != 0;
  if (word_is(line, "echo", &after)) {
    char *e = ExpandMacros(ctx, trim(line.substr(after)).c_str(), 1);
    if (!compiling) ShowAlways(ctx, "%s\n", e);
    mem_free(e);
    return true;
  }
  if (word_is(line, "end", &after)) {
    *end = 1;
    return true;
  }
  if (word_is(line, "abort", &after)) {
    char *e = ExpandMacros(ctx, line.c_str() + after, 1);
    std::string expr = trim(e);
    mem_free(e);
    int code = expr.empty() ? 1
                            : EvalCondExpr(ctx, line.c_str(), expr.c_str(),
                                           MSGCAT_GETS(1, 80, "configuration"));
    ResetCondDepth(ctx);
    if (compiling) return true;
    ctx->run_state = RUN_ABORTED;
    FINISH_MAKE(ctx);
    MK_EXIT(ctx, code);
  }
  return false;
}

std::string default_ext_name(const char *name, uint16_t type) {
  std::string n = name;
  size_t slash = n.rfind('/');
  size_t part = slash == std::string::npos ? 0 : slash + 1;
  if (n.find('.', part) != std::string::npos) return n;
  if (type == 0) return n + ".mak";
  std::string bld = n + ".bld", mak = n + ".mak";
  if (plat_file_kind(bld.c_str()) == 1 || plat_file_kind(mak.c_str()) != 1) return bld;
  return mak;
}

FILE *open_file(const std::string &name) {
  if (plat_file_kind(name.c_str()) != 1) return nullptr;
  return std::fopen(name.c_str(), "rb");
}

const char *default_script(GlobalSymTab *ctx) {
  if (ctx->builder_type != BUILDER_NATIVE) return "makefile";
  for (const char *def : kDefaultScripts)
    if (plat_file_kind(def) == 1) return def;
  return nullptr;
}

void SetScriptMacro(GlobalSymTab *ctx, NameList names) {
  const char *first = nullptr;
  if (names != nullptr && names->text[0] != 0 && !is_blank_text(names->text)) first = names->text;
  if (first == nullptr) first = default_script(ctx);
  if (first == nullptr || ctx->role == ROLE_SLAVE) return;
  std::string n = default_ext_name(first, 1);
  char *full = has_path(n.c_str()) ? mem_strdup(n.c_str()) : full_path(n.c_str());
  PUTMACRO(ctx, "_Script", full != nullptr ? full : mem_strdup(n.c_str()), 7);
}

void read_ini_file(GlobalSymTab *ctx, FILE *f, const std::string &name);

bool is_engine_section(GlobalSymTab *ctx, const std::string &header) {
  std::string h = header.substr(1);
  size_t i = 0;
  while (i < h.size()) {
    while (i < h.size() && white(h[i])) ++i;
    size_t j = i;
    while (j < h.size() && !white(h[j])) ++j;
    std::string w = h.substr(i, j - i);
    i = j;
    if (w.empty()) continue;
    if (w == "]") break;
    bool last = false;
    if (w.back() == ']') {
      w.pop_back();
      last = true;
    }
    auto is = [&](const char *k) {
      size_t n = std::strlen(k);
      if (strncasecmp(w.c_str(), k, n) != 0) return false;
      return w.size() == n || is_word_sep(static_cast<unsigned char>(w[n]));
    };
    if (is("QARN") || is("RAZOZURU")) return true;
    if (nmake(ctx) && is("NMAKE")) return true;
    if (ctx->builder_type == BUILDER_MAKE && is("MAKE")) return true;
    if (last) break;
  }
  return false;
}

}  // namespace

void DiscardPushback(GlobalSymTab *ctx) {
  if (in_room(ctx)) pushback_room().busy = false;
  ctx->pushback = 0;
  mem_free(ctx->pushback_text);
  ctx->pushback_text = nullptr;
}

int is_blank_text(const char *s) {
  for (; *s != 0; ++s)
    if (!white(*s)) return 0;
  return 1;
}

const char *const *builtin_rules_text() { return kBuiltinRules; }

ScriptLineHook readmf_set_line_hook(ScriptLineHook hook) {
  ScriptLineHook old = g_line_hook;
  g_line_hook = hook != nullptr ? hook : no_line_handler;
  return old;
}

int IsCaretEscaped(const std::string &line, long pos) {
  long n = 0;
  for (long i = pos; i >= 0 && line[static_cast<size_t>(i)] == '^'; --i) ++n;
  return (n & 1) != 0;
}

int FindLineContinuation(GlobalSymTab *ctx, const std::string &line, int strip, int forced) {
  bool has_nl = !line.empty() && line.back() == '\n';
  bool complete = has_nl || forced;
  size_t n = line.size() - (has_nl ? 1 : 0);
  if (n == 0 || !complete) return -1;
  if (strip && comment_at(ctx, line, n) >= 0 && !setting_on(ctx, GS_EXAMINECMT)) return -1;
  char last = line[n - 1];
  if (last == '^') {
    if (n == 1 || line[n - 2] == '^') return -1;
    return static_cast<int>(n - 1);
  }
  if (last == '\\') {
    if (n == 1 || IsCaretEscaped(line, static_cast<long>(n) - 2)) return -1;
    return static_cast<int>(n - 1);
  }
  return -1;
}

void StripComment(GlobalSymTab *ctx, std::string &line) {
  for (size_t i = line.find('#'); i != std::string::npos; i = line.find('#', i + 1)) {
    if (i == 0) {
      line.clear();
      return;
    }
    if (IsCaretEscaped(line, static_cast<long>(i) - 1)) {
      line.erase(i - 1, 1);
      --i;
      continue;
    }
    if (!nmake(ctx) && line[i - 1] == '\\') {
      line.erase(i - 1, 1);
      --i;
      continue;
    }
    line.resize(i);
    return;
  }
}

namespace {

// FindLineContinuation(ctx, line, strip, 1) of a line without '#'.
int continuation_at(const std::string &line) {
  const size_t n = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
  if (n == 0) return -1;
  const char last = line[n - 1];
  if (last == '^') return n == 1 || line[n - 2] == '^' ? -1 : static_cast<int>(n - 1);
  if (last == '\\')
    return n == 1 || IsCaretEscaped(line, static_cast<long>(n) - 2) ? -1 : static_cast<int>(n - 1);
  return -1;
}

// The pushed-back text as ReadLogicalLine gives it (the block is the caller's), or null.
char *take_pushback(GlobalSymTab *ctx, int strip) {
  pushback_to_block(ctx);
  uint16_t kind = ctx->pushback;
  char *text = ctx->pushback_text;
  ctx->pushback = 0;
  ctx->pushback_text = nullptr;
  ctx->pushback_origin = 1;
  if (text == nullptr) return nullptr;
  if (strip && kind == kPushRaw) {
    std::string s = text;
    StripComment(ctx, s);
    mem_free(text);
    text = mem_strdup(s.c_str());
  }
  if (setting_on(ctx, GS_READING_INI) && is_ini_header(text)) {
    ctx->pushback = kPushStripped;
    ctx->pushback_text = text;
    return nullptr;
  }
  return text;
}

// ReadLogicalLine past the pushed-back slot: the line in buf.collected, false at the end.
bool read_logical(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int squeeze, int strip,
                  int join, LineBuffers &buf) {
  ctx->pushback_origin = 0;
  std::string &collected = buf.collected;
  std::string &piece = buf.piece;
  collected.clear();
  bool got = false;
  bool expanded = false;
  for (;;) {
    // While nothing is collected the physical line is read where the logical line goes.
    const bool first = collected.empty();
    std::string &line = first ? collected : piece;
    unsigned marks = 0;
    if (!FilterConditionalLine(ctx, in, keep_leading, squeeze, strip, line, &marks)) break;
    got = true;
    expanded = expanded || (marks & kExpanded) != 0;
    bool more = false;
    char sep = 0;
    // A line without '#' has no comment to find or strip (the edits below add none).
    const bool hashes = (marks & kHasHash) != 0;
    if (join) {
      int pos = hashes ? FindLineContinuation(ctx, line, strip, 1) : continuation_at(line);
      if (pos >= 0) {
        size_t p = static_cast<size_t>(pos);
        if (line[p] == '\\' && p > 0 && IsCaretEscaped(line, pos - 1)) {
          line.erase(p - 1, 1);
        } else {
          sep = line[p];
          line.resize(p);
          more = true;
        }
      }
    }
    TrimLineEnd(ctx, line, hashes ? strip : 0);
    if (!first) collected += piece;
    if (!more) break;
    if (sep == '^') collected.push_back('\n');
    else if (nmake(ctx)) collected.push_back(' ');
  }
  if (!got) return false;
  if (setting_on(ctx, GS_READING_INI) && is_ini_header(collected.c_str())) {
    ctx->pushback = kPushStripped;
    ctx->pushback_text = mem_strdup(collected.c_str());
    return false;
  }
  if (compiling(ctx)) {
    // The compiled script gets every line read; include lines become comments there, since
    // the included text follows them.
    const char *p = collected.c_str();
    while (blank(*p)) ++p;
    bool include = (*p == '.' || *p == '!' || *p == '@') && IsIncludeLine(p);
    ShowAlways(ctx, include ? "#  %s\n" : "%s\n", collected.c_str());
  }
  // Text past a NUL is not part of the line, as in the block ReadLogicalLine makes of it. Only
  // an expansion can have put one there: a physical line ends at its first NUL.
  if (expanded) collected.resize(std::strlen(collected.c_str()));
  return true;
}

bool NextLogicalLine(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int squeeze, int strip,
                     int join, LineBuffers &buf) {
  if (setting_on(ctx, GS_PERMITCOMMENTS)) strip = 1;
  if (in_room(ctx)) {
    // take_pushback's work on the line in the room, which is taken over as it stands.
    const bool raw = ctx->pushback == kRoomRaw;
    ctx->pushback = 0;
    ctx->pushback_text = nullptr;
    ctx->pushback_origin = 1;
    PushbackRoom &room = pushback_room();
    buf.collected.swap(room.text);
    room.busy = false;
    if (strip && raw) StripComment(ctx, buf.collected);
    if (setting_on(ctx, GS_READING_INI) && is_ini_header(buf.collected.c_str())) {
      ctx->pushback = kPushStripped;
      ctx->pushback_text = mem_strdup(buf.collected.c_str());
      return false;
    }
    return true;
  }
  if (ctx->pushback != 0) {
    char *text = take_pushback(ctx, strip);
    if (text == nullptr) return false;
    buf.collected = text;
    mem_free(text);
    return true;
  }
  return read_logical(ctx, in, keep_leading, squeeze, strip, join, buf);
}

}  // namespace

char *ReadLogicalLine(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int squeeze,
                      int strip, int join) {
  if (setting_on(ctx, GS_PERMITCOMMENTS)) strip = 1;
  if (ctx->pushback != 0) return take_pushback(ctx, strip);
  LineBuffers buf;
  if (!read_logical(ctx, in, keep_leading, squeeze, strip, join, buf)) return nullptr;
  return mem_strdup(buf.collected.c_str());
}

int IsIncludeLine(const char *line) {
  const char *p = line;
  while (blank(*p)) ++p;
  if (*p == '@') return 1;
  bool prefix = *p == '.' || *p == '!';
  if (prefix) ++p;
  while (blank(*p)) ++p;
  if (c_lower(*p) != 'i' || strncasecmp(p, "include", 7) != 0)
    return 0;
  if (p[7] != 0 && !is_word_sep(static_cast<unsigned char>(p[7]))) return 0;
  const char *q = p + 7;
  while (blank(*q)) ++q;
  if (*q == '=') return 0;
  if (!prefix && *q == ':') return 0;
  return 1;
}

namespace {

// One of the modifier bytes "@-&+*=<>~:".
bool is_modifier(char c) {
  switch (c) {
    case '@': case '-': case '&': case '+': case '*': case '=': case '<': case '>': case '~':
    case ':':
      return true;
    default:
      return false;
  }
}

// Skips the modifier prefix of an operation line; the result points at its command word.
const char *after_prefix(GlobalSymTab *ctx, const char *p) {
  while (blank(*p)) ++p;
  for (;;) {
    char c = *p;
    if (is_modifier(c)) {
      ++p;
    } else if (c == '^' && !nmake(ctx)) {
      ++p;
    } else if (c == '!' && !FindCondKeyword(p + 1)) {
      ++p;
    } else if (c == '|' || (c == '^' && nmake(ctx))) {
      ++p;
      break;
    } else {
      break;
    }
  }
  while (blank(*p)) ++p;
  return p;
}

// The flags the settings in force give an operation line (read in place: asked for every line).
uint32_t op_flag_bits(GlobalSymTab *ctx) {
  uint32_t add = 0;
  if (setting_on(ctx, GS_IGNORE)) add |= OP_IGNORE;
  if (setting_on(ctx, GS_KEEPWORKING)) add |= OP_KEEPWORKING;
  if (setting_on(ctx, GS_SILENT)) add |= OP_SILENT;
  return add;
}

// Adds those flags to the last line of the list.
void op_flags(GlobalSymTab *ctx, VList *list) {
  uint32_t add = op_flag_bits(ctx);
  if (add == 0) return;
  VListNode node{};
  void *data = vl_last(list, &node);
  if (data == nullptr) return;
  std::string copy(static_cast<const char *>(data), node.len);
  reinterpret_cast<OpLine *>(copy.data())->flags |= add;
  vl_rewrite(list, &node, copy.data());
}

}  // namespace

VList ReadOperationLines(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int raw,
                         uint32_t kind, int no_block_end) {
  VList list{};
  if (in == nullptr) return list;
  vl_init(&ctx->vmfile, &list);
  int strip = ctx->builder_type == BUILDER_NATIVE && !raw;
  int join = ctx->role != ROLE_SLAVE && !raw;
  bool ended = false;
  // The line read, whose room serves the next line too, and the next call's: nested blocks
  // (and any call while one runs) read into their own.
  ThreadRoom<LineBuffers> line_room;
  LineBuffers &buf = line_room.get();
  for (;;) {
    if (!NextLogicalLine(ctx, in, keep_leading, 0, strip, join, buf)) {
      // The end of the input is noted, unless a section header of TOOLS.INI waits there.
      if (ctx->pushback == 0) {
        ctx->pushback = kPushStripped;
        ctx->pushback_text = nullptr;
      }
      break;
    }
    const char *l = buf.collected.c_str();
    if (!raw) {
      if (ctx->builder_type != BUILDER_NATIVE && l[0] == '#') continue;
      if (is_blank_text(l)) continue;
      if (!blank(l[0])) {
        // The line is handed on as the pushed-back text.
        push_back_line(ctx, buf.collected, strip != 0);
        break;
      }
    }
    const char *word = after_prefix(ctx, l);
    const char *first = l;
    while (blank(*first)) ++first;
    if (!no_block_end) {
      if (kind == OP_FOREACH && *word == '%' && strncasecmp(word, "%endfor", 7) == 0) {
        ended = true;
        break;
      }
      if (kind == OP_GROUP && *first == '}') {
        ended = true;
        break;
      }
    }
    if (*word == '%' && strncasecmp(word, "%foreach", 8) == 0) {
      VList nested = ReadOperationLines(ctx, in, keep_leading, raw, OP_FOREACH, 0);
      AppendOpLine(&list, word + 8, OP_FOREACH, &nested);
    } else if (*first == '{') {
      VList nested = ReadOperationLines(ctx, in, keep_leading, raw, OP_GROUP, 0);
      AppendOpLine(&list, "", OP_GROUP, &nested);
    } else if (const char *m = raw ? nullptr : FindLocalScriptMarker(l)) {
      ReadLocalInputScripts(ctx, &list, l, m, in, 0);
    } else {
      // A plain line is written once, with its flags.
      AppendOpLine(&list, l, op_flag_bits(ctx), nullptr);
      continue;
    }
    op_flags(ctx, &list);
  }
  if (!ended && !no_block_end) {
    if (kind == OP_FOREACH) ShowScriptError(ctx, "%s\n", MSGCAT_GETS(1, 709, "missing %EndFor"));
    if (kind == OP_GROUP)
      ShowScriptError(ctx, "%s\n", MSGCAT_GETS(1, 710, "missing } for command group iteration"));
  }
  return list;
}

namespace {

// "alias NAME value" lines go to the macro handler also without an "=".
bool is_alias_line(const std::string &line) {
  size_t after = 0;
  return word_is(line, "alias", &after) && after < line.size();
}

int g_file_type = 1;

}  // namespace

int reading_file_type() { return g_file_type; }

void ReadScriptLines(GlobalSymTab *ctx, ScriptStream *in, const char *name, uint16_t type) {
  int rules_started = 0;
  struct TypeScope {
    int saved = g_file_type;
    ~TypeScope() { g_file_type = saved; }
  } scope;
  g_file_type = type;
  // The line read and its expansion, whose room serves the next line too.
  LineBuffers buf;
  const std::string &line = buf.collected;
  std::string exp;
  for (;;) {
    if (!NextScriptLine(ctx, in, rules_started, buf)) break;
    // A line without '$', '%' and '^' comes back from the expander as it was; one without tabs,
    // blanks in a row and white space at its end is squeezed as it is, and serves as its own
    // expansion (the readers below change neither, and read no line into it).
    const std::string *ep = &exp;
    if (ctx->role != ROLE_SLAVE && std::strpbrk(line.c_str(), "$%^") == nullptr) {
      if (find_blank_run(line.data(), line.size()) == line.size() &&
          (line.empty() || !white(line.back())))
        ep = &line;
      else
        exp = line;
    } else if (ctx->role != ROLE_SLAVE) {
      char *e = ExpandMacros(ctx, line.c_str(), 0);
      exp = e;
      mem_free(e);
    } else {
      exp = line;
    }
    if (ep == &exp) squeeze_trim(exp);
    const std::string &expanded = *ep;
    // The first byte after the blanks rules out include lines (which start with '@', '.', '!' or
    // the word) and alias lines at once.
    const char *lead = expanded.c_str();
    while (blank(*lead)) ++lead;
    const int first = c_lower(*lead);
    const bool may_include = first == '@' || first == '.' || first == '!' || first == 'i';
    if (may_include && IsIncludeLine(expanded.c_str())) {
      IncludeLine(ctx, expanded, type);
      continue;
    }
    int end = 0;
    if (EchoEndAbortLine(ctx, line, rules_started, &end)) {
      if (end) break;
      continue;
    }
    if (IsMacroLine(expanded.c_str()) ||
        MatchVcsKeyword(expanded.c_str(), nullptr, nullptr, nullptr) ||
        (first == 'a' && is_alias_line(expanded))) {
      ConfigKeywordLine(ctx, line.c_str(), expanded.c_str(), type, &rules_started, name);
      continue;
    }
    if (ReadDependencyLine(ctx, in, expanded.c_str(), type, &rules_started)) continue;
    if (type == 2 && line.find("RK40") != std::string::npos) break;
    std::string shown = trim(expanded);
    if (!shown.empty())
      ShowMessage(ctx, MSGCAT_GETS(1, 532, "%s: Line %d: Unrecognized line in file \"%s\":\n\t\"%s\"\n"),
                  ctx->program_name, ctx->lineno, name != nullptr ? name : "", shown.c_str());
  }
}

namespace {

struct InputEntry {
  InputFile entry;
  GlobalSymTab *ctx;
  bool pushed = false;
  InputEntry(GlobalSymTab *c, const char *name, FILE *f) : entry{c->input, mem_strdup(name), f, c->lineno}, ctx(c) {
    ctx->input = &entry;
    pushed = true;
    if (compiling(ctx)) ShowAlways(ctx, MSGCAT_GETS(1, 88, "### Reading \"%s\"\n"), name);
  }
  void pop() {
    if (CondOpenDepth(ctx) != 0)
      _CRASH(ctx, 5, MSGCAT_GETS(1, 89, "Open filter constructs in file \"%s\""), entry.name);
    if (compiling(ctx)) {
      InputFile *below = entry.prev;
      if (below == nullptr || below == &ctx->input_base || below->name == nullptr)
        ShowAlways(ctx, MSGCAT_GETS(1, 91, "### End of \"%s\"\n\n"), entry.name);
      else
        ShowAlways(ctx, MSGCAT_GETS(1, 90, "### End of \"%s\", continuing \"%s\"\n\n"), entry.name,
                   below->name);
    }
    ctx->input = entry.prev;
    ctx->lineno = entry.lineno;
    mem_free(entry.name);
    entry.name = nullptr;
    pushed = false;
  }
  // On the exit path the context is gone: only this frame's own name is left to free.
  void abandon() { mem_free(entry.name); }
};

void read_stream(GlobalSymTab *ctx, ScriptStream *s, const char *name, uint16_t type, bool close) {
  InputEntry e(ctx, name, s->file);
  ctx->lineno = 0;
  try {
    ReadScriptLines(ctx, s, name, type);
  } catch (...) {
    if (close && s->file != nullptr) std::fclose(s->file);
    e.abandon();
    throw;
  }
  e.pop();
  if (close && s->file != nullptr) std::fclose(s->file);
}

void read_ini_file(GlobalSymTab *ctx, FILE *f, const std::string &name) {
  char *full = full_path(name.c_str());
  PUTMACRO(ctx, "_InputFile", full != nullptr ? full : mem_strdup(name.c_str()), 7);
  mem_free(ctx->toolsini_read);
  ctx->toolsini_read = mem_strdup(name.c_str());
  if (QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS))
    _SHOWDEBUG(ctx, MSGCAT_GETS(1, 94, "Reading Initialization File \"%s\".\n"), name.c_str());
  ScriptStream s{f, false, false, 0};
  InputEntry e(ctx, name.c_str(), f);
  ctx->lineno = 0;
  GLOBALSETTING(ctx, GS_READING_INI, 1);
  try {
    for (;;) {
      std::string line;
      pushback_to_block(ctx);
      if (ctx->pushback != 0) {
        char *t = ctx->pushback_text;
        ctx->pushback = 0;
        ctx->pushback_text = nullptr;
        if (t == nullptr) break;
        line = t;
        mem_free(t);
      } else {
        unsigned marks = 0;
        if (!raw_line(ctx, &s, line, &marks)) break;
        while (!line.empty() && line.back() == '\n') line.pop_back();
      }
      for (size_t k; (k = line.find("[ ")) != std::string::npos;) line.erase(k + 1, 1);
      for (size_t k; (k = line.find(" ]")) != std::string::npos;) line.erase(k, 1);
      size_t k = 0;
      while (k < line.size() && white(line[k])) ++k;
      if (k < line.size() && line[k] == '[' && line.find(']', k) != std::string::npos &&
          is_engine_section(ctx, line.substr(k)))
        ReadScriptLines(ctx, &s, name.c_str(), 0);
    }
  } catch (...) {
    std::fclose(f);
    e.abandon();
    throw;
  }
  GLOBALSETTING(ctx, GS_READING_INI, 0);
  e.pop();
  std::fclose(f);
}

}  // namespace

void ListBuiltinRules(GlobalSymTab *ctx) {
  for (int i = 0; i < kBuiltinCount; ++i) ShowAlways(ctx, "%s\n", kBuiltinRules[i]);
}

void READ_INI(GlobalSymTab *ctx, const char *path, uint16_t builtins, uint16_t toolsini) {
  if (builtins || toolsini) SIGNON(ctx);
  if (builtins) {
    const char *label = MSGCAT_GETS(1, 92, "Predefined Rules");
    if (QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS))
      _SHOWDEBUG(ctx, MSGCAT_GETS(1, 93, "Reading %s.\n"), label);
    ctx->builtin_line = 0;
    ScriptStream s{nullptr, true, false, 0};
    read_stream(ctx, &s, label, 0, false);
  }
  if (!toolsini) return;
  std::string file;
  if (path != nullptr && *path != 0) {
    file = plat_file_kind(path) == 2 ? std::string(path) + "/tools.ini" : path;
  } else if (plat_file_kind("tools.ini") == 1) {
    file = "tools.ini";
  } else if (const char *init = InstanceGetenv("INIT"); init != nullptr && *init != 0) {
    if (plat_file_kind(init) == 2) file = std::string(init) + "/tools.ini";
    else if (plat_file_kind(init) == 1) file = init;
  }
  if (file.empty()) {
    if (QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS))
      _SHOWDEBUG(ctx, "%s", MSGCAT_GETS(1, 96, "No TOOLS.INI being read.\n"));
    return;
  }
  FILE *f = open_file(file);
  if (f == nullptr) {
    if (QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS))
      _SHOWDEBUG(ctx, MSGCAT_GETS(1, 95, "Cannot open initialization file \"%s\".\n"), file.c_str());
    return;
  }
  read_ini_file(ctx, f, file);
}

uint16_t READMF(GlobalSymTab *ctx, const char *name, uint16_t type, uint16_t required,
                uint16_t include) {
  if (name == nullptr) return 0;
  if (ctx->toolsini_read != nullptr && strcasecmp(name, ctx->toolsini_read) == 0) return 0;
  if ((type == 1 || type == 2) && ctx->builtins_read != nullptr &&
      strcasecmp(name, ctx->builtins_read) == 0)
    return 0;
  const char *label = type == 0 ? MSGCAT_GETS(1, 97, "Builtin Rules")
                                : MSGCAT_GETS(1, 98, "Description File");
  std::string second = default_ext_name(name, type);
  std::string used = name;
  FILE *f = nullptr;
  bool is_stdin = std::strcmp(name, "-") == 0;
  if (is_stdin) {
    f = stdin;
    used = MSGCAT_GETS(1, 99, "<standard input>");
  } else {
    f = open_file(used);
  }
  if (f == nullptr && include) {
    std::string n = name;
    size_t lt = n.find('<');
    if (lt != std::string::npos) {
      size_t gt = n.find('>', lt);
      n = n.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
      used = n;
      f = open_file(used);
    }
    if (f == nullptr) {
      char *inc = GetMacroValue(ctx, "INCLUDE");
      std::string dirs = inc != nullptr ? inc : "";
      mem_free(inc);
      std::vector<std::string> tries = {n};
      if (!n.empty() && n.back() == '~') tries.push_back(n.substr(0, n.size() - 1));
      for (const std::string &t : tries) {
        size_t i = 0;
        while (f == nullptr && i <= dirs.size()) {
          size_t j = dirs.find_first_of(" \t\r\n;:", i);
          if (j == std::string::npos) j = dirs.size();
          std::string d = dirs.substr(i, j - i);
          i = j + 1;
          if (d.empty()) continue;
          used = d + "/" + t;
          f = open_file(used);
        }
        if (f != nullptr) break;
      }
    }
    if (f == nullptr) _CRASH(ctx, 5, MSGCAT_GETS(1, 100, "Can't open include file \"%s\""), name);
  }
  if (f == nullptr && !include) {
    if (required && second != used) {
      f = open_file(second);
      if (f != nullptr) used = second;
    }
    if (f == nullptr) {
      if (type == 1) {
        if (required) _CRASH(ctx, 5, MSGCAT_GETS(1, 101, "Can't open build script \"%s\""), name);
        return 0;
      }
      if (type == 0 && strcasecmp(name, "builtins") != 0)
        _CRASH(ctx, 5, MSGCAT_GETS(1, 102, "Can't open builtins file \"%s\""), name);
      if (!required) return 0;
      const char *env = InstanceGetenv("BUILTINS");
      if (env == nullptr || *env == 0) return 0;
      f = open_file(env);
      if (f == nullptr) return 0;
      used = env;
    }
  }
  char *full = is_stdin ? mem_strdup(used.c_str()) : full_path(used.c_str());
  std::string fullname = full != nullptr ? full : used;
  mem_free(full);
  if (!include && type == 1) PUTMACRO(ctx, "_Script", mem_strdup(fullname.c_str()), 7);
  if (!include && type == 0) {
    PUTMACRO(ctx, "BUILTINS", mem_strdup(fullname.c_str()), 7);
    mem_free(ctx->builtins_read);
    ctx->builtins_read = mem_strdup(name);
  }
  PUTMACRO(ctx, "_InputFile", mem_strdup(fullname.c_str()), 7);
  if (QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS))
    _SHOWDEBUG(ctx, MSGCAT_GETS(1, 103, "Reading %s \"%s\".\n"), label, used.c_str());
  if (type == 2 && !is_stdin) SeekCompiledScript(ctx, used.c_str(), &f, "RK40");
  ScriptStream s{f, false, false, type};
  read_stream(ctx, &s, used.c_str(), type, !is_stdin);
  return 1;
}

uint16_t READALLBUILDSCRIPTS(GlobalSymTab *ctx, const char *compiled_name, uint16_t compiled,
                             uint16_t init_step, uint16_t builtins, uint16_t toolsini,
                             NameList names, const char *builtins_file, void **slave_out) {
  bool read = false;
  if (init_step) READ_INI(ctx, nullptr, builtins, toolsini);
  if (ctx->role == ROLE_SLAVE) {
    SlaveStartup(ctx, slave_out);
    return 0;
  }
  if (compiled && compiled_name != nullptr) read = READMF(ctx, compiled_name, 2, 0, 0) != 0;
  if (!read && builtins && ctx->builder_type == BUILDER_NATIVE) {
    SetScriptMacro(ctx, names);
    READMF(ctx, builtins_file != nullptr ? builtins_file : "builtins", 0, 1, 0);
  }
  bool named = false;
  if (!read && ctx->builder_type != BUILDER_MAKE) {
    for (NameListNode *n = names; n != nullptr; n = n->next) {
      if (n->value == 0) continue;
      named = true;
      if (READMF(ctx, n->text, 1, 1, 0)) read = true;
    }
    if (!named) {
      const char *def = default_script(ctx);
      if (def != nullptr) read = READMF(ctx, def, 1, 0, 0) != 0;
    }
  }
  if (!read) {
    std::vector<std::string> suffixes;
    char *ds = GetMacroValue(ctx, "DEFAULT_SUFFIXES");
    if (ds != nullptr) {
      std::string d = ds;
      mem_free(ds);
      size_t i = 0;
      while (i < d.size()) {
        while (i < d.size() && white(d[i])) ++i;
        size_t j = i;
        while (j < d.size() && !white(d[j])) ++j;
        if (j > i) suffixes.push_back(d.substr(i, j - i));
        i = j;
      }
    }
    for (NameListNode *n = names; n != nullptr && !read; n = n->next) {
      if (n->value != 0) continue;
      std::string t = n->text;
      size_t slash = t.rfind('/');
      size_t part = slash == std::string::npos ? 0 : slash + 1;
      size_t dot = t.find('.', part);
      bool listed = false;
      if (dot != std::string::npos)
        for (const std::string &s : suffixes) listed = listed || strcasecmp(s.c_str(), t.c_str() + dot) == 0;
      if (dot != std::string::npos && listed) continue;
      if (READMF(ctx, t.c_str(), 1, 0, 0)) {
        read = true;
        n->value = 1;
      }
    }
  }
  if ((ctx->option_flags & 1) != 0 && ctx->compiled_stream == stdout) MK_EXIT(ctx, 0);
  if (QUERYGLOBALSETTING(ctx, GS_SUMMARY)) DumpSymbolTable(ctx);
  return !named && !read ? 1 : 0;
}

// A distributed slave's build script is its job's: the slave attaches to the queue and waits,
// QARN_DELAY milliseconds between attempts, until it takes and accepts a job, then reads the
// master's script for it in the master's environment.
void SlaveStartup(GlobalSymTab *ctx, void **) {
  unsigned pause_ms = 1000;
  if (const char *d = dll_getenv("QARN_DELAY"); d != nullptr && *d != 0)
    pause_ms = static_cast<unsigned>(std::strtoul(d, nullptr, 10));
  ATTACHDISTQ(ctx);
  ShowSlaveBanner(ctx);
  FILE *script = nullptr;
  char *name = nullptr;
  while (SlaveTakeJob(ctx, &script, &name) != 0) {
    // A job whose script could not be read whole leaves a partial copy behind.
    if (script != nullptr) std::fclose(script);
    if (name != nullptr) std::remove(name);
    mem_free(name);
    script = nullptr;
    name = nullptr;
    DistPause(pause_ms);
    BuildYield(ctx);
    if (QUERYGLOBALSETTING(ctx, GS_SLAVE_EXIT)) MK_EXIT(ctx, 11);
  }
  // The temporary copy of the script goes however the reading ends.
  struct Copy {
    char *name;
    ~Copy() {
      if (name != nullptr) std::remove(name);
      mem_free(name);
    }
  } copy{name};
  ScriptStream s{script, false, false, 1};
  read_stream(ctx, &s, "dist build file", 1, true);
  if (!LoadMasterEnvironment(ctx))
    _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 711, "Load master environment failed"));
  RejectJobNotVisible(ctx);
  if (dll_getenv("QANR_DEBUG_MACROS") != nullptr) GLOBALSETTING(ctx, GS_DEBUG_MACROS, 1);
  QueueError err = 0;
  DibSetJobStartTime(ctx->job_queue, ctx->current_job, &err);
}
