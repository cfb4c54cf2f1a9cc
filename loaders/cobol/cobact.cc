// Grammar actions of cob232 and iden32 (see cobact.h).
#include "cobact.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cob232lx.h"
#include "cob232_stamp.h"
#include "cobcics.h"
#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "coblayout.h"
#include "cobsql.h"
#include "iden32_stamp.h"
#include "repository/commonlx.h"
#include "repository/loader.h"
#include "runtime/kpmsg.h"

// Routes a COBOL source to the grammar that can read its next part and builds the statements of
// the identification division. The main grammar's actions rewind the lexer to a saved mark or to
// the current token and then push a sub-grammar, so that the pushed parser reads the opening text
// itself; the identification grammar later pops itself. A pending statement is stored before the
// next kind is set. Both action routines share the lexer's mode bits and text mark, and
// cob_copybook stays 1 until the identification grammar is pushed.
int16_t cob_copybook = 1;
int16_t cob_copybook_data = 0;
int16_t cob_end_pending = 1;

namespace {

enum : int16_t { kMsgNotLevel = 674 };

int16_t iden_paragraph = 0;  // a paragraph has begun whose statement is not yet stored

// The stamp, terminal binding, push and pop are those every COBOL grammar's actions share.
using cobnest::bind_again;
using cobnest::pop;
using cobnest::push;
using cobnest::write_stamp;

// When the guard answers true, text and token both stay as they are. Otherwise the text goes back
// to the saved mark and the token is untaken with it, so the text position and the token list keep
// in step.
void back_to_mark(bool guarded) {
  if (guarded && commonlx_loop_guard(loader_input)) return;
  cob232lx_text_mark(loader_input, COMMONLX_TEXT_RESTORE);
  cob232lx_untake_token();
}

void back_to_token() {
  if (commonlx_loop_guard(loader_input)) return;
  cob232lx_back_to_token(loader_input);
  cob232lx_untake_token();
}

void set_skip(bool on) {
  // The two bits go together because the free text of paragraphs such as AUTHOR or REMARKS may
  // hold an unpaired quote.
  if (on)
    cob232lx_mode |= LXM_SKIP | LXM_NOQUOTES;
  else
    cob232lx_mode &= ~(LXM_SKIP | LXM_NOQUOTES);
}

}  // namespace

int16_t cobolst1_check_level(KP_SYMBOL *t) {
  const char *s = t && t->text ? t->text : "";
  size_t n = strlen(s);
  // The length is tested first, so s[1] counts only for a text of two characters. "05" gives 5 and
  // passes; "50" and "00" are digits but no level, and "1A" and "001" leave v at 0, so these four
  // get the message.
  bool digits = n >= 1 && n <= 2 && isdigit(static_cast<unsigned char>(s[0])) &&
                (n == 1 || isdigit(static_cast<unsigned char>(s[1])));
  int v = digits ? atoi(s) : 0;
  if (digits && ((v >= 1 && v <= 49) || v == 66 || v == 77 || v == 88)) return 1;
  kp_msg(nullptr, 0, kMsgNotLevel, 5, s, t ? static_cast<long>(t->line) : 0L, t ? t->column : 0);
  return 0;
}

int16_t p_cob232_action(void *arg, int16_t rule) {
  // For rule -1 the argument is the stamp cell and not a parser, so this test must come before the
  // cast.
  if (rule == -1) return write_stamp(arg, cob232_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  switch (rule) {
    case 1:
      if (cob_end_pending) {
        cob_end_pending = 0;
        cobolst2_parse_end(cob_copybook);
      }
      break;
    case 7:
      cobolst1_store_statement();
      cobolst1_set_kind(K_UNKNOWN);
      cob232lx_mode &= ~LXM_EXEC;
      break;
    case 9:
      p->errflag = 0;
      // Token records live until the end of the source: nothing is freed here.
      break;
    case 10:
      cob_copybook = 0;
      back_to_mark(true);
      push("iden32", cob232lx_next_token, p_iden32_action);
      break;
    case 13:
      back_to_token();
      push("envi32", cob232lx_next_token, p_envi32_action);
      break;
    case 14:
      back_to_token();
      push("data32", cob232lx_next_token, p_data32_action);
      break;
    case 15:
      back_to_token();
      push("proc32", cob232lx_next_token, p_proc32_action);
      break;
    case 35:
      back_to_token();
      // The token has been untaken, but its value-stack entry can still be read. A level number
      // such as 01 leads to the data grammar; other text gets message 674 and goes to the
      // procedure grammar.
      if (cobolst1_check_level(cob_below(p, 0))) {
        if (cob_copybook) cob_copybook_data = 1;
        push("data32", cob232lx_next_token, p_data32_action);
      } else {
        push("proc32", cob232lx_next_token, p_proc32_action);
      }
      break;
    case 36:
      back_to_mark(true);
      if (cob_copybook) cob_copybook_data = 1;
      push("data32", cob232lx_next_token, p_data32_action);
      break;
    case 37:
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    case 38:
      back_to_token();
      push("proc32", cob232lx_next_token, p_proc32_action);
      break;
    case 39:
      cob232lx_mode |= LXM_EXEC;
      // Marks the text of the EXEC block, so that the CICS or SQL grammar can start from here once
      // the block's type is known.
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    case 41:
      back_to_mark(true);
      // The label marker belongs to one block, so it is cleared when the grammar of the next block
      // is in place, and left alone when the push fails.
      if (push("cics10", cob232lx_next_token, p_cics10_action)) cics_handle_label = 0;
      break;
    case 42:
      if (!syntax_only) cobofset_new_item(nullptr);
      back_to_mark(true);
      // SQL text has its own token routine; the other pushes here keep cob232lx_next_token.
      if (push("sql", sqllx_next_token, p_sql_action)) {
        sqlst_begin_statement(loader_input ? loader_input->name : "");
        cobolst1_publish_position();
      }
      break;
    case 43:
      cob232lx_mode |= LXM_EXEC | LXM_SKIP | LXM_NOQUOTES;
      break;
    case 44:
      cob232lx_mode &= ~(LXM_EXEC | LXM_SKIP | LXM_NOQUOTES);
      break;
    case 183:
      p->errflag = 0;
      break;
    default:
      break;
  }
  return 0;
}

int16_t p_iden32_action(void *arg, int16_t rule) {
  if (rule == -1) return write_stamp(arg, iden32_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  switch (rule) {
    case 1:
      cobolst1_store_statement();
      cobolst1_set_kind(K_NOTHING);
      set_skip(false);
      if (!syntax_only) cobolst1_require_program();
      break;
    case 2:
      p->errflag = 0;
      set_skip(false);
      // The header's token list stays: token records live until the end of the source.
      back_to_mark(false);
      cob_division = DIV_IDENT_DONE;
      iden_paragraph = 0;
      // The pop comes after the rewind, so the parent grammar reads the text from the mark on.
      pop("iden32");
      break;
    case 3:
      cob_division = DIV_IDENT;
      cobolst1_store_statement();
      iden_paragraph = 0;
      break;
    case 4:
      p->errflag = 0;
      cobolst1_set_kind(K_IDENT_H);
      break;
    case 6:
      cobolst1_store_statement();
      set_skip(false);
      iden_paragraph = 0;
      break;
    case 7:
      cobolst1_set_kind(K_PROGRAM);
      p->errflag = 0;
      break;
    case 8:
      if (!syntax_only) cobolst1_program(cob_below(p, 0));
      // What follows the program name is skipped until rule 1, 2 or 6 turns skipping off.
      set_skip(true);
      break;
    case 9:
    case 15:
    case 18:
    case 21:
    case 24:
    case 27:
      iden_paragraph = 1;
      break;
    case 10:
    case 13:
    case 16:
    case 19:
    case 22:
    case 25:
      cobolst1_store_statement();
      iden_paragraph = 0;
      break;
    case 11:
      p->errflag = 0;
      set_skip(true);
      break;
    case 12:
      iden_paragraph = 1;
      cobolst1_set_kind(K_AUTHOR);
      break;
    case 14:
    case 17:
    case 20:
    case 23:
    case 26: {
      static const int16_t kinds[] = {K_INSTALLATION, K_DATE_WRITTEN, K_DATE_COMPILED, K_SECURITY, K_REMARKS};
      // The paragraph rules lie three apart, so the quotient picks the kind: rule 20 gives (20 -
      // 14) / 3 = 2, K_DATE_COMPILED. The table must keep the order of the rules.
      cobolst1_set_kind(kinds[(rule - 14) / 3]);
      p->errflag = 0;
      set_skip(true);
      break;
    }
    case 28:
      // The flag keeps a paragraph that was stored already from being stored twice.
      if (iden_paragraph) cobolst1_store_statement();
      cobolst1_set_kind(K_UNKNOWN);
      iden_paragraph = 0;
      break;
    case 73:
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    default:
      break;
  }
  return 0;
}
