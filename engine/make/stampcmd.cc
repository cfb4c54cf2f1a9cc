// Implicit stamps (callback operations added to rules with a footprint method) and the
// %ObjStamp and %ExeStamp commands.
#include "engine/make/stampcmd.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/footprint.h"
#include "engine/make/fpcheck.h"
#include "engine/make/fprec.h"
#include "engine/make/omffp.h"
#include "engine/make/output.h"
#include "engine/make/symrows.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"

namespace {

// Rules whose target has a footprint method get a marker operation from ADDIMPLICITSTAMPS;
// RunCallbackOp knows the marker by its function pointer and hands it to implicit, which stamps
// the target from its macros. The explicit commands go through command and ParseStampArguments
// instead, then share the same footprint steps. Both bring source times into their final form with
// ResolveSourceTimes just before stamping. The method number that add_stamp leaves in a rule's u1
// is read again at stamping time to decide whether source names keep their paths, so the markers
// must be added before the rules run.
enum StampKind : uintptr_t { STAMP_OBJ = 1, STAMP_EXE = 2, STAMP_EA = 3 };

// The function of every implicit stamp record; the record's arg names the kind. Called without
// the rule and the target's macros it has nothing to stamp.
void implicit_stamp_op(GlobalSymTab *, void *) {}

bool internals(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS) != 0; }
const char *indent(GlobalSymTab *ctx) {
  return ctx->debug_indent_ptr != nullptr ? ctx->debug_indent_ptr : "";
}

std::string lower(std::string s) {
  // The cast keeps characters above 127 from reaching tolower as negative values, for which it is
  // undefined.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string file_part(const std::string &n) {
  size_t slash = n.find_last_of("/\\");
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

// Owns all the tables and the text of one stamping, so each early return frees them. Functions
// that replace a table write the new one into the same member, which keeps the destructor pointed
// at the live one. A copy would free everything twice.
struct Tables {
  char *text = nullptr;
  HashTable *srcs = nullptr, *defs = nullptr, *refs = nullptr;
  HashTable *deps = nullptr, *mdefs = nullptr, *mrefs = nullptr, *msrcs = nullptr, *conflicts = nullptr;
  ~Tables() {
    mem_free(text);
    for (HashTable **t : {&srcs, &defs, &refs, &deps, &mdefs, &mrefs, &msrcs, &conflicts})
      FreeFootprintTable(t);
  }
};

// Only the function is compared, not the kind in arg, so a stamp of any kind counts.
bool has_stamp(VList *ops) {
  VListNode node{};
  for (auto *rec = static_cast<OpLine *>(vl_first(ops, &node)); rec != nullptr;
       rec = static_cast<OpLine *>(vl_next(ops, &node)))
    if (rec->callback == implicit_stamp_op) return true;
  return false;
}

void add_stamp(GlobalSymTab *ctx, Symbol *s) {
  auto *r = static_cast<RuleInfo *>(s->value);
  // A rule without operation lines makes nothing that could be stamped, and its u1 is left
  // untouched.
  if (r == nullptr || vl_is_empty(&r->ops)) return;
  uint16_t method = 0;
  // Without a footprint method declared, no target has one.
  if (hashed_type_empty(ctx, 24) || !GetFootprintMethod(ctx, s->name, &method)) method = 0;
  // Written before the range test, so a rule that no longer has a method goes back to 0.
  r->u1 = method;
  if (method != 0) ctx->stamp_methods_given = true;
  if (method < 1 || method > 6 || has_stamp(&r->ops)) return;
  // Methods 1 to 3 and 4 to 6 give the same three kinds, object, executable and EA; the upper
  // three also keep paths in source names. Method 5, for example, adds an executable stamp, and
  // implicit later sees the 5 and keeps the paths.
  uintptr_t kind = method == 1 || method == 4 ? STAMP_OBJ : method == 2 || method == 5 ? STAMP_EXE : STAMP_EA;
  // The kind travels as a number inside the pointer argument; it points to nothing and must not be
  // dereferenced or freed.
  AddCallbackOp(&r->ops, 1, implicit_stamp_op, reinterpret_cast<void *>(kind));
}

const char *kind_word(int kind) {
  return kind == STAMP_OBJ ? "%ObjStamp" : kind == STAMP_EXE ? "%ExeStamp" : "%EAStamp";
}

// Common start of the implicit stamps: 0 go on, else the answer to return (already as status).
bool stamp_start(GlobalSymTab *ctx, int kind, SpecialMacros *sp, int *answer) {
  const char *target = sp != nullptr && sp->target != nullptr ? sp->target : "";
  // This comes before the test for the file, because a run that executes nothing may not have made
  // the target.
  if (QUERYGLOBALSETTING(ctx, GS_NOEXECUTE)) {
    std::string line = std::string(kind_word(kind)) + " " + target + " ....";
    EchoOperationLine(ctx, line.c_str());
    *answer = 0;
    return false;
  }
  if (internals(ctx)) {
    if (kind == STAMP_OBJ)
      ShowMessage(ctx, MSGCAT_GETS(1, 341, "%sBeginning implicit %%ObjStamp of %s ....\n"), indent(ctx), target);
    else if (kind == STAMP_EXE)
      ShowMessage(ctx, MSGCAT_GETS(1, 351, "%sImplicit %%ExeStamp %s ....\n"), indent(ctx), target);
    else
      ShowMessage(ctx, MSGCAT_GETS(1, 354, "%sImplicit %%EAStamp %s ....\n"), indent(ctx), target);
  }
  // A target that is not there counts as success: the rule's lines may have run without producing
  // a file.
  if (!exists(target)) {
    if (internals(ctx)) {
      int n = kind == STAMP_OBJ ? 342 : kind == STAMP_EXE ? 352 : 355;
      ShowMessage(ctx, MSGCAT_GETS(1, n, "%s%s not found.\n"), indent(ctx), target);
    }
    *answer = 0;
    return false;
  }
  return true;
}

void stamp_end(GlobalSymTab *ctx, int kind, int result) {
  if (!internals(ctx)) return;
  if (kind == STAMP_OBJ)
    ShowMessage(ctx, MSGCAT_GETS(1, 343, "%sImplicit %%ObjStamp completed with return code %d.\n"), indent(ctx), result);
  else if (kind == STAMP_EXE)
    ShowMessage(ctx, MSGCAT_GETS(1, 353, "%sImplicit %%ExeStamp completed with return code %d.\n"), indent(ctx), result);
  else
    ShowMessage(ctx, MSGCAT_GETS(1, 366, "%sImplicit %%EAStamp completed with return code %d.\n"), indent(ctx), result);
}

// The dependents of the target: $** and $<, as written.
void dependents(SpecialMacros *sp, HashTable **table) {
  for (NameListNode *n = sp->all_list; n != nullptr; n = n->next) FootprintEnter(table, n->text);
  // $< is often one of $** already; the look-up leaves the entry made for it above alone.
  if (sp->source != nullptr && !fp_blank_text(sp->source) && FootprintFind(*table, sp->source) == nullptr)
    FootprintEnter(table, sp->source);
}

int implicit(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp, int kind) {
  // A failure of the earlier lines passes through unchanged, and the target gets no stamp.
  if (status != 0) return status;
  int answer = 0;
  if (!stamp_start(ctx, kind, sp, &answer)) return answer;
  const char *target = sp->target;
  Tables t;
  Symbol *tsym = looksym(ctx, target, 10, nullptr);
  // Attributes of the target's own type 10 symbol take precedence; the rule that ran stands in
  // when the target has none.
  GetTargetAttributes(tsym != nullptr ? tsym : rule, &t.defs, &t.refs, &t.text);
  uint16_t method = rule != nullptr && rule->value != nullptr ? static_cast<RuleInfo *>(rule->value)->u1 : 0;
  // With method 2 ignore is 1 and "src/A.c" is stamped as "a.c"; with method 5 it is 0 and the
  // name becomes "src/a.c".
  int ignore = !(method == 4 || method == 5 || method == 6);
  int result;
  if (kind == STAMP_OBJ) {
    dependents(sp, &t.srcs);
    ResolveSourceTimes(ctx, &t.srcs, ignore);
    result = StampObject(target, t.text, t.defs, t.refs, t.srcs);
  } else {
    dependents(sp, &t.deps);
    // The order matters: the target's own definitions and references are merged first, those of
    // the dependents join them, and conflicts are reported from the completed tables. Source times
    // come last because that step replaces t.msrcs with lower-case, possibly pathless names, which
    // the conflict report should not see.
    MergeDefsRefs(nullptr, t.defs, t.refs, &t.mdefs, &t.mrefs, &t.conflicts);
    CollectDependentFootprints(ctx, ignore, &t.deps, &t.mdefs, &t.mrefs, &t.msrcs, &t.conflicts);
    FillMissingUsers(target, &t.deps, &t.mdefs, &t.mrefs, &t.conflicts);
    ReportConflicts(ctx, t.deps, t.mdefs, t.msrcs, t.conflicts);
    ResolveSourceTimes(ctx, &t.msrcs, ignore);
    result = kind == STAMP_EXE ? StampBinary(target, t.text, t.mdefs, t.mrefs, t.msrcs)
                               : StampEA(target, t.text, t.mdefs, t.mrefs, t.msrcs);
  }
  stamp_end(ctx, kind, result);
  return result;
}

int command(GlobalSymTab *ctx, const char *args, int kind) {
  NameList words = split_words(args != nullptr ? args : "");
  // Frees the word list on every return; it holds the address of words, so it follows the variable
  // itself.
  struct Guard {
    NameList *l;
    ~Guard() { FREE_NAMELIST(l); }
  } guard{&words};
  if (words == nullptr || words->text[0] == 0) {
    if (kind == STAMP_EXE)
      ShowMessage(ctx, "%s", MSGCAT_GETS(1, 372, "Internal command %ExeStamp failed - no target specified.\n"));
    else
      ShowMessage(ctx, "%s", MSGCAT_GETS(1, 374, "Internal command %ObjStamp failed - no target specified.\n"));
    return 1;
  }
  std::string target = words->text;
  Symbol *tsym = looksym(ctx, target.c_str(), 10, nullptr);
  // A command has no running rule at hand, so the method comes from the target's symbol. Paths are
  // kept only for the path-keeping method of the same kind: %ObjStamp on a target with method 5
  // still drops them.
  uint16_t own = kind == STAMP_EXE ? 5 : 4;
  int ignore = !(tsym != nullptr && tsym->value != nullptr && static_cast<RuleInfo *>(tsym->value)->u1 == own);
  Tables t;
  ParseStampArguments(words->next, &t.srcs, &t.defs, &t.refs, &t.text);
  int result;
  if (kind == STAMP_OBJ) {
    ResolveSourceTimes(ctx, &t.srcs, ignore);
    result = StampObject(target.c_str(), t.text, t.defs, t.refs, t.srcs);
  } else {
    MergeDefsRefs(nullptr, t.defs, t.refs, &t.mdefs, &t.mrefs, &t.conflicts);
    // For an executable the names after -s are its dependents, not its sources; the sources to
    // stamp are then gathered from the footprints of those dependents.
    if (t.srcs != nullptr) {
      HashIter it{};
      for (HashEntry *e = hashtab_next(t.srcs, &it); e != nullptr; e = hashtab_next(t.srcs, &it))
        DependentKey(&t.deps, e->key);
    }
    CollectDependentFootprints(ctx, ignore, &t.deps, &t.mdefs, &t.mrefs, &t.msrcs, &t.conflicts);
    FillMissingUsers(target.c_str(), &t.deps, &t.mdefs, &t.mrefs, &t.conflicts);
    ReportConflicts(ctx, t.deps, t.mdefs, t.msrcs, t.conflicts);
    ResolveSourceTimes(ctx, &t.msrcs, ignore);
    result = StampBinary(target.c_str(), t.text, t.defs, t.refs, t.msrcs);
  }
  if (result != 0) ReportStampError(ctx, target.c_str(), result);
  return result;
}

}  // namespace

void ADDIMPLICITSTAMPS(GlobalSymTab *ctx) {
  // Without a footprint method declared every rule gets method 0, which it holds already when
  // no earlier call gave one a method (a rule's method is only written here and by its reset).
  const TypeRow *methods = ctx->type_table != nullptr ? ctx->type_table[24] : nullptr;
  // The flag matters once methods have been given: even if none is declared any more, the full
  // walk must run to set the old u1 values back to 0. An absent type row also leads to the full
  // walk.
  if (!ctx->stamp_methods_given && methods != nullptr &&
      (methods->table == nullptr || methods->table->count == 0))
    return;
  // The symbols are collected first, so that nothing add_stamp does can disturb the hash walk.
  std::vector<Symbol *> targets;
  HashIter it{};
  for (Symbol *s = walksym(ctx, 10, &it, 0); s != nullptr; s = nextsym(ctx, 10, &it)) targets.push_back(s);
  for (Symbol *s : targets) add_stamp(ctx, s);
  for (Symbol *s = nextlistsym(ctx, 14, nullptr); s != nullptr; s = nextlistsym(ctx, 14, s)) add_stamp(ctx, s);
}

int ImplicitObjStamp(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp) {
  return implicit(ctx, rule, status, sp, STAMP_OBJ);
}
int ImplicitExeStamp(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp) {
  return implicit(ctx, rule, status, sp, STAMP_EXE);
}
int ImplicitEAStamp(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp) {
  return implicit(ctx, rule, status, sp, STAMP_EA);
}

int RunCallbackOp(GlobalSymTab *ctx, OpLine *op, Symbol *rule, int status, SpecialMacros *sp) {
  if (op->callback != implicit_stamp_op) {
    // An ordinary callback returns nothing, so the status from the earlier lines stands whatever
    // it did.
    if (op->callback != nullptr) op->callback(ctx, op->arg);
    return status;
  }
  switch (reinterpret_cast<uintptr_t>(op->arg)) {
    case STAMP_OBJ:
      return ImplicitObjStamp(ctx, rule, status, sp);
    case STAMP_EXE:
      return ImplicitExeStamp(ctx, rule, status, sp);
    default:
      return ImplicitEAStamp(ctx, rule, status, sp);
  }
}

void ParseStampArguments(NameList words, HashTable **srcs, HashTable **defs, HashTable **refs,
                         char **text) {
  std::vector<std::string> w;
  for (NameListNode *n = words; n != nullptr; n = n->next) w.emplace_back(n->text);
  size_t end = w.size();
  for (size_t k = 0; k < w.size(); ++k) {
    // Everything after -c is text, even words that look like options: "-s a.c -c built -def x"
    // gives the source a.c and the text "built -def x". The search runs first so that the option
    // loop below stops at end.
    if (strcasecmp(w[k].c_str(), "-c") != 0) continue;
    std::string joined;
    for (size_t j = k + 1; j < w.size(); ++j) joined += (joined.empty() ? "" : " ") + w[j];
    // The caller's text pointer must be null or owned on entry, as the old text is released here.
    mem_free(*text);
    *text = mem_strdup(joined.c_str());
    end = k;
    break;
  }
  HashTable **slot = nullptr;
  bool is_src = false;
  for (size_t k = 0; k < end; ++k) {
    const std::string &word = w[k];
    // An unknown option sets slot to null, so the words behind it are skipped until the next known
    // option; words before the first option are skipped likewise.
    if (!word.empty() && word[0] == '-') {
      is_src = strcasecmp(word.c_str(), "-s") == 0;
      slot = is_src ? srcs : strcasecmp(word.c_str(), "-def") == 0 ? defs
                           : strcasecmp(word.c_str(), "-ref") == 0 ? refs : nullptr;
      continue;
    }
    if (slot == nullptr) continue;
    if (is_src) {
      FootprintEnter(slot, word.c_str());
      continue;
    }
    size_t eq = word.find('=');
    std::string name = eq == std::string::npos ? word : word.substr(0, eq);
    FootprintEntry *e = FootprintEnter(slot, name.c_str());
    // "ver=12" enters ver with 12, and a plain "ver" enters it with 0. The value is kept in 16
    // bits, so larger numbers do not survive.
    if (e != nullptr) e->value = eq == std::string::npos ? 0 : static_cast<int16_t>(std::atoi(word.c_str() + eq + 1));
  }
}

void ResolveSourceTimes(GlobalSymTab *ctx, HashTable **table, int ignore_path) {
  if (*table == nullptr) return;
  HashTable *out = nullptr;
  HashIter it{};
  for (HashEntry *e = hashtab_next(*table, &it); e != nullptr; e = hashtab_next(*table, &it)) {
    auto *fe = static_cast<FootprintEntry *>(hashtab_data(e));
    uint32_t time = fe->time;
    if (time == 0) {
      // The search uses the name as entered; lower-casing it first could miss the file where case
      // matters. A time already in the entry is used without looking at the disk.
      std::string path = FindSourceFile(ctx, e->key);
      time = path.empty() ? 0 : mtime(path.c_str(), nullptr);
    }
    if (time == 0) continue;  // a source that is nowhere is left out
    // Without paths, "src/A.c" and "lib/a.c" share the key "a.c", so distinct sources can meet in
    // one entry.
    std::string key = lower(ignore_path ? file_part(e->key) : std::string(e->key));
    FootprintEntry *n = FootprintEnter(&out, key.c_str());
    if (n == nullptr) continue;
    n->time = time;
    n->value = fe->value;
    n->user = fe->user;
  }
  // The old table goes only after the loop, since e and fe point into it. When no source had a
  // time, the caller's table becomes null.
  FreeFootprintTable(table);
  *table = out;
}

int ObjStampCommand(GlobalSymTab *ctx, const char *args) { return command(ctx, args, STAMP_OBJ); }

int ExeStampCommand(GlobalSymTab *ctx, const char *args) { return command(ctx, args, STAMP_EXE); }
