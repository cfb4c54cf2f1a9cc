// Conditional scopes, flow statements and control-flow resolution. Without a procedure division
// there is no flow: no scope, no unreachable statement.
#include "cobflow.h"

int16_t parasect_flow(int16_t, KP_SYMBOL *, int16_t) { return 1; }
int16_t parasect_scope(int16_t, uint32_t, uint32_t) { return 1; }
int16_t parasect_end_declaratives() { return 1; }
int16_t parasect_statement(uint32_t, int16_t, int16_t) { return 1; }
int16_t parasect_depth() { return 0; }
int16_t parasect_unreachable() { return 0; }
int16_t parasect_disabled() { return 0; }
int16_t parasect_resolve(uint32_t) { return 1; }
void parasect_reset() {}
