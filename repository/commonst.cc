// Construct store and reporting record operations (see commonst.h).
#include "commonst.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "access.h"
#include "loader.h"
#include "platform/plat_signal.h"
#include "platform/plat_yield.h"
#include "runtime/kpmatch.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "runtime/kptrace.h"
#include "velt.h"

// Writes what a parser finds in a source into a record database as linked records. A load starts
// with commonst_open_repository, which marks the database in use, and ends with
// commonst_close_repository, which takes the mark off. Between them commonst_source_file sets
// current_file_code, commonst_line_record enters each line under that code, and
// commonst_store_construct looks the line up and chains constructs in source order, so the calls
// must come in that order. The progress of a load sits in variables of this file, so one load runs
// at a time. The checked record operations near the end report failures with a severity and a call
// site.
char current_file_code[20];
int16_t construct_nesting = 0;

namespace {

// Message numbers.
enum : int16_t {
  kMsgNoDatabase = 1,
  kMsgStoreMark = 2,
  kMsgRelateMark = 4,
  kMsgUnmark = 11,
  kMsgLoaded = 62,
  kMsgSamePosition = 154,
  kMsgNoLine = 155,
  kMsgJoinSize = 156,
  kMsgJoinFull = 157,
  kMsgKeyLine = 158,
  kMsgKeyColumn = 159,
  kMsgKeyCode = 160,
  kMsgNoStream = 161,
  kMsgBadCommand = 162,
  kMsgInUse = 214,
  kMsgMarkFailed = 216,
  kMsgInterrupted = 986,
  kMsgRelate = 652,
  kMsgNullA = 653,
  kMsgNullB = 654,
  kMsgNullRel = 655,
  kMsgNoRepository = 656,
  kMsgNullType = 659,
  kMsgNullKey = 660,
  kMsgStore = 661,
  kMsgFind = 662,
  kMsgStoreOrFind = 663,
  kMsgFindOrStore = 664,
  kMsgReadLocked = 667,
  kMsgModify = 668,
  kMsgCounterLimit = 981,
  kMsgLineCountLimit = 982,
  kMsgNameTooLong = 980,
};

// Limits of the 16-bit values the records keep.
constexpr int32_t kCodeMax = 32767;        // a LastCode counter (signed decimal codes)
constexpr int32_t kLineCountMax = 65535;   // the line count of a SourceFile

constexpr int kKeyBuf = 256;

DB_HANDLE *load_db = nullptr;   // construct database whose in-use marker this run set
PlatIdleFn saved_poll = nullptr;  // poll hook in place before the marker was set
int interrupted = 0;              // the signal that cut this run's load, or 0
KP_TREE type_cache = nullptr;   // ConstructType key -> record key
// Both system keys are database keys looked up on demand and kept until commonst_reset; 0 means
// not looked up yet or not found.
uint32_t unknown_key = 0;       // SystemInfo "UNKNOWN"
uint32_t missing_key = 0;       // SystemInfo "MISSINGCOMPONENT"
// Set when a construct is stored without a chain head. The next construct chained with a head then
// starts from that head instead of from the last construct.
bool chain_start = false;
std::string type_key_text;  // kept between stores so that its room is reused

// A file context that was left for another, with the last construct chained in it, so that the
// chain can go on from there when the context comes back.
struct SavedContext {
  int16_t id;
  uint32_t last;
};
// File code of the context now being stored; 0 before the first construct that has a program code.
int16_t context_id = 0;
uint32_t context_last = 0;
std::vector<SavedContext> contexts;

// Start offsets of the last three tokens. Three are needed because the previous token must still
// be known while the newest entry is a lookahead token.
int32_t starts[3];  // newest, previous, oldest
int32_t ends[3];

// Records hold the low byte first whatever the machine's own order: 0x1234 is written as 0x34,
// 0x12. get16 reads the same order back.
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

const char *type_name(DB_TYPE *t) { return t ? t->name : nullptr; }

// Whether a construct type is named UNKNOWN in any letter case (as kp_stricmp compares), without
// the copies that kp_stricmp makes for every construct.
bool is_unknown_type(const char *type) {
  static constexpr char kName[] = "UNKNOWN";
  // The bound counts the terminating zero, so a longer name such as UNKNOWNS fails at the eighth
  // character, and a shorter one fails at its own terminator before anything behind it is read.
  for (size_t i = 0; i < sizeof kName; ++i) {
    char c = type[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

// The node's data is copied out rather than read through a cast pointer, which keeps clear of
// alignment and aliasing rules.
uint32_t node_key(const KP_ONODE *n) {
  uint32_t k;
  memcpy(&k, n->data, sizeof k);
  return k;
}

void clear_cache() {
  if (type_cache) kp_tdestroy(type_cache);
  type_cache = nullptr;
}

// Decimal texts written in place (the keys of every construct and line are made here): v in
// decimal at p, at least width characters with zeros after the sign (as printf's "%0*ld"); the
// end of the text, not terminated.
char *put_decimal(char *p, long v, int width = 0) {
  // The sign is removed in unsigned arithmetic because negating the smallest long would overflow.
  unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  char text[24];
  char *const end = text + sizeof text;
  char *s = end;
  do {
    *--s = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  // The sign counts towards the width, so -5 at width 3 gives "-05" and 5 gives "005".
  const long digits = width - (v < 0 ? 1 : 0);
  while (end - s < digits && s > text + 1) *--s = '0';
  if (v < 0) *--s = '-';
  memcpy(p, s, static_cast<size_t>(end - s));
  return p + (end - s);
}

// The keys below fit their buffers whatever the values (at most 17 and 11 characters).
void sequence_key(char *buf, size_t, int32_t line, int16_t column) {
  *put_decimal(put_decimal(buf, line, 10), column, 3) = '\0';
}
void line_key(char *buf, size_t, int32_t line) { *put_decimal(buf, line, 10) = '\0'; }

// Stops an operation before it reaches the database when type or key is null. The message has
// severity 5, whatever severity the caller chose for a failure of the operation itself.
bool argument_check(DB_TYPE *type, const char *key, int16_t site) {
  if (!type) {
    kp_msg(nullptr, 0, kMsgNullType, 5, site);
    return false;
  }
  if (!key) {
    kp_msg(nullptr, 0, kMsgNullKey, 5, site);
    return false;
  }
  return true;
}

// Reads db_state at the moment of the call, so it must follow the failed operation directly,
// before another database call changes the state.
void report(int16_t number, int16_t sev, DB_TYPE *type, const char *key, int16_t site) {
  kp_msg(nullptr, 0, number, sev, type_name(type), key, static_cast<int>(db_state), site);
}

// Call sites of the store's own record operations.
enum : int16_t {
  // The values below count up from this one and appear in messages, so a new site put in the
  // middle renumbers those after it.
  kSiteSourceStore = 301,
  kSiteCodeStore,
  kSiteCodeRelate,
  kSiteTypeStore,
  kSiteTypeRelate,
  kSiteCounterModify,
  kSiteCounterStore,
  kSiteLineCountRead,
  kSiteLineCountModify,
  kSiteLineStore,
  kSiteConstructStore,
  kSiteConstructType,
  kSiteUnknownRelate,
  kSiteIdentifies,
  kSiteAppearsAs,
  kSiteExpansionStore,
  kSiteCopybookFind,
  kSiteExpandedTo,
  kSiteChainAppend,
  kSiteChainFlush,
  kSiteFoundConstruct,
  kSiteMerge,
  kSiteCoded,
  kSiteDeclares,
  kSiteParagraph,
};

// Removes the missing-component mark of a record; message 11 when that fails.
bool unmark(DB_HANDLE *db, DB_TYPE *type, const char *key) {
  // A record that cannot be found counts as a failure as well, and gives the same message as a
  // mark that cannot be removed.
  uint32_t rec = db_find(db, type, key, nullptr, 0);
  if (rec && db_unrel(db, ConstructModel.are, missing_key, rec)) return true;
  kp_msg(nullptr, 0, kMsgUnmark, 7, type_name(ConstructModel.SystemInfo), "MISSINGCOMPONENT", type_name(type), key,
         type_name(ConstructModel.are));
  return false;
}

// Once the first key is known the look-ups are skipped; commonst_reset sets both keys to 0 so that
// another database is searched again.
void find_system_records(DB_HANDLE *db) {
  if (unknown_key) return;
  unknown_key = db_find(db, ConstructModel.SystemInfo, "UNKNOWN", nullptr, 0);
  missing_key = db_find(db, ConstructModel.SystemInfo, "MISSINGCOMPONENT", nullptr, 0);
}

}  // namespace

// ---- opening and closing a load ------------------------------------------------------------

namespace {

const char *signal_name(int sig) { return sig == 2 ? "Ctrl-C (SIGINT)" : sig == 15 ? "SIGTERM" : "a signal"; }

// Keeps and reports the first signal; later ones are ignored. The stored number stays available
// through commonst_interrupted until commonst_reset.
void report_interrupt(int sig) {
  if (interrupted) return;
  interrupted = sig;
  const char *name = loader_source_name[0] ? loader_source_name : "the current source";
  kp_msg(nullptr, 0, kMsgInterrupted, 10, signal_name(sig), name);
}

// The record database's yields poll here while the marker is set: an interrupt recorded by the
// signal handler becomes a severity-10 message, which ends the parse and the run at the next
// point that looks at the severity; the end of the run then clears the marker.
void poll_interrupt() {
  if (int sig = plat_signal_take()) report_interrupt(sig);
}

void report_mark_failure(DB_HANDLE *db, bool set) {
  // The state is copied first, since the calls that build the message could change db_state. State
  // 23 while setting is told as the database being in use; other states are given with their text
  // and number.
  uint16_t state = db_state;
  if (set && state == 23)
    kp_msg(nullptr, 0, kMsgInUse, 10, db->name);
  else
    kp_msg(nullptr, 0, kMsgMarkFailed, 10, set ? "set" : "clear", db->name, access_state_text(state),
           static_cast<int>(state));
}

}  // namespace

namespace {
// Declared ahead because closing a load must empty the key memo, which is defined further down
// with the record operations.
void forget_keys();
}  // namespace

// Returns the construct database, or null on failure. When the marker cannot be set, the session
// stays in *cell for the caller to close; when the model cannot be bound, the session is closed
// here and *cell becomes null. A caller must therefore look at *cell, not just at the result, to
// know whether it still has a session.
DB_HANDLE *commonst_open_repository(RepoSession **cell, const char *name) {
  // The construct model is bound once the marker is set: the load's handle then keeps what the
  // binding's look-ups read of the bucket chains, which its stores walk again.
  RepoSession *s = access_open_unbound(name);
  if (cell) *cell = s;
  if (!s) {
    uint16_t state = db_state;
    kp_msg(nullptr, 0, kMsgNoRepository, 8, name ? name : "", access_state_text(state),
           static_cast<int>(state));
    return nullptr;
  }
  DB_HANDLE *db = s->construct;
  if (!db) return nullptr;
  // While the marker is set an interrupt must not end the program before it is cleared: the
  // handler is in place before the marker is written.
  plat_signal_install();
  if (!db_inuse(db, 1)) {
    report_mark_failure(db, true);
    velt_bind_model(db);  // the session the caller closes is bound as access_open leaves it
    // commonst_end_update and commonst_fatal_release act on load_db, so leaving it null keeps them
    // from clearing a marker that this run did not set.
    load_db = nullptr;
    // Collects a signal that arrived since the handler was installed, before the handler goes away
    // and the signal would be lost.
    poll_interrupt();
    plat_signal_uninstall();
    return nullptr;
  }
  load_db = db;
  // The hook that was in place is kept, because commonst_end_update has to put it back.
  saved_poll = plat_yield_set_poll(poll_interrupt);
  if (!velt_bind_model(db)) {
    // Clearing the marker and closing the session can change db_state, so the reason for the
    // failed binding is saved before both.
    uint16_t state = db_state;
    // Must come before access_close, since it still writes through the database handle that
    // belongs to the session.
    commonst_end_update();
    access_close(s);
    if (cell) *cell = nullptr;
    kp_msg(nullptr, 0, kMsgNoRepository, 8, name ? name : "", access_state_text(state),
           static_cast<int>(state));
    return nullptr;
  }
  return db;
}

int16_t commonst_close_repository(RepoSession *session) {
  // With a null database and mode 0 this stores nothing and frees the cache of construct types,
  // unless the severity is already 10, when the call returns first.
  commonst_store_construct(nullptr, ConstructInfo{}, 0);
  forget_keys();
  // The marker is cleared while the session is still open; after access_close the handle in
  // load_db could not be used.
  commonst_end_update();
  if (session) access_close(session);
  return 0;
}

namespace {

// Writes the pages a cache (BUFFERCOUNT) still holds, so the file is complete before the marker
// says the load has finished; false when a page could not be written (the marker then stays).
bool write_cached_pages(DB_HANDLE *db) {
  bool written = true;
  if (db->cache) {
    uint16_t keep = db_state;
    // db_flush is judged by the state it leaves, so the state is zeroed first. On success the
    // earlier state is put back; on failure the new one stays for report_mark_failure to show.
    db_state = 0;
    db_flush(db);
    written = db_state == 0;
    if (written) db_state = keep;
  }
  return written;
}

}  // namespace

// Ends the update phase: flush, clear the marker, then give back the poll hook and the signal
// handler. A second call does nothing because load_db is already null.
void commonst_end_update() {
  if (!load_db) return;
  // The order of the two tests matters: when the pages cannot be written, db_inuse is not called
  // and the marker stays, showing that the load did not finish.
  if (!write_cached_pages(load_db) || !db_inuse(load_db, 0)) report_mark_failure(load_db, false);
  load_db = nullptr;
  // An interrupt that came after the last yield still ends the run.
  poll_interrupt();
  plat_yield_set_poll(saved_poll);
  saved_poll = nullptr;
  plat_signal_uninstall();
}

int commonst_interrupted() { return interrupted; }

// Does nothing outside a load, because the signal handler and the poll belong to the time the
// marker is set.
void commonst_poll_interrupt() {
  if (load_db) poll_interrupt();
}

int commonst_fatal_release() {
  if (!load_db) return 0;
  DB_HANDLE *db = load_db;
  // Cleared before the work starts, so that a further failure on the way that leads back here
  // returns at once. No message is issued; the result is 1 when the pages were written and the
  // marker cleared, otherwise 0.
  load_db = nullptr;
  return write_cached_pages(db) && db_inuse(db, 0);
}

// ---- sources, codes and lines --------------------------------------------------------------

uint32_t commonst_source_file(DB_HANDLE *db, const char *name, int16_t lines, const char *, int16_t *reuse) {
  if (kp_maxsev == 10) return 0;
  if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
    return 0;
  }
  if (!name) return 0;
  // On entry a nonzero *reuse permits taking over a source that is already loaded. On return it is
  // 1 when that happened and 0 when the source is new or was a placeholder.
  int16_t taken_over = reuse ? *reuse : 0;
  find_system_records(db);
  VeltModel &m = ConstructModel;
  // Three cases follow. No record: one is stored. A record marked as missing: the mark is removed
  // and the placeholder becomes the real source. A record without the mark: the source was loaded
  // before, and it is refused or taken over.
  uint32_t file = db_find(db, m.SourceFile, name, nullptr, 0);
  if (!file) {
    uint8_t data[2];
    put16(data, static_cast<uint16_t>(lines));
    file = commonst_store_checked(db, m.SourceFile, name, data, 2, 7, kSiteSourceStore);
    if (!file) return 0;
  } else if (!commonst_is_missing(db, file)) {
    if (!taken_over) {
      kp_msg(nullptr, 0, kMsgLoaded, 5, name);
      if (reuse) *reuse = 0;
      return 0;
    }
    if (reuse) *reuse = 1;
    // A source taken over keeps the code it was granted earlier, so the line and construct keys
    // built from current_file_code match the records already stored.
    if (uint32_t *codes = db_findrel(db, m.isGranted, file)) {
      char key[kKeyBuf];
      // The key is copied only when it fits the 20 bytes of current_file_code with its terminator.
      if (codes[0] && db_read(db, codes[0], key, nullptr, 0) && strlen(key) < sizeof current_file_code)
        strcpy(current_file_code, key);
      db_freeresult(codes);
    }
    return file;
  } else if (!unmark(db, m.SourceFile, name)) {
    return 0;
  }
  if (reuse) *reuse = 0;
  // Emptied before a new code is drawn, so that a failure does not leave the previous source's
  // code for the next keys.
  current_file_code[0] = '\0';
  if (!commonst_next_code(db, "SourceFile", current_file_code, sizeof current_file_code)) return 0;
  uint32_t code = commonst_store_checked(db, m.FileCode, current_file_code, nullptr, 0, 7, kSiteCodeStore);
  if (!code || !commonst_relate_checked(db, m.isGranted, file, code, 7, kSiteCodeRelate)) return 0;
  // Many sources share one file type, so the record is looked up before it is stored, unlike the
  // file code, which must be new.
  uint32_t type = commonst_find_or_store_checked(db, m.FileType, file_type, nullptr, 0, 7, kSiteTypeStore);
  if (!type || !commonst_relate_checked(db, m.identifies, type, file, 7, kSiteTypeRelate)) return 0;
  return file;
}

int16_t commonst_set_line_count(DB_HANDLE *db, KP_INPUT *stream, uint32_t source) {
  if (!db || !stream || !source) return 0;
  uint8_t data[2];
  char key[kKeyBuf];
  // The record is read under a lock before it is changed. The data read is overwritten below; the
  // key is needed for the limit message.
  if (!commonst_read_locked(db, source, key, data, 2, 7, kSiteLineCountRead)) return 0;
  int32_t lines = stream->line;
  if (lines > kLineCountMax) {
    // The record keeps 16 bits: the count stops at its limit instead of wrapping.
    kp_msg(nullptr, 0, kMsgLineCountLimit, 5, key, static_cast<int>(kLineCountMax));
    lines = kLineCountMax;
  }
  // The count is stored unsigned, so a negative count would turn into a large one and is stored as
  // 0. A count of 70000 has already been cut to 65535 above.
  put16(data, static_cast<uint16_t>(lines < 0 ? 0 : lines));
  return commonst_modify_checked(db, source, data, 7, kSiteLineCountModify) ? 1 : 0;
}

// Advances the named counter in the database and returns its new value as decimal text, or null
// when no code could be drawn. A stored 41 becomes 42 and the text is "42"; a counter that does
// not exist yet is created with 1. buf needs 7 bytes, which is the size used below whatever size
// is passed.
char *commonst_next_code(DB_HANDLE *db, const char *counter, char *buf, int16_t) {
  if (!buf) return nullptr;
  buf[0] = '\0';
  if (!db || !counter) return nullptr;
  uint8_t data[2] = {0, 0};
  // The counter is locked as it is read, because the new value is worked out from the old one and
  // written back.
  uint32_t rec = db_findlock(db, ConstructModel.LastCode, counter, data, 2);
  int32_t value;
  bool written;
  if (rec) {
    value = static_cast<int16_t>(get16(data));
    if (value >= kCodeMax) {
      // Codes are 16-bit: a counter at its limit gives no code rather than a negative or reused one.
      kp_msg(nullptr, 0, kMsgCounterLimit, 7, counter, static_cast<int>(kCodeMax));
      return nullptr;
    }
    ++value;
    put16(data, static_cast<uint16_t>(value));
    written = commonst_modify_checked(db, rec, data, 7, kSiteCounterModify) != 0;
  } else {
    value = 1;
    put16(data, 1);
    written = commonst_store_checked(db, ConstructModel.LastCode, counter, data, 2, 7, kSiteCounterStore) != 0;
  }
  // The text is made after the counter has been written, so a failed write hands out no code that
  // a later call could give again.
  if (written) snprintf(buf, 7, "%d", static_cast<int>(value));
  return buf[0] ? buf : nullptr;
}

// Joins count strings with single blanks. Each word needs room for itself and a blank behind it,
// so "MOVE" and "TO" need a size of 9, not 8, to give "MOVE TO". When a word does not fit, buf
// holds the cut text but the result is null.
char *commonst_join_words(char *buf, int16_t size, int16_t count, ...) {
  if (!buf) return nullptr;
  buf[0] = '\0';
  if (size < 2) {
    kp_msg(nullptr, 0, kMsgJoinSize, 5);
    return nullptr;
  }
  int room = size - 1;
  size_t at = 0;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count && room >= 1; ++i) {
    const char *word = va_arg(ap, const char *);
    // A null word is taken as an empty one and still adds its blank.
    if (!word) word = "";
    int len = static_cast<int>(strlen(word));
    if (len >= room) {
      memcpy(buf + at, word, room);
      buf[at + room] = '\0';
      va_end(ap);
      kp_msg(nullptr, 0, kMsgJoinFull, 5);
      return nullptr;
    }
    memcpy(buf + at, word, len);
    at += len;
    buf[at++] = ' ';
    buf[at] = '\0';
    room -= len + 1;
  }
  va_end(ap);
  // Removes the blank behind the last word; with no words there is nothing to remove.
  if (at > 0) buf[at - 1] = '\0';
  return buf;
}

namespace {
bool key_check(int32_t line, int16_t column, bool codes_ok) {
  if (line == 0) {
    kp_msg(nullptr, 0, kMsgKeyLine, 5);
    return false;
  }
  if (column < 1) {
    kp_msg(nullptr, 0, kMsgKeyColumn, 5);
    return false;
  }
  if (!codes_ok) {
    kp_msg(nullptr, 0, kMsgKeyCode, 5);
    return false;
  }
  return true;
}
}  // namespace

char *commonst_position_key(char *buf, int16_t, int32_t line, int16_t column, int16_t code1, int16_t code2) {
  if (!buf || !key_check(line, column, code2 != 0)) return nullptr;
  // "line column 1 code1 code2": at most 38 characters.
  char *p = put_decimal(buf, line);
  *p++ = ' ';
  p = put_decimal(p, column);
  *p++ = ' ';
  *p++ = '1';
  *p++ = ' ';
  p = put_decimal(p, code1);
  *p++ = ' ';
  *put_decimal(p, code2) = '\0';
  return buf;
}

// Builds the key of a copybook construct as expanded in a program. The instance takes the place of
// the fixed 1 in commonst_position_key, so the same copybook line included twice gets two keys,
// and both codes are required.
char *commonst_range_key(char *buf, int16_t, int32_t line, int16_t column, int32_t instance, int16_t code1,
                         int16_t code2) {
  if (!buf || !key_check(line, column, code1 != 0 && code2 != 0)) return nullptr;
  // "line column instance code1 code2": at most 48 characters.
  char *p = put_decimal(buf, line);
  *p++ = ' ';
  p = put_decimal(p, column);
  *p++ = ' ';
  p = put_decimal(p, instance);
  *p++ = ' ';
  p = put_decimal(p, code1);
  *p++ = ' ';
  *put_decimal(p, code2) = '\0';
  return buf;
}

int16_t commonst_line_record(DB_HANDLE *db, int32_t line, int32_t position, KP_OLIST *lines) {
  // "line filecode": the file code has at most 19 characters, the key room for 80.
  char key[81];
  char *p = put_decimal(key, line);
  *p++ = ' ';
  size_t code = strlen(current_file_code);
  memcpy(p, current_file_code, code + 1);
  uint8_t data[4];
  // Positions arrive counted from 1 and are stored from 0; a position of 0 stays 0 instead of
  // wrapping.
  put32(data, static_cast<uint32_t>(position ? position - 1 : 0));
  // A line that was already stored, as when a source is taken over, is found and used again.
  uint32_t rec = commonst_store_or_find_checked(db, ConstructModel.LineNo, key, data, 4, 7, kSiteLineStore);
  if (!rec) return 0;
  char lk[16];
  line_key(lk, sizeof lk, line);
  // The record also goes into the ordered list under its padded line number, where
  // commonst_store_construct looks for it.
  return kp_oinsert(lines, lk, &rec, sizeof rec) ? 1 : 0;
}

// ---- constructs ----------------------------------------------------------------------------

int16_t commonst_chain_append(DB_HANDLE *db, KP_OLIST *list, uint32_t from, uint32_t added, const char *key) {
  if (!key) return 0;
  // Constructs waiting in the list at earlier positions are linked first. With waiting entries at
  // columns 8 and 12 of a line and a new one at column 10, the chain becomes from, 8, 10, and 12
  // is not linked yet. If a link fails the list is left untrimmed.
  for (KP_ONODE *n = kp_ofirst(list); n && strcmp(n->key, key) < 0; n = kp_onext(n)) {
    uint32_t c = node_key(n);
    if (!commonst_relate_checked(db, ConstructModel.hasNext, from, c, 7, kSiteChainAppend)) return 0;
    from = c;
  }
  if (!commonst_relate_checked(db, ConstructModel.hasNext, from, added, 7, kSiteChainAppend)) return 0;
  kp_otrim(list, key);
  return 1;
}

// Links the whole waiting list behind after, in position order, and returns the last record
// linked, or after itself when the list is empty. A failed link is reported but does not stop the
// rest.
uint32_t commonst_chain_flush(DB_HANDLE *db, KP_OLIST *list, uint32_t after) {
  KP_ONODE *last = nullptr;
  for (KP_ONODE *n = kp_ofirst(list); n; n = kp_onext(n)) {
    uint32_t c = node_key(n);
    commonst_relate_checked(db, ConstructModel.hasNext, after, c, 7, kSiteChainFlush);
    after = c;
    last = n;
  }
  if (last) {
    // The key is copied because last points into the list that is about to be trimmed.
    std::string key = last->key;
    kp_otrim(list, key.c_str());
  }
  return after;
}

// Stores one construct and links it to its type, its line and its neighbours. Mode
// COMMONST_STORE_CHAIN links it into the chain at once if there is a chain head; otherwise it
// waits in info.pending. The two found modes take the construct as already stored and deal with
// its expansion or look it up. The result is the record to continue from: usually info.previous or
// the new record, and 0 without a database or at severity 10.
uint32_t commonst_store_construct(DB_HANDLE *db, ConstructInfo info, int8_t mode) {
  const uint32_t P = info.previous;
  uint32_t result = P;
  if (kp_maxsev == 10) return 0;
  if (!db) {
    if (mode == 0) clear_cache();
    return 0;
  }
  if (!info.text || info.length <= 0) return result;
  if (!type_cache) type_cache = kp_tinit();
  VeltModel &m = ConstructModel;

  // The text ends at the first zero byte, at info.length or at CONSTRUCT_TEXT_MAX, whichever comes
  // first.
  size_t n = strnlen(info.text, info.length < CONSTRUCT_TEXT_MAX ? info.length : CONSTRUCT_TEXT_MAX);
  uint8_t data_buf[CONSTRUCT_TEXT + CONSTRUCT_TEXT_MAX + 3];
  uint8_t *const data = data_buf;
  // Only the part in use is zeroed; it reaches past the text, so the text is followed by zero
  // bytes.
  memset(data, 0, CONSTRUCT_TEXT + n + 3);
  // Line numbers count from 1 outside and from 0 in the record; 0 stays 0.
  put32(&data[CONSTRUCT_START_LINE], static_cast<uint32_t>(info.start_line ? info.start_line - 1 : 0));
  put32(&data[CONSTRUCT_END_LINE], static_cast<uint32_t>(info.end_line ? info.end_line - 1 : 0));
  put16(&data[CONSTRUCT_NESTING], static_cast<uint16_t>(construct_nesting));
  memcpy(&data[CONSTRUCT_TEXT], info.text, n);
  const int16_t length = static_cast<int16_t>(n + 13);

  // File context: follows the switches between a program and its copybooks.
  int16_t id = info.copybook_code ? info.copybook_code : info.file_code;
  bool changed = false;
  // Example with program 5 and copybook 3: entering 3 saves 5 with its last construct and starts
  // with none. Coming back to 5 finds that entry and takes its last construct up again, so the
  // chain continues where the copybook interrupted it.
  if (id != context_id && info.program_code != 0) {
    size_t at = contexts.size();
    while (at > 0 && contexts[at - 1].id != id) --at;
    if (at > 0) {
      context_last = contexts[at - 1].last;
      // Drops the entry returned to and those above it, which belong to files entered later and
      // now left.
      contexts.resize(at - 1);
    } else {
      contexts.push_back({context_id, context_last});
      context_last = 0;
    }
    context_id = id;
    changed = true;
  }

  char key1[CONSTRUCT_KEY_SIZE], key2[CONSTRUCT_KEY_SIZE];
  uint32_t C = P;
  // A construct of a copybook that is being read as part of a program has two records: its own
  // under key1, shared by the programs that include the copybook, and its expansion in this
  // program under key2.
  const bool both = info.copybook_code && info.program_code;
  if (both) {
    if (!commonst_position_key(key1, sizeof key1, info.line, info.column, 0, info.copybook_code)) return result;
    if (!commonst_range_key(key2, sizeof key2, info.line, info.column, info.instance, info.program_code,
                            info.copybook_code))
      return result;
    // The copybook's own constructs form a chain separate from the program's, so it continues from
    // the last one in this context and not from info.previous.
    C = context_last;
  } else if (info.program_code) {
    if (!commonst_position_key(key1, sizeof key1, info.line, info.column, info.program_code, info.file_code))
      return result;
  } else {
    int16_t code = info.copybook_code ? info.copybook_code : info.file_code;
    if (!commonst_position_key(key1, sizeof key1, info.line, info.column, 0, code)) return result;
  }
  if (kp_debug)
    kp_trace("[store construct] type \"%s\", key \"%s\" startLine %ld startColumn %d\n", info.type ? info.type : "",
             key1, static_cast<long>(info.line), info.column);

  char seq[24];
  sequence_key(seq, sizeof seq, info.line, info.column);
  uint32_t pending_rec = 0;
  uint32_t rec = 0;
  const bool found_mode = mode == COMMONST_FOUND_CHAIN || mode == COMMONST_FOUND_PENDING;
  if (!found_mode) {
    // "type filecode"
    std::string &type_key = type_key_text;
    type_key.assign(info.type ? info.type : "");
    type_key += ' ';
    type_key += current_file_code;
    // In this mode a construct already waiting at the same position is a repeat and is passed over
    // silently; the other storing modes report two constructs at one position as an error.
    if (mode == COMMONST_FIND_PENDING) {
      if (kp_ofind(info.pending, seq)) return result;
    } else if (kp_oiscurrent(info.pending, seq) || kp_ofind(info.pending, seq)) {
      kp_msg(nullptr, 0, kMsgSamePosition, 7, info.line, info.column);
      return result;
    }
    // The chain mode expects a new key and reports a failed store; the other mode accepts a record
    // that is already there.
    rec = mode == COMMONST_STORE_CHAIN
              ? commonst_store_checked(db, m.Construct, key1, data, length, 7, kSiteConstructStore)
              : commonst_find_or_store_checked(db, m.Construct, key1, data, length, 7, kSiteConstructStore);
    if (!rec) return result;

    uint32_t type = 0;
    // The same few types come back for construct after construct, so their record keys are cached.
    // The key includes the file code, for example "MOVE 7", so each file has type records of its
    // own.
    if (KP_TNODE *t = kp_tfind(type_cache, type_key.c_str())) {
      memcpy(&type, t->data, sizeof type);
    } else {
      type = commonst_find_or_store_checked(db, m.ConstructType, type_key.c_str(), nullptr, 0, 7, kSiteConstructType);
      if (!type) return result;
      kp_tstore(type_cache, type_key.c_str(), &type, sizeof type, 0);
    }
    // The relation is added just once per type: db_isrel gives 2 when it already exists.
    if (info.type && is_unknown_type(info.type) && unknown_key &&
        db_isrel(db, m.are, unknown_key, type) != 2)
      commonst_relate_checked(db, m.are, unknown_key, type, 7, kSiteUnknownRelate);

    if (!commonst_relate_checked(db, m.identifies, type, rec, 7, kSiteIdentifies)) return result;
    char lk[16];
    line_key(lk, sizeof lk, info.line);
    // The line must have been entered by commonst_line_record first; without it the construct
    // stays stored but is not chained.
    KP_ONODE *line = kp_ofind(info.lines, lk);
    if (!line) {
      kp_msg(nullptr, 0, kMsgNoLine, 7, info.line, current_file_code);
      return result;
    }
    commonst_relate_checked(db, m.appearsAs, node_key(line), rec, 5, kSiteAppearsAs);

    uint32_t this_store;
    if (!info.chain_head) chain_start = true;
    if (mode == COMMONST_STORE_CHAIN && info.chain_head) {
      uint32_t from;
      // Chooses the record to link from. An empty context, or a construct stored without a head
      // since the last chained one, starts at the chain head; otherwise the chain goes on from its
      // last construct.
      if (C == 0) {
        chain_start = false;
        from = info.chain_head;
      } else if (chain_start) {
        from = info.chain_head;
        chain_start = false;
      } else {
        from = C;
      }
      commonst_chain_append(db, info.pending, from, rec, seq);
      if (info.line != 0) {
        // Naming the line before the current one spares the current line's entry, which later
        // constructs on the same line still have to find.
        line_key(lk, sizeof lk, info.line - 1);
        kp_otrim(info.lines, lk);
      }
      this_store = rec;
    } else {
      // Not linked yet: the record waits until a later construct is chained, when
      // commonst_chain_append places it by position. The record to continue from is therefore
      // still the previous one.
      kp_oinsert(info.pending, seq, &rec, sizeof rec);
      pending_rec = rec;
      this_store = P;
    }
    if (mode == COMMONST_STORE_CHAIN) context_last = this_store;
    result = this_store;
  }

  if (both) {
    // After a switch of context, expansions still waiting are linked behind the previous construct
    // first, so that the new expansion follows them.
    uint32_t Q = changed ? commonst_chain_flush(db, info.expansion_pending, P) : P;
    const bool keep_pending = mode == COMMONST_FIND_PENDING || mode == COMMONST_FOUND_PENDING;
    if (keep_pending) {
      if (kp_ofind(info.expansion_pending, seq)) return Q;
    } else if (kp_oiscurrent(info.expansion_pending, seq) || kp_ofind(info.expansion_pending, seq)) {
      kp_msg(nullptr, 0, kMsgSamePosition, 7, info.line, info.column);
      return Q;
    }
    // The expansion gets the line numbers and nesting but no text; the text is reached through the
    // copybook construct it is related to.
    uint8_t empty[12] = {};
    memcpy(empty, data, CONSTRUCT_TEXT);
    uint32_t expansion =
        keep_pending ? commonst_find_or_store_checked(db, m.Construct, key2, empty, 12, 7, kSiteExpansionStore)
                     : commonst_store_checked(db, m.Construct, key2, empty, 12, 7, kSiteExpansionStore);
    if (!expansion) return result;
    uint32_t found = 0;
    if (found_mode) found = commonst_find_checked(db, m.Construct, key1, nullptr, 0, 7, kSiteCopybookFind);
    // The expansion is related to the copybook's own construct: the one stored just above, or in
    // the found modes the one looked up by key1.
    uint32_t copybook = pending_rec ? pending_rec : found_mode ? found : rec;
    commonst_relate_checked(db, m.isExpandedTo, copybook, expansion, 7, kSiteExpandedTo);
    if (keep_pending) {
      kp_oinsert(info.expansion_pending, seq, &expansion, sizeof expansion);
      return Q;
    }
    commonst_chain_append(db, info.expansion_pending, Q, expansion, seq);
    // The caller passes this back as info.previous, so the program's chain runs through the
    // expansions, while context_last carries the copybook's own chain.
    return expansion;
  }
  if (info.program_code == 0 && found_mode) {
    // A construct outside a program that is already stored is looked up and becomes the last one
    // of its context, so that later constructs continue from it.
    uint32_t found = commonst_find_checked(db, m.Construct, key1, nullptr, 0, 7, kSiteFoundConstruct);
    context_last = found;
    return found;
  }
  return result;
}

// ---- reporting record operations -----------------------------------------------------------

namespace {

// Records found or stored by key: type id and key -> dbkey. A record is taken from here only
// once read back with that type and key (keys are unique within a type: it is the record a
// search would find), so that a record removed since is searched for again.
struct KeyMemo {
  DB_HANDLE *db = nullptr;
  std::unordered_map<std::string, uint32_t> records;
  std::string probe;  // the look-up key, kept so that its room is reused
};
// One memo serves the whole file and holds the records of one database at a time.
KeyMemo key_memo;
constexpr size_t kMemoMost = 1u << 16;  // records remembered before the memo starts again

// The type id goes in front as raw bytes of fixed length, so equal keys of different types stay
// apart. The result refers to the shared probe buffer and holds until the next call.
const std::string &memo_key(DB_TYPE *type, const char *key) {
  std::string &k = key_memo.probe;
  k.assign(reinterpret_cast<const char *>(&type->type_id), sizeof type->type_id);
  k += key;
  return k;
}

uint32_t remembered(DB_HANDLE *db, DB_TYPE *type, const char *key) {
  if (!db || !type || !key || db != key_memo.db) return 0;
  auto it = key_memo.records.find(memo_key(type, key));
  if (it == key_memo.records.end()) return 0;
  if (db_haskey(db, it->second, type->type_id, key)) return it->second;
  // The record was removed or no longer has this key, so the entry is dropped and the caller
  // searches the database.
  key_memo.records.erase(it);
  return 0;
}

void forget_keys() {
  key_memo.records.clear();
  key_memo.db = nullptr;
}

// Returns rec unchanged so that it can wrap a look-up. A failed look-up, with rec 0, is not
// remembered, so the next call tries again.
uint32_t remember(DB_HANDLE *db, DB_TYPE *type, const char *key, uint32_t rec) {
  if (!rec || !type || !key) return rec;
  // Database keys mean nothing in another database, so a change of handle empties the memo. It is
  // also emptied when it holds 65536 entries, which bounds its memory without tracking which
  // entries are old.
  if (db != key_memo.db || key_memo.records.size() >= kMemoMost) {
    key_memo.records.clear();
    key_memo.db = db;
  }
  key_memo.records[memo_key(type, key)] = rec;
  return rec;
}

}  // namespace

// Tries the memo, then the database, then stores. The data is used for a new record alone; a
// record that is found keeps what it has.
uint32_t commonst_find_or_store(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length) {
  if (uint32_t rec = remembered(db, type, key)) return rec;
  uint32_t rec = db_find(db, type, key, nullptr, 0);
  return remember(db, type, key, rec ? rec : db_store(db, type, key, data, length));
}

// Stores first and searches when that fails, which saves a search for keys that are mostly new. A
// result of 0 means both failed, and db_state then describes the search.
uint32_t commonst_store_or_find(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length) {
  uint32_t rec = db_store(db, type, key, data, length);
  return rec ? rec : db_find(db, type, key, nullptr, 0);
}

namespace {

// commonst_store_or_find for keys that come again (a record found by one source is often
// found by the next).
uint32_t store_or_find_again(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length) {
  if (uint32_t rec = remembered(db, type, key)) return rec;
  return remember(db, type, key, commonst_store_or_find(db, type, key, data, length));
}

}  // namespace

namespace {

// A keyed record operation with its arguments checked first and its failure reported under
// message number.
template <typename Op>
uint32_t checked_keyed(int16_t number, DB_TYPE *type, const char *key, int16_t sev, int16_t site,
                       Op op) {
  // The operation is passed as a callable so that it runs after the arguments have been checked;
  // the report follows it at once, while db_state still belongs to it.
  if (!argument_check(type, key, site)) return 0;
  uint32_t rec = op();
  if (!rec) report(number, sev, type, key, site);
  return rec;
}

}  // namespace

uint32_t commonst_store_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data, int16_t length,
                                int16_t sev, int16_t site) {
  return checked_keyed(kMsgStore, type, key, sev, site,
                       [&] { return db_store(db, type, key, data, length); });
}

uint32_t commonst_find_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, void *data, int16_t length,
                               int16_t sev, int16_t site) {
  return checked_keyed(kMsgFind, type, key, sev, site,
                       [&] { return db_find(db, type, key, data, length); });
}

uint32_t commonst_find_or_store_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                        int16_t length, int16_t sev, int16_t site) {
  return checked_keyed(kMsgFindOrStore, type, key, sev, site,
                       [&] { return commonst_find_or_store(db, type, key, data, length); });
}

uint32_t commonst_store_or_find_checked(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                        int16_t length, int16_t sev, int16_t site) {
  return checked_keyed(kMsgStoreOrFind, type, key, sev, site,
                       [&] { return commonst_store_or_find(db, type, key, data, length); });
}

DB_TYPE *commonst_read_locked(DB_HANDLE *db, uint32_t record, char *key, void *data, int16_t length, int16_t sev,
                              int16_t site) {
  DB_TYPE *t = db_readlock(db, record, key, data, length);
  if (t) return t;
  // The plain read below changes db_state, so the reason for the failed lock is saved for the
  // message.
  int saved = db_state;
  char own[kKeyBuf];
  char *k = key ? key : own;
  // Falls back to reading without a lock. A non-null result therefore means that the record was
  // read, not that it is locked; the message shows the difference.
  t = db_read(db, record, k, data, length);
  kp_msg(nullptr, 0, kMsgReadLocked, sev, t ? k : nullptr, saved, site);
  return t;
}

uint32_t commonst_modify_checked(DB_HANDLE *db, uint32_t record, const void *data, int16_t sev, int16_t site) {
  if (!record) {
    kp_msg(nullptr, 0, kMsgNullA, 5, 0, site);
    return 0;
  }
  uint32_t r = db_modify(db, record, data);
  if (r) return r;
  int saved = db_state;
  // The caller has just a record number, so the key is read back to name the record in the
  // message, or null is passed if that fails too.
  char key[kKeyBuf];
  bool read = db_read(db, record, key, nullptr, 0) != nullptr;
  kp_msg(nullptr, 0, kMsgModify, sev, read ? key : nullptr, saved, site);
  return 0;
}

// Returns 1 for a new relation, 2 for one that already existed and 0 for a null argument or a
// failure. Nothing is reported.
int16_t commonst_relate_once(DB_HANDLE *db, DB_TYPE *rel, uint32_t a, uint32_t b) {
  if (!db || !rel || !a || !b) return 0;
  if (db_isrel(db, rel, a, b) == 2) return 2;
  return db_relate(db, rel, a, b) == 1 ? 1 : 0;
}

// Each null argument gets a message of its own with severity 5, but the result is still what
// db_relate says, and its failure is reported with the caller's severity.
int16_t commonst_relate_checked(DB_HANDLE *db, DB_TYPE *rel, uint32_t a, uint32_t b, int16_t sev, int16_t site) {
  if (!a) kp_msg(nullptr, 0, kMsgNullA, 5, 0, site);
  if (!b) kp_msg(nullptr, 0, kMsgNullB, 5, 0, site);
  if (!rel) kp_msg(nullptr, 0, kMsgNullRel, 5, 0, site);
  if (db_relate(db, rel, a, b) == 1) return 1;
  commonst_report_relate_failure(db, sev, a, b, rel, site);
  return 0;
}

void commonst_report_relate_failure(DB_HANDLE *db, int16_t sev, uint32_t a, uint32_t b, DB_TYPE *rel, int16_t site) {
  // Saved before the two reads below, which set db_state themselves.
  int saved = db_state;
  char ka[kKeyBuf], kb[kKeyBuf];
  DB_TYPE *ta = a ? db_read(db, a, ka, nullptr, 0) : nullptr;
  DB_TYPE *tb = b ? db_read(db, b, kb, nullptr, 0) : nullptr;
  if (!ta) strcpy(ka, "NULL NAME");
  if (!tb) strcpy(kb, "NULL NAME");
  kp_msg(nullptr, 0, kMsgRelate, sev, type_name(ta), ka, type_name(tb), kb, type_name(rel), saved, site);
}

// ---- placeholders --------------------------------------------------------------------------

bool commonst_is_missing(DB_HANDLE *db, uint32_t record) {
  // Looked up here as well because callers may come without a source having been opened first. If
  // the system record does not exist, no record counts as missing.
  if (!missing_key) missing_key = db_find(db, ConstructModel.SystemInfo, "MISSINGCOMPONENT", nullptr, 0);
  return missing_key && record && db_isrel(db, ConstructModel.are, missing_key, record) == 2;
}

// For names that are referred to before their source has been loaded. A new record is marked as
// missing; one that exists is returned as it is, marked or not.
uint32_t commonst_find_or_store_missing(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                        int16_t length) {
  uint32_t rec = db_find(db, type, key, nullptr, 0);
  if (rec) return rec;
  rec = db_store(db, type, key, data, length);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStoreMark, 7, key, type_name(type));
    return 0;
  }
  // The test comes first for a second reason: it fills in missing_key, which db_relate needs.
  if (!commonst_is_missing(db, rec) && db_relate(db, ConstructModel.are, missing_key, rec) != 1)
    kp_msg(nullptr, 0, kMsgRelateMark, 7, type_name(ConstructModel.SystemInfo), "MISSINGCOMPONENT", type_name(type),
           key, type_name(ConstructModel.are));
  return rec;
}

// The counterpart for names whose real source is now known: an existing placeholder loses its
// mark, and a new record is stored without one. A mark that cannot be removed is reported, but the
// record is still returned.
uint32_t commonst_find_or_store_resolving(DB_HANDLE *db, DB_TYPE *type, const char *key, const void *data,
                                          int16_t length) {
  uint32_t rec = db_find(db, type, key, nullptr, 0);
  if (rec) {
    if (commonst_is_missing(db, rec) && !db_unrel(db, ConstructModel.are, missing_key, rec))
      kp_msg(nullptr, 0, kMsgUnmark, 7, type_name(ConstructModel.SystemInfo), "MISSINGCOMPONENT", type_name(type), key,
             type_name(ConstructModel.are));
    return rec;
  }
  rec = db_store(db, type, key, data, length);
  if (!rec) kp_msg(nullptr, 0, kMsgStoreMark, 7, key, type_name(type));
  return rec;
}

// Tries the name as given, then in capitals with .CBL, then as given with .COB. For "payroll"
// these are "payroll", "PAYROLL.CBL" and "payroll.COB". If none exists, a placeholder is made
// under the plain name.
uint32_t commonst_find_program_file(DB_HANDLE *db, const char *name) {
  if (!name) return 0;
  DB_TYPE *t = ConstructModel.SourceFile;
  if (uint32_t rec = db_find(db, t, name, nullptr, 0)) return rec;
  std::string cbl = std::string(name) + ".CBL";
  kp_strupr(cbl.data());
  if (uint32_t rec = db_find(db, t, cbl.c_str(), nullptr, 0)) return rec;
  if (uint32_t rec = db_find(db, t, (std::string(name) + ".COB").c_str(), nullptr, 0)) return rec;
  return commonst_find_or_store_missing(db, t, name, nullptr, 0);
}

// When a source such as PAYROLL.CBL is loaded, earlier references may hang on a record named
// PAYROLL. Its relations are copied to source and the old record is deleted. Returns 1 when a
// record was merged, otherwise 0.
int16_t commonst_merge_placeholder(DB_HANDLE *db, const char *name, uint32_t source) {
  if (!name) return 0;
  constexpr size_t kNameMax = 99;
  if (strlen(name) > kNameMax) {
    // A cut name would merge the placeholder of another file.
    kp_msg(nullptr, 0, kMsgNameTooLong, 5, static_cast<int>(kNameMax), name);
    return 0;
  }
  std::string base = name;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    // Copybooks are left out, in any letter case of the extension, so a program of the same base
    // name is not merged into one.
    if (kp_stricmp(base.c_str() + dot, ".CPY") == 0) return 0;
    base.resize(dot);
  }
  DB_TYPE *t = ConstructModel.SourceFile;
  uint32_t old = db_find(db, t, base.c_str(), nullptr, 0);
  // Without an extension the base name can be the source's own, which must not be merged into
  // itself and then deleted.
  if (!old || old == source) return 0;
  // The mark is itself a relation, so it has to go before the relations are gathered, or it would
  // be copied to the real source.
  if (commonst_is_missing(db, old)) unmark(db, t, base.c_str());
  DB_TYPE **types = nullptr;
  if (uint32_t *related = db_findall(db, old, &types)) {
    // The two arrays run side by side: types[i] is the relation that leads to related[i].
    for (size_t i = 0; related[i] && types && types[i]; ++i)
      commonst_relate_checked(db, types[i], source, related[i], 7, kSiteMerge);
    db_freeresult(related);
  }
  db_freeresult(types);
  db_delete(db, t, base.c_str());
  return 1;
}

// Relates a record to a name that could not be resolved and returns the name's record, or 0 on
// failure. The type argument serves the message alone.
uint32_t commonst_relate_unresolved(DB_HANDLE *db, DB_TYPE *type, uint32_t record, const char *name, DB_TYPE *rel) {
  DB_TYPE *u = ConstructModel.UnresolvedObject;
  uint32_t rec = store_or_find_again(db, u, name, nullptr, 0);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStoreMark, 7, name, type_name(u));
    return 0;
  }
  if (db_relate(db, rel, record, rec) == 1) return rec;
  kp_msg(nullptr, 0, kMsgRelateMark, 7, type_name(type), name, type_name(u), name, type_name(rel));
  return 0;
}

// Reduces a literal to its content and stores that once. 'IT''S ' becomes IT'S: the outer quotes
// go, then the blanks at the ends, then the doubled quote becomes one. X'0D' gives 0D. Text
// without an opening quote is trimmed but otherwise kept.
uint32_t commonst_store_literal(DB_HANDLE *db, const char *text) {
  if (!text) return 0;
  auto is_quote = [](char c) { return c == '\'' || c == '"' || c == '`'; };
  std::string t = text;
  char quote = 0;
  size_t at = 0;
  if (!t.empty() && is_quote(t[0])) {
    quote = t[0];
    at = 1;
  } else if (t.size() > 1 && (t[0] == 'X' || t[0] == 'x') && is_quote(t[1])) {
    quote = t[1];
    at = 2;
  }
  std::string r = t.substr(at);
  // The closing quote is removed only if an opening one was seen; a literal cut off before its end
  // keeps its last character.
  if (quote && !r.empty() && is_quote(r.back())) r.pop_back();
  size_t b = 0;
  while (b < r.size() && isspace(static_cast<unsigned char>(r[b]))) ++b;
  size_t e = r.size();
  while (e > b && isspace(static_cast<unsigned char>(r[e - 1]))) --e;
  r = r.substr(b, e - b);
  // Empty or blank literals get no record.
  if (r.empty()) return 0;
  if (quote) {
    std::string once;
    for (size_t i = 0; i < r.size(); ++i) {
      once.push_back(r[i]);
      // Only the literal's own quote character is undoubled; doubled quotes of another kind belong
      // to the text.
      if (r[i] == quote && i + 1 < r.size() && r[i + 1] == quote) ++i;
    }
    r = once;
  }
  return store_or_find_again(db, ConstructModel.Literal, r.c_str(), nullptr, 0);
}

namespace {
// A record with a code of its own: Section or JobSchedule. *coded tells whether the counter
// could be advanced (the record then has its code).
uint32_t store_coded(DB_HANDLE *db, DB_TYPE *type, DB_TYPE *code_type, const char *counter, const char *name,
                     char *code, int16_t size, bool *coded) {
  *coded = false;
  if (code) code[0] = '\0';
  uint32_t rec = commonst_store_checked(db, type, name, nullptr, 0, 7, kSiteCoded);
  if (!rec) return 0;
  // Without a code the record is still returned and *coded stays false. This is also the way out
  // when the caller passes no buffer for the code.
  if (!commonst_next_code(db, counter, code, size)) return rec;
  *coded = true;
  uint32_t c = commonst_store_checked(db, code_type, code, nullptr, 0, 7, kSiteCoded);
  commonst_relate_checked(db, ConstructModel.isGranted, rec, c, 7, kSiteCoded);
  return rec;
}
}  // namespace

// Section codes come from a single counter named "Section", so they run on across the programs of
// a database. The code is left in the caller's buffer.
uint32_t commonst_store_section(DB_HANDLE *db, const char *name, char *code, int16_t size, uint32_t program) {
  bool coded;
  uint32_t rec =
      store_coded(db, ConstructModel.Section, ConstructModel.SectionCode, "Section", name, code, size, &coded);
  // A section whose counter could not be advanced is returned as it is, not declared.
  if (rec && coded) commonst_relate_checked(db, ConstructModel.declares, program, rec, 7, kSiteDeclares);
  return rec;
}

uint32_t commonst_store_schedule(DB_HANDLE *db, const char *name, char *code, int16_t size) {
  bool coded;
  return store_coded(db, ConstructModel.JobSchedule, ConstructModel.ScheduleCode, "JobSchedule", name, code, size,
                     &coded);
}

// Paragraphs have no code, so the program declares them as soon as they are stored.
uint32_t commonst_store_paragraph(DB_HANDLE *db, const char *name, uint32_t program) {
  uint32_t rec = commonst_store_checked(db, ConstructModel.Paragraph, name, nullptr, 0, 7, kSiteParagraph);
  if (rec) commonst_relate_checked(db, ConstructModel.declares, program, rec, 7, kSiteDeclares);
  return rec;
}

namespace {
// Exists for the duration of the outermost call and is shared by the nested ones.
KP_TREE visited = nullptr;  // programs of the current ASSIGN collection

// Enters the words behind the first ASSIGN of a statement, with the defining record as their
// value. "ASSIGN TO UT-S-CUSTFILE." enters TO and CUSTFILE: the period of the last word is
// dropped, and of a hyphenated word the part after the last hyphen counts.
void collect_assigns(uint32_t defining, const char *statement, KP_TREE names) {
  std::string text = statement;
  kp_strupr(text.data());
  size_t at = text.find("ASSIGN");
  if (at == std::string::npos) return;
  std::vector<std::string> words;
  size_t i = at + 6;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t s = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > s) words.push_back(text.substr(s, i - s));
  }
  for (size_t w = 0; w < words.size(); ++w) {
    std::string word = words[w];
    if (w + 1 == words.size() && !word.empty() && word.back() == '.') word.pop_back();
    size_t dash = word.rfind('-');
    if (dash != std::string::npos) word.erase(0, dash + 1);
    if (!word.empty()) kp_tstore(names, word.c_str(), &defining, sizeof defining, 1);
  }
}
}  // namespace

// Collects the ASSIGN names of a program and of the programs reached from it through calls. The
// outside caller passes a nonzero top, which creates and destroys the visited set; the recursive
// calls pass 0.
void commonst_collect_assign_names(DB_HANDLE *db, uint32_t program, KP_TREE names, int16_t top) {
  if (!db || !program || !names) return;
  if (top) visited = kp_tinit();
  if (!visited) return;
  char key[16];
  snprintf(key, sizeof key, "%08ld", static_cast<long>(program));
  VeltModel &m = ConstructModel;
  if (!kp_tfind(visited, key)) {
    // Entered before the recursion, so that programs calling each other in a circle come to an
    // end.
    kp_tstore(visited, key, nullptr, 0, 0);
    if (uint32_t *defs = db_findrel(db, m.defines, program)) {
      for (uint32_t *d = defs; *d; ++d) {
        // The records that reference the defined construct.
        uint32_t *refs = m.references ? db_findrel(db, m.references->inverse, *d) : nullptr;
        for (uint32_t *r = refs; r && *r; ++r) {
          // One byte more than is read, and zeroed, so the text is terminated even when the record
          // fills all 1012 bytes.
          std::vector<uint8_t> data(1013, 0);
          char rk[kKeyBuf];
          if (db_read(db, *r, rk, data.data(), 1012) == m.Construct)
            collect_assigns(*d, reinterpret_cast<char *>(&data[CONSTRUCT_TEXT]), names);
        }
        db_freeresult(refs);
      }
      db_freeresult(defs);
    }
    // Follows isCalledBy in the opposite direction and then hasInstances to reach the further
    // programs.
    DB_TYPE *called = m.isCalledBy ? m.isCalledBy->inverse : nullptr;
    if (uint32_t *callers = called ? db_findrel(db, called, program) : nullptr) {
      for (uint32_t *x = callers; *x; ++x) {
        uint32_t *progs = db_findrel(db, m.hasInstances, *x);
        for (uint32_t *p = progs; p && *p; ++p) commonst_collect_assign_names(db, *p, names, 0);
        db_freeresult(progs);
      }
      db_freeresult(callers);
    }
  }
  if (top) {
    kp_tdestroy(visited);
    visited = nullptr;
  }
}

// ---- token position stack ------------------------------------------------------------------

int32_t commonst_position_stack(KP_PIB *parser, KP_INPUT *stream, int16_t command) {
  // With a lookahead token read, the newest entry is that token and the current one lies one place
  // further back. After tokens starting at 10, 20 and 30, the current start is 20 with lookahead
  // and 30 without.
  bool lookahead = kp_lookahead(parser) != 0;
  switch (command) {
    case COMMONST_POS_PUSH:
      if (!stream) {
        kp_msg(nullptr, 0, kMsgNoStream, 7);
        return 0;
      }
      // Moved from the oldest end, so that no value is overwritten before it has been copied; the
      // fourth-last token drops out.
      starts[2] = starts[1];
      starts[1] = starts[0];
      starts[0] = stream->saved.offset;
      ends[2] = ends[1];
      ends[1] = ends[0];
      ends[0] = stream->offset + 1;
      return 0;
    case COMMONST_POS_START:
      return lookahead ? starts[1] : starts[0];
    case COMMONST_POS_END:
      return lookahead ? ends[1] : ends[0];
    case COMMONST_POS_PREV_START:
      return lookahead ? starts[2] : starts[1];
    case COMMONST_POS_PREV_END:
      return lookahead ? ends[2] : ends[1];
    case COMMONST_POS_POP_END:
      // Takes back the newest end and leaves the starts alone. Ends of 30, 20, 10 become 20, 10,
      // 10, and 20 is returned.
      ends[0] = ends[1];
      ends[1] = ends[2];
      return ends[0];
    default:
      kp_msg(nullptr, 0, kMsgBadCommand, 7, command);
      return 0;
  }
}

// Returns the variables of this file to their starting values for another run. The database is not
// touched: a marker still set is not cleared here, which is the work of commonst_end_update.
void commonst_reset() {
  clear_cache();
  forget_keys();
  // The poll hook and the signal handler were changed only if a load is open; otherwise saved_poll
  // holds no hook to put back.
  if (load_db) {
    plat_yield_set_poll(saved_poll);
    plat_signal_uninstall();
  }
  load_db = nullptr;
  saved_poll = nullptr;
  interrupted = 0;
  unknown_key = missing_key = 0;
  chain_start = false;
  context_id = 0;
  context_last = 0;
  contexts.clear();
  for (int i = 0; i < 3; ++i) starts[i] = ends[i] = 0;
  current_file_code[0] = '\0';
  construct_nesting = 0;
}
