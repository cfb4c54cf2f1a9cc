// The COBOL source lexer (see cob232lx.h).
#include "cob232lx.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <strings.h>
#include <vector>

#include "cobcopy.h"
#include "cobolst1.h"
#include "repository/commonlx.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"

uint32_t cob232lx_mode = 0;
int16_t cob232lx_class_code[CLS_COUNT];
const char *const cob232lx_class_names[CLS_COUNT] = {
    "greaterThanSymbol", "lessThanSymbol", "doublePlusSymbol", "quotationString",
    "ident",             "a_ident",        "number",           "a_number",
    "comment",           "a_end",          "noise",            "doubleEqualSymbol"};
int16_t cob232lx_period_seen = 0;
int16_t cob232lx_debugging = 0;
int16_t cob232lx_procedure = 0;
int16_t cob232lx_pending_period = 0;

namespace {

enum : int16_t {
  kMsgBadChar = 603,
  kMsgStrayContinuation = 604,
  kMsgReadError = 605,
  kMsgTokenTooLong = 608,
  kMsgMissingTerminal = 612,
  kMsgSeek = 613,
};

constexpr int kTokenMax = 1023;   // characters kept of a token
constexpr unsigned kHistory = 8;      // characters that can be pushed back
constexpr int kAreaB = 12;        // first column of Area B
constexpr int kCommentEnd = 72;   // last column of a comment's text

// Character classes, one table lookup each.
uint8_t char_class[256];
enum : uint8_t { C_DIGIT = 1, C_WORD = 2, C_PICTURE = 4 };
bool classes_ready = false;
void init_classes() {
  if (classes_ready) return;
  for (const char *p = "0123456789"; *p; ++p) char_class[static_cast<uint8_t>(*p)] |= C_DIGIT;
  for (const char *p = "-_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; *p; ++p)
    char_class[static_cast<uint8_t>(*p)] |= C_WORD;
  for (const char *p = "X()/$*,+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWYZabcdefghijklmnopqrstuvwxyz "; *p; ++p)
    char_class[static_cast<uint8_t>(*p)] |= C_PICTURE;
  classes_ready = true;
}
bool is_digit(int c) { return c >= 0 && c < 256 && (char_class[c] & C_DIGIT); }
bool is_word(int c) { return c >= 0 && c < 256 && (char_class[c] & C_WORD); }
bool is_picture(int c) { return c >= 0 && c < 256 && (char_class[c] & C_PICTURE); }
bool is_quote(int c) { return c == '"' || c == '\'' || c == '`'; }

// Stream state before one character was read, for pushing it back.
struct Hist {
  int16_t column;
  int32_t line;
  int32_t line_start;
};

// The remembered state of a text mark (1401).
struct Mark {
  bool set = false;
  KP_INPOS pos{};
  int32_t line_start = 0;
  int16_t len = 0, len_before = 0;
  int32_t st_line = 0, st_start = 0, st_end = 0, st_end_prev = 0, st_line_start = 0;
  int16_t st_column = 0;
  KP_SYMBOL *last_real = nullptr, *last_appended = nullptr;
};

struct Lexer {
  Hist hist[kHistory];
  unsigned hfirst = 0, nhist = 0;
  int32_t inc_line = -1;  // the line that holds -INC in column 1: it has no sequence area
  uint32_t reads = 0;  // characters read, for telling whether two came in a row
  int32_t line_start = 1;         // line-start offset of the current line
  int32_t tok_line_start = 1;     // the same at the current token's start
  KP_SYMBOL *head = nullptr, *tail = nullptr;  // every token record of the source
  KP_SYMBOL *last_real = nullptr;
  int32_t last_start = 0, last_end = 0, last_line_start = 0;
  bool blank_before = false;
  bool tok_blank = false;  // a blank came before the token read last
  bool dfhresp = false, dfh_arg = false;
  bool double_plus = false;
  int eof_periods = 0;
  int32_t repair_at = -1;         // token start where a period was last supplied
  // Copybook inclusion: the word start where a period was supplied before an include word, and
  // the dummy data name owed after "05 COPY X.".
  KP_INPUT *copy_period_in = nullptr;
  int32_t copy_period_at = -1;
  bool dummy_ident = false;
  // An include word read inside an unfinished entry or statement: its member continues that
  // text, so no period is supplied at the member's end.
  bool fragment_next = false;
  KP_INPOS plus_pos{};            // the first '+' of the "++" before the current word
  int32_t plus_line_start = 0;
  // Token being scanned.
  char tok[kTokenMax + 1];
  int toklen = 0;
  int32_t tok_line = 0;
  int16_t tok_column = 0;
  int32_t tok_start = 0, tok_end = 0;
  // Statement text.
  char text[COB_STATEMENT_MAX];
  int16_t len = 0, len_before = 0;
  int32_t st_line = 0, st_start = 0, st_end = 0, st_end_prev = 0, st_line_start = 0;
  int16_t st_column = 0;
  bool overflow = false;
  KP_SYMBOL *last_appended = nullptr;
  StatementText taken{};
  Mark mark;
};
Lexer lx;
int nstreams = 0;  // including streams whose lexer state is kept (cob232lx_enter_member)

// ---- characters ---------------------------------------------------------------------------

int rd() {
  KP_INPUT *in = loader_input;
  // A ring: the oldest entry gives way to the newest.
  Hist &h = lx.hist[(lx.hfirst + lx.nhist) % kHistory];
  h = {in->column, in->line, lx.line_start};
  // A buffered byte that is no TAB, with nothing pushed back, is taken here as kp_getc would
  // take it; anything else goes through kp_getc.
  KP_INSTATE *st = in->state;
  int c;
  if (st && st->magic == KP_INMAGIC && st->npush == 0 && st->left > 0 && *st->cursor != '\t') {
    c = *st->cursor++;
    st->left--;
    in->curchar = static_cast<int16_t>(c);
    in->offset++;
  } else {
    c = kp_getc(in);
    if (c < 0) return c;
  }
  ++lx.reads;
  if (lx.nhist == kHistory)
    lx.hfirst = (lx.hfirst + 1) % kHistory;
  else
    ++lx.nhist;
  if (in->column < 32000) in->column++;
  return c;
}

// Takes up to max bytes as that many rd() calls would take them, as long as rd() would take each
// straight from the stream's buffer (no TAB, nothing pushed back) and want(byte) holds; copies
// them to `to` when given. The count taken.
template <class Want>
int take_run(int max, Want want, char *to) {
  KP_INPUT *in = loader_input;
  KP_INSTATE *st = in->state;
  if (!st || st->magic != KP_INMAGIC || st->npush != 0 || in->column >= 32000) return 0;
  if (max > st->left) max = st->left;
  if (max > 32000 - in->column) max = 32000 - in->column;  // the column stops growing there
  const unsigned char *p = st->cursor;
  int n = 0;
  while (n < max && p[n] != '\t' && want(p[n])) ++n;
  if (n == 0) return 0;
  if (to) memcpy(to, p, n);
  // The history holds the state before each of the last bytes read.
  if (n >= static_cast<int>(kHistory)) {
    // All of it from this run, oldest first.
    const int first = in->column + n - static_cast<int>(kHistory);
    for (unsigned i = 0; i < kHistory; ++i) lx.hist[i] = {static_cast<int16_t>(first + i), in->line, lx.line_start};
    lx.hfirst = 0;
    lx.nhist = kHistory;
  } else {
    for (int i = 0; i < n; ++i) {
      lx.hist[(lx.hfirst + lx.nhist) % kHistory] = {static_cast<int16_t>(in->column + i), in->line, lx.line_start};
      if (lx.nhist == kHistory)
        lx.hfirst = (lx.hfirst + 1) % kHistory;
      else
        ++lx.nhist;
    }
  }
  st->cursor += n;
  st->left = static_cast<uint16_t>(st->left - n);
  in->curchar = static_cast<int16_t>(p[n - 1]);
  in->offset += n;
  in->column = static_cast<int16_t>(in->column + n);
  lx.reads += static_cast<uint32_t>(n);
  return n;
}

// The most bytes from the next one on that cob232lx_getc returns as they are read: those of
// columns 8 to 72 (a TAB or line end stops a run anyway).
int plain_run_max() {
  int column = loader_input->column;
  return column >= 7 && column < kCommentEnd ? kCommentEnd - column : 0;
}

// Pushes back the character read last; false when nothing can be pushed back.
bool unrd(int c) {
  KP_INPUT *in = loader_input;
  if (lx.nhist == 0 || c < 0 || c > 255) return false;
  if (kp_ungetc(c, in) < 0) return false;
  const Hist &h = lx.hist[(lx.hfirst + --lx.nhist) % kHistory];
  in->column = h.column;
  in->line = h.line;
  lx.line_start = h.line_start;
  return true;
}

void push_back(int c) {
  // The "-I" event goes back as its two characters, read again as the event.
  if (c == COB_EV_INC7 ? !(unrd('I') && unrd('-')) : !unrd(c)) {
    KP_INPUT *in = loader_input;
    kp_msg(nullptr, 0, 600, 10, c, in->line + 1, in->column, in->name);
  }
}

// Goes back to a position taken right after a character was read: that character comes next.
bool seek_to(const KP_INPOS &pos, int32_t line_start) {
  KP_INPUT *in = loader_input;
  lx.nhist = 0;
  if (kp_seek(in, &pos) != 0) {
    kp_msg(nullptr, 0, kMsgSeek, 10, in->curchar, in->line, in->column, in->name);
    return false;
  }
  lx.line_start = line_start;
  return true;
}

void end_of_line() {
  KP_INPUT *in = loader_input;
  in->column = 0;
  in->line++;
  lx.line_start = in->offset + 1;
  if (!syntax_only) cobolst1_line_record(in->line + 1, in->offset + 1);
}

// Reads and drops the rest of the line's characters while the column is below the limit (no
// limit for 0); the line end itself is left for the reader.
// After a '-' in column 1: whether columns 1 to 6 hold "-INC", white space that is no line end,
// and a character that is no line end. The characters read are pushed back.
bool inc_in_column_1() {
  int got[5];
  int n = 0;
  while (n < 5) {
    int d = rd();
    if (d < 0) break;
    got[n++] = d;
    if (d == '\n' || d == '\r') break;
  }
  bool match = n == 5 && got[0] == 'I' && got[1] == 'N' && got[2] == 'C' && (got[3] == ' ' || got[3] == '\t') &&
               got[4] != '\r' && got[4] != '\n';
  // A blank is pushed back too: TAB padding never lies in columns 2 to 6 after a '-'.
  while (n > 0) unrd(got[--n]);
  return match;
}

// True when the stream's buffer holds the line end next (LF or CR LF), nothing pushed back.
bool line_end_next() {
  const KP_INSTATE *st = loader_input->state;
  if (!st || st->magic != KP_INMAGIC || st->npush != 0 || st->left == 0) return false;
  return st->cursor[0] == '\n' || (st->cursor[0] == '\r' && st->left >= 2 && st->cursor[1] == '\n');
}

void consume(int limit, char *keep, int *kept, int32_t *end) {
  KP_INPUT *in = loader_input;
  while (limit == 0 || in->column < limit) {
    // The line end stays for the reader (as reading and pushing it back would leave it).
    if (line_end_next()) return;
    const int32_t before = in->offset;
    int n = take_run(limit == 0 ? 0x7FFF : limit - in->column, [](unsigned char c) { return c != '\n' && c != '\r'; },
                     keep ? keep + *kept : nullptr);
    if (n > 0) {
      if (keep) {
        for (int i = n - 1; i >= 0; --i)
          if (keep[*kept + i] != ' ') {
            *end = before + i + 2;
            break;
          }
        *kept += n;
      }
      continue;
    }
    int d = rd();
    if (d < 0) return;
    if (d == '\n') {
      unrd(d);
      return;
    }
    if (d == '\r') {
      int e = rd();
      if (e == '\n') {
        unrd(e);
        unrd(d);
        return;
      }
      if (e >= 0) unrd(e);
    }
    if (keep) {
      keep[(*kept)++] = static_cast<char>(d);
      if (d != ' ') *end = in->offset + 1;
    }
  }
}

void comment_line(char indicator) {
  KP_INPUT *in = loader_input;
  char buf[kCommentEnd + 2];
  int n = 0;
  buf[n++] = indicator;
  int32_t start = in->offset;
  int32_t end = start + 1;
  int16_t column = in->column;
  int32_t line = in->line + 1;
  consume(kCommentEnd, buf, &n, &end);
  while (n > 1 && buf[n - 1] == ' ') --n;
  buf[n] = '\0';
  if (kp_debug) kp_trace(indicator == '/' ? "lexer: Comment:(p) '%s'\n" : "lexer: Comment: '%s'\n", buf);
  if (!syntax_only) cobolst1_store_named("COMMENT", buf, static_cast<int16_t>(n), start, end, column, line, lx.line_start);
}

}  // namespace

int cob232lx_getc() {
  KP_INPUT *in = loader_input;
  for (;;) {
    int c = rd();
    if (c < 0) return c;
    if (c == '\n') {
      end_of_line();
      return COB_EV_EOL;
    }
    if (c == '\r') {
      int d = rd();
      if (d == '\n') {
        end_of_line();
        return COB_EV_EOL;
      }
      if (d >= 0) unrd(d);
    }
    int column = in->column;
    if (column == 1 && c == '-' && inc_in_column_1()) {
      // "-INC" in column 1: the line is source text from column 1 on.
      lx.inc_line = in->line;
      return c;
    }
    if (column <= 6 && in->line != lx.inc_line) {
      consume(6, nullptr, nullptr, nullptr);  // sequence area
      continue;
    }
    if (column == 7) {
      switch (c) {
        case '-': {
          int d = rd();
          if (d == 'I') return COB_EV_INC7;  // "-I": a -INC statement, not a continuation
          if (d >= 0) unrd(d);
          consume(11, nullptr, nullptr, nullptr);
          return COB_EV_CONTINUATION;
        }
        case '*':
        case 12:
          comment_line('*');
          continue;
        case '/':
          comment_line('/');
          continue;
        case 'D':
        case 'd':
          if (!cob232lx_debugging) {
            comment_line('*');
            continue;
          }
          return ' ';
        case ' ': {
          int d = rd();
          if (d == '*') {
            comment_line('*');
            continue;
          }
          // A blank (perhaps part of a TAB) is not pushed back: two blanks read as one.
          if (d >= 0 && d != ' ') unrd(d);
          return ' ';
        }
        default:
          return c;
      }
    }
    if (column > kCommentEnd) {
      // Identification area, however long the line: dropped up to the line end.
      consume(0, nullptr, nullptr, nullptr);
      continue;
    }
    return c;
  }
}

namespace {

// ---- tokens -------------------------------------------------------------------------------

void add(int c) {
  KP_INPUT *in = loader_input;
  if (lx.toklen >= kTokenMax) {
    kp_msg(nullptr, 0, kMsgTokenTooLong, 5, in->line + 1, in->column, in->name);
    return;
  }
  lx.tok[lx.toklen++] = static_cast<char>(c);
  if (c != ' ') lx.tok_end = in->offset;
}

void begin_token(int c) {
  KP_INPUT *in = loader_input;
  lx.toklen = 0;
  lx.tok_line = in->line + 1;
  lx.tok_column = in->column;
  lx.tok_start = in->offset;
  lx.tok_end = in->offset;
  lx.tok_line_start = lx.line_start;
  static_cast<KP_INPOS &>(in->saved) = static_cast<KP_INPOS &>(*in);
  add(c);
}

int16_t code_of(int cls) { return cob232lx_class_code[cls]; }

// A character that ends a token: blanks set the blank-before flag, others are pushed back.
void token_ended_by(int c) {
  if (c == ' ' || c == COB_EV_EOL || c == COB_EV_CONTINUATION)
    lx.blank_before = true;
  else if ((c >= 0 && c < 256) || c == COB_EV_INC7)
    push_back(c);
}

enum Scan { S_WORD, S_NUMBER, S_LITERAL };

// Scans a literal whose opening quote (and X) is in the token; the quote closes it.
void scan_literal(int close) {
  bool line_ended = false;
  for (;;) {
    if (!line_ended) {
      // The literal's plain characters of this line at once.
      int max = plain_run_max();
      if (max > kTokenMax - lx.toklen) max = kTokenMax - lx.toklen;
      const int32_t before = loader_input->offset;
      const unsigned char q = static_cast<unsigned char>(close);
      char *to = lx.tok + lx.toklen;
      int n = take_run(max, [q](unsigned char b) { return b != q && b != '\n' && b != '\r'; }, to);
      if (n > 0) {
        lx.toklen += n;
        for (int i = n - 1; i >= 0; --i)
          if (to[i] != ' ') {
            lx.tok_end = before + i + 1;
            break;
          }
      }
    }
    int c = cob232lx_getc();
    if (c < 0) return;
    if (c == COB_EV_EOL) {
      line_ended = true;
      continue;
    }
    if (line_ended) {
      if (c != COB_EV_CONTINUATION) {
        token_ended_by(c);
        return;
      }
      // Continued literal: blanks up to the continuation's opening quote, which is dropped.
      int d;
      do d = cob232lx_getc();
      while (d == ' ');
      line_ended = false;
      if (d < 0) return;
      if (d == close) continue;
      c = d;
    }
    if (c == COB_EV_CONTINUATION) continue;
    add(c);
    if (c == close) {
      int d = cob232lx_getc();
      if (d == close) {
        add(d);
        continue;
      }
      token_ended_by(d);
      return;
    }
  }
}

// Scans a word or number from its first character on; the result says which it became.
Scan scan_word(Scan kind) {
  KP_INPUT *in = loader_input;
  bool cont = false, blank_after = false, paren = false;
  const bool picture = cob232lx_mode & LXM_PICTURE;
  for (;;) {
    if (!picture && !blank_after) {
      // The word's or number's plain characters of this line at once.
      int max = plain_run_max();
      if (max > kTokenMax - lx.toklen) max = kTokenMax - lx.toklen;
      int n = kind == S_NUMBER ? take_run(max, [](unsigned char b) { return is_digit(b); }, lx.tok + lx.toklen)
                               : take_run(max, [](unsigned char b) { return is_word(b); }, lx.tok + lx.toklen);
      if (n > 0) {
        lx.toklen += n;
        lx.tok_end = in->offset;
        cont = false;
      }
    } else if (!picture) {
      // The blanks after it (and the commas that read as blanks after a word) at once.
      if (kind == S_NUMBER || (cob232lx_mode & LXM_COMMAS))
        take_run(plain_run_max(), [](unsigned char b) { return b == ' '; }, nullptr);
      else
        take_run(plain_run_max(), [](unsigned char b) { return b == ' ' || b == ','; }, nullptr);
    }
    int c = cob232lx_getc();
    if (c < 0) return kind;
    if (c == COB_EV_EOL) continue;
    if (c == COB_EV_CONTINUATION) {
      cont = true;
      blank_after = false;
      continue;
    }
    if (c == ' ' && cont) continue;
    if (picture) {
      if (c == ' ') {
        if (paren) continue;
        lx.blank_before = true;
        return kind;
      }
      if (is_picture(c)) {
        if (c == '(') paren = true;
        if (c == ')') paren = false;
        add(c);
        cont = false;
        continue;
      }
      push_back(c);
      return kind;
    }
    if (kind == S_NUMBER) {
      // Blanks after a number end it unless a continuation line follows them.
      if (c == ' ') {
        blank_after = true;
        continue;
      }
      if (blank_after) {
        lx.blank_before = true;
        push_back(c);
        return kind;
      }
      if (is_digit(c)) {
        add(c);
        cont = false;
        continue;
      }
      if (c == ',' && lx.toklen > 0 && is_digit(lx.tok[lx.toklen - 1]) && !(cob232lx_mode & LXM_COMMAS)) {
        add(c);
        continue;
      }
      if (c == '.' && lx.toklen > 0 && is_digit(lx.tok[lx.toklen - 1])) {
        // A decimal point only when a digit or word character follows.
        KP_INPOS after = *in;
        int32_t ls = lx.line_start;
        uint32_t before = lx.reads;
        int d = cob232lx_getc();
        if (is_word(d)) {
          add('.');
          add(d);
          if (!is_digit(d)) kind = S_WORD;
          continue;
        }
        if (d >= 0 && d < 256 && d != ' ' && lx.reads == before + 1 && lx.nhist >= 2) {
          push_back(d);
          push_back('.');
        } else {
          seek_to(after, ls);
        }
        return kind;
      }
      if (is_word(c)) {
        add(c);
        kind = S_WORD;
        continue;
      }
      token_ended_by(c);
      return kind;
    }
    // Word.
    if (c == ' ' || (c == ',' && !(cob232lx_mode & LXM_COMMAS))) {
      blank_after = true;
      continue;
    }
    if (blank_after) {
      lx.blank_before = true;
      push_back(c);
      return kind;
    }
    if (is_word(c)) {
      add(c);
      cont = false;
      continue;
    }
    if (is_quote(c) && lx.toklen == 1 && (lx.tok[0] == 'X' || lx.tok[0] == 'x') && !(cob232lx_mode & LXM_NOQUOTES)) {
      add(c);
      scan_literal(c);
      return S_LITERAL;
    }
    if (c == '(' && ((lx.toklen == 7 && strncasecmp(lx.tok, "DFHRESP", 7) == 0) ||
                     (lx.toklen == 8 && strncasecmp(lx.tok, "DFHVALUE", 8) == 0)))
      lx.dfhresp = true;
    push_back(c);
    return kind;
  }
}

// Token records come from heap blocks that live until the end of the source.
constexpr int kTokensPerBlock = 128;
struct TokenBlock {
  TokenBlock *next;
  int used;
  KP_SYMBOL records[kTokensPerBlock];
};
TokenBlock *blocks = nullptr;

KP_SYMBOL *new_record() {
  if (!blocks || blocks->used == kTokensPerBlock) {
    auto *b = static_cast<TokenBlock *>(calloc(1, sizeof(TokenBlock)));
    if (!b) kp_nomem(static_cast<uint16_t>(sizeof(TokenBlock)));
    b->next = blocks;
    blocks = b;
  }
  return &blocks->records[blocks->used++];
}

// Token texts come from chunks that live until the end of the source, like the records; a
// text replaced by cob232lx_settext stays in its chunk.
constexpr size_t kTextChunk = 16384;
struct TextChunk {
  TextChunk *next;
  size_t used, size;
  char *data;  // the size bytes after the head
};
TextChunk *chunks = nullptr;

char *text_copy(const char *text, size_t n) {
  // As kp_strdup: a text too long for one zone object ends the program.
  if (n + 1 > MAX_USER_SIZE) kp_toobig(static_cast<uint32_t>(n + 1), MAX_USER_SIZE);
  if (!chunks || chunks->size - chunks->used < n + 1) {
    size_t size = n + 1 > kTextChunk ? n + 1 : kTextChunk;
    auto *c = static_cast<TextChunk *>(malloc(sizeof(TextChunk) + size));
    if (!c) kp_nomem(static_cast<uint16_t>(n + 1));
    c->data = reinterpret_cast<char *>(c + 1);
    c->next = chunks;
    c->used = 0;
    c->size = size;
    chunks = c;
  }
  char *copy = chunks->data + chunks->used;
  memcpy(copy, text, n);
  copy[n] = '\0';
  chunks->used += n + 1;
  return copy;
}

bool in_chunk(const TextChunk *c, const char *text) { return text >= c->data && text < c->data + c->size; }

bool in_chunks(const char *text) {
  for (const TextChunk *c = chunks; c; c = c->next)
    if (in_chunk(c, text)) return true;
  return false;
}

// The chunks by address, for the release's look-ups of every record's text (a long source has
// many chunks: walking them for each record would grow with the square of its size).
std::vector<const TextChunk *> chunks_by_address() {
  std::vector<const TextChunk *> v;
  for (const TextChunk *c = chunks; c; c = c->next) v.push_back(c);
  std::sort(v.begin(), v.end(), [](const TextChunk *a, const TextChunk *b) { return a->data < b->data; });
  return v;
}

bool in_sorted_chunks(const std::vector<const TextChunk *> &v, const char *text) {
  auto it = std::upper_bound(v.begin(), v.end(), text,
                             [](const char *t, const TextChunk *c) { return std::less<const char *>()(t, c->data); });
  return it != v.begin() && in_chunk(*(it - 1), text);
}

KP_SYMBOL *make_token(int16_t code, const char *text, int32_t line, int16_t column) {
  KP_SYMBOL *t = new_record();
  t->code = code;
  const size_t n = strlen(text);
  t->code2 = static_cast<int16_t>(n);
  t->text = text_copy(text, n);
  t->line = line;
  t->column = column;
  if (lx.tail) {
    lx.tail->next = t;
    t->prev = lx.tail;
  } else {
    lx.head = t;
  }
  lx.tail = t;
  kp_setlval(loader_parser, t);
  loader_last_token = t;
  return t;
}

int16_t synthetic_period(int32_t line, int16_t column) {
  cob232lx_period_seen = 1;
  make_token('.', ".", line, column);
  return '.';
}

// The token held as lookahead at the last take starts the statement text.
void restart_with_held_token() {
  lx.len_before = 0;
  if (lx.len == 0 && lx.last_real) {
    const KP_SYMBOL *c = lx.last_real;
    int n = static_cast<int>(strlen(c->text));
    if (n > COB_STATEMENT_MAX - 1) n = COB_STATEMENT_MAX - 1;
    memcpy(lx.text, c->text, n);
    lx.len = static_cast<int16_t>(n);
    lx.st_start = lx.last_start;
    lx.st_end_prev = lx.st_end = lx.last_end + 1;
    lx.st_line_start = lx.last_line_start;
    lx.st_line = c->line;
    lx.st_column = c->column;
  }
}

// Appends the token to the statement text.
void append_text(KP_SYMBOL *t, int32_t start, int32_t end, int32_t line_start, bool blank) {
  if (lx.len_before == -2) restart_with_held_token();
  lx.len_before = lx.len;
  lx.st_end_prev = lx.st_end;
  int n = static_cast<int>(strlen(t->text));
  if (lx.len > 0 && blank && lx.len < COB_STATEMENT_MAX - 1) lx.text[lx.len++] = ' ';
  if (lx.len == 0) {
    lx.st_start = start;
    lx.st_line_start = line_start;
    lx.st_line = t->line;
    lx.st_column = t->column;
  }
  if (lx.len + n >= COB_STATEMENT_MAX) {
    // The statement so far is stored; the text goes on with this token.
    if (lx.len > 0 && lx.text[lx.len - 1] == ' ') --lx.len;
    lx.overflow = true;
    cobolst1_store_statement();
    lx.overflow = false;
    lx.len = lx.len_before = 0;
    lx.st_start = start;
    lx.st_line_start = line_start >= lx.line_start ? lx.line_start : lx.last_line_start;
    lx.st_line = t->line;
    lx.st_column = t->column;
    if (n > COB_STATEMENT_MAX - 1) n = COB_STATEMENT_MAX - 1;
  }
  memcpy(lx.text + lx.len, t->text, n);
  lx.len = static_cast<int16_t>(lx.len + n);
  lx.st_end = end + 1;
  lx.last_appended = t;
}

bool is_dummy_word(const char *w) {
  return strcmp(w, "EJECT") == 0 || strcmp(w, "SKIP") == 0 || strcmp(w, "SKIP1") == 0 || strcmp(w, "SKIP2") == 0 ||
         strcmp(w, "SKIP3") == 0;
}

bool can_shift(int16_t code) { return kp_canshift(loader_parser, code) == 1; }

}  // namespace

int16_t cob232lx_next_token() {
  if (kp_maxsev >= 10) return -3;
  KP_INPUT *in = loader_input;
  if (!in || !loader_parser) return -1;
  init_classes();
  lx.nhist = 0;
  if (cob232lx_pending_period) {
    cob232lx_pending_period = 0;
    return synthetic_period(lx.tok_line, lx.tok_column);
  }
  // "05 COPY X." owes a data name: unless the member's (or the following) text begins with one,
  // a "." of the class ident stands in for it.
  bool dummy_check = lx.dummy_ident;
  lx.dummy_ident = false;
  // An include requested by EXEC SQL INCLUDE: a period first, then the member.
  switch (cobcopy_next_request()) {
    case 1:
      return synthetic_period(in->line + 1, in->column);
    case 2:
      if (kp_maxsev >= 10) return -2;
      in = loader_input;
      break;
    default:
      break;
  }
  for (;;) {
    int c;
    // State 0: between tokens.
    for (;;) {
      c = cob232lx_getc();
      if (c == -2) {
        kp_msg(nullptr, 0, kMsgReadError, 10, in->line + 1, in->column, in->name);
        return -2;
      }
      if (c == ' ') {
        lx.blank_before = true;
        take_run(plain_run_max(), [](unsigned char b) { return b == ' '; }, nullptr);
        continue;
      }
      if (c == COB_EV_EOL) continue;
      if (c == COB_EV_INC7) break;
      if (c == COB_EV_CONTINUATION) {
        if (!(cob232lx_mode & (LXM_SKIP | LXM_NOQUOTES)))
          kp_msg(nullptr, 0, kMsgStrayContinuation, 5, in->name, in->line + 1, in->column);
        continue;
      }
      if (c == ',' && !(cob232lx_mode & LXM_COMMAS) && !(cob232lx_mode & LXM_PICTURE)) continue;
      if (c == ';' && (cob232lx_mode & LXM_NOSEMI)) continue;
      if (c < 0) break;
      // (strchr would find a NUL byte as the end of its set.)
      bool starts = is_word(c) || c == '.' || c == '+' || c == '-' || c == '=' || c == '>' || c == '<' ||
                    c == ',' || (c != 0 && strchr("#$*/:();", c) != nullptr) ||
                    (is_quote(c) && !(cob232lx_mode & LXM_NOQUOTES));
      if (starts && cob.reparse_level > 0 && cob.reparse_line_limit > 0 && !cobcopy_in_member() &&
          in->line + 1 >= cob.reparse_line_limit) {
        c = -1;  // a re-parse ends at its line limit as at the end of the input
        break;
      }
      if (starts) break;
      // Also byte 255: an unexpected character, not the end of the input.
      if (!(cob232lx_mode & (LXM_SKIP | LXM_NOQUOTES)))
        kp_msg(nullptr, 0, kMsgBadChar, 5, in->name, in->line + 1, in->column);
    }
    const bool blank = lx.blank_before;
    lx.blank_before = false;
    lx.tok_blank = blank;
    int16_t code;
    bool word = false;
    if (c < 0 && dummy_check) {
      make_token(code_of(CLS_IDENT), ".", in->line + 1, in->column);
      return code_of(CLS_IDENT);
    }
    if (c < 0) {
      // End of input: up to two periods the parser can take, then the end.
      cob232lx_period_seen = 1;
      cob232lx_mode &= ~LXM_SKIP;
      if (lx.eof_periods < 2 && can_shift('.')) {
        ++lx.eof_periods;
        return synthetic_period(in->line + 1, in->column);
      }
      if (cobcopy_in_member()) {
        // The end of a member: back to the including stream.
        if (cob232lx_close_member() == 1) {
          if (kp_maxsev >= 10) return -2;
          in = loader_input;
          continue;
        }
        if (kp_maxsev >= 10) return -2;
        in = loader_input;
      }
      static_cast<KP_INPOS &>(in->saved) = static_cast<KP_INPOS &>(*in);
      in->saved.column++;
      in->saved.offset++;
      make_token(-1, "End of File", in->line + 1, in->column);
      if (kp_debug) kp_trace("lexer: '%s', %d, %ld %d %ld %ld\n", "End of File", -1, (long)in->line + 1, in->column, (long)in->offset, (long)in->offset);
      return -1;
    }
    if (c != COB_EV_INC7) begin_token(c);
    if (c == COB_EV_INC7) {
      // A word that starts at the '-' in column 7, one column and one byte back.
      begin_token('-');
      lx.tok_column = static_cast<int16_t>(lx.tok_column - 1);
      lx.tok_start -= 1;
      in->saved.column = static_cast<int16_t>(in->saved.column - 1);
      in->saved.offset -= 1;
      add('I');
      scan_word(S_WORD);
      word = true;
      code = 0;
    } else if ((cob232lx_mode & LXM_PICTURE) && !is_quote(c)) {
      scan_word(S_WORD);
      word = true;
      code = code_of(CLS_IDENT);
    } else if (is_quote(c)) {
      scan_literal(c);
      code = code_of(CLS_QUOTATION);
    } else if (is_digit(c)) {
      Scan s = scan_word(S_NUMBER);
      if (s == S_LITERAL) {
        code = code_of(CLS_QUOTATION);
      } else if (s == S_WORD) {
        word = true;
        code = 0;
      } else {
        if (lx.toklen > 1 && lx.tok[lx.toklen - 1] == ',') --lx.toklen;
        code = code_of(lx.tok_column < kAreaB ? CLS_A_NUMBER : CLS_NUMBER);
      }
    } else if (is_word(c) && c != '-') {
      Scan s = scan_word(S_WORD);
      if (s == S_LITERAL)
        code = code_of(CLS_QUOTATION);
      else
        word = true, code = 0;
    } else if (c == '.') {
      int d = cob232lx_getc();
      if (is_digit(d)) {
        add(d);
        scan_word(S_NUMBER);
        code = code_of(lx.tok_column < kAreaB ? CLS_A_NUMBER : CLS_NUMBER);
      } else {
        // A period directly followed by a word ("PRINT-REC.PERFORM") still ends the sentence.
        token_ended_by(d);
        code = '.';
      }
    } else if (c == '+' || c == '-') {
      KP_INPOS after_sign = *in;
      int32_t sign_ls = lx.line_start;
      int d = cob232lx_getc();
      if (c == '-' && d == 'I') {
        // "-INC" followed by a blank is a word; any other "-I" is a minus sign.
        int n = cob232lx_getc(), k = cob232lx_getc(), e = cob232lx_getc();
        bool inc = n == 'N' && k == 'C' && (e == ' ' || e == COB_EV_EOL || e < 0);
        if (!seek_to(after_sign, sign_ls)) return -2;
        cob232lx_getc();  // the sign itself again
        if (inc) {
          scan_word(S_WORD);
          word = true;
          code = 0;
        } else {
          code = '-';
        }
      } else if (c == '+' && d == '+') {
        // "++" only announces a ++INCLUDE: not a token. The statement starts at it.
        lx.double_plus = true;
        lx.plus_pos = in->saved;
        lx.plus_line_start = lx.tok_line_start;
        continue;
      } else if (is_digit(d)) {
        add(d);
        scan_word(S_NUMBER);
        code = code_of(lx.tok_column < kAreaB ? CLS_A_NUMBER : CLS_NUMBER);
      } else if (d == '.') {
        KP_INPOS after = *in;
        int32_t ls = lx.line_start;
        int e = cob232lx_getc();
        if (is_digit(e)) {
          add('.');
          add(e);
          scan_word(S_NUMBER);
          code = code_of(lx.tok_column < kAreaB ? CLS_A_NUMBER : CLS_NUMBER);
        } else {
          seek_to(after, ls);
          code = static_cast<int16_t>(c);
        }
      } else {
        token_ended_by(d);
        code = static_cast<int16_t>(c);
      }
    } else if (c == '=' || c == '>' || c == '<') {
      int d = cob232lx_getc();
      if (d == '=') {
        add(d);
        code = code_of(c == '=' ? CLS_DOUBLEEQUAL : c == '>' ? CLS_GREATER : CLS_LESS);
      } else {
        token_ended_by(d);
        code = static_cast<int16_t>(c);
      }
    } else {
      // Single-character tokens: # $ * / : ( ) ; and , in comma mode.
      if (c == '(' && lx.dfhresp) lx.dfh_arg = true;
      if (c == ')') lx.dfhresp = lx.dfh_arg = false;
      code = static_cast<int16_t>(c);
    }
    lx.tok[lx.toklen] = '\0';
    const bool area_a = lx.tok_column < kAreaB;
    bool keyword = false;
    if (word) {
      int16_t k1, k2;
      int16_t k = kp_keyword(loader_parser, lx.tok, &k1, &k2, 0);
      if (lx.dfh_arg) {
        code = '*';
      } else if (k <= 0) {
        code = code_of(area_a ? CLS_A_IDENT : CLS_IDENT);
      } else {
        keyword = true;
        code = k;
        if (area_a && strcmp(lx.tok, "END") == 0) {
          code = code_of(CLS_A_END);
        } else if (lx.toklen == 5 && (strcasecmp(lx.tok, "OTHER") == 0 || strcasecmp(lx.tok, "ERROR") == 0 ||
                                      strcasecmp(lx.tok, "SYSIN") == 0)) {
          if (!can_shift(code)) code = code_of(area_a ? CLS_A_IDENT : CLS_IDENT), keyword = false;
        } else if (lx.toklen == 7 && strcasecmp(lx.tok, "EXECUTE") == 0) {
          if (area_a || !can_shift(code)) code = code_of(area_a ? CLS_A_IDENT : CLS_IDENT), keyword = false;
        } else if (area_a && strcasecmp(lx.tok, "REPORT") == 0) {
          int16_t r = kp_keyword(loader_parser, "SECTION-FOR-REPORT", &k1, &k2, 0);
          if (r > 0) code = r;
        }
      }
    }
    if (dummy_check) {
      dummy_check = false;
      const bool name = (code == code_of(CLS_IDENT) || code == code_of(CLS_A_IDENT) ||
                         (keyword && strcasecmp(lx.tok, "FILLER") == 0)) &&
                        can_shift(code) && !cobcopy_is_include_word(lx.tok, lx.double_plus);
      if (!name) {
        if (!seek_to(in->saved, lx.tok_line_start)) return -2;
        make_token(code_of(CLS_IDENT), ".", lx.tok_line, lx.tok_column);
        return code_of(CLS_IDENT);
      }
    }
    if (code == '.') {
      cob232lx_period_seen = 1;
      if (!can_shift('.')) continue;  // a period the parser cannot take is dropped
    }
    if (cob232lx_mode & LXM_EXEC) {
      if (word && strcmp(lx.tok, "END-EXEC") == 0)
        cob232lx_mode &= ~(LXM_CICS | LXM_EXEC | LXM_SQL);
      else if (!can_shift(code) && can_shift(code_of(CLS_NOISE)))
        code = code_of(CLS_NOISE);
    } else {
      if (word && is_dummy_word(lx.tok)) {
        if (!syntax_only)
          cobolst1_store_named("DUMMY", lx.tok, static_cast<int16_t>(lx.toklen), lx.tok_start, lx.tok_end + 1,
                               lx.tok_column, lx.tok_line, lx.tok_line_start);
        continue;
      }
      if (word && !((cob232lx_mode & LXM_SKIP) && !area_a) && cobcopy_is_include_word(lx.tok, lx.double_plus)) {
        // An include statement inside an unfinished sentence gets a period first, once per
        // position: the word is read again after it.
        // In the DATA DIVISION an include word inside an unfinished entry (outside a VALUE
        // clause) is text of that entry: its member goes on with the entry's clauses.
        const bool unfinished = lx.tail && lx.tail->code != '.';
        const bool in_entry = unfinished && !(cob232lx_mode & LXM_COPYLATE) && cobcopy_in_data_grammar();
        const bool at_once = (cob232lx_mode & LXM_SKIP) || in_entry ||
                             (!(cob232lx_mode & LXM_COPYLATE) && !can_shift('.')) ||
                             (lx.copy_period_in == in && lx.copy_period_at == lx.tok_start);
        lx.fragment_next = at_once && unfinished && !(cob232lx_mode & LXM_SKIP);
        if (!seek_to(in->saved, lx.tok_line_start)) return -2;
        if (!at_once) {
          lx.copy_period_in = in;
          lx.copy_period_at = lx.tok_start;
          return synthetic_period(lx.tok_line, lx.tok_column);
        }
        const bool double_plus = lx.double_plus;
        lx.double_plus = false;
        if (double_plus && strcmp(lx.tok, "INCLUDE") == 0 && !seek_to(lx.plus_pos, lx.plus_line_start)) return -2;
        const int16_t included = cobcopy_include(lx.tok, double_plus);
        lx.fragment_next = false;
        if (included < 0 || kp_maxsev >= 10) return -2;
        in = loader_input;
        if (cob232lx_pending_period) {
          cob232lx_pending_period = 0;
          return synthetic_period(in->line + 1, in->column);
        }
        continue;
      }
      if (cob232lx_mode & LXM_SKIP) {
        if (keyword && area_a && can_shift(code))
          cob232lx_mode &= ~LXM_SKIP;
        else if (code != '.' && code != code_of(CLS_A_IDENT) && code != code_of(CLS_A_NUMBER))
          code = code_of(CLS_IDENT);
      } else if ((code == code_of(CLS_A_IDENT) || (code == code_of(CLS_A_NUMBER) && cob232lx_procedure)) &&
                 lx.repair_at != lx.tok_start && !can_shift(code) && can_shift('.')) {
        // A missing period before an Area-A name: the period first, then the name again.
        lx.repair_at = lx.tok_start;
        lx.line_start = lx.tok_line_start;
        if (!seek_to(in->saved, lx.tok_line_start)) return -2;
        return synthetic_period(lx.tok_line, lx.tok_column);
      }
    }
    lx.double_plus = false;
    KP_SYMBOL *t = make_token(code, lx.tok, lx.tok_line, lx.tok_column);
    append_text(t, lx.tok_start, lx.tok_end, lx.tok_line_start, blank);
    // COBOL words are the same in any case: the parser and the stores see them in upper case
    // (data names of a lower-case program then meet those of its upper-case copybooks); the
    // statement text keeps them as written.
    if (word && code != code_of(CLS_QUOTATION))
      for (char *p = t->text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));  // toupper in the C locale
    lx.last_real = t;
    lx.last_start = lx.tok_start;
    lx.last_end = lx.tok_end;
    lx.last_line_start = lx.tok_line_start;
    if (kp_debug)
      kp_trace("lexer: '%s', %d, %ld %d %ld %ld\n", lx.tok, code, (long)lx.tok_line, lx.tok_column, (long)lx.tok_start,
               (long)in->offset);
    if (kp_maxsev >= 10) return -2;
    return code;
  }
}

const StatementText *cob232lx_take_text(KP_PIB *parser) {
  StatementText &s = lx.taken;
  if ((cob232lx_mode & LXM_COPYTEXT) && cobcopy_take_text(&s)) return &s;
  if (lx.len_before == -2 && !lx.overflow) {
    // No token was added since the last take left its lookahead for this statement (a period
    // the lexer supplied ends it, as after "EXIT" before an Area-A name): the statement is that
    // token, unless it is still the lookahead.
    restart_with_held_token();
    if (lx.len > 0) lx.last_appended = lx.last_real;
  }
  int n = lx.len;
  s.end_offset = lx.st_end;
  if (lx.overflow) {
    lx.len_before = 0;
  } else if (lx.last_appended && kp_lookahead(parser) == 1 && parser->lval == lx.last_appended) {
    // The lookahead token belongs to the next statement.
    n = lx.len_before > 0 ? lx.len_before : 0;
    s.end_offset = lx.st_end_prev;
    lx.len_before = -2;
  }
  memcpy(s.text, lx.text, n);
  s.text[n] = '\0';
  s.length = static_cast<int16_t>(n);
  s.start_line = lx.st_line;
  s.start_column = lx.st_column;
  s.start_offset = lx.st_start;
  s.line_start = lx.st_line_start;
  lx.len = 0;
  lx.last_appended = nullptr;
  if (n == 1 || (n == 2 && (s.text[0] == ' ' || s.text[1] == ' '))) s.length = 0;
  return &s;
}

int16_t cob232lx_untake_token() {
  if (lx.len_before == -2) {
    lx.len_before = 0;
    return 1;
  }
  lx.len = lx.len_before > 0 ? lx.len_before : 0;
  lx.st_end = lx.st_end_prev;
  lx.last_appended = nullptr;
  return 1;
}

int16_t cob232lx_text_mark(KP_INPUT *stream, int16_t command) {
  Mark &m = lx.mark;
  if (command == COMMONLX_TEXT_SAVE) {
    m.set = true;
    m.pos = stream ? static_cast<KP_INPOS>(stream->saved) : KP_INPOS{};
    m.line_start = lx.tok_line_start;
    m.len = lx.len;
    m.len_before = lx.len_before;
    m.st_line = lx.st_line;
    m.st_column = lx.st_column;
    m.st_start = lx.st_start;
    m.st_end = lx.st_end;
    m.st_end_prev = lx.st_end_prev;
    m.st_line_start = lx.st_line_start;
    m.last_real = lx.last_real;
    m.last_appended = lx.last_appended;
    return command;
  }
  if (command == COMMONLX_TEXT_RESTORE) {
    if (!m.set || !stream) return 0;
    lx.len = m.len;
    lx.len_before = m.len_before;
    lx.st_line = m.st_line;
    lx.st_column = m.st_column;
    lx.st_start = m.st_start;
    lx.st_end = m.st_end;
    lx.st_end_prev = m.st_end_prev;
    lx.st_line_start = m.st_line_start;
    lx.last_real = m.last_real;
    lx.last_appended = m.last_appended;
    if (!seek_to(m.pos, m.line_start)) return 0;
    return command;
  }
  return command;
}

int16_t cob232lx_back_to_token(KP_INPUT *stream) {
  if (!stream) return 0;
  // The token is read again as it was read, blank before it or not.
  lx.blank_before = lx.tok_blank;
  return seek_to(stream->saved, lx.tok_line_start) ? 1 : 0;
}

int32_t cob232lx_line_offset() { return lx.line_start; }
int16_t cob232lx_set_line_offset(int32_t offset) {
  lx.line_start = offset;
  return 1;
}
int16_t cob232lx_get_position(int32_t *offset, uint32_t *source) {
  if (offset) *offset = lx.line_start;
  if (source) *source = cobolst1_current_source();
  return 1;
}

int16_t cob232lx_trim_blanks(char *buf, int16_t *length) {
  if (!buf || !length) return 0;
  while (*length > 1 && buf[*length - 1] == ' ') --*length;
  buf[*length] = '\0';
  return 1;
}

KP_SYMBOL *cob232lx_last_token() { return lx.last_real; }

int16_t cob232lx_bind_terminals(KP_PIB *parser) {
  if (kp_maxsev >= 10 || !parser) return -1;
  for (int i = 0; i < CLS_COUNT; ++i) {
    int16_t code = -1;
    for (int e = 0; e < parser->ntoknames; ++e)
      if (parser->toknames[e].text && strcmp(parser->toknames[e].text, cob232lx_class_names[i]) == 0) {
        code = parser->toknames[e].code;
        break;
      }
    if (code < 0) {
      kp_msg(nullptr, 0, kMsgMissingTerminal, 10, cob232lx_class_names[i], parser->grammar ? parser->grammar : "");
      return -1;
    }
    cob232lx_class_code[i] = code;
  }
  lx.nhist = 0;
  lx.blank_before = false;
  cob232lx_pending_period = 0;
  lx.overflow = false;
  return 0;
}

void cob232lx_file_start() {
  cob232lx_release();
  cob232lx_stream_start();
}

void cob232lx_stream_start() {
  cobcopy_file_start();
  init_classes();
  cob232lx_mode = 0;
  cob232lx_period_seen = 0;
  cob232lx_debugging = 0;
  cob232lx_procedure = 0;
  cob232lx_pending_period = 0;
  lx.nhist = 0;
  lx.inc_line = -1;
  lx.line_start = 1;
  lx.tok_line_start = 1;
  lx.last_real = nullptr;
  lx.last_start = lx.last_end = lx.last_line_start = 0;
  lx.blank_before = false;
  lx.dfhresp = lx.dfh_arg = lx.double_plus = false;
  lx.eof_periods = 0;
  lx.repair_at = -1;
  lx.copy_period_in = nullptr;
  lx.copy_period_at = -1;
  lx.dummy_ident = false;
  lx.fragment_next = false;
  nstreams = 0;
  lx.len = lx.len_before = 0;
  lx.st_line = lx.st_start = lx.st_end = lx.st_end_prev = lx.st_line_start = 0;
  lx.st_column = 0;
  lx.overflow = false;
  lx.last_appended = nullptr;
  lx.mark = Mark();
}

char *cob232lx_settext(KP_SYMBOL *token, const char *text) {
  if (!token->text || !in_chunks(token->text)) return kp_settext(token, text);
  token->text = text_copy(text, strlen(text));
  return token->text;
}

void cob232lx_release() {
  // A record's user may have given it a zone text (kp_settext).
  const std::vector<const TextChunk *> sorted = chunks_by_address();
  while (blocks) {
    TokenBlock *next = blocks->next;
    for (int i = 0; i < blocks->used; ++i)
      if (blocks->records[i].text && !in_sorted_chunks(sorted, blocks->records[i].text))
        kp_freemem(blocks->records[i].text);
    free(blocks);
    blocks = next;
  }
  while (chunks) {
    TextChunk *next = chunks->next;
    free(chunks);
    chunks = next;
  }
  lx.head = lx.tail = nullptr;
  lx.last_real = nullptr;
  lx.last_appended = nullptr;
  lx.mark = Mark();
  if (loader_last_token) loader_last_token = nullptr;
}

// ---- copybook inclusion support -----------------------------------------------------------

namespace {
// The lexer state of each including stream while a member is read.
struct StreamState {
  int eof_periods;
  int32_t inc_line, line_start, repair_at;
};
constexpr int kStreamsMax = 64;
StreamState streams[kStreamsMax];
}  // namespace

KP_SYMBOL *cob232lx_make_token(int16_t code, const char *text, int32_t line, int16_t column) {
  return make_token(code, text, line, column);
}
int cob232lx_read() { return rd(); }
bool cob232lx_unread(int c) { return unrd(c); }
bool cob232lx_seek(const KP_INPOS &pos, int32_t line_start) { return seek_to(pos, line_start); }
void cob232lx_forget_history() { lx.nhist = 0; }

bool cob232lx_enter_member() {
  if (nstreams >= kStreamsMax) return false;
  streams[nstreams++] = {lx.eof_periods, lx.inc_line, lx.line_start, lx.repair_at};
  lx.eof_periods = lx.fragment_next ? 2 : 0;
  lx.fragment_next = false;
  lx.inc_line = -1;
  lx.line_start = 1;
  lx.repair_at = -1;
  lx.nhist = 0;
  return true;
}

void cob232lx_leave_member() {
  lx.nhist = 0;
  if (nstreams == 0) return;
  const StreamState &s = streams[--nstreams];
  lx.eof_periods = s.eof_periods;
  lx.inc_line = s.inc_line;
  lx.line_start = s.line_start;
  lx.repair_at = s.repair_at;
}

bool cob232lx_fragment_pending() { return lx.fragment_next; }

int16_t cob232lx_dummy_name_check() {
  const KP_SYMBOL *t = lx.last_real;
  if (!t || !loader_parser) return 0;
  if (t->code != code_of(CLS_NUMBER) && t->code != code_of(CLS_A_NUMBER)) return 0;
  if (can_shift(code_of(CLS_NUMBER)) || !can_shift(code_of(CLS_IDENT))) return 0;
  lx.dummy_ident = true;
  return 1;
}
