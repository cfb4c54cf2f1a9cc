// Copybooks: COPY, -INC and ++INCLUDE statements in the lexer and their COPY grammar, the
// include stack with the member table and COPY REPLACING, and the source directory with the
// copying of sources into it.
#pragma once
#include <cstdint>

#include "cob232lx.h"
#include "runtime/kptree.h"

// Lexer side. Called with every word (outside EXEC blocks) that may begin an include statement:
// 1 when it did (the lexer scans on), 0 when the word is an ordinary token.
int16_t cobcopy_include_word(const char *word, int16_t column, bool after_double_plus);
// In LXM_COPYTEXT mode: the COPY grammar's statement text; false when it has none.
bool cobcopy_take_text(StatementText *out);
// 1 while the lexer reads a member.
int16_t cobcopy_in_member();

// The COPY grammar.
int16_t copy10lx_next_token();
int16_t p_copy10_action(void *parser_or_stamp, int16_t rule);

// Include stack and member table.
int16_t cobolst1_include(const char *member);  // null: the member ended
int16_t cobolst1_replacing(int16_t operand, KP_SYMBOL *token);
// Member table entry (8 bytes): SourceFile, occurrence count, division (98/99/0), 0, existed.
struct MemberEntry {
  uint32_t source;
  uint8_t occurrences;
  uint8_t division;
  uint8_t spare;
  uint8_t existed;
};
int16_t cobolst1_member_enter(const char *base_name, uint32_t source, uint8_t division, uint8_t existed);
KP_TREE cobolst1_member_table();
void cobolst1_member_reset();

// Source directory and source copying. The directory text ends with a separator; the result is
// null when the repository has no SOURCEPATH (the buffer then holds "./").
char *cobolst1_source_path(char *buf, int size);
int16_t cobolst1_copy_source(const char *file, const char *directory);
int16_t cobolst1_copy_file(const char *from, const char *to);
