// EXEC SQL blocks of a COBOL program: the actions of the sql grammar (pushed at EXEC SQL, popped
// at END-EXEC) and of the subsql grammar (one per sub-select), and the SQL core's binding to the
// COBOL source context. The lexer of both grammars is the SQL core's sqllx_next_token and the
// statement lifecycle is the core's sqlst_begin_statement (loaders/sql).
#pragma once
#include <cstdint>

#include "loaders/sql/sqllx.h"
#include "loaders/sql/sqlst.h"

// 1 after the END-EXEC action (which has popped the sql parser), else 0.
int16_t p_sql_action(void *parser_or_stamp, int16_t rule);
int16_t p_subsql_action(void *parser_or_stamp, int16_t rule);

// The binding the COBOL loader installs for the SQL core.
const SqlBinding *cobsql_binding();
// 1 while the keep-tokens flag is set (a statement of the block failed and its token list is
// kept until that statement ends).
int16_t cobsql_keeping_tokens();
// Per-source reset of the grammars' switches.
void cobsql_reset();
