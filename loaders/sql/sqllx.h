// SQL lexer: tokens of SQL text for the table-driven parser.
//
// One lexer callback serves every SQL grammar: the EXEC SQL grammars of the COBOL loader and the
// DB2 loader's grammars. It reads the current source stream (loader_input) in one of two layouts,
// the COBOL reference format (sequence area, indicator column, text area to column 72) or free
// form with an optional column-72 cut; stores comment lines as COMMENT constructs; stores a line
// record for every new line and keeps a history of line-start positions, so that a statement's
// start can be mapped to the start of its line; hands every character it reads to the statement
// text buffer and stores a statement in pieces when its text overflows it; and builds one token
// record per token, chained into the statement's token list, whose position it pushes on the
// token position stack.
//
// Positions are byte positions as the stream counts them; a line-start position is the stream's
// offset plus one at the first character of a line. A line ends at LF, with or without a CR
// before it.
#pragma once
#include <cstdint>

#include "runtime/kpinput.h"
#include "runtime/kptoken.h"

constexpr int SQLLX_TOKEN_SIZE = 1024;     // token text buffer: 1023 characters and a NUL
constexpr int SQLLX_HISTORY_SIZE = 512;

// Layout switches, set once per program.
extern int16_t sqllx_free_form;   // 0: COBOL reference format; 1: free form
extern int16_t sqllx_cut72;       // free form: characters after column 72 are skipped
// Mode selector of the next sqllx_next_token call: 1 initialise, 2 re-map codes, else scan.
extern int16_t sqllx_mode;
extern int16_t sqllx_open_literal;

// Token cases: keyword codes of the running grammar on which the object handlers switch.
struct SqlCases {
  int16_t alias, all, column, database, foreign, index, like, primary, sql, stogroup, synonym, table,
      unique, view;
};
extern SqlCases sqllx_case;
// Terminal codes of the running grammar.
extern int16_t sqllx_ident, sqllx_number, sqllx_quoted_string, sqllx_exec_sql;

extern int32_t sqllx_line_start;   // current line-start position

// The lexer callback (KP_LEXFN).
int16_t sqllx_next_token();
// Mode 1 and mode 2 calls.
int16_t sqllx_init();
int16_t sqllx_remap();

int sqllx_read_char();
int16_t sqllx_unget_char(int c);
int32_t sqllx_comment_text_line(KP_INPUT *stream);
int16_t sqllx_text_char(int c);

int32_t sqllx_history_push(int32_t position);
int32_t sqllx_history_pop(int16_t flag);
int32_t sqllx_history_map(int32_t position);
int16_t sqllx_history_count();

int16_t sqllx_enter_block();
int16_t sqllx_leave_block();

// The head of the current statement's token list (an empty record), or null before initialisation.
KP_SYMBOL *sqllx_token_list();

// Frees the current token list (the records a statement end left: its newest record and what
// came after it); the next initialisation starts a new one. For a loader between sources.
void sqllx_release_tokens();

// Test support: frees the token buffer and the current token list and returns every piece of
// module state to its start value (the layout switches included).
void sqllx_reset();
