// Conditional scopes and flow statements of the procedure division, the paragraph table and the
// control-flow resolution with its dead code.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

int16_t parasect_flow(int16_t event, KP_SYMBOL *name, int16_t type);
int16_t parasect_scope(int16_t event, uint32_t construct, uint32_t previous);
int16_t parasect_end_declaratives();
// The statement store's feed: a stored construct of the procedure division with its kind and
// whether a period ended it.
int16_t parasect_statement(uint32_t construct, int16_t kind, int16_t period);
// Conditional nesting depth for the next construct.
int16_t parasect_depth();
// 1 when the flow analysis marked the statement just stored unreachable.
int16_t parasect_unreachable();
// 1 when a copybook of the procedure division could not be opened.
int16_t parasect_disabled();
// Resolves the program's control flow at the end of the source.
int16_t parasect_resolve(uint32_t program);
// Per-source reset (event 801).
void parasect_reset();
