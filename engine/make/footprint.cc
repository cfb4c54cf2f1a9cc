// Footprint methods, the footprint cache and the comparison of a target's footprint with the
// present times of its dependents.
#include "engine/make/footprint.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/fprec.h"
#include "engine/make/mkexit.h"
#include "engine/make/output.h"
#include "engine/make/symrows.h"
#include "engine/script/directives.h"
#include "engine/script/rdhooks.h"
#include "engine/script/symtab.h"

namespace {

// Decides whether a target is out of date from the source times recorded inside it, not from file
// dates alone. FootprintVerdict is the way in: it asks GetFootprintMethod how the target carries
// its record, then FootprintCheck reads that record, keeps it as a type 18 symbol and compares it
// with the dependent's present time. The methods are type 24 symbols stored by
// ParseFootprintMethod, so declarations must be parsed before a verdict is asked. A cached record
// is used until it is replaced or dropped, so a rebuilt target needs its record dropped before the
// next check.
constexpr const char *kDefault = "DEFAULT_FOOTPRINT_METHOD";

bool internals(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS) != 0; }
// The internals setting implies the decision messages, so either setting turns them on.
bool decisions(GlobalSymTab *ctx) {
  return internals(ctx) || QUERYGLOBALSETTING(ctx, GS_DEBUG_DECISIONS) != 0;
}
const char *indent(GlobalSymTab *ctx) {
  return ctx->debug_indent_ptr != nullptr ? ctx->debug_indent_ptr : "";
}

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Matches a word at p (case folded) followed by the end or a separator; moves past it and one
// separator.
bool take_word(const char **p, const char *word) {
  size_t n = std::strlen(word);
  if (strncasecmp(*p, word, n) != 0) return false;
  // The n characters have matched, so reading one further hits the terminator at worst.
  char after = (*p)[n];
  // Without this test the word BIN would also match the start of BINARY.
  if (after != 0 && !is_sep(after)) return false;
  *p += n;
  if (**p != 0) ++*p;
  return true;
}

// Both slash kinds count: sub/a.obj and sub\a.obj give a.obj, and a name that ends in a slash
// gives an empty text.
std::string file_part(const std::string &n) {
  size_t slash = n.find_last_of("/\\");
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for the negative values a plain char may hold.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Zero means that no time was recorded, as when FootprintCheck finds the dependent missing from
// the record; it prints as zeros instead of being converted to a date.
std::string time_text(uint32_t t) {
  if (t == 0) return "00 --- 0000 00:00:00";
  DosTime d = t;
  return dostime_text(&d);
}

// The empty name is refused here so that GetFootprintMethod can pass a file part unchecked; a path
// ending in a slash yields an empty one.
Symbol *method_sym(GlobalSymTab *ctx, const std::string &name) {
  if (name.empty()) return nullptr;
  return looksym(ctx, name.c_str(), 24, nullptr);
}

uint16_t method_of(Symbol *s) { return static_cast<RuleInfo *>(s->value)->u1; }

FootprintCacheRecord *cache_rec(Symbol *s) { return static_cast<FootprintCacheRecord *>(s->value); }

// The FileState of a dependent: by name, else (ignoring paths) by file name without case.
FileState *dep_state(GlobalSymTab *ctx, const char *dep, bool ignore_path) {
  // Type 15 is tried before type 39, so a name known under both takes the state of its type 15
  // symbol.
  for (int type : {15, 39}) {
    Symbol *s = looksym(ctx, dep, type, nullptr);
    if (s != nullptr) return GetFileState(ctx, s);
  }
  if (!ignore_path) return nullptr;
  std::string want = file_part(dep);
  for (int type : {15, 39}) {
    // The first symbol with the same file name wins: for src/Foo.h a known inc/foo.h is accepted.
    HashIter it{};
    for (Symbol *s = walksym(ctx, type, &it, 0); s != nullptr; s = nextsym(ctx, type, &it))
      if (strcasecmp(file_part(s->name).c_str(), want.c_str()) == 0) return GetFileState(ctx, s);
  }
  return nullptr;
}

// Compares names as the cache drop does: equal, equal without "(member)", or equal members.
bool cache_name_matches(const std::string &a, const std::string &b) {
  if (strcasecmp(a.c_str(), b.c_str()) == 0) return true;
  // Cutting t.lib(a.obj) to t.lib lets a drop of T.LIB take the records of its members along.
  auto cut = [](const std::string &s) {
    size_t p = s.find('(');
    return p == std::string::npos ? s : s.substr(0, p);
  };
  // A name without parentheses counts as its own member, so a drop of a.obj also takes
  // t.lib(A.OBJ). Without a closing parenthesis the rest of the name is the member.
  auto member = [](const std::string &s) {
    size_t p = s.find('(');
    if (p == std::string::npos) return s;
    size_t q = s.find(')', p);
    return s.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
  };
  return strcasecmp(cut(a).c_str(), cut(b).c_str()) == 0 ||
         strcasecmp(member(a).c_str(), member(b).c_str()) == 0;
}

void drop_matching(GlobalSymTab *ctx, const char *name) {
  // Names are collected first and freed afterwards, because removing a symbol during the walk
  // would pull it from under the iterator.
  std::vector<std::string> names;
  HashIter it{};
  for (Symbol *s = walksym(ctx, 18, &it, 0); s != nullptr; s = nextsym(ctx, 18, &it)) {
    FootprintCacheRecord *r = cache_rec(s);
    // Records of origin 0 survive even a drop with a null name, which matches every record of
    // origin 1.
    if (r != nullptr && r->origin == 1 && (name == nullptr || cache_name_matches(s->name, name)))
      names.emplace_back(s->name);
  }
  for (const std::string &n : names) freesym(ctx, looksym(ctx, n.c_str(), 18, nullptr));
}

}  // namespace

// Methods 1 to 3 are OMF, BIN and EA with paths ignored; 4 to 6 are the same three with paths
// compared.
int footprint_ignores_path(uint16_t method) { return method >= 1 && method <= 3; }

// The record itself stays allocated: StoreCachedFootprint calls this and then fills the same
// record anew.
void FreeFootprintCacheValue(void *value) {
  auto *r = static_cast<FootprintCacheRecord *>(value);
  if (r == nullptr) return;
  mem_free_null(&r->text);
  FreeFootprintTable(&r->defs);
  FreeFootprintTable(&r->refs);
  FreeFootprintTable(&r->srcs);
}

int ParseFootprintMethod(GlobalSymTab *ctx, const char *text) {
  const char *p = text;
  int base = 0;
  // The prefix shifts the method number by 3: BIN alone gives 2, NoIgnorePath BIN gives 3 + 1 + 1
  // = 5. IgnorePath is what holds without a prefix, so it is merely skipped.
  if (take_word(&p, "NoIgnorePath")) base = 3;
  else take_word(&p, "IgnorePath");
  const char *after = p;
  int method = 0;
  const char *words[] = {"OMF", "BIN", "EA"};
  for (int i = 0; i < 3 && method == 0; ++i) {
    p = after;
    if (take_word(&p, words[i])) method = base + i + 1;
  }
  if (method == 0) return 0;
  while (is_sep(*p)) ++p;
  // A method word with no names after it declares the default, kept under kDefault as if that were
  // a name. A second default ends the build, while a name declared twice takes the later method.
  if (*p == 0) {
    if (looksym(ctx, kDefault, 24, nullptr) != nullptr)
      _CRASH(ctx, 6, MSGCAT_GETS(1, 380, "Multiple default .Footprint methods: %s"), text);
    static_cast<RuleInfo *>(defsym(ctx, kDefault, 24)->value)->u1 = static_cast<uint16_t>(method);
    return 1;
  }
  while (*p != 0) {
    std::string name;
    while (*p != 0 && !is_sep(*p)) {
      // Characters past the 254th are dropped but still consumed, so the tail of a long name is
      // not taken for another name.
      if (name.size() < 254) name.push_back(*p);
      ++p;
    }
    while (is_sep(*p)) ++p;
    Symbol *s = defsym(ctx, name.c_str(), 24);
    static_cast<RuleInfo *>(s->value)->u1 = static_cast<uint16_t>(method);
  }
  return 1;
}

// Tries the most specific declaration first: the name as given, its file part, its extension, then
// the default. For sub/special.obj a declaration of special.obj therefore beats one of .obj. When
// 0 is returned, the method is left unwritten.
int GetFootprintMethod(GlobalSymTab *ctx, const char *name_in, uint16_t *method) {
  // Without a method declared, no name has one.
  HashTable *methods;
  Symbol *head;
  if (getsymtab(ctx, 24, &methods, &head) && methods != nullptr && methods->count == 0) return 0;
  std::string name = name_in != nullptr ? name_in : "";
  // A match on the name as given returns before the archive rule at the end, which is how an
  // archive gets a footprint by being named itself.
  if (Symbol *s = method_sym(ctx, name)) {
    *method = method_of(s);
    return 1;
  }
  std::string file = file_part(name);
  Symbol *found = nullptr;
  if (file != name) found = method_sym(ctx, file);
  if (found == nullptr) {
    size_t dot = file.rfind('.');
    if (dot != std::string::npos) {
      // At most three characters after the last dot are used, so page.html is looked up as .htm.
      std::string e = file.substr(dot + 1, 3);
      if (!fp_blank_text(e.c_str())) found = method_sym(ctx, "." + e);
      // An extension declared without its dot.
      if (found == nullptr && !fp_blank_text(e.c_str())) found = method_sym(ctx, e);
    } else if (file.size() <= 3 && !file.empty()) {
      // A short name without a dot is tried as an extension, so exe can match a declaration of
      // .exe.
      found = method_sym(ctx, "." + file);
    }
  }
  if (found == nullptr) found = method_sym(ctx, kDefault);
  if (found == nullptr) return 0;
  // A declared archive of kind 1 has no footprint unless named itself.
  if (FindArchiveDecl(ctx, name.c_str(), 1) != nullptr || FindArchiveDecl(ctx, file.c_str(), 1) != nullptr)
    return 0;
  *method = method_of(found);
  return 1;
}

// Collects the attributes from the target's name list. A null target gives an empty creation text,
// not a null one, and the caller must free that text.
void GetTargetAttributes(Symbol *target, HashTable **defs, HashTable **refs, char **text) {
  std::string creation;
  if (target != nullptr && target->value != nullptr) {
    for (NameListNode *n = static_cast<RuleInfo *>(target->value)->names2; n != nullptr; n = n->next) {
      const char *w = n->text;
      HashTable **slot = nullptr;
      size_t skip = 0;
      if (strncasecmp(w, "-c ", 3) == 0) {
        // Several -c texts are joined with nothing between them.
        creation += w + 3;
        continue;
      }
      if (strncasecmp(w, "-def ", 5) == 0) slot = defs, skip = 5;
      else if (strncasecmp(w, "-ref ", 5) == 0) slot = refs, skip = 5;
      // A caller that passes null for a table has these items skipped; FootprintCheck does so
      // because it needs the creation text alone.
      if (slot == nullptr) continue;
      std::string item = w + skip;
      size_t eq = item.find('=');
      std::string key = eq == std::string::npos ? item : item.substr(0, eq);
      FootprintEntry *e = FootprintEnter(slot, key.c_str());
      // The item VER=3 enters VER with 3, and VER alone enters it with 0. The number is narrowed
      // to 16 bits.
      if (e != nullptr) e->value = eq == std::string::npos ? 0 : static_cast<int16_t>(std::atoi(item.c_str() + eq + 1));
    }
  }
  if (text != nullptr) *text = mem_strdup(creation.c_str());
}

// Takes over the text and the tables, so the caller must not free them afterwards. A record
// already stored under the name is emptied and reused.
void StoreCachedFootprint(GlobalSymTab *ctx, const char *name, uint16_t origin, Symbol **out,
                          uint32_t stamp, char *text, HashTable *defs, HashTable *refs,
                          HashTable *srcs) {
  Symbol *s = looksym(ctx, name, 18, nullptr);
  if (s != nullptr) FreeFootprintCacheValue(s->value);
  else s = defsym(ctx, name, 18);
  auto *r = cache_rec(s);
  r->origin = origin;
  r->stamp = stamp;
  r->text = text;
  r->defs = defs;
  r->refs = refs;
  r->srcs = srcs;
  if (out != nullptr) *out = s;
}

void DropCachedFootprint(GlobalSymTab *ctx, const char *name) { drop_matching(ctx, name); }

void DropAllCachedFootprints(GlobalSymTab *ctx) { drop_matching(ctx, nullptr); }

// Two tests run in turn: the creation text against the target's -c attributes, then the recorded
// time of the dependent. A creation text that differs settles the answer at once; one that matches
// does not, except for a library's own member, and the time test decides.
int FootprintCheck(GlobalSymTab *ctx, Symbol *target, uint16_t method, const char *dep,
                   const char *target_file) {
  if (method == 0) return 1;
  FootprintCacheRecord *fp = nullptr;
  if (Symbol *s = looksym(ctx, target_file, 18, nullptr)) {
    if (internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 368, "%sFootprint for %s retrieved from cache.\n"), indent(ctx),
                  target_file);
    fp = cache_rec(s);
  } else {
    if (internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 367, "%sReading footprint from %s\n"), indent(ctx), target_file);
    FootprintData d{};
    // An unreadable footprint gives no decision and is not cached, so the next check tries the
    // file again.
    if (ReadFootprint(method, target_file, &d.stamp, &d.text, &d.defs, &d.refs, &d.srcs) != 0) {
      FreeFootprintData(&d);
      return 1;
    }
    Symbol *stored = nullptr;
    // The cache now owns the parts of d, so FreeFootprintData must not follow here.
    StoreCachedFootprint(ctx, target_file, 1, &stored, d.stamp, d.text, d.defs, d.refs, d.srcs);
    fp = cache_rec(stored);
  }
  int state = 1;
  bool creation_ran = false;
  if (target != nullptr && target->value != nullptr &&
      !vl_is_empty(&static_cast<RuleInfo *>(target->value)->ops)) {
    creation_ran = true;
    char *req = nullptr;
    GetTargetAttributes(target, nullptr, nullptr, &req);
    // No requirement leaves the matter open. Otherwise the texts must be equal to the character,
    // and a footprint without a text counts as a mismatch.
    if (fp_blank_text(req)) state = 1;
    else if (fp->text != nullptr && std::strcmp(fp->text, req) == 0) state = 0;
    else state = 2;
    if (state == 2 && decisions(ctx))
      ShowMessage(ctx,
                  MSGCAT_GETS(1, 371, "%s Creation requirements not met:\n%s  %s created with \"%s\";\n%s  script requires \"%s\"\n"),
                  indent(ctx), indent(ctx), target_file, fp->text != nullptr ? fp->text : "",
                  indent(ctx), req);
    else if (state == 0 && internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 369, "%s %s:  creation requirements met.\n"), indent(ctx), target_file);
    else if (state == 1 && internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 370, "%s %s:  manner of creation not recorded.\n"), indent(ctx),
                  target_file);
    mem_free(req);
    if (state == 2) return 2;
  }
  std::string tf = target_file;
  size_t open = tf.find('(');
  if (open != std::string::npos) {
    size_t close = tf.find(')', open);
    std::string member = tf.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    // For t.lib(m.obj) the dependent m.obj is the member itself, not one of its sources, so no
    // recorded time is looked up for it.
    if (strcasecmp(file_part(dep).c_str(), file_part(member).c_str()) == 0)
      return creation_ran ? state : 1;
  }
  bool ignore = footprint_ignores_path(method);
  std::string shown = file_part(dep);
  FileState *fs = dep_state(ctx, dep, ignore);
  // Without a state of status 3 there is no present time to compare.
  if (fs == nullptr || fs->status != 3) return 1;
  uint32_t present = fs->time;
  int answer;
  uint32_t recorded = 0;
  // The record is searched by a lower-case key, with the directory left out when the method
  // ignores paths.
  std::string key = lower(ignore ? file_part(dep) : std::string(dep));
  if (fp->srcs == nullptr) {
    answer = 1;
  } else if (FootprintEntry *e = FootprintFind(fp->srcs, key.c_str()); e == nullptr) {
    // A record that lists sources but not this one is out of date; recorded stays 0 for the
    // message.
    answer = 2;
  } else {
    recorded = e->time;
    // The signed difference tells newer from older: recorded 100 and present 90 give -10, which is
    // no decision, or out of date under GS_REBUILD. With present 110 the answer is 2 either way.
    int32_t diff = static_cast<int32_t>(present - recorded);
    if (diff == 0) answer = 0;
    else if (diff > 0) answer = 2;
    else answer = QUERYGLOBALSETTING(ctx, GS_REBUILD) ? 2 : 1;
  }
  if (answer == 2 && decisions(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 340, "%s %s: footprint time is %s but encountered time is %s.\n"),
                indent(ctx), shown.c_str(), time_text(recorded).c_str(), time_text(present).c_str());
  else if (answer == 1 && decisions(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 592, "%s %s: encountered time is %s; no footprint time.\n"),
                indent(ctx), shown.c_str(), time_text(present).c_str());
  else if (answer == 0 && internals(ctx)) {
    if (QUERYGLOBALSETTING(ctx, GS_REBUILD))
      ShowMessage(ctx, MSGCAT_GETS(1, 338, "%s %s:  present time for %s matches footprint.\n"),
                  indent(ctx), target_file, shown.c_str());
    else
      ShowMessage(ctx, MSGCAT_GETS(1, 339, "%s %s:  footprint time for %s is up to date.\n"),
                  indent(ctx), target_file, shown.c_str());
  }
  return answer;
}

// Changes the incoming verdict only where the footprint has a clear answer; a missing dependent or
// a target without a method leaves it as it was.
int FootprintVerdict(GlobalSymTab *ctx, const char *dep, int dep_exists, const char *target,
                     int verdict) {
  if (!dep_exists || hashed_type_empty(ctx, 24)) return verdict;
  uint16_t method = 0;
  if (!GetFootprintMethod(ctx, target, &method) || method == 0) return verdict;
  // A name with a parenthesis is a library member, which has no file time of its own, so it passes
  // this existence test.
  if (!mtime(target, nullptr) && std::strchr(target, '(') == nullptr) return verdict;
  Symbol *sym = looksym(ctx, target, 10, nullptr);
  // An up-to-date verdict is overturned by answer 2 alone; no decision keeps it.
  if (!verdict) return FootprintCheck(ctx, sym, method, dep, target) == 2 ? 1 : 0;
  // Under GS_REBUILD an out-of-date verdict is lifted only by an exact match. Without that setting
  // it stands and the footprint is not read.
  if (QUERYGLOBALSETTING(ctx, GS_REBUILD)) return FootprintCheck(ctx, sym, method, dep, target) == 0 ? 0 : 1;
  return verdict;
}

// Other codes, 0 among them, fall through and return, so a caller can pass a result on without
// testing it.
void ReportStampError(GlobalSymTab *ctx, const char *file, int code) {
  switch (code) {
    case 1:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 375, "unable to open \"%s\" for footprinting purposes"), file);
      break;
    case 2:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 376, "\"%s\" is not footprintable"), file);
      break;
    case 3:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 377, "read/write error while footprinting \"%s\""), file);
      break;
    case 4:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 378, "cannot find member in library \"%s\""), file);
      break;
    case 5:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 379, "given file is not a library \"%s\""), file);
      break;
    default:
      break;
  }
}

int WriteFootprintMethods(GlobalSymTab *ctx, FootprintWriter writer, void *user) {
  HashIter it{};
  for (Symbol *s = walksym(ctx, 24, &it, 0); s != nullptr; s = nextsym(ctx, 24, &it)) {
    uint16_t m = method_of(s);
    std::string head;
    const char *words[] = {"OMF ", "BIN ", "EA "};
    // Undoes the numbering of ParseFootprintMethod: 5 gives index 5 - 4 = 1, BIN with
    // NOIGNOREPATH.
    if (m >= 1 && m <= 3) head = std::string(".FOOTPRINT ") + words[m - 1];
    else if (m >= 4 && m <= 6) head = std::string(".FOOTPRINT NOIGNOREPATH ") + words[m - 4];
    // The default is written with no name, which is the form that ParseFootprintMethod reads as a
    // default.
    const char *name = std::strcmp(s->name, kDefault) == 0 ? "" : s->name;
    // The first refusal by the writer ends the walk, so a line may be left partly written.
    if (!writer(head.c_str(), user) || !writer(name, user) || !writer("\n", user)) return 0;
  }
  return 1;
}
