// Grammar actions of EXEC CICS commands (cics10).
#pragma once
#include <cstdint>

int16_t p_cics10_action(void *parser_or_stamp, int16_t rule);
// A CICS HANDLE label is pending for the flow analysis.
extern int16_t cics_handle_label;
