// Data-name reference analysis: operands of statements resolved against the program's data
// names (with qualification) and stored as references and modifications of the statement.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

int16_t cobolst1_qualify(KP_SYMBOL *word, int16_t first);
int16_t cobolst1_set_qualified(KP_SYMBOL *entry);
int16_t cobolst2_reference(KP_SYMBOL *operand, int16_t role, int16_t operand_class);
int16_t cobolst2_plain_reference(KP_SYMBOL *operand, int16_t operand_class);
int16_t cobolst2_index_reference(KP_SYMBOL *operand, int16_t index);
int16_t cobolst1_remember_operand(KP_SYMBOL *operand);
int16_t cobolst1_reference_remembered(int16_t role);
int16_t cobolst1_forget_operands();
int16_t cobolst1_mnemonic_name(KP_SYMBOL *name);
int16_t cobolst1_literal(KP_SYMBOL *literal);
int16_t cobolst2_set_call_mode(int16_t mode);
int16_t cobolst2_copy_names(KP_SYMBOL *operand, int16_t operation, int16_t values, int16_t operand_class);
// 1 when a name (an UnresolvedObject key) resolves in the program's data-name table.
int16_t cobolst1_name_resolves(const char *name);
// End of a source: the names of COPY statements; the program's declares/references/modifies
// relationships to its data items; the data-name table emptied.
int16_t cobolst1_resolve_copy_names();
int16_t cobolst1_relate_data_names(uint32_t program);
void cobolst1_names_reset();
