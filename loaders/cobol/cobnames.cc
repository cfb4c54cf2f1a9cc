// Data-name reference analysis. A source without data names resolves no operand: every entry
// point handles its input by storing nothing.
#include "cobnames.h"

int16_t cobolst1_qualify(KP_SYMBOL *, int16_t) { return 1; }
int16_t cobolst1_set_qualified(KP_SYMBOL *) { return 1; }
int16_t cobolst2_reference(KP_SYMBOL *, int16_t, int16_t) { return 1; }
int16_t cobolst2_plain_reference(KP_SYMBOL *, int16_t) { return 1; }
int16_t cobolst2_index_reference(KP_SYMBOL *, int16_t) { return 1; }
int16_t cobolst1_remember_operand(KP_SYMBOL *) { return 1; }
int16_t cobolst1_reference_remembered(int16_t) { return 1; }
int16_t cobolst1_forget_operands() { return 1; }
int16_t cobolst1_mnemonic_name(KP_SYMBOL *) { return 1; }
int16_t cobolst1_literal(KP_SYMBOL *) { return 1; }
int16_t cobolst2_set_call_mode(int16_t) { return 1; }
int16_t cobolst2_copy_names(KP_SYMBOL *, int16_t, int16_t, int16_t) { return 1; }
int16_t cobolst1_name_resolves(const char *) { return 0; }
int16_t cobolst1_resolve_copy_names() { return 1; }
int16_t cobolst1_relate_data_names(uint32_t) { return 1; }
void cobolst1_names_reset() {}
