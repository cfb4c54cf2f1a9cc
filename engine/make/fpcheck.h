// Footprint consistency check: before an executable is stamped, the footprints of everything it
// is linked from are gathered and compared. Every source should have had the same time for all
// the parts built from it, and no part should refer to a name with a lower number than another
// part defines it with; disagreements are warnings. The merged tables become the executable's
// own footprint. Object libraries among the dependents are scanned module by module.
//
// Tables (FootprintTable, engine/make/fprec.h), each made on first use:
//   deps       one entry per contributor name (entries' user pointers point at its keys)
//   mdefs, mrefs, msrcs   merged definitions, references and sources with their first contributor
//   conflicts  name -> the contributor and value (time 0) or time (source) that disagreed
//
//   void CollectDependentFootprints(ctx, ignore_path, deps, mdefs, mrefs, msrcs, conflicts)
//   void MergeDefsRefs(contributor, defs, refs, mdefs, mrefs, conflicts)
//   void AddSourceTime(contributor, msrcs, name, time, conflicts)
//   int  ScanLibraryFootprints(ctx, library, ignore_path, contributor, deps, mdefs, mrefs, msrcs,
//                              conflicts, int *add_self)   0 scanned, else the walker's error
//   void FillMissingUsers(target, deps, mdefs, mrefs, conflicts)
//   int  ReportConflicts(ctx, deps, mdefs, msrcs, conflicts)   0
//   std::string FindSourceFile(ctx, name)   the name, or the first .SOURCE directory holding it;
//                                           "" when it is nowhere
#ifndef TEV_ENGINE_MAKE_FPCHECK_H
#define TEV_ENGINE_MAKE_FPCHECK_H

#include <cstdint>
#include <string>

#include "engine/base/hashtab.h"
#include "engine/make/globsym.h"

void CollectDependentFootprints(GlobalSymTab *ctx, int ignore_path, HashTable **deps,
                                HashTable **mdefs, HashTable **mrefs, HashTable **msrcs,
                                HashTable **conflicts);
void MergeDefsRefs(const char *contributor, HashTable *defs, HashTable *refs, HashTable **mdefs,
                   HashTable **mrefs, HashTable **conflicts);
void AddSourceTime(const char *contributor, HashTable **msrcs, const char *name, uint32_t time,
                   HashTable **conflicts);
int ScanLibraryFootprints(GlobalSymTab *ctx, const char *library, int ignore_path,
                          const char *contributor, HashTable **deps, HashTable **mdefs,
                          HashTable **mrefs, HashTable **msrcs, HashTable **conflicts,
                          int *add_self);
void FillMissingUsers(const char *target, HashTable **deps, HashTable **mdefs, HashTable **mrefs,
                      HashTable **conflicts);
int ReportConflicts(GlobalSymTab *ctx, HashTable *deps, HashTable *mdefs, HashTable *msrcs,
                    HashTable *conflicts);
std::string FindSourceFile(GlobalSymTab *ctx, const std::string &name);
const char *DependentKey(HashTable **deps, const char *name);

#endif
