// Assembler-macro lexer (see asmblelx.h).
#include "asmblelx.h"

#include <cstring>

#include "loaders/sql/sqlbind.h"
#include "loaders/sql/sqlst.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "runtime/kptrace.h"

// While this is nonzero asmblelx_next_token() only sets the lexer up and returns -4. It does not
// clear the flag itself, so the flag must be cleared before tokens can be had.
int16_t asmblelx_initialise = 0;
// Set by scan_string() while it reads a literal; asmblelx_next_char() then ends the line after
// column 71 instead of 72.
int16_t asmblelx_in_string = 0;
int32_t asmblelx_line_start = 0;
int16_t asmblelx_ident = 0, asmblelx_number = 0, asmblelx_quoted_string = 0, asmblelx_label = 0,
        asmblelx_endline = 0;

namespace {

constexpr int kTokenMax = ASMBLELX_TOKEN_SIZE - 1;
constexpr int kCommentSize = 100;
constexpr int16_t kMarkColumn = 72;       // continuation column
constexpr int16_t kRemarkColumn = 32;     // a field after blanks from here on is a remark
constexpr int16_t kContinueColumn = 16;   // continued operands and strings go on from here

constexpr int16_t kMsgOpenLiteral = 12;
constexpr int16_t kMsgLongLiteral = 13;
constexpr int16_t kMsgNotInitialised = 174;

char *token_buf = nullptr;
// initialise() makes one record before the first token, so append_record() has something to link
// to and a record dropped right after its append has a predecessor.
KP_SYMBOL *first_record = nullptr;
KP_SYMBOL *last_record = nullptr;
// The input position right after a line feed was read, still with the line and column of the old
// line. It lets asmblelx_unget_char() push back one line feed.
KP_INPOS line_end_pos{};
bool line_end_held = false;
bool comment_line = true;
// Counts the fields that began after blanks on this line. In "LAB OP A rest" the gap before OP
// makes it 1 and the gap before A makes it 2; at the gap after A the value 2 turns the rest into a
// remark.
int field_count = 0;
// Off while scan() reads a token on trial; the outer call pushes the position itself once it has
// decided what to return.
bool push_position = true;
bool eof_reported = false;
bool white_pending = false;   // blanks before the next token were skipped already
int32_t history[ASMBLELX_HISTORY_SIZE];
int16_t history_count = 0;
char comment_text[kCommentSize];

bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(int c) { return c >= '0' && c <= '9'; }
bool letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool name_char(int c) { return letter(c) || digit(c) || c == '@' || c == '#' || c == '$' || c == '-' || c == '_'; }

// in->line must have moved on to the new line already, as the line number and start stored here
// are one more than the input's counters. The field counter is reset even when nothing is stored.
void new_line_start(KP_INPUT *in) {
  field_count = 0;
  if (!sqlbind_storing()) return;
  asmblelx_line_start = in->offset + 1;
  asmblelx_history_push(asmblelx_line_start);
  SqlSourceContext ctx;
  sqlst_current_lists(&ctx);
  sqlst_line_record(in->line + 1, asmblelx_line_start, ctx.lines);
}

// The rest of the line from the next character is read as a remark and stored when it has text;
// true when the line carried a continuation mark in column 72.
bool remark(KP_INPUT *in) {
  int32_t line = in->line + 1;
  int16_t column = static_cast<int16_t>(in->column + 1);
  int32_t line_start = asmblelx_line_start;
  int32_t start = in->offset + 1;
  int32_t before = in->line;
  commonlx_read_line(comment_text, kCommentSize, in, 0, kMarkColumn);
  bool marked = commonlx_line_cut != 0;
  if (in->line != before) new_line_start(in);
  if (comment_text[0] && !syntax_only) {
    SqlSourceContext ctx;
    sqlst_current_lists(&ctx);
    sqlbind_store_comment("COMMENT", comment_text, static_cast<int16_t>(strlen(comment_text)), ctx.constructs,
                          ctx.lines, line, column, start, commonlx_line_end, line_start);
  }
  return marked;
}

// The state that reading ahead can change, so that scan() can try the next token and take it back.
// The history is copied whole because a trial may run over several lines.
struct Trial {
  KP_INPOS pos;
  int32_t history[ASMBLELX_HISTORY_SIZE];
  int16_t history_count;
  int32_t line_start;
  int field_count;
  bool eof_reported, line_end_held;
  KP_INPOS line_end_pos;
};

Trial keep(KP_INPUT *in) {
  Trial t;
  t.pos = *static_cast<KP_INPOS *>(in);
  memcpy(t.history, history, sizeof history);
  t.history_count = history_count;
  t.line_start = asmblelx_line_start;
  t.field_count = field_count;
  t.eof_reported = eof_reported;
  t.line_end_held = line_end_held;
  t.line_end_pos = line_end_pos;
  return t;
}

// Back to the kept position: the next character read is the one read just before keeping.
void go_back(KP_INPUT *in, const Trial &t) {
  kp_seek(in, &t.pos);
  memcpy(history, t.history, sizeof history);
  history_count = t.history_count;
  asmblelx_line_start = t.line_start;
  field_count = t.field_count;
  eof_reported = t.eof_reported;
  line_end_held = t.line_end_held;
  line_end_pos = t.line_end_pos;
}

KP_SYMBOL *append_record() {
  KP_SYMBOL *t = kp_newsym();
  kp_sappend(t, last_record);
  last_record = t;
  return t;
}

void drop_last_record() {
  KP_SYMBOL *t = last_record;
  last_record = t->prev;
  kp_freesym(t);
}

void push_token_position(KP_PIB *p, KP_INPUT *in) { commonst_position_stack(p, in, COMMONST_POS_PUSH); }

// An endline in a record of its own, the parser's current value.
int16_t endline(KP_PIB *p, KP_SYMBOL *t, const char *text) {
  t->code = t->code2 = asmblelx_endline;
  kp_settext(t, text);
  kp_setlval(p, t);
    loader_last_token = t;
  return asmblelx_endline;
}

void initialise(KP_PIB *p, KP_INPUT *in) {
  if (!token_buf) token_buf = static_cast<char *>(kp_getmem(ASMBLELX_TOKEN_SIZE));
  first_record = last_record = kp_newsym();
  asmblelx_ident = kp_tokcode(p, "ident", 0);
  asmblelx_number = kp_tokcode(p, "number", 0);
  asmblelx_quoted_string = kp_tokcode(p, "quoted_string", 0);
  asmblelx_label = kp_tokcode(p, "label", 0);
  asmblelx_endline = kp_tokcode(p, "endline", 0);
  comment_line = true;
  asmblelx_in_string = 0;
  field_count = 0;
  push_position = true;
  eof_reported = white_pending = line_end_held = false;
  history_count = 0;
  // In the middle of an input the current line start is kept. The push below gives the history the
  // one entry that asmblelx_history_pop() leaves in place.
  if (in && in->offset == 0) asmblelx_line_start = 0;
  asmblelx_history_push(asmblelx_line_start);
}

// A quoted string whose quote q has been read; its length in token_buf.
int scan_string(KP_INPUT *in, int q) {
  int len = 0;
  bool cut = false;
  token_buf[len++] = static_cast<char>(q);
  int32_t began = in->line + 1;
  asmblelx_in_string = 1;
  for (;;) {
    int c = asmblelx_next_char();
    if (c < 0) {
      kp_msg(nullptr, 0, kMsgOpenLiteral, 7, static_cast<long>(began));
      break;
    }
    // This also drops the line feed of a short line, since the column is 0 after it.
    if (in->line + 1 != began && in->column < kContinueColumn) {
      // Columns 1 to 15 of a continuation line are no part of the string.
      commonlx_text_unget();
      continue;
    }
    if (c == q) {
      int n = asmblelx_next_char();
      if (n == q) {
        commonlx_text_unget();
      } else {
        if (n >= 0) asmblelx_unget_char(n);
        if (!cut) token_buf[len++] = static_cast<char>(c);
        break;
      }
    }
    // After the cut the literal is still read up to its closing quote, so the next token starts
    // behind it, and the message comes only once.
    if (cut) continue;
    if (len >= kTokenMax) {
      kp_msg(nullptr, 0, kMsgLongLiteral, 7, static_cast<long>(in->line + 1));
      cut = true;
      len = kTokenMax - 1;
      continue;
    }
    token_buf[len++] = static_cast<char>(c);
  }
  if (cut) token_buf[len++] = static_cast<char>(q);
  asmblelx_in_string = 0;
  return len;
}

// A token continued at a column-72 mark: the rest of the line and the next line's leading blanks
// are skipped. For a name the field counter becomes 2 only when the next line starts with blanks.
void continue_token(KP_INPUT *in, bool name) {
  commonlx_text_unget();
  commonlx_skip_line(in, 0);
  new_line_start(in);
  int c;
  bool white = false;
  while ((c = asmblelx_next_char()) >= 0 && space(c)) white = true;
  if (c >= 0) asmblelx_unget_char(c);
  if (!name || white) field_count = 2;
}

int16_t scan(KP_PIB *p, KP_INPUT *in, KP_SYMBOL *t);

}  // namespace

int asmblelx_next_char() {
  KP_INPUT *in = loader_input;
  if (!in) return -1;
  for (;;) {
    // Outside a string the character in column 72 is still returned, so that callers can see a
    // continuation mark; the call after it skips the rest of the line. That call returns a
    // character of the next line and no line feed.
    if (in->column >= kMarkColumn || (asmblelx_in_string && in->column >= kMarkColumn - 1)) {
      int c;
      do c = kp_getc(in);
      while (c >= 0 && c != '\n');
      if (c < 0) return -1;
      in->line++;
      if (!asmblelx_in_string) commonlx_text_add('\n');
      in->column = 0;
      new_line_start(in);
    }
    int c = kp_getc(in);
    if (c < 0) return -1;
    in->column++;
    // The asterisk is pushed back so that remark() takes the line from column 1. The loop then
    // goes on with the next line, and the caller does not see the comment.
    if (c == '*' && in->column == 1 && comment_line) {
      kp_ungetc(c, in);
      in->column--;
      comment_line = false;
      int32_t start = asmblelx_comment_text_line(in);
      comment_line = true;
      (void)start;
      remark(in);
      continue;
    }
    if (c == '\n') {
      line_end_pos = *static_cast<KP_INPOS *>(in);
      line_end_held = true;
      in->column = 0;
      in->line++;
      new_line_start(in);
    }
    commonlx_text_add(c);
    return c;
  }
}

// The character is taken from the collected text before c is looked at, so callers test for -1
// first. A line feed can be pushed back once: line_end_held is cleared here and set again only
// when another line feed is read.
int16_t asmblelx_unget_char(int c) {
  KP_INPUT *in = loader_input;
  commonlx_text_unget();
  if (!in || c < 0) return 0;
  if (c != '\n') {
    kp_ungetc(c, in);
    in->column--;
    return 0;
  }
  if (!line_end_held) return 0;
  line_end_held = false;
  if (sqlbind_storing())
    if (int32_t back = asmblelx_history_pop()) asmblelx_line_start = back;
  *static_cast<KP_INPOS *>(in) = line_end_pos;
  kp_ungetc('\n', in);
  in->column--;
  return 0;
}

// Returns the offset of that character plus 1, or 0 when there is none. The blanks before it are
// consumed, and as they come straight from kp_getc they do not enter the collected text.
int32_t asmblelx_comment_text_line(KP_INPUT *in) {
  // The first non-blank character before column 72 on this line, left unread.
  int c;
  while ((c = kp_getc(in)) >= 0) {
    in->column++;
    if (c == '\n' || in->column >= kMarkColumn || !space(c)) break;
  }
  if (c < 0) return 0;
  kp_ungetc(c, in);
  in->column--;
  return c == '\n' || space(c) || in->column + 1 >= kMarkColumn ? 0 : in->offset + 1;
}

int32_t asmblelx_history_push(int32_t position) {
  memmove(history + 1, history, (ASMBLELX_HISTORY_SIZE - 1) * sizeof history[0]);
  history[0] = position;
  if (history_count < ASMBLELX_HISTORY_SIZE) history_count++;
  return position;
}

// Drops the newest line start and returns the one before it: with 300, 200, 100 the result is 200.
// The last entry stays, and 0 says that there is nothing to go back to.
int32_t asmblelx_history_pop() {
  if (history_count <= 1) return 0;
  memmove(history, history + 1, (ASMBLELX_HISTORY_SIZE - 1) * sizeof history[0]);
  history[ASMBLELX_HISTORY_SIZE - 1] = 0;
  history_count--;
  return history[0];
}

// Finds the newest line start that is not after position: with 300, 200, 100 a position of 250
// gives 200. A position of 50 lies before all of them and gives 51.
int32_t asmblelx_history_map(int32_t position) {
  for (int i = 0; i < history_count; i++)
    if (history[i] <= position) return history[i];
  return position + 1;
}

int16_t asmblelx_next_token() {
  KP_PIB *p = loader_parser;
  KP_INPUT *in = loader_input;
  if (kp_maxsev == 10) return -3;
  if (asmblelx_initialise) {
    initialise(p, in);
    return -4;
  }
  if (!token_buf || !last_record || !in) {
    kp_msg(nullptr, 0, kMsgNotInitialised, 7, 237);
    return -4;
  }
  return scan(p, in, append_record());
}

namespace {

// Each pass of the loop skips blanks, decides from the column, the field counter and the parser's
// state whether the statement goes on, ends or carries a remark, and then reads a token.
// Continuations and separators start another pass. For a trial token the function calls itself.
// remembered is the zero-based line the statement is on.
int16_t scan(KP_PIB *p, KP_INPUT *in, KP_SYMBOL *t) {
  int32_t remembered = in->line;
  int len = 0;
  bool continuation = false;
  int c = -1;
  for (;;) {
    // Blanks before the token.
    bool white = white_pending;
    white_pending = false;
    while ((c = asmblelx_next_char()) >= 0 && space(c)) white = true;
    bool next_line = false;
    if (c >= 0 && in->column == kMarkColumn) {
      commonlx_text_unget();
      commonlx_skip_line(in, c);
      new_line_start(in);
      continuation = true;
      next_line = true;
    } else if (c >= 0 && white) {
      if (field_count == 2 || in->column >= kRemarkColumn) {
        asmblelx_unget_char(c);
        if (remark(in)) {
          continuation = false;
          next_line = true;
        } else {
          int n;
          bool skipped = false;
          while ((n = asmblelx_next_char()) >= 0 && space(n)) skipped = true;
          if (n >= 0) asmblelx_unget_char(n);
          white_pending = skipped;
          if (push_position) push_token_position(p, in);
          return endline(p, t, "");
        }
      } else {
        if (in->column > 1) field_count++;
        // If the parser could end the statement here, the text after the gap may be another
        // operand or a remark. The next token is read on trial: it is returned if it is on the
        // same line and can be shifted, otherwise it is normally taken back and the statement ends
        // or the text is read as a remark.
        if (p && kp_canshift(p, asmblelx_endline) == 1) {
          Trial kept = keep(in);
          asmblelx_unget_char(c);
          commonlx_text_mark(COMMONLX_TEXT_SAVE);
          push_position = false;
          drop_last_record();
          int16_t code = scan(p, in, append_record());
          push_position = true;
          // The nested scan() may have replaced the record it was given, so the trial token is
          // found through last_record.
          KP_SYMBOL *trial = last_record;
          // A statement goes on to another line only at a continuation mark or after ", ":
          // a token from a later line starts the next statement even where it could be shifted.
          bool other_line = trial->line != remembered + 1;
          if (!other_line && code >= 0 && kp_canshift(p, code) == 1) {
            push_token_position(p, in);
            return code;
          }
          if (other_line || !commonlx_parser_recovering(p)) {
            // Taken back: the trial record goes, the endline gets a record of its own.
            drop_last_record();
            go_back(in, kept);
            KP_SYMBOL *e = append_record();
            if (!other_line && remark(in)) {
              t = e;
              continuation = false;
              next_line = true;
            } else {
              if (!other_line) {
                int n;
                bool skipped = false;
                while ((n = asmblelx_next_char()) >= 0 && space(n)) skipped = true;
                if (n >= 0) asmblelx_unget_char(n);
                white_pending = skipped;
              }
              commonlx_text_mark(COMMONLX_TEXT_RESTORE);
              commonlx_text_mark(COMMONLX_TEXT_MARK);
              push_token_position(p, in);
              return endline(p, e, "");
            }
          } else {
            // A recovering parser gets the token although it cannot shift it, because recovery has
            // to read tokens in order to drop them.
            push_token_position(p, in);
            return code;
          }
        }
      }
    }
    if (next_line) {
      // Continuation, or the end of the statement when the next line starts before column 16.
      int n;
      bool lead = false;
      while ((n = asmblelx_next_char()) >= 0 && space(n)) lead = true;
      // A mark found without a remark lets the next line start in any column. After a marked
      // remark a token in column 10 ends the statement, while one in column 16 continues it.
      if (!continuation && n >= 0 && in->column < kContinueColumn) {
        asmblelx_unget_char(n);
        white_pending = lead;
        t->code = t->code2 = asmblelx_endline;
        kp_settext(t, "");
        return asmblelx_endline;
      }
      if (n >= 0) asmblelx_unget_char(n);
      // The next pass counts this gap as well and makes the counter 2, so what follows is read as
      // an operand and the blank after it can start a remark.
      if (lead) field_count = 1;
      white_pending = lead;
      continuation = false;
      remembered = in->line;
      continue;
    }
    // The token starts.
    t->line = in->line + 1;
    t->column = in->column;
    in->saved = *static_cast<KP_INPOS *>(in);
    commonlx_text_mark(COMMONLX_TEXT_MARK);
    if (c < 0) {
      // The end of input is reported in two steps: first as an endline, so that the last statement
      // can be completed, and on the next call as -1.
      if (eof_reported) {
        kp_settext(t, "");
        t->code = t->code2 = -1;
        kp_setlval(p, t);
    loader_last_token = t;
        return -1;
      }
      eof_reported = true;
      t->column = 0;
      t->line = remembered + 1;
      if (push_position) push_token_position(p, in);
      return endline(p, t, "end of line");
    }
    len = 0;
    int16_t code = 0;
    bool label_name = false;
    if (strchr("!#$%()*/:;<=>?[\\]{|}~", c)) {
      // In column 1 these characters begin a label instead: "#A" there is the label #A, while
      // further right the # is a token of its own.
      if (in->column != 1) {
        token_buf[len++] = static_cast<char>(c);
        code = static_cast<int16_t>(c);
      } else {
        label_name = true;
      }
    } else if (c == '\'' || c == '"') {
      len = scan_string(in, c);
      code = asmblelx_quoted_string;
    } else if (c == '&') {
      continue;
    } else if (c == ',') {
      // Commas are not handed to the parser. Between operands, as in A,B, the comma is just
      // skipped. Before a blank it says that the operands go on in the next line, and what is left
      // of this line is a remark or blank.
      int n = asmblelx_next_char();
      if (n >= 0 && space(n)) {
        if (n != '\n') {
          asmblelx_unget_char(n);
          comment_line = false;
          int32_t found = asmblelx_comment_text_line(in);
          comment_line = true;
          if (found)
            remark(in);
          else {
            commonlx_skip_line(in, 0);
            new_line_start(in);
          }
        }
        continuation = false;
        // Goes on with the next line (step 12).
        int m;
        bool lead = false;
        while ((m = asmblelx_next_char()) >= 0 && space(m)) lead = true;
        if (m >= 0 && in->column < kContinueColumn) {
          asmblelx_unget_char(m);
          white_pending = lead;
          t->code = t->code2 = asmblelx_endline;
          kp_settext(t, "");
          return asmblelx_endline;
        }
        if (m >= 0) asmblelx_unget_char(m);
        if (lead) field_count = 1;
        white_pending = lead;
        remembered = in->line;
        continue;
      }
      if (n >= 0) asmblelx_unget_char(n);
      continue;
    } else if (c == '.') {
      int n = asmblelx_next_char();
      if (n >= 0) asmblelx_unget_char(n);
      if (!digit(n)) {
        token_buf[len++] = '.';
        code = '.';
      }
    } else if (!(letter(c) || c == '_' || digit(c) || c == '+' || c == '-')) {
      continue;
    }
    if (!code) {
      bool number = !(letter(c) || c == '_' || label_name);
      bool at_column_one = in->column == 1;
      token_buf[len++] = static_cast<char>(c);
      auto collect = [&](bool (*belongs)(int), bool name) {
        for (;;) {
          int n = asmblelx_next_char();
          if (n < 0) return;
          // This test comes before the column test. A mark that cannot belong to the token, such
          // as an asterisk, is pushed back and recognised by the next scan(); one that could
          // belong is handled below.
          if (!belongs(n)) {
            asmblelx_unget_char(n);
            return;
          }
          if (in->column == kMarkColumn) {
            continue_token(in, name);
            continue;
          }
          if (len < kTokenMax) token_buf[len++] = static_cast<char>(n);
        }
      };
      if (number) {
        collect([](int n) { return digit(n) || n == '+' || n == '-' || n == 'e' || n == 'E' || n == '.'; }, false);
        int n = asmblelx_next_char();
        if (n >= 0) asmblelx_unget_char(n);
        // Digits followed by a letter are a name after all: for 12AB the first collect() gives 12
        // and the second adds AB.
        if (letter(n) || n == '_') {
          number = false;
          collect([](int m) { return letter(m) || digit(m) || m == '_' || m == '-'; }, true);
        }
      } else {
        collect(name_char, true);
      }
      token_buf[len] = 0;
      // The number test comes first, so 12 in column 1 is a number and not a label. Only names
      // outside column 1 are looked up as keywords.
      if (number) {
        code = asmblelx_number;
      } else if (at_column_one) {
        code = asmblelx_label;
      } else {
        int16_t k = kp_keyword(p, token_buf, &t->code, &t->code2, 0);
        code = k > 0 ? k : asmblelx_ident;
      }
    }
    token_buf[len] = 0;
    t->code = t->code2 = code;
    kp_settext(t, token_buf);
    kp_setlval(p, t);
    loader_last_token = t;
    if (kp_debug)
      kp_trace("lexer: retval (%d), tok: (%s), col: %d, pos: %ld, cur pos %ld\n", code, token_buf, t->column,
               static_cast<long>(in->saved.offset), static_cast<long>(in->offset));
    if (push_position) push_token_position(p, in);
    return code;
  }
}

}  // namespace

void asmblelx_reset() {
  // The statement actions free the older records of the list: the newest one is always alive.
  if (last_record) {
    KP_SYMBOL *t = last_record;
    while (t->prev) t = t->prev;
    while (t) {
      KP_SYMBOL *next = t->next;
      kp_freesym(t);
      t = next;
    }
  }
  first_record = last_record = nullptr;
  kp_freemem(token_buf);
  // With the null pointer asmblelx_next_token() reports a lexer that is not initialised until it
  // has been set up again.
  token_buf = nullptr;
  asmblelx_initialise = asmblelx_in_string = 0;
  asmblelx_line_start = 0;
  asmblelx_ident = asmblelx_number = asmblelx_quoted_string = asmblelx_label = asmblelx_endline = 0;
  line_end_pos = KP_INPOS{};
  line_end_held = false;
  comment_line = true;
  field_count = 0;
  push_position = true;
  eof_reported = white_pending = false;
  history_count = 0;
}
