// Data item store. Without data items nothing is pending at the end of a source.
#include "cobitems.h"

int16_t cobofset_end_items() { return 1; }
int16_t cobofset_end_clauses() { return 1; }
int16_t cobofset_map_links() { return 1; }
void cobofset_reset() {}
