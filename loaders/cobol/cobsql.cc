// EXEC SQL. The sql grammar has no table file yet: its lexer ends the input at once and the
// action routine carries no stamp.
#include "cobsql.h"

int16_t sqllx_next_token() { return -1; }
int16_t p_sql_action(void *, int16_t) { return 0; }
int16_t sqlst_begin_statement(const char *) { return 1; }
