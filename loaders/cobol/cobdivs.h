// Grammar actions of the ENVIRONMENT, DATA and PROCEDURE DIVISION grammars (envi32, data32,
// proc32) and of the REPORT SECTION (rept32), and the level-number check of data entries.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

int16_t p_envi32_action(void *parser_or_stamp, int16_t rule);
int16_t p_data32_action(void *parser_or_stamp, int16_t rule);
int16_t p_proc32_action(void *parser_or_stamp, int16_t rule);
int16_t p_rept32_action(void *parser_or_stamp, int16_t rule);
// 0 when it asked for a period before the token, else 1.
int16_t cob232lx_level_number(int16_t value_kind, KP_SYMBOL *token);
// Start of a source: the flags of the division actions cleared.
void cobdivs_reset();
