// Lexer and parser support shared by every loader's lexer and grammar actions.
//
// The two error-text callbacks that turn parser syntax errors into loader output, a line reader
// for comment and rest-of-line text, unquoting, and the statement text buffer: the source text of
// the statement being parsed, collected character by character with white space folded, so that an
// action can store the text of a recognised construct. Because the parser has usually read the
// first token of the next statement when it reduces the current one, the buffer carries a start
// mark that separates the current statement's text from the look-ahead text after it.
//
// Works on the run state of loader.h (loader_parser, loader_input). A line ends at LF; a CR
// before it is white space and never reaches the stored text.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/kpinput.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"

// Statement text buffer: position 0 holds a blank after a reset, the text positions 1 to 998;
// end 1000 means full (998 characters held, position 999 the terminator).
constexpr int COMMONLX_TEXT_SIZE = 1000;
constexpr int16_t COMMONLX_TEXT_LASTPOS = 998;
constexpr int16_t COMMONLX_TEXT_FULL = 1000;
constexpr int COMMONLX_SIDE_SIZE = 4096;

extern char commonlx_text[COMMONLX_TEXT_SIZE];
extern int16_t commonlx_text_end;     // next free position; 1000 when full
extern int16_t commonlx_text_start;   // start mark
extern int16_t commonlx_text_raw;     // set: characters stored as they come (quoted literals)
extern int32_t commonlx_line_end;     // set by commonlx_read_line: offset + 1 after its last text
extern int16_t commonlx_line_cut;     // set by commonlx_read_line: stopped at the column limit

// TextBufferCommand.
enum TextBufferCommand : int16_t {
  COMMONLX_TEXT_SAVE = 1401,      // saved end/start = end/start
  COMMONLX_TEXT_RESTORE = 1402,   // end/start = saved end/start
  COMMONLX_TEXT_MARK = 1403,      // start = position of the last character stored (998 when full)
  COMMONLX_TEXT_RESET = 1404,     // position 0 = blank, end = 1
  COMMONLX_CAPTURE_OPEN = 1405,   // capture from the start mark (lookahead held) or the end
  COMMONLX_CAPTURE_CLOSE = 1406,  // capture up to the start mark (lookahead held) or the end
  COMMONLX_TEXT_DROP = 1407,      // end = start
};

constexpr int16_t COMMONLX_REPORT_OFF = 1501;
constexpr int16_t COMMONLX_REPORT_ON = 1502;

// Error-text callbacks (KP_ERRFN).
int commonlx_syntax_error(const char *text);
int commonlx_report_syntax(const char *text);
int16_t commonlx_set_report_flag(int16_t code);

// Source text.
char *commonlx_read_line(char *buf, int16_t len, KP_INPUT *in, int prev, int16_t limit);
int commonlx_skip_line(KP_INPUT *in, int prev);
int16_t commonlx_unquote(char *text, int16_t *len);
int16_t commonlx_has_text(const char *text);

// Symbol lists: frees every entry of entry's list except its last; -1 when entry is the last.
int16_t commonlx_drop_syntax(KP_SYMBOL *entry);

// Statement text buffer.
int16_t commonlx_text_add(int c);
int16_t commonlx_text_unget();
int16_t commonlx_text_mark(int16_t command);
int16_t commonlx_text_restart(FILE *log, KP_PIB *parser);
char *commonlx_text_take(KP_PIB *parser, char *dest, int16_t size);
int16_t commonlx_capture_mark(KP_PIB *parser, int16_t command);
char *commonlx_capture_take(char *dest, int16_t size);

// Parser helpers.
int16_t commonlx_parser_recovering(KP_PIB *parser);
int16_t commonlx_loop_guard(KP_INPUT *in);
int16_t commonlx_value_code(KP_PIB *parser);

// Test support: returns every piece of module state to its start value.
void commonlx_reset();
