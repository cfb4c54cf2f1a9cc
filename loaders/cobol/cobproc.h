// PROCEDURE DIVISION grammar actions (proc32): the state they keep for the flow recorders.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

// The last conditional-scope kind noted (930 to 938), 0 when none.
extern int16_t cob_scope_kind;
// A paragraph or section header has been given to the flow recorder (cleared at END
// DECLARATIVES); the declaratives of the division are being read.
extern int16_t cob_header_recorded;
extern int16_t cob_declaratives;

// Every call the actions make to the data-name, file, call and flow entry points is reported to
// cob_store_hook (cobnest.h) first: entry point name, token or null, two numeric arguments.

// Start of a source: the action state cleared.
void cobproc_reset();
