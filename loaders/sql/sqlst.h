// SQL statement store: the statement being read and the SQL objects it names.
//
// The statement lifecycle (sqlst.cc) keeps the state of the SQL statement being read: its kind
// text, its start and end positions (the position state, shared with the BMS and CICS-table
// stores), the current name built from tokens and the name list, the column references and FROM
// tables collected on the way and the pending relations; at the statement's end it stores one
// construct, resolves the collected references against the columns of the tables involved and
// relates everything to that construct. The column cache and the synonym tree live for the run,
// so that tables declared in one source supply their columns to later sources.
//
// The object handlers (sqlobj.cc) turn the names of a statement into DB2Table, DB2View,
// DB2Alias, DB2Synonym, DB2Index, DB2Column and DB2Owner records with their unqualified records
// and relate them to each other, to the program and, as pending relations, to the statement.
// Each handler takes a token case, a keyword code of the running grammar (sqllx_case) that says
// which part of the construct has been read.
//
// Keys: DB2Table, DB2View, DB2Alias, DB2Synonym, DB2Index "name owner filecode"; DB2Column
// "column table filecode"; the unqualified records the bare name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recdb/recdb.h"
#include "runtime/kpinput.h"
#include "runtime/kplist.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"
#include "runtime/kptree.h"
#include "sqlbind.h"

constexpr int SQLST_KIND_SIZE = 50;       // kind text: 49 characters
constexpr int SQLST_NAME_SIZE = 128;      // current name, target table: 127 characters
constexpr int SQLST_KEY_SIZE = 256;       // qualified keys
constexpr int SQLST_PENDING_MAX = 4096;

// Statement positions, shared by the SQL, BMS and CICS-table stores.
struct SqlstPosition {
  int32_t start = 0;         // position of the statement's first token
  int32_t end = 0;           // position after its last token
  int32_t previous_end = 0;  // end before the last update
  int32_t start_line = 0;    // 1-based
  int16_t start_column = 0;
  int32_t mapped_start = 0;  // start of the line the statement starts on
  // Line-start history that maps a start to its line: the SQL lexer's unless a loader sets its own.
  int32_t (*history_map)(int32_t position) = nullptr;
};
extern SqlstPosition sqlst_position;

struct PendingRelation {
  uint32_t record;
  DB_TYPE *relationship;
};

// Relationship roles, bound at every statement start.
struct SqlRoles {
  DB_TYPE *reads, *updates, *defines, *column, *unqualified_column, *keyed_by;
};
extern SqlRoles sqlst_role;

// Statement state read by the grammar actions and the handlers.
extern char sqlst_kind[SQLST_KIND_SIZE];
extern char sqlst_name[SQLST_NAME_SIZE];
extern int8_t sqlst_host_variable;
extern char sqlst_target[SQLST_NAME_SIZE];
extern int8_t sqlst_select_seen;
extern uint32_t sqlst_last_construct;
extern uint32_t sqlst_context;          // the Program at statement start, else the SourceFile
extern DB_HANDLE *sqlst_db;             // line-record database, set while storing
extern char sqlst_source[256];          // source name for messages

// ---- statement life ----
// The source name is kept in upper case for messages; the caller's text is not changed.
int16_t sqlst_begin_statement(const char *source_name);
uint32_t sqlst_end_statement(DB_HANDLE *db, KP_PIB *parser, const char *kind, int16_t unused, KP_OLIST *constructs,
                             KP_OLIST *lines);
int16_t sqlst_set_relationships();

// ---- kind and positions ----
void sqlst_set_kind(const char *text);
int16_t sqlst_set_kind_at(KP_PIB *parser, KP_SYMBOL *token, const char *text);
int16_t sqlst_mark_end(KP_PIB *parser);
int16_t sqlst_set_unknown(KP_PIB *parser);
int16_t sqlst_mark_token(KP_PIB *parser);
int16_t sqlst_sync_position(KP_PIB *parser, KP_INPUT *stream);
void sqlst_clear_kind();
int16_t sqlst_line_record(int32_t line, int32_t line_start, KP_OLIST *lines);
// The construct and line lists of the statements that follow (the host publishes them before each
// block; the DB2 loader at its file start).
void sqlst_publish_lists(KP_OLIST *constructs, KP_OLIST *lines, KP_OLIST *expansions);

// ---- names ----
int16_t sqlst_qualified_name(KP_SYMBOL *first, KP_SYMBOL *last, int16_t host);
int16_t sqlst_name_list(int16_t command);

// ---- references and relations ----
int16_t sqlst_add_pending_reference(const char *qualifier, const char *column, DB_TYPE *role);
KP_TREE sqlst_table_columns(const char *name, int16_t correlation);
KP_TREE sqlst_load_table_columns(DB_HANDLE *db, const char *table, uint32_t *out_table);
int16_t sqlst_resolve_column_refs(DB_HANDLE *db, uint32_t construct, const char *table);
int16_t sqlst_relate_table_name(const char *name);
int16_t sqlst_store_unqualified_column(const char *name, uint32_t construct, DB_TYPE *relationship);
int16_t sqlst_add_pending_relation(uint32_t record, DB_TYPE *relationship);
int16_t sqlst_relate(DB_HANDLE *db, DB_TYPE *relationship, uint32_t from, uint32_t to, int16_t force);
int16_t sqlst_relate_to_program(uint32_t record, DB_TYPE *relationship);
int16_t sqlst_queue_item_reference(void *list, uint32_t record, DB_TYPE *relationship, int16_t mark);
uint32_t sqlst_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                             KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                             int32_t line_start);
// The comment store of a loader that keeps its own source context (DB2, BMS, CICS tables): the
// construct is chained from chain_head after *last, which becomes the new construct.
uint32_t sqlst_store_source_comment(DB_HANDLE *db, uint32_t chain_head, uint32_t *last, int16_t file_code,
                                    const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                                    KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                                    int32_t line_start);
// 1 when the name is one of the built-in names that are never stored as columns.
int16_t sqlst_builtin_name(const char *name);

// Pending relations of the statement (for the loaders' stand-ins and tests).
int16_t sqlst_pending_count();
const PendingRelation *sqlst_pending();
// The column cache (unqualified table or view name -> {object, column tree}) and correlation tree.
struct SqlCachedTable {
  uint32_t object;
  KP_TREE columns;
};
KP_TREE sqlst_column_cache();
KP_TREE *sqlst_correlations();
KP_TREE *sqlst_synonyms();
// FROM list of the statement.
void sqlst_from_append(const char *table);

// ---- object handlers ----
char *sqlst_parse_name(const char *name, char *key, char *unqualified, DB_TYPE *type);
uint32_t sqlst_find_or_store_table(DB_HANDLE *db, const char *key, const char *unqualified, DB_TYPE *role,
                                   int16_t *flag);
uint32_t sqlst_find_or_store_view(DB_HANDLE *db, const char *key, DB_TYPE *role, int16_t *flag);
uint32_t sqlst_find_or_store_column(DB_HANDLE *db, DB_TYPE *type, DB_TYPE *unqualified_type, const char *key,
                                    const char *column, int16_t *flag);
int16_t sqlst_table_reference(int16_t token_case, const char *name, DB_TYPE *role);
int16_t sqlst_create_table(KP_SYMBOL *token, int16_t token_case);
int16_t sqlst_create_view(int16_t token_case);
int16_t sqlst_create_index(KP_SYMBOL *token, int16_t token_case);
int16_t sqlst_create_alias(int16_t token_case);
int16_t sqlst_create_synonym(KP_SYMBOL *token);
int16_t sqlst_create_object(const char *text, int16_t token_case);
int16_t sqlst_drop(int16_t token_case);
int16_t sqlst_alter_table(int16_t token_case);
int16_t sqlst_update_table(int16_t token_case);
int16_t sqlst_delete_from(int16_t token_case, KP_SYMBOL *correlation);
int16_t sqlst_insert_into(int16_t token_case);
int16_t sqlst_lock_table(int16_t token_case);
int16_t sqlst_grant_tables();
int16_t sqlst_comment_on(int16_t token_case);
int16_t sqlst_select_start();
int16_t sqlst_select(KP_SYMBOL *qualifier, KP_SYMBOL *name, KP_SYMBOL *correlation);
int16_t sqlst_column_reference(DB_TYPE *role, KP_SYMBOL *token);
// The column branch of sqlst_column_reference (the current name is no host variable or literal).
int16_t sqlst_column_name_reference(DB_TYPE *role);
uint32_t sqlst_mark_host_variable(const char *name, int16_t first);

// The name list, for the handlers.
std::vector<std::string> &sqlst_name_entries();
// The construct lists and codes of the statement being stored: the host's published position when
// the binding has one, else the lists given to sqlst_publish_lists.
void sqlst_current_lists(SqlSourceContext *out);

// Test support: forgets every piece of module state (statement, run-wide trees, handler state).
void sqlst_reset();
void sqlobj_reset();
