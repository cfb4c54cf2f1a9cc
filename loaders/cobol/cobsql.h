// EXEC SQL: the SQL lexer, the start of an SQL statement and the sql grammar's actions.
#pragma once
#include <cstdint>

int16_t sqllx_next_token();
int16_t p_sql_action(void *parser_or_stamp, int16_t rule);
int16_t sqlst_begin_statement(const char *file_name);
