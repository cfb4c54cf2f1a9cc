// Data item layout. Without data description entries there is no item to lay out.
#include "coblayout.h"

int16_t cobofset_new_item(KP_SYMBOL *) { return 1; }
int16_t cobofset_set_clause(KP_SYMBOL *, int16_t) { return 1; }
