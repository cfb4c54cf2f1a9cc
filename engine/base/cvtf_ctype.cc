// Character classes of the formatting engine, from the built-in C table until the live table
// is wired in.
#include "engine/base/cvtf_ctype.h"

int cvtf_is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int cvtf_is_lead_byte(unsigned char) { return 0; }
