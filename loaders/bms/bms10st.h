// BMS map store, and the source context the BMS and CICS-table loaders share.
//
// The BMS grammar actions hand each complete macro statement, mapset, map and field here: the
// statement constructs, BMSMapset, BMSMap and BMSField records with their unqualified-name
// records and relationships, Literals of initial values, and at the end of each map the links to
// the COBOL data areas already loaded that serve as its symbolic map (hasSymbolicBuffer,
// hasSymbolicField).
//
// Record data (little-endian):
//   BMSMapset  2 bytes: TYPE character, EXTATT character
//   BMSMap     5 bytes: SIZE lines, SIZE columns, two zero bytes, EXTATT character
//   BMSField  88 bytes: initial value (81 bytes, zero-terminated), zero byte, LENGTH (16-bit),
//                       zero byte, POS line, POS column, zero byte
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "repository/commonml.h"
#include "runtime/kpinput.h"
#include "runtime/kplist.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"
#include "runtime/kptree.h"

struct RepoSession;

constexpr int BMS_FIELD_SIZE = 88;
constexpr int BMS_FIELD_LENGTH = 82;  // offset of LENGTH in the field data
constexpr int BMS_FIELD_POS = 85;     // POS line, then column
constexpr int BMS_INITIAL_SIZE = 81;
constexpr int BMS_PENDING_MAX = 20;

// The source being loaded (BMS and CICS-table loaders).
struct AsmSource {
  RepoSession *session = nullptr;
  DB_HANDLE *db = nullptr;
  uint32_t source = 0;          // SourceFile
  KP_OLIST *constructs = nullptr;
  KP_OLIST *lines = nullptr;
  char file_code[20] = {};
  int16_t file_code_value = 0;
  uint32_t last = 0;            // construct stored last
  char name[256] = {};          // source file name for messages
};
extern AsmSource asm_source;

// Opens the repository, stores the SourceFile and starts the lexer for a new source; the loader's
// message 10 names the kind. 1 when the source is to be parsed.
int16_t asmst_file_start(const char *name, const char *kind);
// Stores a comment construct of the lexer.
uint32_t asmst_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                             KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                             int32_t line_start);
// Chains the waiting constructs, writes the line count and closes the repository.
int16_t asmst_end_of_source(DB_HANDLE *db, KP_INPUT *stream);
// Closes a repository a stopped parse left open.
void asmst_abandon();

// Statement helpers.
int16_t bms10st_take_start(KP_PIB *parser);
int16_t bms10st_token_start(KP_SYMBOL *token);
int16_t bms10st_reset_start(KP_PIB *parser);
uint32_t bms10st_end_statement(DB_HANDLE *db, KP_PIB *parser, const char *kind, KP_OLIST *constructs,
                               KP_OLIST *lines);
int16_t bms10st_add_pending(uint32_t record, DB_TYPE *relationship);

// Macro stores.
uint32_t bms10st_mapset(DB_HANDLE *db, KP_SYMBOL *label, const uint8_t attributes[2]);
uint32_t bms10st_map(DB_HANDLE *db, KP_SYMBOL *label, const uint8_t attributes[5]);
uint32_t bms10st_field(DB_HANDLE *db, KP_SYMBOL *label, const uint8_t attributes[BMS_FIELD_SIZE]);
int16_t bms10st_initial(DB_HANDLE *db, KP_SYMBOL *token, char *buffer, int16_t size);
int16_t bms10st_hex_initial(DB_HANDLE *db, KP_SYMBOL *token, int16_t finish, char *buffer, int16_t size);

// Symbolic maps.
uint32_t *bms10st_buffer_candidates(DB_HANDLE *db, uint32_t map, uint32_t mapset);
int16_t bms10st_add_symbolic_field(uint32_t field, int16_t length);
int16_t bms10st_end_map(DB_HANDLE *db);
uint32_t bms10st_buffer_root(DB_HANDLE *db, uint32_t item);
int16_t bms10st_collect_layout(DB_HANDLE *db, uint32_t record, KP_TREE tree);
int16_t bms10st_match_layout(DB_HANDLE *db, KP_TREE tree);

int16_t bms10st_end_of_source(DB_HANDLE *db, KP_INPUT *stream);

// Resets the store state for a new source.
void bms10st_reset();

// The run of an assembler-family loader program (tevbms, tevcic): options, then each source
// through the assembler lexer with the given start and action; the store state is reset after.
// The run's exit status.
int bms10st_run_loader(int argc, char **argv, FileStartFn start, KP_ACTFN action);
