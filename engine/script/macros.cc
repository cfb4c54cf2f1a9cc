// Macro definitions with origin levels, the environment import and the right-to-left expander.
#include "engine/script/macros.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/bigset.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/script/keywords.h"
#include "engine/script/rdhooks.h"
#include "engine/script/symtab.h"
#include "engine/script/transform.h"

namespace {

// Stores macro values in the symbol table and rewrites texts that refer to them. A definition
// passes from PUTMACRO through PutMacroOrigins, which doubles an aliased name, to DefineMacro,
// where the origin levels decide which value stays. Values are stored unexpanded, apart from one
// reference to the macro itself, so a mistake inside a value shows only when it is used. A text
// holding '$' or '%' goes to Expander::run, which edits one string in place from its end and
// starts a nested Expander for a macro's value. Nested expansions share g_guard and g_depth, by
// which a macro that leads back to itself is found.
constexpr const char *kAliases[][2] = {
    {"BATCHFILE", "_BatchFile"}, {"CWD", "_Cwd"},          {"DEFAULT_SUFFIXES", "_DefaultSuffixes"},
    {"FIRSTTARGET", "_FirstTarget"}, {"GETOPTS", "_GetOpts"}, {"INPUTFILE", "_InputFile"},
    {"MAKE", "_Exe"},            {"MAKEDIR", "_Directory"}, {"MAKEFILE", "_Script"},
    {"MAKEVER", "_Version"},     {"M_ARGS", "_Arguments"},  {"MFLAGS", "_FlagsMacros"},
    {"MAKEMACROS", "_Macros"},   {"PCTSTATUS", "_PctStatus"}, {"SYSMODE", "_SysMode"},
    {"SYSTEM", "_System"},       {"SYSVER", "_SysVer"},
};

// Holds each pair in both directions, so one lookup leads from either spelling to the other. The
// lookup is case-sensitive.
const std::unordered_map<std::string, std::string> &alias_table() {
  static const std::unordered_map<std::string, std::string> t = [] {
    std::unordered_map<std::string, std::string> m;
    for (const auto &p : kAliases) {
      m.emplace(p[0], p[1]);
      m.emplace(p[1], p[0]);
    }
    return m;
  }();
  return t;
}

// Special macro names by code: 0 all, 1 newer, 2 target, 3 target root, 4 source, 5 source
// revision, 6 target revision.
int special_code(const std::string &name) {
  // The keys must be lower case, because the name is lowered before the lookup; "_SOURCE" and
  // "_Source" both give 4. A name not in the table gives -1.
  static const std::unordered_map<std::string, int> t = {
      {"_sources", 0}, {"**", 0}, {"_newsources", 1}, {"?", 1}, {"_target", 2}, {"@", 2},
      {"%", 2},        {"_targroot", 3}, {"*", 3},   {"_source", 4}, {"<", 4},
      {"_sourcerev", 5}, {"&", 5},     {"_targrev", 6}, {"&&", 6},
  };
  std::string key;
  for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto it = t.find(key);
  return it == t.end() ? -1 : it->second;
}

std::vector<std::string> g_guard;  // names whose values are being expanded

struct GuardEntry {
  explicit GuardEntry(const std::string &n) { g_guard.push_back(n); }
  ~GuardEntry() { g_guard.pop_back(); }
};

// An even run is made of escaped carets and escapes nothing behind it: "^$" is escaped, "^^$" is
// not. A pos of -1 gives false, so callers may pass index - 1 at the start of a text.
bool caret_odd_before(const std::string &s, long pos) {
  // odd run of '^' ending at pos (inclusive)
  long n = 0;
  for (long i = pos; i >= 0 && s[static_cast<size_t>(i)] == '^'; --i) ++n;
  return (n & 1) != 0;
}

// Only a dot behind the last slash counts, so "a.b/c" stays whole. A member in brackets is not
// treated specially: "lib/x.lib(mod.obj)" becomes "lib/x.lib(mod".
std::string target_root(const char *target) {
  if (target == nullptr) return std::string();
  std::string t(target);
  size_t slash = t.rfind('/');
  size_t dot = t.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) t.resize(dot);
  return t;
}

std::string revision_text(GlobalSymTab *ctx, const char *name) {
  if (name == nullptr) return std::string();
  char *r = RevisionOptionText(ctx, name);
  std::string s = r != nullptr ? r : "";
  mem_free(r);
  return s;
}

std::string special_value(GlobalSymTab *ctx, int code, const SpecialMacros *sp) {
  auto str = [](const char *p) { return p != nullptr ? std::string(p) : std::string(); };
  switch (code) {
    case 0: return str(sp->all);
    case 1: return str(sp->newer);
    case 2: return str(sp->target);
    case 3: return target_root(sp->target);
    case 4: return str(sp->source);
    case 5: return revision_text(ctx, sp->source);
    case 6: return revision_text(ctx, sp->target);
  }
  return std::string();
}

// Replaces [from, to) by value. The length is worked out before the edit, as kept front + value +
// kept tail, and may reach 65535 but not pass it.
void splice(GlobalSymTab *ctx, std::string &s, size_t from, size_t to, const std::string &value) {
  if (from + value.size() + (s.size() - to) > 65535)
    _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 714, "Strings too large to concatenate"));
  s.replace(from, to - from, value);
}

void substitute(std::string &value, const std::string &from, const std::string &to) {
  if (from.empty() || value.empty()) return;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = value.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(value, pos, hit - pos).append(to);
  out.append(value, pos, std::string::npos);
  value.swap(out);
}

// Applies a name transform to every blank-separated word of value.
std::string each_word(const std::string &value, std::string (*fn)(const std::string &)) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '\t') ++j;
    // Blanks are copied as they stand, so the spacing survives. A value that begins with a blank
    // hands fn an empty word first, which a transform must accept.
    out += fn(value.substr(i, j - i));
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) out.push_back(value[j++]);
    i = j;
  }
  return out;
}

// Cuts "(member)" out of a word: "lib/x.lib(mod.obj)" gives "lib/x.lib". Text behind the ')' is
// kept; without a ')' the word ends at the '('.
std::string drop_member(const std::string &w) {
  size_t open = w.find('(');
  if (open == std::string::npos) return w;
  size_t close = w.find(')', open);
  return w.substr(0, open) + (close == std::string::npos ? "" : w.substr(close + 1));
}

size_t name_start(const std::string &w) {
  size_t slash = w.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string mod_file(const std::string &w) { return w.substr(name_start(w)); }

// A word without a slash has an empty directory, and "/x" keeps "/" rather than becoming empty.
std::string mod_dir(const std::string &w) {
  size_t slash = w.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : w.substr(0, slash);
}

// The dot must lie in the file name, or a dotted directory such as "a.b/c" would be cut. A name
// like ".c" has an empty root.
std::string mod_root(const std::string &w) {
  size_t dot = w.rfind('.');
  return dot != std::string::npos && dot >= name_start(w) ? w.substr(0, dot) : w;
}

std::string mod_base(const std::string &w) { return mod_root(mod_file(w)); }

// One scan over one string. mode_ can change during the scan, which is why a macro's value gets an
// Expander of its own: a switch to mode 2 inside the value does not reach the outer text.
class Expander {
 public:
  Expander(GlobalSymTab *ctx, int mode, const SpecialMacros *sp)
      : ctx_(ctx), mode_(mode), sp_(sp) {}

  void run(std::string &s) {
    if (s.find('$') == std::string::npos && s.find('%') == std::string::npos) return;
    // The handlers change the length only from position i on, so the positions still to be scanned
    // on the left stay valid while the string grows or shrinks behind them.
    for (long i = static_cast<long>(s.size()) - 1; i >= 0; --i) {
      char c = s[static_cast<size_t>(i)];
      if (c == '$')
        i = dollar(s, i);
      else if (c == '%' && mode_ == 1)
        i = percent(s, i);
    }
  }

 private:
  // Returns the position the scan continues from (it steps left of it next).
  long dollar(std::string &s, long i) {
    // Inside a run of '$' nothing happens until the scan reaches its leftmost one, where the whole
    // run can be counted. If a caret escapes that leftmost '$', the ones behind it are handled on
    // their own: in "^$$(A)" the first stays text and the second starts a reference.
    if (i > 0 && s[static_cast<size_t>(i - 1)] == '$') {
      long j = i - 1;
      while (j > 0 && s[static_cast<size_t>(j - 1)] == '$') --j;
      if (!caret_odd_before(s, j - 1)) return i;  // the leftmost '$' of the run decides
    } else if (caret_odd_before(s, i - 1)) {
      return i;
    }
    size_t start = static_cast<size_t>(i);
    size_t n = 0;
    while (start + n < s.size() && s[start + n] == '$') ++n;
    bool odd = (n & 1) != 0;
    if (mode_ != 3 && mode_ != 4) {
      // Each pair becomes one '$', and an odd one left over starts a reference. For "$$$(A)" with
      // A = x, n is 3, one is erased, ref is the second of the two left, and the result is "$x".
      s.erase(start, n / 2);
      n -= n / 2;
    }
    // An even run was only text: "$$(A)" has become "$(A)", and the scan moves left of it, so it
    // is not expanded now.
    if (!odd) return i;
    size_t ref = start + n - 1;  // the '$' that starts the reference
    if (ref + 1 >= s.size()) return i;
    char c = s[ref + 1];
    bool make = ctx_->builder_type == BUILDER_MAKE;
    if (c == '(' || (c == '{' && !make)) {
      if (mode_ != 4) named(s, ref);
    } else if (c == '[') {
      if (mode_ != 2 && mode_ != 3 && mode_ != 4) transform(s, ref);
    } else if (c == '@' || c == '%') {
      if (mode_ == 1)
        splice(ctx_, s, ref, ref + 2, special_value(ctx_, 2, sp_));
      else if (mode_ == 0)
        mode_ = 2;
    } else if (c == '<' || c == '?' || c == '*' || c == '&') {
      if (mode_ == 1) {
        int code = c == '<' ? 4 : c == '?' ? 1 : c == '*' ? 3 : 5;
        size_t len = 2;
        // A doubled sign is one longer reference, so "$**" has code 0 and "$&&" code 6. Without
        // this test the second sign would be left behind as text.
        if ((c == '*' || c == '&') && ref + 2 < s.size() && s[ref + 2] == c) {
          code = c == '*' ? 0 : 6;
          len = 3;
        }
        splice(ctx_, s, ref, ref + len, special_value(ctx_, code, sp_));
      }
    } else if (!make && mode_ != 4 && std::isalnum(static_cast<unsigned char>(c))) {
      single_letter(s, ref);
    }
    return i;
  }

  // Counts nested brackets of the same kind and skips those escaped by a caret, so "(a(b)c)" ends
  // at its last bracket. Callers use the position unchecked and rely on _CRASH ending the build.
  size_t closing(const std::string &s, size_t open, char o, char cl) {
    int depth = 0;
    for (size_t k = open; k < s.size(); ++k) {
      char c = s[k];
      if ((c == o || c == cl) && k > 0 && caret_odd_before(s, static_cast<long>(k) - 1)) continue;
      if (c == o) ++depth;
      else if (c == cl && --depth == 0) return k;
    }
    _CRASH(ctx_, 6, MSGCAT_GETS(1, 575, "Missing closing '%c' in macro reference"), cl);
    return std::string::npos;
  }

  std::string macro_value(const std::string &name, Symbol *sym) {
    std::string v = static_cast<const char *>(sym->value);
    // With no_recursion set, the stored text is inserted as it is. A value without '$' or '%' can
    // refer to nothing and needs no guard entry.
    if (!ctx_->no_recursion &&
        (v.find('$') != std::string::npos || v.find('%') != std::string::npos)) {
      for (const std::string &g : g_guard)
        if (g == name)
          _CRASH(ctx_, 6, MSGCAT_GETS(1, 7, "Macro \"%s\" is recursively defined"), name.c_str());
      // The name stays on the stack just while its value is expanded, so using a macro twice side
      // by side is fine, while A leading to B and back to A is caught.
      GuardEntry guard(name);
      Expander inner(ctx_, mode_, sp_);
      inner.run(v);
    }
    return v;
  }

  void named(std::string &s, size_t ref) {
    char o = s[ref + 1];
    char cl = o == '(' ? ')' : '}';
    size_t close = closing(s, ref + 1, o, cl);
    std::string name = s.substr(ref + 2, close - ref - 2);
    if (name.empty()) {
      // In the reading modes "$()." stays for a later pass; full expansion removes the empty
      // reference and leaves the dot.
      if (mode_ != 1 && close + 1 < s.size() && s[close + 1] == '.') return;
      splice(ctx_, s, ref, close + 1, std::string());
      return;
    }
    std::string from, to;
    bool subst = false;
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
      std::string rest = name.substr(colon + 1);
      // The name is cut at the first colon even when no '=' follows; then there is no
      // substitution.
      name.resize(colon);
      for (size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] != '=') continue;
        if (k > 0 && caret_odd_before(rest, static_cast<long>(k) - 1)) {
          // "^=" puts a literal '=' into the "from" text. "a^=b=c" becomes "a=b=c" and splits into
          // from "a=b" and to "c". Stepping k back makes up for the erased caret, or the next
          // character would be skipped.
          rest.erase(k - 1, 1);
          --k;
          continue;
        }
        from = rest.substr(0, k);
        to = rest.substr(k + 1);
        subst = true;
        break;
      }
    }
    int code = special_code(name);
    char modifier = 0;
    // The limit of 12 fits the longest special name, "_newsources" with 11 characters, plus one
    // modifier letter. "@F" splits into "@" and 'F'.
    if (code < 0 && name.size() >= 1 && name.size() <= 12 && std::strchr("BDFR", name.back()) &&
        name.size() > 1) {
      code = special_code(name.substr(0, name.size() - 1));
      if (code >= 0) modifier = name.back();
    }
    if (code >= 0) {
      if (mode_ == 3) return;
      // The member goes before the modifier is applied, or R and B would cut at a dot inside the
      // brackets. Outside a target the special values are null, so the reference becomes empty.
      std::string v = each_word(special_value(ctx_, code, sp_), drop_member);
      if (modifier == 'B') v = each_word(v, mod_base);
      else if (modifier == 'D') v = each_word(v, mod_dir);
      else if (modifier == 'F') v = each_word(v, mod_file);
      else if (modifier == 'R') v = each_word(v, mod_root);
      // The substitution sees the modified words: "$(<F:.c=.o)" with source "src/main.c" goes
      // through "main.c" to "main.o".
      if (subst) substitute(v, from, to);
      splice(ctx_, s, ref, close + 1, v);
      return;
    }
    const char *kw = nullptr;
    int form = 0;
    if (MatchVcsKeyword(name.c_str(), &kw, nullptr, &form) && form == 0)
      for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Symbol *sym = looksym(ctx_, name.c_str(), 1, nullptr);
    if (mode_ == 3) {
      // For %foreach bodies an undefined name or one of another origin is left in the text; in the
      // other modes an undefined name is replaced by nothing.
      if (sym == nullptr || !bigset_member(8, &sym->attrs)) return;
    }
    std::string v;
    if (sym != nullptr && sym->value != nullptr) v = macro_value(name, sym);
    // Runs on the expanded value, so it also matches text that came from nested macros.
    if (subst) substitute(v, from, to);
    splice(ctx_, s, ref, close + 1, v);
  }

  void single_letter(std::string &s, size_t ref) {
    std::string name(1, s[ref + 1]);
    Symbol *sym = looksym(ctx_, name.c_str(), 1, nullptr);
    // This test comes before the one for mode 3, so an undefined "$Z" vanishes there too, unlike
    // an undefined "$(Z)".
    if (sym == nullptr) {
      splice(ctx_, s, ref, ref + 2, std::string());
      return;
    }
    if (mode_ == 3 && !bigset_member(8, &sym->attrs)) return;
    std::string v = sym->value != nullptr ? macro_value(name, sym) : std::string();
    splice(ctx_, s, ref, ref + 2, v);
  }

  void transform(std::string &s, size_t ref) {
    size_t close = closing(s, ref + 1, '[', ']');
    std::string result;
    bool normalize = false;
    std::string inner = s.substr(ref + 2, close - ref - 2);
    // When the evaluation fails, the reference stays in the text as it was.
    if (!EvalTransform(ctx_, inner, &result, &normalize)) return;
    splice(ctx_, s, ref, close + 1, result);
    // The slash change covers the whole string, including the part left of the reference that has
    // not been scanned yet.
    if (normalize)
      for (char &c : s)
        if (c == '\\') c = '/';
  }

  // Treats runs of '%' as dollar() treats runs of '$', then handles "%|partsF", built from the
  // source name. "%%" gives "%".
  long percent(std::string &s, long i) {
    if (i > 0 && s[static_cast<size_t>(i - 1)] == '%') {
      long j = i - 1;
      while (j > 0 && s[static_cast<size_t>(j - 1)] == '%') --j;
      if (!caret_odd_before(s, j - 1)) return i;
    }
    size_t start = static_cast<size_t>(i);
    size_t n = 0;
    while (start + n < s.size() && s[start + n] == '%') ++n;
    bool odd = (n & 1) != 0;
    s.erase(start, n / 2);
    n -= n / 2;
    if (!odd) return i;
    size_t ref = start + n - 1;
    if (ref + 1 >= s.size() || s[ref + 1] != '|') return i;
    // The first upper-case 'F' ends the list of parts; without one the text stays as it is.
    size_t f = s.find('F', ref + 2);
    if (f == std::string::npos) return i;
    std::string parts = s.substr(ref + 2, f - ref - 2);
    std::string src = sp_->source != nullptr ? sp_->source : "";
    std::string out;
    if (parts.find('s') != std::string::npos) {
      out = src;
    } else {
      size_t slash = src.rfind('/');
      std::string dir = slash == std::string::npos ? "" : src.substr(0, slash + 1);
      std::string file = slash == std::string::npos ? src : src.substr(slash + 1);
      // Splits at the first dot of the file name: for "a.tar.gz", f gives "a" and e gives
      // ".tar.gz". The parts come out in the order directory, name, extension, however the letters
      // are arranged.
      size_t dot = file.find('.');
      if (parts.find('p') != std::string::npos) out += dir;
      if (parts.find('f') != std::string::npos && dot != std::string::npos) out += file.substr(0, dot);
      if (parts.find('e') != std::string::npos && dot != std::string::npos) out += file.substr(dot);
    }
    splice(ctx_, s, ref, f + 1, out);
    return i;
  }

  GlobalSymTab *ctx_;
  int mode_;
  const SpecialMacros *sp_;
};

const SpecialMacros kNoTarget{};

int g_depth = 0;

// The outermost expansion starts with an empty name stack. A nested one keeps the names already
// there, so a circle through it is still noticed.
struct DepthGuard {
  DepthGuard() {
    if (g_depth++ == 0) g_guard.clear();
  }
  ~DepthGuard() { --g_depth; }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string remove_caret_escapes(const std::string &text) {
  if (text.find('^') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^') {
      // The character after the caret is copied without being looked at, so "^^x" gives "^x". A
      // caret at the very end is dropped.
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string expand_string(GlobalSymTab *ctx, const std::string &text, int mode,
                          const SpecialMacros *sp) {
  DepthGuard depth;
  std::string s = text;
  Expander(ctx, mode, sp != nullptr ? sp : &kNoTarget).run(s);
  return s;
}

namespace {
char *finish(GlobalSymTab *ctx, const std::string &s) {
  if (ctx->builder_type == BUILDER_NATIVE && s.find('^') != std::string::npos)
    return mem_strdup(remove_caret_escapes(s).c_str());
  return mem_strdup(s.c_str());
}

// A text without '$' or '%' has nothing to expand (the expander leaves it as it is).
bool nothing_to_expand(const char *text) { return std::strpbrk(text, "$%") == nullptr; }
}  // namespace

char *ExpandMacrosFor(GlobalSymTab *ctx, const char *text, int mode, const SpecialMacros *sp) {
  if (text == nullptr) text = "";
  // This shortcut must give what the full path gives for such a text: a fresh copy, with the
  // carets removed in the native builder only.
  if (nothing_to_expand(text)) {
    if (ctx->builder_type == BUILDER_NATIVE && std::strchr(text, '^') != nullptr)
      return mem_strdup(remove_caret_escapes(text).c_str());
    return mem_strdup(text);
  }
  return finish(ctx, expand_string(ctx, text, mode, sp));
}

char *ExpandMacros(GlobalSymTab *ctx, const char *text, int mode) {
  return ExpandMacrosFor(ctx, text, mode, nullptr);
}

// Squeezing turns each run of blanks, tabs and line ends into one space and drops it at both ends.
// The caller owns the returned text.
char *ExpandForTarget(GlobalSymTab *ctx, const char *text, int squeeze, const char *target,
                      const char *newer, const char *source, const char *all, int mode) {
  if (text == nullptr) text = "";
  if (nothing_to_expand(text)) {
    if (!squeeze) return ExpandMacrosFor(ctx, text, mode, nullptr);
    std::string q;
    q.reserve(std::strlen(text));
    for (const char *p = text; *p != 0; ++p) {
      if (is_blank(*p)) {
        if (!q.empty() && q.back() != ' ') q.push_back(' ');
      } else {
        q.push_back(*p);
      }
    }
    while (!q.empty() && q.back() == ' ') q.pop_back();
    return finish(ctx, q);
  }
  std::string src = source != nullptr ? source : "";
  // The lookup gets the name with its '~'; the sign is dropped only when a declaration is found.
  if (!src.empty() && src.back() == '~' && FindArchiveDecl(ctx, src.c_str(), 2) != nullptr)
    src.pop_back();
  // The fields point into the local strings below and own nothing, so this struct must not go to
  // FreeSpecialMacros. Outside mode 1 they stay null, and named special macros become empty.
  SpecialMacros sp{};
  std::string t = target ? target : "", n = newer ? newer : "", a = all ? all : "";
  if (mode == 1) {
    sp.target = t.data();
    sp.newer = n.data();
    sp.source = src.data();
    sp.all = a.data();
  }
  std::string s = expand_string(ctx, text, mode, &sp);
  // Squeezing follows the expansion so that blanks brought in by macro values are collapsed too.
  if (squeeze) {
    std::string q;
    for (char c : s) {
      if (is_blank(c)) {
        if (!q.empty() && q.back() != ' ') q.push_back(' ');
      } else {
        q.push_back(c);
      }
    }
    while (!q.empty() && q.back() == ' ') q.pop_back();
    s.swap(q);
  }
  return finish(ctx, s);
}

void ExpandInPlace(GlobalSymTab *ctx, char **text, int mode) {
  if (text == nullptr || *text == nullptr) return;
  // The new text is made before the old one is freed, because it is read from it.
  char *out = ExpandMacros(ctx, *text, mode);
  mem_free(*text);
  *text = out;
}

// Null means undefined; a macro without a value gives an empty text. The caller frees the result.
char *GetMacroValue(GlobalSymTab *ctx, const char *name) {
  Symbol *sym = looksym(ctx, name, 1, nullptr);
  if (sym == nullptr) return nullptr;
  std::string v = sym->value != nullptr ? static_cast<const char *>(sym->value) : "";
  if (!ctx->no_recursion && (v.find('$') != std::string::npos || v.find('%') != std::string::npos)) {
    // The depth guard must come first: when outermost it clears the name stack, which would wipe
    // out the name pushed on the next line.
    DepthGuard depth;
    GuardEntry guard(name);
    Expander(ctx, 1, &kNoTarget).run(v);
  }
  return finish(ctx, v);
}

// The lower bound 0x26 shuts out blanks, '#', '$' and '%'. The mask brings a negative char back
// into 0 to 255.
int is_macro_name_char(int c) {
  c &= 0xff;
  return c >= 0x26 && c <= 0xfe && c != '=' && c != '^' && c != '{' && c != '}';
}

// Checks the name after full expansion. Outer blanks are trimmed, so " A " passes, but an inner
// one stays as a space and fails the character test, as in "A B". A name that expands to nothing
// is invalid.
int IsMacroNameValid(GlobalSymTab *ctx, const char *name) {
  std::string s = expand_string(ctx, name != nullptr ? name : "", 1, nullptr);
  std::string q;
  for (char c : s) {
    if (is_blank(c)) {
      if (!q.empty() && q.back() != ' ') q.push_back(' ');
    } else {
      q.push_back(c);
    }
  }
  while (!q.empty() && q.back() == ' ') q.pop_back();
  if (q.empty()) return 0;
  for (char c : q)
    if (!is_macro_name_char(static_cast<unsigned char>(c))) return 0;
  return 1;
}

OriginSet::OriginSet(int level) {
  bigset_init(0, SYM_TYPES - 1, &set);
  if (level > 0) bigset_add(level, &set);
}

int macro_origin(const Symbol *sym) {
  for (int level = 8; level >= 2; --level)
    if (bigset_member(level, &sym->attrs)) return level;
  return 0;
}

// The returned text belongs to the static table and must not be freed.
const char *macro_alias(const char *name) {
  auto it = alias_table().find(name);
  return it == alias_table().end() ? nullptr : it->second.c_str();
}

namespace {

// The first occurrence of the macro's own name, when it stands as $(NAME), ${NAME} or $N, is
// expanded now so that the value builds on the old one.
char *resolve_self_reference(GlobalSymTab *ctx, const char *name, char *value) {
  // Takes over value and returns either the same pointer or a new text, so the caller must go on
  // with the result. With PATH = /bin, "$(PATH);/x" has the name at 2, replaces [0, 7) and gives
  // "/bin;/x".
  std::string v = value;
  std::string n = name;
  // Only the first occurrence is looked at. In "-DX $(X)" that is the X of "-DX", so the reference
  // stays and the macro fails when it is used.
  size_t at = v.find(n);
  if (at == std::string::npos) return value;
  size_t from = 0, to = 0;
  if (at >= 2 && v[at - 2] == '$' && (v[at - 1] == '(' || v[at - 1] == '{') &&
      at + n.size() < v.size() && v[at + n.size()] == (v[at - 1] == '(' ? ')' : '}')) {
    from = at - 2;
    to = at + n.size() + 1;
  } else if (n.size() == 1 && at >= 1 && v[at - 1] == '$') {
    from = at - 1;
    to = at + 1;
  } else {
    return value;
  }
  // Stays empty for an undefined macro, so the first "C = $C-c" gives "-c".
  std::string old;
  if (Symbol *sym = looksym(ctx, name, 1, nullptr); sym != nullptr && sym->value != nullptr) {
    std::string ref = v.substr(from, to - from);
    old = expand_string(ctx, ref, 1, nullptr);
  }
  v.replace(from, to - from, old);
  mem_free(value);
  return mem_strdup(v.c_str());
}

int highest_level(const BigSet *origins) {
  for (int level = 8; level >= 1; --level)
    if (bigset_member(level, origins)) return level;
  return 0;
}

}  // namespace

void DefineMacro(GlobalSymTab *ctx, const char *name, char *value, const BigSet *origins) {
  // Must run before the old value is freed below, since it may read it. From here value is either
  // stored in the symbol or freed on an early return.
  value = resolve_self_reference(ctx, name, value);
  uint16_t debug = QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS);
  GLOBALSETTING(ctx, GS_DEBUG_MACROS, 0);
  Symbol *sym = looksym(ctx, name, 1, nullptr);
  GLOBALSETTING(ctx, GS_DEBUG_MACROS, debug);
  if (sym != nullptr) {
    if (ctx->builder_type == BUILDER_MAKE) {
      mem_free(value);
      return;
    }
    // An environment macro gives way here only to origins that include the command line, level 6.
    if (QUERYGLOBALSETTING(ctx, GS_NOREDEFINE) && bigset_member(4, &sym->attrs) &&
        !bigset_member(6, origins)) {
      mem_free(value);
      return;
    }
    int level = highest_level(origins);
    // Only a strictly higher level blocks the change. A script value (5) is dropped against a
    // command-line one (6), while a second script value replaces the first.
    for (int l = level + 1; l <= 8; ++l)
      if (bigset_member(l, &sym->attrs)) {
        mem_free(value);
        return;
      }
    // The old levels go first; otherwise a replaced macro would keep them next to the new ones.
    for (int l = 2; l <= 8; ++l) bigset_remove(l, &sym->attrs);
    mem_free(sym->value);
    sym->value = nullptr;
  } else {
    sym = newsym(ctx, name, 1);
  }
  sym->value = value;
  for (int b = 0; b < SYM_TYPES; ++b)
    if (b != 1 && bigset_member(b, origins)) bigset_add(b, &sym->attrs);
}

void PutMacroOrigins(GlobalSymTab *ctx, const char *name, char *value, const BigSet *origins) {
  if (value == nullptr) value = mem_strdup("");
  // The other spelling needs its own copy, made while value is still valid, because DefineMacro
  // takes over what it gets. Each spelling is checked against its own origin levels.
  if (const char *other = macro_alias(name)) DefineMacro(ctx, other, mem_strdup(value), origins);
  DefineMacro(ctx, name, value, origins);
}

void PUTMACRO(GlobalSymTab *ctx, const char *name, char *value, uint16_t origin) {
  OriginSet set(origin);
  PutMacroOrigins(ctx, name, value, &set.set);
}

void PUTENV_MAC(GlobalSymTab *ctx) {
  char ***env = GET_ENVIRON();
  if (env == nullptr || *env == nullptr) return;
  // The list ends at a null pointer or an empty entry. An entry without '=' defines a macro with
  // an empty value.
  for (char **e = *env; *e != nullptr && **e != 0; ++e) {
    const char *p = *e;
    while (is_blank(*p)) ++p;
    const char *eq = std::strchr(p, '=');
    std::string name = eq != nullptr ? std::string(p, static_cast<size_t>(eq - p)) : p;
    std::string value = eq != nullptr ? eq + 1 : "";
    auto trim = [](std::string &t) {
      while (!t.empty() && is_blank(t.back())) t.pop_back();
      size_t k = 0;
      while (k < t.size() && is_blank(t[k])) ++k;
      t.erase(0, k);
    };
    trim(name);
    trim(value);
    // An empty name arises from an entry that begins with '='.
    if (name.empty() || macro_alias(name.c_str()) != nullptr) continue;
    PUTMACRO(ctx, name.c_str(), mem_strdup(value.c_str()), 4);
  }
}

// Frees the texts, so they must be allocated ones owned by the struct, then zeroes it so that it
// can be filled again.
void FreeSpecialMacros(SpecialMacros *sp) {
  if (sp == nullptr) return;
  mem_free(sp->target);
  mem_free(sp->newer);
  mem_free(sp->source);
  mem_free(sp->all);
  FREE_NAMELIST(&sp->newer_list);
  FREE_NAMELIST(&sp->all_list);
  *sp = SpecialMacros{};
}

void TakeDollarMacros(GlobalSymTab *ctx, SpecialMacros *sp) {
  auto take = [&](const char *name, char **text, NameList *list) {
    Symbol *sym = looksym(ctx, name, 1, nullptr);
    // An undefined macro leaves the field and its list as they were.
    if (sym == nullptr) return;
    const char *v = sym->value != nullptr ? static_cast<const char *>(sym->value) : "";
    mem_free(*text);
    *text = mem_strdup(v);
    if (list != nullptr) {
      FREE_NAMELIST(list);
      // The words are split off a copy, so the symbol's own value is not touched.
      char *copy = mem_strdup(v);
      char *cursor = copy;
      for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor))
        append_namelist(list, w, 0);
      mem_free(copy);
    }
  };
  take("_DOLLAR_2_STARS_", &sp->all, &sp->all_list);
  take("_DOLLAR_QUESTION_", &sp->newer, &sp->newer_list);
  take("_DOLLAR_AT_SIGN_", &sp->target, nullptr);
  take("_DOLLAR_LESS_THAN_", &sp->source, nullptr);
}
