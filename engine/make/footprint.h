// Footprint methods and comparison: which files carry footprints (the .Footprint declarations,
// symbols of type 24 whose RuleInfo u1 holds the method), the cache of footprints read (symbols
// of type 18 holding a FootprintCacheRecord), and the question the out-of-date decision asks for
// a target and one dependent: does the target's footprint still match?
//
//   int  ParseFootprintMethod(ctx, text)          1 when the directive body was understood
//   int  GetFootprintMethod(ctx, name, uint16_t *method)   1 and the method, else 0
//   int  FootprintCheck(ctx, target sym or null, method, dependent, target file)
//        0 the recorded time equals the present one, 1 no decision, 2 out of date
//   void GetTargetAttributes(sym, defs, refs, char **text)   "-c ", "-def ", "-ref " attributes
//   void DropCachedFootprint(ctx, name), DropAllCachedFootprints(ctx)   origin 1 records
//   void StoreCachedFootprint(ctx, name, origin, Symbol **out, stamp, text, defs, refs, srcs)
//   void ReportStampError(ctx, file, code)       ends the build (exit 5) for codes 1 to 5
//   int  WriteFootprintMethods(ctx, writer, user)   1 all written, 0 the writer refused a line
//   int  FootprintVerdict(ctx, dep, dep exists, target, verdict)   the out-of-date verdict after
//        the footprint had its say
//   void FreeFootprintCacheValue(void *value)   releases a type-18 record's inner parts
#ifndef TEV_ENGINE_MAKE_FOOTPRINT_H
#define TEV_ENGINE_MAKE_FOOTPRINT_H

#include <cstdint>

#include "engine/base/hashtab.h"
#include "engine/make/globsym.h"

struct Symbol;

// The value of a type-18 symbol.
struct FootprintCacheRecord {
  uint16_t origin;  // 1 read by the footprint check, 0 made by the consistency check
  uint32_t stamp;
  char *text;
  HashTable *defs;
  HashTable *refs;
  HashTable *srcs;
};

typedef int (*FootprintWriter)(const char *text, void *user);

int ParseFootprintMethod(GlobalSymTab *ctx, const char *text);
int GetFootprintMethod(GlobalSymTab *ctx, const char *name, uint16_t *method);
int FootprintCheck(GlobalSymTab *ctx, Symbol *target, uint16_t method, const char *dep,
                   const char *target_file);
void GetTargetAttributes(Symbol *target, HashTable **defs, HashTable **refs, char **text);
void DropCachedFootprint(GlobalSymTab *ctx, const char *name);
void DropAllCachedFootprints(GlobalSymTab *ctx);
void StoreCachedFootprint(GlobalSymTab *ctx, const char *name, uint16_t origin, Symbol **out,
                          uint32_t stamp, char *text, HashTable *defs, HashTable *refs,
                          HashTable *srcs);
void ReportStampError(GlobalSymTab *ctx, const char *file, int code);
int WriteFootprintMethods(GlobalSymTab *ctx, FootprintWriter writer, void *user);
int FootprintVerdict(GlobalSymTab *ctx, const char *dep, int dep_exists, const char *target,
                     int verdict);
void FreeFootprintCacheValue(void *value);
int footprint_ignores_path(uint16_t method);

#endif
