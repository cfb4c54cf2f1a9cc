// Grammar actions shared by the SQL statements of the DB2 and COBOL loaders (see sqlact.h).
#include "loaders/sql/sqlact.h"

#include <strings.h>

#include "loaders/sql/sqllx.h"
#include "loaders/sql/sqlst.h"
#include "repository/commonlx.h"
#include "repository/loader.h"
#include "runtime/kpinput.h"
#include "runtime/kpmsg.h"

namespace {

// Turns rule numbers of the SQL grammars into calls that record a statement's kind, names, tables
// and columns. sqlact_statement serves the main grammar and sqlact_subselect the one for
// sub-selects, which runs on a parser stacked above the outer one until sqlact_pop_subselect
// removes it. Both read their symbols from the parser's value stack through sqlact_below. The
// SqlActions object carries correlation names from the rule that reads them to the rule that uses
// them. Recording is skipped when storing() is false, but parser changes and correlation names are
// handled either way.
constexpr int16_t kMsgNoOuter = 631;

// Used for the rules that open a statement: the symbol goes along with the kind. A later rule can
// sharpen the kind with kind(), which passes the text alone.
void kind_at(SqlActions *a, KP_PIB *p, KP_SYMBOL *t, const char *kind) {
  if (a->storing()) sqlst_set_kind_at(p, t, kind);
}
void kind(SqlActions *a, const char *text) {
  if (a->storing()) sqlst_set_kind(text);
}
// The parts of a qualified name lie on the stack with one separator between neighbours, so the
// first of n parts is 2 * (n - 1) below the top. For a name of three parts that is 4, with the
// last part at 0; for a single part both arguments are the same symbol.
void name(SqlActions *a, KP_PIB *p, int parts, int16_t host) {
  if (a->storing()) sqlst_qualified_name(sqlact_below(p, 2 * (parts - 1)), sqlact_below(p, 0), host);
}

}  // namespace

// k counts down from the last symbol of the rule being reduced. r2 holds the length of each rule,
// so a rule of three symbols accepts k from 0 to 2, and an empty rule gives null even for 0. The
// bound keeps an action from reading symbols that belong to an enclosing rule.
KP_SYMBOL *sqlact_below(KP_PIB *p, int k) {
  if (!p || !p->r2 || !p->vtop || k < 0 || p->rule < 0 || p->rule >= p->nr2 || k >= p->r2[p->rule]) return nullptr;
  return p->vtop[-k];
}

void sqlact_back_up() {
  // The guard is asked before the input moves: going back to the same place again and again would
  // keep the parse from ending.
  if (!loader_input || commonlx_loop_guard(loader_input)) return;
  // The input returns to its saved position, so what was read after it is read again.
  kp_seek(loader_input, &loader_input->saved);
  commonlx_text_mark(COMMONLX_TEXT_DROP);
}

void sqlact_pop_subselect(KP_PIB *p) {
  KP_PIB *outer = kp_popparser(p);
  // This is set even when it is null, so that loader_parser does not go on naming the parser just
  // popped.
  loader_parser = outer;
  // A sub-select with nothing below it on the parser stack is reported with severity 10, and the
  // lexer is left as it is.
  if (!outer) {
    kp_msg(nullptr, 0, kMsgNoOuter, 10, "subsql");
    return;
  }
  // The remap comes last, when loader_parser already names the outer parser.
  sqllx_remap();
}

// Returns 1 when the rule was handled here and 0 when it was not, so the caller can tell which
// rules are left to it. The case labels are rule numbers of the main grammar and must change
// together with it.
int16_t sqlact_statement(SqlActions *a, KP_PIB *p, int16_t rule) {
  const SqlCases &c = sqllx_case;
  const bool st = a->storing();
  // The pointer is taken on entry; the rules that reset or set main_correlation change the field
  // for later reductions only.
  KP_SYMBOL *corr = a->main_correlation;
  switch (rule) {
    case 10: kind_at(a, p, sqlact_below(p, 0), "SQL ALTER TABLE"); break;
    case 11: kind_at(a, p, sqlact_below(p, 0), "SQL ALTER INDEX"); break;
    case 12: kind_at(a, p, sqlact_below(p, 0), "SQL ALTER STOGROUP"); break;
    case 13: kind_at(a, p, sqlact_below(p, 0), "SQL ALTER TABLESPACE"); break;
    case 14: kind_at(a, p, sqlact_below(p, 0), "SQL BEGIN DECLARE"); break;
    case 15: kind_at(a, p, sqlact_below(p, 0), "SQL CLOSE"); break;
    case 16: kind_at(a, p, sqlact_below(p, 0), "SQL COMMENT ON"); break;
    case 17: kind_at(a, p, sqlact_below(p, 0), "SQL COMMIT"); break;
    case 18: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE ALIAS"); break;
    case 19: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE DATABASE"); break;
    case 20: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE INDEX"); break;
    case 21: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE STOGROUP"); break;
    case 22: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE SYNONYM"); break;
    case 23: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE TABLE"); break;
    case 24: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE TABLESPACE"); break;
    case 25: kind_at(a, p, sqlact_below(p, 0), "SQL CREATE VIEW"); break;
    case 26: kind_at(a, p, sqlact_below(p, 0), "SQL DECLARE"); break;
    case 27:
      // A name left by an earlier statement must not reach this DELETE. The reset also happens
      // when nothing is stored. Rule 55 or 56 may then set a new name, which rule 64 passes on.
      a->main_correlation = nullptr;
      kind_at(a, p, sqlact_below(p, 0), "SQL DELETE");
      break;
    case 28: kind_at(a, p, sqlact_below(p, 0), "SQL DESCRIBE"); break;
    case 29: kind_at(a, p, sqlact_below(p, 0), "SQL DROP"); break;
    case 30: kind_at(a, p, sqlact_below(p, 0), "SQL DSN"); break;
    case 31: kind_at(a, p, sqlact_below(p, 0), "SQL END"); break;
    case 32: kind_at(a, p, sqlact_below(p, 0), "SQL EXECUTE"); break;
    case 33: kind_at(a, p, sqlact_below(p, 0), "SQL EXPLAIN"); break;
    case 34: kind_at(a, p, sqlact_below(p, 0), "SQL FETCH"); break;
    case 35: kind_at(a, p, sqlact_below(p, 0), "SQL GRANT"); break;
    case 36: kind_at(a, p, sqlact_below(p, 0), "SQL INCLUDE"); break;
    case 37: kind_at(a, p, sqlact_below(p, 0), "SQL INSERT"); break;
    case 38: kind_at(a, p, sqlact_below(p, 0), "SQL LABEL"); break;
    case 39: kind_at(a, p, sqlact_below(p, 0), "SQL LOCK"); break;
    case 40: kind_at(a, p, sqlact_below(p, 0), "SQL OPEN"); break;
    // The PREPARE statement's kind, spelled so in the repository.
    case 41: kind_at(a, p, sqlact_below(p, 0), "SQL PERPARE"); break;
    case 42: kind_at(a, p, sqlact_below(p, 0), "SQL RENAME"); break;
    case 43: kind_at(a, p, sqlact_below(p, 0), "SQL REVOKE"); break;
    case 44: kind_at(a, p, sqlact_below(p, 0), "SQL ROLLBACK"); break;
    case 45: kind_at(a, p, sqlact_below(p, 0), "SQL RUN"); break;
    // sqlst_select_start() is called first whenever storing is on, whatever the current kind is.
    // Only its result, or a kind that is still UNKNOWN, decides whether the statement becomes a
    // SELECT.
    case 46:
      // A SELECT that heads a statement starts it, unless an EXEC SQL block already did.
      if (st && (!sqlst_select_start() || strcasecmp(sqlst_kind, "UNKNOWN") == 0))
        sqlst_set_kind_at(p, sqlact_below(p, 0), "SQL SELECT");
      break;
    case 47: kind_at(a, p, sqlact_below(p, 0), "SQL SET"); break;
    case 48: kind_at(a, p, sqlact_below(p, 0), "SQL UPDATE"); break;
    case 49: kind_at(a, p, sqlact_below(p, 0), "SQL WHENEVER"); break;
    // These rules sharpen a kind set earlier: GRANT SYSADM TO X is first "SQL GRANT" and then
    // becomes "SQL GRANT SYSTEM".
    case 110: kind(a, "SQL GRANT SYSTEM"); break;
    case 111: kind(a, "SQL GRANT USE"); break;
    case 112: kind(a, "SQL REVOKE SYSTEM"); break;
    case 113: kind(a, "SQL REVOKE USE"); break;
    // The kind stays "SQL GRANT" or "SQL REVOKE" here, but the tables named are recorded just as
    // for the forms with the word TABLE.
    case 114:
    case 118:
      if (st) sqlst_grant_tables();
      break;
    case 115:
      kind(a, "SQL GRANT TABLE");
      if (st) sqlst_grant_tables();
      break;
    case 119:
      kind(a, "SQL REVOKE TABLE");
      if (st) sqlst_grant_tables();
      break;
    case 116: kind(a, "SQL GRANT DATABASE"); break;
    case 117: kind(a, "SQL GRANT PLAN"); break;
    case 120: kind(a, "SQL REVOKE DATABASE"); break;
    case 121: kind(a, "SQL REVOKE PLAN"); break;
    case 130: kind(a, "SQL DECLARE CURSOR"); break;
    case 131: kind(a, "SQL DECLARE STATEMENT"); break;
    // DECLARE ... TABLE goes through the same function as CREATE TABLE; the selector from
    // sqllx_case tells it which step is meant.
    case 132:
      kind(a, "SQL DECLARE TABLE");
      if (st) sqlst_create_table(sqlact_below(p, 0), c.all);
      break;
    case 133:
      if (st) sqlst_create_table(nullptr, c.sql);
      break;
    // ---- SELECT, INSERT, UPDATE, DELETE ----
    case 50:
      if (st) sqlst_select_start();
      break;
    case 51:
      if (st) sqlst_select(nullptr, nullptr, nullptr);
      break;
    case 52:
      if (st) sqlst_select(nullptr, sqlact_below(p, 1), corr);
      break;
    // With a qualifier the stack holds, from the top, the correlation part at 0, the table at 1,
    // the separator at 2 and the qualifier at 3. For PROD.ORDERS O that makes ORDERS 1 and PROD 3.
    // The correlation name itself comes from the field.
    case 53:
      if (st) sqlst_select(sqlact_below(p, 3), sqlact_below(p, 1), corr);
      break;
    // Clears the name so that a table without one does not inherit that of the table before it.
    case 54:
      a->main_correlation = nullptr;
      break;
    // The symbol's pointer is kept, not a copy of its text, for the rule that completes the table
    // reference.
    case 55:
    case 56:
      a->main_correlation = sqlact_below(p, 0);
      break;
    case 60:
      if (st) sqlst_insert_into(c.all);
      break;
    // Columns listed in an INSERT are written to, hence the updates role; the operand rules
    // further down use reads.
    case 61:
      if (st) a->column_reference(sqlst_role.updates, nullptr);
      break;
    case 62:
      if (st) sqlst_insert_into(c.sql);
      break;
    case 63:
      if (st) sqlst_update_table(c.table);
      break;
    case 64:
      if (st) sqlst_delete_from(c.table, corr);
      break;
    // ---- CREATE ----
    case 70:
      if (st) sqlst_create_table(nullptr, c.sql);
      break;
    case 71:
      if (st) sqlst_create_table(sqlact_below(p, 0), c.table);
      break;
    case 72:
      if (st) sqlst_create_table(sqlact_below(p, 1), c.like);
      break;
    case 73:
    case 78:
      if (st) sqlst_create_table(nullptr, c.primary);
      break;
    case 74:
      if (st) sqlst_create_table(nullptr, c.foreign);
      break;
    case 75:
      if (st) sqlst_create_table(sqlact_below(p, 1), c.column);
      break;
    case 76:
    case 150:
    case 152:
      if (st) sqlst_name_list(1);
      break;
    case 77:
    case 151:
    case 153:
      if (st) sqlst_name_list(2);
      break;
    case 80:
      if (st) sqlst_create_index(nullptr, c.sql);
      break;
    case 81:
      if (st) sqlst_create_index(nullptr, c.unique);
      break;
    case 82:
      if (st) sqlst_create_index(sqlact_below(p, 0), c.index);
      break;
    case 83:
      if (st) sqlst_create_index(sqlact_below(p, 0), c.table);
      break;
    case 84:
      if (st) sqlst_create_index(sqlact_below(p, 0), c.column);
      break;
    // One more symbol follows the column name in this rule, so the name is at 1 instead of 0.
    case 85:
      if (st) sqlst_create_index(sqlact_below(p, 1), c.column);
      break;
    case 86:
      if (st) sqlst_create_view(c.sql);
      break;
    case 87:
      if (st) sqlst_create_view(c.view);
      break;
    case 88:
      if (st) sqlst_create_view(c.column);
      break;
    case 89:
      if (st) sqlst_create_alias(c.alias);
      break;
    case 90:
      if (st) sqlst_create_alias(c.table);
      break;
    case 91:
      if (st) sqlst_create_synonym(sqlact_below(p, 2));
      break;
    case 92:
    case 93:
      if (st) {
        // A missing symbol or one without text is passed on as an empty string, so the callee gets
        // a valid pointer in either case.
        KP_SYMBOL *t = sqlact_below(p, 1);
        sqlst_create_object(t && t->text ? t->text : "", rule == 92 ? c.database : c.stogroup);
      }
      break;
    // ---- ALTER, DROP, COMMENT ON, LOCK ----
    case 94:
      if (st) sqlst_alter_table(c.table);
      break;
    case 95:
    case 96:
    case 97:
    case 98:
      // The last branch stands for rule 98 without testing for it, so a further case label here
      // would also be treated as a synonym.
      if (st) sqlst_drop(rule == 95 ? c.table : rule == 96 ? c.view : rule == 97 ? c.alias : c.synonym);
      break;
    case 100:
    case 101:
    case 102:
    case 103:
      // As with DROP, the last rule is the untested branch: 103 selects the view.
      if (st) sqlst_comment_on(rule == 100 ? c.table : rule == 101 ? c.alias : rule == 102 ? c.column : c.view);
      break;
    case 104:
      if (st) sqlst_lock_table(c.table);
      break;
    // ---- names and operands ----
    case 140: name(a, p, 1, 0); break;
    case 141: name(a, p, 2, 0); break;
    case 142: name(a, p, 3, 0); break;
    case 143: name(a, p, 4, 0); break;
    case 144:
      if (st) a->column_reference(sqlst_role.reads, nullptr);
      break;
    case 145:
    case 146:
      if (st) a->column_reference(sqlst_role.reads, sqlact_below(p, 0));
      break;
    default:
      // Leaves a rule that is not listed to the caller.
      return 0;
  }
  return 1;
}

// The numbers belong to the sub-select grammar and mean other things than above: 10 is a name of
// one part here and ALTER TABLE there. The result is 0 for handled and unknown rules alike.
int16_t sqlact_subselect(SqlActions *a, KP_PIB *p, int16_t rule) {
  const bool st = a->storing();
  // Kept apart from main_correlation so that a sub-select does not overwrite the outer name. In
  // DELETE FROM PROD.ORDERS X with a sub-select on PROD.CUSTOMER C, X stays in the main field
  // while C is held here.
  KP_SYMBOL *corr = a->sub_correlation;
  switch (rule) {
    case 1:
      a->sub_correlation = nullptr;
      sqlact_pop_subselect(p);
      break;
    // Both ways out of a sub-select clear the name, so the next one starts without it. This one
    // also moves the input back, and does so before the parser is popped, so that the outer parser
    // reads on from the saved position.
    case 2:
      a->sub_correlation = nullptr;
      sqlact_back_up();
      sqlact_pop_subselect(p);
      break;
    case 3:
      if (st) sqlst_select(nullptr, nullptr, nullptr);
      break;
    case 4:
      if (st) sqlst_select(nullptr, sqlact_below(p, 1), corr);
      break;
    case 5:
      if (st) sqlst_select(sqlact_below(p, 3), sqlact_below(p, 1), corr);
      break;
    case 6:
      a->sub_correlation = nullptr;
      break;
    case 7:
    case 8:
      a->sub_correlation = sqlact_below(p, 0);
      break;
    case 10: name(a, p, 1, 0); break;
    case 11: name(a, p, 2, 0); break;
    case 12: name(a, p, 3, 0); break;
    case 13: name(a, p, 4, 0); break;
    case 14:
      if (st) a->column_reference(sqlst_role.reads, nullptr);
      break;
    case 15:
    case 16:
      if (st) a->column_reference(sqlst_role.reads, sqlact_below(p, 0));
      break;
    // A sub-select inside a sub-select puts another parser on the stack, and rule 1 or 2 of the
    // inner one brings control back to this level.
    case 17:
      a->push_subselect(p);
      break;
    default:
      break;
  }
  return 0;
}
