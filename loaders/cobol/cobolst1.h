// The COBOL program store: the source context of the source being loaded (open repository,
// SourceFile and codes, Program, per-source tables), the start and end of a source, the Program of
// PROGRAM-ID, statement constructs with their kinds, and the relationships that wait for a
// statement's construct (pending links), with dead code and forward file references settled at
// the end of a program.
//
// Store routines return 1 when they handled their input (also when nothing was to be stored) and
// 0 when a record could not be made; they do nothing once the run is stopped (severity 10), and
// nothing in a syntax-only run, which opens no repository.
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kplist.h"
#include "runtime/kptoken.h"
#include "runtime/kptree.h"

struct RepoSession;

// Statement kinds (codes 0 to 101).
enum CobKind : int16_t {
  K_NOTHING = 0, K_AUTHOR = 4, K_DATA_ITEM = 13, K_DATE_COMPILED = 14, K_DATE_WRITTEN = 15,
  K_ENTRY = 21, K_EXECUTE = 26, K_GOTO = 32, K_IDENT_H = 33, K_INSTALLATION = 37, K_MERGE = 42,
  K_PARA_SECT_H = 48, K_DUMMY = 50, K_COPY = 51, K_PERFORM = 52, K_PROCEDURE_H = 53, K_UNKNOWN = 54,
  K_PROGRAM = 57, K_REMARKS = 61, K_SECURITY = 65, K_SORT = 69, K_KIND_MAX = 101,
};
constexpr int16_t COB_CICS_KIND_MAX = 81;

// Division state, shared with the copybook inclusion and the statement store.
enum : int16_t { DIV_IDENT_DONE = 91, DIV_IDENT = 93, DIV_DATA = 98, DIV_PROCEDURE = 99 };
extern int16_t cob_division;

// The source context.
struct CobContext {
  RepoSession *session = nullptr;
  DB_HANDLE *db = nullptr;
  uint32_t main_source = 0;      // SourceFile of the source named on the command line
  uint32_t source = 0;           // SourceFile being read (a copybook's inside a program)
  int16_t main_code = 0;         // main file code
  int16_t copybook_code = 0;     // 0 while the main source is read
  char program_code_text[21] = "0";
  int16_t program_code = 0;
  uint32_t program = 0;          // none until PROGRAM-ID
  bool pre_registered = false;   // the SourceFile existed as a placeholder before this load
  int16_t reparse_level = 0;
  bool reparse_mode = false, reload_mode = false;
  int32_t reparse_line_limit = 0;  // re-parse: the parse ends at this line (0: no limit)
  int8_t kind_byte = 1;
  int32_t occurrence = 1;        // occurrence of the copybook being read in this program
  bool member_nesting = false;
  uint32_t last = 0;             // construct stored last
  KP_OLIST *constructs = nullptr;  // constructs waiting for their hasNext chain
  KP_OLIST *lines = nullptr;       // line records
  KP_OLIST *expansions = nullptr;  // expansion constructs of copybooks inside the program
  struct PendingLink *pending = nullptr;
  KP_TREE dead = nullptr;          // dead-code marks
  bool warned_93 = false;
};
extern CobContext cob;

// Program store.
int16_t cobolst1_program_start(const char *file_type_text);
int16_t cobolst1_reset();
int16_t cobolst1_program(KP_SYMBOL *name);
int16_t cobolst1_require_program();
uint32_t cobolst1_current_program();
uint32_t cobolst1_current_source();
int16_t cobolst1_pre_registered();
int16_t cobolst2_parse_end(int16_t copybook);
int16_t cobolst1_source_end(int16_t copybook);
int16_t cobolst1_line_count();
int16_t cobolst1_publish_position();
int16_t cobolst2_warn_once();
int16_t cobolst1_warn_copy_once();
int16_t cobolst1_ignore_clause(int16_t a, int16_t b);
// Whether the sources of a run share one open repository: a source that ends normally leaves
// its session (and the in-use marker) for the next source, until false is given (which closes it)
// or cobolst1_abandon.
void cobolst1_keep_repository(bool keep);
// Closes a repository a stopped parse left open (no end of source was reached) and frees the
// per-source tables; a session kept for the run's next source stays open.
void cobolst1_abandon_source();
// The same, and closes a session kept for the run's next source.
void cobolst1_abandon();
// Test support: forgets the once-per-run state.
void cobolst1_run_reset();

// Statement constructs and kinds.
int16_t cobolst1_set_kind(int16_t code);
int16_t cobolst1_set_cics_kind(int16_t code);
const char *cobolst1_cics_kind_name(int16_t code);
const char *cobolst1_kind_name(int16_t code);
int16_t cobolst1_kind();
const char *cobolst1_kind_text();
int16_t cobolst1_store_statement();
int16_t cobolst1_store_statement_as(int16_t code);
int16_t cobolst1_store_named(const char *type, const char *text, int16_t length, int32_t start, int32_t end,
                             int16_t column, int32_t line, int32_t line_start);
int16_t cobolst1_line_record(int32_t line, int32_t offset);
// Re-parse: the construct the store would make for info, found by its key (0 when none); in the
// PROCEDURE DIVISION of a program parsed again there its flow relationships are removed.
uint32_t cobolst1_find_construct(const struct ConstructInfo &info);
uint32_t cobolst1_last_construct();
void cobolst1_set_last_construct(uint32_t construct);
// Constructs that are related skipsTo the next stored construct.
void cobolst1_skip_add(uint32_t construct);

// Pending relationships and end-of-program resolution.
struct PendingLink {
  uint32_t record;
  DB_TYPE *type;
  int16_t mark;
  PendingLink *next;
};
PendingLink *cobolst1_add_pending(PendingLink **list, uint32_t record, DB_TYPE *type, int16_t mark);
// Gives back a link taken off its list (links are kept for reuse, not freed).
void cobolst1_free_pending_link(PendingLink *link);
int16_t cobolst1_flush_pending(PendingLink **list, uint32_t construct);
int16_t cobolst1_drop_copybook_unresolved(PendingLink **list, uint32_t construct);
int16_t cobolst1_resolve_file_refs(DB_HANDLE *db, uint32_t file, const char *name, int16_t program_code);
int16_t cobolst1_mark_dead(uint32_t record, int8_t mark);
int16_t cobolst1_dead_code();
int16_t cobolst1_dead_data();
