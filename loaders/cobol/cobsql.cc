// EXEC SQL grammar actions (see cobsql.h). The rule numbers are those given in grammars/sql.y and
// grammars/subsql.y. What keeps the parse in step (mode bits, the block's pushes and pops, the
// statement separators, the back-up after an error) runs in every run; the handlers run only
// while storing is enabled.
#include "cobsql.h"

#include <strings.h>

#include "cob232lx.h"
#include "cobact.h"
#include "cobcopy.h"
#include "cobnames.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "sql_stamp.h"
#include "subsql_stamp.h"

namespace {

constexpr int16_t kMsgNoOuter = 631;

// A table reference's correlation name, one for each grammar; cleared where a reference starts.
KP_SYMBOL *main_correlation = nullptr;
KP_SYMBOL *sub_correlation = nullptr;
// Set by an error in a statement of a block: that statement's token list is kept. It is cleared
// when the failed statement ends, so that the lists of later statements are freed again.
int16_t keep_tokens = 0;

bool storing() { return !syntax_only || cob.reparse_mode; }

void kind_at(KP_PIB *p, KP_SYMBOL *t, const char *kind) {
  if (storing()) sqlst_set_kind_at(p, t, kind);
}
void kind(const char *text) {
  if (storing()) sqlst_set_kind(text);
}

// Back to the start of the token read last, so that it is read again.
void back_up() {
  if (!loader_input || commonlx_loop_guard(loader_input)) return;
  kp_seek(loader_input, &loader_input->saved);
  commonlx_text_mark(COMMONLX_TEXT_DROP);
}

void push_subselect() {
  if (cobnest::push("subsql", sqllx_next_token, p_subsql_action)) sqllx_remap();
}

void pop_subselect(KP_PIB *p) {
  KP_PIB *outer = kp_popparser(p);
  loader_parser = outer;
  if (!outer) {
    kp_msg(nullptr, 0, kMsgNoOuter, 10, "subsql");
    return;
  }
  sqllx_remap();
}

void name(KP_PIB *p, int parts, int16_t host) {
  if (storing()) sqlst_qualified_name(cob_below(p, 2 * (parts - 1)), cob_below(p, 0), host);
}

// The end of one statement of the block: its construct, then its token list, all but the newest
// record (the token that ended it), unless the statement failed.
void end_statement(KP_PIB *p, KP_SYMBOL *last) {
  if (storing()) {
    sqlst_mark_end(p);
    sqlst_end_statement(cob.db, p, sqlst_kind, 1, cob.constructs, cob.lines);
  } else {
    commonlx_text_restart(nullptr, p);
  }
  if (keep_tokens) keep_tokens = 0;
  else if (last && last->prev) commonlx_drop_syntax(last->prev);
}

void end_block(KP_PIB *p) {
  cob232lx_mode &= ~(LXM_EXEC | LXM_SQL);
  end_statement(p, cob_below(p, 0));
  cobolst1_set_last_construct(sqlst_last_construct);
  sqllx_leave_block();
  p->errflag = 0;
  cobnest::pop("db2/sql");
}

void statement_error(KP_PIB *p) {
  keep_tokens = 1;
  sqlst_set_unknown(p);
  back_up();
  if (syntax_only) commonlx_text_restart(nullptr, p);
}

// ---- binding ----

void publish(SqlSourceContext *out) {
  out->constructs = cob.constructs;
  out->lines = cob.lines;
  out->expansions = cob.expansions;
  out->source = cob.source;
  out->file_code = cob.main_code;
  out->copybook_code = cob.copybook_code;
  out->program_code = cob.program_code;
  out->occurrence = cob.occurrence;
  // Inside a copybook loaded before, its own constructs are found, not stored a second time.
  out->kind = cob.kind_byte;
}

int16_t find_data_name(const char *text, int16_t first, SqlDataItem *out) {
  KP_TNODE *node = cobolst2_find_data_name(text, first);
  DataName *d = data_name(node);
  if (!d) return 0;
  out->entry = node;
  out->record = d->record;
  out->level = d->level;
  out->parent = d->parent;
  DataName *parent = data_name(d->parent);
  out->parent_record = parent ? parent->record : 0;
  return 1;
}

const SqlBinding kBinding = [] {
  SqlBinding b;
  b.last_construct = cobolst1_last_construct;
  b.set_last_construct = cobolst1_set_last_construct;
  b.current_program = cobolst1_current_program;
  b.database = [] { return cob.db; };
  b.publish_position = publish;
  b.find_data_name = find_data_name;
  // A host variable read is marked referenced, one the statement sets modified.
  b.mark_data_item = [](void *entry, int16_t mark) {
    if (DataName *d = data_name(static_cast<KP_TNODE *>(entry))) d->flags |= mark == 2 ? DN_MODIFIED : DN_REFERENCED;
  };
  b.add_pending = [](uint32_t record, DB_TYPE *relationship, int16_t mark) {
    cobolst1_add_pending(&cob.pending, record, relationship, mark);
  };
  b.flush_pending = [](uint32_t construct) { cobolst1_flush_pending(&cob.pending, construct); };
  b.storing = []() -> int16_t { return storing() ? 1 : 0; };
  b.preregistered = cobolst1_pre_registered;
  b.lexer_position = [](int32_t *line_start, uint32_t *source) {
    *line_start = cob232lx_line_offset();
    *source = cob.source;
  };
  b.set_line_offset = [](int32_t line_start) { cob232lx_set_line_offset(line_start); };
  // A program parsed again for its copybooks finds its EXEC SQL constructs by key.
  b.reparsing = []() -> int16_t { return cob.reload_mode ? 1 : 0; };
  b.find_construct = [](DB_HANDLE *, ConstructInfo info, int8_t) { return cobolst1_find_construct(info); };
  return b;
}();

// The COBOL loader's binding is installed with the library, before any source is read.
const bool kBound = [] {
  sqlbind_set(&kBinding);
  return true;
}();

// EXEC SQL INCLUDE: the COBOL lexer reads the member as a copybook after the block.
void cobsql_request_include(KP_SYMBOL *member) {
  if (member) cob232lx_request_include(member);
}

}  // namespace

const SqlBinding *cobsql_binding() { return &kBinding; }
int16_t cobsql_keeping_tokens() { return keep_tokens; }
void cobsql_reset() {
  main_correlation = sub_correlation = nullptr;
  keep_tokens = 0;
}

int16_t p_sql_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, sql_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  const SqlCases &c = sqllx_case;
  const bool st = storing();
  KP_SYMBOL *corr = main_correlation;
  switch (rule) {
    // ---- block and statement frame ----
    case 2:
      main_correlation = nullptr;
      sqlst_clear_kind();
      sqlst_sync_position(p, loader_input);
      break;
    case 3:
      end_statement(p, cob_below(p, 0));
      break;
    case 4:
      end_block(p);
      return 1;
    case 5:
    case 7:
      cob232lx_mode |= LXM_EXEC | LXM_SQL;
      main_correlation = nullptr;
      if (st) {
        sqllx_enter_block();
        sqlst_set_kind_at(p, cob_below(p, 0), "EXEC SQL");
      }
      break;
    case 6:
      statement_error(p);
      break;
    // ---- statement kinds ----
    case 10: kind_at(p, cob_below(p, 0), "SQL ALTER TABLE"); break;
    case 11: kind_at(p, cob_below(p, 0), "SQL ALTER INDEX"); break;
    case 12: kind_at(p, cob_below(p, 0), "SQL ALTER STOGROUP"); break;
    case 13: kind_at(p, cob_below(p, 0), "SQL ALTER TABLESPACE"); break;
    case 14: kind_at(p, cob_below(p, 0), "SQL BEGIN DECLARE"); break;
    case 15: kind_at(p, cob_below(p, 0), "SQL CLOSE"); break;
    case 16: kind_at(p, cob_below(p, 0), "SQL COMMENT ON"); break;
    case 17: kind_at(p, cob_below(p, 0), "SQL COMMIT"); break;
    case 18: kind_at(p, cob_below(p, 0), "SQL CREATE ALIAS"); break;
    case 19: kind_at(p, cob_below(p, 0), "SQL CREATE DATABASE"); break;
    case 20: kind_at(p, cob_below(p, 0), "SQL CREATE INDEX"); break;
    case 21: kind_at(p, cob_below(p, 0), "SQL CREATE STOGROUP"); break;
    case 22: kind_at(p, cob_below(p, 0), "SQL CREATE SYNONYM"); break;
    case 23: kind_at(p, cob_below(p, 0), "SQL CREATE TABLE"); break;
    case 24: kind_at(p, cob_below(p, 0), "SQL CREATE TABLESPACE"); break;
    case 25: kind_at(p, cob_below(p, 0), "SQL CREATE VIEW"); break;
    case 26: kind_at(p, cob_below(p, 0), "SQL DECLARE"); break;
    case 27:
      main_correlation = nullptr;
      kind_at(p, cob_below(p, 0), "SQL DELETE");
      break;
    case 28: kind_at(p, cob_below(p, 0), "SQL DESCRIBE"); break;
    case 29: kind_at(p, cob_below(p, 0), "SQL DROP"); break;
    case 30: kind_at(p, cob_below(p, 0), "SQL DSN"); break;
    case 31: kind_at(p, cob_below(p, 0), "SQL END"); break;
    case 32: kind_at(p, cob_below(p, 0), "SQL EXECUTE"); break;
    case 33: kind_at(p, cob_below(p, 0), "SQL EXPLAIN"); break;
    case 34: kind_at(p, cob_below(p, 0), "SQL FETCH"); break;
    case 35: kind_at(p, cob_below(p, 0), "SQL GRANT"); break;
    case 36: kind_at(p, cob_below(p, 0), "SQL INCLUDE"); break;
    case 37: kind_at(p, cob_below(p, 0), "SQL INSERT"); break;
    case 38: kind_at(p, cob_below(p, 0), "SQL LABEL"); break;
    case 39: kind_at(p, cob_below(p, 0), "SQL LOCK"); break;
    case 40: kind_at(p, cob_below(p, 0), "SQL OPEN"); break;
    // The PREPARE statement's kind, spelled so in the repository.
    case 41: kind_at(p, cob_below(p, 0), "SQL PERPARE"); break;
    case 42: kind_at(p, cob_below(p, 0), "SQL RENAME"); break;
    case 43: kind_at(p, cob_below(p, 0), "SQL REVOKE"); break;
    case 44: kind_at(p, cob_below(p, 0), "SQL ROLLBACK"); break;
    case 45: kind_at(p, cob_below(p, 0), "SQL RUN"); break;
    case 46:
      // A SELECT that heads a statement starts it, unless an EXEC SQL block already did.
      if (st && (!sqlst_select_start() || strcasecmp(sqlst_kind, "UNKNOWN") == 0))
        sqlst_set_kind_at(p, cob_below(p, 0), "SQL SELECT");
      break;
    case 47: kind_at(p, cob_below(p, 0), "SQL SET"); break;
    case 48: kind_at(p, cob_below(p, 0), "SQL UPDATE"); break;
    case 49: kind_at(p, cob_below(p, 0), "SQL WHENEVER"); break;
    case 110: kind("SQL GRANT SYSTEM"); break;
    case 111: kind("SQL GRANT USE"); break;
    case 112: kind("SQL REVOKE SYSTEM"); break;
    case 113: kind("SQL REVOKE USE"); break;
    case 114:
    case 118:
      if (st) sqlst_grant_tables();
      break;
    case 115:
      kind("SQL GRANT TABLE");
      if (st) sqlst_grant_tables();
      break;
    case 119:
      kind("SQL REVOKE TABLE");
      if (st) sqlst_grant_tables();
      break;
    case 116: kind("SQL GRANT DATABASE"); break;
    case 117: kind("SQL GRANT PLAN"); break;
    case 120: kind("SQL REVOKE DATABASE"); break;
    case 121: kind("SQL REVOKE PLAN"); break;
    case 130: kind("SQL DECLARE CURSOR"); break;
    case 131: kind("SQL DECLARE STATEMENT"); break;
    case 132:
      kind("SQL DECLARE TABLE");
      if (st) sqlst_create_table(cob_below(p, 0), c.all);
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
      if (st) sqlst_select(nullptr, cob_below(p, 1), corr);
      break;
    case 53:
      if (st) sqlst_select(cob_below(p, 3), cob_below(p, 1), corr);
      break;
    case 54:
      main_correlation = nullptr;
      break;
    case 55:
    case 56:
      main_correlation = cob_below(p, 0);
      break;
    case 60:
      if (st) sqlst_insert_into(c.all);
      break;
    case 61:
      if (st) sqlbind_column_reference(sqlst_role.updates, nullptr);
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
      if (st) sqlst_create_table(cob_below(p, 0), c.table);
      break;
    case 72:
      if (st) sqlst_create_table(cob_below(p, 1), c.like);
      break;
    case 73:
    case 78:
      if (st) sqlst_create_table(nullptr, c.primary);
      break;
    case 74:
      if (st) sqlst_create_table(nullptr, c.foreign);
      break;
    case 75:
      if (st) sqlst_create_table(cob_below(p, 1), c.column);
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
      if (st) sqlst_create_index(cob_below(p, 0), c.index);
      break;
    case 83:
      if (st) sqlst_create_index(cob_below(p, 0), c.table);
      break;
    case 84:
      if (st) sqlst_create_index(cob_below(p, 0), c.column);
      break;
    case 85:
      if (st) sqlst_create_index(cob_below(p, 1), c.column);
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
      if (st) sqlst_create_synonym(cob_below(p, 2));
      break;
    case 92:
    case 93:
      if (st) {
        KP_SYMBOL *t = cob_below(p, 1);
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
      if (st) sqlst_drop(rule == 95 ? c.table : rule == 96 ? c.view : rule == 97 ? c.alias : c.synonym);
      break;
    case 100:
    case 101:
    case 102:
    case 103:
      if (st) sqlst_comment_on(rule == 100 ? c.table : rule == 101 ? c.alias : rule == 102 ? c.column : c.view);
      break;
    case 104:
      if (st) sqlst_lock_table(c.table);
      break;
    // ---- names and operands ----
    case 140: name(p, 1, 0); break;
    case 141: name(p, 2, 0); break;
    case 142: name(p, 3, 0); break;
    case 143: name(p, 4, 0); break;
    case 144:
      if (st) sqlbind_column_reference(sqlst_role.reads, nullptr);
      break;
    case 145:
    case 146:
      if (st) sqlbind_column_reference(sqlst_role.reads, cob_below(p, 0));
      break;
    case 147:
      push_subselect();
      break;
    // ---- host variables and EXEC SQL INCLUDE ----
    case 160:
    case 161:
      if (st) sqlbind_column_reference(sqlst_role.updates, nullptr);
      break;
    case 162:
      cobsql_request_include(cob_below(p, 0));
      break;
    default:
      break;
  }
  return 0;
}

int16_t p_subsql_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, subsql_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  const bool st = storing();
  KP_SYMBOL *corr = sub_correlation;
  switch (rule) {
    case 1:
      sub_correlation = nullptr;
      pop_subselect(p);
      break;
    case 2:
      sub_correlation = nullptr;
      back_up();
      pop_subselect(p);
      break;
    case 3:
      if (st) sqlst_select(nullptr, nullptr, nullptr);
      break;
    case 4:
      if (st) sqlst_select(nullptr, cob_below(p, 1), corr);
      break;
    case 5:
      if (st) sqlst_select(cob_below(p, 3), cob_below(p, 1), corr);
      break;
    case 6:
      sub_correlation = nullptr;
      break;
    case 7:
    case 8:
      sub_correlation = cob_below(p, 0);
      break;
    case 10: name(p, 1, 0); break;
    case 11: name(p, 2, 0); break;
    case 12: name(p, 3, 0); break;
    case 13: name(p, 4, 0); break;
    case 14:
      if (st) sqlbind_column_reference(sqlst_role.reads, nullptr);
      break;
    case 15:
    case 16:
      if (st) sqlbind_column_reference(sqlst_role.reads, cob_below(p, 0));
      break;
    case 17:
      push_subselect();
      break;
    default:
      break;
  }
  return 0;
}
