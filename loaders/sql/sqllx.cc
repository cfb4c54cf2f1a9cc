// SQL lexer (see sqllx.h).
#include "sqllx.h"

#include <strings.h>

#include <cstring>

#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "runtime/kptrace.h"
#include "sqlbind.h"
#include "sqlst.h"

int16_t sqllx_free_form = 0;
int16_t sqllx_cut72 = 0;
int16_t sqllx_mode = 0;
int16_t sqllx_open_literal = 0;
SqlCases sqllx_case{};
int16_t sqllx_ident = 0, sqllx_number = 0, sqllx_quoted_string = 0, sqllx_exec_sql = 0;
int32_t sqllx_line_start = 0;

namespace {

// One byte less than the buffer, so that the closing NUL still fits at token_buf[len] when len has
// reached 1023.
constexpr int kTokenMax = SQLLX_TOKEN_SIZE - 1;
constexpr int kCommentSize = 100;
constexpr int16_t kTextArea = 72;

// Messages.
constexpr int16_t kMsgOpenLiteral = 12;
constexpr int16_t kMsgLongLiteral = 13;
constexpr int16_t kMsgMappedStart = 172;
constexpr int16_t kMsgNotInitialised = 174;
constexpr int16_t kMsgLongToken = 961;

KP_INPOS line_end_pos{};        // stream position at the last line end of the text area
bool line_end_held = false;     // line_end_pos belongs to the '\n' returned last
bool line_end_crlf = false;     // that line end was CR LF (else a bare LF)
int16_t comment_switch = 1;
int8_t eof_reported = 0;
char *token_buf = nullptr;      // allocated once, reused by every token
KP_SYMBOL *first_record = nullptr;
KP_SYMBOL *last_record = nullptr;
int32_t history[SQLLX_HISTORY_SIZE];
int16_t history_count = 0;
int last_captured = -1;
char comment_text[kCommentSize];

bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(int c) { return c >= '0' && c <= '9'; }
bool letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool word_char(int c) { return letter(c) || digit(c) || c == '@' || c == '#' || c == '$' || c == '-' || c == '_'; }

// 0: c does not end a line; 1: a bare LF; 2: CR LF (the LF is consumed).
int line_end(KP_INPUT *in, int c) {
  if (c == '\n') return 1;
  if (c != '\r') return 0;
  int n = kp_getc(in);
  if (n == '\n') return 2;
  if (n >= 0) kp_ungetc(n, in);
  return 0;
}

// The position a pushed-back '\n' restores: after the line end, with the column before it and
// the line not yet counted.
void hold_line_end(KP_INPUT *in, int kind) {
  line_end_pos = *static_cast<KP_INPOS *>(in);
  line_end_pos.column = static_cast<int16_t>(in->column - 1);
  line_end_held = true;
  line_end_crlf = kind == 2;
}

// New-line accounting; counted: the stream's line and column are already advanced and the
// newline captured (commonlx_read_line did both).
void new_line(KP_INPUT *in, bool counted) {
  if (!counted) {
    in->line++;
    in->column = 0;
    sqllx_text_char('\n');
  }
  // When nothing is stored, neither the line start nor the history moves. in->line counts the
  // lines already ended, so the line that begins here has the number in->line + 1.
  if (sqlbind_storing()) {
    sqllx_line_start = in->offset + 1;
    sqllx_history_push(sqllx_line_start);
    SqlSourceContext ctx;
    sqlst_current_lists(&ctx);
    sqlst_line_record(in->line + 1, sqllx_line_start, ctx.lines);
  }
}

// Skips the rest of the line after c; false at the end of the stream.
bool skip_rest(KP_INPUT *in, int c) {
  while (c >= 0 && c != '\n') c = kp_getc(in);
  return c >= 0;
}

// A comment whose mark c has just been read: pushed back for the probe, the line read and stored.
void comment(KP_INPUT *in, int c) {
  kp_ungetc(c, in);
  in->column--;
  // Position and line start are taken before the read, which moves the stream on to the next line.
  // The column is that of the mark: for "--" it is the second dash, so a comment whose first dash
  // is in column 47 is stored at column 48.
  int32_t line = in->line + 1;
  int16_t column = static_cast<int16_t>(in->column + 1);
  int32_t line_start = sqllx_line_start;
  int32_t before = in->line;
  comment_switch = 0;
  int32_t start = sqllx_comment_text_line(in);
  comment_switch = 1;
  // A line number that did not change means that no line end was read, as on a last line without
  // one, and then no new line is recorded.
  if (in->line != before) new_line(in, true);
  // A start of 0 means a bare mark, which is not stored. The test is on syntax_only and not on
  // sqlbind_storing(), so a host that is not storing still gets its comments.
  if (start && !syntax_only) {
    SqlSourceContext ctx;
    sqlst_current_lists(&ctx);
    sqlbind_store_comment("COMMENT", comment_text, static_cast<int16_t>(strlen(comment_text)), ctx.constructs,
                          ctx.lines, line, column, start, commonlx_line_end, line_start);
  }
}

int captured(int c) {
  sqllx_text_char(c);
  return c;
}

// Columns are counted from 1 and advanced before each character is judged. Line ends met in the
// sequence area or beyond column 72 are captured in the statement text but not returned, so the
// caller sees the text areas joined there.
int read_reference(KP_INPUT *in) {
  for (;;) {
    int c = kp_getc(in);
    if (c < 0) return -1;
    int col = ++in->column;
    if (col <= 6) {
      // Sequence area: dropped; a line end starts the next line.
      if (line_end(in, c)) new_line(in, false);
      continue;
    }
    if (col > kTextArea) {
      // line_end has to be asked first: it has already consumed the LF of a CR LF, and skip_rest
      // called after that would swallow the whole next line.
      if (!line_end(in, c) && !skip_rest(in, c)) return -1;
      new_line(in, false);
      continue;
    }
    if (col == 7) {
      // Inside a literal comment_switch is 0, and an asterisk in column 7 is then part of the
      // text. The blank returned after a comment keeps the words before and after it apart.
      if (c == '*' && comment_switch) {
        comment(in, c);
        return captured(' ');
      }
      // A word that fills column 72 goes on directly with the first non-blank here. A word that
      // ends earlier is followed by the blanks of its own line and stays separate: AB in columns
      // 15 and 16, continued by CD, gives two tokens.
      if (c == '-') {
        // Continuation: the first non-blank character of the line goes on.
        do {
          c = kp_getc(in);
          if (c < 0) return -1;
          col = ++in->column;
        } while (c == ' ' && col < kTextArea);
        if (col > kTextArea) {
          if (!line_end(in, c) && !skip_rest(in, c)) return -1;
          new_line(in, false);
          continue;
        }
      }
    }
    if (int e = line_end(in, c)) {
      hold_line_end(in, e);
      new_line(in, false);
      // Returned without captured(), because new_line has already put the newline into the
      // statement text.
      return '\n';
    }
    return captured(c);
  }
}

int read_free(KP_INPUT *in) {
  for (;;) {
    // The column is tested before reading, so at 72 characters the rest of the line goes, its line
    // end included. That line end is not returned, and a word ending in column 72 runs on into the
    // next line.
    if ((sqllx_cut72 && in->column >= kTextArea) || (sqllx_open_literal && in->column == kTextArea - 1)) {
      int c = kp_getc(in);
      if (c < 0) return -1;
      if (!line_end(in, c) && !skip_rest(in, c)) return -1;
      new_line(in, false);
      continue;
    }
    int c = kp_getc(in);
    if (c < 0) return -1;
    in->column++;
    if (int e = line_end(in, c)) {
      hold_line_end(in, e);
      new_line(in, false);
      return '\n';
    }
    // The second dash is only peeked at: a single dash is returned as it is, and its follower goes
    // back uncounted. With comment_switch at 0, two dashes inside a literal stay text.
    if (c == '-' && comment_switch) {
      int n = kp_getc(in);
      if (n == '-') {
        in->column++;
        comment(in, n);
        return captured(' ');
      }
      if (n >= 0) kp_ungetc(n, in);
    }
    return captured(c);
  }
}

// The codes belong to one grammar's tables, so they have to be looked up again when another parser
// takes over. Mode 2 does just this and leaves the token list and the line history alone.
void lookup_codes(KP_PIB *p) {
  int16_t a, b;
  sqllx_ident = kp_tokcode(p, "ident", 0);
  sqllx_number = kp_tokcode(p, "number", 0);
  sqllx_quoted_string = kp_tokcode(p, "quoted_string", 0);
  sqllx_exec_sql = kp_keyword(p, "EXEC_SQL", &a, &b, 0);
  struct {
    const char *name;
    int16_t SqlCases::*code;
  } const keywords[] = {
      {"ALIAS", &SqlCases::alias},       {"ALL", &SqlCases::all},         {"COLUMN", &SqlCases::column},
      {"DATABASE", &SqlCases::database}, {"FOREIGN", &SqlCases::foreign}, {"INDEX", &SqlCases::index},
      {"LIKE", &SqlCases::like},         {"PRIMARY", &SqlCases::primary}, {"SQL", &SqlCases::sql},
      {"STOGROUP", &SqlCases::stogroup}, {"SYNONYM", &SqlCases::synonym}, {"TABLE", &SqlCases::table},
      {"UNIQUE", &SqlCases::unique},     {"VIEW", &SqlCases::view},
  };
  for (const auto &k : keywords) sqllx_case.*k.code = kp_keyword(p, k.name, &a, &b, 0);
}

void initialise(KP_PIB *p, KP_INPUT *in) {
  if (!token_buf) token_buf = static_cast<char *>(kp_getmem(SQLLX_TOKEN_SIZE));
  first_record = last_record = kp_newsym();
  lookup_codes(p);
  comment_switch = 1;
  sqllx_open_literal = 0;
  // Only a stream that has not been read yet starts at 0. For a block inside a source being read,
  // the line start already set by sqllx_enter_block stays and becomes the one entry of the
  // history.
  if (in && in->offset == 0) sqllx_line_start = 0;
  history_count = 0;
  sqllx_history_push(sqllx_line_start);
}

// Scans a quoted literal whose opening quote q has been read; returns its length in token_buf.
int scan_literal(KP_INPUT *in, int q) {
  int len = 0;
  bool cut = false;
  auto put = [&](int ch) {
    if (len < kTokenMax)
      token_buf[len++] = static_cast<char>(ch);
    else
      cut = true;
  };
  put(q);
  int32_t began = in->line + 1;
  sqllx_open_literal = 1;
  comment_switch = 0;
  for (;;) {
    int c = sqllx_read_char();
    if (c < 0) {
      token_buf[len] = 0;
      kp_msg(nullptr, 0, kMsgOpenLiteral, 7, static_cast<long>(began), token_buf);
      break;
    }
    if (c != q) {
      put(c);
      continue;
    }
    put(c);
    int n = sqllx_read_char();
    if (n == q) {
      began = in->line + 1;
      continue;
    }
    if (n >= 0) sqllx_unget_char(n);
    break;
  }
  sqllx_open_literal = 0;
  comment_switch = 1;
  // A literal cut at 1023 characters gives up its last one for the quote, so the token still ends
  // as a literal does.
  if (cut) {
    kp_msg(nullptr, 0, kMsgLongLiteral, 7, static_cast<long>(in->line + 1));
    len = kTokenMax;
    token_buf[len - 1] = static_cast<char>(q);
  }
  return len;
}

}  // namespace

int sqllx_read_char() {
  KP_INPUT *in = loader_input;
  if (!in) return -1;
  return sqllx_free_form ? read_free(in) : read_reference(in);
}

int16_t sqllx_unget_char(int c) {
  KP_INPUT *in = loader_input;
  // Runs before the test for a negative c, so callers skip the call at the end of the stream,
  // where no character was captured.
  commonlx_text_unget();
  if (!in || c < 0) return 0;
  if (c != '\n') {
    kp_ungetc(c, in);
    in->column--;
    return 0;
  }
  // A line end read again restores the line: the line start before it, the stream's position
  // before the line end, and the line-end characters themselves.
  if (!line_end_held) return 0;
  // Only the line end returned last can be put back, and only once. A pop that gives 0 had no
  // earlier line start to return to, and the current one stays.
  line_end_held = false;
  if (int32_t back = sqllx_history_pop(1)) sqllx_line_start = back;
  *static_cast<KP_INPOS *>(in) = line_end_pos;
  // The last character pushed back is the first read again, so the LF goes in before the CR.
  kp_ungetc('\n', in);
  if (line_end_crlf) kp_ungetc('\r', in);
  return 0;
}

int32_t sqllx_comment_text_line(KP_INPUT *in) {
  // The mark is the next character; the comment has text when something follows it on the line.
  int32_t start = in->offset + 1;
  commonlx_read_line(comment_text, kCommentSize, in, 0, kTextArea);
  return strlen(comment_text) > 1 ? start : 0;
}

int16_t sqllx_text_char(int c) {
  if (commonlx_text_add(c)) {
    KP_INPUT *in = loader_input;
    if (syntax_only || !in) {
      commonlx_text_restart(nullptr, loader_parser);
    } else {
      // Full: the statement so far is stored and a new piece starts at the current token (or
      // here, after white space or when the token is all the buffer holds).
      if (space(last_captured) || commonlx_text_start <= 1) {
        in->saved = *static_cast<KP_INPOS *>(in);
        commonlx_text_mark(COMMONLX_TEXT_MARK);
      }
      if (sqlbind_storing()) {
        char kind[SQLST_KIND_SIZE];
        // The kind is copied before the statement is ended and set again afterwards, so that the
        // next piece goes on under the same kind.
        strcpy(kind, sqlst_kind);
        SqlSourceContext ctx;
        sqlst_current_lists(&ctx);
        sqlst_mark_end(loader_parser);
        sqlst_end_statement(sqlst_db, loader_parser, sqlst_kind, 1, ctx.constructs, ctx.lines);
        sqlst_set_kind(kind);
      }
      // The saved token start is used only when it lies after the start of the current line; a
      // token begun on an earlier line gives way to the present position. The end is set just
      // before the start, which makes the new piece empty.
      const KP_INPOS &from = in->saved.offset > sqllx_line_start ? in->saved : *static_cast<KP_INPOS *>(in);
      SqlstPosition &pos = sqlst_position;
      pos.start = from.offset;
      pos.start_line = from.line + 1;
      pos.start_column = from.column;
      pos.mapped_start = sqllx_line_start;
      pos.end = pos.start - 1;
      if (pos.mapped_start > pos.start)
        kp_msg(nullptr, 0, kMsgMappedStart, 3, static_cast<long>(pos.start_line));
    }
  }
  last_captured = c;
  return 1;
}

// The newest position is at index 0; with 512 entries held, the oldest one drops off the end.
int32_t sqllx_history_push(int32_t position) {
  memmove(history + 1, history, (SQLLX_HISTORY_SIZE - 1) * sizeof history[0]);
  history[0] = position;
  if (history_count < SQLLX_HISTORY_SIZE) history_count++;
  return position;
}

// Flag 0 empties the history. Otherwise the newest entry goes and the one before it is returned:
// with 1, 40 and 90 pushed, the first pop gives 40. The last entry is kept and 0 returned.
int32_t sqllx_history_pop(int16_t flag) {
  if (!flag) {
    history_count = 0;
    return 0;
  }
  if (history_count <= 1) return 0;
  memmove(history, history + 1, (SQLLX_HISTORY_SIZE - 1) * sizeof history[0]);
  history[SQLLX_HISTORY_SIZE - 1] = 0;
  history_count--;
  return history[0];
}

// Searched from the newest entry down, so with rising positions the first one not above the given
// position starts its line: with 1, 40 and 90 held, 60 maps to 40.
int32_t sqllx_history_map(int32_t position) {
  for (int i = 0; i < history_count; i++)
    if (static_cast<uint32_t>(history[i]) <= static_cast<uint32_t>(position)) return history[i];
  return position + 1;
}

int16_t sqllx_history_count() { return history_count; }

// A host without lexer_position leaves the line start as it was, and a source of 0 leaves
// sqlst_context alone. The result is 0 when the line start is 0.
int16_t sqllx_enter_block() {
  int32_t line_start = sqllx_line_start;
  uint32_t source = 0;
  if (sqlbind()->lexer_position) sqlbind()->lexer_position(&line_start, &source);
  sqllx_line_start = line_start;
  if (source) sqlst_context = source;
  return static_cast<int16_t>(sqllx_history_push(sqllx_line_start) != 0);
}

int16_t sqllx_leave_block() {
  if (sqlbind()->set_line_offset) sqlbind()->set_line_offset(sqllx_line_start);
  return 1;
}

KP_SYMBOL *sqllx_token_list() { return first_record; }

int16_t sqllx_init() {
  sqllx_mode = 1;
  return sqllx_next_token();
}

int16_t sqllx_remap() {
  sqllx_mode = 2;
  return sqllx_next_token();
}

// A mode call consumes the mode and returns -4 without reading anything; -3 follows a message of
// severity 10, and -1 is the end of the source. Otherwise one token is read, chained to the list
// before its text is known, and handed to the parser as its value.
int16_t sqllx_next_token() {
  KP_PIB *p = loader_parser;
  KP_INPUT *in = loader_input;
  if (sqllx_mode == 1 || sqllx_mode == 2) {
    if (sqllx_mode == 1)
      initialise(p, in);
    else
      lookup_codes(p);
    sqllx_mode = 0;
    return -4;
  }
  if (kp_maxsev == 10) return -3;
  if (!token_buf || !last_record) {
    kp_msg(nullptr, 0, kMsgNotInitialised, 3);
    return -4;
  }
  KP_SYMBOL *t = kp_newsym();
  kp_sappend(t, last_record);
  last_record = t;
  int16_t code = 0;
  int len = 0;
  bool cut = false;
  auto put = [&](int ch) {
    if (len < kTokenMax)
      token_buf[len++] = static_cast<char>(ch);
    else
      cut = true;
  };
  for (;;) {
    int c;
    do c = sqllx_read_char();
    while (c >= 0 && space(c));
    // Taken again on each pass, so a token after skipped characters such as % gets its own
    // position. The saved offset is the 1-based position of the token's first character.
    t->line = in ? in->line + 1 : 0;
    t->column = in ? in->column : 0;
    if (in) in->saved = *static_cast<KP_INPOS *>(in);
    commonlx_text_mark(COMMONLX_TEXT_MARK);
    if (c < 0) {
      // An unfinished last statement first gets a semicolon named "End of File" to close it, and
      // the next call returns -1. Where EXEC_SQL could be shifted and no recovery is under way,
      // the end is returned at once.
      if (eof_reported || (!commonlx_parser_recovering(p) && sqllx_exec_sql > 0 && kp_canshift(p, sqllx_exec_sql) == 1)) {
        eof_reported = 0;
        kp_settext(t, "");
        t->code = t->code2 = -1;
        kp_setlval(p, t);
        loader_last_token = t;
        return -1;
      }
      eof_reported = 1;
      strcpy(token_buf, "End of File");
      len = 11;
      code = ';';
      break;
    }
    if (strchr("!&()*,/;<=>?[\\]{|}", c)) {
      put(c);
      code = static_cast<int16_t>(c);
      break;
    }
    if (c == '\'' || c == '"') {
      len = scan_literal(in, c);
      code = sqllx_quoted_string;
      break;
    }
    bool number = digit(c);
    bool word = letter(c) || c == '_' || c == '#' || c == '$';
    // The mark stays in the token when a digit follows directly: -1.5E+3 is one number, but "- 2"
    // is two tokens. A colon also joins a word, as in :WS-X.
    if (c == '+' || c == '-' || c == '.' || c == ':') {
      put(c);
      int n = sqllx_read_char();
      if (digit(n)) {
        number = true;
        c = n;
      } else if (c == ':' && n >= 0 && word_char(n)) {
        word = true;
        c = n;
      } else {
        if (n >= 0) sqllx_unget_char(n);
        code = static_cast<int16_t>(c);
        break;
      }
    }
    if (number) {
      put(c);
      while ((c = sqllx_read_char()) >= 0 && (digit(c) || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.'))
        put(c);
      // A letter after the digits turns the number into a word, so 12AB becomes an identifier and
      // not a number followed by a name.
      if (c >= 0 && (letter(c) || c == '_')) {
        do put(c);
        while ((c = sqllx_read_char()) >= 0 && (letter(c) || digit(c) || c == '_' || c == '-'));
        number = false;
        word = true;
      }
      if (c >= 0) sqllx_unget_char(c);
    } else if (word) {
      put(c);
      while ((c = sqllx_read_char()) >= 0 && word_char(c)) put(c);
      if (c >= 0) sqllx_unget_char(c);
    } else {
      // Any other character is no token.
      continue;
    }
    token_buf[len] = 0;
    if (number) {
      code = sqllx_number;
    } else {
      int16_t k = kp_keyword(p, token_buf, &t->code, &t->code2, 0);
      code = k > 0 ? k : sqllx_ident;
      // COMMIT is a keyword only where the parser can shift it; elsewhere, as in SELECT COMMIT
      // FROM T, it is a name.
      if (k > 0 && strcasecmp(token_buf, "COMMIT") == 0 && kp_canshift(p, k) == 0) code = sqllx_ident;
    }
    if (cut) kp_msg(nullptr, 0, kMsgLongToken, 7, static_cast<long>(t->line), kTokenMax);
    break;
  }
  token_buf[len] = 0;
  t->code = t->code2 = code;
  kp_settext(t, token_buf);
  kp_setlval(p, t);
  loader_last_token = t;
  if (kp_debug)
    kp_trace("lexer: tok:(%s), retval(%d), row:%ld, col:%d, pos:%ld, cur pos%ld\n", token_buf, code,
             static_cast<long>(t->line), t->column, static_cast<long>(in ? in->saved.offset : 0),
             static_cast<long>(in ? in->offset : 0));
  commonst_position_stack(p, in, COMMONST_POS_PUSH);
  return code;
}

// loader_last_token is cleared when its record goes, so that it does not point to freed memory.
void sqllx_release_tokens() {
  // The newest record is never freed by a statement end, so the list is found from it.
  if (last_record) {
    KP_SYMBOL *t = last_record;
    while (t->next) t = t->next;
    while (t) {
      KP_SYMBOL *prev = t->prev;
      if (loader_last_token == t) loader_last_token = nullptr;
      kp_freesym(t);
      t = prev;
    }
  }
  first_record = last_record = nullptr;
}

void sqllx_reset() {
  sqllx_release_tokens();
  kp_freemem(token_buf);
  token_buf = nullptr;
  sqllx_free_form = sqllx_cut72 = sqllx_mode = sqllx_open_literal = 0;
  sqllx_case = SqlCases{};
  sqllx_ident = sqllx_number = sqllx_quoted_string = sqllx_exec_sql = 0;
  sqllx_line_start = 0;
  line_end_pos = KP_INPOS{};
  line_end_held = line_end_crlf = false;
  comment_switch = 1;
  eof_reported = 0;
  // The array keeps its old values; with the count at 0, neither the pop nor the map reaches them.
  history_count = 0;
  last_captured = -1;
}
