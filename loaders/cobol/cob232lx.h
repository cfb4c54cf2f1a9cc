// The COBOL source lexer: reference-format sources (sequence area, indicator column, Areas A and
// B, identification area) turned into tokens for the COBOL grammars, with comment lines and
// page-control words stored as constructs, missing periods repaired and the text of the current
// statement collected for the statement store.
//
// One lexer serves the main grammar and the division, CICS and report grammars; it asks the
// parser in the current-parser cell (loader_parser) what it can shift, and reads the current
// stream (loader_input). Token records live until the source ends (cob232lx_release), so a value
// stack or a remembered token never names a freed record.
#pragma once
#include <cstdint>

#include "runtime/kpinput.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"

// Lexer mode flags (cob232lx_mode).
enum : uint32_t {
  LXM_SKIP = 0x1,
  LXM_COMMAS = 0x2,
  LXM_CICS = 0x4,
  LXM_EXEC = 0x8,
  LXM_COPY = 0x10,
  LXM_COPYTEXT = 0x20,
  LXM_NOQUOTES = 0x40,
  LXM_SQL = 0x80,
  LXM_PICTURE = 0x100,
  LXM_COPYLATE = 0x200,
  LXM_REPORT = 0x1000,
  LXM_NOSEMI = 0x2000,
};
extern uint32_t cob232lx_mode;

// The twelve terminal classes, in binding order.
enum CobClass : int {
  CLS_GREATER = 0,
  CLS_LESS,
  CLS_DOUBLEPLUS,
  CLS_QUOTATION,
  CLS_IDENT,
  CLS_A_IDENT,
  CLS_NUMBER,
  CLS_A_NUMBER,
  CLS_COMMENT,
  CLS_A_END,
  CLS_NOISE,
  CLS_DOUBLEEQUAL,
  CLS_COUNT
};
extern const char *const cob232lx_class_names[CLS_COUNT];
// Terminal code of each class in the running grammar.
extern int16_t cob232lx_class_code[CLS_COUNT];

// The statement text that the statement store takes.
constexpr int COB_STATEMENT_MAX = 995;
struct StatementText {
  char text[COB_STATEMENT_MAX];
  int16_t length;        // taken length
  int32_t start_line;    // from 1
  int16_t start_column;
  int32_t start_offset;  // byte offset of the first character, plus one
  int32_t end_offset;    // one past the last non-blank character, plus one
  int32_t line_start;    // line-start offset of the first line
};

// Flags the lexer keeps for the grammar actions and the statement store.
extern int16_t cob232lx_period_seen;    // a period was read (returned or dropped), or the end
extern int16_t cob232lx_debugging;      // WITH DEBUGGING MODE: 'D' lines are source lines
extern int16_t cob232lx_procedure;      // PROCEDURE DIVISION header seen: repair before Area-A numbers
extern int16_t cob232lx_pending_period; // a period is returned before the next token

// Lexer callback of the COBOL grammars: the next terminal code, -1 at the end of the input,
// -2 after a failed push-back or seek, -3 once the run is stopped.
int16_t cob232lx_next_token();
// Next character of the current stream in reference format, or an event code (below); -1 at the
// end of the input, -2 for a read error. Comment lines are stored and skipped.
int cob232lx_getc();
enum : int { COB_EV_EOL = 257, COB_EV_CONTINUATION = 260, COB_EV_INC7 = 280 };

// Statement text.
const StatementText *cob232lx_take_text(KP_PIB *parser);
int16_t cob232lx_untake_token();
// 1401 remembers the text lengths, offsets and the start of the current token; 1402 goes back to
// them, so the tokens after the mark are read again. Other commands are returned unchanged.
int16_t cob232lx_text_mark(KP_INPUT *stream, int16_t command);
// Moves the stream back to the start of the token read last (the saved position).
int16_t cob232lx_back_to_token(KP_INPUT *stream);
int32_t cob232lx_line_offset();
int16_t cob232lx_set_line_offset(int32_t offset);
int16_t cob232lx_get_position(int32_t *offset, uint32_t *source);
int16_t cob232lx_trim_blanks(char *buf, int16_t *length);
// The last real token returned (not a synthetic period), or null.
KP_SYMBOL *cob232lx_last_token();

// Binding of the terminal classes to the running grammar: 0, or -1 after message 612 (or when
// the run is stopped). Resets the state a token carries over.
int16_t cob232lx_bind_terminals(KP_PIB *parser);

// Start of a source: mode flags, offsets and per-source state cleared.
// A new stream is read (also the source a re-parse reopens): the lexer's and the inclusion's state
// cleared, the token records kept.
void cob232lx_stream_start();
void cob232lx_file_start();
// Frees every token record of the source (the parsers that named them are gone).
void cob232lx_release();
// Replaces the token's text by a copy of text, as kp_settext does for a zone text; the copy of a
// lexer token's text lives as long as the token (kp_settext would free a text the lexer owns).
char *cob232lx_settext(KP_SYMBOL *token, const char *text);

// Copybook inclusion support for the COPY lexer and the member streams: token records in the
// lexer's list, the reader's push-back and seek, and the lexer state kept for each including
// stream while a member is read (false when members nest too deep).
KP_SYMBOL *cob232lx_make_token(int16_t code, const char *text, int32_t line, int16_t column);
bool cob232lx_unread(int c);
bool cob232lx_seek(const KP_INPOS &pos, int32_t line_start);
void cob232lx_forget_history();
bool cob232lx_enter_member();
void cob232lx_leave_member();
// After "05 COPY X." in the DATA DIVISION: 1 when the next token is to be the dummy data name.
int16_t cob232lx_dummy_name_check();
// True while an include word read inside an unfinished entry or statement is being processed.
bool cob232lx_fragment_pending();
