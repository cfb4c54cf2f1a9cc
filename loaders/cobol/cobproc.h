// PROCEDURE DIVISION grammar actions (proc32): the state they keep for the flow recorders.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

// The declaratives of the division are being read. (The scope kind of the statement being
// parsed and the header-recorded flag live in the flow recorder, cobflow.h.)
extern int16_t cob_declaratives;

// Every call the actions make to the data-name, file, call and flow entry points is reported to
// cob_store_hook (cobnest.h) first: entry point name, token or null, two numeric arguments.

// Start of a source: the action state cleared.
void cobproc_reset();
