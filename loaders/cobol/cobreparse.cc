// Copybook member re-parse. A source that included no copybook has no member to parse again.
#include "cobreparse.h"

int16_t cobolst1_reparse_members() { return 1; }
