// The build run: the depth-first walk of the targets with cycle detection, the out-of-date
// decision by file times and make sequence numbers, rule choice (explicit, generalized, .DEFAULT)
// and the running of operation lines through the command seam.
#include "engine/make/rundrv.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/namelist.h"
#include "engine/make/distwait.h"
#include "engine/make/footprint.h"
#include "engine/make/memtime.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkfile.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/runcmd.h"
#include "engine/make/srcpath.h"
#include "engine/make/stampcmd.h"
#include "engine/make/symrows.h"
#include "engine/make/vcsarc.h"
#include "engine/script/condline.h"
#include "engine/script/directives.h"
#include "engine/script/rdhooks.h"
#include "engine/script/symtab.h"

namespace {

bool debug_internals(GlobalSymTab *ctx) { return setting_on(ctx, GS_DEBUG_INTERNALS) != 0; }

// The settings as the bits of one word (bit n: setting n on), for a caller that asks several of
// them at once: the set covers GS_FIRST..GS_LAST, which fit one word.
static_assert(GS_FIRST >= 0 && GS_LAST < 64);
uint64_t settings_word(const GlobalSymTab *ctx) { return bigset_word(ctx->settings.current); }
bool word_has(uint64_t word, int setting) { return (word >> setting & 1) != 0; }
const char *indent(GlobalSymTab *ctx) {
  return ctx->debug_indent_ptr != nullptr ? ctx->debug_indent_ptr : "";
}

void indent_in(GlobalSymTab *ctx) {
  if (ctx->debug_indent_ptr != nullptr && ctx->debug_indent_ptr > ctx->debug_indent)
    --ctx->debug_indent_ptr;
  ++ctx->check_depth;
}
void indent_out(GlobalSymTab *ctx) {
  uint16_t old = ctx->check_depth;
  if (ctx->check_depth > 0) --ctx->check_depth;
  if (old < 50 && ctx->debug_indent_ptr != nullptr &&
      ctx->debug_indent_ptr < ctx->debug_indent + sizeof ctx->debug_indent - 1)
    ++ctx->debug_indent_ptr;
}

std::string ext_of(const std::string &name) {
  size_t slash = name.find_last_of("/\\:");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}
std::string dir_of(const std::string &name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}
std::string file_of(const std::string &name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}
std::string base_of(const std::string &file) {
  std::string e = ext_of(file);
  return file.substr(0, file.size() - e.size());
}

void set_text(char **field, const std::string &text) {
  mem_free_null(reinterpret_cast<void **>(field));
  *field = mem_strdup(text.c_str());
}

void set_name(TimeRecord *t, const char *name) {
  if (t == nullptr) return;
  if (t->name != nullptr && !t->name_borrowed) mem_free(t->name);
  t->name = name != nullptr ? mem_strdup(name) : nullptr;
  t->name_borrowed = false;
}

// Shows the name of a file state symbol without a copy: the symbols of file states are not
// freed during the build, and the record does not outlive the walk.
void borrow_name(TimeRecord *t, const Symbol *state) {
  set_name(t, nullptr);
  t->name = state->name;
  t->name_borrowed = true;
}

// The owned parts of a record are given back however the scope is left (an exit-path end of the
// build passes through the walk).
struct NameGuard {
  TimeRecord *t;
  ~NameGuard() { set_name(t, nullptr); }
};
// Frees the texts and lists of the macros; most walks leave them empty, and then nothing is done.
void release_macros(SpecialMacros *sp) {
  if (sp->target != nullptr || sp->newer != nullptr || sp->source != nullptr ||
      sp->all != nullptr || sp->newer_list != nullptr || sp->all_list != nullptr)
    FreeSpecialMacros(sp);
}
struct MacrosGuard {
  SpecialMacros *sp;
  ~MacrosGuard() { release_macros(sp); }
};
struct ListGuard {
  NameList *l;
  ~ListGuard() { FREE_NAMELIST(l); }
};

Symbol *file_state_sym(GlobalSymTab *ctx, const char *name) { return looksym(ctx, name, 15, nullptr); }
// The name's file state, made when missing (defining an existing one would start it afresh).
Symbol *own_file_state(GlobalSymTab *ctx, const char *name) {
  return looksym_or_define(ctx, name, 15);
}

// The file states the walk found last, by their names as written: a name most targets depend
// on (a shared header) is found again without its key and table look-up, and its record without
// a read of the swap file while no record was written over. A master's look-ups mark what they
// find, so a master always asks the table; a freed symbol drops them all.
class FoundStates {
 public:
  Symbol *find(GlobalSymTab *ctx, SymKey *key) {
    if (ctx->role == ROLE_MASTER) return looksym_keyed(ctx, key, 15);
    const uint32_t frees = symtab_free_count();
    if (frees != frees_) {
      for (Slot &s : slots_) s = Slot{};
      frees_ = frees;
    }
    const char *name = key->name;
    for (const Slot &s : slots_)
      if (s.ctx == ctx && s.sym->name[0] == name[0] && std::strcmp(s.sym->name, name) == 0)
        return s.sym;
    Symbol *sym = looksym_keyed(ctx, key, 15);
    if (sym != nullptr) {
      slots_[next_] = Slot{ctx, sym};
      next_ = (next_ + 1) % kSlots;
    }
    return sym;
  }

  // The record of a state find gave, as GetFileState gives it (null for none): a copy.
  const FileState *state(GlobalSymTab *ctx, Symbol *sym) {
    if (ctx->role == ROLE_MASTER || symtab_free_count() != frees_) return GetFileState(ctx, sym);
    const uint32_t rewrites = filestate_rewrite_count();
    for (Slot &s : slots_) {
      if (s.sym != sym || s.ctx != ctx) continue;
      if (!s.have || s.rewrites != rewrites || s.pos != sym->value) {
        const FileState *fs = GetFileState(ctx, sym);
        s.have = true;
        s.pos = sym->value;
        s.rewrites = rewrites;
        s.none = fs == nullptr;
        if (fs != nullptr) s.fs = *fs;
      }
      return s.none ? nullptr : &s.fs;
    }
    return GetFileState(ctx, sym);
  }

 private:
  static constexpr unsigned kSlots = 4;
  struct Slot {
    GlobalSymTab *ctx = nullptr;
    Symbol *sym = nullptr;
    bool have = false;  // fs (or none) is the record read at pos while rewrites was the count
    bool none = false;
    void *pos = nullptr;
    uint32_t rewrites = 0;
    FileState fs{};
  };
  Slot slots_[kSlots];
  unsigned next_ = 0;
  uint32_t frees_ = 0;
};

FoundStates &found_states() {
  static FoundStates states;
  return states;
}

Symbol *record_state(GlobalSymTab *ctx, const char *name, uint32_t maker, int status, int seq,
                     uint32_t time) {
  return DefineFileState(ctx, name, maker, status, seq, time);
}

// The first dependent of a rule into out (false when it has none): only its node is read.
bool first_dep(Symbol *rule, std::string *out) {
  auto *r = static_cast<RuleInfo *>(rule->value);
  VListNode node{};
  auto *t = static_cast<const char *>(vl_first(&r->deps, &node));
  if (t == nullptr) return false;
  *out = t;
  return true;
}

// A set of names that compare with ASCII letters folded to upper case. It holds pointers to
// texts that outlive it (the nodes of the list it mirrors): no copies are made.
class FoldedNames {
 public:
  // Adds the name: false when an equal one is there already.
  bool insert(const char *text) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    uint64_t h = hash(text);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot &s = slots_[i];
      if (s.text == nullptr) {
        s = Slot{h, text};
        ++count_;
        return true;
      }
      if (s.hash == h && same(s.text, text)) return false;
    }
  }

 private:
  struct Slot {
    uint64_t hash;
    const char *text;
  };
  static char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
  static uint64_t hash(const char *p) {
    uint64_t h = 1469598103934665603ull;
    for (; *p != 0; ++p) h = (h ^ static_cast<unsigned char>(fold(*p))) * 1099511628211ull;
    return h;
  }
  static bool same(const char *a, const char *b) {
    for (; *a != 0 && fold(*a) == fold(*b); ++a, ++b) {
    }
    return fold(*a) == fold(*b);
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, nullptr});
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot &s : old) {
      if (s.text == nullptr) continue;
      size_t i = s.hash & mask;
      while (slots_[i].text != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// A dependent of a rule as the walk handles it: its name and mark (bit 0: an intermediate
// dependent, written in square brackets), the path it stands for and its name without a search
// path, and whether the walk is done with it.
struct RuleEntry {
  RuleEntry(const char *text, uint32_t m) : name(text), mark(m) {}
  std::string name;
  uint32_t mark = 0;
  bool handled = false;
  bool plain = false;  // the name stands for itself: path and bare are the name (not copied)
  bool plain_text = false;  // the name has no brace list and no parentheses
  struct Resolved {
    std::string path, bare;
  };
  std::unique_ptr<Resolved> resolved;  // made only for a name that does not stand for itself
  const std::string &path() const { return plain ? name : resolved->path; }
  const std::string &bare() const { return plain ? name : resolved->bare; }
};

// Lists of dependents kept for reuse: each rule tried takes one (a dependent's own rules take
// others while it is in use) and gives it back empty with its room, so most rules tried make no
// allocation for their dependents.
class EntriesLease {
 public:
  EntriesLease() {
    std::vector<std::vector<RuleEntry>> &p = pool();
    if (!p.empty()) {
      list_ = std::move(p.back());
      p.pop_back();
    }
  }
  ~EntriesLease() {
    list_.clear();
    pool().push_back(std::move(list_));
  }
  EntriesLease(const EntriesLease &) = delete;
  EntriesLease &operator=(const EntriesLease &) = delete;
  std::vector<RuleEntry> &list() { return list_; }

 private:
  static std::vector<std::vector<RuleEntry>> &pool() {
    static std::vector<std::vector<RuleEntry>> lists;
    return lists;
  }
  std::vector<RuleEntry> list_;
};

// The dependents of a rule into out, in one block for most rules, each made in place.
void rule_entries(Symbol *rule, std::vector<RuleEntry> *out) {
  out->reserve(4);
  auto *r = static_cast<RuleInfo *>(rule->value);
  vl_each(
      &r->deps,
      [](void *arg, void *data, const VListNode &node) {
        auto *v = static_cast<std::vector<RuleEntry> *>(arg);
        // A long list grows eightfold rather than twofold: its room comes as fresh pages, which
        // cost a fault only where entries are written, so fewer moves fault fewer pages.
        if (v->size() == v->capacity() && v->size() >= 1024) v->reserve(v->size() * 8);
        v->emplace_back(static_cast<const char *>(data), vl_get_value(&node));
      },
      out);
}

// $** in the dependents' order, built at once rather than appended node by node.
void append_all_list(SpecialMacros *sp, const std::vector<RuleEntry> &entries) {
  NameListNode **tail = &sp->all_list;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (const RuleEntry &e : entries) {
    NameListNode *node = nullptr;
    new_namelist_node(nullptr, &node, e.path().c_str(), 0);
    *tail = node;
    if (node != nullptr) tail = &node->next;
  }
}

bool member_kind(int kind) { return kind == 0x24 || kind == 0x28 || kind == 0x30; }
bool container_kind(int kind) { return kind == 4 || kind == 8 || kind == 16; }

// The member kind of a name from its archive or library declaration: 1 without one; a container
// kind gets 0x20 when the name is a member reference "container(member)".
int name_kind(GlobalSymTab *ctx, const char *name) {
  if (hashed_type_empty(ctx, 21)) return 1;  // no archive or library is declared
  Symbol *decl = FindArchiveDecl(ctx, name, 30);
  if (decl == nullptr || decl->value == nullptr) return 1;
  int kind = static_cast<DeclRecord *>(decl->value)->kind & 30;
  if (kind & 2) return 2;
  if (kind & 4) kind = 4;
  else if (kind & 8) kind = 8;
  else kind = 16;
  if (std::strchr(name, '(') != nullptr) kind |= 0x20;
  return kind;
}

// The time of a member inside a declared container (0 when it is not there). The declaration
// belongs to the container as written: a container found along .SOURCE directories is looked up
// by its path and then by its file name.
DosTime member_time(GlobalSymTab *ctx, const std::string &container, const std::string &member) {
  Symbol *decl = FindArchiveDecl(ctx, container.c_str(), 4 | 8 | 16);
  if (decl == nullptr) {
    size_t slash = container.rfind('/');
    if (slash != std::string::npos)
      decl = FindArchiveDecl(ctx, container.c_str() + slash + 1, 4 | 8 | 16);
  }
  DosTime t = 0;
  if (decl == nullptr || decl->value == nullptr) return 0;
  auto *d = static_cast<DeclRecord *>(decl->value);
  int fold = d->nocase != 0;
  if (d->kind & 4) GetLibraryMemberTime(ctx, container.c_str(), member.c_str(), &t);
  else if (d->kind & 8) GetArcMemberTime(container.c_str(), member.c_str(), fold, &t);
  else GetZipMemberTime(container.c_str(), member.c_str(), fold, &t);
  return t;
}

// The version-control declaration of a working file, by its path or, for a path found along
// search directories, by its file name.
Symbol *working_file_decl(GlobalSymTab *ctx, const std::string &path) {
  Symbol *decl = FindArchiveDecl(ctx, path.c_str(), 2);
  size_t slash = path.rfind('/');
  if (decl == nullptr && slash != std::string::npos)
    decl = FindArchiveDecl(ctx, path.c_str() + slash + 1, 2);
  return decl;
}

bool has_ops(Symbol *rule) { return !vl_is_empty(&static_cast<RuleInfo *>(rule->value)->ops); }

// $** is joined from its list only when a rule's lines run (MakeTargetByRule joins a missing
// text): a change of the list drops the text, and most walks never read it.
void rebuild_all(SpecialMacros *sp) { mem_free_null(reinterpret_cast<void **>(&sp->all)); }

// A name on the stack of targets being checked, with its length.
struct CheckedName {
  const char *text;
  size_t len;
};

// Stack of targets being checked, innermost last: each is the name its CheckTarget holds for
// as long as it is on the stack.
std::vector<CheckedName> &check_stack(GlobalSymTab *) {
  static std::vector<CheckedName> stack;
  return stack;
}

// CheckTarget of a name of len characters; plain tells that it has no brace list and no
// parentheses (its caller looked), which it then need not look for again.
int check_target(GlobalSymTab *ctx, const char *name_in, size_t len, bool plain, TimeRecord *t,
                 int try_default, int *exists, int check_only);

// Whether a generalized rule has the name's extension as its target extension.
bool generalized_rule_makes(GlobalSymTab *ctx, const std::string &name) {
  std::string e = ext_of(name);
  if (e.empty()) return false;
  for (Symbol *s = nextlistsym(ctx, 14, nullptr); s != nullptr; s = nextlistsym(ctx, 14, s))
    if (strcasecmp(s->name, e.c_str() + 1) == 0) return true;
  return false;
}

bool on_check_stack(GlobalSymTab *ctx, const std::string &name, const std::string &path) {
  for (const CheckedName &s : check_stack(ctx))
    if (name == s.text || path == s.text) return true;
  return false;
}

// The dependents of a rule, each made as needed and compared with the target. An intermediate
// dependent (bit 0 of its mark) of an existing target is first only checked, against the
// target's time: it is made in a second pass, and only when the target turned out to be out of
// date; an intermediate that was checked and made in full is handled and not looked at again.
// Without keep_newer the dependents' verdicts are not gathered into $? (nothing reads it).
int check_dependents(GlobalSymTab *ctx, Symbol *rule, const char *target, int kind,
                     TimeRecord *tt, TimeRecord *newest, SpecialMacros *sp, int *out_of_date,
                     std::vector<RuleEntry> *entries_out, bool keep_newer) {
  int status = 6;
  bool made = false, failed = false, pending = false;
  bool slave = ctx->role == ROLE_SLAVE;
  std::vector<RuleEntry> &entries = *entries_out;
  rule_entries(rule, &entries);
  for (RuleEntry &e : entries) {
    e.plain_text = !HasBraceOrParen(e.name.c_str());
    e.plain = e.plain_text && PlainNamesStandForThemselves(ctx);
    if (!e.plain) {
      e.resolved = std::make_unique<RuleEntry::Resolved>();
      e.resolved->path = ResolveName(ctx, e.name.c_str(), &e.resolved->bare);
    }
  }
  // $? so far, by case-folded name, and its end.
  FoldedNames newer;
  NameListNode **newer_tail = &sp->newer_list;
  if (keep_newer)
    for (; *newer_tail != nullptr; newer_tail = &(*newer_tail)->next) newer.insert((*newer_tail)->text);
  auto examine = [&](size_t k) {
    RuleEntry &entry = entries[k];
    const std::string &dep = entry.name;
    bool intermediate = (entry.mark & 1) != 0;
    TimeRecord dt{0, 0, nullptr};
    NameGuard dt_guard{&dt};
    // A container's dependents are its members: each compares with its time inside the container.
    TimeRecord mt{0, 0, nullptr};
    NameGuard mt_guard{&mt};
    bool check_only = false;
    if (container_kind(kind)) {
      std::string shown = std::string(target) + "(" + entry.bare() + ")";
      mt.time = member_time(ctx, target, entry.bare());
      set_name(&mt, shown.c_str());
      dt.time = mt.time;
      entry.handled = true;
    } else if (kind & 0x20) {
      dt.time = tt->time;
      dt.seq = tt->seq;
    } else if (!slave && !*out_of_date && intermediate && tt->time != 0) {
      dt.time = tt->time;
      dt.seq = tt->seq;
      check_only = true;
    } else {
      entry.handled = true;
    }
    int exists = 0;
    int st = check_target(ctx, dep.c_str(), dep.size(), entry.plain_text, &dt, 1, &exists,
                          check_only ? 1 : 0);
    if (check_only && st == 1) {
      // It would be made: so is the target, and the second pass makes it.
      *out_of_date = 1;
      st = 0;
    }
    if (st == 1) made = true;
    if (st == 3 && !exists) st = 2;
    if (st == 2) {
      ReportTargetStatus(ctx, dep.c_str(), 2);
      st = 4;
    }
    if (st == 4) {
      failed = true;
      Symbol *fs = own_file_state(ctx, target);
      FileState *cur = GetFileState(ctx, fs);
      SetFileState(ctx, fs, slave ? 2 : 1, 3, cur != nullptr ? cur->seq : 0, 0);
      borrow_name(tt, fs);
    }
    if (st == 5) pending = true;
    if (st != 5) {
      if (CompareTimes(&dt, newest) >= ctx->cmp_threshold) {
        newest->time = dt.time;
        newest->seq = dt.seq;
      }
      if (container_kind(kind)) set_name(&dt, nullptr);
      // Each dependent's verdict goes to a list of its own, spliced onto $? here: a target with
      // thousands of newer dependents would otherwise walk the whole list for every one.
      NameList one = nullptr;
      if (IsDependentNewer(ctx, entry.path().c_str(), &dt, target, container_kind(kind) ? &mt : tt,
                           keep_newer ? &one : nullptr))
        *out_of_date = 1;
      while (one != nullptr) {
        NameListNode *n = one;
        one = n->next;
        n->next = nullptr;
        if (newer.insert(n->text)) {
          *newer_tail = n;
          newer_tail = &n->next;
        } else {
          n->next = one;
          one = n;
          drop_namelist_head(&one);
        }
      }
    }
    // A made intermediate that was not there before goes at the end of the build.
    if (intermediate && !check_only && !exists && (st == 0 || st == 1 || st == 5) &&
        file_state_sym(ctx, entry.path().c_str()) != nullptr)
      defsym(ctx, entry.path().c_str(), 16);
    status = st;
  };
  for (size_t k = 0; k < entries.size(); ++k) examine(k);
  if (*out_of_date || slave) {
    for (size_t k = 0; k < entries.size() && *out_of_date; ++k)
      if ((entries[k].mark & 1) != 0 && !entries[k].handled) examine(k);
  }
  if (pending) return 5;
  if (failed) return 4;
  if (made && status == 0) return 1;
  return status;
}

// Runs a rule for the target, or in check-only mode only says whether it would run (1) or not
// (0), leaving the target's state undecided.
int make_or_check(GlobalSymTab *ctx, Symbol *rule, const char *target, SpecialMacros *sp,
                  TimeRecord *tt, int force, int check_only, SymKey *target_key = nullptr,
                  int would_run = -1) {
  if (check_only) return would_run >= 0 ? would_run : RuleWouldRun(ctx, rule, sp, tt, force);
  return MakeTargetByRule(ctx, rule, target, sp, tt, force, target_key, would_run);
}

int try_explicit_rules(GlobalSymTab *ctx, Symbol *rule, const char *name, int kind, TimeRecord *tt,
                       int try_default, SpecialMacros *sp, int check_only, SymKey *name_key) {
  // Without a rule, $@ is set by whichever rule is tried next, before it can be read.
  if (rule == nullptr) return 6;
  int result = 0;
  // Each further rule of a double-colon target compares its dependents with the target as it
  // was before the first rule ran (the time a rule just gave it would hide their newer
  // dependents), and a target that one rule made stays made whatever the later ones do.
  const uint32_t start_time = tt->time;
  const uint16_t start_seq = tt->seq;
  bool ran = false;
  uint32_t ran_time = 0;
  uint16_t ran_seq = 0;
  for (Symbol *r = rule; r != nullptr; r = ctx->builder_type == BUILDER_MAKE ? nullptr : r->next) {
    release_macros(sp);
    if (r != rule) {
      tt->time = start_time;
      tt->seq = start_seq;
    }
    TimeRecord newest{0, 0, nullptr};
    int out_of_date = 0;
    EntriesLease lease;
    std::vector<RuleEntry> &entries = lease.list();
    // $? is read by the rule's lines, by a generalized or default rule tried next and by the
    // master's and slaves' exchanges: a rule without lines that none of these follows has no
    // reader for it.
    const bool newer_read = has_ops(r) || ctx->role != ROLE_NONE ||
                            nextlistsym(ctx, 14, nullptr) != nullptr ||
                            (try_default && !ctx->no_default_rules);
    result = check_dependents(ctx, r, name, kind, tt, &newest, sp, &out_of_date, &entries,
                              newer_read);
    if (result == 4 || result == 5) continue;
    const bool no_deps = entries.empty();
    // $<, $@ and $** are made for a reader: the master's replay, a slave's job, the generalized or
    // default rule tried next (when one can be: without generalized rules, and with default rules
    // not looked for, none is), or lines that run (lines that do not run never read them).
    bool dollars_read = ctx->role != ROLE_NONE;
    // Whether the lines would run, when asked here: nothing below changes what it depends on
    // before the lines' turn comes (-1: not asked).
    int would_run = -1;
    if (!dollars_read && has_ops(r)) {
      if (!check_only) would_run = RuleWouldRun(ctx, r, sp, tt, 0);
      dollars_read = would_run == 1;
    } else if (!dollars_read) {
      dollars_read =
          nextlistsym(ctx, 14, nullptr) != nullptr || (try_default && !ctx->no_default_rules);
    }
    if (dollars_read) append_all_list(sp, entries);
    // What slave jobs did to the master's state for the dependents comes first.
    if (ctx->role == ROLE_MASTER) ReplaySideEffects(ctx, sp->all_list);
    if (ctx->role == ROLE_SLAVE) {
      TakeDollarMacros(ctx, sp);
    } else if (dollars_read) {
      const std::string source =
          no_deps ? std::string() : ResolveName(ctx, entries.front().name.c_str(), nullptr);
      set_text(&sp->source, source);
      set_text(&sp->target, name);
      rebuild_all(sp);
    }
    int made;
    if (has_ops(r)) {
      made = make_or_check(ctx, r, name, sp, tt, 0, check_only, name_key, would_run);
    } else {
      // A slave makes what the master sent it: the target is out of date there.
      made = TryGeneralizedRules(ctx, name, sp, tt, ctx->role == ROLE_SLAVE ? 1 : out_of_date,
                                 check_only);
      if (made == 3 && try_default) made = TryDefaultRule(ctx, name, sp, tt, check_only);
    }
    if (made == 3 || made == 6) {
      // Nothing to run: the target is as new as its newest dependent.
      uint32_t time = tt->time;
      if (time == 0 && no_deps) time = dostime_now(nullptr);
      else if (newest.time > time) time = newest.time;
      tt->time = time;
      if (!check_only) {
        ++ctx->make_seq;
        tt->seq = ctx->make_seq;
        record_state(ctx, name, 0, 3, ctx->make_seq, time);
      }
      if (result == 6) result = 0;
    } else {
      result = made;
      if (made == 1 && has_ops(r)) {
        ran = true;
        ran_time = tt->time;
        ran_seq = tt->seq;
      }
    }
  }
  if (ran && result != 1 && result != 4 && result != 5) {
    tt->time = ran_time;
    tt->seq = ran_seq;
    if (!check_only) record_state(ctx, name, 1, 3, ran_seq, ran_time);
    result = 1;
  }
  return result;
}

struct VcsWorkingFile {
  std::string file, archive, revision, shown;
};

// The working file of a name of kind 2 (its parentheses, when written, hold the revision; else
// the declaration's option gives it), the archive it is read from and the name shown for it.
VcsWorkingFile vcs_working_file(GlobalSymTab *ctx, const std::string &resolved, std::string *bare) {
  VcsWorkingFile v;
  Symbol *decl = FindArchiveDecl(ctx, bare->c_str(), 2);
  auto *d = decl != nullptr ? static_cast<const DeclRecord *>(decl->value) : nullptr;
  ParseMemberReference(ctx, resolved.c_str(), &v.file, &v.revision, 2, d);
  size_t open = bare->find('(');
  if (open != std::string::npos) bare->resize(open);
  v.archive = VcsArchivePath(v.file, d);
  v.shown = FormatMemberName(v.file, v.revision, d, 2);
  return v;
}

// Gives the time record the shown name of the target however the attempt ends.
struct ShownName {
  TimeRecord *t;
  const std::string *text;
  ~ShownName() {
    if (text != nullptr) set_name(t, text->c_str());
  }
};

// A member reference container(member): the container is made first, then the member's time
// is read from it; a member without a time cannot be made.
int attempt_member(GlobalSymTab *ctx, const char *name, TimeRecord *tt, int *exists) {
  std::string container(name, std::strchr(name, '(') - name);
  TimeRecord ct{0, 0, nullptr};
  NameGuard ct_guard{&ct};
  int container_exists = 0;
  int status = CheckTarget(ctx, container.c_str(), &ct, 0, &container_exists);
  if (status == 2) return 2;
  std::string member = name + container.size() + 1;
  member.pop_back();
  DosTime t = member_time(ctx, container, member);
  *exists = t != 0;
  if (t == 0) return 2;
  tt->time = t;
  tt->seq = 0;
  Symbol *s = own_file_state(ctx, name);
  FileState *cur = GetFileState(ctx, s);
  SetFileState(ctx, s, cur != nullptr ? cur->maker : 0, 3, 0, t);
  borrow_name(tt, s);
  return status;
}

int attempt_target(GlobalSymTab *ctx, const char *name_in, bool plain_text, TimeRecord *tt,
                   int try_default, int *exists, int check_only) {
  int status = 6;
  SpecialMacros sp{};
  MacrosGuard sp_guard{&sp};
  // The rules belong to the name as written; its file and its state to the path it stands for.
  // A name that stands for itself is its own bare name and path, without copies (the copies are
  // made only for a name that does not).
  struct Copies {
    std::string bare, resolved;
  };
  std::unique_ptr<Copies> copies;
  const char *bare_text = name_in, *name = name_in;
  if (!(plain_text ? PlainNamesStandForThemselves(ctx) : NameStandsForItself(ctx, name_in))) {
    copies = std::make_unique<Copies>();
    copies->resolved = ResolveName(ctx, name_in, &copies->bare);
    bare_text = copies->bare.c_str();
    name = copies->resolved.c_str();
  }
  int kind = name_kind(ctx, bare_text);
  // A working file of a version-control archive: its time is the wanted revision's in the
  // archive, and it shows as file(archive -revision).
  // Made only for a working file (an empty one in place would be cleared for every name).
  std::unique_ptr<VcsWorkingFile> vcs;
  ShownName shown{tt, nullptr};
  if (kind == 2) {
    if (copies == nullptr) {
      copies = std::make_unique<Copies>();
      copies->resolved = copies->bare = name_in;
    }
    std::string &bare = copies->bare, &resolved = copies->resolved;
    vcs = std::make_unique<VcsWorkingFile>(vcs_working_file(ctx, resolved, &bare));
    resolved = vcs->file;
    shown.text = &vcs->shown;
    bare_text = bare.c_str();
    name = resolved.c_str();
  }
  if (member_kind(kind)) {
    status = attempt_member(ctx, name, tt, exists);
    if (debug_internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 443, "%sDone attempting target \"%s\" at \"%s\".\n"),
                  indent(ctx), bare_text, name);
    return status;
  }
  if (debug_internals(ctx) && strcasecmp(name, bare_text) != 0)
    ShowMessage(ctx, MSGCAT_GETS(1, 441, "%sAttempting target \"%s\" at \"%s\".\n"), indent(ctx),
                bare_text, name);
  // The name's key serves its file state, its rule (when it is its own bare name) and a state
  // recorded for it: made once.
  SymKey name_key(name);
  Symbol *fs_sym = found_states().find(ctx, &name_key);
  const FileState *fs = fs_sym != nullptr ? found_states().state(ctx, fs_sym) : nullptr;
  if (fs != nullptr && fs->status == 1) {
    tt->time = fs->time;
    tt->seq = fs->seq;
    borrow_name(tt, fs_sym);
    return 5;
  }
  if (fs != nullptr && fs->status == 3 && !setting_on(ctx, GS_REMAKE)) {
    *exists = 1;
    tt->time = fs->time;
    tt->seq = fs->seq;
    borrow_name(tt, fs_sym);
    if (fs->time != 0) return fs->maker != 0 ? 1 : 0;
    if (debug_internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 442, "%sCan't build %s, continuing.\n"), indent(ctx), name);
    return 4;
  }
  DosTime t = 0;
  if (kind == 2) {
    if (GetRevisionTime(ctx, vcs->archive.c_str(), vcs->revision.c_str(), &t) != 0) t = 0;
  } else if ((plain_text && name == name_in) || !GetMemberTime(ctx, name, &t)) {
    // A name without parentheses is no member reference: its time is its file's.
    t = mtime(name, nullptr);
  }
  *exists = t != 0;
  if (t != 0 && ctx->role != ROLE_SLAVE) {
    tt->time = t;
    tt->seq = 0;
  }
  Symbol *rule = bare_text == name ? looksym_keyed(ctx, &name_key, 10)
                                    : looksym(ctx, bare_text, 10, nullptr);
  status = try_explicit_rules(ctx, rule, name, kind, tt, try_default, &sp, check_only, &name_key);
  if (status == 6) {
    // Without generalized rules (and nothing to show) there is none to try, and without a
    // default rule a builder that is no master has none either: both answer 3 at once.
    status = debug_internals(ctx) || gettyperow(ctx, 14)->head != nullptr
                 ? TryGeneralizedRules(ctx, name, &sp, tt, 0, check_only)
                 : 3;
    if (status == 3) {
      if (ctx->builder_type != BUILDER_MAKE && try_default) {
        int d = ctx->no_default_rules && ctx->role != ROLE_MASTER
                    ? 3
                    : TryDefaultRule(ctx, name, &sp, tt, check_only);
        if (d != 6) status = d;
      }
      // A failing .DEFAULT rule (keep-working) leaves the target failed.
      if (*exists && status != 4) {
        Symbol *state = nullptr;
        if (!check_only) {
          ++ctx->make_seq;
          state = DefineFileStateKeyed(ctx, &name_key, 0, 3, ctx->make_seq, tt->time);
        }
        // The state's own name when it is spelt as name (an earlier spelling may differ in case).
        if (state != nullptr && std::strcmp(state->name, name) == 0) borrow_name(tt, state);
        else set_name(tt, name);
        if (status == 3) status = 0;
      }
    }
  }
  if (status == 1) DropCachedFootprint(ctx, name);
  if (debug_internals(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 443, "%sDone attempting target \"%s\" at \"%s\".\n"),
                indent(ctx), bare_text, name);
  return status;
}

bool dir_list_matches(NameList list, const std::string &dir) {
  if (list == nullptr) return true;
  std::string d = dir.empty() ? "." : dir;
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    std::string e = n->text;
    while (e.size() > 1 && (e.back() == '/' || e.back() == '\\')) e.pop_back();
    if (strcasecmp(e.c_str(), d.c_str()) == 0) return true;
  }
  return false;
}

std::string rule_source_ext(Symbol *rule) {
  std::string e;
  first_dep(rule, &e);
  return e;
}

// Generalized rules of the target extension (without the dot) from the source extension.
std::vector<Symbol *> rules_for(GlobalSymTab *ctx, const std::string &src, const std::string &tgt) {
  std::vector<Symbol *> out;
  for (Symbol *s = nextlistsym(ctx, 14, nullptr); s != nullptr; s = nextlistsym(ctx, 14, s))
    if (strcasecmp(s->name, tgt.c_str()) == 0 && strcasecmp(rule_source_ext(s).c_str(), src.c_str()) == 0)
      out.push_back(s);
  return out;
}

NameList suffix_list(GlobalSymTab *ctx, const std::string &target) {
  for (std::string key : {target, file_of(target), ext_of(target), std::string(".DEFAULT")}) {
    if (key.empty()) continue;
    Symbol *s = looksym(ctx, key.c_str(), 40, nullptr);
    if (s != nullptr) return static_cast<NameList>(s->value);
  }
  return nullptr;
}

// The candidate rules in the order they are tried.
std::vector<Symbol *> candidates(GlobalSymTab *ctx, const std::string &target, SpecialMacros *sp) {
  std::vector<Symbol *> out;
  // Every candidate is a generalized rule: without one there is nothing to look for.
  if (nextlistsym(ctx, 14, nullptr) == nullptr) return out;
  auto add = [&](Symbol *s) {
    for (Symbol *o : out)
      if (o == s) return;
    out.push_back(s);
  };
  std::string text = ext_of(target);
  std::string tgt_ext = text.empty() ? "" : text.substr(1);
  std::string tdir = dir_of(target);
  std::string base = base_of(file_of(target));
  std::vector<std::string> words;
  for (NameListNode *n = sp->all_list; n != nullptr; n = n->next) words.emplace_back(n->text);
  // A dependent of the same base name is the preferred source.
  for (const std::string &w : words) {
    if (strcasecmp(base_of(file_of(w)).c_str(), base.c_str()) != 0) continue;
    std::string e = ext_of(w);
    for (Symbol *r : rules_for(ctx, e.empty() ? "" : e.substr(1), tgt_ext)) {
      auto *ri = static_cast<RuleInfo *>(r->value);
      if (dir_list_matches(ri->names1, dir_of(w)) && dir_list_matches(ri->names2, tdir)) {
        add(r);
        break;
      }
    }
    break;
  }
  NameList suffixes = suffix_list(ctx, target);
  for (const std::string &w : words) {
    std::string e = ext_of(w);
    if (e.empty()) continue;
    for (Symbol *r : rules_for(ctx, e.substr(1), tgt_ext)) {
      auto *ri = static_cast<RuleInfo *>(r->value);
      if (dir_list_matches(ri->names1, dir_of(w)) && dir_list_matches(ri->names2, tdir)) {
        add(r);
        break;
      }
    }
  }
  if (suffixes != nullptr) {
    for (NameListNode *n = suffixes; n != nullptr; n = n->next) {
      std::string s = n->text;
      if (!s.empty() && s[0] == '.') s.erase(0, 1);
      std::vector<Symbol *> rs = rules_for(ctx, s, tgt_ext);
      if (!rs.empty()) add(rs[0]);
    }
  } else {
    for (Symbol *s = nextlistsym(ctx, 14, nullptr); s != nullptr; s = nextlistsym(ctx, 14, s))
      if (strcasecmp(s->name, tgt_ext.c_str()) == 0 &&
          dir_list_matches(static_cast<RuleInfo *>(s->value)->names2, tdir))
        add(s);
  }
  return out;
}

bool in_list(NameList l, const std::string &t) {
  for (NameListNode *n = l; n != nullptr; n = n->next)
    if (strcasecmp(n->text, t.c_str()) == 0) return true;
  return false;
}

}  // namespace

int CompareTimes(const TimeRecord *a, const TimeRecord *b) {
  if (a->time < b->time) return -1;
  if (a->time > b->time) return 1;
  if (a->seq != 0 && b->seq != 0) return static_cast<int>(a->seq) - static_cast<int>(b->seq);
  return 0;
}

uint32_t FileTime(GlobalSymTab *ctx, const char *name, TimeRecord *t) {
  uint32_t time = 0;
  uint16_t seq = 0;
  Symbol *s = setting_on(ctx, GS_REMAKE) ? nullptr : file_state_sym(ctx, name);
  FileState *fs = s != nullptr ? GetFileState(ctx, s) : nullptr;
  if (fs != nullptr) {
    time = fs->time;
    seq = fs->seq;
  } else if (!GetMemberTime(ctx, name, &time)) {
    time = mtime(name, nullptr);
  }
  if (t != nullptr) {
    t->time = time;
    t->seq = seq;
  }
  return time;
}

int IsDependentNewer(GlobalSymTab *ctx, const char *dep, const TimeRecord *dt, const char *target,
                     const TimeRecord *tt, NameList *newer) {
  int out = 0;
  const uint64_t on = settings_word(ctx);
  if (word_has(on, GS_ALL)) {
    out = file_state_sym(ctx, target) == nullptr;
  } else {
    int cmp = CompareTimes(dt, tt);
    const char *dname = dt->name != nullptr ? dt->name : dep;
    const char *tname = tt->name != nullptr ? tt->name : target;
    bool star = cmp >= ctx->cmp_threshold;
    const bool internals = word_has(on, GS_DEBUG_INTERNALS);
    if ((internals || word_has(on, GS_DEBUG_DECISIONS)) && (star || internals)) {
      std::string ind = indent(ctx);
      if (dt->time == 0)
        ShowMessage(ctx, MSGCAT_GETS(1, 169, "%s%s not found.\n"), ind.c_str(), dname);
      else if (star)
        ShowMessage(ctx, MSGCAT_GETS(1, 170, "*%sTIME(%s)=%s\n"), ind.empty() ? "" : ind.c_str() + 1,
                    dname, dostime_text(&dt->time));
      else
        ShowMessage(ctx, MSGCAT_GETS(1, 168, "%sTIME(%s)=%s\n"), ind.c_str(), dname,
                    dostime_text(&dt->time));
      if (tt->time == 0)
        ShowMessage(ctx, MSGCAT_GETS(1, 172, "%s\t%s not found.\n"), ind.c_str(), tname);
      else
        ShowMessage(ctx, MSGCAT_GETS(1, 171, "%s\tTIME(%s)=%s\n"), ind.c_str(), tname,
                    dostime_text(&tt->time));
    }
    // With GS_REBUILD a revision of a version-control archive that differs either way counts.
    bool rebuild_vcs = setting_on(ctx, GS_REBUILD) && working_file_decl(ctx, dep) != nullptr;
    out = tt->time == 0 || (rebuild_vcs ? cmp != 0 : star);
    // Without a footprint method declared (most builds) the verdict stands as it is.
    if (tt->time != 0 && dt->time != 0 && !hashed_type_empty(ctx, 24))
      out = FootprintVerdict(ctx, dep, 1, target, out);
  }
  if (out && newer != nullptr) {
    std::string shown = dt->name != nullptr ? dt->name : dep;
    size_t paren = shown.find('(');
    if (paren != std::string::npos) shown.resize(paren);
    if (!shown.empty() && shown.back() == '~' && working_file_decl(ctx, dep) != nullptr) shown.pop_back();
    if (!in_list(*newer, shown)) append_namelist(newer, shown.c_str(), 0);
  }
  return out;
}

int TryGeneralizedRules(GlobalSymTab *ctx, const char *target, SpecialMacros *sp, TimeRecord *tt,
                        int force, int check_only) {
  // Every candidate is a generalized rule: without one (and nothing to show) there is none to try.
  if (!debug_internals(ctx) && nextlistsym(ctx, 14, nullptr) == nullptr) return 3;
  if (debug_internals(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 488, "%sChecking generalized rules for \"%s\".\n"), indent(ctx),
                target);
  int status = 3;
  std::string t = target;
  std::string text = ext_of(t);
  for (Symbol *rule : candidates(ctx, t, sp)) {
    if (status != 3) break;
    std::string src_ext = rule_source_ext(rule);
    if (debug_internals(ctx))
      ShowMessage(ctx, MSGCAT_GETS(1, 489, "%sChecking implicit rule \".%s%s:\"\n"), indent(ctx),
                  src_ext.c_str(), text.c_str());
    std::string source = base_of(file_of(t)) + (src_ext.empty() ? "" : "." + src_ext);
    if (ctx->builder_type == BUILDER_NMAKE || setting_on(ctx, GS_UNIXPATHS))
      source = dir_of(t) + source;
    // The source is looked for along its search paths and named by the path found.
    const std::string path = ResolveName(ctx, source.c_str(), nullptr);
    bool there = mtime(path.c_str(), nullptr) != 0 || looksym(ctx, source.c_str(), 10, nullptr) != nullptr ||
                 file_state_sym(ctx, path.c_str()) != nullptr ||
                 FindArchiveDecl(ctx, source.c_str(), 2) != nullptr;
    // A missing source is made through the walk by a rule of its own, unless that would close a
    // cycle; one that nothing makes (status 2 or 3) leaves the next rule to try.
    if (!there && (!generalized_rule_makes(ctx, source) || on_check_stack(ctx, source, path))) continue;
    TimeRecord st{0, 0, nullptr};
    NameGuard st_guard{&st};
    int exists = 0;
    int s;
    if (there) {
      s = CheckTarget(ctx, source.c_str(), &st, 1, &exists, check_only);
    } else if (tt->time != 0 && ctx->role != ROLE_SLAVE) {
      // The target exists: the missing source is first only checked, with the target's time
      // standing in for its own, and made only when it would be (and with it the target); else
      // it is as new as the target and the rule compares it so.
      st.time = tt->time;
      st.seq = tt->seq;
      s = CheckTarget(ctx, source.c_str(), &st, 0, &exists, 1);
      if (s == 1 && check_only) {
        status = 1;
        break;
      }
      if (s == 1) {
        st.time = 0;
        st.seq = 0;
        s = CheckTarget(ctx, source.c_str(), &st, 0, &exists);
      }
    } else {
      s = CheckTarget(ctx, source.c_str(), &st, 0, &exists, check_only);
    }
    if (!there && (s == 2 || s == 3)) continue;
    // A source that was not there and is made for the rule goes again at the end of the build.
    if (!exists && !check_only && (s == 1 || s == 5)) defsym(ctx, path.c_str(), 16);
    if (s == 3 && exists) s = 0;
    if (s == 4 || s == 5) {
      status = s;
      break;
    }
    if (s == 0 || s == 1) {
      if (!in_list(sp->newer_list, path))
        IsDependentNewer(ctx, path.c_str(), &st, target, tt, &sp->newer_list);
      set_text(&sp->source, path);
      if (!in_list(sp->all_list, path)) append_namelist(&sp->all_list, path.c_str(), 0);
      rebuild_all(sp);
      set_text(&sp->target, target);
      status = make_or_check(ctx, rule, target, sp, tt, force, check_only);
    }
  }
  if (debug_internals(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 490, "%sDone checking generalized rules for \"%s\".\n"),
                indent(ctx), target);
  return status;
}

int TryDefaultRule(GlobalSymTab *ctx, const char *target, SpecialMacros *sp, TimeRecord *tt,
                   int check_only) {
  std::string name;
  Symbol *rule = nullptr;
  if (!ctx->no_default_rules) {
    std::string e = ext_of(target);
    name = ".DEFAULT" + (e.empty() ? std::string(".") : e);
    rule = looksym(ctx, name.c_str(), 10, nullptr);
    if (rule == nullptr) {
      name = ".DEFAULT";
      rule = looksym(ctx, name.c_str(), 10, nullptr);
    }
  }
  if (rule == nullptr) {
    // A master without a default rule answers from what its slaves left: a target one of them
    // made is decided, one it is making (or that needs a dependent not yet decided) waits.
    if (ctx->role != ROLE_MASTER) return 3;
    Symbol *own = file_state_sym(ctx, target);
    FileState *fs = own != nullptr ? GetFileState(ctx, own) : nullptr;
    if (fs != nullptr && fs->status == 3) return 0;
    if (fs != nullptr && fs->status == 1) return 1;
    for (NameListNode *n = sp->all_list; n != nullptr; n = n->next) {
      Symbol *d = file_state_sym(ctx, n->text);
      FileState *dfs = d != nullptr ? GetFileState(ctx, d) : nullptr;
      if (dfs != nullptr && dfs->status != 3) return 1;
    }
    return 3;
  }
  if (debug_internals(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 486, "%sChecking %s: rule for target = \"%s\".\n"), indent(ctx),
                name.c_str(), target);
  set_text(&sp->target, target);
  if (sp->all == nullptr) rebuild_all(sp);
  // A .DEFAULT rule runs for a target it is asked to make whatever its times.
  int status = make_or_check(ctx, rule, target, sp, tt, 1, check_only);
  if (debug_internals(ctx))
    ShowMessage(ctx, MSGCAT_GETS(1, 487, "%sDone checking %s: rule for target = \"%s\".\n"),
                indent(ctx), name.c_str(), target);
  return status;
}

int CheckTarget(GlobalSymTab *ctx, const char *name_in, TimeRecord *t, int try_default,
                int *exists, int check_only) {
  return check_target(ctx, name_in, std::strlen(name_in), false, t, try_default, exists,
                      check_only);
}

namespace {

int check_target(GlobalSymTab *ctx, const char *name_in, size_t len, bool plain, TimeRecord *t,
                 int try_default, int *exists, int check_only) {
  BuildYield(ctx);
  // The name without the parentheses around it, copied only when it has them.
  std::unique_ptr<std::string> stripped;
  const char *name = name_in;
  if (!plain && len >= 2 && name_in[0] == '(' && name_in[len - 1] == ')') {
    stripped = std::make_unique<std::string>(name_in + 1, len - 2);
    name = stripped->c_str();
    len -= 2;
  }
  if (debug_internals(ctx)) {
    indent_in(ctx);
    ShowMessage(ctx, MSGCAT_GETS(1, 449, "%sChecking dependency line for target = \"%s\".\n"),
                indent(ctx), name);
  }
  std::vector<CheckedName> &stack = check_stack(ctx);
  int status;
  bool cycle = false;
  for (const CheckedName &s : stack)
    cycle = cycle || (s.len == len && std::memcmp(s.text, name, len) == 0);
  if (cycle) {
    _CRASH(ctx, 10, MSGCAT_GETS(1, 469, "Cycle in dependency tree for target \"%s\""), name);
    status = 4;
  } else {
    stack.push_back(CheckedName{name, len});
    int dummy = 0;
    try {
      status = attempt_target(ctx, name, plain, t, try_default, exists != nullptr ? exists : &dummy,
                              check_only);
    } catch (...) {
      stack.clear();
      throw;
    }
    stack.pop_back();
  }
  if (debug_internals(ctx)) {
    ShowMessage(ctx, MSGCAT_GETS(1, 450, "%sDone checking dependencies for target = \"%s\".\n"),
                indent(ctx), name);
    indent_out(ctx);
  }
  return status;
}

}  // namespace

void ReportTargetStatus(GlobalSymTab *ctx, const char *name, int status) {
  switch (status) {
    case 0:
      ShowMessage(ctx, MSGCAT_GETS(1, 187, "\"%s\" is up to date.\n"), name);
      break;
    case 1:
    case 5:
      break;
    case 2:
    case 3:
      _CRASH(ctx, 10, MSGCAT_GETS(1, 186, "don't know how to build \"%s\""), name);
      break;
    case 4:
      _CRASH(ctx, 5, MSGCAT_GETS(1, 188, "can't complete target \"%s\""), name);
      break;
    default:
      _CRASH(ctx, 9, MSGCAT_GETS(1, 189, "Internal error: status=%d"), status);
  }
}

void OpenBatchFile(GlobalSymTab *ctx) {
  if (ctx->batch_file == nullptr || ctx->batch_stream != nullptr) return;
  std::remove(ctx->batch_file);
  ctx->batch_stream = OpenStreamShared(ctx, ctx->batch_file, "w");
  if (ctx->batch_stream == nullptr)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 40, "Can't create %s %s"),
           ctx->batch_kind != nullptr ? ctx->batch_kind : "", ctx->batch_file);
}

void RunBuild(GlobalSymTab *ctx, NameList targets) {
  if (ctx->role != ROLE_MASTER) GLOBALSETTING(ctx, GS_DEBUG_MASTER, 0);
  if (ctx->role != ROLE_SLAVE) GLOBALSETTING(ctx, GS_DEBUG_SLAVE, 0);
  OpenBatchFile(ctx);
  ctx->lineno = 0;
  NameList list = nullptr;
  ListGuard list_guard{&list};
  // Entries with a value are build scripts named on the command line, not targets. Only words
  // with wildcards expand to file names; a plain word stays a target whether or not it exists.
  for (NameListNode *n = targets; n != nullptr; n = n->next)
    if (n->value == 0) list = add_words_namelist(list, n->text, 0);
  if (list == nullptr) {
    if (debug_internals(ctx))
      ShowMessage(ctx, "%s", MSGCAT_GETS(1, 433, "Trying first explicit target.\n"));
    list = copy_namelist(ctx->first_targets);
  }
  if (list == nullptr) _CRASH(ctx, 3, "%s", MSGCAT_GETS(1, 473, "No target to build"));
  ADDIMPLICITSTAMPS(ctx);
  SUPPLYDEFAULTVERSIONLABELS(ctx);
  RunSpecialTarget(ctx, ".PROLOG");
  GLOBALSETTING(ctx, GS_EPILOG_DUE, 1);
  check_stack(ctx).clear();
  if (ctx->builder_type == BUILDER_MAKE) {
    HashIter it{};
    std::vector<std::string> names;
    for (Symbol *s = walksym(ctx, 10, &it, 0); s != nullptr; s = nextsym(ctx, 10, &it)) {
      bool special = false;
      for (const char *p : {".init", ".deinit", ".prolog", ".epilog", ".default", ".error"})
        special = special || strncasecmp(s->name, p, std::strlen(p)) == 0;
      if (!special) names.emplace_back(s->name);
    }
    for (const std::string &n : names) {
      TimeRecord t{0, 0, nullptr};
      NameGuard t_guard{&t};
      int exists = 0;
      ctx->build_status = static_cast<uint16_t>(CheckTarget(ctx, n.c_str(), &t, 1, &exists));
    }
  } else {
    // A master walks the list again while targets wait for the slaves' results.
    bool complete;
    do {
      complete = true;
      for (NameListNode *n = list; n != nullptr; n = n->next) {
        if (setting_on(ctx, GS_DEBUG_MASTER) || debug_internals(ctx))
          ShowMessage(ctx, MSGCAT_GETS(1, 432, "Attempting Target \"%s\"\n"), n->text);
        TimeRecord t{0, 0, nullptr};
        NameGuard t_guard{&t};
        int exists = 0;
        int st = CheckTarget(ctx, n->text, &t, 1, &exists);
        ctx->build_status = static_cast<uint16_t>(st);
        if (st == 5) complete = false;
        else ReportTargetStatus(ctx, n->text, st);
      }
      if (!complete && ctx->role == ROLE_MASTER) {
        ++ctx->walk_pass;
        WaitForResults(ctx);
      }
    } while (!complete && ctx->role == ROLE_MASTER);
    ReplaySideEffects(ctx, list);
  }
  FREE_NAMELIST(&list);
  FINISH_MAKE(ctx);
}
