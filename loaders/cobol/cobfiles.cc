// Files, calls, CICS targets and maps. A source without file, call or map statements stores
// nothing here.
#include "cobfiles.h"

int16_t cobolst1_select_file(KP_SYMBOL *) { return 1; }
int16_t cobolst1_file_description(KP_SYMBOL *) { return 1; }
int16_t cobolst2_fd_names(KP_SYMBOL *, int16_t) { return 1; }
int16_t cobolst2_file_verb(KP_SYMBOL *, int16_t) { return 1; }
int16_t cobolst1_entry(KP_SYMBOL *) { return 1; }
int16_t cobolst1_clear_file() { return 1; }
int16_t cobolst2_map_reference(int16_t) { return 1; }
int16_t cobolst1_resolve_fd_names() { return 1; }
int16_t cobolst1_relate_file_reads(uint32_t) { return 1; }
int16_t cobolst1_relate_assign_names(uint32_t) { return 1; }
void cobolst1_files_reset() {}
