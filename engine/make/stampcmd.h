// The stamp commands of operation lines: "%ObjStamp" and "%ExeStamp" write footprints into an
// object module or an executable. args is the text after the command word; the result is the
// command's status (0 success).
#ifndef TEV_ENGINE_MAKE_STAMPCMD_H
#define TEV_ENGINE_MAKE_STAMPCMD_H

#include "engine/make/globsym.h"

int ObjStampCommand(GlobalSymTab *ctx, const char *args);
int ExeStampCommand(GlobalSymTab *ctx, const char *args);

#endif
