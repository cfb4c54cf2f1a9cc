// Dependency lines, rules, generalized rules and suffix dependencies.
#include "engine/script/deplines.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/make/mkexit.h"
#include "engine/make/output.h"
#include "engine/script/keywords.h"
#include "engine/script/macros.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "engine/script/threadroom.h"

namespace {

// Blank, tab, line feed or carriage return, by a table (the readers ask for every byte).
constexpr auto kBlanks = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = true;
  return t;
}();
bool blank(char c) { return kBlanks[static_cast<unsigned char>(c)]; }

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}
// out = the n bytes of text, by a clear and an append: an assign takes the longer way of a
// replace.
void set_text(std::string *out, const char *text, size_t n) {
  out->clear();
  out->append(text, n);
}

// trim of a text, made once from it into out.
void trim_into(const char *s, std::string *out) {
  size_t b = std::strlen(s);
  while (b != 0 && blank(s[b - 1])) --b;
  size_t a = 0;
  while (a < b && blank(s[a])) ++a;
  set_text(out, s + a, b - a);
}

// The text up to its first NUL with runs of blanks made one blank, none at either end, in place.
void squeeze_in_place(std::string *text) {
  std::string &q = *text;
  const size_t n = std::strlen(q.c_str());
  // Up to the first blank the text stays as it is.
  const char *const d = q.data();
  size_t w = 0;
  while (w < n && !blank(d[w])) ++w;
  if (w == n) {
    q.resize(n);
    return;
  }
  for (size_t r = w; r < n; ++r) {
    const char c = q[r];
    if (blank(c)) {
      if (w != 0 && q[w - 1] != ' ') q[w++] = ' ';
    } else {
      q[w++] = c;
    }
  }
  while (w != 0 && q[w - 1] == ' ') --w;
  q.resize(w);
}

// The text up to its first NUL with runs of blanks made one blank, none at either end.
std::string squeeze(const char *s) {
  std::string q = s;
  squeeze_in_place(&q);
  return q;
}

// Blank-separated words; a group in braces stays in its word.
std::vector<std::string> words_of(const std::string &s) {
  std::vector<std::string> out;
  // One word more than there are blanks at most: the vector is allocated once.
  size_t blanks = 0;
  for (char c : s) blanks += blank(c) ? 1 : 0;
  out.reserve(blanks + 1);
  std::string copy = s;
  char *cursor = copy.data();
  for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor)) out.emplace_back(w);
  return out;
}

bool has_wild(const std::string &w) { return std::strpbrk(w.c_str(), "*?") != nullptr; }

// Wildcard words become the files that match them; a word that matches nothing stays.
void add_names(NameList *list, const std::string &word, uint16_t mark) {
  if (word.empty()) return;
  if (has_wild(word)) {
    FileNameNode *names = expand(word.c_str(), 1);
    if (names != nullptr) {
      move_expand_list(&names, list, mark);
      return;
    }
  }
  append_namelist(list, word.c_str(), mark);
}

// Whether expanding the text changes anything but its blanks: a text without '$', '%' and '^'
// comes back from the expander as it was (squeezed when asked).
bool plain_text(const char *text) { return std::strpbrk(text, "$%^") == nullptr; }

std::string expand_for(GlobalSymTab *ctx, const std::string &text, const std::string &target) {
  if (plain_text(text.c_str())) return squeeze(text.c_str());
  char *e = ExpandForTarget(ctx, text.c_str(), 1, target.c_str(), "", "", "", 1);
  std::string s = e;
  mem_free(e);
  return s;
}

void op_flags_of(GlobalSymTab *ctx, uint32_t *flags) {
  if (setting_on(ctx, GS_IGNORE)) *flags |= OP_IGNORE;
  if (setting_on(ctx, GS_KEEPWORKING)) *flags |= OP_KEEPWORKING;
  if (setting_on(ctx, GS_SILENT)) *flags |= OP_SILENT;
}

// Takes an inline command after ";" off the dependents and puts it in front of the operations.
void InlineCommand(GlobalSymTab *ctx, std::string *deps, VList *ops) {
  size_t start = 0;
  if (!deps->empty() && (*deps)[0] == '{') {
    size_t close = deps->find('}');
    if (close != std::string::npos) start = close + 1;
  }
  size_t semi = deps->find(';', start);
  if (semi == std::string::npos) return;
  if (deps->find('}', semi) != std::string::npos) return;
  std::string cmd = deps->substr(semi + 1);
  size_t k = 0;
  while (k < cmd.size() && blank(cmd[k])) ++k;
  cmd.erase(0, k);
  deps->resize(semi);
  *deps = trim(*deps);
  uint32_t flags = 0;
  op_flags_of(ctx, &flags);
  PrependOpLine(ops, cmd.c_str(), flags, nullptr);
}

void append_deps(VList *deps, NameList list) {
  for (NameListNode *n = list; n != nullptr; n = n->next)
    vl_append_value(deps, n->value, static_cast<uint16_t>(std::strlen(n->text) + 1), n->text);
}

// Whether ExpandLibMembers lists the words of the text as they stand: without member references,
// intermediates and wildcards.
bool plain_words(const std::string &text) { return std::strpbrk(text.c_str(), "([*?") == nullptr; }

// Appends the words of a plain text (plain_words) to the list, as append_deps appends the list
// ExpandLibMembers makes of it; the text is cut up in place.
void append_plain_deps(VList *deps, std::string *text) {
  // The words go to the list in runs, which take their room on the swap file at once.
  constexpr size_t kRun = 16;
  uint16_t lens[kRun];
  const void *words[kRun];
  size_t n = 0;
  auto add = [&](const char *w, size_t len) {
    lens[n] = static_cast<uint16_t>(len + 1);
    words[n++] = w;
    if (n == kRun) {
      vl_append_run(deps, 0, n, lens, words);
      n = 0;
    }
  };
  if (text->find('{') == std::string::npos) {
    // NextWord's cut of a text without braces: runs of bytes other than blanks and NUL, each
    // ended by a NUL in place of the blank after it.
    static constexpr auto kStops = [] {
      std::array<bool, 256> t{};
      for (unsigned char c : {'\0', ' ', '\t', '\n', '\r'}) t[c] = true;
      return t;
    }();
    auto stop = [](char c) { return kStops[static_cast<unsigned char>(c)]; };
    for (char *p = text->data();;) {
      while (*p != 0 && stop(*p)) ++p;
      if (*p == 0) break;
      char *const start = p;
      while (!stop(*p)) ++p;
      const size_t len = static_cast<size_t>(p - start);
      if (*p != 0) *p++ = 0;
      add(start, len);
    }
  } else {
    char *cursor = text->data();
    for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor)) add(w, std::strlen(w));
  }
  if (n != 0) vl_append_run(deps, 0, n, lens, words);
}

void take_brace_attr(std::string *word, std::string *attrs) {
  attrs->clear();
  if (word->empty() || (*word)[0] != '{') return;
  int depth = 0;
  for (size_t k = 0; k < word->size(); ++k) {
    if ((*word)[k] == '{') ++depth;
    else if ((*word)[k] == '}' && --depth == 0) {
      *attrs = word->substr(0, k + 1);
      word->erase(0, k + 1);
      return;
    }
  }
}

// The strings a dependency line is taken apart in. The outermost line being read takes the
// thread's, whose room serves the next line; one read while another is (none is, as things are)
// takes its own.
struct LineRoom {
  std::string targets;             // the targets' text
  std::string deps;                // the dependents' text
  std::vector<std::string> words;  // the target words
  std::string cut;                 // a copy of the targets' text, cut into the words
  std::string word;                // the target word being added, without its attributes
  std::string attrs;               // and its attribute list
  std::string plain;               // a copy of plain dependents, cut into words
};


// The rule of a target word; name (the word without its attributes) is changed to the spelling
// of a special target it names. Plain dependents are cut into words in cut, a copy of them unless
// cut is the text itself.
Symbol *AddTarget(GlobalSymTab *ctx, const std::string &attrs, std::string &name,
                  const std::string &deps_text, std::string *cut, bool double_colon, bool shared,
                  VList *ops, uint16_t /*type*/) {
  if (name[0] == '.')
    for (const char *special : {".DEFAULT", ".DEINIT", ".EPILOG", ".ERROR", ".INIT", ".PROLOG"})
      if (strcasecmp(name.c_str(), special) == 0) name = special;
  NameList attr_list = nullptr;
  if (!attrs.empty()) ParseAttributeList(attrs.c_str(), &attr_list);
  // Plain dependents go to the rule word by word; others through the list ExpandLibMembers makes
  // (which may look for files), made here as before. Without macros and braces the words are
  // those of the text as it stands: squeezing its blanks changes none of them.
  std::string deps_words;
  std::string *words = &deps_words;
  // plain_text of the text, and none of the bytes that make words other than they stand.
  bool plain = std::strpbrk(deps_text.c_str(), "$%^{([*?") == nullptr;
  if (plain) {
    if (cut != &deps_text) set_text(cut, deps_text.data(), deps_text.size());
    words = cut;
  } else {
    deps_words = expand_for(ctx, deps_text, name);
    plain = plain_words(deps_words);
  }
  NameList deps = plain ? nullptr : ExpandLibMembers(deps_words.c_str());
  SymKey name_key(name.c_str());  // name stays as it is from here on
  // The target's symbol, or a new one (made) when it has none yet.
  bool made = false;
  Symbol *const found_or_made = looksym_or_newsym_keyed(ctx, &name_key, 10, &made);
  Symbol *sym = made ? nullptr : found_or_made;
  if (sym != nullptr) {
    bool was_double = bigset_member(ATTR_DOUBLE_COLON, &sym->attrs) != 0;
    if (was_double != double_colon)
      ShowAlways(ctx,
                 MSGCAT_GETS(1, 74, "Target \"%s\" appears in both single and double colon dependencies.\n"),
                 name.c_str());
  }
  if (!double_colon && sym != nullptr) {
    auto *r = static_cast<RuleInfo *>(sym->value);
    if (!vl_is_empty(ops)) {
      if (vl_is_empty(&r->ops) && !shared) {
        r->ops = *ops;
      } else if (vl_is_empty(&r->ops)) {
        r->ops = *ops;
        bigset_add(ATTR_SHARED_OPS, &sym->attrs);
      } else {
        ShowAlways(ctx, MSGCAT_GETS(1, 75, "Target \"%s\" has multiple sets of operations\n"),
                   name.c_str());
      }
    }
    if (plain)
      append_plain_deps(&r->deps, words);
    else
      append_deps(&r->deps, deps);
    if (deps != nullptr) FREE_NAMELIST(&deps);
    if (attr_list != nullptr) FREE_NAMELIST(&attr_list);
    return sym;
  }
  Symbol *rec;
  if (sym != nullptr) {
    Symbol *last = sym;
    while (last->next != nullptr) last = last->next;
    rec = static_cast<Symbol *>(mem_calloc(1, sizeof(Symbol)));
    bigset_init(0, SYM_TYPES - 1, &rec->attrs);
    // bigset_init places the bits right behind the header, which is attr_bits.
    bigset_add(10, &rec->attrs);
    rec->name = mem_strdup(sym->name);
    rec->prev = last;
    last->next = rec;
    rec->value = nullptr;
    resetsym(ctx, rec);
  } else {
    rec = found_or_made;
    resetsym(ctx, rec);
  }
  bigset_add(double_colon ? ATTR_DOUBLE_COLON : ATTR_SINGLE_COLON, &rec->attrs);
  if (shared) bigset_add(ATTR_SHARED_OPS, &rec->attrs);
  auto *r = static_cast<RuleInfo *>(rec->value);
  r->ops = *ops;
  if (plain)
    append_plain_deps(&r->deps, words);
  else
    append_deps(&r->deps, deps);
  r->names1 = nullptr;
  r->names2 = attr_list;
  if (deps != nullptr) FREE_NAMELIST(&deps);
  return rec;
}

void SuffixDependency(GlobalSymTab *ctx, const std::vector<std::string> &targets,
                      const std::string &deps) {
  for (std::string t : targets) {
    if (strncasecmp(t.c_str(), ".DEFAULT", 8) == 0) t.erase(0, 8);
    if (t.empty()) t = ".DEFAULT";
    Symbol *s = defsym(ctx, t.c_str(), 40);
    if (reading_file_type() == 0) bigset_add(ATTR_INIT_FILE, &s->attrs);
    NameList list = nullptr;
    for (const std::string &w : words_of(deps)) append_namelist(&list, w.c_str(), 0);
    s->value = list;
  }
}

void ParseGeneralizedRule(GlobalSymTab *ctx, const std::string &text, std::string *src,
                          std::string *tgt, NameList *src_attrs, NameList *tgt_attrs) {
  std::string t = text;
  std::string group;
  take_brace_attr(&t, &group);
  if (!group.empty()) ParseAttributeList(group.c_str(), src_attrs);
  size_t k = 1;
  while (k < t.size() && t[k] != '{' && t[k] != '.' && !blank(t[k])) ++k;
  *src = t.substr(1, k - 1);
  std::string rest = t.substr(k);
  take_brace_attr(&rest, &group);
  if (!group.empty()) ParseAttributeList(group.c_str(), tgt_attrs);
  *tgt = rest.size() > 1 ? rest.substr(1) : std::string();
  for (std::string *e : {src, tgt})
    if (*e == "$()") e->clear();
  auto too_long = [](const std::string &e) {
    return e.size() > 4 || (e.size() == 4 && e.back() != '~');
  };
  if (too_long(*src))
    _CRASH(ctx, 6, MSGCAT_GETS(1, 476, "source extension \".%s\" is too long in generalized rule:\n%s:"),
           src->c_str(), text.c_str());
  if (too_long(*tgt))
    _CRASH(ctx, 6, MSGCAT_GETS(1, 477, "target extension \".%s\" is too long in generalized rule:\n%s:"),
           tgt->c_str(), text.c_str());
}

bool list_contains_all(NameList have, NameList want) {
  for (NameListNode *w = want; w != nullptr; w = w->next) {
    bool found = false;
    for (NameListNode *h = have; h != nullptr && !found; h = h->next)
      found = std::strcmp(h->text, w->text) == 0;
    if (!found) return false;
  }
  return true;
}

Symbol *FindGeneralizedRule(GlobalSymTab *ctx, const std::string &src, const std::string &tgt,
                            NameList src_attrs, NameList tgt_attrs) {
  for (Symbol *s = nextlistsym(ctx, 14, nullptr); s != nullptr; s = nextlistsym(ctx, 14, s)) {
    if (strcasecmp(s->name, tgt.c_str()) != 0) continue;
    auto *r = static_cast<RuleInfo *>(s->value);
    VListNode node{};
    auto *first = static_cast<const char *>(vl_first(&r->deps, &node));
    if (first == nullptr || strcasecmp(first, src.c_str()) != 0) continue;
    if (list_contains_all(r->names1, src_attrs) && list_contains_all(r->names2, tgt_attrs))
      return s;
  }
  return nullptr;
}

// The first targets of the script are the words of its first line of a target that is not special.
void note_first_targets(GlobalSymTab *ctx, const std::vector<std::string> &words) {
  // The first targets are names: attribute lists in braces stay with their rules.
  for (const std::string &w : words) {
    std::string name = trim(w), attrs;
    take_brace_attr(&name, &attrs);
    append_namelist(&ctx->first_targets, name.c_str(), 0);
  }
  if (ctx->role != ROLE_SLAVE) {
    uint16_t debug = QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS);
    GLOBALSETTING(ctx, GS_DEBUG_MACROS, 0);
    Symbol *ft = looksym(ctx, "FIRSTTARGET", 1, nullptr);
    GLOBALSETTING(ctx, GS_DEBUG_MACROS, debug);
    if (ft == nullptr) PUTMACRO(ctx, "FIRSTTARGET", mem_strdup(ctx->first_targets->text), 7);
  }
}

// Whether the line names one plain target as AddTargetsOfLine takes it apart: a word without
// attributes, wildcards or commas that is no special target and no generalized rule, with
// dependents that are no suffix list and have no inline command. Such a line makes that one
// rule, as the general walk below does, without cutting the text into words.
bool one_plain_target(const std::string &targets, const std::string &deps) {
  if (targets.empty() || targets[0] == '.' || std::strpbrk(targets.c_str(), " {*?,") != nullptr)
    return false;
  if (!deps.empty() && deps[0] == '.' && !IsPathStart(deps.c_str())) return false;
  return deps.find(';') == std::string::npos;
}

void AddTargetsOfLine(GlobalSymTab *ctx, ScriptStream *in, uint16_t type, bool double_colon,
                      LineRoom *line) {
  std::string &targets = line->targets;
  const std::string &deps = line->deps;
  const bool one = one_plain_target(targets, deps);
  bool generalized = !one && IsGeneralizedRule(ctx, targets.c_str()) != 0;
  VList ops = ReadOperationLines(ctx, in, 1, 0, 0, 0);
  if (one) {
    line->attrs.clear();
    // The dependents are not needed after this rule: they are cut into words where they are.
    Symbol *made = AddTarget(ctx, line->attrs, targets, line->deps, &line->deps, double_colon,
                             false, &ops, type);
    if (type == 0 && made != nullptr) bigset_add(ATTR_INIT_FILE, &made->attrs);
    // A word that does not start with '.' is no special target.
    if ((type == 1 || type == 2) && ctx->first_targets == nullptr) {
      line->words.assign(1, targets);
      note_first_targets(ctx, line->words);
    }
    return;
  }
  if (ctx->builder_type == BUILDER_MAKE)
    for (char &c : targets)
      if (c == ',') c = ' ';
  std::vector<std::string> &words = line->words;
  words.clear();
  {
    std::string &copy = line->cut;
    set_text(&copy, targets.data(), targets.size());
    char *cursor = copy.data();
    for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor)) words.emplace_back(w);
  }
  // Wildcard words (outside attribute lists) become the files they match, when any match.
  bool wild = false;
  for (const std::string &w : words) wild = wild || (has_wild(w) && w[0] != '{');
  if (wild) {
    std::vector<std::string> named;
    named.swap(words);
    for (std::string &w : named) {
      if (has_wild(w) && w[0] != '{') {
        FileNameNode *names = expand(w.c_str(), 1);
        if (names != nullptr) {
          NameList l = nullptr;
          move_expand_list(&names, &l, 0);
          for (NameListNode *n = l; n != nullptr; n = n->next) words.emplace_back(n->text);
          FREE_NAMELIST(&l);
          continue;
        }
      }
      words.push_back(std::move(w));
    }
  }
  bool ops_used = false;
  bool first_target_line = false;
  for (size_t k = 0; k < words.size(); ++k) {
    std::string &word = line->word;
    // The words NextWord cuts have no blank at either end; a file name may.
    const std::string &w = words[k];
    if (!w.empty() && !blank(w.front()) && !blank(w.back()))
      set_text(&word, w.data(), w.size());
    else
      trim_into(w.c_str(), &word);
    std::string &attrs = line->attrs;
    if (generalized)
      attrs.clear();
    else
      take_brace_attr(&word, &attrs);
    // The special targets below all start with '.'.
    const bool dotted = word[0] == '.';
    if (dotted && strncasecmp(word.c_str(), ".SOURCE", 7) == 0) {
      NameList list = ExpandLibMembers(expand_for(ctx, deps, word).c_str());
      size_t dot = word.find('.', 1);
      std::string decl = dot == std::string::npos ? word : word.substr(dot);
      Symbol *s = defsym(ctx, decl.c_str(), 22);
      s->value = list;
      if (type == 0) bigset_add(ATTR_INIT_FILE, &s->attrs);
      continue;
    }
    if (dotted && strncasecmp(word.c_str(), ".SILENT", 7) == 0) {
      directive_globalsetting(ctx, GS_SILENT, 1);
      continue;
    }
    if (dotted && strncasecmp(word.c_str(), ".IGNORE", 7) == 0) {
      directive_globalsetting(ctx, GS_IGNORE, 1);
      continue;
    }
    if (dotted && strncasecmp(word.c_str(), ".PRECIOUS", 9) == 0) {
      directive_globalsetting(ctx, GS_PRECIOUS_ALL, 1);
      continue;
    }
    if (!deps.empty() && deps[0] == '.' && !IsPathStart(deps.c_str())) {
      SuffixDependency(ctx, {word}, deps);
      continue;
    }
    // Only dependents with an inline command are changed for this target: the rest are used
    // as they are.
    std::string inline_deps;
    const std::string *dp = &deps;
    if (deps.find(';') != std::string::npos) {
      inline_deps = deps;
      InlineCommand(ctx, &inline_deps, &ops);
      dp = &inline_deps;
    }
    const std::string &d = *dp;
    Symbol *made = nullptr;
    if (generalized) {
      std::string src, tgt;
      NameList sa = nullptr, ta = nullptr;
      ParseGeneralizedRule(ctx, word, &src, &tgt, &sa, &ta);
      Symbol *s = FindGeneralizedRule(ctx, src, tgt, sa, ta);
      if (s == nullptr) s = newsym(ctx, tgt.c_str(), 14);
      resetsym(ctx, s);
      auto *r = static_cast<RuleInfo *>(s->value);
      vl_append_value(&r->deps, 0, static_cast<uint16_t>(src.size() + 1), src.c_str());
      r->names1 = sa;
      r->names2 = ta;
      if (ops_used) {
        r->ops = ops;
        bigset_add(ATTR_SHARED_OPS, &s->attrs);
      } else {
        r->ops = ops;
      }
      made = s;
    } else {
      made = AddTarget(ctx, attrs, word, d, &line->plain, double_colon, ops_used, &ops, type);
      if ((type == 1 || type == 2) && ctx->first_targets == nullptr && !IsSpecialTarget(word.c_str()))
        first_target_line = true;
    }
    ops_used = true;
    if (type == 0 && made != nullptr) bigset_add(ATTR_INIT_FILE, &made->attrs);
  }
  if (!ops_used) FreeOpList(&ops);
  if (first_target_line) note_first_targets(ctx, words);
}

}  // namespace

const char *FindDependencySeparator(const char *line, int *double_colon) {
  *double_colon = 0;
  for (const char *p = std::strchr(line, ':'); p != nullptr; p = std::strchr(p + 1, ':')) {
    char next = p[1];
    char prev = p > line ? p[-1] : 0;
    if (next == ':') {
      char after = p[2];
      if (prev == ' ' || prev == '\t' || after == ' ' || after == '\t' || after == 0 || after == ';') {
        *double_colon = 1;
        return p + 1;
      }
      ++p;
      continue;
    }
    if (next == ' ' || next == '\t' || next == 0 || next == ';') return p;
    if (prev == ' ' || prev == '\t') return p;
  }
  return nullptr;
}

int IsSpecialTarget(const char *name) {
  for (const char *s : {".init", ".deinit", ".prolog", ".epilog", ".default", ".error"})
    if (strncasecmp(name, s, std::strlen(s)) == 0) return 1;
  return 0;
}

int IsPathStart(const char *t) {
  if (t[0] == '/' || t[0] == '\\') return 1;
  return t[0] == '.' && (t[1] == '/' || t[1] == '\\' || t[1] == '.') ? 1 : 0;
}

Symbol *FindRuleOfName(GlobalSymTab *ctx, const char *name) {
  if (name == nullptr || *name == '\0') return nullptr;
  if (Symbol *s = looksym(ctx, name, 10, nullptr)) return s;
  if (!IsGeneralizedRule(ctx, name)) return nullptr;
  std::string src, tgt;
  NameList sa = nullptr, ta = nullptr;
  ParseGeneralizedRule(ctx, name, &src, &tgt, &sa, &ta);
  Symbol *s = FindGeneralizedRule(ctx, src, tgt, sa, ta);
  FREE_NAMELIST(&sa);
  FREE_NAMELIST(&ta);
  return s;
}

int IsGeneralizedRule(GlobalSymTab *ctx, const char *targets) {
  // Only a text that starts with '.' or with an attribute list in braces can be one.
  if (targets[0] != '.' && targets[0] != '{') return 0;
  std::string t = targets;
  std::string group;
  take_brace_attr(&t, &group);
  if (t.empty() || t[0] != '.') return 0;
  if (t.size() > 1 && t[1] == '{') {
    size_t close = t.find('}');
    _CRASH(ctx, 6, MSGCAT_GETS(1, 474, "source attribute \"{%s}\" is misplaced in generalized rule:\n%s:"),
           t.substr(2, close == std::string::npos ? std::string::npos : close - 2).c_str(), targets);
  }
  if (t.size() < 2 || t[1] == '.' || t[1] == '/' || t[1] == '\\') return 0;
  for (const char *w : {"DEFAULT", "ERROR", "GET"})
    if (strncasecmp(t.c_str() + 1, w, std::strlen(w)) == 0) return 0;
  size_t k = 1;
  while (k < t.size() && t[k] != '{' && t[k] != '.' && !blank(t[k])) ++k;
  std::string rest = t.substr(k);
  take_brace_attr(&rest, &group);
  if (rest.empty() || rest[0] != '.') return 0;
  if (rest.size() > 1 && rest[1] == '{') {
    size_t close = rest.find('}');
    _CRASH(ctx, 6, MSGCAT_GETS(1, 475, "target attribute \"{%s}\" is misplaced in generalized rule:\n%s:"),
           rest.substr(2, close == std::string::npos ? std::string::npos : close - 2).c_str(), targets);
  }
  for (size_t j = 1; j < rest.size(); ++j)
    if (blank(rest[j]) || rest[j] == '.' || rest[j] == '{') return 0;
  return 1;
}

void ParseAttributeList(const char *text, NameList *list) {
  if (text == nullptr || *text == 0) return;  // no words
  std::string t = text;
  t = trim(t);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false;
  for (char c : t) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (blank(c) || c == ';')) {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(cur);
  auto is_option = [](const std::string &w) {
    for (const char *o : {"-c", "-def", "-ref", "-dist", "-nodist"})
      if (strcasecmp(w.c_str(), o) == 0) return true;
    return false;
  };
  std::string entry;
  bool in_option = false, in_c = false;
  auto flush = [&] {
    if (!entry.empty()) append_namelist(list, entry.c_str(), 0);
    entry.clear();
  };
  for (const std::string &w : words) {
    if (in_c) {
      entry += " " + w;
      continue;
    }
    if (is_option(w)) {
      flush();
      entry = w;
      in_option = true;
      in_c = strcasecmp(w.c_str(), "-c") == 0;
      continue;
    }
    if (in_option) {
      entry += " " + w;
    } else {
      append_namelist(list, w.c_str(), 0);
    }
  }
  flush();
}

NameList ExpandLibMembers(const char *text) {
  NameList list = nullptr;
  // Names are linked at the null link ending the list, kept here so that a long line of
  // dependents is not walked again for each one.
  NameList *tail = &list;
  auto to_end = [&tail] {
    while (*tail != nullptr) tail = &(*tail)->next;
  };
  if (text == nullptr) text = "";
  // Without member references, intermediates and wildcards every word is a name as it stands.
  if (std::strpbrk(text, "([*?") == nullptr) {
    // The words are cut out of a copy kept for the thread, whose room stays for the next line.
    thread_local std::string copy;
    copy.assign(text);
    char *cursor = copy.data();
    for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor)) {
      append_namelist(tail, w, 0);
      to_end();
    }
    return list;
  }
  std::vector<std::string> w = words_of(text);
  for (size_t k = 0; k < w.size(); ++k, to_end()) {
    const std::string &word = w[k];
    size_t open = word.find('(');
    if (open != std::string::npos) {
      std::string lib = word.substr(0, open);
      std::vector<std::string> members;
      std::string first = word.substr(open + 1);
      bool closed = false;
      auto take = [&](std::string m) {
        size_t close = m.find(')');
        if (close != std::string::npos) {
          m.resize(close);
          closed = true;
        }
        if (!m.empty()) members.push_back(m);
      };
      take(first);
      while (!closed && k + 1 < w.size()) take(w[++k]);
      for (std::string m : members) {
        if (!lib.empty()) {
          size_t slash = m.rfind('/');
          if (slash != std::string::npos) m.erase(0, slash + 1);
        }
        size_t dot = m.find('.');
        std::string base = dot == std::string::npos ? m : m.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : m.substr(dot + 1);
        if (base.size() > 8) base.resize(8);
        if (ext.size() > 3) ext.resize(3);
        std::string name = lib + "(" + base + (dot == std::string::npos ? "" : "." + ext) + ")";
        append_namelist(tail, name.c_str(), 0);
        to_end();
      }
      continue;
    }
    size_t lb = word.find('[');
    if (lb != std::string::npos) {
      size_t rb = word.find(']', lb);
      if (rb == std::string::npos || rb == word.size() - 1) {
        std::string outside = word.substr(0, lb);
        std::string inside = word.substr(lb + 1, rb == std::string::npos ? std::string::npos : rb - lb - 1);
        add_names(tail, outside, 0);
        to_end();
        add_names(tail, inside, 1);
        continue;
      }
    }
    add_names(tail, word, 0);
  }
  return list;
}

int ReadDependencyLine(GlobalSymTab *ctx, ScriptStream *in, const char *line, uint16_t type,
                       int *rules_started) {
  int dbl = 0;
  const char *sep = FindDependencySeparator(line, &dbl);
  if (sep == nullptr) return 0;
  *rules_started = 1;
  ThreadRoom<LineRoom> line_room;
  LineRoom &room = line_room.get();
  std::string &targets = room.targets;
  set_text(&targets, line, static_cast<size_t>((dbl ? sep - 1 : sep) - line));
  trim_into(sep + 1, &room.deps);
  if (plain_text(targets.c_str())) {
    squeeze_in_place(&targets);
  } else {
    char *t = ExpandMacros(ctx, targets.c_str(), 4);
    targets = t;
    mem_free(t);
    squeeze_in_place(&targets);
  }
  if (targets.empty()) {
    ShowScriptError(ctx, MSGCAT_GETS(1, 554, "Null target ignored:\n\t\"%s\"\n"), line);
    return 1;
  }
  DiscardPushback(ctx);
  if (ctx->builder_type == BUILDER_MAKE) dbl = 1;
  AddTargetsOfLine(ctx, in, type, dbl != 0, &room);
  return 1;
}

// NextWord over a cursor, for the word lists of this module.
char *NextWord(char **cursor);