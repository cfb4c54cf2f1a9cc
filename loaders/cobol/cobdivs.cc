// ENVIRONMENT, DATA and PROCEDURE DIVISION grammar actions. Their grammars have no table files
// yet: the routines carry no stamp and handle no rule.
#include "cobdivs.h"

int16_t p_envi32_action(void *, int16_t) { return 0; }
int16_t p_data32_action(void *, int16_t) { return 0; }
int16_t p_proc32_action(void *, int16_t) { return 0; }
int16_t cob232lx_level_number(int16_t, KP_SYMBOL *) { return 1; }
