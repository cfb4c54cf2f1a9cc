// The transformation functions of $[...] references.
#include "engine/script/transform.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/strmatch.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "platform/plat_fs.h"

namespace {

// Evaluates $[Function,arguments] references. EvalTransformMacro cuts one reference out of an
// allocated text and hands its inside to EvalTransform, which splits off the function name, looks
// up its code and runs the matching case; the result is then spliced back. The file-name functions
// read a single name from the raw arguments through name_arg, while most list and text functions
// take theirs one by one from an ArgCursor. Macros and inner references have to be expanded before
// the call, since nothing here expands them.
enum Fn {
  kBase, kBaseEnv, kClip, kDirectory, kDirList, kDrive, kExtension, kFilelist, kFilename,
  kInclude, kLower, kMatch, kNormalize, kPath, kRoot, kSeparators, kTranslate, kUpper, kVolume,
};

// Just the looked-up name is folded, so a key added to the table has to be in lower case. An
// unknown name gives -1, which EvalTransform turns into false.
int function_code(const std::string &name) {
  static const std::unordered_map<std::string, int> t = {
      {"base", kBase}, {"r", kBase}, {"baseenv", kBaseEnv}, {"clip", kClip}, {"c", kClip},
      {"directory", kDirectory}, {"d", kDirectory}, {"dirlist", kDirList}, {"x", kDirList},
      {"drive", kDrive}, {"v", kDrive}, {"extension", kExtension}, {"e", kExtension},
      {"filelist", kFilelist}, {"w", kFilelist}, {"filename", kFilename}, {"f", kFilename},
      {"include", kInclude}, {"@", kInclude}, {"lower", kLower}, {"l", kLower},
      {"match", kMatch}, {"m", kMatch}, {"normalize", kNormalize}, {"n", kNormalize},
      {"path", kPath}, {"p", kPath}, {"root", kRoot}, {"separators", kSeparators},
      {"s", kSeparators}, {"translate", kTranslate}, {"t", kTranslate}, {"upper", kUpper},
      {"u", kUpper}, {"volume", kVolume},
  };
  std::string key;
  for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto it = t.find(key);
  return it == t.end() ? -1 : it->second;
}

// Characters that end the function name. '@' has to stay out of the set, or $[@,file] would have
// an empty name and not reach Include.
constexpr const char kDelims[] = " \t\r\n\x1a()[]{}<>=,.\\/-!&|#$*%~':\"";

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Raw argument of the file-name functions: leading white space skipped, cut at the first
// character that is not a name character.
std::string name_arg(const std::string &a) {
  size_t i = 0;
  while (i < a.size() && is_white(a[i])) ++i;
  size_t j = i;
  while (j < a.size()) {
    unsigned char c = static_cast<unsigned char>(a[j]);
    if (!(std::isalnum(c) || c >= 0x80 || std::strchr(".:$&#@!%'`()-{}_/\\", c) != nullptr))
      break;
    ++j;
  }
  return a.substr(i, j - i);
}

// Listed arguments, one at a time; false when none is left.
class ArgCursor {
 public:
  explicit ArgCursor(const std::string &t) : t_(t) {}
  // Returns true for an argument that is left empty too, and tells that case apart through
  // present: with "a,,abc" the first call yields "a", the second an empty string with present
  // false, and rest() is then "abc". Leading white space is skipped; trailing white space of an
  // unquoted argument stays.
  bool next(std::string *out, bool *present = nullptr) {
    while (i_ < t_.size() && is_white(t_[i_])) ++i_;
    if (i_ >= t_.size()) {
      if (present) *present = false;
      out->clear();
      return false;
    }
    if (present) *present = true;
    out->clear();
    if (t_[i_] == ',') {
      ++i_;
      if (present) *present = false;
      return true;
    }
    // Inside quotes, commas and leading blanks belong to the argument and escapes are decoded. A
    // quoted empty string counts as present, unlike an argument left out.
    if (t_[i_] == '"') {
      ++i_;
      while (i_ < t_.size() && t_[i_] != '"') {
        char c = t_[i_++];
        if (c != '\\' || i_ >= t_.size()) {
          out->push_back(c);
          continue;
        }
        char e = t_[i_++];
        if (e == 'n') out->push_back('\n');
        else if (e == 'r') out->push_back('\r');
        else if (e == 't') out->push_back('\t');
        else if (e >= '0' && e <= '3') {
          // The first digit is at most 3, so three octal digits fit a byte: \101 gives 1*64 + 0*8
          // + 1 = 65, the letter A.
          int v = e - '0';
          for (int k = 0; k < 2 && i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '7'; ++k)
            v = v * 8 + (t_[i_++] - '0');
          out->push_back(static_cast<char>(v));
        } else if (e == 'x') {
          int v = 0;
          for (int k = 0; k < 2 && i_ < t_.size() && std::isxdigit(static_cast<unsigned char>(t_[i_])); ++k) {
            char h = t_[i_++];
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
          }
          out->push_back(static_cast<char>(v));
        } else {
          out->push_back(e);
        }
      }
      if (i_ < t_.size()) ++i_;  // closing quote
      while (i_ < t_.size() && t_[i_] != ',') ++i_;
      if (i_ < t_.size()) ++i_;
      return true;
    }
    size_t comma = t_.find(',', i_);
    if (comma == std::string::npos) {
      *out = t_.substr(i_);
      i_ = t_.size();
    } else {
      *out = t_.substr(i_, comma - i_);
      i_ = comma + 1;
    }
    return true;
  }
  // The unread text as it stands: blanks, commas and quotes are kept and no escape is decoded.
  std::string rest() const { return i_ < t_.size() ? t_.substr(i_) : std::string(); }

 private:
  // Borrowed, not copied: the string has to outlive the cursor.
  const std::string &t_;
  size_t i_ = 0;
};

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_white(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_white(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string join(const std::vector<std::string> &w, const std::string &sep) {
  std::string out;
  for (size_t k = 0; k < w.size(); ++k) {
    if (k) out += sep;
    out += w[k];
  }
  return out;
}

// Index of the first character after the last slash, or 0 without one; 5 for "/src/main.c".
// Callers look for the dot from there on, so a dot in a directory name is not taken for the start
// of an extension.
size_t file_part(const std::string &a) {
  size_t slash = a.find_last_of("/");
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string squeeze(const std::string &s) { return join(words(s), " "); }

std::string listing(const std::string &pattern, bool dirs) {
  std::vector<std::string> names;
  FindRecord f;
  unsigned attr = dirs ? PLAT_A_SUBDIR : 0;
  for (int r = dir_first(pattern.c_str(), attr, &f); r == 0 && f.name[0] != 0; r = dir_next(&f)) {
    bool is_directory = (f.attr & PLAT_A_SUBDIR) != 0;
    if (dirs != is_directory) continue;
    // Drops "." and ".." along with other directories whose names begin with a dot; file lists
    // keep such names.
    if (dirs && f.name[0] == '.') continue;
    names.emplace_back(f.name);
  }
  return join(names, " ");
}

// The saved environment list is final once it has an entry: a name it lacks is empty. The current
// environment is asked only when the list has none.
std::string base_env(GlobalSymTab *ctx, const std::string &name) {
  if (name.empty()) return std::string();
  VListNode node{};
  bool saved = false;
  for (auto *e = static_cast<const char *>(vl_first(&ctx->envlist, &node)); e != nullptr;
       e = static_cast<const char *>(vl_next(&ctx->envlist, &node))) {
    saved = true;
    // The '=' test keeps a longer name from matching: for PATH, an entry PATHEXT=... passes the
    // comparison but has 'E' at index 4.
    if (std::strncmp(e, name.c_str(), name.size()) == 0 && e[name.size()] == '=')
      return e + name.size() + 1;
  }
  if (saved) return std::string();
  const char *v = InstanceGetenv(name.c_str());
  return v != nullptr ? v : "";
}

// Compares the parts before and after the first dot separately and ignores directories. The
// pattern "*" has an empty extension, so it takes "b" but not "a.c".
bool match_name(const std::string &pattern, const std::string &word) {
  auto split = [](const std::string &w, std::string *base, std::string *ext) {
    size_t fp = file_part(w);
    size_t dot = w.find('.', fp);
    *base = dot == std::string::npos ? w.substr(fp) : w.substr(fp, dot - fp);
    *ext = dot == std::string::npos ? "" : w.substr(dot + 1);
  };
  std::string pb, pe, wb, we;
  split(pattern, &pb, &pe);
  split(word, &wb, &we);
  return wild_match(pb.c_str(), wb.c_str(), 1) && wild_match(pe.c_str(), we.c_str(), 1);
}

}  // namespace

bool EvalTransform(GlobalSymTab *ctx, const std::string &inner, std::string *result,
                   bool *normalize) {
  size_t end = 0;
  while (end < inner.size() && std::strchr(kDelims, inner[end]) == nullptr) ++end;
  int code = function_code(inner.substr(0, end));
  // On this path *result and *normalize are left untouched.
  if (code < 0) return false;
  std::string args = end < inner.size() ? inner.substr(end + 1) : std::string();
  std::string &r = *result;
  r.clear();
  *normalize = false;
  ArgCursor cur(args);
  std::string a1, a2, a3;
  switch (code) {
    case kBase: {
      std::string a = name_arg(args);
      std::string f = a.substr(file_part(a));
      r = f.substr(0, f.find('.'));
      break;
    }
    case kRoot: {
      std::string a = name_arg(args);
      size_t dot = a.find('.', file_part(a));
      r = a.substr(0, dot);
      break;
    }
    case kPath: {
      std::string a = name_arg(args);
      r = a.substr(0, file_part(a));
      break;
    }
    case kDirectory: {
      std::string a = name_arg(args);
      r = a.substr(0, file_part(a));
      // The root directory "/" keeps its slash, or nothing would be left of it.
      if (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
      break;
    }
    case kDrive: {
      std::string a = name_arg(args);
      size_t colon = a.find(':');
      r = colon == std::string::npos ? "" : a.substr(0, colon);
      break;
    }
    case kExtension: {
      std::string a = name_arg(args);
      size_t dot = a.find('.', file_part(a));
      r = dot == std::string::npos ? "" : a.substr(dot + 1);
      break;
    }
    case kVolume: {
      std::string a = name_arg(args);
      if (a.size() > 2 && a[0] == '\\' && a[1] == '\\') {
        size_t b = a.find('\\', 2);
        if (b != std::string::npos) {
          // In "\\srv\share\x" b is 5 and e is 11, so five characters from index 6 give "share".
          size_t e = a.find('\\', b + 1);
          r = a.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
        }
      }
      break;
    }
    case kBaseEnv: {
      size_t i = 0;
      while (i < args.size() && is_white(args[i])) ++i;
      r = base_env(ctx, args.substr(i));
      break;
    }
    case kClip: {
      cur.next(&a1);
      std::string rest = cur.rest();
      size_t i = 0;
      while (i < rest.size() && is_white(rest[i])) ++i;
      long start = 0;
      while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
        start = start * 10 + (rest[i++] - '0');
      while (i < rest.size() && is_white(rest[i])) ++i;
      // The second comma is required: "hello,2" gives nothing, while "hello,2," runs to the end
      // and gives "ello".
      if (i >= rest.size() || rest[i] != ',') break;
      ++i;
      while (i < rest.size() && is_white(rest[i])) ++i;
      long stop = static_cast<long>(a1.size());
      if (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
        stop = 0;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
          stop = stop * 10 + (rest[i++] - '0');
        if (stop > static_cast<long>(a1.size())) stop = static_cast<long>(a1.size());
      }
      if (start < 1) start = 1;
      if (stop == 0 || start > stop) break;
      // Positions count from 1 and include both ends: "hello,2,4" takes 3 characters from index 1,
      // "ell". For "hello,0,9" the limits have been clamped to 1 and 5.
      r = a1.substr(static_cast<size_t>(start - 1), static_cast<size_t>(stop - start + 1));
      break;
    }
    case kDirList:
      cur.next(&a1);
      r = listing(a1, true);
      break;
    case kFilelist:
      cur.next(&a1);
      r = listing(a1, false);
      break;
    case kFilename: {
      bool has_dir = false, has_ext = false;
      cur.next(&a1, &has_dir);
      cur.next(&a2);
      cur.next(&a3, &has_ext);
      std::vector<std::string> out;
      for (const std::string &w : words(a2)) {
        char buf[259];
        asm_fnam(has_dir && !a1.empty() ? a1.c_str() : nullptr, w.c_str(),
                 has_ext && !a3.empty() ? a3.c_str() : nullptr, buf, sizeof buf);
        out.emplace_back(buf);
      }
      r = join(out, " ");
      break;
    }
    case kInclude: {
      std::string name = name_arg(args);
      FILE *f = std::fopen(name.c_str(), "r");
      if (f == nullptr) {
        // While the lines are not active, a file that cannot be opened just gives an empty result.
        if (ctx->lines_active)
          _CRASH(ctx, 6, MSGCAT_GETS(1, 6, "Can't open token file \"%s\""), name.c_str());
        break;
      }
      std::string text;
      char piece[511];
      while (std::fgets(piece, sizeof piece, f) != nullptr) {
        text += piece;
        text.push_back(' ');
      }
      std::fclose(f);
      std::string clean;
      for (char c : text)
        if (c != '\x1a') clean.push_back(c);
      r = squeeze(clean);
      break;
    }
    case kLower:
    case kUpper:
      r = args;
      for (char &c : r) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay as they are, so multibyte characters are not broken.
        if (u >= 0x80) continue;
        c = static_cast<char>(code == kLower ? std::tolower(u) : std::toupper(u));
      }
      break;
    case kMatch: {
      cur.next(&a1);
      cur.next(&a2);
      std::vector<std::string> out;
      for (const std::string &w : words(a2))
        if (match_name(a1, w)) out.push_back(w);
      r = join(out, " ");
      break;
    }
    case kNormalize: {
      char *full = full_path(name_arg(args).c_str());
      r = full != nullptr ? full : "";
      mem_free(full);
      *normalize = true;
      break;
    }
    case kSeparators:
      cur.next(&a1);
      cur.next(&a2);
      r = join(words(a2), a1);
      break;
    case kTranslate: {
      bool has_from = false, has_to = false, has_text = false;
      cur.next(&a1, &has_from);
      cur.next(&a2, &has_to);
      std::string text = cur.rest();
      has_text = !text.empty();
      if (!has_from || a1.empty() || !has_text) break;
      for (char c : text) {
        // The index in a1 picks the replacement and wraps round when a2 is shorter: with "abc" and
        // "xy", c has index 2 and becomes x. Without a2 the character is deleted.
        size_t k = a1.find(c);
        if (k == std::string::npos) r.push_back(c);
        else if (has_to && !a2.empty()) r.push_back(a2[k % a2.size()]);
      }
      break;
    }
  }
  return true;
}

int EvalTransformMacro(GlobalSymTab *ctx, char **text, size_t dollar, size_t close) {
  std::string s = *text;
  std::string result;
  bool normalize = false;
  // In "x$[U,ab]y" dollar is 1 and close is 7, so the inside is four characters from index 3,
  // "U,ab"; the replacement below then covers seven characters from index 1 and leaves "xABy".
  if (!EvalTransform(ctx, s.substr(dollar + 2, close - dollar - 2), &result, &normalize))
    return 0;
  s.replace(dollar, close + 1 - dollar, result);
  // Applies to the whole text, including what stood outside the reference.
  if (normalize)
    for (char &c : s)
      if (c == '\\') c = '/';
  // s is a copy, so the old text can be released. Pointers into it are invalid afterwards; the
  // caller has to go on with *text.
  mem_free(*text);
  *text = mem_strdup(s.c_str());
  return 1;
}
