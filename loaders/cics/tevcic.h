// tevcic, the CICS-table loader: CICS file control, processing program and program control
// tables (DFHFCT, DFHPPT, DFHPCT) read into CICSTable, FCTDDName, Dataset, CICSTransaction,
// UnqualifiedProgram and UnqualifiedBMSMapset records with their relationships.
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kptoken.h"

int16_t cicsst_file_start(const char *name);
int16_t p_cics_action(void *parser, int16_t rule);
uint32_t cicsst_table(DB_HANDLE *db, const char *base_name);
int16_t cicsst_statement_start(KP_SYMBOL *token, const char *kind);
int16_t cicsst_fct(DB_HANDLE *db, KP_SYMBOL *token, int16_t step);
uint32_t cicsst_transaction(DB_HANDLE *db, KP_SYMBOL *token);
uint32_t cicsst_program(DB_HANDLE *db, KP_SYMBOL *token);
uint32_t cicsst_mapset(DB_HANDLE *db, KP_SYMBOL *token);
int16_t cicsst_end_pct_entry(DB_HANDLE *db);
int16_t cicsst_clear_pct();
int tevcic_main(int argc, char **argv);
