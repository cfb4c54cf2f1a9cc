// Grammar actions of the DB2 loader: p_db2_action for the main grammar (table file
// p_tevdb2.pdf), p_subdb2_action for the sub-select grammar subdb2 (p_subdb2.pdf).
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

struct KP_PIB;

int16_t p_db2_action(void *parser_or_stamp, int16_t rule);
int16_t p_subdb2_action(void *parser_or_stamp, int16_t rule);

// The value k places below the top of the reduced rule, or null outside the rule.
KP_SYMBOL *db2_below(KP_PIB *p, int k);
