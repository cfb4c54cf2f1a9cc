// Copybooks: COPY, -INC and ++INCLUDE statements in the lexer and their COPY grammar copy10, the
// member streams nested in the source, the include stack with the member table and COPY
// REPLACING, and the source directory with the copying of sources into it.
#pragma once
#include <cstdint>
#include <string>

#include "cob232lx.h"
#include "runtime/kpinput.h"
#include "runtime/kptree.h"

// Lexer side. Whether a word begins an include statement: COPY or -INC (any case), or INCLUDE
// directly after "++".
bool cobcopy_is_include_word(const char *word, bool after_double_plus);
// Processes an include statement whose word starts at the stream's position: the COPY grammar
// reads the statement, its COPY construct is stored and the member is opened (or found
// missing). 0, or -1 when the run is stopped.
int16_t cobcopy_include(const char *word, bool after_double_plus);
// In LXM_COPYTEXT mode: the COPY grammar's statement text; false when it has none.
bool cobcopy_take_text(StatementText *out);
// 1 while the lexer reads a member (the current stream has an including stream).
int16_t cobcopy_in_member();
// The COPY construct stored last (0 when none since the source began).
uint32_t cobcopy_last_copy();
// The program source a re-parse reopened (nested under the source being loaded, yet no member).
extern KP_INPUT *cobcopy_program_stream;
// True while the DATA DIVISION grammar reads the source.
bool cobcopy_in_data_grammar();
void cob232lx_open_member(const char *name);
int16_t cob232lx_close_member();
int16_t cob232lx_set_member_name(KP_SYMBOL *token);
// EXEC SQL INCLUDE: the member named by the token is opened after a period the lexer returns.
int16_t cob232lx_request_include(KP_SYMBOL *token);
// The lexer's side of a request: 1 when a period is to be returned now, 2 after the member was
// opened (or found missing), 0 when nothing is requested.
int16_t cobcopy_next_request();
// Start of a source: every flag of the inclusion cleared, the include stack emptied.
void cobcopy_file_start();

// Flags of the inclusion.
extern uint8_t cob_data_member;      // an already-loaded member is read in the DATA DIVISION
extern uint8_t cob_other_member;     // ... elsewhere
extern int16_t cob_missing_data_member, cob_missing_procedure_member;
extern int16_t cob_member_opened;    // set at each member switch; the statement store clears it

// The COPY grammar: its lexer, the lexer's binding and statement text, and its actions.
int16_t copy10lx_next_token();
int16_t copy10lx_bind_terminals(KP_PIB *parser);
const StatementText *copy10lx_take_text(KP_PIB *parser);
int16_t copy10lx_untake_token();
int16_t p_copy10_action(void *parser_or_stamp, int16_t rule);

// Include stack, member table and REPLACING.
int16_t cobolst1_include(const char *member);  // null: the member ended
int16_t cobolst1_copybook_loaded(const char *name);
uint32_t cobolst1_include_missing(uint32_t placeholder);
int16_t cobolst1_replacing(int16_t operand, KP_SYMBOL *token);
// Re-parse: 1 when this inclusion's expansion of the copybook's first construct exists.
int16_t cobolst1_expansion_exists(uint32_t source);
// Removes the construct's hasNext relationship and returns its successor (0 when none).
uint32_t cobolst1_cut_next(uint32_t construct);
// Member table entry: SourceFile, occurrence count (not limited to 8 bits), division (98/99/0),
// 1 when the copybook existed in the repository at its first inclusion in this source.
struct MemberEntry {
  uint32_t source;
  uint32_t occurrences;
  uint8_t division;
  uint8_t existed;
};
int16_t cobolst1_member_enter(const char *base_name, uint32_t source, uint8_t division, uint8_t existed);
KP_TREE cobolst1_member_table();
void cobolst1_member_reset();

// Source directory and source copying. The directory text ends with a separator; the result is
// null when the repository has no SOURCEPATH (the buffer then holds "./"). A SOURCEPATH written
// with '\' and a drive is read as a POSIX path.
char *cobolst1_source_path(char *buf, int size);
int16_t cobolst1_copy_source(const char *file, const char *directory);
int16_t cobolst1_copy_file(const char *from, const char *to);
// A member name the source may name: a plain file name (no directory part, no "..", not absolute).
bool cobcopy_plain_name(const char *name);
// The file in a directory (text ending with a separator): the name as written, else any name
// equal to it without regard to case; empty when there is none.
std::string cobcopy_find_file(const std::string &dir, const std::string &file);
