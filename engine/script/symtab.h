// Symbol table of the build context: macros, targets and rules, file states, declarations and
// the other named entries a build script makes, each a Symbol of one numbered type.
//
// Storage: one hash table per type (128 buckets, doubling when entries exceed buckets), made on
// first use, with the primary Symbol as the entry's user area; types 14, 36 and 37 are ordered
// lists in creation order instead. Further records of a double-colon target are allocated apart
// and chained behind the primary one through next/prev. Types 1, 42 and 43 (and the other
// case-keeping types 2, 4-8 and 16) are keyed by the name as written and looked up case-sensitively;
// every other hash type is keyed by the upper-cased name, and types 10, 15 and 20 keep a private
// copy of the name as first written; list types compare names without regard to case.
//
// Values by type: 1, 38, 42, 43 owned text (1, 42, 43 may be swapped out to the value list under
// attribute 25); 10, 14, 23, 24 RuleInfo; 15, 39 the position of a FileState node in the value
// list; 22, 40 a NameList; 26, 27, 41 a 16-bit number; others see the records below.
//
//   void INITSYM(GlobalSymTab *ctx)            fills a zeroed context (exported)
//   void FreeSymTab(GlobalSymTab *ctx)         releases the context and clears its task row
//   TypeRow *gettyperow(ctx, type)             fatal 9 (message 429) for a type without a row
//   int  getsymtab(ctx, type, HashTable **t, Symbol **head)   1 hash type, 0 list type
//   Symbol *newsym(ctx, name, type), looksym(ctx, name, type, after), defsym(ctx, name, type)
//   void resetsym(ctx, sym), freesym(ctx, sym), delsyms(ctx, attr)
//   Symbol *walksym(ctx, type, HashIter *it, int load), nextsym(ctx, type, it)
//   Symbol *nextlistsym(ctx, type, sym)
//   void setsymstr(ctx, name, text, type), setsymint(ctx, name, number, type)
//   void swapsymvalue(ctx, sym), loadsymvalue(ctx, sym), swapoutmacros(ctx)
//   FileState *GetFileState(ctx, sym)          valid until the next read of the value list
//   void PutFileState(ctx, sym, const FileState *), SetFileState(ctx, sym, maker, status, seq, time)
//   void AppendOpLine(VList *list, text, flags, const VList *nested), PrependOpLine(...)
//   void AddCallbackOp(VList *list, int where, OpCallback fn, void *arg)
//   char *OpLineText(OpLine *rec)              the inline text; null for a callback record
//   OpLine *CopyOpLine(const OpLine *rec)      one allocation with the text
//   void FreeOpList(VList *list)
//   Symbol *looksymprefix(ctx, prefix, type, Symbol **cursor, const char **dot)
//   Symbol *matchsym(ctx, name, type, Symbol **cursor, SymCompare compare)
//   Symbol *looksymext(ctx, filename, type)   whole name, base name, ".ext", ".name", ""
//   void AddSymRegex(ctx, name, pattern, type, int append)   fatal 6 (message 485) on a bad pattern
//   Symbol *DirCacheGet(ctx, dir)              null while GS_KEEPDIR is off
//   void DirCacheFill(Symbol *sym), DirCacheFlush(ctx)
//   const DirEntryRec *DirCacheFind(Symbol *sym, const char *filename)
//   void RuleBracketTexts(Symbol *sym, char *out1, char *out2, size_t size)
//   void symtab_drop_keyword_tables()          the library-wide tables the readers make
#ifndef TEV_ENGINE_SCRIPT_SYMTAB_H
#define TEV_ENGINE_SCRIPT_SYMTAB_H

#include <cstdint>
#include <string>

#include "engine/base/bigset.h"
#include "engine/base/hashtab.h"
#include "engine/base/namelist.h"
#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

constexpr int SYM_TYPES = 45;     // type numbers 0..44
constexpr int SYM_ATTR_BYTES = 12;  // bigset_area_size(0, 44)

// Attribute bits that are not types.
enum : int {
  ATTR_SINGLE_COLON = 0,
  ATTR_MASTER_REF = 9,
  ATTR_DOUBLE_COLON = 11,
  ATTR_SHARED_OPS = 12,
  ATTR_INIT_FILE = 13,
  ATTR_SWAPPED = 25,
};

struct Symbol {
  Symbol *prev;
  Symbol *next;
  BigSet attrs;                         // over 0..44, bits in attr_bits
  uint8_t attr_bits[SYM_ATTR_BYTES];
  char *name;
  void *value;                          // while ATTR_SWAPPED: the node position (uintptr_t)
};

struct TypeRow {
  uint16_t type;
  Symbol *head;      // list types
  HashTable *table;  // hash types, made on first use
};

struct RuleInfo {
  uint16_t kind;
  uint16_t u1;
  uint16_t u2;
  VList deps;
  NameList names1;
  NameList names2;
  VList ops;
};

struct FileState {
  uint16_t status;   // 0 not examined, 1 being made by a slave, 2 failed, 3 decided
  uint32_t maker;    // 1 this builder or its master, 2 a slave
  uint16_t seq;
  uint32_t time;     // DosTime
  uint16_t spare;
  VList names;
  void *owned;
};

typedef void (*OpCallback)(GlobalSymTab *ctx, void *arg);
typedef int (*SymCompare)(const char *symbol_name, const char *name);

struct RegexProgram;

// One compiled expression of a type-36 or type-37 pattern list.
struct RegexChain {
  RegexChain *next;
  RegexProgram *prog;
};

// One entry of a cached directory listing, as the directory search gave it.
struct DirEntryRec {
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[256];
};

constexpr int DIR_CHUNK_ENTRIES = 10;

struct DirChunk {
  DirChunk *next;
  uint16_t count;
  DirEntryRec recs[DIR_CHUNK_ENTRIES];
};

// The value of a type-20 symbol: the entries in chunks, and capacity pointers sorted by name.
struct DirListing {
  uint16_t count;
  uint16_t capacity;
  DirChunk *chunks;
  DirEntryRec **entries;  // capacity pointers behind the header
};

struct OpLine {
  OpCallback callback;   // null for a text line
  void *arg;
  uint32_t flags;
  VList nested;
  void *scripts;         // local input scripts, null when none
  char *text;
  // the text follows inline
};

enum : uint32_t {
  OP_IGNORE = 0x1,
  OP_SILENT = 0x4,
  OP_KEEPWORKING = 0x80,
  OP_GROUP = 0x200,
  OP_SCRIPTS = 0x400,
  OP_FOREACH = 0x800,
};

extern "C" void INITSYM(GlobalSymTab *ctx);
void FreeSymTab(GlobalSymTab *ctx);
TypeRow *gettyperow(GlobalSymTab *ctx, int type);
int getsymtab(GlobalSymTab *ctx, int type, HashTable **table, Symbol **head);
Symbol *newsym(GlobalSymTab *ctx, const char *name, int type);
Symbol *looksym(GlobalSymTab *ctx, const char *name, int type, Symbol *after);
// A name and its upper-case key, made on the first look-up that needs it, so that several
// look-ups of one name (its file state, its rule, its new file state) convert it once. The name
// must outlive the SymKey.
struct SymKey {
  explicit SymKey(const char *n) : name(n) {}
  SymKey(const SymKey &) = delete;
  SymKey &operator=(const SymKey &) = delete;
  const char *name;
  const char *upper = nullptr;  // small, large.c_str(), or null until made
  bool hashed = false;          // hash holds the hashes of upper
  HashKey hash;
  char small[256];
  std::string large;
};
// looksym(ctx, key->name, type, nullptr) and newsym(ctx, key->name, type), with the key made once.
Symbol *looksym_keyed(GlobalSymTab *ctx, SymKey *key, int type);
Symbol *newsym_keyed(GlobalSymTab *ctx, SymKey *key, int type);
// looksym_keyed, and newsym_keyed when it finds none (made is then true), with one look-up of a
// hash type's table.
Symbol *looksym_or_newsym_keyed(GlobalSymTab *ctx, SymKey *key, int type, bool *made);
Symbol *defsym(GlobalSymTab *ctx, const char *name, int type);
// The symbol of the name, or one made as defsym makes it when there is none (a found symbol is
// not reset), with one look-up of the table.
Symbol *looksym_or_define(GlobalSymTab *ctx, const char *name, int type);
// The name's file state (type 15), found or made as looksym_or_define does, then set as
// SetFileState sets it: a new one is written once, with the values.
Symbol *DefineFileState(GlobalSymTab *ctx, const char *name, uint32_t maker, int status, int seq,
                        uint32_t time);
Symbol *DefineFileStateKeyed(GlobalSymTab *ctx, SymKey *key, uint32_t maker, int status, int seq,
                             uint32_t time);
void resetsym(GlobalSymTab *ctx, Symbol *sym);
void freesym(GlobalSymTab *ctx, Symbol *sym);
void delsyms(GlobalSymTab *ctx, int attr);
// How many times symbols of a table were freed (freesym, delsyms, FreeSymTab): a symbol kept
// by pointer is still there while the count stays as it was.
// How many times a file state's record was written over (SetFileState, PutFileState): a copy of
// a record read while the count stays as it was (and the symbol's record is the same) is still
// what GetFileState would give. Both counts are read inline: the walk asks them for every name.
namespace symtab_counts {
extern uint32_t frees, state_rewrites;
}
inline uint32_t symtab_free_count() { return __atomic_load_n(&symtab_counts::frees, __ATOMIC_RELAXED); }
inline uint32_t filestate_rewrite_count() {
  return __atomic_load_n(&symtab_counts::state_rewrites, __ATOMIC_RELAXED);
}
Symbol *walksym(GlobalSymTab *ctx, int type, HashIter *it, int load);
Symbol *nextsym(GlobalSymTab *ctx, int type, HashIter *it);
Symbol *nextlistsym(GlobalSymTab *ctx, int type, Symbol *sym);
void setsymstr(GlobalSymTab *ctx, const char *name, const char *text, int type);
void setsymint(GlobalSymTab *ctx, const char *name, int number, int type);
void swapsymvalue(GlobalSymTab *ctx, Symbol *sym);
void loadsymvalue(GlobalSymTab *ctx, Symbol *sym);
void swapoutmacros(GlobalSymTab *ctx);
FileState *GetFileState(GlobalSymTab *ctx, Symbol *sym);
void PutFileState(GlobalSymTab *ctx, Symbol *sym, const FileState *fs);
void SetFileState(GlobalSymTab *ctx, Symbol *sym, uint32_t maker, int status, int seq,
                  uint32_t time);
void AppendOpLine(VList *list, const char *text, uint32_t flags, const VList *nested);
void PrependOpLine(VList *list, const char *text, uint32_t flags, const VList *nested);
void AddCallbackOp(VList *list, int where, OpCallback fn, void *arg);
char *OpLineText(OpLine *rec);
OpLine *CopyOpLine(const OpLine *rec);
void FreeOpList(VList *list);
Symbol *looksymprefix(GlobalSymTab *ctx, const char *prefix, int type, Symbol **cursor,
                      const char **dot);
Symbol *matchsym(GlobalSymTab *ctx, const char *name, int type, Symbol **cursor,
                 SymCompare compare);
Symbol *looksymext(GlobalSymTab *ctx, const char *filename, int type);
void AddSymRegex(GlobalSymTab *ctx, const char *name, const char *pattern, int type, int append);
Symbol *DirCacheGet(GlobalSymTab *ctx, const char *dir);
void DirCacheFill(Symbol *sym);
const DirEntryRec *DirCacheFind(Symbol *sym, const char *filename);
void DirCacheFlush(GlobalSymTab *ctx);
void RuleBracketTexts(Symbol *sym, char *out1, char *out2, size_t size);
void symtab_drop_keyword_tables();

#endif
