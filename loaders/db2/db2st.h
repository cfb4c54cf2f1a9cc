// DB2 loader store: the per-file start and end of a DB2 SQL source and the routines that stand in
// for the SQL core's COBOL-bound ones (comment store, host-variable mark, column reference,
// relating a defined object). The statements themselves are stored by the SQL core (sqlst); here
// the subject of every relation is the SourceFile, since a DB2 source has no program.
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kpinput.h"
#include "runtime/kplist.h"
#include "runtime/kptoken.h"

// The file being loaded.
struct Db2File {
  struct RepoSession *session = nullptr;
  DB_HANDLE *db = nullptr;
  uint32_t source = 0;           // SourceFile
  char file_code[20] = "";       // current file code text
  int16_t code = 0;              // its value
  KP_OLIST *constructs = nullptr;
  KP_OLIST *lines = nullptr;
  int8_t first_object = 0;       // set once an object was related SourceFile contains
};
extern Db2File db2_file;

// The binding of the SQL core to this loader (installed by tevdb2_main and the tests).
void db2st_bind();

int16_t db2st_file_start(const char *name);
int16_t db2st_end_of_source(DB_HANDLE *db, KP_INPUT *stream);
uint32_t db2st_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                             KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                             int32_t line_start);
uint32_t db2st_mark_host_variable(const char *name, int16_t first);
int16_t db2st_column_reference(DB_TYPE *role, KP_SYMBOL *token);
int16_t db2st_relate_defined(uint32_t record, DB_TYPE *relationship);

// Ends what a source left open when its parse stopped before the whole-source rule (a failed
// recovery or a severity-10 stop): the constructs are chained, the repository closed and its
// in-use marker cleared. Does nothing when no file is open.
void db2st_abandon();
