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
#include "loaders/sql/sqlact.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "sql_stamp.h"
#include "subsql_stamp.h"

namespace {

constexpr int16_t kMsgNoOuter = 631;

// Set by an error in a statement of a block: that statement's token list is kept. It is cleared
// when the failed statement ends, so that the lists of later statements are freed again.
int16_t keep_tokens = 0;

bool storing() { return !syntax_only || cob.reparse_mode; }

void push_subselect(KP_PIB *) {
  if (cobnest::push("subsql", sqllx_next_token, p_subsql_action)) sqllx_remap();
}

SqlActions actions{storing, sqlbind_column_reference, push_subselect, nullptr, nullptr};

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
  sqlact_back_up();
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
  actions.main_correlation = actions.sub_correlation = nullptr;
  keep_tokens = 0;
}

int16_t p_sql_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, sql_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  const bool st = storing();
  switch (rule) {
    // ---- block and statement frame ----
    case 2:
      actions.main_correlation = nullptr;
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
      actions.main_correlation = nullptr;
      if (st) {
        sqllx_enter_block();
        sqlst_set_kind_at(p, cob_below(p, 0), "EXEC SQL");
      }
      break;
    case 6:
      statement_error(p);
      break;
    // ---- statement kinds ----
    case 147:
      push_subselect(p);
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
      sqlact_statement(&actions, p, rule);
      break;
  }
  return 0;
}

int16_t p_subsql_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, subsql_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  return sqlact_subselect(&actions, p, rule);
}
