// Files, calls, CICS targets and maps: SELECT and FD names, file verbs, ENTRY and CALL targets,
// CICS datasets, transactions and maps, and the JCL DD names of a program's files.
#pragma once
#include <cstdint>

#include "runtime/kptoken.h"
#include "runtime/kptree.h"

// File operations of cobolst2_file_verb.
enum : int16_t {
  FOP_MODIFIES = 1, FOP_REFERENCES = 2, FOP_OPEN = 3, FOP_CLOSE = 4, FOP_UPDATES = 5, FOP_READS = 6,
  FOP_RECORD_REFERENCED = 7, FOP_RECORD_REFERENCED2 = 8, FOP_RECORD_MODIFIED = 9, FOP_RECORD_MODIFIED2 = 10,
  FOP_RECORDS_READ = 11, FOP_RECORDS_SORTED = 18, FOP_INTO = 148,
};
// Map operand codes.
enum : int16_t { MAP_MAPSET = 112, MAP_MAP = 113, MAP_DATA = 148 };
enum : int16_t { MAP_SEND = 12, MAP_RECEIVE = 13 };

int16_t cobolst1_select_file(KP_SYMBOL *name);
int16_t cobolst1_file_description(KP_SYMBOL *name);
// The FileDescription of the last FD entry, 0 outside one.
uint32_t cobolst1_current_file();
// 1 when the name has a FileDescription in the file table.
int16_t cobolst1_file_known(const char *name);
int16_t cobolst1_clear_file();
// OPEN INPUT (1), OUTPUT (2), I-O (3), EXTEND (4): the mode of the following file names.
int16_t cobolst1_open_mode(int16_t mode);
int16_t cobolst2_file_verb(KP_SYMBOL *name, int16_t operation);
// The FCTDDName of a dataset name (quotes removed), with the read mark for role 11 and the
// update mark for role 9; 0 when it cannot be had.
uint32_t cobolst2_fctdd_name(KP_SYMBOL *name, int16_t role);
// The UnqualifiedProgram (or, with the IMS test, an existing Entry) named by the token (quotes
// removed in place); 0 for the IMS interface names under the IMS test.
uint32_t cobolst2_program_target(KP_SYMBOL *name, int16_t ims_test);
int16_t cobolst1_entry(KP_SYMBOL *name);
int16_t cobolst1_map_operand(KP_SYMBOL *token, int16_t code);
int16_t cobolst2_map_reference(int16_t operation);
uint32_t cobolst2_map_record(int16_t code);
// FD clause names: 1 appends the token, 2 marks the FD's start at the token, 3 ends the FD,
// 5 relates the names to their FD constructs.
int16_t cobolst2_fd_names(KP_SYMBOL *entry, int16_t operation);
int16_t cobolst2_assign_dd(uint32_t program);
void cobolst2_collect_steps(uint32_t record, KP_TREE steps, int16_t top);
// End of a parse and of a source: names collected in FD clauses; Program reads FileDescription
// and FCTDDName; ASSIGN names related to JCL DD names.
int16_t cobolst1_resolve_fd_names();
int16_t cobolst1_relate_file_reads(uint32_t program);
int16_t cobolst1_relate_assign_names(uint32_t program);
void cobolst1_files_reset();
