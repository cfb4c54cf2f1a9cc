// Services of the engine's later passes that the script readers call, with their final
// interfaces. Until the pass that owns one is built, its body does what is sound for a script
// that does not use it (said at each one).
//
//   Symbol *FindArchiveDecl(ctx, name, mask)   the type-21 declaration of the name (the part
//        before "(") or of its extension, when its kind has a bit of mask; else null
//   char *RevisionOptionText(ctx, name)        the revision option of $& and $&& (allocated),
//        null when the name has no version-control archive: null until archives are read
//   int  ParseFootprintMethod(ctx, text)       1 when the .Footprint body was understood
//        (engine/make/footprint.cc)
//   void SlaveStartup(ctx, void **out)         a distributed slave waits for a job and reads its
//        build script (engine/script/readmf.cc)
#ifndef TEV_ENGINE_SCRIPT_RDHOOKS_H
#define TEV_ENGINE_SCRIPT_RDHOOKS_H

#include <cstdint>

#include "engine/make/globsym.h"

struct Symbol;

Symbol *FindArchiveDecl(GlobalSymTab *ctx, const char *name, uint16_t mask);
char *RevisionOptionText(GlobalSymTab *ctx, const char *name);
int ParseFootprintMethod(GlobalSymTab *ctx, const char *text);
void SlaveStartup(GlobalSymTab *ctx, void **out);

#endif
