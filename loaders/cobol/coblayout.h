// Data item layout: lengths, offsets and OCCURS expansions of data description entries from
// their clauses (codes 141 to 155).
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

// With a level-number token a new item starts; without one the pending item is ended.
int16_t cobofset_new_item(KP_SYMBOL *level);
int16_t cobofset_set_clause(KP_SYMBOL *token, int16_t clause);
