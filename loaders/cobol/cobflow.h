// Conditional scopes and flow statements of the procedure division, the paragraph table and the
// control-flow resolution with its dead code.
//
// Two recorders follow the procedure division while it is stored: the scope recorder keeps the
// open conditional scopes (IF, ELSE, EVALUATE, WHEN, conditional phrases), relates each opener
// scopeEndsAt the last statement of its scope and knows whether the current path has ended; the
// flow recorder keeps the section and paragraph headers and the GO TO, PERFORM, SORT, MERGE,
// ENTRY and CICS HANDLE references. At the end of the program the references are resolved into
// Section and Paragraph records with goesTo, performs, performsThru*, cond* and fallsThru
// relationships, and the statements no path reaches are marked dead.
//
// Every recorder entry does nothing (and returns 0) in a syntax-only run, for a source that was
// registered before this load, and once a copybook of the procedure division was missing.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

// Flow events of the grammar actions: 21 ENTRY, 32 GO TO (type 0 first name, 1 further name,
// 2 the DEPENDING ON item), 42 MERGE, 52 PERFORM, 69 SORT (type 1: the THRU name), 48 a header
// (type 1 a SECTION), 806 a CICS HANDLE label (type 1 a further label). 1 for a recorded header.
int16_t parasect_flow(int16_t event, KP_SYMBOL *name, int16_t type);
// Scope events: 901 reset, 902/903 (sent by the statement feed), 904 GO TO, 905 GOBACK, 906 STOP,
// 908, 909 CICS XCTL, 910 CICS RETURN; 911 the depth query, 934 1 while a scope is open.
int16_t parasect_scope(int16_t event, uint32_t construct, uint32_t previous);
// Notes the scope kind (930 to 938) of the statement being parsed; the statement's store spends it.
void parasect_note_scope(int16_t kind);
// The scope kind noted for the statement being parsed (0 none).
int16_t scope_pending_kind();
int16_t parasect_end_declaratives();
// The statement store's feed: a stored construct of the procedure division, the construct stored
// before it, its kind and whether a period ended it.
int16_t parasect_statement(uint32_t construct, uint32_t previous, int16_t kind, int16_t period);
// The pending scope kind is spent at every exit of a statement store (stored or not): declare one
// of these at the start of the store.
struct ParasectScopeSpent {
  ParasectScopeSpent() = default;
  ParasectScopeSpent(const ParasectScopeSpent &) = delete;
  ParasectScopeSpent &operator=(const ParasectScopeSpent &) = delete;
  ~ParasectScopeSpent() { parasect_note_scope(0); }
};
// Conditional nesting depth for the next construct.
int16_t parasect_depth();
// 1 when the flow analysis marked the statement just stored unreachable.
int16_t parasect_unreachable();
// A copybook of the procedure division could not be opened: no more flow for this source.
void parasect_disable();
// 1 when a copybook of the procedure division could not be opened.
int16_t parasect_disabled();
// Resolves the program's control flow at the end of the source: 1 when there was nothing to do.
int16_t parasect_resolve(uint32_t program);
// Per-source reset (event 801).
void parasect_reset();
