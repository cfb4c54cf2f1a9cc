// Files, calls, CICS targets and maps: SELECT and FD names, file verbs, ENTRY and CALL targets,
// CICS datasets, transactions and maps, and the JCL DD names of a program's files.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"

int16_t cobolst1_select_file(KP_SYMBOL *name);
int16_t cobolst1_file_description(KP_SYMBOL *name);
int16_t cobolst2_fd_names(KP_SYMBOL *entry, int16_t operation);
int16_t cobolst2_file_verb(KP_SYMBOL *name, int16_t operation);
int16_t cobolst1_entry(KP_SYMBOL *name);
int16_t cobolst1_clear_file();
int16_t cobolst2_map_reference(int16_t operation);
// End of a parse and of a source: names collected in FD clauses; Program reads FileDescription
// and FCTDDName; ASSIGN names related to JCL DD names.
int16_t cobolst1_resolve_fd_names();
int16_t cobolst1_relate_file_reads(uint32_t program);
int16_t cobolst1_relate_assign_names(uint32_t program);
void cobolst1_files_reset();
