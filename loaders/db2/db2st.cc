// DB2 loader store (see db2st.h).
#include "db2st.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recdb/dbhandle.h"
#include "repository/access.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "loaders/sql/sqlbind.h"
#include "loaders/sql/sqllx.h"
#include "loaders/sql/sqlst.h"

// One record carries the state of the source being loaded: db2st_file_start fills it, the store
// routines below read it, and close_file resets it. Only one source can be open at a time, so a
// new start first closes whatever the last one left. In a syntax-only run the two lists exist but
// db stays null, and the relation routines test for that.
Db2File db2_file;

namespace {

constexpr int16_t kMsgLoading = 10;
constexpr int16_t kMsgNoOwner = 46;
constexpr int16_t kSiteContains = 2401;
constexpr int kBaseNameMax = 19;

void publish(SqlSourceContext *out) {
  out->constructs = db2_file.constructs;
  out->lines = db2_file.lines;
  out->source = db2_file.source;
  out->file_code = db2_file.code;
  out->kind = COMMONST_STORE_CHAIN;
}

// The database is fetched through a function because the handle changes with each source, while
// this table is built once and handed over by address.
const SqlBinding kBinding = [] {
  SqlBinding b;
  b.store_comment = db2st_store_comment;
  b.mark_host_variable = db2st_mark_host_variable;
  b.column_reference = db2st_column_reference;
  b.relate_to_program = db2st_relate_defined;
  b.end_of_source = db2st_end_of_source;
  b.database = [] { return db2_file.db; };
  b.publish_position = publish;
  b.storing = []() -> int16_t { return syntax_only ? 0 : 1; };
  return b;
}();

// The SourceFile name: the upper-cased base name of the source, at most 19 characters.
void base_name(const char *name, char *out) {
  char upper[256];
  snprintf(upper, sizeof upper, "%s", name ? name : "");
  for (char *p = upper; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  // The separators are tried in turn, a later one only when the earlier is absent. For
  // "c:\src\payroll_master_tables.sql" the backslash decides, and the 19-character cut gives
  // "PAYROLL_MASTER_TABL".
  const char *base = strrchr(upper, '\\');
  if (!base) base = strrchr(upper, '/');
  if (!base) base = strrchr(upper, ':');
  base = base ? base + 1 : upper;
  size_t n = strnlen(base, kBaseNameMax);
  memcpy(out, base, n);
  out[n] = 0;
}

// Also serves a start that failed halfway. The session must be closed before the record is
// overwritten, which would lose its pointer; the SQL core's handle and lists are cleared so that
// they don't outlive the file.
void close_file() {
  kp_ofree(&db2_file.constructs);
  kp_ofree(&db2_file.lines);
  if (db2_file.session) commonst_close_repository(db2_file.session);
  db2_file = Db2File();
  sqlst_db = nullptr;
  sqlst_publish_lists(nullptr, nullptr, nullptr);
}

}  // namespace

void db2st_bind() { sqlbind_set(&kBinding); }

// Returns 1 when the source is ready to parse, 0 when it must be skipped.
int16_t db2st_file_start(const char *name) {
  // Must come before sqlst_last_construct is zeroed below, since the flush of the old chain still
  // needs it.
  db2st_abandon();
  // The token records the last source left; its parser is gone.
  sqllx_release_tokens();
  // Severity 10 carries over and stops every later source; a lower severity is reset below, so
  // each file starts afresh.
  if (kp_maxsev == 10) return 0;
  if (!syntax_only && !owner) {
    kp_msg(nullptr, 0, kMsgNoOwner, 10, name ? name : "");
    return 0;
  }
  kp_maxsev = 0;
  kp_msg(nullptr, 0, kMsgLoading, 0, "DB2", name ? name : "");
  commonlx_text_mark(COMMONLX_TEXT_RESET);
  db2_file.constructs = kp_ocreate(1);
  db2_file.lines = kp_ocreate(1);
  if (!syntax_only) {
    db_setparam(6, 25);
    db2_file.db = commonst_open_repository(&db2_file.session, repository);
    if (!db2_file.db) {
      // The open can fail with a session already made. It is closed here and nulled, so close_file
      // won't close it again.
      if (db2_file.session) access_close(db2_file.session);
      db2_file.session = nullptr;
      close_file();
      return 0;
    }
    sqlst_set_relationships();
    char base[kBaseNameMax + 1];
    base_name(name, base);
    int16_t reuse = 0;
    db2_file.source = commonst_source_file(db2_file.db, base, 0, nullptr, &reuse);
    if (!db2_file.source) {
      close_file();
      return 0;
    }
    snprintf(db2_file.file_code, sizeof db2_file.file_code, "%s", current_file_code);
    db2_file.code = static_cast<int16_t>(atoi(db2_file.file_code));
    if (loader_input && loader_input->line == 0 && loader_input->column == 0)
      commonst_line_record(db2_file.db, 1, 0, db2_file.lines);
  }
  // The statement store's start: text buffer, error-text callback, the lexer's initialisation,
  // the per-statement state; the chain starts at the SourceFile.
  if (!sqlst_begin_statement(name ? name : "")) {
    close_file();
    return 0;
  }
  sqlst_context = db2_file.source;
  // Zero means no construct yet; the chain flush then falls back to the SourceFile.
  sqlst_last_construct = 0;
  return 1;
}

// Ignores a null handle or one that isn't the open file's. The line count needs both handle and
// source, so it is set before close_file.
int16_t db2st_end_of_source(DB_HANDLE *db, KP_INPUT *stream) {
  if (!db || db != db2_file.db) return 0;
  commonst_chain_flush(db, db2_file.constructs, sqlst_last_construct ? sqlst_last_construct : db2_file.source);
  if (stream) commonst_set_line_count(db, stream, db2_file.source);
  close_file();
  return 0;
}

void db2st_abandon() {
  if (db2_file.db) {
    commonst_chain_flush(db2_file.db, db2_file.constructs,
                         sqlst_last_construct ? sqlst_last_construct : db2_file.source);
  }
  // Runs without a database too, because a syntax-only run still owns its lists.
  close_file();
}

uint32_t db2st_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                             KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                             int32_t line_start) {
  return sqlst_store_source_comment(db2_file.db, db2_file.source, &sqlst_last_construct, db2_file.code, type, text,
                                    length, constructs, lines, line, column, start, end, line_start);
}

uint32_t db2st_mark_host_variable(const char *, int16_t) { return 0; }

// With a token, its text is stored as a literal and queued as a pending reference, role being
// unused; without one, the name in sqlst_name is resolved under role.
int16_t db2st_column_reference(DB_TYPE *role, KP_SYMBOL *token) {
  if (token) {
    if (!db2_file.db || !token->text) return 1;
    if (uint32_t literal = commonst_store_literal(db2_file.db, token->text))
      sqlst_add_pending_relation(literal, ConstructModel.references);
    return 1;
  }
  // Host variables name nothing in a DB2 source.
  if (sqlst_host_variable || sqlst_name[0] == ':') return 1;
  sqlst_column_name_reference(role);
  return 1;
}

int16_t db2st_relate_defined(uint32_t record, DB_TYPE *relationship) {
  if (!record) return 1;
  DB_HANDLE *db = db2_file.db;
  VeltModel &m = ConstructModel;
  // Only the first object with a nonzero record gets this relation: for records 0, 51, 52 it is
  // 51, as a zero record returns before the flag is set.
  if (db && !db2_file.first_object && db2_file.source)
    commonst_relate_checked(db, m.contains, db2_file.source, record, 7, kSiteContains);
  // Added for each object given a relationship, the first included; defines is stored as declares,
  // others unchanged.
  if (db && relationship && db2_file.source)
    sqlst_relate(db, relationship == m.defines ? m.declares : relationship, db2_file.source, record, 0);
  db2_file.first_object = 1;
  return 1;
}
