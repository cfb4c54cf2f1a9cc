// EXEC CICS grammar actions. The cics10 grammar has no table file yet: no stamp, no rule.
#include "cobcics.h"

int16_t cics_handle_label = 0;
int16_t p_cics10_action(void *, int16_t) { return 0; }
