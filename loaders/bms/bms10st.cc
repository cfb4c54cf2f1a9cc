// BMS map store (see bms10st.h).
#include "bms10st.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loaders/asm/asmblelx.h"
#include "loaders/cobol/cobitems.h"
#include "loaders/cobol/coblayout.h"
#include "loaders/sql/sqlbind.h"
#include "loaders/sql/sqlst.h"
#include "repository/access.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "runtime/kptrace.h"

// Stores BMS mapsets, maps and fields as repository records and links them to the source
// statements that declare them. asmst_file_start opens the repository and fills this context,
// which the statement functions and the SQL binding then share. Each stored record is queued as a
// pending relationship, and bms10st_end_statement attaches the queue to the construct it stores.
// Labelled fields are also collected so that bms10st_end_map can compare the finished map with
// COBOL record layouts; this happens before the next map or mapset and at the end of the source,
// while the database is still open.
AsmSource asm_source;

namespace {

constexpr int16_t kMsgNoDatabase = 1;
constexpr int16_t kMsgStore = 2;
constexpr int16_t kMsgExists = 3;
constexpr int16_t kMsgRelate = 4;
constexpr int16_t kMsgLoading = 10;
constexpr int16_t kMsgNoMapsetLabel = 21;
constexpr int16_t kMsgEndBeforeStart = 170;
constexpr int16_t kMsgMappedStart = 172;
constexpr int16_t kMsgPendingFull = 179;
constexpr int16_t kSiteSymbolic = 2901;
constexpr int16_t kSitePending = 2902;

// The statement-position stand-ins the SQL core reaches through its binding.
int16_t storing() { return !syntax_only && asm_source.db ? 1 : 0; }
DB_HANDLE *database() { return asm_source.db; }
uint32_t last_construct() { return asm_source.last; }

// Gives the shared SQL code access to this loader's database, last construct and comment store.
// asmst_file_start installs it for each source.
const SqlBinding kBinding = [] {
  SqlBinding b;
  b.store_comment = asmst_store_comment;
  b.storing = storing;
  b.database = database;
  b.last_construct = last_construct;
  return b;
}();

// A relationship that has to wait, because the construct at its other end is stored only when the
// statement ends.
struct Pending {
  uint32_t record;
  DB_TYPE *relationship;
};

// A labelled field of the current map with its data length, kept in source order because the
// layout match adds up the lengths.
struct SymbolicField {
  uint32_t field;
  int16_t length;
};

// State carried from one statement to the next. A record number of 0 means that there is no such
// parent, and records below it are then noted as unresolved.
struct Store {
  uint32_t mapset = 0, unqualified_mapset = 0, map = 0, field = 0;
  // Each key is built from the one above it, so even a missing mapset or map needs a placeholder
  // here for its children's keys.
  char mapset_key[60] = {}, map_key[60] = {}, field_key[80] = {};
  // Numbers the unlabelled fields. A new map or mapset does not restart it; only bms10st_reset
  // does.
  int field_counter = 1;
  uint8_t map_extatt = 0;
  Pending pending[BMS_PENDING_MAX];
  int pending_count = 0;
  // Zero-terminated list from kp_getmem, owned here and released by free_candidates. Null means
  // that the current map has no buffers to compare, and then its fields are not collected either.
  uint32_t *candidates = nullptr;
  std::vector<SymbolicField> symbolic;
  int hex_length = 0;
  // The first digit of a hexadecimal pair that still waits for its second, or -1 when none waits.
  int hex_digit = -1;
};
Store st;

const char *type_name(DB_TYPE *t) {
  return t ? t->name : "";
}

std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[256] = {};
  if (rec) db_read(db, rec, key, nullptr, 0);
  return key;
}

// Returns 1 only when db_relate reports 1. Otherwise it reads both keys back for the message and
// returns 0, which the callers use to stop.
int16_t relate(DB_HANDLE *db, DB_TYPE *rel, uint32_t a, DB_TYPE *ta, uint32_t b, DB_TYPE *tb) {
  if (db_relate(db, rel, a, b) == 1) return 1;
  kp_msg(nullptr, 0, kMsgRelate, 7, type_name(ta), key_of(db, a).c_str(), type_name(tb), key_of(db, b).c_str(),
         type_name(rel));
  return 0;
}

std::string text_of(KP_SYMBOL *t) { return t && t->text ? t->text : ""; }

// The collected fields go together with the buffers, since they serve only for comparison with
// them.
void free_candidates() {
  if (st.candidates) kp_freemem(st.candidates);
  st.candidates = nullptr;
  st.symbolic.clear();
}

// Copies the database's zero-terminated result and frees it at once, so callers can query again or
// recurse while they walk the vector. A null relationship or record 0 gives an empty vector.
std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (!rel || !rec) return v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

DB_TYPE *type_of(DB_HANDLE *db, uint32_t rec) { return db_read(db, rec, nullptr, nullptr, 0); }

// Low byte first, whatever the machine's byte order: the bytes 10 and 0 give 10, and 255 and 255
// give -1.
int16_t read16(const uint8_t *p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// ---- source context ----

int16_t asmst_file_start(const char *name, const char *kind) {
  // Releases what an earlier source still holds before new lists and a new session are put into
  // asm_source.
  asmst_abandon();
  kp_maxsev = 0;
  kp_msg(nullptr, 0, kMsgLoading, 0, kind, name);
  snprintf(asm_source.name, sizeof asm_source.name, "%s", name);
  commonlx_text_mark(COMMONLX_TEXT_RESET);
  asm_source.constructs = kp_ocreate(1);
  asm_source.lines = kp_ocreate(1);
  sqlbind_set(&kBinding);
  sqlst_position = SqlstPosition{};
  // The line above has just cleared the whole position, so the lexer's history function must be
  // set again for every source.
  sqlst_position.history_map = asmblelx_history_map;
  if (!syntax_only) {
    db_setparam(6, 25);
    db_setparam(4, 10);
    asm_source.db = commonst_open_repository(&asm_source.session, repository);
    if (!asm_source.db) {
      asmst_abandon();
      return 0;
    }
    char upper[256];
    snprintf(upper, sizeof upper, "%s", name);
    for (char *p = upper; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    // Takes the part after the last backslash, or failing that after the last slash or colon, so
    // "c:\maps\acct.bms" is stored as ACCT.BMS.
    const char *base = strrchr(upper, '\\');
    if (!base) base = strrchr(upper, '/');
    if (!base) base = strrchr(upper, ':');
    base = base ? base + 1 : upper;
    char cut[20];  // the SourceFile name is cut to 19 characters
    const size_t n = strnlen(base, sizeof cut - 1);
    memcpy(cut, base, n);
    cut[n] = '\0';
    asm_source.source = commonst_source_file(asm_source.db, cut, 0, nullptr, nullptr);
    if (!asm_source.source) {
      asmst_abandon();
      return 0;
    }
    sqlst_db = asm_source.db;
    sqlst_context = asm_source.source;
    if (loader_input && loader_input->line == 0 && loader_input->column == 0)
      commonst_line_record(asm_source.db, 1, 0, asm_source.lines);
  }
  sqlst_publish_lists(asm_source.constructs, asm_source.lines, nullptr);
  kp_seterrfn(commonlx_report_syntax);
  // The flag makes this one call set the lexer up instead of reading a token. It must be cleared
  // again before the parse begins.
  asmblelx_initialise = 1;
  asmblelx_next_token();
  asmblelx_initialise = 0;
  // A severity of 10 means that the start failed, so everything opened so far is released and the
  // caller gets 0.
  if (kp_maxsev == 10) {
    asmst_abandon();
    return 0;
  }
  snprintf(asm_source.file_code, sizeof asm_source.file_code, "%s", current_file_code);
  asm_source.file_code_value = static_cast<int16_t>(atoi(asm_source.file_code));
  asm_source.last = 0;
  // Cleared again after the lexer's start, so that the first statement begins with no collected
  // text.
  commonlx_text_mark(COMMONLX_TEXT_RESET);
  asmblelx_in_string = 0;
  return 1;
}

uint32_t asmst_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                             KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                             int32_t line_start) {
  // The address of last is passed rather than its value, so that a stored comment can take its
  // place in the same chain as the statements.
  return sqlst_store_source_comment(asm_source.db, asm_source.source, &asm_source.last,
                                    asm_source.file_code_value, type, text, length, constructs, lines, line,
                                    column, start, end, line_start);
}

int16_t asmst_end_of_source(DB_HANDLE *db, KP_INPUT *stream) {
  if (db) {
    // Constructs still waiting are hung on the last construct, or on the source file when none was
    // stored. This must come before the lists are freed and the session is closed.
    commonst_chain_flush(db, asm_source.constructs, asm_source.last ? asm_source.last : asm_source.source);
    commonst_set_line_count(db, stream, asm_source.source);
  }
  kp_ofree(&asm_source.constructs);
  kp_ofree(&asm_source.lines);
  if (asm_source.session) commonst_close_repository(asm_source.session);
  // Clearing the handles lets asmst_abandon run afterwards without closing the session a second
  // time.
  asm_source.session = nullptr;
  asm_source.db = nullptr;
  sqlst_db = nullptr;
  return 0;
}

// Drops the source without flushing the chain or setting the line count. It is used on failed
// starts, before each new source and at the end of the run, so it must also work when nothing is
// open.
void asmst_abandon() {
  kp_ofree(&asm_source.constructs);
  kp_ofree(&asm_source.lines);
  if (asm_source.session) commonst_close_repository(asm_source.session);
  asm_source = AsmSource{};
  sqlst_db = nullptr;
  sqlst_publish_lists(nullptr, nullptr, nullptr);
}

// ---- statements ----

int16_t bms10st_take_start(KP_PIB *parser) {
  SqlstPosition &pos = sqlst_position;
  pos.start = commonst_position_stack(parser, nullptr, COMMONST_POS_START);
  // The history gives a position after the start when that line start has already been dropped:
  // with nothing older kept, 250 becomes 251. The check below reports this.
  pos.mapped_start = asmblelx_history_map(pos.start);
  if (pos.mapped_start > pos.start) kp_msg(nullptr, 0, kMsgMappedStart, 3, static_cast<long>(pos.start_line));
  return 0;
}

// A null token leaves the line and column of the previous call in place.
int16_t bms10st_token_start(KP_SYMBOL *token) {
  if (token) {
    sqlst_position.start_line = token->line;
    sqlst_position.start_column = token->column;
  }
  return 0;
}

int16_t bms10st_reset_start(KP_PIB *parser) {
  sqlst_position.start = sqlst_position.previous_end =
      commonst_position_stack(parser, nullptr, COMMONST_POS_PREV_END);
  return 0;
}

// Stores the finished statement and attaches the queued records to it. Returns the new construct,
// or 0 when none was made.
uint32_t bms10st_end_statement(DB_HANDLE *db, KP_PIB *parser, const char *kind, KP_OLIST *constructs,
                               KP_OLIST *lines) {
  if (kp_maxsev == 10) return 0;
  if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
    return 0;
  }
  SqlstPosition &pos = sqlst_position;
  // The queue is emptied here too, or the records of this statement would be attached to the next
  // one.
  if (pos.start > pos.end) {
    kp_msg(nullptr, 0, kMsgEndBeforeStart, 3);
    st.pending_count = 0;
    return 0;
  }
  char text[COMMONLX_TEXT_SIZE];
  char *t = commonlx_text_take(parser, text, sizeof text);
  if (!t) return 0;
  if (*t == ' ') ++t;
  pos.previous_end = pos.end;
  ConstructInfo info{};
  info.type = kind;
  info.text = t;
  // The length counts the terminating null, so "ABC" has length 4.
  info.length = static_cast<int16_t>(strlen(t) + 1);
  info.pending = constructs;
  info.lines = lines;
  info.start_line = pos.start;
  info.end_line = pos.end;
  info.chain_head = asm_source.source;
  info.previous = asm_source.last;
  info.file_code = asm_source.file_code_value;
  info.line = pos.start_line;
  info.column = pos.start_column;
  info.spare = static_cast<uint32_t>(pos.mapped_start);
  // The store can hand back the construct that was already last. Comparing with the saved value
  // keeps the queued records from being attached to that older statement.
  uint32_t previous = asm_source.last;
  uint32_t r = commonst_store_construct(db, info, COMMONST_STORE_CHAIN);
  if (r) asm_source.last = r;
  uint32_t construct = r && r != previous ? r : 0;
  if (construct) {
    for (int i = 0; i < st.pending_count; i++) {
      const Pending &e = st.pending[i];
      if (db_relate(db, e.relationship, construct, e.record) != 1)
        kp_msg(nullptr, 0, kMsgRelate, 7, kind, key_of(db, construct).c_str(), "", key_of(db, e.record).c_str(),
               type_name(e.relationship));
    }
  }
  // Emptied whether or not a construct was made, since the queue belongs to one statement only.
  st.pending_count = 0;
  return construct;
}

// A pair already queued counts as success and is not entered twice; the same record with another
// relationship is a separate entry. Record 0 and a full queue give 0.
int16_t bms10st_add_pending(uint32_t record, DB_TYPE *relationship) {
  if (!record) return 0;
  for (int i = 0; i < st.pending_count; i++)
    if (st.pending[i].record == record && st.pending[i].relationship == relationship) return 1;
  if (st.pending_count >= BMS_PENDING_MAX) {
    kp_msg(nullptr, 0, kMsgPendingFull, 7, BMS_PENDING_MAX, kSitePending);
    return 0;
  }
  st.pending[st.pending_count++] = {record, relationship};
  return 1;
}

// ---- mapsets, maps, fields ----

uint32_t bms10st_mapset(DB_HANDLE *db, KP_SYMBOL *label, const uint8_t attributes[2]) {
  if (kp_maxsev == 10) return 0;
  if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
    return 0;
  }
  const auto &m = ConstructModel;
  // The previous map has to be compared now, because the match needs st.map and its fields, which
  // are replaced below.
  bms10st_end_map(db);
  st.map = 0;
  if (!label) {
    st.mapset = st.unqualified_mapset = 0;
    // The placeholder keys contain the file code, and maps and fields that follow build their own
    // keys on them.
    commonst_join_words(st.mapset_key, sizeof st.mapset_key, 2, "missingMapsetName", asm_source.file_code);
    commonst_join_words(st.map_key, sizeof st.map_key, 2, "missingMap", st.mapset_key);
    // The missing label is reported except when the first attribute byte is 'F'.
    if (attributes[0] != 'F')
      kp_msg(nullptr, 0, kMsgNoMapsetLabel, 7, asm_source.name, static_cast<long>(sqlst_position.start_line),
             sqlst_position.start_column);
    return 0;
  }
  std::string name = text_of(label);
  uint32_t unq = commonst_find_or_store_resolving(db, m.UnqualifiedBMSMapset, name.c_str(), nullptr, 0);
  if (!unq) return 0;
  st.unqualified_mapset = unq;
  commonst_join_words(st.mapset_key, 41, 2, name.c_str(), asm_source.file_code);
  // Until a map statement comes, fields are keyed under this placeholder.
  commonst_join_words(st.map_key, sizeof st.map_key, 2, "missingMap", st.mapset_key);
  // A mapset already in the repository is reported and left as it is.
  if (db_find(db, m.BMSMapset, st.mapset_key, nullptr, 0)) {
    kp_msg(nullptr, 0, kMsgExists, 7, st.mapset_key, type_name(m.BMSMapset));
    return 0;
  }
  uint32_t rec = db_store(db, m.BMSMapset, st.mapset_key, attributes, 2);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStore, 7, st.mapset_key, type_name(m.BMSMapset));
    return 0;
  }
  st.mapset = rec;
  // Queued before the relationships are made, so the statement still declares the mapset if one of
  // them fails and 0 is returned.
  bms10st_add_pending(rec, m.declares);
  if (!relate(db, m.hasInstances, unq, m.UnqualifiedBMSMapset, rec, m.BMSMapset)) return 0;
  if (!relate(db, m.contains, asm_source.source, m.SourceFile, rec, m.BMSMapset)) return 0;
  return rec;
}

uint32_t bms10st_map(DB_HANDLE *db, KP_SYMBOL *label, const uint8_t attributes[5]) {
  if (kp_maxsev == 10) return 0;
  if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
    return 0;
  }
  const auto &m = ConstructModel;
  // As for a mapset, the map before this one is finished while its record and fields are still
  // current.
  bms10st_end_map(db);
  st.map = 0;
  if (!label) {
    commonst_join_words(st.map_key, sizeof st.map_key, 2, "missingMap", st.mapset_key);
    return 0;
  }
  std::string name = text_of(label);
  uint32_t unq = commonst_find_or_store_resolving(db, m.UnqualifiedBMSMap, name.c_str(), nullptr, 0);
  if (!unq) return 0;
  commonst_join_words(st.map_key, sizeof st.map_key, 2, name.c_str(), st.mapset_key);
  if (db_find(db, m.BMSMap, st.map_key, nullptr, 0)) {
    kp_msg(nullptr, 0, kMsgExists, 7, st.map_key, type_name(m.BMSMap));
    return 0;
  }
  uint32_t rec = db_store(db, m.BMSMap, st.map_key, attributes, 5);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStore, 7, st.map_key, type_name(m.BMSMap));
    return 0;
  }
  st.map = rec;
  // Kept for bms10st_match_layout, where this byte decides the space between the fields.
  st.map_extatt = attributes[4];
  bms10st_add_pending(rec, m.declares);
  // The search needs the mapset's unqualified name to rule out maps of the same name in other
  // mapsets. It must run before the fields arrive, because they are collected only if candidates
  // exist.
  if (st.unqualified_mapset) st.candidates = bms10st_buffer_candidates(db, unq, st.unqualified_mapset);
  if (!relate(db, m.hasInstances, unq, m.UnqualifiedBMSMap, rec, m.BMSMap)) return 0;
  if (st.mapset) {
    if (!relate(db, m.defines, st.mapset, m.BMSMapset, rec, m.BMSMap)) return 0;
  } else {
    // The map record stays, with its parent noted as unresolved. With st.map at 0 its fields take
    // the unresolved path as well, and no buffer is compared.
    st.map = 0;
    commonst_relate_unresolved(db, m.BMSMap, rec, st.map_key, m.defines);
  }
  return rec;
}

uint32_t bms10st_field(DB_HANDLE *db, KP_SYMBOL *label, const uint8_t attributes[BMS_FIELD_SIZE]) {
  if (kp_maxsev == 10) return 0;
  if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
    return 0;
  }
  const auto &m = ConstructModel;
  std::string name;
  uint32_t unq = 0;
  if (!label) {
    // An unlabelled field is named by its number, "1", then "2", and gets no unqualified record,
    // so it takes no part in the symbolic map.
    name = std::to_string(st.field_counter++);
  } else {
    name = text_of(label);
    unq = db_find(db, m.UnqualifiedBMSField, name.c_str(), nullptr, 0);
    if (!unq) unq = db_store(db, m.UnqualifiedBMSField, name.c_str(), nullptr, 0);
    if (!unq) {
      kp_msg(nullptr, 0, kMsgStore, 7, name.c_str(), type_name(m.UnqualifiedBMSField));
      return 0;
    }
  }
  commonst_join_words(st.field_key, sizeof st.field_key, 2, name.c_str(), st.map_key);
  if (db_find(db, m.BMSField, st.field_key, nullptr, 0)) {
    kp_msg(nullptr, 0, kMsgExists, 7, st.field_key, type_name(m.BMSField));
    return 0;
  }
  uint32_t rec = db_store(db, m.BMSField, st.field_key, attributes, BMS_FIELD_SIZE);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStore, 7, st.field_key, type_name(m.BMSField));
    return 0;
  }
  st.field = rec;
  bms10st_add_pending(rec, m.declares);
  if (unq) {
    // The length is read from the attribute bytes at BMS_FIELD_LENGTH. Fields must be added in
    // source order, as each offset follows from the lengths before it.
    if (st.candidates) bms10st_add_symbolic_field(rec, read16(attributes + BMS_FIELD_LENGTH));
    if (!relate(db, m.hasInstances, unq, m.UnqualifiedBMSField, rec, m.BMSField)) return 0;
  }
  if (st.map) {
    if (!relate(db, m.defines, st.map, m.BMSMap, rec, m.BMSField)) return 0;
  } else {
    st.field = 0;
    commonst_relate_unresolved(db, m.BMSField, rec, st.field_key, m.defines);
  }
  return rec;
}

int16_t bms10st_initial(DB_HANDLE *db, KP_SYMBOL *token, char *buffer, int16_t size) {
  if (!token || !token->text || !buffer || size < 1) return 0;
  // The literal is stored from the token text as it stands; the quotes are removed only from the
  // local copy made below.
  if (db)
    if (uint32_t lit = commonst_store_literal(db, token->text)) bms10st_add_pending(lit, ConstructModel.references);
  char text[ASMBLELX_TOKEN_SIZE];
  snprintf(text, sizeof text, "%s", token->text);
  int16_t len = static_cast<int16_t>(strlen(text));
  commonlx_unquote(text, &len);
  // One place is kept for the terminating null, so a size of 5 holds four characters.
  if (len > size - 1) len = static_cast<int16_t>(size - 1);
  memcpy(buffer, text, len);
  buffer[len] = 0;
  return 1;
}

int16_t bms10st_hex_initial(DB_HANDLE *db, KP_SYMBOL *token, int16_t finish, char *buffer, int16_t size) {
  if (!buffer || size < 1) return 0;
  // A null token marks the two ends of a constant: with finish 0 it empties the buffer, otherwise
  // it stores the collected text as a literal. Tokens between the two calls append to the same
  // buffer. A single digit left over is dropped at either end.
  if (!token) {
    if (!finish) {
      buffer[0] = 0;
      st.hex_length = 0;
    } else if (st.hex_length > 0 && db) {
      if (uint32_t lit = commonst_store_literal(db, buffer)) bms10st_add_pending(lit, ConstructModel.references);
    }
    st.hex_digit = -1;
    return 1;
  }
  for (const char *p = token->text ? token->text : ""; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'A' && *p <= 'F')
      v = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f')
      v = *p - 'a' + 10;
    else
      continue;  // quotes and other characters are no digits
    // The first digit waits in st, not in a local, so a pair may be split over two tokens. C
    // followed by 1 gives 12 * 16 + 1 = 193.
    if (st.hex_digit < 0) {
      st.hex_digit = v;
      continue;
    }
    // Keeps room for the null; pairs that no longer fit are read but not stored.
    if (st.hex_length + 1 < size) {
      buffer[st.hex_length++] = static_cast<char>(st.hex_digit * 16 + v);
      buffer[st.hex_length] = 0;
    }
    st.hex_digit = -1;
  }
  return 1;
}

// ---- symbolic maps ----

uint32_t *bms10st_buffer_candidates(DB_HANDLE *db, uint32_t map, uint32_t mapset) {
  const auto &m = ConstructModel;
  st.symbolic.clear();
  std::vector<uint32_t> found;
  // True when the construct names a different mapset, which means that it uses another map of the
  // same name. A construct that names no mapset is accepted.
  auto other_mapset = [&](uint32_t rec, DB_TYPE *rel) {
    for (uint32_t r : related(db, rel, rec))
      if (type_of(db, r) == m.UnqualifiedBMSMapset && r != mapset) return true;
    return false;
  };
  // A receive fills its buffer, so the buffer is looked for among the items the construct
  // modifies. Only the first data field found is taken.
  for (uint32_t r : related(db, m.receives->inverse, map)) {
    if (type_of(db, r) != m.Construct || other_mapset(r, m.references)) continue;
    for (uint32_t d : related(db, m.modifies, r))
      if (type_of(db, d) == m.DataField) {
        found.push_back(d);
        break;
      }
  }
  // A send only reads its buffer, so here the search goes through the referenced items.
  for (uint32_t r : related(db, m.sends->inverse, map)) {
    if (type_of(db, r) != m.Construct || other_mapset(r, m.references)) continue;
    for (uint32_t d : related(db, m.references, r))
      if (type_of(db, d) == m.DataField) {
        found.push_back(d);
        break;
      }
  }
  // Null rather than an empty list, because callers test the pointer to decide whether fields are
  // worth collecting.
  if (found.empty()) return nullptr;
  auto *list = static_cast<uint32_t *>(kp_getmem(static_cast<int>((found.size() + 1) * sizeof(uint32_t))));
  for (size_t i = 0; i < found.size(); i++) list[i] = found[i];
  list[found.size()] = 0;
  return list;
}

int16_t bms10st_add_symbolic_field(uint32_t field, int16_t length) {
  st.symbolic.push_back({field, length});
  return 1;
}

// Climbs from an item to the outermost group that contains it, following the first group at each
// step. An item that cannot be read or has length 0 is returned unchanged.
uint32_t bms10st_buffer_root(DB_HANDLE *db, uint32_t item) {
  uint8_t data[DF_SIZE] = {};
  if (!db_read(db, item, nullptr, data, DF_SIZE)) return item;
  if (read16(data + DF_LENGTH) == 0) return item;
  uint32_t at = item;
  for (;;) {
    std::vector<uint32_t> groups = related(db, ConstructModel.hasMember->inverse, at);
    if (groups.empty()) return at;
    at = groups[0];
  }
}

// Gathers everything below a record, and whatever redefines it or is redefined by it, into the
// tree. Redefinitions are followed in both directions, so the same items come up again and again;
// the tree lookup is what ends the recursion.
int16_t bms10st_collect_layout(DB_HANDLE *db, uint32_t record, KP_TREE tree) {
  const auto &m = ConstructModel;
  std::vector<uint32_t> next = related(db, m.hasMember, record);
  for (uint32_t r : related(db, m.isRedefinedBy, record)) next.push_back(r);
  for (uint32_t r : related(db, m.isRedefinedBy->inverse, record)) next.push_back(r);
  for (uint32_t r : next) {
    char key[256] = {};
    uint8_t data[DF_SIZE] = {};
    if (!db_read(db, r, key, data, DF_SIZE)) continue;
    // The first two words of the key and the record.
    std::string k = key;
    size_t sp = k.find(' ');
    if (sp != std::string::npos) sp = k.find(' ', sp + 1);
    if (sp != std::string::npos) k.resize(sp);
    // The record number makes the shortened key unique: record 255 adds "-000000ff".
    char id[16];
    snprintf(id, sizeof id, "-%08x", r);
    k += id;
    if (kp_tfind(tree, k.c_str())) continue;
    LayoutEntry e{};
    e.item = r;
    // The cast undoes the sign of read16, so an offset of 40000 does not become negative.
    e.offset = static_cast<uint16_t>(read16(data + DF_OFFSET));
    e.length = static_cast<uint16_t>(read16(data + DF_LENGTH));
    e.occurs = static_cast<uint16_t>(read16(data + DF_OCCURS));
    e.level = read16(data + DF_LEVEL);
    // Descends only after the entry is in the tree, or a redefinition could lead back here without
    // end.
    if (kp_tstore(tree, k.c_str(), &e, sizeof e, 0)) bms10st_collect_layout(db, r, tree);
  }
  return 1;
}

// Checks the collected fields against one record layout and relates fields to items only if the
// whole layout fits. The first field's data must start at offset 15, or 19 when p is 4, and each
// next field starts its predecessor's length plus 3 + p later. With lengths 10 and 5 and p at 0,
// the data must start at 15 and 28.
int16_t bms10st_match_layout(DB_HANDLE *db, KP_TREE tree) {
  char c = static_cast<char>(st.map_extatt);
  const int32_t p = c == 'Y' || c == 'y' || c == 'M' || c == 'm' ? 4 : 0;
  KP_OLIST *list = kp_ocreate(1);
  char key[32];
  // The tree runs by item name, but the comparison needs the items by offset, so they are put into
  // a list under keys made from offset, level and item.
  for (KP_TNODE *n = kp_tfirst(tree); n; n = kp_tnext(n)) {
    const LayoutEntry &e = *static_cast<const LayoutEntry *>(n->data);
    cobofset_layout_key(key, e.offset, e.level, e.item);
    kp_oinsert(list, key, &e, sizeof e);
  }
  cobofset_expand_occurs(list);
  const int32_t base = 15 + p;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  bool match = true;
  KP_ONODE *n = kp_ofirst(list);
  auto entry = [](KP_ONODE *x) { return static_cast<const LayoutEntry *>(x->data); };
  while (n && entry(n)->offset < base) n = kp_onext(n);
  // An item must start exactly at the base; one that merely spans it is not enough.
  if (!n || entry(n)->offset != base) match = false;
  int32_t d = 0;
  for (size_t f = 0; match && f < st.symbolic.size(); f++) {
    const SymbolicField &field = st.symbolic[f];
    // The first field has already been placed by the search above. For later fields the items in
    // the gap are skipped, and one must then start exactly at d.
    if (f > 0) {
      while (n && entry(n)->offset - base < d) n = kp_onext(n);
      if (!n || entry(n)->offset - base != d) {
        match = false;
        break;
      }
    }
    // Every item that starts inside the field's data is paired with it, so a group and its parts
    // are all related. A first field of length 10 takes offsets 15 to 24 when p is 0.
    while (n && entry(n)->offset - base >= d && entry(n)->offset - base < d + field.length) {
      pairs.push_back({field.field, entry(n)->item});
      n = kp_onext(n);
    }
    d += field.length + 3 + p;
  }
  // Nothing of the area may lie after the last field's data.
  if (match && n) match = false;
  kp_ofree(&list);
  if (!match) return 0;
  // A field and item already paired through another buffer (an input and an output record
  // redefining each other) are related once.
  for (const auto &pr : pairs)
    if (db_isrel(db, ConstructModel.hasSymbolicField, pr.first, pr.second) != 2)
      commonst_relate_checked(db, ConstructModel.hasSymbolicField, pr.first, pr.second, 7, kSiteSymbolic);
  return 1;
}

// db_isrel gives 2 for a pair that is related, 1 for one that is not.
int16_t bms10st_end_map(DB_HANDLE *db) {
  // Tells whether a comparison was made, not whether a buffer matched.
  int16_t examined = 0;
  const auto &m = ConstructModel;
  if (db && st.map && st.candidates && !st.symbolic.empty()) {
    examined = 1;
    // Each buffer gets its own tree, destroyed whether it fits or not. A buffer already related to
    // the map is not compared again.
    auto try_buffer = [&](uint32_t r) {
      if (!r || db_isrel(db, m.hasSymbolicBuffer, st.map, r) == 2) return false;
      KP_TREE tree = kp_tinit();
      bms10st_collect_layout(db, r, tree);
      bool ok = bms10st_match_layout(db, tree) == 1;
      kp_tdestroy(tree);
      if (ok) commonst_relate_checked(db, m.hasSymbolicBuffer, st.map, r, 7, kSiteSymbolic);
      return ok;
    };
    for (uint32_t *c = st.candidates; *c; ++c) {
      uint32_t root = bms10st_buffer_root(db, *c);
      if (!root || db_isrel(db, m.hasSymbolicBuffer, st.map, root) == 2) continue;
      // Redefinitions are tried only once the root itself fits; they are how an input and an
      // output record share one area.
      if (!try_buffer(root)) continue;
      for (uint32_t r : related(db, m.isRedefinedBy, root)) try_buffer(r);
      for (uint32_t r : related(db, m.isRedefinedBy->inverse, root)) try_buffer(r);
    }
  }
  // Done on every path, so the next map starts with no buffers or fields, and a second call finds
  // nothing to compare and returns 0.
  free_candidates();
  return examined;
}

int16_t bms10st_end_of_source(DB_HANDLE *db, KP_INPUT *stream) {
  // The last map has no following statement to finish it, and the call after this closes the
  // database.
  bms10st_end_map(db);
  return asmst_end_of_source(db, stream);
}

void bms10st_reset() {
  // Must come before st is replaced, or the pointer to the candidate list would be lost.
  free_candidates();
  st = Store{};
  strcpy(st.mapset_key, "missingMapset");
  commonst_join_words(st.mapset_key, sizeof st.mapset_key, 2, "missingMapset", asm_source.file_code);
  commonst_join_words(st.map_key, sizeof st.map_key, 2, "missingMap", st.mapset_key);
}

int bms10st_run_loader(int argc, char **argv, FileStartFn start, KP_ACTFN action) {
  int result = 1;
  if (FileListSpec *spec = commonml_parse_options(argc, argv)) {
    // The result stays 1 when the options cannot be parsed, and the clean-up below runs in that
    // case too.
    result = commonml_load_files(COMMONML_LOAD, spec, argv, start, asmblelx_next_token, action);
    kp_freemem(spec);
  }
  // The source context goes first, because bms10st_reset builds its placeholder keys from the file
  // code held there.
  asmst_abandon();
  bms10st_reset();
  asmblelx_reset();
  return result;
}
