// Copybook member re-parse: a copybook that reaches the repository for the first time with a
// source is parsed again in the programs loaded before that include it (they had only its
// placeholder), from their DATA DIVISION header, so that what it brings them is stored.
#pragma once
#include <cstdint>

// At the end of a normally loaded source: parses again, in key order, every earlier program
// that includes a copybook new in the repository with this source. 1.
int16_t cobofset_reparse_members();
// Reopens the program's source (SOURCEPATH, then beside the main source; the name in any case),
// positions it at the program's DATA DIVISION header and sets the source context for the parse
// (division code 1: DATA-DIVISION copybooks only, the parse ends at the PROCEDURE DIVISION
// header). 1 when open and positioned; 0 (message 213 when it cannot be opened) to skip it.
int16_t cobofset_open_program_source(uint32_t program, int16_t code);
