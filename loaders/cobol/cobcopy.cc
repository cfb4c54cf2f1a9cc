// Copybooks (see cobcopy.h).
#include "cobcopy.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobnames.h"
#include "cobolst1.h"
#include "copy10_stamp.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_ftime.h"
#include "platform/plat_rafile.h"
#include "repository/access.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "repository/ztr.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"

// Reads COPY, -INC and ++INCLUDE statements with a nested parser, switches input to the named
// member and records the inclusion in the repository. cobcopy_include pushes the copy10 grammar;
// copy10lx_next_token feeds it and gathers the statement text in cl, while the grammar actions
// leave the name in member_name for cob232lx_open_member. Entering a member pushes the including
// source's state as a Frame, and closing the member pops it, so the two must pair up in stack
// order. The statement text has to be taken before the copy10 parser is popped, and the outer
// terminals must be bound again before the member is opened.
uint8_t cob_data_member = 0;
uint8_t cob_other_member = 0;
// Set when a member could not be opened in a storing run. The procedure flag has a later effect: a
// loaded member opened in the procedure division then sets cob_other_member, which it otherwise
// would not.
int16_t cob_missing_data_member = 0, cob_missing_procedure_member = 0;
// Set after an open attempt, even one that failed, and again when a member closes and the outer
// stream continues.
int16_t cob_member_opened = 0;

namespace {

enum : int16_t {
  kMsgBadChar = 603,
  kMsgStrayContinuation = 604,
  kMsgReadError = 605,
  kMsgTokenTooLong = 608,
  kMsgCopyFailed = 609,
  kMsgMissingTerminal = 612,
  kMsgSeek = 613,
  kMsgNoGrammar = 630,
  kMsgNoOuter = 631,
  kMsgNoBind = 632,
  kMsgCannotOpen = 633,
  kMsgNoParent = 636,
  kMsgByAlone = 675,
  kMsgIncludeText = 679,
  kMsgRefusedName = 680,
  kMsgTooDeep = 682,
  kMsgSelfInclude = 683,
};
enum : int16_t { kSiteText = 4111, kSiteReplaceBy = 4112, kSiteIncluded = 4113, kSiteIncludedProgram = 4114 };

constexpr int kParameterBytes = 51;
constexpr int kTokenMax = 1023;
// Tokens that start in a column below this get the area A token classes.
constexpr int kAreaB = 12;
constexpr int kMemberNameMax = 256;

// Keyed by upper-case base name and counting inclusions. cobcopy_file_start leaves it alone;
// cobolst1_member_reset destroys it.
KP_TREE members = nullptr;
// Filled by the copy10 actions or by cob232lx_request_include. If it is still empty after the
// parse, cobcopy_include opens no member.
char member_name[kMemberNameMax + 1] = "";
uint32_t last_copy = 0;      // the COPY construct stored last
uint32_t replaced_text = 0;  // REPLACING operand waiting for its BY operand
int include_request = 0;     // 1: a period is returned first, 2: the member is opened next

// While this holds, reports stay off after an inclusion and a missing member is not reported
// again.
bool reparsing() { return cob.reparse_level > 0; }

// The division the running grammar reads: DIV_DATA, DIV_PROCEDURE, or 0 for another part.
int16_t grammar_division() {
  // While copy10 is the running parser this yields 0, so a caller that needs the division must ask
  // after the outer parser is back.
  const char *grammar = loader_parser ? kp_grammar(loader_parser) : "";
  if (grammar && strcasecmp(grammar, "data32") == 0) return DIV_DATA;
  if (grammar && strcasecmp(grammar, "proc32") == 0) return DIV_PROCEDURE;
  return 0;
}
// Even a syntax-only run stores while one of the two member flags is set. The answer can therefore
// change when those flags are restored on leaving a member.
bool no_store() { return syntax_only && !cob_data_member && !cob_other_member; }

std::string upper(std::string s) {
  // The cast keeps characters above 127 from reaching toupper as negative values, for which it is
  // undefined.
  for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string base_of(const char *name) {
  const char *b = name;
  // Both path styles and a drive colon are cut, so C:\LIB\A.CPY gives A.CPY.
  for (const char *p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') b = p + 1;
  return b;
}

// Size and modification time of a file; false when it cannot be examined.
bool file_times(const char *path, uint64_t *size, time_t *mtime) {
  // On a false return the two outputs are untouched, so a caller must test the result before
  // reading them.
  if (plat_file_kind(path) != 1) return false;
  PlatFind f;
  if (plat_findfirst(path, 0, &f) != 0) return false;
  *size = f.size;
  *mtime = f.mtime;
  plat_findclose(&f);
  return true;
}

// The member file in a directory: the name as written first, then any name equal to it without
// regard to case. Empty when there is none.
std::string find_member(const std::string &dir, const std::string &file) {
  // The parts are simply joined, so the directory has to end in a separator.
  std::string exact = dir + file;
  if (plat_file_kind(exact.c_str()) == 1) return exact;
  std::string found;
  PlatFind f;
  if (plat_findfirst((dir + "*").c_str(), 0, &f) == 0) {
    do {
      // When several names differ just in case, the first in directory order wins.
      if (strcasecmp(f.name, file.c_str()) == 0) {
        found = dir + f.name;
        break;
      }
    } while (plat_findnext(&f) == 0);
    plat_findclose(&f);
  }
  return found;
}

// ---- include stack ------------------------------------------------------------------------

namespace {
// The expansions waiting in the program's list go onto its chain. The list is then made anew:
// its positions are a member's, and the next member's constructs start at the same lines again.
void flush_expansions() {
  // The result of the flush becomes cob.last, so a value of cob.last read before this call may be
  // out of date after it.
  if (!cob.expansions || !cob.last) return;
  cob.last = commonst_chain_flush(cob.db, cob.expansions, cob.last);
  kp_ofree(&cob.expansions);
  cob.expansions = kp_ocreate(1);
}
}  // namespace

struct Frame {
  // last is the construct the including source had reached; including is the construct that caused
  // the inclusion, or 0.
  uint32_t source, last, including;
  std::string file_code;
  // The frame owns these lists and the pending list while the member is read. On leaving they go
  // back to cob; clear_frames frees them if that point is not reached.
  KP_OLIST *constructs, *lines;
  PendingLink *pending;
  int16_t reuse;
  bool member_nesting;
  int32_t occurrence;
  int8_t kind_byte;
  // The flags as they were before the member was opened; restoring them also restores the outcome
  // of no_store().
  uint8_t data_member, other_member;
  int16_t copybook_code;
  uint32_t last_copy;
  bool reload_mode;
  uint32_t repair;  // the construct the chain goes on with after the member (re-parse)
};
// The back element belongs to the innermost open member.
std::vector<Frame *> frames;
uint32_t chain_repair = 0;  // of the member being read

void free_pending(PendingLink **list) {
  while (*list) {
    // The successor is read first because the link is gone after the free. The list head ends up
    // null.
    PendingLink *n = (*list)->next;
    cobolst1_free_pending_link(*list);
    *list = n;
  }
}

// Drops frames left over from an earlier file without restoring them: cob is not touched, so this
// must not replace cobolst1_include(nullptr) for a member that is still being read.
void clear_frames() {
  for (Frame *f : frames) {
    kp_ofree(&f->constructs);
    kp_ofree(&f->lines);
    free_pending(&f->pending);
    delete f;
  }
  frames.clear();
}

// An EXECUTE statement has no COPY construct, so there the construct stored last is the including
// one.
uint32_t including_construct() { return cobolst1_kind() == K_EXECUTE ? cob.last : last_copy; }

// ---- COPY lexer ---------------------------------------------------------------------------

struct CopyLexer {
  // Token codes of the running copy10 grammar, indexed like cob232lx_class_names and filled by
  // copy10lx_bind_terminals.
  int16_t codes[CLS_COUNT];
  char tok[kTokenMax + 1];
  int toklen = 0;
  // Lines count from 1. tok_start and tok_end are the offsets of the first and the last non-blank
  // character, so the end is inclusive here, unlike st_end.
  int32_t tok_line = 0, tok_start = 0, tok_end = 0, tok_line_start = 0;
  int16_t tok_column = 0;
  // Stream position of the token's first character, used to go back when the token turns out to
  // belong to the including source.
  KP_INPOS tok_pos{};
  // Tells the action for rule 5 that there is no ending token to go back to.
  bool last_eof = false;
  // Statement text.
  char text[COB_STATEMENT_MAX];
  // len_before is the length without the last token, so that one token can be taken off again.
  // st_end_prev does the same for the end offset.
  int16_t len = 0, len_before = 0;
  int32_t st_line = 0, st_start = 0, st_end = 0, st_end_prev = 0, st_line_start = 0;
  int16_t st_column = 0;
  // Belongs to the token appended last and takes effect when the next one is appended.
  bool blank_after = false;
  KP_SYMBOL *last_appended = nullptr;
  // copy10lx_take_text returns a pointer to this, so the next call overwrites the earlier result.
  StatementText taken{};
  bool ended_with_period = false;
  bool period_eol = false;  // the line ended right after the last period
};
CopyLexer cl;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
// The range test keeps event codes away from isalnum, which is undefined for them.
bool is_word(int c) { return c >= 0 && c < 256 && (isalnum(c) || c == '-'); }
bool is_quote(int c) { return c == '"' || c == '\'' || c == '`'; }

void add(int c) {
  KP_INPUT *in = loader_input;
  // Past 1023 characters the token keeps its start; each further character is reported and
  // dropped.
  if (cl.toklen >= kTokenMax) {
    kp_msg(nullptr, 0, kMsgTokenTooLong, 5, in->line + 1, in->column, in->name);
    return;
  }
  cl.tok[cl.toklen++] = static_cast<char>(c);
  // Blanks do not move the end, so pseudo-text written as "AB  ==" ends at B, matching the text
  // once its trailing blanks are cut.
  if (c != ' ') cl.tok_end = in->offset;
}

void begin(int c) {
  KP_INPUT *in = loader_input;
  cl.toklen = 0;
  cl.tok_line = in->line + 1;
  cl.tok_column = in->column;
  cl.tok_start = in->offset;
  cl.tok_end = in->offset;
  cl.tok_line_start = cob232lx_line_offset();
  // Copies just the position part of the stream, which is what cob232lx_seek takes later. The same
  // position also goes into in->saved.
  cl.tok_pos = static_cast<KP_INPOS &>(*in);
  static_cast<KP_INPOS &>(in->saved) = cl.tok_pos;
  add(c);
}

// A character that ends a token: blanks and line ends set the blank-after flag, others go back.
void ended_by(int c, bool *blank) {
  if (c == ' ' || c == COB_EV_EOL || c == COB_EV_CONTINUATION)
    *blank = true;
  else if (c >= 0 && c < 256)
    cob232lx_unread(c);
}

// The opening quote is already in the token, and close is that same character. A literal ends at
// its closing quote, at the end of input, or at a line end that no continuation follows.
void scan_literal(int close, bool *blank) {
  bool line_ended = false;
  for (;;) {
    int c = cob232lx_getc();
    if (c < 0) return;
    if (c == COB_EV_EOL) {
      line_ended = true;
      continue;
    }
    // The line ended inside the literal. Without a continuation the literal stops here, and the
    // character just read is handed to ended_by.
    if (line_ended) {
      if (c != COB_EV_CONTINUATION) {
        ended_by(c, blank);
        return;
      }
      int d;
      do d = cob232lx_getc();
      while (d == ' ');
      line_ended = false;
      if (d < 0) return;
      // The quote that reopens a continued literal is not part of its value: 'ABC at a line end
      // followed by a continuation and 'DEF' gives 'ABCDEF'.
      if (d == close) continue;
      c = d;
    }
    if (c == COB_EV_CONTINUATION) continue;
    add(c);
    if (c == close) {
      int d = cob232lx_getc();
      // A doubled quote stands for one quote inside the literal, but both are kept in the token:
      // 'IT''S' stays as written.
      if (d == close) {
        add(d);
        continue;
      }
      ended_by(d, blank);
      return;
    }
  }
}

// Word or number from its first character; true when it became a literal (X'..').
bool scan_word(bool *number, bool *blank) {
  for (;;) {
    int c = cob232lx_getc();
    // For "12.5" the digit after the period keeps it one number. For "12." the period goes back
    // and becomes a token of its own, which may end the statement.
    if (c == '.' && *number) {
      // A decimal point only when a digit follows.
      int d = cob232lx_getc();
      if (is_digit(d)) {
        add('.');
        add(d);
        continue;
      }
      if (d >= 0 && d < 256) cob232lx_unread(d);
      // Pushed back after d so that it is read before it.
      cob232lx_unread('.');
      return false;
    }
    if (is_word(c) || c == '+') {
      // One other character turns a number into a word: 01-REC starts as a number and ends as a
      // name.
      if (!is_digit(c)) *number = false;
      add(c);
      continue;
    }
    // The test on the length means that X introduces a literal just when it is the whole token so
    // far.
    if (is_quote(c) && cl.toklen == 1 && (cl.tok[0] == 'X' || cl.tok[0] == 'x')) {
      add(c);
      scan_literal(c, blank);
      return true;
    }
    if (c == COB_EV_EOL) {
      // A word continued on the next line ('-' in column 7): its rest follows the blanks there.
      int d = cob232lx_getc();
      if (d == COB_EV_CONTINUATION) {
        do d = cob232lx_getc();
        while (d == ' ');
        // CUSTO at a line end, a continuation and then MER give the single word CUSTOMER. If no
        // word character follows the blanks, the word ends instead.
        if (is_word(d)) {
          if (!is_digit(d)) *number = false;
          add(d);
          continue;
        }
      }
      *blank = true;
      if (d == COB_EV_INC7) {
        // "-INC" in column 7 starts a statement of its own: read again.
        cob232lx_unread('I');
        // The next call then meets '-' followed by a letter and reads the word through its sign
        // branch.
        cob232lx_unread('-');
      } else if (d >= 0 && d < 256) {
        cob232lx_unread(d);
      }
      return false;
    }
    ended_by(c, blank);
    return false;
  }
}

// Pseudo-text: every character up to the next "==" (line ends dropped), the blanks at its ends
// cut; the stream is left at the "==".
void scan_pseudo(int c) {
  // c is the first character, already read by the caller. Pseudo-text that holds nothing but
  // blanks leaves an empty token.
  KP_INPUT *in = loader_input;
  bool started = false;
  for (;; c = cob232lx_getc()) {
    if (c < 0) break;
    if (c == COB_EV_EOL || c == COB_EV_CONTINUATION) continue;
    if (c == '=') {
      // A single '=' belongs to the text, so the next character decides. In A=B== the first '=' is
      // added and B goes through the rest of this pass, then the "==" stops the scan with A=B.
      int d = cob232lx_getc();
      if (d == '=') {
        // Put back in reverse order, so that the next call reads the "==" as a token of its own.
        cob232lx_unread(d);
        cob232lx_unread(c);
        break;
      }
      if (!started) begin(c), started = true;
      else add(c);
      if (d < 0) break;
      c = d;
      if (c == COB_EV_EOL || c == COB_EV_CONTINUATION) continue;
    }
    if (!started) {
      if (c == ' ') continue;
      begin(c);
      started = true;
    } else {
      add(c);
    }
  }
  // begin() was not called, so the position fields would still describe the previous token.
  if (!started) {
    cl.toklen = 0;
    cl.tok_line = in->line + 1;
    cl.tok_column = in->column;
    cl.tok_start = cl.tok_end = in->offset;
    cl.tok_line_start = cob232lx_line_offset();
  }
  while (cl.toklen > 0 && cl.tok[cl.toklen - 1] == ' ') --cl.toklen;
}

void append_text(KP_SYMBOL *t, bool blank_before, bool pseudo) {
  // Saved before a blank or the token is added; taking the token off later removes its leading
  // blank too.
  cl.len_before = cl.len;
  int n = static_cast<int>(strlen(t->text));
  // The one extra character counts the blank that may be put between the tokens.
  if (cl.len > 0 && cl.len + 1 + n >= COB_STATEMENT_MAX) {
    // The statement so far becomes a COPY construct of its own; the text goes on with this token.
    if (!syntax_only)
      cobolst1_store_named("COPY", cl.text, cl.len, cl.st_start, cl.st_end, cl.st_column, cl.st_line,
                           cl.st_line_start);
    cl.len = cl.len_before = 0;
  }
  // The source's spacing is reduced to one blank between tokens. Pseudo-text gets none before it,
  // so "== AB ==" is kept as "==AB==".
  if (cl.len > 0 && !pseudo && (blank_before || cl.blank_after)) cl.text[cl.len++] = ' ';
  // The first token of the text fixes where the statement starts, also after the overflow branch
  // above has emptied the buffer.
  if (cl.len == 0) {
    cl.st_start = cl.tok_start;
    cl.st_line = t->line;
    cl.st_column = t->column;
    cl.st_line_start = cl.tok_line_start;
  }
  // A token too long even for the room left now is cut, keeping one byte for the terminator that
  // copy10lx_take_text writes.
  if (n > COB_STATEMENT_MAX - 1 - cl.len) n = COB_STATEMENT_MAX - 1 - cl.len;
  memcpy(cl.text + cl.len, t->text, n);
  cl.len = static_cast<int16_t>(cl.len + n);
  cl.st_end_prev = cl.st_end;
  // One past the last character, whereas tok_end is the offset of that character itself.
  cl.st_end = cl.tok_end + 1;
  // copy10lx_take_text compares this pointer with the parser's lookahead to see whether the token
  // belongs to the statement.
  cl.last_appended = t;
}

}  // namespace

// ---- inclusion in the lexer ---------------------------------------------------------------

bool cobcopy_is_include_word(const char *word, bool after_double_plus) {
  if (!word) return false;
  // The length selects the candidates: COPY and -INC stand alone, while INCLUDE counts just after
  // "++".
  const size_t n = strlen(word);
  return (n == 4 && (strcasecmp(word, "COPY") == 0 || strcasecmp(word, "-INC") == 0)) ||
         (n == 7 && after_double_plus && strcasecmp(word, "INCLUDE") == 0);
}

// Reads one inclusion statement and opens its member. The pending statement is stored first, then
// copy10 parses in place of the running grammar, then the COPY construct is stored and the outer
// parser continues. Returns 0, or -1 after an error of severity 10 or more; a member that cannot
// be opened is not by itself such an error.
int16_t cobcopy_include(const char *word, bool after_double_plus) {
  const bool plus_include = after_double_plus && strcmp(word, "INCLUDE") == 0;
  const bool nostore = no_store();
  // Kept because the kind is reset for the nested parse and has to be put back for the statement
  // that continues after it.
  const int16_t kind = cobolst1_kind();
  if (!nostore) cobolst1_store_statement();
  member_name[0] = '\0';
  cobolst1_set_kind(K_NOTHING);
  if (!nostore) cobolst2_copy_names(nullptr, 4, 0, 0);
  commonlx_set_report_flag(COMMONLX_REPORT_OFF);
  KP_PIB *copy = kp_pushparser(loader_parser, "copy10", copy10lx_next_token, p_copy10_action);
  if (!copy) {
    kp_msg(nullptr, 0, kMsgNoGrammar, 10, "copy10", kp_pdfdir ? kp_pdfdir : "./");
    return -1;
  }
  loader_parser = copy;
  if (copy10lx_bind_terminals(copy) != 0) {
    kp_msg(nullptr, 0, kMsgNoBind, 10, "copy10");
    return -1;
  }
  // Must be set before kp_parse: without it copy10lx_next_token reports the end of input at once.
  cob232lx_mode |= LXM_COPY;
  cl.ended_with_period = false;
  kp_parse(&loader_parser);
  // Pseudo-text mode is cleared too, as a parse that fails inside "==" does not reach the action
  // that ends it.
  cob232lx_mode &= ~(LXM_COPY | LXM_COPYTEXT);
  if (kp_maxsev >= 10) return -1;
  bool open = true;
  if (plus_include && cl.ended_with_period) {
    // ++INCLUDE ends its line with its period; with text after it nothing is included.
    // Blanks up to the line end count as its end.
    KP_INPUT *in = loader_input;
    // When the period was the last thing on its line, the lexer has already consumed the line end
    // while looking past the period. Reading on would then test the first character of the next
    // line.
    int d = cl.period_eol ? -1 : cob232lx_getc();
    while (d == ' ') d = cob232lx_getc();
    if (d != COB_EV_EOL && d != -1) {
      kp_msg(nullptr, 0, kMsgIncludeText, 5, static_cast<long>(in->line + 1), in->name);
      if (d >= 0 && d < 256) cob232lx_unread(d);
      // Neither the COPY construct nor the member follows from here; the outer parser is still
      // restored.
      open = false;
    }
  }
  if (open) {
    // Taken before the pop, because it looks at the copy10 parser's lookahead to leave out a token
    // that does not belong to the statement.
    const StatementText *st = copy10lx_take_text(loader_parser);
    cobolst1_set_kind(kind);
    if (!nostore && st->length > 0) {
      uint32_t before = cobolst1_last_construct();
      cobolst1_store_named("COPY", st->text, st->length, st->start_offset, st->end_offset, st->start_column,
                           st->start_line, st->line_start);
      // The construct may not have been stored; last_copy then keeps its value instead of pointing
      // at an unrelated construct.
      if (cobolst1_last_construct() != before) last_copy = cobolst1_last_construct();
    }
  }
  KP_PIB *outer = kp_popparser(loader_parser);
  loader_parser = outer;
  if (!outer) {
    kp_msg(nullptr, 0, kMsgNoOuter, 10, "copy10");
    return -1;
  }
  if (!reparsing()) commonlx_set_report_flag(COMMONLX_REPORT_ON);
  if (cob232lx_bind_terminals(loader_parser) != 0) {
    kp_msg(nullptr, 0, kMsgNoBind, 10, "cob232");
    return -1;
  }
  cobolst1_set_kind(kind);
  // Done after the pop, since opening asks which division the running grammar reads.
  if (open && member_name[0]) {
    cob232lx_open_member(member_name);
    cob_member_opened = 1;
  }
  return kp_maxsev >= 10 ? -1 : 0;
}

uint32_t cobcopy_last_copy() { return last_copy; }

bool cobcopy_take_text(StatementText *out) {
  if (!out) return false;
  const StatementText *t = copy10lx_take_text(loader_parser);
  *out = *t;
  return true;
}

KP_INPUT *cobcopy_program_stream = nullptr;

// The program source is told from a member by its pointer and by having no outer stream.
int16_t cobcopy_in_member() {
  return loader_input && loader_input != cobcopy_program_stream && loader_input->state && loader_input->state->outer
             ? 1
             : 0;
}

// Quotes around the name are removed here, so COPY 'CUSTREC' and COPY CUSTREC name the same
// member. Names longer than 256 characters are cut.
int16_t cob232lx_set_member_name(KP_SYMBOL *token) {
  if (!token || !token->text) return 0;
  snprintf(member_name, sizeof member_name, "%s", token->text);
  int16_t n = static_cast<int16_t>(strlen(member_name));
  commonlx_unquote(member_name, &n);
  member_name[n < 0 ? 0 : n] = '\0';
  return 1;
}

// Starts a two-step request that cobcopy_next_request carries out; the member is not opened here.
int16_t cob232lx_request_include(KP_SYMBOL *token) {
  if (!token || !token->text) return 0;
  snprintf(member_name, sizeof member_name, "%s", token->text);
  include_request = 1;
  return 1;
}

// After a request the first call returns 1, for the period to be returned. The second opens the
// member and returns 2, and further calls return 0 until there is a new request.
int16_t cobcopy_next_request() {
  if (include_request == 1) {
    include_request = 2;
    return 1;
  }
  if (include_request == 2) {
    include_request = 0;
    cob232lx_open_member(member_name);
    cob_member_opened = 1;
    return 2;
  }
  return 0;
}

// Rejects separators, a drive colon and the two directory names; a dot elsewhere is fine, as in
// A.CPY.
bool cobcopy_plain_name(const char *name) {
  if (!name || !*name || strpbrk(name, "/\\:")) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Looks the member up, makes it the current stream and enters its frame. If it cannot be opened,
// the including stream stays current and a placeholder may record the inclusion.
void cob232lx_open_member(const char *name) {
  KP_INPUT *in = loader_input;
  if (!in || !name) return;
  const int16_t division = grammar_division();
  const bool nostore = no_store();
  if (!nostore) cobolst2_copy_names(nullptr, 3, 0, 0);
  // The name comes from the source: it must not lead out of the directories searched (nor, by
  // the copy into the source directory, write outside it).
  if (!cobcopy_plain_name(name)) {
    kp_msg(nullptr, 0, kMsgRefusedName, 5, name, static_cast<long>(in->line + 1), in->name);
    return;
  }
  // custrec becomes CUSTREC.CPY, while a name with a dot keeps its extension: a.cob becomes A.COB.
  std::string file = upper(strchr(name, '.') ? name : std::string(name) + ".CPY");
  std::string dir;
  if (!nostore) {
    char buf[256];
    // The result need not be tested: the buffer holds "./" whenever no usable path is configured.
    cobolst1_source_path(buf, sizeof buf);
    dir = buf;
  } else {
    dir = loader_source_dir;
  }
  // A member that is already open further out would include itself without end.
  for (KP_INPUT *s = in; s; s = s->state ? s->state->outer : nullptr) {
    if (!s->state || !s->state->outer || s == cobcopy_program_stream) break;  // the program source is no member
    // Compared by base name without regard to case, so the same member found through another
    // directory counts as open too.
    if (s->name && strcasecmp(base_of(s->name).c_str(), file.c_str()) == 0) {
      kp_msg(nullptr, 0, kMsgSelfInclude, 5, file.c_str(), static_cast<long>(in->line + 1), in->name);
      return;
    }
  }
  // Asked before cobolst1_include, which gets a source record for the member and would blur
  // whether it was there before.
  const bool loaded = !nostore && cobolst1_copybook_loaded(file.c_str());
  // Remembers where the including line starts; cob232lx_close_member puts it back. It is reset to
  // 0 below when no member is entered.
  in->lexdata = cob232lx_line_offset();
  std::string path = find_member(dir, file);
  KP_INPUT *member = path.empty() ? nullptr : kp_open(in, path.c_str(), 0);
  bool outside = false;
  // Second place to look in a full run. A new member found there is later copied into the first
  // directory.
  if (!member && !syntax_only) {
    path = find_member(loader_source_dir, file);
    member = path.empty() ? nullptr : kp_open(in, path.c_str(), 0);
    outside = member != nullptr;
  }
  // A successful call is matched by cob232lx_leave_member on closing. When the nesting is too deep
  // the stream is closed again and the member goes on as one that could not be opened.
  if (member && !cob232lx_enter_member()) {
    kp_msg(nullptr, 0, kMsgTooDeep, 5, file.c_str());
    kp_close(member);
    member = nullptr;
  }
  if (member) {
    // Set before cobolst1_include, which takes the member's name from the current stream.
    loader_input = member;
    // Must come before the member flags change below, because it saves the including source's
    // flags in the frame.
    if (!nostore) cobolst1_include(path.c_str());
    // The member is already in the repository, so its messages are not reported again. In the
    // procedure division neither flag is set unless a procedure member was missing earlier.
    if (loaded) {
      commonlx_set_report_flag(COMMONLX_REPORT_OFF);
      if (division == DIV_DATA)
        cob_data_member = 1;
      else if (cob_missing_procedure_member || division != DIV_PROCEDURE)
        cob_other_member = 1;
    } else {
      if (outside && !syntax_only) cobolst1_copy_source(base_of(path.c_str()).c_str(), dir.c_str());
      cob_data_member = cob_other_member = 0;
    }
  } else {
    // A placeholder source record keeps the inclusion visible although there is no text to read.
    if (!nostore && !loaded && cob.db) {
      uint32_t placeholder = commonst_find_or_store_missing(cob.db, ConstructModel.SourceFile, file.c_str(), nullptr, 0);
      if (placeholder) cobolst1_include_missing(placeholder);
    }
    if (!reparsing()) kp_msg(nullptr, 0, kMsgCannotOpen, 5, file.c_str());
    if (!nostore) {
      if (division == DIV_DATA) {
        if (!reparsing()) cob_data_member = 0;
        cob_missing_data_member = 1;
      } else if (division == DIV_PROCEDURE) {
        cob_missing_procedure_member = 1;
      }
    }
    in->lexdata = 0;
  }
  // The period is asked for just when the data grammar could accept one at this point.
  if (division == DIV_DATA && !cob232lx_dummy_name_check() && !member && cob232lx_fragment_pending() &&
      kp_canshift(loader_parser, '.') == 1)
    cob232lx_pending_period = 1;  // a missing member inside an entry: the entry ends here
}

bool cobcopy_in_data_grammar() { return grammar_division() == DIV_DATA; }

int16_t cob232lx_close_member() {
  // Decided once: cobolst1_include(nullptr) restores the member flags that no_store() reads, so
  // asking again afterwards could give another answer.
  const bool nostore = no_store();
  if (!nostore) cobolst2_copy_names(nullptr, 2, 0, 0);
  int16_t result = 1;
  // Runs while the member is still the current stream, since its line count is taken from there.
  if (!nostore) result = cobolst1_include(nullptr);
  if (!reparsing()) commonlx_set_report_flag(COMMONLX_REPORT_ON);
  KP_INPUT *in = loader_input;
  if (in && in->state && in->state->outer) {
    // Copied because the stream must not be used after kp_close, and the message below still needs
    // the name.
    std::string name = in->name ? in->name : "";
    KP_INPUT *outer = kp_close(in);
    if (!outer) {
      kp_msg(nullptr, 0, kMsgNoParent, 10, name.c_str());
      return result;
    }
    loader_input = outer;
    cob232lx_leave_member();
    // A saved offset of 0 means that none was kept, and the lexer's own value stays.
    if (!nostore && outer->lexdata) cob232lx_set_line_offset(outer->lexdata);
    cob_member_opened = 1;
    return 1;
  }
  return result;
}

// Resets the state kept per source file, so that nothing left by an aborted file reaches the next
// one. The member table and cobcopy_program_stream are not touched.
void cobcopy_file_start() {
  clear_frames();
  chain_repair = 0;
  member_name[0] = '\0';
  include_request = 0;
  last_copy = 0;
  replaced_text = 0;
  cob_data_member = cob_other_member = 0;
  cob_missing_data_member = cob_missing_procedure_member = 0;
  cob_member_opened = 0;
  cl = CopyLexer();
}

// ---- COPY lexer ---------------------------------------------------------------------------

int16_t copy10lx_bind_terminals(KP_PIB *parser) {
  // Finds the code of each token class by its name in the parser's terminal table. A grammar that
  // lacks one is refused with -1 before a token is read.
  if (!parser) return -1;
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
    cl.codes[i] = code;
  }
  KP_INPUT *in = loader_input;
  // Starts an empty statement. The positions are provisional: the first token appended replaces
  // the start values.
  cl.len = cl.len_before = 0;
  cl.st_start = in ? in->saved.offset : 0;
  cl.st_end = in ? in->offset : 0;
  cl.st_line_start = cob232lx_line_offset();
  cl.st_column = static_cast<int16_t>(in ? in->column + 1 : 0);
  cl.st_line = in ? in->line + 1 : 0;
  cl.st_end_prev = 0;
  cl.blank_after = false;
  cl.last_appended = nullptr;
  cl.last_eof = false;
  return 0;
}

// Returns the token code, -1 at the end of the statement or input, and -2 on a fatal error. Tokens
// that are delivered are also added to the statement text.
int16_t copy10lx_next_token() {
  KP_INPUT *in = loader_input;
  if (kp_maxsev >= 10 || !in) return -1;
  // The grammar actions end a statement by clearing LXM_COPY; the parser then sees the end of
  // input although the stream goes on.
  if (!(cob232lx_mode & LXM_COPY)) {
    cob232lx_make_token(-1, "\xff", in->line + 1, in->column);
    return -1;
  }
  cob232lx_forget_history();
  bool blank_before = false, blank_after = false;
  const bool pseudo = cob232lx_mode & LXM_COPYTEXT;
  int16_t code = 0;
  int c;
  for (;;) {
    c = cob232lx_getc();
    if (c == -2) {
      kp_msg(nullptr, 0, kMsgReadError, 10, static_cast<long>(in->line + 1), in->column, in->name);
      return -2;
    }
    // Inside pseudo-text blanks, commas and odd characters are text, so the filtering below must
    // not see them.
    if (pseudo) break;
    if (c == ' ' || c == COB_EV_EOL) {
      blank_before = true;
      continue;
    }
    if (c == COB_EV_CONTINUATION) {
      kp_msg(nullptr, 0, kMsgStrayContinuation, 5, in->name, static_cast<long>(in->line + 1), in->column);
      continue;
    }
    // A comma merely separates here and counts as a blank, unless the mode asks for commas as
    // tokens.
    if (c == ',' && !(cob232lx_mode & LXM_COMMAS)) {
      blank_before = true;
      continue;
    }
    // The test against 0 is needed because strchr also finds the string's terminator.
    if (c < 0 || c == COB_EV_INC7 || is_word(c) || c == '+' || is_quote(c) || c == '.' || c == '=' || c == '>' ||
        c == '<' || c == ',' || (c != 0 && strchr("#$()*/:;\\", c)))
      break;
    // The character is reported and skipped, and the search for a token goes on.
    kp_msg(nullptr, 0, kMsgBadChar, 5, in->name, static_cast<long>(in->line + 1), in->column);
  }
  bool word = false, number = false;
  if (pseudo) {
    scan_pseudo(c);
    // An end of input counts as such just when no text was read before it. Otherwise c becomes 0,
    // which keeps the branch below from discarding the text.
    if (c < 0 && cl.toklen == 0) c = -1;
    else c = 0, word = true;
  }
  if (c < 0) {
    cl.last_eof = true;
    cob232lx_make_token(-1, "End of File", in->line + 1, in->column);
    return -1;
  }
  cl.last_eof = false;
  if (pseudo) {
    // classified below as a word
  } else if (c == COB_EV_INC7) {
    // "-I" in column 7: the word starts one column and one byte back, at the '-'.
    begin('-');
    add('I');
    cl.tok_column = static_cast<int16_t>(cl.tok_column - 1);
    cl.tok_start -= 1;
    cl.tok_pos.column = static_cast<int16_t>(cl.tok_pos.column - 1);
    cl.tok_pos.offset -= 1;
    scan_word(&number, &blank_after);
    word = true;
  } else if (is_quote(c)) {
    begin(c);
    scan_literal(c, &blank_after);
    code = cl.codes[CLS_QUOTATION];
  } else if (c == '+' || c == '-') {
    begin(c);
    int d = cob232lx_getc();
    // "++" and a '-' before a letter begin a word, such as ++INCLUDE or -INC. In "-5" the sign
    // becomes a token of its own and the digit goes back.
    if ((c == '+' && d == '+') || (c == '-' && is_word(d) && !is_digit(d))) {
      add(d);
      scan_word(&number, &blank_after);
      word = true;
    } else {
      ended_by(d, &blank_after);
      code = static_cast<int16_t>(c);
    }
  } else if (is_word(c)) {
    begin(c);
    number = is_digit(c);
    if (scan_word(&number, &blank_after))
      code = cl.codes[CLS_QUOTATION];
    else
      word = !number;
    if (number) code = cl.codes[cl.tok_column < kAreaB ? CLS_A_NUMBER : CLS_NUMBER];
  } else if (c == '.') {
    begin(c);
    int d = cob232lx_getc();
    // A period with a digit after it begins a number, so .5 is one token.
    if (is_digit(d)) {
      add(d);
      number = true;
      scan_word(&number, &blank_after);
      code = cl.codes[cl.tok_column < kAreaB ? CLS_A_NUMBER : CLS_NUMBER];
    } else {
      // Looking one character ahead may consume the line end; this records it for the check after
      // ++INCLUDE.
      cl.period_eol = d == COB_EV_EOL || d < 0;
      ended_by(d, &blank_after);
      code = '.';
    }
  } else if (c == '=' || c == '>' || c == '<') {
    begin(c);
    int d = cob232lx_getc();
    if (d == '=') {
      add(d);
      code = cl.codes[c == '=' ? CLS_DOUBLEEQUAL : c == '>' ? CLS_GREATER : CLS_LESS];
    } else {
      ended_by(d, &blank_after);
      code = static_cast<int16_t>(c);
    }
  } else {
    begin(c);
    code = static_cast<int16_t>(c);
  }
  cl.tok[cl.toklen] = '\0';
  if (word) {
    const char *w = cl.tok;
    // The grammar knows these words without their prefix. Just the lookup uses the short form; the
    // token text stays as written.
    if (strcasecmp(w, "-INC") == 0) w = "INC";
    if (strcasecmp(w, "++INCLUDE") == 0) w = "INCLUDE";
    int16_t k1, k2;
    // Empty pseudo-text is not looked up and is classed as an identifier.
    int16_t k = *w ? kp_keyword(loader_parser, w, &k1, &k2, 0) : 0;
    if (k <= 0)
      code = cl.codes[cl.tok_column < kAreaB && !pseudo ? CLS_A_IDENT : CLS_IDENT];
    else if (!pseudo && strcmp(w, "END") == 0 && cl.tok_column < kAreaB)
      code = cl.codes[CLS_A_END];
    else
      code = k;
  }
  if (!(cob232lx_mode & LXM_COPY)) code = -1;
  if (code == '.') cl.ended_with_period = true;
  KP_SYMBOL *t = cob232lx_make_token(code, cl.tok, cl.tok_line, cl.tok_column);
  // Uses the blank_after left by the previous token, so that field may be updated only after this
  // call.
  append_text(t, blank_before, pseudo);
  cl.blank_after = blank_after;
  if (kp_debug)
    kp_trace("lexer: '%s', %d, %ld %d %ld %ld\n", cl.tok, code, static_cast<long>(cl.tok_line), cl.tok_column,
             static_cast<long>(cl.tok_start), static_cast<long>(in->offset));
  if (kp_maxsev >= 10) return -2;
  return code;
}

// Hands out the gathered statement and empties the buffer for the next one.
const StatementText *copy10lx_take_text(KP_PIB *parser) {
  StatementText &s = cl.taken;
  int n = cl.len;
  s.end_offset = cl.st_end;
  // The parser may have read one token beyond the statement. With "COPY A MOVE" gathered and MOVE
  // as the unused lookahead, len is 11 and len_before 6, so "COPY A" is returned.
  if (parser && cl.last_appended && kp_lookahead(parser) == 1 && parser->lval == cl.last_appended) {
    n = cl.len_before;
    s.end_offset = cl.st_end_prev;
  }
  memcpy(s.text, cl.text, n);
  s.text[n] = '\0';
  s.length = static_cast<int16_t>(n);
  s.start_line = cl.st_line;
  s.start_column = cl.st_column;
  s.start_offset = cl.st_start;
  s.line_start = cl.st_line_start;
  cl.len = 0;
  // Cleared with the length, so that a later call cannot take off a token that is no longer in the
  // text.
  cl.last_appended = nullptr;
  return &s;
}

// Takes the last token off the text. It works for one token, since just one earlier length is
// kept.
int16_t copy10lx_untake_token() {
  cl.len = cl.len_before > 0 ? cl.len_before : 0;
  cl.st_end = cl.st_end_prev;
  cl.last_appended = nullptr;
  return 1;
}

// ---- COPY grammar actions -----------------------------------------------------------------

namespace {
// Value of a symbol on the right side of the current rule, counted from its end: with three
// symbols, k may be 0 for the last to 2 for the first. Outside that range the result is null.
KP_SYMBOL *below(KP_PIB *p, int k) {
  if (!p || !p->r2 || !p->vtop || k < 0 || p->rule < 0 || p->rule >= p->nr2 || k >= p->r2[p->rule]) return nullptr;
  return p->vtop[-k];
}
}  // namespace

int16_t p_copy10_action(void *arg, int16_t rule) {
  // A call for the grammar stamp, not a reduction: arg is then a cell, which is filled just when
  // it holds 0.
  if (rule == -1) {
    auto *cell = static_cast<uint32_t *>(arg);
    if (!cell || *cell) return 0;
    *cell = copy10_grammar::stamp;
    return 1;
  }
  auto *p = static_cast<KP_PIB *>(arg);
  const bool store = !syntax_only;
  switch (rule) {
    case 1:
    case 3:
      commonlx_set_report_flag(COMMONLX_REPORT_OFF);
      return 0;
    case 2:
      if (p) p->errflag = 0;
      cob232lx_mode &= ~LXM_COPY;
      return 1;
    // The name is the last but one symbol here, as one more symbol follows it in the rule.
    case 4:
      cob232lx_set_member_name(below(p, 1));
      cob232lx_mode &= ~LXM_COPY;
      return 1;
    case 5:
      if (!reparsing()) commonlx_set_report_flag(COMMONLX_REPORT_ON);
      // The token that ended the statement belongs to the including source.
      if (!cl.last_eof && !cob232lx_seek(cl.tok_pos, cl.tok_line_start))
        kp_msg(nullptr, 0, kMsgSeek, 10, cl.tok[0], static_cast<long>(cl.tok_line), cl.tok_column,
               loader_input ? loader_input->name : "");
      // The token was returned to the stream above, so it must leave the COPY text as well or it
      // would be recorded twice.
      copy10lx_untake_token();
      cobolst1_set_kind(K_UNKNOWN);
      cob232lx_mode &= ~LXM_COPY;
      return 1;
    case 6:
      cob232lx_set_member_name(below(p, 0));
      return 0;
    case 8:
      if (store) cobolst1_warn_copy_once();
      return 0;
    case 11:
      if (store) cobolst1_replacing(1, below(p, 0));
      return 0;
    case 12:
    // Switched on before the text is read, so that the next token is the whole pseudo-text. Rules
    // 13 and 17 switch it off once that token has been used.
    case 16:
      cob232lx_mode |= LXM_COPYTEXT;
      return 0;
    case 13:
      if (store) cobolst1_replacing(1, below(p, 0));
      cob232lx_mode &= ~LXM_COPYTEXT;
      return 0;
    case 15:
      if (store) cobolst1_replacing(2, below(p, 0));
      return 0;
    case 17:
      if (store) cobolst1_replacing(2, below(p, 0));
      cob232lx_mode &= ~LXM_COPYTEXT;
      return 0;
    case 27:
    case 28:
      if (store) cobolst2_copy_names(below(p, 0), 1, 2, 182);
      return 0;
    case 29:
      if (store) cobolst2_reference(below(p, 0), 2, 181);
      return 0;
    case 30:
      if (store) cobolst2_reference(below(p, 0), 2, 183);
      return 0;
    case 54:
      if (!reparsing()) commonlx_set_report_flag(COMMONLX_REPORT_ON);
      return 0;
    default:
      return 0;
  }
}

// ---- include stack ------------------------------------------------------------------------

int16_t cobolst1_include(const char *member) {
  // A non-null member enters the stream just opened, and null leaves the innermost one. On entry,
  // 0 means that its source record was there already; the other paths return 1.
  if (kp_maxsev >= 10) return 1;
  if (syntax_only && !cob_data_member && !cob_other_member) return 1;
  DB_HANDLE *db = cob.db;
  if (!db) return 1;
  VeltModel &m = ConstructModel;
  if (!member) {
    if (frames.empty()) return 1;
    Frame *f = frames.back();
    if (f->including && cob.source) commonst_relate_once(db, m.isIncludedBy, cob.source, f->including);
    // The member's last statement is stored while cob.source still names the member.
    cobolst1_store_statement();
    cobolst1_set_kind(K_NOTHING);
    // Nothing was chained after the including construct, so the member's constructs are chained
    // directly to its source record.
    if (cob.last == f->including || !cob.last) {
      if (cob.source) commonst_chain_flush(db, cob.constructs, cob.source);
    } else {
      // The copybook's own construct of the last expansion, else the last construct itself.
      uint32_t own = cob.last;
      if (uint32_t *o = db_findrel(db, m.isExpandedTo->inverse, cob.last)) {
        if (o[0]) own = o[0];
        db_freeresult(o);
      }
      commonst_chain_flush(db, cob.constructs, own);
    }
    // Done before the next step, because it moves cob.last to where the chain has to be joined
    // again.
    flush_expansions();
    // Joins the successor that was cut off when the member was entered, so the chain is whole
    // again behind the new expansions.
    if (cob.last && chain_repair && cob.last != chain_repair)
      commonst_relate_once(db, m.hasNext, cob.last, chain_repair);
    if (cob.program) cobolst1_skip_add(f->including);
    if (cob.source && loader_input) commonst_set_line_count(db, loader_input, cob.source);
    // A failing relate is reported; the outer context is restored all the same.
    if (cob.program && cob.source)
      commonst_relate_checked(db, m.isIncludedBy, cob.source, cob.program, 7, kSiteIncludedProgram);
    // These lists belong to the member and must be freed before the frame's pointers replace them.
    kp_ofree(&cob.constructs);
    kp_ofree(&cob.lines);
    free_pending(&cob.pending);
    cob.source = f->source;
    // The program's chain goes on after the member's last expansion (COPY, its expansions, then
    // the next statement); without expansions, after the construct before the member.
    const uint32_t expanded = cob.program && cob.last && cob.last != f->including && cob.last != f->last ? cob.last : 0;
    // In order of preference: the member's last expansion, the construct saved before the member,
    // and, when neither exists, the current value.
    cob.last = expanded ? expanded : f->last ? f->last : cob.last;
    snprintf(current_file_code, sizeof current_file_code, "%s", f->file_code.c_str());
    cob.constructs = f->constructs;
    cob.lines = f->lines;
    cob.pending = f->pending;
    cob.member_nesting = f->member_nesting;
    cob.occurrence = f->occurrence;
    cob.kind_byte = f->kind_byte;
    cob_data_member = f->data_member;
    cob_other_member = f->other_member;
    cob.copybook_code = f->copybook_code;
    last_copy = f->last_copy;
    cob.reload_mode = f->reload_mode;
    chain_repair = f->repair;
    frames.pop_back();
    delete f;
    return 1;
  }

  auto *f = new Frame{};
  f->source = cob.source;
  f->last = cob.last;
  // Read before flush_expansions moves cob.last and before last_copy is cleared, as it depends on
  // both.
  f->including = including_construct();
  f->file_code = current_file_code;
  f->constructs = cob.constructs;
  f->lines = cob.lines;
  f->pending = cob.pending;
  f->reuse = 1;
  f->member_nesting = cob.member_nesting;
  f->occurrence = cob.occurrence;
  f->kind_byte = cob.kind_byte;
  f->data_member = cob_data_member;
  f->other_member = cob_other_member;
  f->copybook_code = cob.copybook_code;
  f->last_copy = last_copy;
  f->reload_mode = cob.reload_mode;
  f->repair = chain_repair;
  chain_repair = 0;
  cob.member_nesting = true;
  frames.push_back(f);
  flush_expansions();
  // Saved a second time, because the flush may have moved the end of the chain.
  f->last = cob.last;
  cob.source = 0;
  // Emptied so that the including file's code cannot be taken for the member's when it is read
  // below.
  current_file_code[0] = '\0';
  cob.pending = nullptr;
  cob.constructs = kp_ocreate(1);
  cob.lines = kp_ocreate(1);
  // Reduced to the same key form that cobolst1_copybook_loaded looks up: base name, upper case.
  std::string base = upper(base_of(loader_input && loader_input->name ? loader_input->name : member));
  int16_t reuse = 1;
  cob.source = commonst_source_file(db, base.c_str(), 0, nullptr, &reuse);
  f->reuse = reuse;
  cob.copybook_code = static_cast<int16_t>(atoi(current_file_code));
  if (cob_division == DIV_PROCEDURE && cob.source) cobolst1_mark_dead(cob.source, 2);
  last_copy = 0;
  const uint8_t division = static_cast<uint8_t>(grammar_division());
  if (cob.source && reuse == 1) {
    cob.kind_byte = 2;
    cobolst1_member_enter(base.c_str(), cob.source, division, 1);
    KP_TNODE *n = members ? kp_tfind(members, base.c_str()) : nullptr;
    // Read after cobolst1_member_enter has counted this inclusion, so a second COPY of the same
    // member gets 2. The number keeps the keys of its expansions apart.
    cob.occurrence = n ? static_cast<int32_t>(static_cast<MemberEntry *>(n->data)->occurrences) : 1;
    if (cob.reparse_mode) {
      // Parsed again: expansions of this inclusion that exist are found, else stored and put
      // into the program's chain after the including construct.
      cob.reload_mode = cobolst1_expansion_exists(cob.source) != 0;
      // The including source is already stored but this inclusion is new: its chain is opened here
      // and closed again on leaving.
      if (!cob.reload_mode && f->reload_mode) chain_repair = cobolst1_cut_next(f->including);
    } else {
      cob.reload_mode = false;
    }
    return 0;
  }
  cob.reload_mode = false;
  cob.kind_byte = 1;
  cob.occurrence = 1;
  cobolst1_member_enter(base.c_str(), cob.source, division, 0);
  if (KP_TNODE *n = members ? kp_tfind(members, base.c_str()) : nullptr)
    cob.occurrence = static_cast<int32_t>(static_cast<MemberEntry *>(n->data)->occurrences);
  if (cob.source) commonst_line_record(db, 1, 0, cob.lines);
  return 1;
}

// Takes the copybook's first construct and looks for the expansion it would have in this program
// at the current occurrence, so cob.occurrence has to be set first. A copybook without constructs
// gives 0.
int16_t cobolst1_expansion_exists(uint32_t source) {
  if (!cob.db || !source) return 0;
  VeltModel &m = ConstructModel;
  uint32_t *next = db_findrel(cob.db, m.hasNext, source);
  uint32_t first = next ? next[0] : 0;
  if (next) db_freeresult(next);
  if (!first) return 0;
  char key[CONSTRUCT_KEY_SIZE] = {};
  db_read(cob.db, first, key, nullptr, 0);
  long line = 0;
  int column = 0, a = 0, b = 0, code = 0;
  // Line, column and the fifth number go into the expansion's key; the two between are read just
  // to reach the fifth.
  if (sscanf(key, "%ld %d %d %d %d", &line, &column, &a, &b, &code) != 5) return 0;
  char range[CONSTRUCT_KEY_SIZE];
  if (!commonst_range_key(range, sizeof range, static_cast<int32_t>(line), static_cast<int16_t>(column), cob.occurrence,
                          cob.program_code, static_cast<int16_t>(code)))
    return 0;
  return db_find(cob.db, m.Construct, range, nullptr, 0) ? 1 : 0;
}

// Removes the link to the next construct and returns that construct, or 0 if there was none. The
// caller must keep it to join the chain again.
uint32_t cobolst1_cut_next(uint32_t construct) {
  if (!cob.db || !construct) return 0;
  uint32_t *next = db_findrel(cob.db, ConstructModel.hasNext, construct);
  uint32_t successor = next ? next[0] : 0;
  if (next) db_freeresult(next);
  if (successor) db_unrel(cob.db, ConstructModel.hasNext, construct, successor);
  return successor;
}

std::string cobcopy_find_file(const std::string &dir, const std::string &file) { return find_member(dir, file); }

int16_t cobolst1_copybook_loaded(const char *name) {
  if (!cob.db || !name) return 0;
  std::string base = upper(base_of(name));
  uint32_t rec = db_find(cob.db, ConstructModel.SourceFile, base.c_str(), nullptr, 0);
  // A placeholder for a missing member does not count as loaded, so the member is read in full
  // once it can be found.
  return rec && !commonst_is_missing(cob.db, rec) ? 1 : 0;
}

uint32_t cobolst1_include_missing(uint32_t placeholder) {
  if (!cob.db || !placeholder) return placeholder;
  uint32_t including = including_construct();
  if (including) commonst_relate_once(cob.db, ConstructModel.isIncludedBy, placeholder, including);
  if (cob.program) commonst_relate_once(cob.db, ConstructModel.isIncludedBy, placeholder, cob.program);
  return placeholder;
}

// Called with operand 1 for the text to be replaced, then 2 for its BY text. The first is
// remembered, the second relates the two; the result is 0 on every path.
int16_t cobolst1_replacing(int16_t operand, KP_SYMBOL *token) {
  VeltModel &m = ConstructModel;
  if (!cob.db || cob.pre_registered || !token || !token->text || !m.Text || kp_maxsev >= 10) return 0;
  // An empty pseudo-text (BY ====, the text replaced by nothing) is kept as written: a record key
  // cannot be empty.
  const char *key = token->text[0] ? token->text : "====";
  uint32_t text = commonst_store_or_find_checked(cob.db, m.Text, key, nullptr, 0, 7, kSiteText);
  if (!text) return 0;
  if (operand == 1) {
    replaced_text = text;
    return 0;
  }
  if (!replaced_text) {
    kp_msg(nullptr, 0, kMsgByAlone, 7, token->text, static_cast<long>(token->line), token->column);
    return 0;
  }
  if (!commonst_relate_checked(cob.db, m.replaceBy, replaced_text, text, 7, kSiteReplaceBy)) return 0;
  cobolst1_add_pending(&cob.pending, replaced_text, m.replace, 1);
  // Used up, so a further BY without its own first operand is reported instead of being related to
  // the old text.
  replaced_text = 0;
  return 0;
}

// ---- member table, source directory, source copies ------------------------------------------

int16_t cobolst1_member_enter(const char *base_name, uint32_t source, uint8_t division, uint8_t existed) {
  if (!base_name) return 0;
  if (!members) members = kp_tinit();
  if (!members) return 0;
  if (KP_TNODE *n = kp_tfind(members, base_name)) {
    // Just the count changes; source, division and the existed mark stay those of the first
    // inclusion.
    ++static_cast<MemberEntry *>(n->data)->occurrences;
    return 1;
  }
  MemberEntry e{source, 1, division, existed};
  return kp_tstore(members, base_name, &e, sizeof e, 0) ? 1 : 0;
}

KP_TREE cobolst1_member_table() { return members; }

void cobolst1_member_reset() {
  if (members) kp_tdestroy(members);
  members = nullptr;
}

// Writes the configured directory, ending in '/'. On a null return from a buffer of at least 3
// bytes, buf still holds the usable default "./".
char *cobolst1_source_path(char *buf, int size) {
  if (!buf || size < 3) return nullptr;
  strcpy(buf, "./");
  char value[kParameterBytes + 1] = {};
  if (!cob.session || !cob.session->admin ||
      !db_find(cob.session->admin, AdminModel.GlobalParameter, "SOURCEPATH", value, kParameterBytes))
    return nullptr;
  value[kParameterBytes] = '\0';
  // Just the first entry of the list is used. C:\COB\CPY;D:\X is cut to C:\COB\CPY, becomes
  // /COB/CPY and is returned as /COB/CPY/.
  std::string dir(value, strcspn(value, ";"));
  // Read as a POSIX path: '\' separates, a drive letter is dropped.
  for (char &c : dir)
    if (c == '\\') c = '/';
  if (dir.size() >= 2 && isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':') dir.erase(0, 2);
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // A bare root also ends up empty here, and the default stays in force.
  if (dir.empty()) return nullptr;
  dir += '/';
  // Equality is refused too, as the terminator needs a byte.
  if (static_cast<int>(dir.size()) >= size) return nullptr;
  strcpy(buf, dir.c_str());
  return buf;
}

int16_t cobolst1_copy_source(const char *file, const char *directory) {
  // Only a plain file name is copied: a name from a source must not reach outside either directory.
  if (!cobcopy_plain_name(file) || !directory) return 0;
  std::string from = std::string(loader_source_dir) + file;
  std::string to = std::string(directory) + file;
  uint64_t size_from, size_to;
  time_t time_from, time_to;
  if (!file_times(from.c_str(), &size_from, &time_from)) return 0;
  bool have_copy = file_times(to.c_str(), &size_to, &time_to);
  // Size and modification time decide: Linux changes access and status times on every read.
  if (have_copy && size_to == size_from && time_to == time_from) return 0;
  // A trial open: a source that cannot be read is passed over quietly here, while
  // cobolst1_copy_file would report it.
  int h = plat_file_open_read(from.c_str());
  if (h < 0) return 0;
  plat_file_close(h);
  cobolst1_copy_file(from.c_str(), to.c_str());
  return 1;
}

// Returns 1 when both content and modification time were carried over; 0 may also mean that just
// the time could not be set.
int16_t cobolst1_copy_file(const char *from, const char *to) {
  if (!from || !to) return 0;
  int in = plat_file_open_read(from);
  if (in < 0) {
    kp_msg(nullptr, 0, kMsgCannotOpen, 7, from);
    return 0;
  }
  int out = plat_file_create(to);
  if (out < 0) {
    kp_msg(nullptr, 0, kMsgCannotOpen, 7, to);
    plat_file_close(in);
    return 0;
  }
  char buf[2048];
  bool ok = true;
  for (;;) {
    long got = plat_file_read(in, buf, sizeof buf);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got > 0 && plat_file_write(out, buf, static_cast<size_t>(got)) != got) {
      ok = false;
      break;
    }
    // A short read ends the file: 5000 bytes come as 2048, 2048 and 904. A length that is a
    // multiple of 2048 takes one more read that yields 0.
    if (got < static_cast<long>(sizeof buf)) break;
  }
  plat_file_close(in);
  // Closing counts as part of the write, since an error in writing may show up just then.
  if (plat_file_close(out) != 0) ok = false;
  if (!ok) {
    // A partial copy would later pass for a current one.
    plat_ra_remove(to);
    kp_msg(nullptr, 0, kMsgCopyFailed, 7, to);
    return 0;
  }
  time_t t;
  // cobolst1_copy_source compares this time: without it the copy would look different and be made
  // again on the next run.
  if (plat_file_mtime(from, &t) != 0 || plat_file_set_mtime(to, t) != 0) return 0;
  return 1;
}
