// Copybook member re-parse: copybooks loaded for the first time are parsed again in the
// programs that include them, at the end of each such program.
#pragma once
#include <cstdint>

// Parses the members of the member table again; 1 when done (also when there were none).
int16_t cobolst1_reparse_members();
