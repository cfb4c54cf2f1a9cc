// DB2 grammar actions (see db2act.h). The rule numbers are those of grammars/db2.y and
// grammars/subdb2.y. In a syntax-only run no handler runs; what keeps the parse in step (the
// statement start, the text restart, the sub-select pushes and pops, the back-up after an
// error) runs always.
#include "db2act.h"

#include <strings.h>

#include <string>

#include "db2_stamp.h"
#include "db2st.h"
#include "loaders/sql/sqlact.h"
#include "loaders/sql/sqllx.h"
#include "loaders/sql/sqlst.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "subdb2_stamp.h"

namespace {

constexpr int16_t kMsgNoGrammar = 630;
constexpr int16_t kMsgNoOuter = 631;

int16_t write_stamp(void *cell, uint32_t stamp) {
  auto *s = static_cast<uint32_t *>(cell);
  if (!s || *s != 0) return 0;
  *s = stamp;
  return 1;
}

bool storing() { return !syntax_only && db2_file.db; }

void kind_at(KP_PIB *p, KP_SYMBOL *t, const char *kind) {
  if (storing()) sqlst_set_kind_at(p, t, kind);
}
void push_subselect(KP_PIB *p) {
  KP_PIB *inner = kp_pushparser(p, "subdb2", sqllx_next_token, p_subdb2_action);
  if (!inner) {
    // The outer parser stays in the cell, so that it is freed with the source; severity 10
    // ends the parse.
    std::string table = std::string(kp_pdfdir ? kp_pdfdir : "") + "p_subdb2.pdf";
    kp_msg(nullptr, 0, kMsgNoGrammar, 10, "subdb2", table);
    return;
  }
  loader_parser = inner;
  sqllx_remap();
}

SqlActions actions{storing, db2st_column_reference, push_subselect, nullptr, nullptr};

void end_statement(KP_PIB *p, KP_SYMBOL *last) {
  if (storing()) {
    sqlst_mark_end(p);
    sqlst_end_statement(db2_file.db, p, sqlst_kind, 1, db2_file.constructs, db2_file.lines);
  } else {
    commonlx_text_restart(nullptr, p);
  }
  // The statement's tokens are freed but for the newest (its terminator), which ends the list:
  // no action reads a value of an earlier statement.
  if (last && last->prev) commonlx_drop_syntax(last->prev);
}

void statement_error(KP_PIB *p) {
  sqlst_set_unknown(p);
  sqlact_back_up();
  if (syntax_only) commonlx_text_restart(nullptr, p);
}

}  // namespace

KP_SYMBOL *db2_below(KP_PIB *p, int k) { return sqlact_below(p, k); }

int16_t p_db2_action(void *arg, int16_t rule) {
  if (rule == -1) return write_stamp(arg, db2_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  const bool st = storing();
  switch (rule) {
    // ---- statement frame ----
    case 1:
      if (st) db2st_end_of_source(db2_file.db, loader_input);
      break;
    case 2:
      actions.main_correlation = nullptr;
      sqlst_clear_kind();
      sqlst_sync_position(p, loader_input);
      break;
    case 3:
    case 4:
      end_statement(p, db2_below(p, 0));
      break;
    case 5:
    case 7:
      kind_at(p, db2_below(p, 0), "EXEC SQL");
      break;
    case 6:
      statement_error(p);
      break;
    // ---- statement kinds ----
    case 147:
      push_subselect(p);
      break;
    default:
      sqlact_statement(&actions, p, rule);
      break;
  }
  return 0;
}

int16_t p_subdb2_action(void *arg, int16_t rule) {
  if (rule == -1) return write_stamp(arg, subdb2_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  return sqlact_subselect(&actions, p, rule);
}
