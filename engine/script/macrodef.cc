// Macro definition lines, configuration keywords and search-path declarations.
#include "engine/script/macrodef.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/make/output.h"
#include "engine/script/directives.h"
#include "engine/script/keywords.h"
#include "engine/script/macros.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "platform/plat_fs.h"

namespace {

// Turns definition lines of a script into macros, settings and search-path lists.
// ConfigKeywordLine tries a line as a configuration keyword, then as an alias, then as a plain "="
// or "+=" definition, and cuts it into a name and a value that still begins with its operator.
// ReadMacroLine takes the operator off, joins the value with the old one where asked and stores
// the macro. A ".path." macro goes on to AddPathDecl, which has AddPathList split the directories.
// The caller's rules_started flag shuts off the configuration keywords once rules have begun.
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (blank(s[a]) || s[a] == '\n' || s[a] == '\r')) ++a;
  while (b > a && (blank(s[b - 1]) || s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string expanded(GlobalSymTab *ctx, const std::string &text) {
  char *e = ExpandMacros(ctx, text.c_str(), 1);
  std::string s = e;
  mem_free(e);
  return s;
}

}  // namespace

int IsMacroLine(const char *line) {
  const char *p = line;
  while (blank(*p)) ++p;
  if (std::strchr(p, '=') == nullptr) return 0;
  // The scan stops at '+' even if is_macro_name_char accepts it, so that "A+=b" is read as the
  // name A and the operator "+=".
  const char *q = p;
  while (*q != 0 && is_macro_name_char(static_cast<unsigned char>(*q)) && *q != '+') ++q;
  if (q == p) {
    // A name may end in '+', which is then the append operator.
    return 0;
  }
  while (blank(*q)) ++q;
  if (*q == '+') ++q;
  return *q == '=' ? 1 : 0;
}

// Form 1, the "no" prefix, switches off and the other forms switch on. The words are matched by
// their beginning in any case; when neither LOCAL nor NETWORK is named, both settings change.
void ShareKeyword(GlobalSymTab *ctx, int form, const char *value) {
  bool local = false, network = false;
  std::string v = value != nullptr ? value : "";
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (blank(v[i]) || v[i] == '=')) ++i;
    size_t j = i;
    while (j < v.size() && !blank(v[j])) ++j;
    std::string w = upper(v.substr(i, j - i));
    if (w.rfind("LOCAL", 0) == 0) local = true;
    if (w.rfind("NETWORK", 0) == 0) network = true;
    i = j;
  }
  int on = form == 1 ? 0 : 1;
  if (network) GLOBALSETTING(ctx, GS_SHARE_NETWORK, on);
  if (local) GLOBALSETTING(ctx, GS_SHARE_LOCAL, on);
  if (!network && !local) {
    GLOBALSETTING(ctx, GS_SHARE_NETWORK, on);
    GLOBALSETTING(ctx, GS_SHARE_LOCAL, on);
  }
}

void LoginKeyword(GlobalSymTab *ctx, const char *value) {
  std::string v;
  for (const char *p = value != nullptr ? value : ""; *p != 0; ++p)
    if (*p != ',') v.push_back(*p);
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (blank(v[i]) || v[i] == '=')) ++i;
    size_t j = i;
    while (j < v.size() && !blank(v[j])) ++j;
    std::string w = upper(v.substr(i, j - i));
    i = j;
    // These two words set nothing by themselves. The first other word takes the VCSID environment
    // variable, cut to 50 bytes, as the macro's value and ends the search; if the variable is
    // unset or empty the macro stays as it was.
    if (w.empty() || w == "UNKNOWN" || w == "VCSID") continue;
    const char *id = InstanceGetenv("VCSID");
    if (id != nullptr && *id != 0) {
      std::string s(id, std::min<size_t>(std::strlen(id), 50));
      PUTMACRO(ctx, "VCSID", mem_strdup(s.c_str()), 4);
      return;
    }
  }
}

// Splits dirs at ";" and appends each directory to list. A "*" in a piece, or a nonzero subdirs,
// adds the directories below it as well.
void AddPathList(NameList *list, const char *dirs, int subdirs) {
  std::string text = dirs != nullptr ? dirs : "";
  size_t i = 0;
  while (i <= text.size()) {
    size_t semi = text.find(';', i);
    if (semi == std::string::npos) semi = text.size();
    std::string piece = trim(text.substr(i, semi - i));
    i = semi + 1;
    bool tree = subdirs != 0;
    size_t star = piece.find('*');
    if (star != std::string::npos) {
      piece.resize(star);
      if (!piece.empty() && (piece.back() == '/' || piece.back() == '\\') &&
          !(piece.size() >= 2 && piece[piece.size() - 2] == ':'))
        piece.pop_back();
      tree = true;
    }
    // Empty pieces, as in "a;;b", are skipped. A lone "*" is also empty by now but still counts:
    // it adds an empty name and then searches from ".".
    if (piece.empty() && star == std::string::npos) {
      if (semi >= text.size()) break;
      continue;
    }
    append_namelist(list, piece.c_str(), 0);
    if (tree) {
      std::string pattern = (piece.empty() ? std::string(".") : piece) + "/*.*";
      FindRecord f;
      std::vector<std::string> below;
      // Names that start with "." are left out. This drops "." and "..", without which the
      // recursion would not end.
      for (int r = dir_first(pattern.c_str(), 0x37, &f); r == 0 && f.name[0] != 0; r = dir_next(&f))
        if ((f.attr & PLAT_A_SUBDIR) != 0 && f.name[0] != '.') below.emplace_back(f.name);
      // The names were gathered first, so this level's search has finished before a deeper one
      // starts.
      for (const std::string &d : below) {
        std::string sub = (piece.empty() ? std::string(".") : piece) + "/" + d;
        AddPathList(list, sub.c_str(), 1);
      }
    }
    if (semi >= text.size()) break;
  }
}

void AddPathDecl(GlobalSymTab *ctx, const char *ext, const char *dirs, int type, int) {
  Symbol *sym = defsym(ctx, ext, type);
  bigset_add(type, &sym->attrs);
  if (reading_file_type() == 0) bigset_add(ATTR_INIT_FILE, &sym->attrs);
  NameList list = nullptr;
  // The list is built anew and takes the place of the old value. An append loses nothing, because
  // ReadMacroLine passes the joined text of the whole macro.
  AddPathList(&list, dirs, 0);
  sym->value = list;
}

int ReadMacroLine(GlobalSymTab *ctx, int rules_started, uint16_t type, const char *name_in,
                  const char *value_in) {
  std::string v = value_in != nullptr ? value_in : "";
  // "+=" appends, "=+" prepends and "=" replaces. A value with no operator in front is taken as a
  // replacement.
  enum { kPlain, kAppend, kPrepend } op = kPlain;
  if (!v.empty() && v[0] == '+') {
    op = kAppend;
    v.erase(0, 1);
    if (!v.empty() && v[0] == '=') v.erase(0, 1);
  } else if (!v.empty() && v[0] == '=') {
    v.erase(0, 1);
    if (!v.empty() && v[0] == '+') {
      op = kPrepend;
      v.erase(0, 1);
    }
  }
  // Blanks on the joining side are kept for the other two operators, as they separate the parts:
  // "-O" with "+= -g" becomes "-O -g".
  if (op == kPlain)
    while (!v.empty() && blank(v[0])) v.erase(0, 1);
  if (op != kPrepend)
    while (!v.empty() && (blank(v.back()) || v.back() == '\n' || v.back() == '\r')) v.pop_back();
  std::string name = name_in;
  // After the rules have begun, a leading blank stays in the name and is left for IsMacroNameValid
  // to judge.
  if (!rules_started)
    while (!name.empty() && blank(name[0])) name.erase(0, 1);
  while (!name.empty() && (blank(name.back()) || name.back() == '=')) name.pop_back();
  // The name may itself hold macros, so it is checked after expansion. An invalid name returns 0
  // before anything is stored.
  name = expanded(ctx, name);
  while (!name.empty() && blank(name.back())) name.pop_back();
  if (!IsMacroNameValid(ctx, name.c_str())) return 0;
  OriginSet origins(5);
  if (type == 0) bigset_add(ATTR_INIT_FILE, &origins.set);
  // The new part is expanded before it is joined, so the old text is not expanded a second time
  // here. Without no_recursion the value is stored unexpanded.
  if (ctx->no_recursion) v = expanded(ctx, v);
  std::string value = v;
  if (op != kPlain) {
    Symbol *old = looksym(ctx, name.c_str(), 1, nullptr);
    std::string o = old != nullptr && old->value != nullptr ? static_cast<const char *>(old->value) : "";
    value = op == kAppend ? o + v : v + o;
  }
  PutMacroOrigins(ctx, name.c_str(), mem_strdup(value.c_str()), &origins.set);
  if (strncasecmp(name.c_str(), ".path.", 6) == 0) {
    // The search starts at 1 to pass the first dot: ".path.c" has its second dot at 5, which gives
    // ".c".
    std::string ext = name.substr(name.find('.', 1));
    Symbol *now = looksym(ctx, name.c_str(), 1, nullptr);
    std::string dirs = now != nullptr && now->value != nullptr ? static_cast<const char *>(now->value) : "";
    // The stored text may still hold macros in this mode, and the directory list needs real names.
    if (!ctx->no_recursion) dirs = expanded(ctx, dirs);
    if (!dirs.empty()) AddPathDecl(ctx, ext.c_str(), dirs.c_str(), 22, op == kAppend);
  }
  return 1;
}

// Returns 1 when the line was stored as a macro. 0 means that it is no definition, or that its
// name was bad and the message has been shown.
int ConfigKeywordLine(GlobalSymTab *ctx, const char *raw, const char *exp, uint16_t type,
                      int *rules_started, const char *file) {
  std::string name, value;
  const char *kw = nullptr, *val = nullptr;
  int form = 0;
  bool have = false;
  if (!*rules_started && MatchVcsKeyword(raw, &kw, &val, &form)) {
    // kw points into the line and runs on to its end, so the keyword is cut here.
    size_t n = 0;
    while (kw[n] != 0 && std::strchr(" \t=.\n\r", kw[n]) == nullptr) ++n;
    std::string keyword = upper(trim(std::string(kw, n)));
    std::string v = val != nullptr ? val : "";
    if (!v.empty() && v[0] == '=') {
      v.erase(0, 1);
      while (!v.empty() && blank(v[0])) v.erase(0, 1);
    }
    v = trim(v);
    if (form == 1)
      value = std::string(MSGCAT_GETS(1, 237, "NO ")) + v;
    else if (form == 0)
      value = std::string(MSGCAT_GETS(1, 72, "YES ")) + v;
    else
      value = v;
    std::string k = lower(keyword);
    if (k == "share") {
      ShareKeyword(ctx, form, v.c_str());
    } else if (k == "login") {
      LoginKeyword(ctx, v.c_str());
    } else if (k == "locale") {
      LocaleDirective(ctx, v.c_str());
    } else if (k == "messagepath") {
      NlsPathDirective(ctx, "messagepath", "NLSPATH", v.c_str());
    } else if (k == "localepath") {
      NlsPathDirective(ctx, "localepath", "LOCPATH", v.c_str());
    } else if (k == "language") {
      NlsPathDirective(ctx, "language", "LANG", v.c_str());
    }
    name = keyword;
    // The added "=" gives ReadMacroLine the operator it expects. With the default texts
    // "noverbose" becomes VERBOSE with "=NO ", stored as "NO" once the trailing blank is trimmed.
    value = "=" + value;
    // A leading ";" extends the directories already set: "VcsDir = ;d" on top of "a" gives "a;d".
    if (k == "vcsdir" && !v.empty() && v[0] == ';') value = "+=" + v;
    have = true;
  }
  if (!have) {
    const char *p = raw;
    while (blank(*p)) ++p;
    // The word must end here, so a macro named "aliases" is not taken for an alias line.
    if (strncasecmp(p, "alias", 5) == 0 && (p[5] == 0 || blank(p[5]))) {
      std::string rest = trim(p + 5);
      size_t op = rest.find("+=");
      if (op == std::string::npos) op = rest.find('=');
      if (op != std::string::npos) {
        name = rest.substr(0, op);
        value = rest.substr(op);
      } else {
        // With no operator the first blank divides name and value: "alias CC gcc -O" defines CC as
        // "gcc -O".
        size_t b = rest.find_first_of(" \t");
        name = rest.substr(0, b);
        std::string second = b == std::string::npos ? "" : trim(rest.substr(b));
        value = "=" + second;
      }
      have = true;
    }
  }
  if (!have) {
    std::string line = raw;
    size_t start = 0;
    while (start < line.size() && blank(line[start])) ++start;
    size_t op = line.find("+=", start);
    bool plain = false;
    if (op == std::string::npos) {
      op = line.find('=', start);
      plain = true;
    }
    if (op == std::string::npos) return 0;
    if (plain) {
      std::string e = exp != nullptr ? exp : "";
      size_t colon = e.find(':');
      size_t eq = e.find('=');
      // A colon before the first "=" of the expanded text marks a rule, as in "t.o: a=b", and from
      // then on configuration keywords are off. In "D = c:/x" the colon comes later and the line
      // stays a macro.
      if (colon != std::string::npos && (eq == std::string::npos || colon < eq)) {
        *rules_started = 1;
        return 0;
      }
    }
    name = line.substr(0, op);
    value = line.substr(op);
  }
  if (!ReadMacroLine(ctx, *rules_started, type, name.c_str(), value.c_str())) {
    ShowAlways(ctx,
               MSGCAT_GETS(1, 530, "%s: Line %d: Illegal character in macro name in file \"%s\":\n\t%s\n"),
               ctx->program_name, ctx->lineno, file != nullptr ? file : "", raw);
    return 0;
  }
  return 1;
}
