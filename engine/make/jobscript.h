// The job build script that a distributed master hands to a slave for one target: the directives
// in force, the archive, footprint and path declarations, the target with its operation lines
// and every target they run with %do, the special targets, and the macro definitions the lines
// use. The slave reads it back as an ordinary build script.
//
//   JobWriter                     a writer of plain texts: write(arg, text) returns 0 when the
//                                 text was written, non-zero when it failed
//   int WriteJobDirectives(ctx, w)   number of sections that failed (0: all written)
//   int WriteJobTargets(ctx, target, rule, with_cd, w, NameList *done)   0, or 1 on a failed
//        write; with_cd writes the "%cd" to the master's directory first; done collects the
//        names of the %do targets written (each is written once; the caller frees the list)
//   int WriteJobMacros(ctx, w, skip_level3, only_referenced)   0, or 1 on a failed write
//   void ClearMacroReferences(ctx)   clears the referenced mark of every macro
#ifndef TEV_ENGINE_MAKE_JOBSCRIPT_H
#define TEV_ENGINE_MAKE_JOBSCRIPT_H

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

struct Symbol;

typedef int (*JobWriteFn)(void *arg, const char *text);

struct JobWriter {
  JobWriteFn write;
  void *arg;
};

int WriteJobDirectives(GlobalSymTab *ctx, JobWriter *w);
int WriteJobTargets(GlobalSymTab *ctx, const char *target, Symbol *rule, int with_cd,
                    JobWriter *w, NameList *done);
int WriteJobMacros(GlobalSymTab *ctx, JobWriter *w, int skip_level3, int only_referenced);
void ClearMacroReferences(GlobalSymTab *ctx);

#endif
