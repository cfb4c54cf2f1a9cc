// Stamp commands: accepted and successful until the footprint writer is in place.
#include "engine/make/stampcmd.h"

int ObjStampCommand(GlobalSymTab *, const char *) { return 0; }
int ExeStampCommand(GlobalSymTab *, const char *) { return 0; }
