// DATA DIVISION grammar actions (data32): section headers, FD and SD entries and data description
// entries as statements; every entry's level number, name and clauses handed to the data item
// store; the names of FD clauses; the lexer's picture and VALUE modes; the REPORT SECTION and EXEC
// blocks pushed as nested grammars; and the level-number check that supplies the period missing
// after a VALUE list.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cob232lx.h"
#include "cobact.h"
#include "cobcics.h"
#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "cobsql.h"
#include "data32_stamp.h"
#include "repository/commonlx.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"

namespace {

// Statement kinds of the division.
enum : int16_t { kDataH = 12, kFdSd = 29, kLinkageH = 41, kFileSectH = 49, kWorkingH = 82 };

// Clause codes of the data item store, by rule.
struct ClauseRule {
  int16_t rule, clause;
};
constexpr ClauseRule kClauses[] = {{101, 150}, {103, 151}, {104, 141}, {111, 142}, {112, 143}, {115, 154},
                                   {116, 154}, {121, 147}, {123, 144}, {125, 145}, {130, 152}};

int16_t entry_pending = 0;  // a data entry or header has begun
int16_t index_flag = 0;     // SIGN ... SEPARATE seen
int16_t value_kind = 0;     // kind of the next value for the level-number check

// Level-number check: the state after the last value (1 other value, 2 literal, 3 a number that
// may be the next entry's level number, 4 none) and the number kept in state 3 (token records
// live until the end of the source).
int16_t level_state = 4;
KP_SYMBOL *kept = nullptr;

void end_item() {
  if (cobnest::data_store_mode()) cobnest::new_item(nullptr);
}

void forget_file() {
  if (cobnest::data_store_mode()) cobnest::clear_file();
}

// The kept number turned out to be a value, not a level number.
void store_kept() {
  if (level_state == 3 && kept && cobnest::data_store_mode()) cobnest::literal(kept);
}

// A number text that is an integer: optional sign and digits only.
bool integer_text(const char *s) {
  if (*s == '+' || *s == '-') ++s;
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

void cobnest::data_reset() {
  entry_pending = index_flag = value_kind = 0;
  level_state = 4;
  kept = nullptr;
}

int16_t cob232lx_level_number(int16_t kind, KP_SYMBOL *token) {
  if (!token) kind = 0;
  switch (kind) {
    case 1:
      if (level_state == 3) {
        // The kept number was the next entry's level number: a period before it.
        cob232lx_pending_period = 1;
        cob232lx_text_mark(loader_input, COMMONLX_TEXT_RESTORE);
        cob232lx_untake_token();
        level_state = 1;
        return 0;
      }
      level_state = 1;
      if (cobnest::data_store_mode()) cobnest::literal(token);
      return 1;
    case 2:
      store_kept();
      level_state = 2;
      if (cobnest::data_store_mode()) cobnest::literal(token);
      return 1;
    case 3: {
      store_kept();
      const char *text = token->text ? token->text : "";
      bool integer = integer_text(text);
      errno = 0;
      long v = strtol(text, nullptr, 10);
      if (integer && errno == 0 && text[0] != '+' && text[0] != '-' &&
          ((v >= 1 && v <= 49) || v == 66 || v == 77 || v == 88)) {
        level_state = 3;
        kept = token;
        cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
        return 1;
      }
      if (integer && errno == 0) {
        // An integer is stored in its plain decimal form.
        char buf[32];
        snprintf(buf, sizeof buf, "%ld", v);
        if (strcmp(buf, text) != 0) cob232lx_settext(token, buf);
      }
      level_state = 1;
      if (cobnest::data_store_mode()) cobnest::literal(token);
      return 1;
    }
    default:
      store_kept();
      level_state = 4;
      return 1;
  }
}

int16_t p_data32_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, data32_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  const bool store = cobnest::data_store_mode();
  KP_SYMBOL *top = cob_below(p, 0);
  switch (rule) {
    case 1: case 3: case 5: case 7:
      cobolst1_store_statement();
      cobolst1_set_kind(K_NOTHING);
      break;
    case 2: case 4: case 6: case 8:
      p->errflag = 0;
      end_item();
      cobnest::back_to_mark(p, true);
      entry_pending = 0;
      cob232lx_mode &= ~(LXM_PICTURE | LXM_COMMAS | LXM_COPYLATE);
      cobnest::pop("data32");
      break;
    case 10: case 12:
      if (cob.reparse_mode) break;
      p->errflag = 0;
      if (!entry_pending) cobolst1_set_kind(K_UNKNOWN);
      end_item();
      cobnest::back_to_token(p, true);
      entry_pending = 0;
      cob232lx_mode &= ~(LXM_PICTURE | LXM_COMMAS | LXM_COPYLATE);
      cobnest::pop("data32");
      break;
    case 13: case 15: case 18: case 21: case 24:
      cobolst1_store_statement();
      entry_pending = 0;
      break;
    case 14:
      entry_pending = 1;
      cobolst1_set_kind(kDataH);
      break;
    case 16:
      end_item();
      entry_pending = 1;
      cobolst1_set_kind(kFileSectH);
      break;
    case 17:
      entry_pending = 1;
      forget_file();
      break;
    case 19: case 22:
      end_item();
      entry_pending = 1;
      cobolst1_set_kind(rule == 19 ? kWorkingH : kLinkageH);
      forget_file();
      break;
    case 20: case 23: case 74:
      entry_pending = 1;
      break;
    case 25:
      // REPORT SECTION: rept32 reads it from the REPORT keyword on and pops at its end.
      end_item();
      forget_file();
      if (!commonlx_loop_guard(loader_input)) {
        cob232lx_back_to_token(loader_input);
        cob232lx_untake_token();
      }
      cobnest::push("rept32", cob232lx_next_token, p_rept32_action);
      break;
    case 32:
      cobolst1_store_statement();
      entry_pending = 0;
      end_item();
      break;
    case 33:
      p->errflag = 0;
      // The last record of the previous FD is complete before another file becomes current.
      end_item();
      if (store) cobnest::fd_names(top, 2);
      cobolst1_set_kind(kFdSd);
      break;
    case 34:
      entry_pending = 1;
      if (store) cobnest::file_description(top);
      break;
    case 35:
      if (store) cobnest::fd_names(cob_below(p, 5), 3);
      entry_pending = 1;
      break;
    case 61:
      if (!syntax_only) cobnest::fd_names(top, 1);
      break;
    case 71:
      entry_pending = 0;
      cobolst1_store_statement_as(K_DATA_ITEM);
      break;
    case 72:
      entry_pending = 1;
      break;
    case 73:
      cobolst1_store_statement_as(K_EXECUTE);
      entry_pending = 0;
      break;
    case 75: case 204:
      if (rule == 204) p->errflag = 0;
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    case 77:
      cob232lx_mode |= LXM_EXEC;
      cobnest::back_to_mark(p, true);
      cobnest::push("cics10", cob232lx_next_token, p_cics10_action);
      break;
    case 78:
      cob232lx_mode |= LXM_EXEC;
      end_item();
      cobnest::back_to_mark(p, true);
      if (cobnest::push("sql", sqllx_next_token, p_sql_action)) {
        sqlst_begin_statement(loader_input ? loader_input->name : "");
        cobolst1_publish_position();
      }
      break;
    case 79:
      if (store) cobnest::new_item(top);
      break;
    case 83:
      if (store) cobnest::set_clause(top, 148);
      break;
    case 101: case 103: case 104: case 111: case 112: case 115: case 116: case 121: case 123: case 125: case 130:
      if (store)
        for (const ClauseRule &c : kClauses)
          if (c.rule == rule) cobnest::set_clause(top, c.clause);
      break;
    case 105: case 151: {
      // A qualified operand: the name and its qualifier.
      KP_SYMBOL *name = cob_below(p, rule == 105 ? 2 : 1);
      if (store && name && top) {
        cobnest::qualify(name, 1);
        cobnest::qualify(top, 0);
        cobnest::set_qualified(name);
      }
      break;
    }
    case 117:
      p->errflag = 0;
      cob232lx_mode |= LXM_COMMAS | LXM_PICTURE;
      break;
    case 118:
      cob232lx_mode &= ~(LXM_PICTURE | LXM_COMMAS);
      if (store) cobnest::set_clause(top, 149);
      break;
    case 127:
      index_flag = 0;
      break;
    case 401:
      index_flag = 1;
      break;
    case 399:
      if (index_flag && store) cobnest::set_clause(cob_below(p, 1), 155);
      break;
    case 128:
      p->errflag = 0;
      if (!syntax_only) cobolst2_warn_once();
      break;
    case 131:
      p->errflag = 0;
      cob232lx_mode |= LXM_COPYLATE;
      value_kind = 4;
      break;
    case 132:
      cob232lx_level_number(value_kind, nullptr);
      value_kind = 0;
      cob232lx_mode &= ~LXM_COPYLATE;
      break;
    case 133: case 134:
      // Also in a syntax-only run: a missing period is supplied there too.
      cob232lx_level_number(value_kind, top);
      value_kind = 4;
      break;
    case 138:
      value_kind = 1;
      break;
    case 139:
      value_kind = 2;
      break;
    case 145:
      value_kind = 3;
      break;
    case 155: case 159:
      if (store) cobnest::qualify(top, rule == 155 ? 1 : 0);
      break;
    case 156:
      if (store) cobnest::set_qualified(cob_below(p, 2));
      break;
    case 49: case 51: case 53: case 55: case 59: case 62: case 67: case 69: case 96: case 98: case 100: case 113:
    case 120:
      p->errflag = 0;
      break;
    case 126:
      // A bad entry recovered at its period.
      p->errflag = 0;
      break;
    case 122:
      // A bad FD clause: the clause consumed no token, so recovery goes on (discarding what does
      // not fit) rather than meeting the same token again.
    case 402:
      // The error token of a bad entry is shifted: picture mode ends before the next token.
      cob232lx_mode &= ~(LXM_PICTURE | LXM_COMMAS);
      break;
    default:
      break;
  }
  return 0;
}
