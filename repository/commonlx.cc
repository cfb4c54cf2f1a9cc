// Lexer and parser support: syntax-error callbacks, line reading, unquoting, the statement text
// buffer with its marks and capture, and the loop guard (see commonlx.h).
#include "commonlx.h"

#include <algorithm>
#include <cstring>

#include "loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"

// Statement text from position 1 on. Position 0 serves only as the predecessor of the first
// character: with a blank there, leading white space is dropped.
char commonlx_text[COMMONLX_TEXT_SIZE];
// Next free position, so 1 means empty; COMMONLX_TEXT_FULL marks a full buffer instead of a
// position.
int16_t commonlx_text_end = 1;
// Start of the newest token. When the parser has read that token ahead, the text before the mark
// belongs to the finished statement and the rest to the next one.
int16_t commonlx_text_start = 1;
// Nonzero keeps white space as it comes instead of reducing each run to one blank.
int16_t commonlx_text_raw = 0;
// Input offset plus one, taken after the last non-white character stored, so trailing blanks lie
// beyond it.
int32_t commonlx_line_end = 0;
int16_t commonlx_line_cut = 0;

namespace {

// A single slot: a second COMMONLX_TEXT_SAVE overwrites the first.
int16_t saved_end = 1, saved_start = 1;
// Captured range in commonlx_text, its end exclusive; the starting values describe no valid range.
int16_t capture_start = -1, capture_end = -2;
bool capture_open = false;
// True while the first part of a capture waits in side because the text buffer was shifted in the
// middle of it.
bool side_held = false;
int16_t side_len = 0;
char *side = nullptr;  // zone block of COMMONLX_SIDE_SIZE characters while side_held
int16_t report_flag = 1;
// Value of kp_errcount at the last printed error, so the same error is printed once.
uint16_t last_error_number = 0;
int16_t guard_count = 0;
KP_INPOS guard_pos{};
KP_INSTATE *guard_state = nullptr;

// A NUL byte counts as white space: it cannot stand in the NUL-terminated line, and it must not
// cut the line short.
bool white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0;
}

// Tells whether the parser already holds the next token; its text then stands in the buffer from
// the start mark on and must be kept for the next statement.
bool holds_lookahead(KP_PIB *p) { return kp_lookahead(p) != 0; }

bool good_parser(const KP_PIB *p) { return p && p->magic == KP_PIBMAGIC; }

// Characters held from position 1 (a full buffer's terminator not counted).
int16_t held_end() { return commonlx_text_end == COMMONLX_TEXT_FULL ? COMMONLX_TEXT_LASTPOS + 1 : commonlx_text_end; }

// Copy rule: at most size - 1 characters, one trailing blank cut, terminated.
void copy_text(char *dest, int16_t size, const char *from, int n) {
  // With size 5, "ABC D" is first cut to "ABC " and then, without the trailing blank, ends as
  // "ABC".
  n = std::max(0, std::min(n, size - 1));
  memcpy(dest, from, n);
  if (n > 0 && dest[n - 1] == ' ') n--;
  dest[n] = 0;
}

// Moves the text from the start mark up to the end to position 1; start = 1.
void shift_to_front() {
  // The mark can be 0 when it was set on an empty buffer. With start 5 and end 8, three characters
  // move to positions 1 to 3 and the end becomes 4; the ranges may overlap, hence memmove.
  int start = std::max<int>(commonlx_text_start, 0);
  int n = std::max(0, held_end() - start);
  memmove(commonlx_text + 1, commonlx_text + start, n);
  commonlx_text_end = static_cast<int16_t>(1 + n);
  commonlx_text_start = 1;
}

void release_side() {
  if (side) kp_freemem(side);
  side = nullptr;
  side_held = false;
  side_len = 0;
}

}  // namespace

// Ignores the parser's message and describes the current token of loader_parser instead. Without a
// valid parser or input it prints empty texts and zeros.
int commonlx_syntax_error(const char *) {
  if (!kp_logfp) kp_logfp = stdout;
  if (kp_errcount != last_error_number) {
    const KP_SYMBOL *v = good_parser(loader_parser) ? loader_parser->lval : nullptr;
    fprintf(kp_logfp, "ERROR #%d: found unexpected '%s' at row %ld column %d on %s \n", kp_errcount,
            v && v->text ? v->text : "", v ? static_cast<long>(v->line) : 0L, v ? v->column : 0,
            loader_input && loader_input->name ? loader_input->name : "");
    last_error_number = kp_errcount;
  }
  return 0;
}

// Silent while the report flag is off; the result is 0 either way.
int commonlx_report_syntax(const char *text) {
  if (report_flag) kp_msg(nullptr, 0, 90, 3, text ? text : "");
  return 0;
}

// Codes other than the two known ones change nothing and still return 1.
int16_t commonlx_set_report_flag(int16_t code) {
  if (code == COMMONLX_REPORT_OFF) report_flag = 0;
  if (code == COMMONLX_REPORT_ON) report_flag = 1;
  return 1;
}

int commonlx_skip_line(KP_INPUT *in, int) {
  // A line ends at LF, whether a CR stands before it or not.
  int c;
  do c = kp_getc(in);
  while (c >= 0 && c != '\n');
  // At the end of the input no line was finished, so the position stays and the negative value
  // goes back to the caller.
  if (c >= 0) {
    in->column = 0;
    in->line++;
  }
  return c;
}

// Stores the rest of the line with leading and trailing white space dropped and each inner run
// reduced to one blank. Storing stops at the column limit or at len - 1 characters, but the input
// is still read past the line's LF, so the next call starts on a new line.
char *commonlx_read_line(char *buf, int16_t len, KP_INPUT *in, int prev, int16_t limit) {
  if (!buf) return nullptr;
  commonlx_line_cut = 0;
  if (!in) {
    if (len > 0) buf[0] = 0;
    return buf;
  }
  commonlx_line_end = in->offset + 1;
  int col = in->column;
  int stored = 0;
  int c;
  bool line_ended = false;
  for (;;) {
    c = kp_getc(in);
    if (c < 0) break;
    if (c == '\n') {
      line_ended = true;
      break;
    }
    // The column is counted before the test: from column 0 with limit 73, characters 1 to 72 are
    // taken and the 73rd ends the copy.
    if (++col >= limit) break;
    if (stored >= len - 1) break;
    if (white(c)) {
      if (stored > 0 && buf[stored - 1] != ' ') buf[stored++] = ' ';
    } else {
      buf[stored++] = static_cast<char>(c);
      commonlx_line_end = in->offset + 1;
    }
    prev = c;
  }
  (void)prev;
  if (stored > 0 && buf[stored - 1] == ' ') stored--;
  if (len > 0) buf[stored] = 0;
  // The input ended without an LF, so no separator is added and no line is counted.
  if (c < 0) return buf;
  // When the limit falls on a non-white character, the flag is set and no separator goes into the
  // statement text, so a word cut there is not split from its continuation. Otherwise the newline
  // separates this line from the next.
  if (col == limit && !white(c))
    commonlx_line_cut = 1;
  else
    commonlx_text_add('\n');
  // The LF is already consumed here, so only the counters move; skipping as well would swallow the
  // following line.
  if (line_ended) {
    in->line++;
    in->column = 0;
  } else {
    commonlx_skip_line(in, c);
  }
  return buf;
}

// Works in place and returns the new length. For 'AB' the length goes from 4 to 3 with the opening
// quote and to 2 with the closing one. An unclosed 'AB loses only its first character, and a text
// without an opening quote is left alone.
int16_t commonlx_unquote(char *text, int16_t *len) {
  if (!text || !len) return -1;
  int n = *len;
  if (n > 0 && (text[0] == '\'' || text[0] == '"')) {
    char q = text[0];
    n--;
    memmove(text, text + 1, n);
    // text[n] still holds the last character of the quoted text
    if (n > 0 && text[n] == q) n--;
    text[n] = 0;
  }
  *len = static_cast<int16_t>(n);
  return *len;
}

int16_t commonlx_has_text(const char *text) {
  if (!text) return 0;
  for (; *text; text++)
    if (!white(static_cast<unsigned char>(*text))) return 1;
  return 0;
}

// Accepts any entry that has a successor, walks to both ends of the chain and deletes everything
// except the last entry. An entry without a successor gives -1 and nothing is deleted.
int16_t commonlx_drop_syntax(KP_SYMBOL *entry) {
  if (!entry || !entry->next) return -1;
  KP_SYMBOL *first = entry, *last = entry;
  while (first->prev) first = first->prev;
  while (last->next) last = last->next;
  kp_delete_syntax(first, last->prev);
  return 0;
}

int16_t commonlx_text_add(int c) {
  if (commonlx_text_end < 1) commonlx_text_end = 1;  // a start mark of 0 dropped everything
  if (!commonlx_text_raw && white(c)) {
    // The preceding character is already a blank, so the run adds nothing.
    if (commonlx_text[commonlx_text_end - 1] == ' ') return 0;
    c = ' ';
  }
  if (commonlx_text_end < COMMONLX_TEXT_LASTPOS) {
    commonlx_text[commonlx_text_end++] = static_cast<char>(c);
    return 0;
  }
  // The last position is used for this character, followed by a NUL; the result 1 tells the caller
  // that the buffer is now full.
  commonlx_text[COMMONLX_TEXT_LASTPOS] = static_cast<char>(c);
  commonlx_text[COMMONLX_TEXT_LASTPOS + 1] = 0;
  commonlx_text_end = COMMONLX_TEXT_FULL;
  return 1;
}

int16_t commonlx_text_unget() {
  // A full buffer gives up its newest character at position 998.
  if (commonlx_text_end == COMMONLX_TEXT_FULL)
    commonlx_text_end = COMMONLX_TEXT_LASTPOS;
  else if (commonlx_text_end > 1)
    commonlx_text_end--;
  return 0;
}

int16_t commonlx_text_mark(int16_t command) {
  switch (command) {
    case COMMONLX_TEXT_SAVE:
      saved_end = commonlx_text_end;
      saved_start = commonlx_text_start;
      return 1;
    // Only the positions come back; characters overwritten since the save do not.
    case COMMONLX_TEXT_RESTORE:
      commonlx_text_end = saved_end;
      commonlx_text_start = saved_start;
      return 1;
    // Points at the character added last, so it is meant to be called right after a token's first
    // character.
    case COMMONLX_TEXT_MARK:
      commonlx_text_start = commonlx_text_end == COMMONLX_TEXT_FULL ? COMMONLX_TEXT_LASTPOS
                                                                   : static_cast<int16_t>(commonlx_text_end - 1);
      return 1;
    // The blank at position 0 makes the next leading white space disappear. The start mark is not
    // moved.
    case COMMONLX_TEXT_RESET:
      commonlx_text[0] = ' ';
      commonlx_text_end = 1;
      return 1;
    // Discards the text from the start mark on, normally the newest token.
    case COMMONLX_TEXT_DROP:
      commonlx_text_end = commonlx_text_start;
      return 1;
    default:
      kp_msg(nullptr, 0, 150, 5, 251);
      return 0;
  }
}

// A token read ahead is moved to the front and survives; without one the whole text is dropped.
int16_t commonlx_text_restart(FILE *, KP_PIB *parser) {
  if (holds_lookahead(parser)) {
    shift_to_front();
  } else {
    commonlx_text_end = 1;
  }
  commonlx_text_start = 1;
  return 0;
}

// Copies the finished statement to dest and removes it from the buffer. A full buffer is treated
// like one with a token read ahead: only the text before the start mark is taken and the rest
// moves to the front.
char *commonlx_text_take(KP_PIB *parser, char *dest, int16_t size) {
  if (!dest || !parser) return nullptr;
  if (commonlx_text_end == COMMONLX_TEXT_FULL || holds_lookahead(parser)) {
    // Nothing stands before the start mark or dest has no room, so an empty text is returned and
    // the buffer stays unchanged.
    if (size <= 1 || commonlx_text_start <= 1) {
      if (size > 0) dest[0] = 0;
      return dest;
    }
    copy_text(dest, size, commonlx_text + 1, commonlx_text_start - 1);
    // The shift below would destroy the captured text, so its part up to the start mark is put
    // aside first: capture start 10 and start mark 25 save 15 characters. commonlx_capture_take
    // later appends the rest.
    if (!side_held && capture_open && capture_start >= 0) {
      side = static_cast<char *>(kp_getmem(COMMONLX_SIDE_SIZE));
      if (side) {
        side_held = true;
        side_len = static_cast<int16_t>(std::max(0, commonlx_text_start - capture_start));
        memcpy(side, commonlx_text + capture_start, side_len);
      }
    }
    shift_to_front();
  } else {
    // No token is waiting, so the whole buffer belongs to the statement and can be emptied.
    if (size <= 1 || commonlx_text_end <= 1) {
      if (size > 0) dest[0] = 0;
      return dest;
    }
    copy_text(dest, size, commonlx_text + 1, commonlx_text_end - 1);
    commonlx_text_end = 1;
    commonlx_text_start = 1;
  }
  return dest;
}

// Command -1 only asks for the start of an open capture. With a token read ahead the border is the
// start mark, so that token falls inside a capture being opened and outside one being closed.
int16_t commonlx_capture_mark(KP_PIB *parser, int16_t command) {
  switch (command) {
    case -1:
      return capture_open ? capture_start : -1;
    case COMMONLX_CAPTURE_OPEN:
      capture_start = holds_lookahead(parser) ? commonlx_text_start : commonlx_text_end;
      capture_end = -1;
      capture_open = true;
      return 0;
    case COMMONLX_CAPTURE_CLOSE:
      capture_end = holds_lookahead(parser) ? commonlx_text_start : commonlx_text_end;
      capture_open = false;
      return 0;
    default:
      return 0;
  }
}

char *commonlx_capture_take(char *dest, int16_t size) {
  if (!dest) return nullptr;
  dest[0] = 0;
  if (size < 0) return dest;
  const char *from;
  int n;
  if (side_held) {
    // After the shift the capture goes on from position 1, so an end of 8 adds 7 characters to the
    // part put aside.
    int more = std::max(0, capture_end - 1);
    memcpy(side + side_len, commonlx_text + 1, more);
    side_len = static_cast<int16_t>(side_len + more);
    from = side;
    n = side_len;
  } else {
    // A capture never opened, or not closed yet, is reported and gives null, with dest already set
    // to an empty text.
    if (capture_start < 0 || capture_end < capture_start) {
      kp_msg(nullptr, 0, 151, 5, 431);
      return nullptr;
    }
    from = commonlx_text + capture_start;
    n = capture_end - capture_start;
  }
  n = std::max(0, std::min(n, size - 1));
  memcpy(dest, from, n);
  // Cuts one white character and then one comma, so "A, " becomes "A".
  if (n > 0 && white(static_cast<unsigned char>(dest[n - 1]))) n--;
  if (n > 0 && dest[n - 1] == ',') n--;
  dest[n] = 0;
  // Makes the range invalid, so taking the same capture twice is reported instead of returning old
  // text.
  capture_end = -1;
  release_side();
  return dest;
}

int16_t commonlx_parser_recovering(KP_PIB *parser) { return good_parser(parser) ? parser->errflag : 0; }

// Detects a lexer that makes no progress: a call at a new position sets the count to 0, and the
// 20th repeat at the same position and state returns 1, as do later ones until the input moves.
int16_t commonlx_loop_guard(KP_INPUT *in) {
  if (!in) return 0;
  const KP_INPOS &now = *in;
  bool same = now.curchar == guard_pos.curchar && now.column == guard_pos.column &&
              now.line == guard_pos.line && now.lexdata == guard_pos.lexdata &&
              now.offset == guard_pos.offset && in->state == guard_state;
  if (same) {
    // Stops counting at the int16_t maximum; wrapping to a negative value would switch the guard
    // off.
    if (guard_count < 0x7FFF) guard_count++;
  } else {
    guard_pos = now;
    guard_state = in->state;
    guard_count = 0;
  }
  return guard_count >= 20 ? 1 : 0;
}

// The result 0 also stands for an invalid parser or one without a value.
int16_t commonlx_value_code(KP_PIB *parser) {
  if (!good_parser(parser) || !parser->val) return 0;
  return parser->val->code;
}

// Returns the shared state to its starting values and frees a held side block. Position 0 becomes
// NUL, not a blank, so a leading blank is kept until COMMONLX_TEXT_RESET is used.
void commonlx_reset() {
  memset(commonlx_text, 0, sizeof commonlx_text);
  commonlx_text_end = commonlx_text_start = 1;
  commonlx_text_raw = 0;
  commonlx_line_end = 0;
  commonlx_line_cut = 0;
  saved_end = saved_start = 1;
  capture_start = -1;
  capture_end = -2;
  capture_open = false;
  release_side();
  report_flag = 1;
  last_error_number = 0;
  guard_count = 0;
  guard_pos = KP_INPOS{};
  guard_state = nullptr;
}
