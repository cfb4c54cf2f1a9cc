// The SQL core's binding to the loader that runs it.
//
// The SQL lexer, statement lifecycle and object handlers are shared by the COBOL loader (embedded
// EXEC SQL blocks) and the DB2 loader (whole SQL sources); the BMS and CICS-table loaders use the
// statement position state. What the core needs of its host loader goes through one SqlBinding:
// the routines a host replaces (comment store, host-variable mark, column reference, relating an
// object to the program, end of source) and what the core reads from the host's source context
// (the last stored construct, the current program, the pending-link list, the construct lists and
// codes, data-name lookup, the storing and pre-registered flags, the host lexer's line position).
//
// Every member may be null: a null stand-in means the core's own routine (sqlst_store_comment,
// sqlst_mark_host_variable, sqlst_column_reference, sqlst_relate_to_program); a null query means
// "nothing there" (0, no list, not storing unless the run is not syntax-only).
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "repository/commonst.h"
#include "runtime/kpinput.h"
#include "runtime/kplist.h"
#include "runtime/kptoken.h"

// The host's source context at the time a construct is stored.
struct SqlSourceContext {
  KP_OLIST *constructs = nullptr;  // construct list (hasNext order)
  KP_OLIST *lines = nullptr;       // line records of the source
  KP_OLIST *expansions = nullptr;  // expansion constructs of a copybook inside a program
  uint32_t source = 0;             // SourceFile, the chain head
  int16_t file_code = 0;           // main file code
  int16_t copybook_code = 0;       // copybook file code, 0 outside copybooks
  int16_t program_code = 0;        // 0 when none
  int8_t occurrence = 0;           // copy occurrence of the copybook in the program
  int8_t kind = COMMONST_STORE_CHAIN;  // store mode of statement constructs
};

// A COBOL data item found by a host-variable name.
struct SqlDataItem {
  void *entry = nullptr;           // the host's data-name table entry
  uint32_t record = 0;             // its DataField / ConditionalValue
  int16_t level = 0;
  void *parent = nullptr;          // the parent's entry, null when none
  uint32_t parent_record = 0;
};

struct SqlBinding {
  // Stand-ins.
  uint32_t (*store_comment)(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                            KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                            int32_t line_start) = nullptr;
  uint32_t (*mark_host_variable)(const char *name, int16_t first) = nullptr;
  int16_t (*column_reference)(DB_TYPE *role, KP_SYMBOL *token) = nullptr;
  int16_t (*relate_to_program)(uint32_t record, DB_TYPE *role) = nullptr;
  int16_t (*end_of_source)(DB_HANDLE *db, KP_INPUT *stream) = nullptr;

  // The host's source context.
  uint32_t (*last_construct)() = nullptr;
  // Hands the SQL store's last construct back to the host at the end of a block.
  void (*set_last_construct)(uint32_t construct) = nullptr;
  uint32_t (*current_program)() = nullptr;
  DB_HANDLE *(*database)() = nullptr;  // the open construct database, null when none
  // Fills the construct lists and codes the host publishes for the statement being stored.
  void (*publish_position)(SqlSourceContext *out) = nullptr;
  // Queues (record, relationship) on the host's pending-link list, related to the next construct
  // the host's statement store hands to flush_pending.
  void (*add_pending)(uint32_t record, DB_TYPE *relationship, int16_t mark) = nullptr;
  void (*flush_pending)(uint32_t construct) = nullptr;
  // Re-parse variant of the construct store; used while reparsing() says so.
  uint32_t (*find_construct)(DB_HANDLE *db, ConstructInfo info, int8_t mode) = nullptr;
  int16_t (*reparsing)() = nullptr;
  // Data-name lookup: the first (first 1) or next matching item; 0 when none.
  int16_t (*find_data_name)(const char *name, int16_t first, SqlDataItem *out) = nullptr;
  void (*mark_data_item)(void *entry, int16_t mark) = nullptr;
  int16_t (*storing)() = nullptr;
  int16_t (*preregistered)() = nullptr;
  // The host lexer's line-start position and SourceFile at the start of a block, and the
  // line-start position handed back at its end.
  void (*lexer_position)(int32_t *line_start, uint32_t *source) = nullptr;
  void (*set_line_offset)(int32_t line_start) = nullptr;
};

// The binding in use; never null (an empty binding until sqlbind_set is called).
const SqlBinding *sqlbind();
// Installs a binding (kept by pointer; null restores the empty one).
void sqlbind_set(const SqlBinding *binding);

// Dispatchers: the stand-in when the binding has one, else the core's routine.
uint32_t sqlbind_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                               KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                               int32_t line_start);
uint32_t sqlbind_mark_host_variable(const char *name, int16_t first);
int16_t sqlbind_column_reference(DB_TYPE *role, KP_SYMBOL *token);
int16_t sqlbind_relate_to_program(uint32_t record, DB_TYPE *role);
// Storing is enabled: the binding's flag, else "not syntax-only".
int16_t sqlbind_storing();
