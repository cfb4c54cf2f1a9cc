// The directive table and the directive actions.
#include "engine/script/directives.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/namelist.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/script/deplines.h"
#include "engine/script/keywords.h"
#include "engine/script/macrodef.h"
#include "engine/script/macros.h"
#include "engine/script/rdhooks.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"

namespace {

// Turns script lines that begin with a dot into settings, context fields and symbols.
// ExecuteDirective finds the line's first word in a table built from kDirectives, expands the
// macros in the line and switches on the id to a case or helper. The helpers write to the shared
// GlobalSymTab, and those that declare symbols call mark afterwards, so that RejectInitFile can
// drop those from the initial files. Syntax errors go to _CRASH, and the code behind such a call
// relies on it not returning. SUPPLYDEFAULTVERSIONLABELS changes the archive declarations present
// when it is called, so it must run after the directives that make them.
constexpr int kNoEnvInherit = 28;  // the setting the .NoEnvInherit directive switches on
constexpr int kJobTimeouts = 19;   // job time-outs were declared

// Each row holds the id that ExecuteDirective switches on, the spelling and its length. Spellings
// that share an id are synonyms, such as .KEEP_LIS and .KeepTemp with 23. The last row ends the
// table through its zero length, so a new row must go before it and have a length other than zero.
const KeywordRow kDirectives[] = {
    {4, ".LOGFILE", 8}, {4, ".Archive", 8}, {3, ".SUFFIXES", 9}, {3, ".Order", 6},
    {5, ".LIBRARY", 8}, {1, ".PRECIOUS", 9}, {1, ".KeepIntermediate", 17}, {2, ".SILENT", 7},
    {6, ".FILE", 5}, {6, ".Override", 9}, {0, ".IGNORE", 7}, {7, ".SHELL", 6},
    {8, ".NOSHELL", 8}, {9, ".EXTRALINE", 10}, {10, ".NOEXTRALINE", 12}, {11, ".REMAKE", 7},
    {11, ".VolatileTargs", 14}, {12, ".NOREMAKE", 9}, {12, ".NoVolatileTargs", 16},
    {13, ".KEEPDIR", 8}, {14, ".NOKEEPDIR", 10}, {15, ".LIS_FILE", 9}, {15, ".RenameTemp", 11},
    {16, ".LIS_COMMENTS", 13}, {16, ".PermitComments", 15}, {18, ".NR_EXPAND", 10},
    {18, ".NoRecursion", 12}, {19, ".EXAMINE_CMT", 12}, {19, ".ExamineCmt", 11},
    {20, ".ARCFILE", 8}, {21, ".ZIPFILE", 8}, {23, ".KEEP_LIS", 9}, {23, ".KeepTemp", 9},
    {24, ".NOKEEP_LIS", 11}, {24, ".NoKeepTemp", 11}, {25, ".MEMSWAP", 8}, {26, ".NOMEMSWAP", 10},
    {29, ".MS_MAKE", 8}, {30, ".MS_NMAKE", 9}, {31, ".ZUNA_MAKE", 10}, {32, ".UNIXPATHS", 10},
    {33, ".NOUNIXPATHS", 12}, {27, ".KEEPWORKING", 12}, {28, ".NOKEEPWORKING", 14},
    {70, ".QueueDir", 9}, {35, ".DISTRIBUTE", 11}, {36, ".NODISTRIBUTE", 13},
    {71, ".JobTimeout", 11}, {64, ".RejectInitFile", 15}, {65, ".Emulate", 8},
    {66, ".Footprint", 10}, {68, ".NoEnvInherit", 13}, {67, ".NoEnvMacros", 12},
    {69, ".Rebuild", 8}, {77, ".RemoveOnExit", 13}, {78, "DontDropUnrefMacros", 19},
    {41, ".DIR_REL", 8}, {41, ".DirRel", 7}, {42, ".DIR_ABS", 8}, {42, ".DirAbs", 7},
    {43, ".DirInc", 7}, {43, ".DIR_INC", 8}, {44, ".Build", 6}, {45, ".Debug", 6},
    {46, ".NoDebug", 8}, {47, ".Hdr", 4}, {50, ".Nesting", 8}, {51, ".NO_NESTING", 11},
    {51, ".NoNesting", 10}, {55, ".Output", 7}, {22, ".Source", 7}, {58, ".Sys", 4},
    {59, ".System", 7}, {53, ".NO_SYSTEM", 10}, {53, ".NoSystem", 9}, {60, ".Type", 5},
    {57, ".Preprocess", 11}, {54, ".NoPreprocess", 13}, {62, ".NO_VCS", 7},
    {72, ".JobsPerSlaveLimit", 18}, {73, ".Locale", 7}, {74, ".MessagePath", 12},
    {75, ".LocalePath", 11}, {76, ".Language", 9}, {0xFFFF, nullptr, 0},
};

// Builds the map on the first call and returns the same one afterwards. Keys are the lower-case
// spellings, so a lookup needs a word already in lower case.
const std::unordered_map<std::string, int> &directive_table() {
  static const std::unordered_map<std::string, int> t = [] {
    std::unordered_map<std::string, int> m;
    // The end test reads the length and not the text, so the null text of the last row is never
    // turned into a string.
    for (const KeywordRow *r = kDirectives; r->len != 0; ++r) {
      std::string k = r->text;
      // The cast keeps characters above 127 from reaching tolower as negative values, for which
      // its result is undefined.
      for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      m.emplace(k, r->id);
    }
    return m;
  }();
  return t;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits at runs of blanks and drops empty pieces, so a blank string gives an empty vector. Quotes
// have no meaning here: "a b" in quotes becomes two words.
std::vector<std::string> words_of(const std::string &s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    // At trailing blanks j equals i, and this test keeps an empty last word out of the result.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string ltrim(std::string s) {
  size_t k = 0;
  while (k < s.size() && blank(s[k])) ++k;
  return s.substr(k);
}

std::string trim(std::string s) {
  s = ltrim(s);
  while (!s.empty() && blank(s.back())) s.pop_back();
  return s;
}

// The argument as a field value: a leading "=" or ":" counts as a blank.
std::string field_arg(const std::string &arg) {
  std::string a = ltrim(arg);
  // One sign at most is removed, along with the blanks behind it: "= x" gives "x", while "== x"
  // gives "= x".
  if (!a.empty() && (a[0] == '=' || a[0] == ':')) a = ltrim(a.substr(1));
  return trim(a);
}

// Replaces an owned string field. A blank argument leaves the earlier value in place, so a bare
// .SHELL switches its setting on without losing the shell text.
void set_field(const std::string &arg, char **field) {
  std::string v = field_arg(arg);
  if (v.empty()) return;
  mem_free(*field);
  *field = mem_strdup(v.c_str());
}

// Records the value as one given by a directive, which keeps it apart from a command-line setting.
// A value of 0 switches the setting off.
void on(GlobalSymTab *ctx, int n, int value = 1) { directive_globalsetting(ctx, n, value); }

// Symbols that the built-ins or TOOLS.INI declare carry the attribute that .RejectInitFile drops.
void mark(GlobalSymTab *ctx, const std::string &name, int type) {
  // Symbols read from files of another type stay unmarked and so survive RejectInitFile.
  if (reading_file_type() != 0) return;
  // The symbol is looked up by name and type, so mark has to come after the call that defines it.
  // A name that was not defined is passed over.
  if (Symbol *s = looksym(ctx, name.c_str(), type, nullptr)) bigset_add(ATTR_INIT_FILE, &s->attrs);
}

// The old entries go first, so an empty word vector leaves an empty list: ".PRECIOUS:" clears the
// precious targets.
void replace_list(NameList *list, const std::vector<std::string> &words) {
  FREE_NAMELIST(list);
  for (const std::string &w : words) append_namelist(list, w.c_str(), 0);
}

// Stores a type 21 declaration under the name and replaces the record of an earlier one. Without
// texts, one and two stay null, so readers of a DeclRecord must test them.
void put_decl(GlobalSymTab *ctx, const std::string &name, uint16_t kind, uint16_t nocase,
              const std::string &one, const std::string &two, bool with_texts) {
  Symbol *sym = defsym(ctx, name.c_str(), 21);
  mem_free(sym->value);
  // The 2 covers the closing zero of each text. With texts of 3 and 5 characters, 10 bytes follow
  // the record.
  size_t size = sizeof(DeclRecord) + one.size() + two.size() + 2;
  auto *rec = static_cast<DeclRecord *>(mem_calloc(1, size));
  rec->kind = kind;
  rec->nocase = nocase;
  if (with_texts) {
    // The texts start right behind the record, the second one after the first one's closing zero.
    // They belong to the record's block and must not be freed by themselves.
    char *p = reinterpret_cast<char *>(rec + 1);
    std::memcpy(p, one.c_str(), one.size() + 1);
    rec->one = p;
    std::memcpy(p + one.size() + 1, two.c_str(), two.size() + 1);
    rec->two = p + one.size() + 1;
  }
  sym->value = rec;
  mark(ctx, name, 21);
}

// Words are taken from left to right, and CASE or NOCASE holds for the names after it. "NOCASE
// app.lib CASE b.lib" declares app.lib with nocase 1 and b.lib with nocase 0.
void LibraryDirective(GlobalSymTab *ctx, const std::string &arg, uint16_t kind) {
  uint16_t nocase = ctx->member_case;
  bool named = false;
  for (const std::string &w : words_of(field_arg(arg))) {
    if (strcasecmp(w.c_str(), "NOCASE") == 0) nocase = 1;
    else if (strcasecmp(w.c_str(), "CASE") == 0) nocase = 0;
    else {
      put_decl(ctx, w, kind, nocase, "", "", false);
      named = true;
    }
  }
  // With no library named, the words set the starting value for later directives instead. When a
  // name was given, the switch ends with this line.
  if (!named) ctx->member_case = nocase;
}

// Reads a run of name(text) groups and declares each as kind 2. The text in the parentheses is
// split into a first part and an option part, stored as one and two.
void ArchiveDirective(GlobalSymTab *ctx, const std::string &arg, const std::string &line) {
  std::string a = field_arg(arg);
  size_t i = 0;
  auto bad = [&] {
    _CRASH(ctx, 6, MSGCAT_GETS(1, 76, "Invalid syntax in .Archive directive\n\t\"%s\""),
           line.c_str());
  };
  while (i < a.size()) {
    while (i < a.size() && blank(a[i])) ++i;
    if (i >= a.size()) break;
    // The name is everything up to the parenthesis, so it may hold blanks inside. Text left over
    // without a parenthesis is a syntax error.
    size_t open = a.find('(', i);
    if (open == std::string::npos) bad();
    std::string name = trim(a.substr(i, open - i));
    int depth = 0;
    size_t k = open;
    // Counting the depth finds the parenthesis that closes the group, so pairs nested in the text
    // stay part of it. Reaching the end first means that the group was not closed.
    for (; k < a.size(); ++k) {
      if (a[k] == '(') ++depth;
      else if (a[k] == ')' && --depth == 0) break;
    }
    if (k >= a.size()) bad();
    std::string inner = a.substr(open + 1, k - open - 1);
    size_t dash = inner.find('-');
    // The first dash starts the option part, and a blank does so if there is no dash. In "-r1.2
    // -x" the dash is at 0, so one is empty. With neither, the whole text becomes one.
    size_t cut = dash != std::string::npos ? dash : inner.find_first_of(" \t");
    std::string one = trim(inner.substr(0, cut));
    std::string two;
    if (cut != std::string::npos) {
      std::string rest = inner.substr(cut);
      // Quotes are counted and left out of the option, so -x "a b" is stored as -x a b. An odd
      // count means an open quote and is an error.
      size_t quotes = 0;
      for (char c : rest)
        if (c == '"') ++quotes;
        else two.push_back(c);
      if (quotes % 2 != 0) bad();
      two = trim(two);
    }
    put_decl(ctx, name, 2, 0, one, two, true);
    // Goes on behind the closing parenthesis, where the next group may start.
    i = k + 1;
  }
}

// The first word is the directory list and each later word an extension that gets it. In "src;inc
// .c .h", both .c and .h receive src;inc.
void SourceDirective(GlobalSymTab *ctx, const std::string &arg, const std::string &line) {
  std::vector<std::string> w = words_of(field_arg(arg));
  auto bad = [&] {
    _CRASH(ctx, 6, MSGCAT_GETS(1, 78, "Invalid syntax in .SOURCE directive\n  \"%s\""), line.c_str());
  };
  if (w.size() < 2) bad();
  // A semicolon beyond the first word shows that a blank broke up the directory list, as in "src
  // ;inc .c". The check covers the words before any path is added.
  for (size_t k = 1; k < w.size(); ++k)
    if (w[k].find(';') != std::string::npos) bad();
  for (size_t k = 1; k < w.size(); ++k) {
    AddPathDecl(ctx, w[k].c_str(), w[0].c_str(), 22, 0);
    mark(ctx, w[k], 22);
  }
}

// Takes the whole line, since the extension is joined to the keyword. ".HDR.c |= pat" adds to the
// patterns of .c, and a plain "=" replaces them. A line without "=" declares nothing.
void HdrSysDirective(GlobalSymTab *ctx, const std::string &line, int type) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  bool append = eq > 0 && line[eq - 1] == '|';
  // For "|=" the name has to end before the bar, or the bar would become part of the extension.
  std::string name = trim(line.substr(0, append ? eq - 1 : eq));
  // The search starts at 1 to pass the keyword's own dot: ".HDR.c" gives ".c". Without a second
  // dot the symbol name is empty.
  size_t dot = name.find('.', 1);
  std::string symname = dot == std::string::npos ? std::string() : name.substr(dot);
  // Blanks are removed in front only, because trailing ones can be part of the pattern.
  std::string pattern = ltrim(line.substr(eq + 1));
  AddSymRegex(ctx, symname.c_str(), pattern.c_str(), type, append ? 1 : 0);
  mark(ctx, symname, type);
}

// Gives each word a symbol of the type, with a value whose form depends on the type: 0 for 41, a
// file class number for 27, a string for 38.
void ApplyWordsToSymbols(GlobalSymTab *ctx, const std::vector<std::string> &words,
                         const std::string &value, int type) {
  for (const std::string &w : words) {
    if (type == 41) setsymint(ctx, w.c_str(), 0, 41);
    else if (type == 27) setsymint(ctx, w.c_str(), FileClassOf(value.c_str()), 27);
    else if (type == 38) setsymstr(ctx, w.c_str(), value.c_str(), 38);
    else if (type == 22) AddPathDecl(ctx, w.c_str(), value.c_str(), 22, 0);
    mark(ctx, w, type);
  }
}

// .TYPE.CLASS = words and .BUILD.ext = words: the text between the keyword and "=", and the
// words after it.
void mapping(GlobalSymTab *ctx, const std::string &arg, int type) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) return;
  std::string between = trim(arg.substr(0, eq));
  std::vector<std::string> w = words_of(arg.substr(eq + 1));
  if (type == 27) {
    // The dot that joins class and keyword is dropped, as FileClassOf compares from the first
    // letter: ".SRC" becomes "SRC" and gives 32. For .BUILD the dot stays, since the value is an
    // extension such as ".obj".
    if (!between.empty() && between[0] == '.') between.erase(0, 1);
    ApplyWordsToSymbols(ctx, w, between, 27);
  } else {
    ApplyWordsToSymbols(ctx, w, between, 38);
  }
}

// Without words, switches the general debug setting and the classes from DECISIONS to SLAVE. With
// words, it changes the named classes and leaves the general setting alone.
void DebugDirective(GlobalSymTab *ctx, const std::string &arg, bool enable) {
  // The order must follow the GS_DEBUG_ settings, because the index is added to
  // GS_DEBUG_DECISIONS: MACROS, at index 2, switches the setting two above it.
  static const char *const kClasses[] = {"DECISIONS", "INTERNALS", "MACROS",
                                         "MASTER", "SLAVE", "TOGGLE"};
  std::vector<std::string> w = words_of(field_arg(arg));
  if (w.empty()) {
    // The opposite choice on the command line wins over a bare directive. Named classes do not go
    // through this test.
    if (is_cmdline_globalsetting(ctx, enable ? GS_NODEBUG : GS_DEBUG)) return;
    on(ctx, GS_DEBUG, enable);
    for (int n = GS_DEBUG_DECISIONS; n <= GS_DEBUG_SLAVE; ++n) on(ctx, n, enable);
    return;
  }
  for (const std::string &word : w) {
    bool known = false;
    for (int k = 0; k < 6; ++k)
      if (strcasecmp(word.c_str(), kClasses[k]) == 0) {
        on(ctx, GS_DEBUG_DECISIONS + k, enable);
        known = true;
      }
    // An unknown class is reported and the remaining words still take effect.
    if (!known)
      _SHOWERROR(ctx, MSGCAT_GETS(1, 598, "Unrecognized class of debug output in \"%s\"\n"),
                 word.c_str());
  }
}

// An empty string, a sign or a blank gives false, so callers can hand a passing text to atoi
// without a further check of its form.
bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void JobTimeoutDirective(GlobalSymTab *ctx, const std::string &arg, const std::string &line) {
  on(ctx, kJobTimeouts);
  std::vector<std::string> w = words_of(field_arg(arg));
  if (w.empty())
    _CRASH(ctx, 6, MSGCAT_GETS(1, 596, "Missing argument in directive\n\t\"%s\""), line.c_str());
  if (!all_digits(w[0]))
    _CRASH(ctx, 6, MSGCAT_GETS(1, 597, "First argument must be numeric\n\t\"%s\""), line.c_str());
  int minutes = std::atoi(w[0].c_str());
  // A number alone is stored under the empty name. With names behind it, each name gets the number
  // and the entry for the empty name is left as it was.
  if (w.size() == 1) {
    setsymint(ctx, "", minutes, 26);
    mark(ctx, "", 26);
  }
  for (size_t k = 1; k < w.size(); ++k) {
    setsymint(ctx, w[k].c_str(), minutes, 26);
    mark(ctx, w[k], 26);
  }
}

void DistributeDirective(GlobalSymTab *ctx, const std::string &arg, bool distribute) {
  // A refusal can come from the command line or from the current setting. It stops .DISTRIBUTE
  // from making this the master, but named targets are still recorded below.
  bool refused = is_cmdline_globalsetting(ctx, GS_NODISTRIBUTE_GIVEN) ||
                 QUERYGLOBALSETTING(ctx, GS_NODISTRIBUTE_GIVEN);
  if (distribute && !refused) ctx->role = ROLE_MASTER;
  std::vector<std::string> w = words_of(field_arg(arg));
  if (w.empty()) {
    if (distribute && !refused) {
      Symbol *s = defsym(ctx, "", 23);
      // The value is used without a null test, so this depends on defsym giving a type 23 symbol
      // its RuleInfo.
      static_cast<RuleInfo *>(s->value)->kind = 1;
    } else if (!distribute && !QUERYGLOBALSETTING(ctx, GS_DISTRIBUTE_GIVEN)) {
      ctx->role = ROLE_NONE;
    }
    return;
  }
  // Each word is copied because its attribute prefix is cut off: "{x}a.obj" gives the attributes
  // "{x}" and the name "a.obj". Without a closing brace the whole word is the name.
  for (std::string word : w) {
    std::string attrs;
    if (!word.empty() && word[0] == '{') {
      size_t close = word.find('}');
      if (close != std::string::npos) {
        attrs = word.substr(0, close + 1);
        word = word.substr(close + 1);
      }
    }
    Symbol *s = defsym(ctx, word.c_str(), 23);
    mark(ctx, word, 23);
    auto *r = static_cast<RuleInfo *>(s->value);
    r->kind = distribute ? 1 : 0;
    if (!attrs.empty()) ParseAttributeList(attrs.c_str(), &r->names2);
  }
}

void delete_env_macros(GlobalSymTab *ctx) {
  // The names are copied first and the symbols freed afterwards, so that the table does not change
  // under the iterator that walks it.
  std::vector<std::string> names;
  HashIter it{};
  for (Symbol *s = nextsym(ctx, 1, &it); s != nullptr; s = nextsym(ctx, 1, &it))
    if (bigset_member(4, &s->attrs)) names.emplace_back(s->name);
  for (const std::string &n : names) freesym(ctx, looksym(ctx, n.c_str(), 1, nullptr));
}

// The first name whose file kind is 1 wins, so script.bld goes before makefile. The result is a
// string literal, which the caller must not free, or null.
const char *default_script() {
  for (const char *name : {"script.bld", "script", "makefile", "makefile.mak"})
    if (plat_file_kind(name) == 1) return name;
  return nullptr;
}

}  // namespace

// Compares the first three letters without case, so "src" and "SRCS" both give 32. The position in
// kNames is added to 28, and FileClassName needs the same order to turn the number back.
int FileClassOf(const char *name) {
  static const char *const kNames[] = {"DMY", "EXE", "LIB", "OBJ", "SRC", "HDR", "VCS"};
  for (int k = 0; k < 7; ++k)
    if (strncasecmp(name, kNames[k], 3) == 0) return 28 + k;
  return 28;
}

const char *FileClassName(int cls) {
  static const char *const kNames[] = {"DMY", "EXE", "LIB", "OBJ", "SRC", "HDR", "VCS"};
  return cls >= 28 && cls <= 34 ? kNames[cls - 28] : "DMY";
}

// The two settings record the refusal, and delsyms removes what was already read, going by the
// attribute that mark sets. Symbols without it, such as a script's own macros, stay.
void RejectInitFile(GlobalSymTab *ctx) {
  on(ctx, GS_NO_INIFILE);
  on(ctx, GS_NO_BUILTINS);
  delsyms(ctx, ATTR_INIT_FILE);
  mem_free(ctx->builtins_read);
  // Cleared after the free, so the context keeps no pointer to released memory.
  ctx->builtins_read = nullptr;
}

void SetDefaultLabel(GlobalSymTab *ctx, const char *text) {
  std::string t = trim(text != nullptr ? text : "");
  // One surrounding pair of quotes is removed after the outer blanks, so blanks inside them are
  // kept. The length test stops a lone quote from counting as both ends. The text "1.2" in quotes
  // ends up as -v1.2.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (t.empty()) return;
  mem_free(ctx->default_version);
  ctx->default_version = mem_strdup(("-v" + t).c_str());
}

void SUPPLYDEFAULTVERSIONLABELS(GlobalSymTab *ctx) {
  std::string label = trim(ctx->default_version != nullptr ? ctx->default_version : "");
  if (label.empty()) return;
  HashIter it{};
  for (Symbol *s = walksym(ctx, 21, &it, 1); s != nullptr; s = nextsym(ctx, 21, &it)) {
    auto *d = static_cast<DeclRecord *>(s->value);
    // The other declaration kinds are passed over, since their records may have no texts.
    if (d == nullptr || d->kind != 2) continue;
    std::string opt = trim(d->two != nullptr ? d->two : "");
    // An option that already says more, such as "-r1.2", is kept. The comparison ignores case, so
    // "-v" alone is replaced too.
    if (!opt.empty() && strcasecmp(opt.c_str(), "-V") != 0 && strcasecmp(opt.c_str(), "-R") != 0)
      continue;
    // The record and its texts are one block: a new one takes the label.
    std::string one = d->one != nullptr ? d->one : "";
    size_t size = sizeof(DeclRecord) + one.size() + label.size() + 2;
    auto *rec = static_cast<DeclRecord *>(mem_calloc(1, size));
    rec->kind = d->kind;
    rec->nocase = d->nocase;
    char *p = reinterpret_cast<char *>(rec + 1);
    std::memcpy(p, one.c_str(), one.size() + 1);
    rec->one = p;
    std::memcpy(p + one.size() + 1, label.c_str(), label.size() + 1);
    rec->two = p + one.size() + 1;
    // The old block can go now, because its first text was copied to a string and its numbers to
    // the new record. The symbol stays in the table and just its value changes, so the walk can go
    // on.
    mem_free(d);
    s->value = rec;
  }
}

// One word is a locale for all categories, two are a category and its locale. "time C" sets
// LC_TIME to C. An unknown category or a refused locale gives a warning and leaves the macro as it
// was.
void LocaleDirective(GlobalSymTab *ctx, const char *text) {
  struct Cat { const char *name; const char *macro; int bit; };
  static const Cat kCats[] = {
      {"ctype", "LC_CTYPE", LC_BIT_CTYPE},       {"collate", "LC_COLLATE", LC_BIT_COLLATE},
      {"monetary", "LC_MONETARY", LC_BIT_MONETARY}, {"numeric", "LC_NUMERIC", LC_BIT_NUMERIC},
      {"time", "LC_TIME", LC_BIT_TIME},          {"messages", "LC_MESSAGES", LC_BIT_MESSAGES},
  };
  std::vector<std::string> w = words_of(text != nullptr ? text : "");
  const char *macro = "LC_ALL";
  int bit = LC_BIT_ALL;
  std::string value;
  if (w.size() >= 2) {
    bool found = false;
    for (const Cat &c : kCats)
      if (strcasecmp(w[0].c_str(), c.name) == 0) {
        macro = c.macro;
        bit = c.bit;
        found = true;
      }
    if (!found) {
      _SHOWERROR(ctx, MSGCAT_GETS(1, 535, "%s: Line %d: Warning, invalid .Locale category name\n"),
                 ctx->program_name, ctx->lineno);
      return;
    }
    value = w[1];
    if (w.size() > 2)
      _SHOWERROR(ctx, MSGCAT_GETS(1, 534, "%s: Line %d: Warning, extra argument to .Locale directive\n"),
                 ctx->program_name, ctx->lineno);
  } else if (w.size() == 1) {
    value = w[0];
  }
  char *names = set_locale(bit, value.c_str());
  if (names == nullptr) {
    _SHOWERROR(ctx, MSGCAT_GETS(1, 536, "%s: Line %d: Warning, invalid .Locale specification\n"),
               ctx->program_name, ctx->lineno);
    return;
  }
  // The macro takes the names that set_locale returned, not the word in the script, and is set
  // only after success.
  PUTMACRO(ctx, macro, names, 2);
}

// Puts the first word into an environment variable. A missing word or a failed update gives a
// warning and ends the call, while extra words are reported and ignored.
void NlsPathDirective(GlobalSymTab *ctx, const char *directive, const char *variable,
                      const char *text) {
  std::vector<std::string> w = words_of(text != nullptr ? text : "");
  if (w.empty()) {
    _SHOWERROR(ctx, MSGCAT_GETS(1, 537, "%s: Line %d: Warning, missing argument to %s directive\n"),
               ctx->program_name, ctx->lineno, directive);
    return;
  }
  if (w.size() > 1)
    _SHOWERROR(ctx, MSGCAT_GETS(1, 538, "%s: Line %d: Warning, extra arguments to the %s directive\n"),
               ctx->program_name, ctx->lineno, directive);
  if (InstanceSetenv(variable, w[0].c_str()) < 0) {
    _SHOWERROR(ctx, MSGCAT_GETS(1, 539, "%s: Line %d: Warning, unable to update %s environment variable\n"),
               ctx->program_name, ctx->lineno, variable);
    return;
  }
  // The catalog is opened after the variable is set, because the new NLSPATH decides where it is
  // looked for.
  if (std::strcmp(variable, "NLSPATH") == 0) MSGCAT_OPEN("qarnrk.cat", 0);
}

// Returns 0 for a line the caller has to handle in another way and 1 once a directive has run. A
// directive that was recognized but changed nothing, such as .BUILD without "=", also gives 1.
int ExecuteDirective(GlobalSymTab *ctx, const char *line, ScriptStream *) {
  if (line == nullptr || line[0] != '.') return 0;
  char *first = FirstWord(line, word_sep_set());
  std::string word = first;
  mem_free(first);
  auto it = directive_table().find(word);
  // The table holds this keyword without its dot, so the dotted form needs a lookup of its own.
  if (it == directive_table().end() && word == ".dontdropunrefmacros")
    it = directive_table().find("dontdropunrefmacros");
  if (it == directive_table().end()) return 0;
  int code = it->second;
  switch (code) {
    // These ids are turned away before any macro is expanded. .NO_VCS (62) and .RemoveOnExit (77)
    // get here from the table.
    case 17: case 34: case 37: case 38: case 39: case 40: case 48: case 49: case 52: case 56:
    case 61: case 62: case 63: case 77:
      return 0;
  }
  if (code == 22) {
    // A colon before a blank, a tab or another colon marks a dependency line, as in ".SOURCE.c:
    // src". The colon in "c:\src" does not count. The test uses the unexpanded line, so colons
    // from macro values have no effect.
    for (const char *c = std::strchr(line, ':'); c != nullptr; c = std::strchr(c + 1, ':'))
      if (c[1] == ' ' || c[1] == '\t' || c[1] == ':') return 0;
  }
  char *exp = ExpandMacros(ctx, line, 1);
  std::string full = exp;
  mem_free(exp);
  // The limit keeps substr within the text if expansion made the line shorter than the keyword.
  size_t kw = word.size() <= full.size() ? word.size() : full.size();
  std::string arg = full.substr(kw);
  switch (code) {
    case 0: on(ctx, GS_IGNORE); break;
    case 1: {
      // With a colon the words replace the list of precious targets; without one, all targets
      // become precious.
      size_t colon = full.find(':');
      if (colon != std::string::npos) replace_list(&ctx->precious, words_of(full.substr(colon + 1)));
      else on(ctx, GS_PRECIOUS_ALL);
      break;
    }
    case 2: on(ctx, GS_SILENT); break;
    case 3: {
      // The first dot after the keyword starts the list, which skips a colon or "=" in between.
      // With no dot, a colon or "=" declares an empty list, a bare .Order is an error and a bare
      // .SUFFIXES drops the initial definitions.
      size_t dot = arg.find('.');
      if (dot != std::string::npos) {
        Symbol *s = defsym(ctx, ".DEFAULT", 40);
        NameList list = nullptr;
        for (const std::string &w : words_of(arg.substr(dot))) append_namelist(&list, w.c_str(), 0);
        // The list now belongs to the symbol, so it is not freed here.
        s->value = list;
        mark(ctx, ".DEFAULT", 40);
      } else if (full.find(':') != std::string::npos || full.find('=') != std::string::npos) {
        defsym(ctx, ".DEFAULT", 40);
      } else if (strncasecmp(word.c_str(), ".order", 6) == 0) {
        _CRASH(ctx, 6, MSGCAT_GETS(1, 526, "Missing colon in .Order directive\n\t\"%s\""), full.c_str());
      } else {
        RejectInitFile(ctx);
      }
      break;
    }
    case 4: ArchiveDirective(ctx, arg, full); break;
    case 22: SourceDirective(ctx, arg, full); break;
    case 5: LibraryDirective(ctx, arg, 4); break;
    case 20: LibraryDirective(ctx, arg, 8); break;
    case 21: LibraryDirective(ctx, arg, 16); break;
    case 6:
      for (const std::string &w : words_of(field_arg(arg))) put_decl(ctx, w, 1, 0, "", "", false);
      break;
    case 7: on(ctx, GS_SHELL); set_field(arg, &ctx->shell_text); break;
    case 8: on(ctx, GS_SHELL, 0); break;
    case 9: on(ctx, GS_EXTRALINE); break;
    case 10: on(ctx, GS_EXTRALINE, 0); break;
    case 11: on(ctx, GS_REMAKE); break;
    // Under Make emulation the directive has no effect. The test sees the emulation chosen so far,
    // so the order of lines in the script matters.
    case 12: if (ctx->builder_type != BUILDER_MAKE) on(ctx, GS_REMAKE, 0); break;
    case 13: on(ctx, GS_KEEPDIR); break;
    case 14: on(ctx, GS_KEEPDIR, 0); break;
    case 15: on(ctx, GS_RENAMETEMP); set_field(arg, &ctx->lis_pattern); break;
    case 16: on(ctx, GS_PERMITCOMMENTS); break;
    case 18: ctx->no_recursion = 1; break;
    case 19: on(ctx, GS_EXAMINECMT); break;
    case 23: on(ctx, GS_KEEPTEMP); break;
    case 24: on(ctx, GS_KEEPTEMP, 0); break;
    case 25: {
      // The list follows the first colon, or the first "=" if there is no colon. With neither, the
      // earlier list is kept and the setting is still switched on.
      size_t at = full.find(':');
      if (at == std::string::npos) at = full.find('=');
      if (at != std::string::npos) replace_list(&ctx->memswap_cmds, words_of(full.substr(at + 1)));
      on(ctx, GS_MEMSWAP);
      break;
    }
    case 26: on(ctx, GS_MEMSWAP, 0); break;
    case 27: on(ctx, GS_KEEPWORKING); break;
    case 28: on(ctx, GS_KEEPWORKING, 0); break;
    case 29: ctx->builder_type = BUILDER_MAKE; on(ctx, GS_EMULATION_GIVEN); break;
    case 30: ctx->builder_type = BUILDER_NMAKE; on(ctx, GS_EMULATION_GIVEN); break;
    case 31: ctx->builder_type = BUILDER_NATIVE; on(ctx, GS_EMULATION_GIVEN); break;
    case 32: on(ctx, GS_UNIXPATHS); break;
    case 33: on(ctx, GS_UNIXPATHS, 0); break;
    case 35: DistributeDirective(ctx, arg, true); break;
    case 36: DistributeDirective(ctx, arg, false); break;
    case 41: ctx->deps_path_mode = 3; break;
    case 42: ctx->deps_path_mode = 2; break;
    case 43: ctx->deps_path_mode = 4; break;
    case 44: mapping(ctx, arg, 38); break;
    case 45: DebugDirective(ctx, arg, true); break;
    case 46: DebugDirective(ctx, arg, false); break;
    case 47: HdrSysDirective(ctx, full, 36); break;
    case 58: HdrSysDirective(ctx, full, 37); break;
    // The setting is stored in the negative, so .Nesting switches it off and .NoNesting switches
    // it on.
    case 50: on(ctx, GS_NONESTING, 0); break;
    case 51: on(ctx, GS_NONESTING); break;
    case 53: on(ctx, GS_SYSTEM, 0); break;
    case 59: on(ctx, GS_SYSTEM); break;
    case 54: {
      // Removes the type 41 symbols that .Preprocess made, whatever the argument says. As in
      // delete_env_macros, the names are collected before anything is freed.
      std::vector<std::string> names;
      HashIter hi{};
      for (Symbol *s = nextsym(ctx, 41, &hi); s != nullptr; s = nextsym(ctx, 41, &hi))
        names.emplace_back(s->name);
      for (const std::string &n : names) freesym(ctx, looksym(ctx, n.c_str(), 41, nullptr));
      break;
    }
    case 55: {
      std::vector<std::string> w = words_of(field_arg(arg));
      const char *name = !w.empty() ? w[0].c_str() : default_script();
      if (name == nullptr)
        _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 529, "Unable to find default build script for .OUTPUT directive"));
      mem_free(ctx->scan_output);
      // The name may point into the word vector, which ends with this case, so the field needs its
      // own copy.
      ctx->scan_output = mem_strdup(name);
      break;
    }
    case 57: ApplyWordsToSymbols(ctx, words_of(field_arg(arg)), "", 41); break;
    case 60: mapping(ctx, arg, 27); break;
    case 64: RejectInitFile(ctx); break;
    case 65: {
      std::string a = field_arg(arg);
      // Just the beginning is compared, without case, so longer words that start this way are
      // accepted. Anything else ends the run with code 6.
      if (strncasecmp(a.c_str(), "Make", 4) == 0) ctx->builder_type = BUILDER_MAKE;
      else if (strncasecmp(a.c_str(), "Nmake", 5) == 0) ctx->builder_type = BUILDER_NMAKE;
      else if (strncasecmp(a.c_str(), "Builder", 7) == 0) ctx->builder_type = BUILDER_NATIVE;
      else
        _CRASH(ctx, 6, MSGCAT_GETS(1, 527, "Invalid syntax in .Emulate directive\n\t\"%s\""), full.c_str());
      on(ctx, GS_EMULATION_GIVEN);
      break;
    }
    case 66:
      if (!ParseFootprintMethod(ctx, ltrim(arg).c_str()))
        _CRASH(ctx, 6, MSGCAT_GETS(1, 528, "Invalid syntax in .Footprint directive\n\t\"%s\""), full.c_str());
      break;
    // Macros with attribute 4 that are already in the table are removed at once, along with
    // switching on the setting.
    case 67: on(ctx, GS_NOENVMACROS); delete_env_macros(ctx); break;
    case 68:
      on(ctx, kNoEnvInherit);
      // The 3 is the count of the names behind it and must change with them.
      _WIPEENVIRONMENT(GET_ENVIRON(), 3, "COMSPEC", "VCSID", "TZ");
      break;
    case 69: on(ctx, GS_REBUILD); SetDefaultLabel(ctx, field_arg(arg).c_str()); break;
    case 70: set_field(arg, &ctx->queue_dir); break;
    case 71: JobTimeoutDirective(ctx, arg, full); break;
    case 72: {
      std::string a = field_arg(arg);
      if (!all_digits(a))
        _CRASH(ctx, 6, MSGCAT_GETS(1, 597, "First argument must be numeric\n\t\"%s\""), full.c_str());
      // The number is stored in 16 bits, so 65535 is the largest it can hold.
      ctx->jobs_per_slave = static_cast<uint16_t>(std::atoi(a.c_str()));
      break;
    }
    case 73: LocaleDirective(ctx, field_arg(arg).c_str()); break;
    case 74: NlsPathDirective(ctx, ".MessagePath", "NLSPATH", field_arg(arg).c_str()); break;
    case 75: NlsPathDirective(ctx, ".LocalePath", "LOCPATH", field_arg(arg).c_str()); break;
    case 76: NlsPathDirective(ctx, ".Language", "LANG", field_arg(arg).c_str()); break;
    case 78: on(ctx, GS_KEEP_UNREF_MACROS); break;
    default: return 0;
  }
  return 1;
}
