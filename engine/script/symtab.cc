// Symbol table of the build context, and the set-up and release of a whole context.
#include "engine/script/symtab.h"

#include "engine/make/footprint.h"
#include "engine/make/memtime.h"
#include "engine/script/argread.h"
#include "engine/script/condline.h"
#include "engine/script/heredoc.h"
#include "engine/script/readmf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/dbcs.h"
#include "engine/base/eregex.h"
#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/make/distq.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkfile.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "platform/plat_file.h"

namespace {

// The rows of the type index, in the order in which a symbol's row is found from its attributes.
constexpr int kRowTypes[] = {1, 10, 14, 15, 16, 18, 19, 20, 21, 23, 24, 22,
                             26, 39, 40, 27, 38, 36, 37, 41, 42, 43, 17};
constexpr int kRows = sizeof kRowTypes / sizeof kRowTypes[0];

BigSet *g_list_types;  // {14, 36, 37}, library-wide

bool is_list_type(int type) { return bigset_member(type, g_list_types) != 0; }

bool keeps_case(GlobalSymTab *ctx, int type) { return bigset_member(type, ctx->case_types) != 0; }

// Types whose name is a private copy as first written: targets and file states print as
// written, and a cached directory is read under the name as written (Linux names keep case).
bool private_name(int t) { return t == 10 || t == 15 || t == 20; }

// The room for the private name in the block of the entry that holds the primary symbol sym.
char *name_room(Symbol *sym) { return hashtab_spare(reinterpret_cast<HashEntry *>(sym) - 1); }

// A target's entry also holds the room of its rule's record, behind the private name: one
// allocation for the entry, its key, the name and the record.
constexpr int kRuleInEntry = 10;

// The bytes a new entry of the type holds behind its key for the symbol named name.
size_t spare_of(int type, const char *name) {
  size_t n = std::strlen(name) + 1;
  if (type == kRuleInEntry) n += alignof(RuleInfo) - 1 + sizeof(RuleInfo);
  return n;
}

// The room of the rule record in the entry of sym, a symbol of the given type: null but for the
// primary symbol of a target (whose entry was made with it). The private name first written there
// stays as it was, so the record lies just behind it.
RuleInfo *rule_room(Symbol *sym, int type) {
  if (type != kRuleInEntry || sym->prev != nullptr) return nullptr;
  char *name = name_room(sym);
  if (name == nullptr) return nullptr;
  auto at = reinterpret_cast<uintptr_t>(name + std::strlen(name) + 1);
  at = (at + alignof(RuleInfo) - 1) & ~static_cast<uintptr_t>(alignof(RuleInfo) - 1);
  return reinterpret_cast<RuleInfo *>(at);
}

bool is_rule_type(int t) { return t == 10 || t == 14 || t == 23 || t == 24; }

// A target named .DEFAULT... makes the default-rule look-ups worth doing.
void note_default_rule(GlobalSymTab *ctx, const char *name, int type) {
  if (type == 10 && name[0] == '.' && strncasecmp(name, ".DEFAULT", 8) == 0)
    ctx->no_default_rules = false;
}

// The key of a name in a table of the given type: the name as written for a type that keeps
// case, else its upper-case copy, made on first need and kept for the name's later look-ups.
const char *key_of(GlobalSymTab *ctx, int type, SymKey *k) {
  if (keeps_case(ctx, type)) return k->name;
  if (k->upper == nullptr) {
    if (mb_strupr_copy(k->small, k->name, sizeof k->small) < sizeof k->small) {
      k->upper = k->small;
    } else {
      k->large = k->name;
      dbcs_strupr(k->large.data());
      k->upper = k->large.c_str();
    }
  }
  return k->upper;
}

// The upper-case key of a name with its hashes, made on first need (for a type that does not
// keep case).
const HashKey *hashed_key_of(GlobalSymTab *ctx, int type, SymKey *k) {
  if (!k->hashed) {
    hashtab_key(key_of(ctx, type, k), &k->hash);
    k->hashed = true;
  }
  return &k->hash;
}

// The type whose row holds the symbol: the first row type among its attributes.
int type_of(const Symbol *sym) {
  for (int t : kRowTypes)
    if (bigset_member(t, &sym->attrs)) return t;
  return 0;
}

uintptr_t pos_of(const Symbol *sym) { return reinterpret_cast<uintptr_t>(sym->value); }

// Reads the node at a position of a list (the data are valid until the next read).
void *read_at(VList *list, uint32_t pos, VListNode *node) {
  if (pos == 0) return nullptr;
  VListNode before{};
  before.next = pos;
  void *data = vl_next(list, &before);
  *node = before;
  return data;
}

// Whether the swap file is about to be removed with nothing on it that points to memory.
bool swap_holds_nothing_to_free(const GlobalSymTab *ctx, bool op_lines) {
  return ctx->vmfile.discarding && !(op_lines ? ctx->op_scripts_attached : ctx->owned_file_states);
}

void free_rule(GlobalSymTab *ctx, RuleInfo *r, bool release) {
  vl_free(&r->deps);
  FREE_NAMELIST(&r->names1);
  FREE_NAMELIST(&r->names2);
  if (swap_holds_nothing_to_free(ctx, true))
    r->ops.first = r->ops.last = 0;
  else
    FreeOpList(&r->ops);
  if (release) mem_free(r);
}

void empty_filestate(GlobalSymTab *ctx, Symbol *sym) {
  if (swap_holds_nothing_to_free(ctx, false)) return;
  FileState *fs = GetFileState(ctx, sym);
  if (fs == nullptr) return;
  FileState copy = *fs;
  vl_free(&copy.names);
  mem_free_null(&copy.owned);
}

void free_chunks(DirListing *l) {
  for (DirChunk *c = l->chunks; c != nullptr;) {
    DirChunk *next = c->next;
    mem_free(c);
    c = next;
  }
  l->chunks = nullptr;
}

void free_listing(DirListing *l) {
  if (l == nullptr) return;
  free_chunks(l);
  mem_free(l);
}

// Releases what a symbol's value owns.
void freesymvalue(GlobalSymTab *ctx, Symbol *sym) {
  if (bigset_member(16, &sym->attrs) || bigset_member(ATTR_SWAPPED, &sym->attrs)) return;
  int type = type_of(sym);
  if (is_rule_type(type)) {
    if (sym->value != nullptr) {
      auto *r = static_cast<RuleInfo *>(sym->value);
      // A shared operation list is released through the record that made it.
      if (bigset_member(ATTR_SHARED_OPS, &sym->attrs)) r->ops.first = r->ops.last = 0;
      free_rule(ctx, r, r != rule_room(sym, type));
    }
  } else if (type == 15 || type == 39) {
    if (sym->value != nullptr) empty_filestate(ctx, sym);
  } else if (type == 22 || type == 40) {
    auto list = static_cast<NameList>(sym->value);
    FREE_NAMELIST(&list);
  } else if (type == 1 || type == 38 || type == 42 || type == 43) {
    mem_free(sym->value);
  } else if (type == 36 || type == 37) {
    for (auto *c = static_cast<RegexChain *>(sym->value); c != nullptr;) {
      RegexChain *next = c->next;
      mem_free(c->prog);
      mem_free(c);
      c = next;
    }
  } else if (type == 20) {
    free_listing(static_cast<DirListing *>(sym->value));
  } else if (type == 18 || type == 19 || type == 21) {
    // The footprint and member-cache records own inner parts; the record itself is a block.
    if (type == 18) FreeFootprintCacheValue(sym->value);
    if (type == 19) FreeLibraryCacheValue(sym->value);
    mem_free(sym->value);
  }
  sym->value = nullptr;
}

// Free callback of every symbol table: releases the chain behind a deleted entry.
void freesymchain(void *table_user, void *entry_user) {
  GlobalSymTab *ctx = *static_cast<GlobalSymTab **>(table_user);
  auto *sym = static_cast<Symbol *>(entry_user);
  while (sym != nullptr && sym->name != nullptr) {
    Symbol *next = sym->next;
    int type = type_of(sym);
    if (sym->value != nullptr) freesymvalue(ctx, sym);
    bool apart = sym->prev != nullptr;
    if (private_name(type) && (apart || sym->name != name_room(sym))) mem_free(sym->name);
    std::memset(static_cast<void *>(sym), 0, sizeof *sym);
    if (apart) mem_free(sym);
    sym = next;
  }
}

// The entry of a name's key in a type's table. A new entry of a type with a private name holds
// that name in its own block (one allocation for the entry, its key and the name): name_room.
HashEntry *enter_key(GlobalSymTab *ctx, HashTable *table, int type, SymKey *key, bool *made) {
  if (!private_name(type)) {
    const long before = table->count;
    HashEntry *e = hashtab_enter(table, key_of(ctx, type, key));
    *made = table->count != before;
    return e;
  }
  const size_t spare = spare_of(type, key->name);
  if (keeps_case(ctx, type)) return hashtab_enter_spare(table, key_of(ctx, type, key), spare, made);
  return hashtab_enter_spare_key(table, hashed_key_of(ctx, type, key), spare, made);
}

// The private name of a symbol just entered: in the entry's block when it was made there.
char *private_copy(Symbol *sym, const char *name, bool made) {
  char *room = made ? name_room(sym) : nullptr;
  if (room == nullptr) return mem_strdup(name);
  std::strcpy(room, name);
  return room;
}

// The set bigset_init(0, SYM_TYPES - 1) makes in the symbol (its bits in attr_bits, right behind
// it), holding the type.
void init_attrs(Symbol *sym, int type) {
  static_assert(sizeof sym->attr_bits == SYM_ATTR_BYTES, "the area bigset_init clears");
  sym->attrs.lo = 0;
  sym->attrs.hi = SYM_TYPES - 1;
  sym->attrs.bits = sym->attr_bits;
  std::memset(sym->attr_bits, 0, sizeof sym->attr_bits);
  if (type >= 0 && type < SYM_TYPES) sym->attr_bits[type / 8] |= static_cast<uint8_t>(1u << (type % 8));
}

char *pattern_in(const char *dir, const char *name) {
  std::string s = dir != nullptr ? std::string(dir) + "/" + name : std::string(name);
  return mem_strdup(s.c_str());
}

}  // namespace

void INITSYM(GlobalSymTab *ctx) {
  ctx->start_time = static_cast<int32_t>(std::time(nullptr));
  ctx->no_default_rules = true;
  globalsettings_init(&ctx->settings);
  ctx->role = ROLE_NONE;
  ctx->default_batch = mem_strdup("script");
  ctx->debug_indent_ptr = ctx->debug_indent + sizeof ctx->debug_indent - 1;
  SetTaskContext(ctx);
  ctx->idle_cb = EngineMessagePump;
  ctx->input = &ctx->input_base;
  ctx->out_stream = stdout;
  ctx->err_stream = stderr;
  ctx->lines_active = 1;
  ctx->path_seps = mem_strdup("\\/");
  ctx->program_name = mem_strdup("Build");
  char *t = GetTempDir();
  char *s = GetSwapDir();
  ctx->lis_pattern = pattern_in(t, "lis_%04x.tmp");
  ctx->swap_pattern = pattern_in(s, "swap%04x.tmp");
  ctx->temp_pattern = pattern_in(t, "temp%04x.tmp");
  ctx->virt_pattern = pattern_in(t, "virt%04x.tmp");
  mem_free(t);
  mem_free(s);
  ctx->builder_type = BUILDER_NATIVE;
  ctx->build_status = 6;
  GLOBALSETTING(ctx, GS_SIGNON, 1);
  GLOBALSETTING(ctx, GS_SHELL, 1);
  ctx->cmp_threshold = 1;
  ctx->walk_pass = 1;
  ctx->jobs_per_slave = 5;
  ctx->compiled_stream = stdout;
  ctx->deps_path_mode = 1;
  ctx->member_case = 1;
  ctx->cond = &ctx->cond_base;
  ctx->cond_base.active = 1;

  ctx->type_rows = static_cast<TypeRow *>(mem_calloc(kRows + 1, sizeof(TypeRow)));
  ctx->type_table = static_cast<TypeRow **>(mem_calloc(SYM_TYPES, sizeof(TypeRow *)));
  for (int i = 0; i < kRows; ++i) {
    int type = kRowTypes[i];
    if (type < 0 || type >= SYM_TYPES)
      _CRASH(ctx, 9, MSGCAT_GETS(1, 712, "Internal error:  symbol type %d cannot be indexed"),
             type);
    ctx->type_rows[i].type = static_cast<uint16_t>(type);
    ctx->type_table[type] = &ctx->type_rows[i];
  }
  bigset_create(0, SYM_TYPES - 1, &ctx->case_types);
  // Temporary files to delete (16) and files to remove at the end (17) are paths: their names
  // keep their case too.
  bigset_add_list(ctx->case_types, 11, 1, 2, 4, 5, 6, 7, 8, 16, 17, 42, 43);
  if (g_list_types == nullptr) bigset_create_list(&g_list_types, 3, 14, 36, 37);

  vm_open(ctx->virt_pattern, &ctx->vmfile, vm_build_error);
  vl_init(&ctx->vmfile, &ctx->values);
  vl_init(&ctx->vmfile, &ctx->envlist);
  vl_init(&ctx->vmfile, &ctx->runlist);
}

uint32_t symtab_counts::frees = 0;
uint32_t symtab_counts::state_rewrites = 0;

void FreeSymTab(GlobalSymTab *ctx) {
  if (ctx == nullptr) return;
  __atomic_add_fetch(&symtab_counts::frees, 1, __ATOMIC_RELAXED);
  // The swap file is closed and removed below: the lists on it are emptied without their room
  // being given back node by node.
  if (ctx->vmfile.name != nullptr) ctx->vmfile.discarding = true;
  if (ctx->type_rows != nullptr) {
    for (int i = 0; i < kRows; ++i) {
      TypeRow &row = ctx->type_rows[i];
      if (is_list_type(row.type)) {
        while (row.head != nullptr) freesym(ctx, row.head);
      } else if (row.table != nullptr) {
        hashtab_destroy(row.table);
        row.table = nullptr;
      }
    }
  }
  StopArgReader(ctx);
  vl_free(&ctx->values);
  vl_free(&ctx->envlist);
  vl_free(&ctx->runlist);
  if (ctx->side_effects != nullptr) {
    vl_free(ctx->side_effects);
    mem_free_null(&ctx->side_effects);
  }
  // A build still attached to a queue directory leaves it: its files and unfinished jobs go.
  // A slave with another build cycle to come hands its handle on instead.
  if (ctx->job_queue != nullptr) {
    if (ctx->keep_job_queue)
      KeepJobQueue(ctx->job_queue);
    else
      DETACHDISTQ(ctx->job_queue);
    ctx->job_queue = nullptr;
  }
  FreeIntervalTimers(&ctx->periodic);
  FreeIntervalTimers(&ctx->periodic_held);
  // A line pushed back by the reader and never taken goes with its context.
  DiscardPushback(ctx);
  // A failure while the swap file is given up cannot end a build that is being released.
  ctx->vmfile.callback = nullptr;
  if (ctx->vmfile.name != nullptr) vm_close(&ctx->vmfile);
  for (char **text : {&ctx->batch_file, &ctx->batch_kind, &ctx->default_batch, &ctx->dosbox_tag,
                      &ctx->out_name, &ctx->err_name, &ctx->path_seps, &ctx->program_name,
                      &ctx->lis_pattern, &ctx->swap_pattern, &ctx->temp_pattern,
                      &ctx->virt_pattern, &ctx->shell_text, &ctx->default_version,
                      &ctx->queue_dir, &ctx->builtins_read, &ctx->toolsini_read,
                      &ctx->scan_output, &ctx->scan_config, &ctx->pushback_text, &ctx->vcsid,
                      &ctx->rebuild_list})
    mem_free_null(text);
  for (NameList *list : {&ctx->first_targets, &ctx->precious, &ctx->memswap_cmds,
                         &ctx->check_stack})
    FREE_NAMELIST(list);
  bigset_free(&ctx->case_types);
  mem_free_null(&ctx->type_rows);
  mem_free_null(&ctx->type_table);
  globalsettings_free(&ctx->settings);
  CondForgetContext(ctx);
  while (ctx->cond != nullptr && ctx->cond != &ctx->cond_base) {
    CondStack *up = ctx->cond->prev;
    mem_free(ctx->cond);
    ctx->cond = up;
  }
  if (GETGLOBALSYMTABPTR() == ctx) ClearTaskContext();
  mem_free(ctx);
  symtab_drop_keyword_tables();
}

void symtab_drop_keyword_tables() {
  // The readers' keyword tables are made by the script passes; none exists yet.
}

TypeRow *gettyperow(GlobalSymTab *ctx, int type) {
  TypeRow *row = (type >= 0 && type < SYM_TYPES && ctx->type_table != nullptr)
                     ? ctx->type_table[type]
                     : nullptr;
  if (row == nullptr)
    _CRASH(ctx, 9, MSGCAT_GETS(1, 429, "Internal error:  symbol type %d is not in TypeTable[]"),
           type);
  return row;
}

int getsymtab(GlobalSymTab *ctx, int type, HashTable **table, Symbol **head) {
  TypeRow *row = gettyperow(ctx, type);
  if (is_list_type(type)) {
    *table = nullptr;
    *head = row->head;
    return 0;
  }
  if (row->table == nullptr) {
    row->table = hashtab_create(128, 1, sizeof(Symbol), sizeof(GlobalSymTab *), nullptr,
                                freesymchain);
    if (row->table != nullptr) *static_cast<GlobalSymTab **>(hashtab_user(row->table)) = ctx;
  }
  *table = row->table;
  *head = nullptr;
  return 1;
}

Symbol *newsym(GlobalSymTab *ctx, const char *name, int type) {
  SymKey key(name);
  return newsym_keyed(ctx, &key, type);
}

Symbol *newsym_keyed(GlobalSymTab *ctx, SymKey *key, int type) {
  const char *name = key->name;
  if (name == nullptr)
    _CRASH(ctx, 9, "%s", MSGCAT_GETS(1, 484, "Internal error:  newsym() - no name specified."));
  TypeRow *row = gettyperow(ctx, type);
  Symbol *sym;
  if (is_list_type(type)) {
    sym = static_cast<Symbol *>(mem_calloc(1, sizeof(Symbol)));
    Symbol **link = &row->head;
    Symbol *last = nullptr;
    while (*link != nullptr) {
      last = *link;
      link = &(*link)->next;
    }
    *link = sym;
    sym->prev = last;
    sym->name = mem_strdup(name);
  } else {
    HashTable *table;
    Symbol *head;
    getsymtab(ctx, type, &table, &head);
    bool made;
    HashEntry *e = enter_key(ctx, table, type, key, &made);
    note_default_rule(ctx, name, type);
    sym = static_cast<Symbol *>(hashtab_data(e));
    std::memset(static_cast<void *>(sym), 0, sizeof *sym);
    sym->name = private_name(type) ? private_copy(sym, name, made) : e->key;
  }
  sym->next = nullptr;
  init_attrs(sym, type);
  sym->value = nullptr;
  return sym;
}

namespace {

Symbol *lookup(GlobalSymTab *ctx, SymKey *key, int type, Symbol *after) {
  const char *name = key->name;
  if (name == nullptr)
    _CRASH(ctx, 9, "%s", MSGCAT_GETS(1, 483, "Internal error:  looksym() - no name specified."));
  Symbol *found = nullptr;
  HashTable *table;
  Symbol *head;
  // Most look-ups ask a table that exists and is empty (no .SOURCE paths, no footprint methods).
  TypeRow *row = (type >= 0 && type < SYM_TYPES && ctx->type_table != nullptr) ? ctx->type_table[type]
                                                                              : nullptr;
  const bool keep = keeps_case(ctx, type);
  // Only a hashed type's row has a table: the one getsymtab would give, without asking for the
  // row again.
  HashTable *made = row != nullptr && after == nullptr ? row->table : nullptr;
  if (made != nullptr && made->count == 0) {
    // nothing to find
  } else if (made != nullptr) {
    HashEntry *e = keep ? *hashtab_lookup(made, key->name)
                        : *hashtab_lookup_key(made, hashed_key_of(ctx, type, key));
    if (e != nullptr) found = static_cast<Symbol *>(hashtab_data(e));
  } else if (getsymtab(ctx, type, &table, &head)) {
    if (after != nullptr) {
      found = after->next;
    } else if (table != nullptr && table->count > 0) {
      HashEntry *e = *hashtab_lookup(table, key_of(ctx, type, key));
      if (e != nullptr) found = static_cast<Symbol *>(hashtab_data(e));
    }
  } else {
    for (Symbol *s = after != nullptr ? after->next : head; s != nullptr; s = s->next)
      if (dbcs_stricmp(s->name, name) == 0) {
        found = s;
        break;
      }
  }
  if (found != nullptr && bigset_member(ATTR_SWAPPED, &found->attrs)) loadsymvalue(ctx, found);
  if (keep) {
    if (found != nullptr && ctx->role == ROLE_MASTER) bigset_add(ATTR_MASTER_REF, &found->attrs);
    if (found == nullptr && QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS))
      _SHOWERROR(ctx, MSGCAT_GETS(1, 683, "Warning:  reference to undefined macro \"%s\".\n"),
                 name);
  }
  return found;
}

}  // namespace

Symbol *looksym(GlobalSymTab *ctx, const char *name, int type, Symbol *after) {
  SymKey key(name);
  return lookup(ctx, &key, type, after);
}

Symbol *looksym_keyed(GlobalSymTab *ctx, SymKey *key, int type) {
  return lookup(ctx, key, type, nullptr);
}

namespace {

// The symbol of the name with one look-up of its table; one it makes is set up as newsym sets it
// up, and made tells the caller to reset it. Without a table to look in, defsym makes it (made
// stays false: it is reset already).
Symbol *find_or_make(GlobalSymTab *ctx, SymKey *key, int type, bool *made) {
  const char *name = key->name;
  *made = false;
  HashTable *table = nullptr;
  Symbol *head;
  // The table getsymtab would give, without asking for the row again, when it is made already
  // (only a hashed type's row has one).
  const TypeRow *row = type >= 0 && type < SYM_TYPES && ctx->type_table != nullptr
                           ? ctx->type_table[type]
                           : nullptr;
  if (row != nullptr && row->table != nullptr) table = row->table;
  if (name == nullptr || keeps_case(ctx, type) ||
      (table == nullptr && !getsymtab(ctx, type, &table, &head)) || table == nullptr) {
    Symbol *sym = lookup(ctx, key, type, nullptr);
    return sym != nullptr ? sym : defsym(ctx, name, type);
  }
  // One entry of the table: the one there, or a new one.
  bool is_new;
  HashEntry *e = enter_key(ctx, table, type, key, &is_new);
  note_default_rule(ctx, name, type);
  auto *sym = static_cast<Symbol *>(hashtab_data(e));
  if (!is_new) {
    if (bigset_member(ATTR_SWAPPED, &sym->attrs)) loadsymvalue(ctx, sym);
    return sym;
  }
  std::memset(static_cast<void *>(sym), 0, sizeof *sym);
  sym->name = private_name(type) ? private_copy(sym, name, true) : e->key;
  sym->next = nullptr;
  init_attrs(sym, type);
  sym->value = nullptr;
  *made = true;
  return sym;
}

}  // namespace

Symbol *looksym_or_newsym_keyed(GlobalSymTab *ctx, SymKey *key, int type, bool *made) {
  *made = false;
  HashTable *table = nullptr;
  Symbol *head;
  // The table getsymtab gives, taken from its row when it is made already.
  TypeRow *row = type >= 0 && type < SYM_TYPES && ctx->type_table != nullptr ? ctx->type_table[type]
                                                                           : nullptr;
  const bool have = row != nullptr && row->table != nullptr && !is_list_type(type);
  if (have) table = row->table;
  if (key->name == nullptr || keeps_case(ctx, type) ||
      (!have && !getsymtab(ctx, type, &table, &head)) || table == nullptr) {
    Symbol *sym = lookup(ctx, key, type, nullptr);
    if (sym != nullptr) return sym;
    *made = true;
    return newsym_keyed(ctx, key, type);
  }
  // One entry of the table: the one there, or a new one made as newsym_keyed makes it.
  bool is_new;
  HashEntry *e = enter_key(ctx, table, type, key, &is_new);
  auto *sym = static_cast<Symbol *>(hashtab_data(e));
  if (!is_new) {
    if (bigset_member(ATTR_SWAPPED, &sym->attrs)) loadsymvalue(ctx, sym);
    return sym;
  }
  note_default_rule(ctx, key->name, type);
  std::memset(static_cast<void *>(sym), 0, sizeof *sym);
  sym->name = private_name(type) ? private_copy(sym, key->name, true) : e->key;
  sym->next = nullptr;
  init_attrs(sym, type);
  sym->value = nullptr;
  *made = true;
  return sym;
}

Symbol *looksym_or_define(GlobalSymTab *ctx, const char *name, int type) {
  bool made;
  SymKey key(name);
  Symbol *sym = find_or_make(ctx, &key, type, &made);
  if (made) resetsym(ctx, sym);
  return sym;
}

Symbol *DefineFileState(GlobalSymTab *ctx, const char *name, uint32_t maker, int status, int seq,
                        uint32_t time) {
  SymKey key(name);
  return DefineFileStateKeyed(ctx, &key, maker, status, seq, time);
}

Symbol *DefineFileStateKeyed(GlobalSymTab *ctx, SymKey *key, uint32_t maker, int status, int seq,
                             uint32_t time) {
  bool made;
  Symbol *sym = find_or_make(ctx, key, 15, &made);
  if (!made) {
    SetFileState(ctx, sym, maker, status, seq, time);
    return sym;
  }
  // The record a reset appends, with the values in place: the node SetFileState would rewrite.
  FileState fs{};
  vl_init(&ctx->vmfile, &fs.names);
  if (maker != 0xFFFFFFFFu) fs.maker = maker;
  if (status != -1) fs.status = static_cast<uint16_t>(status);
  if (seq != -1) fs.seq = static_cast<uint16_t>(seq);
  if (time != 0xFFFFFFFFu) fs.time = time;
  vl_append(&ctx->values, sizeof fs, &fs);
  sym->value = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->values.last));
  return sym;
}

Symbol *defsym(GlobalSymTab *ctx, const char *name, int type) {
  Symbol *sym = looksym(ctx, name, type, nullptr);
  if (sym == nullptr) sym = newsym(ctx, name, type);
  resetsym(ctx, sym);
  return sym;
}

void resetsym(GlobalSymTab *ctx, Symbol *sym) {
  const BigSet *a = &sym->attrs;
  // The attribute bits, read once: nothing below changes them but the removals it makes.
  const uint64_t types = bigset_word(a);
  auto is = [types](int t) { return ((types >> t) & 1) != 0; };
  if (is(16) || is(20)) return;
  if (is(1)) {
    if (!bigset_member(ATTR_SWAPPED, a)) mem_free(sym->value);
    bigset_remove(ATTR_SWAPPED, &sym->attrs);
    sym->value = nullptr;
  }
  if (is(10) || is(14) || is(23) || is(24)) {
    auto *r = static_cast<RuleInfo *>(sym->value);
    if (r != nullptr) {
      if (bigset_member(ATTR_SHARED_OPS, a)) r->ops.first = r->ops.last = 0;
      free_rule(ctx, r, false);
    } else {
      // Every field is set below. A target's record (a symbol whose type_of is 10) goes in the
      // room its entry has for it: no other record is there, the one once there was the value.
      r = rule_room(sym, is(kRuleInEntry) && !is(1) ? kRuleInEntry : 0);
      if (r == nullptr) r = static_cast<RuleInfo *>(mem_alloc(sizeof(RuleInfo)));
    }
    if (is(ATTR_SHARED_OPS)) bigset_remove(ATTR_SHARED_OPS, &sym->attrs);
    r->kind = 2;
    r->u1 = r->u2 = 0;
    vl_init(&ctx->vmfile, &r->deps);
    vl_init(&ctx->vmfile, &r->ops);
    r->names1 = r->names2 = nullptr;
    sym->value = r;
  }
  if (is(15) || is(39)) {
    FileState fs{};
    vl_init(&ctx->vmfile, &fs.names);
    vl_append(&ctx->values, sizeof fs, &fs);
    sym->value = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->values.last));
  }
  if (is(18) || is(19) || is(21)) {
    // The footprint, member-cache and declaration records: zeroed blocks their readers fill.
    if (sym->value == nullptr) {
      sym->value = mem_calloc(1, 64);
    } else {
      if (is(18)) FreeFootprintCacheValue(sym->value);
      if (is(19)) FreeLibraryCacheValue(sym->value);
      std::memset(sym->value, 0, 64);
    }
  }
  if (is(40) || is(22)) {
    auto list = static_cast<NameList>(sym->value);
    FREE_NAMELIST(&list);
    sym->value = nullptr;
  }
}

void freesym(GlobalSymTab *ctx, Symbol *sym) {
  if (sym == nullptr || sym->name == nullptr) return;
  __atomic_add_fetch(&symtab_counts::frees, 1, __ATOMIC_RELAXED);
  int type = type_of(sym);
  TypeRow *row = gettyperow(ctx, type);
  if (is_list_type(type)) {
    if (row->head == sym) row->head = sym->next;
    if (sym->prev != nullptr) sym->prev->next = sym->next;
    if (sym->next != nullptr) sym->next->prev = sym->prev;
    freesymvalue(ctx, sym);
    mem_free(sym->name);
    std::memset(static_cast<void *>(sym), 0, sizeof *sym);
    mem_free(sym);
    return;
  }
  std::string name = sym->name;  // the key is formed from the name before anything is freed
  SymKey key(name.c_str());
  if (row->table != nullptr) hashtab_delete(row->table, key_of(ctx, type, &key));
}

void delsyms(GlobalSymTab *ctx, int attr) {
  if (ctx->type_rows == nullptr) return;
  __atomic_add_fetch(&symtab_counts::frees, 1, __ATOMIC_RELAXED);
  for (int i = 0; i < kRows; ++i) {
    TypeRow &row = ctx->type_rows[i];
    if (is_list_type(row.type)) {
      for (Symbol *s = row.head; s != nullptr;) {
        Symbol *next = s->next;
        if (bigset_member(attr, &s->attrs)) freesym(ctx, s);
        s = next;
      }
    } else if (row.table != nullptr) {
      HashIter it{};
      for (HashEntry *e = hashtab_next(row.table, &it); e != nullptr;
           e = hashtab_next(row.table, &it)) {
        auto *s = static_cast<Symbol *>(hashtab_data(e));
        if (bigset_member(attr, &s->attrs)) hashtab_delete(row.table, e->key);
      }
    }
  }
}

Symbol *walksym(GlobalSymTab *ctx, int type, HashIter *it, int load) {
  HashTable *table;
  Symbol *head;
  if (!getsymtab(ctx, type, &table, &head)) {
    _CRASH(ctx, 9, MSGCAT_GETS(1, 189, "Internal error: status=%d"), type);
    return nullptr;
  }
  if (table == nullptr) return nullptr;
  HashEntry *e = hashtab_next(table, it);
  if (e == nullptr) return nullptr;
  auto *sym = static_cast<Symbol *>(hashtab_data(e));
  if (load && bigset_member(ATTR_SWAPPED, &sym->attrs)) loadsymvalue(ctx, sym);
  return sym;
}

Symbol *nextsym(GlobalSymTab *ctx, int type, HashIter *it) { return walksym(ctx, type, it, 1); }

Symbol *nextlistsym(GlobalSymTab *ctx, int type, Symbol *sym) {
  Symbol *s = sym != nullptr ? sym->next : gettyperow(ctx, type)->head;
  if (s != nullptr && bigset_member(ATTR_SWAPPED, &s->attrs)) loadsymvalue(ctx, s);
  return s;
}

void setsymstr(GlobalSymTab *ctx, const char *name, const char *text, int type) {
  Symbol *sym = looksym(ctx, name, type, nullptr);
  if (sym == nullptr) sym = newsym(ctx, name, type);
  char *copy = mem_strdup(text);
  mem_free(sym->value);
  sym->value = copy;
}

void setsymint(GlobalSymTab *ctx, const char *name, int number, int type) {
  Symbol *sym = defsym(ctx, name, type);
  sym->value = reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint16_t>(number)));
}

void swapsymvalue(GlobalSymTab *ctx, Symbol *sym) {
  if (sym->value == nullptr || bigset_member(ATTR_SWAPPED, &sym->attrs)) return;
  auto *text = static_cast<char *>(sym->value);
  size_t len = std::strlen(text) + 1;
  if (len > 0xFFFF || vl_append(&ctx->values, static_cast<uint16_t>(len), text) != 0) return;
  bigset_add(ATTR_SWAPPED, &sym->attrs);
  mem_free(text);
  sym->value = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->values.last));
}

void loadsymvalue(GlobalSymTab *ctx, Symbol *sym) {
  VListNode node;
  void *data = read_at(&ctx->values, static_cast<uint32_t>(pos_of(sym)), &node);
  if (data == nullptr) return;
  void *block = mem_alloc(node.len);
  std::memcpy(block, data, node.len);
  sym->value = block;
  bigset_remove(ATTR_SWAPPED, &sym->attrs);
}

void swapoutmacros(GlobalSymTab *ctx) {
  if (ctx->type_table == nullptr) return;
  for (int type : {1, 43, 42}) {
    HashIter it{};
    for (Symbol *s = walksym(ctx, type, &it, 0); s != nullptr; s = walksym(ctx, type, &it, 0))
      swapsymvalue(ctx, s);
  }
}

FileState *GetFileState(GlobalSymTab *ctx, Symbol *sym) {
  VListNode node;
  return static_cast<FileState *>(read_at(&ctx->values, static_cast<uint32_t>(pos_of(sym)), &node));
}

void PutFileState(GlobalSymTab *ctx, Symbol *sym, const FileState *fs) {
  VListNode node;
  if (read_at(&ctx->values, static_cast<uint32_t>(pos_of(sym)), &node) == nullptr) return;
  if (fs->owned != nullptr) ctx->owned_file_states = true;
  __atomic_add_fetch(&symtab_counts::state_rewrites, 1, __ATOMIC_RELAXED);
  vl_rewrite(&ctx->values, &node, fs);
}

void SetFileState(GlobalSymTab *ctx, Symbol *sym, uint32_t maker, int status, int seq,
                  uint32_t time) {
  VListNode node;
  auto *cur = static_cast<FileState *>(read_at(&ctx->values, static_cast<uint32_t>(pos_of(sym)), &node));
  if (cur == nullptr) return;
  FileState fs = *cur;
  if (maker != 0xFFFFFFFFu) fs.maker = maker;
  if (status != -1) fs.status = static_cast<uint16_t>(status);
  if (seq != -1) fs.seq = static_cast<uint16_t>(seq);
  if (time != 0xFFFFFFFFu) fs.time = time;
  __atomic_add_fetch(&symtab_counts::state_rewrites, 1, __ATOMIC_RELAXED);
  vl_rewrite(&ctx->values, &node, &fs);
}

namespace {

// Operation-line records up to this size are made on the stack to be written.
constexpr size_t kStackOp = 512;

// An operation-line record with its text inline, in one block of header + text + NUL.
OpLine *make_op(const char *text, uint32_t flags, const VList *nested, size_t *size) {
  size_t len = text != nullptr ? std::strlen(text) + 1 : 0;
  *size = sizeof(OpLine) + len;
  auto *rec = static_cast<OpLine *>(mem_calloc(1, *size));
  rec->flags = flags;
  if (nested != nullptr) rec->nested = *nested;
  if (len != 0) std::memcpy(rec + 1, text, len);
  return rec;
}

}  // namespace

void AppendOpLine(VList *list, const char *text, uint32_t flags, const VList *nested) {
  // A record of the usual size is made on the stack, as make_op would make it.
  const size_t len = text != nullptr ? std::strlen(text) + 1 : 0;
  if (sizeof(OpLine) + len <= kStackOp) {
    alignas(OpLine) unsigned char block[kStackOp];
    std::memset(block, 0, sizeof(OpLine));
    auto *rec = reinterpret_cast<OpLine *>(block);
    rec->flags = flags;
    if (nested != nullptr)
      rec->nested = *nested;
    else
      vl_init(list->vf, &rec->nested);
    if (len != 0) std::memcpy(rec + 1, text, len);
    vl_append(list, static_cast<uint16_t>(sizeof(OpLine) + len), rec);
    return;
  }
  size_t size;
  OpLine *rec = make_op(text, flags, nested, &size);
  if (nested == nullptr) vl_init(list->vf, &rec->nested);
  vl_append(list, static_cast<uint16_t>(size), rec);
  mem_free(rec);
}

void PrependOpLine(VList *list, const char *text, uint32_t flags, const VList *nested) {
  size_t size;
  OpLine *rec = make_op(text, flags, nested, &size);
  if (nested == nullptr) vl_init(list->vf, &rec->nested);
  vl_insert_first(list, static_cast<uint16_t>(size), rec);
  mem_free(rec);
}

void AddCallbackOp(VList *list, int where, OpCallback fn, void *arg) {
  OpLine rec{};
  rec.callback = fn;
  rec.arg = arg;
  vl_init(list->vf, &rec.nested);
  if (where == 0) {
    vl_insert_first(list, sizeof rec, &rec);
    return;
  }
  VListNode node;
  for (void *d = vl_first(list, &node); d != nullptr; d = vl_next(list, &node)) {
    if (static_cast<OpLine *>(d)->callback != nullptr) {
      vl_insert_before(list, &node, sizeof rec, &rec);
      return;
    }
  }
  vl_append(list, sizeof rec, &rec);
}

char *OpLineText(OpLine *rec) {
  if (rec->callback != nullptr) return nullptr;
  rec->text = reinterpret_cast<char *>(rec + 1);
  return rec->text;
}

OpLine *CopyOpLine(const OpLine *rec) {
  size_t len = rec->callback == nullptr ? std::strlen(reinterpret_cast<const char *>(rec + 1)) + 1
                                        : 0;
  auto *copy = static_cast<OpLine *>(mem_alloc(sizeof(OpLine) + len));
  std::memcpy(static_cast<void *>(copy), rec, sizeof(OpLine) + len);
  copy->text = len != 0 ? reinterpret_cast<char *>(copy + 1) : nullptr;
  return copy;
}

void FreeOpList(VList *list) {
  // Nested lists are collected first: every read replaces the shared node buffer.
  std::vector<VList> nested;
  std::vector<LocalScript *> scripts;
  VListNode node;
  for (void *d = vl_first(list, &node); d != nullptr; d = vl_next(list, &node)) {
    auto *rec = static_cast<OpLine *>(d);
    if (rec->flags & (OP_GROUP | OP_SCRIPTS | OP_FOREACH)) nested.push_back(rec->nested);
    if ((rec->flags & OP_SCRIPTS) && rec->scripts != nullptr)
      scripts.push_back(static_cast<LocalScript *>(rec->scripts));
  }
  for (VList &l : nested) FreeOpList(&l);
  for (LocalScript *s : scripts) FreeLocalScripts(s);
  vl_free(list);
}

Symbol *looksymprefix(GlobalSymTab *ctx, const char *prefix, int type, Symbol **cursor,
                      const char **dot) {
  const char *p = prefix != nullptr ? prefix : "";
  size_t n = std::strlen(p);
  auto fits = [&](Symbol *s) {
    if (s->name == nullptr || std::strlen(s->name) < n) return false;
    std::string head(s->name, n);
    if (dbcs_stricmp(head.c_str(), p) != 0) return false;
    char after = s->name[n];
    if (after != 0 && after != '.') return false;
    *dot = after == '.' ? s->name + n : nullptr;
    return true;
  };
  Symbol *found = nullptr;
  *dot = nullptr;
  HashTable *table;
  Symbol *head;
  if (getsymtab(ctx, type, &table, &head)) {
    HashIter it{};
    for (Symbol *s = walksym(ctx, type, &it, 1); s != nullptr; s = walksym(ctx, type, &it, 1))
      if (fits(s)) {
        found = s;
        break;
      }
  } else {
    for (Symbol *s = *cursor != nullptr ? (*cursor)->next : head; s != nullptr; s = s->next)
      if (fits(s)) {
        found = s;
        break;
      }
  }
  *cursor = found;
  return found;
}

Symbol *matchsym(GlobalSymTab *ctx, const char *name, int type, Symbol **cursor,
                 SymCompare compare) {
  Symbol *found = nullptr;
  HashTable *table;
  Symbol *head;
  if (getsymtab(ctx, type, &table, &head)) {
    if (table != nullptr) {
      HashEntry *e = *hashtab_lookup(table, name);
      if (e != nullptr) {
        found = static_cast<Symbol *>(hashtab_data(e));
      } else {
        HashIter it{};
        for (Symbol *s = walksym(ctx, type, &it, 1); s != nullptr; s = walksym(ctx, type, &it, 1))
          if (compare(s->name, name) == 0) {
            found = s;
            break;
          }
      }
    }
  } else {
    for (Symbol *s = *cursor != nullptr ? (*cursor)->next : head; s != nullptr; s = s->next)
      if (compare(s->name, name) == 0) {
        found = s;
        break;
      }
  }
  *cursor = found;
  return found;
}

Symbol *looksymext(GlobalSymTab *ctx, const char *filename, int type) {
  Symbol *s = looksym(ctx, filename, type, nullptr);
  if (s != nullptr) return s;
  const char *base = std::strrchr(filename, '/');
  base = base != nullptr ? base + 1 : filename;
  if ((s = looksym(ctx, base, type, nullptr)) != nullptr) return s;
  const char *ext = std::strrchr(base, '.');
  if (ext != nullptr) {
    if ((s = looksym(ctx, ext, type, nullptr)) != nullptr) return s;
  } else if (std::strlen(base) <= 3) {
    std::string dotted = std::string(".") + base;
    if ((s = looksym(ctx, dotted.c_str(), type, nullptr)) != nullptr) return s;
  }
  return looksym(ctx, "", type, nullptr);
}

void AddSymRegex(GlobalSymTab *ctx, const char *name, const char *pattern, int type, int append) {
  Symbol *sym = looksym(ctx, name, type, nullptr);
  if (sym == nullptr) sym = newsym(ctx, name, type);
  if (!append) {
    freesymvalue(ctx, sym);
    sym->value = nullptr;
  }
  RegexProgram *prog = nullptr;
  const char *error = regex_compile(pattern, &prog, 0);
  if (error != nullptr) {
    _CRASH(ctx, 6, MSGCAT_GETS(1, 485, "Regular expression error, %s (%s)"), error, pattern);
    return;
  }
  auto *node = static_cast<RegexChain *>(mem_calloc(1, sizeof(RegexChain)));
  node->prog = prog;
  RegexChain **link = reinterpret_cast<RegexChain **>(&sym->value);
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
}

Symbol *DirCacheGet(GlobalSymTab *ctx, const char *dir) {
  if (!QUERYGLOBALSETTING(ctx, GS_KEEPDIR)) return nullptr;
  Symbol *sym = defsym(ctx, dir, 20);
  DirCacheFill(sym);
  return sym;
}

void DirCacheFill(Symbol *sym) {
  if (!bigset_member(20, &sym->attrs)) return;
  auto *l = static_cast<DirListing *>(sym->value);
  if (l != nullptr && l->count != 0) return;
  DirListing head{};
  if (l != nullptr) {
    head = *l;
    free_chunks(&head);
  }
  uint16_t count = 0;
  std::string pattern = std::string(sym->name) + "/*.*";
  FindRecord f;
  for (int r = dir_first(pattern.c_str(), 0x37, &f); r == 0; r = dir_next(&f)) {
    if (head.chunks == nullptr || head.chunks->count == DIR_CHUNK_ENTRIES) {
      auto *c = static_cast<DirChunk *>(mem_calloc(1, sizeof(DirChunk)));
      c->next = head.chunks;
      head.chunks = c;
    }
    DirEntryRec &e = head.chunks->recs[head.chunks->count++];
    e.attr = f.attr;
    e.time = f.time;
    e.date = f.date;
    e.size = f.size;
    size_t n = strnlen(f.name, sizeof e.name - 1);
    std::memcpy(e.name, f.name, n);
    e.name[n] = 0;
    ++count;
  }
  if (l == nullptr || l->capacity < count) {
    uint16_t capacity = static_cast<uint16_t>(count / DIR_CHUNK_ENTRIES * DIR_CHUNK_ENTRIES +
                                              DIR_CHUNK_ENTRIES);
    mem_free(l);
    l = static_cast<DirListing *>(
        mem_calloc(1, sizeof(DirListing) + capacity * sizeof(DirEntryRec *)));
    l->capacity = capacity;
  }
  l->entries = reinterpret_cast<DirEntryRec **>(l + 1);
  l->chunks = head.chunks;
  l->count = 0;
  for (DirChunk *c = l->chunks; c != nullptr; c = c->next)
    for (uint16_t i = 0; i < c->count; ++i) l->entries[l->count++] = &c->recs[i];
  std::sort(l->entries, l->entries + l->count, [](const DirEntryRec *a, const DirEntryRec *b) {
    return dbcs_stricmp(a->name, b->name) < 0;
  });
  sym->value = l;
}

const DirEntryRec *DirCacheFind(Symbol *sym, const char *filename) {
  auto *l = static_cast<DirListing *>(sym->value);
  if (l == nullptr || l->count == 0) return nullptr;
  const char *base = std::strrchr(filename, '/');
  base = base != nullptr ? base + 1 : filename;
  size_t lo = 0, hi = l->count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = dbcs_stricmp(l->entries[mid]->name, base);
    if (c == 0) return l->entries[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

void DirCacheFlush(GlobalSymTab *ctx) {
  if (!QUERYGLOBALSETTING(ctx, GS_KEEPDIR)) return;
  HashIter it{};
  for (Symbol *s = nextsym(ctx, 20, &it); s != nullptr; s = nextsym(ctx, 20, &it))
    if (s->value != nullptr) static_cast<DirListing *>(s->value)->count = 0;
}

void RuleBracketTexts(Symbol *sym, char *out1, char *out2, size_t size) {
  out1[0] = out2[0] = 0;
  auto *r = static_cast<RuleInfo *>(sym->value);
  if (r == nullptr) return;
  auto pick = [&](NameList list, char *out) {
    for (NameListNode *n = list; n != nullptr; n = n->next) {
      size_t len = std::strlen(n->text);
      if (len >= 2 && n->text[0] == '[' && n->text[len - 1] == ']') {
        size_t inner = len - 2 < size - 1 ? len - 2 : size - 1;
        std::memcpy(out, n->text + 1, inner);
        out[inner] = 0;
        return;
      }
    }
  };
  pick(r->names1, out1);
  pick(r->names2, out2);
}
