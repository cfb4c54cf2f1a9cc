// Implicit stamps and the stamp commands. At the start of a run every target and generalized
// rule with operation lines and a footprint method gets one callback operation after its text
// lines that stamps the freshly built file; %ObjStamp and %ExeStamp stamp a named file with the
// sources and attributes given on their command line.
//
//   void ADDIMPLICITSTAMPS(ctx)   (exported)
//   int  ImplicitObjStamp / ImplicitExeStamp / ImplicitEAStamp(ctx, rule, status, SpecialMacros *)
//        the previous status when it is not 0, else the stamp's result
//   int  RunCallbackOp(ctx, OpLine *, rule, status, SpecialMacros *)   runs a callback operation:
//        an implicit stamp gets the rule, the status and the target's macros; another callback
//        runs as it is; the operation's status
//   int  ObjStampCommand(ctx, args), ExeStampCommand(ctx, args)   0, or 1 without a target; a
//        stamp failure ends the build (exit 5)
//   void ParseStampArguments(NameList words, srcs, defs, refs, char **text)   words after the target
//   void ResolveSourceTimes(ctx, HashTable **table, ignore_path)   times of entries without one;
//        unfound names are left out; keys become lower case (and lose directories when ignoring)
#ifndef TEV_ENGINE_MAKE_STAMPCMD_H
#define TEV_ENGINE_MAKE_STAMPCMD_H

#include "engine/base/hashtab.h"
#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

struct Symbol;
struct OpLine;
struct SpecialMacros;

int ObjStampCommand(GlobalSymTab *ctx, const char *args);
int ExeStampCommand(GlobalSymTab *ctx, const char *args);

extern "C" void ADDIMPLICITSTAMPS(GlobalSymTab *ctx);
int ImplicitObjStamp(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp);
int ImplicitExeStamp(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp);
int ImplicitEAStamp(GlobalSymTab *ctx, Symbol *rule, int status, SpecialMacros *sp);
int RunCallbackOp(GlobalSymTab *ctx, OpLine *op, Symbol *rule, int status, SpecialMacros *sp);
void ParseStampArguments(NameList words, HashTable **srcs, HashTable **defs, HashTable **refs,
                         char **text);
void ResolveSourceTimes(GlobalSymTab *ctx, HashTable **table, int ignore_path);

#endif
