// PROCEDURE DIVISION grammar actions (proc32): the state they keep for the file verbs and the
// flow recorders, and the observer through which tests follow the calls they make.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

// OPEN mode of the file names that follow (1 INPUT, 2 OUTPUT, 3 I-O, 4 EXTEND), read by the
// file operation 3.
extern int16_t cob_open_mode;
// The last conditional-scope kind noted (930 to 938), 0 when none.
extern int16_t cob_scope_kind;
// A paragraph or section header has been given to the flow recorder (cleared at END
// DECLARATIVES); the declaratives of the division are being read.
extern int16_t cob_header_recorded;
extern int16_t cob_declaratives;

// Test support: when set, every call the actions make to the data-name, file, call and flow
// entry points is reported first (entry point name, token or null, two numeric arguments).
using CobprocObserver = void (*)(const char *entry, KP_SYMBOL *token, int a, int b);
extern CobprocObserver cobproc_observer;

// Start of a source: the action state cleared.
void cobproc_reset();
