// Assembler-macro lexer: tokens of BMS map sources and CICS resource tables.
//
// Sources are fixed-column assembler macro statements: a '*' in column 1 makes a comment line,
// another character there starts a label; the fields (operation, operands, remarks) stand in
// columns 2 to 71, separated by blanks; a non-blank character in column 72 continues the
// statement on the next line; columns 73 on are ignored. A statement also goes on after an
// operand list that ends with ", " when the next line's first non-blank character stands in
// column 16 or later. Comment lines and remarks are stored as COMMENT constructs through the SQL
// binding's comment store; line records and a short history of line-start positions are kept for
// the statement store, and every statement ends with the grammar's endline terminal.
//
// The lexer reads the current input stream (loader_input) for the current parser (loader_parser).
#pragma once
#include <cstdint>

#include "runtime/kpinput.h"
#include "runtime/kptoken.h"

constexpr int ASMBLELX_TOKEN_SIZE = 1024;
constexpr int ASMBLELX_HISTORY_SIZE = 10;

// Set for one call: the lexer initialises itself for a new source and returns -4.
extern int16_t asmblelx_initialise;
extern int16_t asmblelx_in_string;
extern int32_t asmblelx_line_start;
// Terminal codes of the running grammar.
extern int16_t asmblelx_ident, asmblelx_number, asmblelx_quoted_string, asmblelx_label, asmblelx_endline;

// The lexer callback (KP_LEXFN).
int16_t asmblelx_next_token();
int asmblelx_next_char();
int16_t asmblelx_unget_char(int c);
int32_t asmblelx_comment_text_line(KP_INPUT *stream);

int32_t asmblelx_history_push(int32_t position);
int32_t asmblelx_history_pop();
int32_t asmblelx_history_map(int32_t position);

// Test support: frees the token buffer and the token list and returns all state to its start.
void asmblelx_reset();
