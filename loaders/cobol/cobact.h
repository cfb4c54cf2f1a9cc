// Grammar actions of the COBOL main grammar (cob232) and the IDENTIFICATION DIVISION grammar
// (iden32): the pushes of the division, CICS and SQL grammars, the end of the parse, and the
// statements and Program of the identification division.
#pragma once
#include <cstdint>

#include "runtime/kpparse.h"

int16_t p_cob232_action(void *parser_or_stamp, int16_t rule);
int16_t p_iden32_action(void *parser_or_stamp, int16_t rule);

// Flags of the main grammar actions, set at every file start.
extern int16_t cob_copybook;       // no IDENTIFICATION DIVISION seen (yet): a copybook
extern int16_t cob_copybook_data;  // a copybook that began with data entries
extern int16_t cob_end_pending;    // the end of the parse has not run

// Checks that the token is a level number (1-49, 66, 77, 88, one or two digits); message 674
// (severity 5) when it is not. 1 or 0.
int16_t cobolst1_check_level(KP_SYMBOL *token);

// The value-stack entry k below the top of the rule being reduced; null when the rule has no
// such symbol.
inline KP_SYMBOL *cob_below(KP_PIB *p, int k) {
  if (!p || !p->r2 || !p->vtop || k < 0 || p->rule < 0 || p->rule >= p->nr2 || k >= p->r2[p->rule]) return nullptr;
  return p->vtop[-k];
}
