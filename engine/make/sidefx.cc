// Side-effect recording of a slave: nothing is recorded until the slave side is in place.
#include "engine/make/sidefx.h"

void RecordSideEffect(GlobalSymTab *, const char *) {}
