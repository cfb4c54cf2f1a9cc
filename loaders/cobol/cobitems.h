// Data item store: DataField and ConditionalValue records with their relationships, and the
// links of CICS maps to their symbolic map data.
#pragma once
#include <cstdint>

// End of a source: the pending item and the clauses that wait for the end.
int16_t cobofset_end_items();
int16_t cobofset_end_clauses();
int16_t cobofset_map_links();
void cobofset_reset();
