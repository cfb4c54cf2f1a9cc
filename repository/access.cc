// Repository access and session.
#include "access.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adm.h"
#include "platform/plat_proc.h"
#include "recdb/dbbtree.h"
#include "runtime/kpmem.h"
#include "velt.h"
#include "ztr.h"

namespace {

// Creates, opens and closes an admin and a construct database as one session, and finds, reads and
// renames records through either handle. Opening starts with the admin database: its model is
// bound, its DBPATH record names the construct database, and only then is that one opened. When
// creating or opening fails, the handles already open are closed and db_state is put back
// afterwards, so the caller sees the code of the failing step. A rename is a series of counted
// changes, which lets the test hook stop it at a chosen one.
constexpr size_t kDbpathBytes = 51;   // GlobalParameter data: a NUL-terminated path
constexpr size_t kKeyWork = 65536;    // a key always fits one page

int g_fail_step = 0;
// Restarted by each rename and advanced only while g_fail_step is above 0, since the test in
// change_allowed stops at its first half otherwise.
int g_change = 0;

// Counts a change of the rename in progress; false when the test hook makes it fail.
bool change_allowed() { return !(g_fail_step > 0 && ++g_change == g_fail_step); }

// Searches the type tree held by the handle and reads no record. A null handle, name or tree gives
// null, which the look-ups below turn into "not found".
DB_TYPE *cached_type(DB_HANDLE *db, const char *name) {
  if (!db || !name || !db->types) return nullptr;
  KP_TNODE *n = kp_tfind(db->types, name);
  return n ? static_cast<DB_TYPE *>(n->data) : nullptr;
}

// Callers fill in only some fields and access_close releases whatever is not null, so this relies
// on kp_getmem giving zeroed memory.
RepoSession *new_session() {
  return static_cast<RepoSession *>(kp_getmem(sizeof(RepoSession)));
}

// Walks the tree twice, to size the array and then to fill it. The count includes SYS names, which
// are left out of the result, so with Program, SYSThing and Paragraph there are four slots, two
// names and a null end mark.
const char **type_names(DB_HANDLE *db, uint16_t kind) {
  if (!db) return nullptr;
  size_t count = 0;
  if (db->types)
    for (KP_TNODE *n = kp_tfirst(db->types); n; n = kp_tnext(n))
      if (static_cast<DB_TYPE *>(n->data)->kind == kind) ++count;
  auto **names = static_cast<const char **>(kp_getmem((count + 1) * sizeof(const char *)));
  size_t at = 0;
  if (db->types)
    for (KP_TNODE *n = kp_tfirst(db->types); n; n = kp_tnext(n)) {
      auto *t = static_cast<DB_TYPE *>(n->data);
      if (t->kind == kind && strncmp(t->name, "SYS", 3) != 0) names[at++] = t->name;
    }
  names[at] = nullptr;
  return names;
}

}  // namespace

// Codes without a case, such as 4 or 12, get the general text, so a message can be built from any
// state.
const char *access_state_text(uint16_t state) {
  switch (state) {
    case 0: return "no database error";
    case 1: return "a seek in a database file failed";
    case 2: return "a write to a database file failed";
    case 3: return "a read from a database file failed";
    case 5: return "a database file is missing or cannot be opened";
    case 6: return "a database file cannot be created";
    case 7: return "the database name has an extension (give it without one)";
    case 8: return "there is not enough memory";
    case 9: return "the database file is damaged (inconsistent structure)";
    case 10: return "a record or file of the database is missing";
    case 11: return "a name, count or setting is empty, too long or out of range";
    case 14: return "a record continuation cannot be read or stored";
    case 15: return "a record cannot be written or placed";
    case 16: return "FILLFACTOR is above 100";
    case 17: return "PAGESIZE is below 400, or LINKTUNE is not positive";
    case 18: return "a type or page image cannot be recorded";
    case 20: return "the database lacks a type it needs (it is not a repository database)";
    case 23: return "the database is locked or marked in use";
    case 34: return "the file is not a database of this system (bad header)";
    case 35: return "a setting was given while a database is open";
    default: return "the record database reported an error";
  }
}

const char *access_repository_name() {
  const char *name = plat_getenv("ZTR");
  return name ? name : "ZTR";
}

// The admin database is opened twice: once to be seeded, and again after the construct database is
// made, when its model must be bound anew to the new handle. On failure the handles are closed,
// but files already made stay on disk for the caller to deal with.
RepoSession *access_create(const char *admin_name, const char *construct_name,
                           uint32_t expected) {
  if (!admin_name || !construct_name || !expected) return nullptr;
  // Refuse paths that do not fit their fields before any file is made.
  if (!ztr_check_creation(admin_name, construct_name)) return nullptr;
  // A failure keeps the state of the step that failed, whatever the closes after it leave.
  auto fail = [](RepoSession *s, DB_HANDLE *a, DB_HANDLE *c) -> RepoSession * {
    uint16_t keep = db_state;
    if (c) db_close(c);
    if (a) db_close(a);
    kp_freemem(s);
    db_state = keep;
    return nullptr;
  };
  RepoSession *s = new_session();
  DB_HANDLE *admin = db_create(admin_name, ACCESS_ADMIN_RECORDS);
  if (!admin) return fail(s, nullptr, nullptr);
  if (!ztr_define_model(admin, admin_name, construct_name)) return fail(s, admin, nullptr);
  // The admin database is closed while the construct database is created: the library takes
  // settings (PAGESIZE among them) only while no database is open, so both get the same ones.
  if (!db_close(admin)) return fail(s, nullptr, nullptr);
  DB_HANDLE *construct = db_create(construct_name, expected);
  if (!construct) return fail(s, nullptr, nullptr);
  if (!velt_define_model(construct)) return fail(s, nullptr, construct);
  if (!(admin = db_open(admin_name))) return fail(s, nullptr, construct);
  if (!ztr_bind_model(admin)) return fail(s, admin, construct);
  s->admin = admin;
  s->construct = construct;
  return s;
}

std::string access_construct_path(const char *admin_name, const char *dbpath) {
  std::string path = dbpath ? dbpath : "";
  if (!admin_name || path.empty() || path[0] == '/') return path;
  // A relative DBPATH names a database beside the admin database.
  const char *slash = strrchr(admin_name, '/');
  // The cut keeps the slash: "/r/ADM" with "CON" gives "/r/CON". An admin name without a slash
  // leaves the path relative to the working directory.
  return slash ? std::string(admin_name, slash - admin_name + 1) + path : path;
}

RepoSession *access_open(const char *admin_name) {
  RepoSession *s = access_open_unbound(admin_name);
  if (s && !velt_bind_model(s->construct)) {
    uint16_t keep = db_state;
    access_close(s);
    db_state = keep;
    return nullptr;
  }
  return s;
}

RepoSession *access_open_unbound(const char *admin_name) {
  if (!admin_name) return nullptr;
  RepoSession *s = new_session();
  if (!(s->admin = db_open(admin_name))) {
    kp_freemem(s);
    return nullptr;
  }
  // One byte longer than the record's data, so the path ends in a NUL even if all 51 bytes are
  // filled.
  char dbpath[kDbpathBytes + 1] = {};
  DB_TYPE *global = nullptr;
  // If binding fails, global stays null, so a failed binding, a missing type, a missing DBPATH
  // record and a failed open share the one cleanup below.
  if (ztr_bind_model(s->admin)) global = cached_type(s->admin, "GlobalParameter");
  if (!global || !db_find(s->admin, global, "DBPATH", dbpath, kDbpathBytes) ||
      !(s->construct = db_open(access_construct_path(admin_name, dbpath).c_str()))) {
    uint16_t keep = db_state;
    db_close(s->admin);
    kp_freemem(s);
    db_state = keep;
    return nullptr;
  }
  return s;
}

RepoSession *access_open_admin(const char *admin_name) {
  if (!admin_name) return nullptr;
  RepoSession *s = new_session();
  if (!(s->admin = db_open(admin_name))) {
    kp_freemem(s);
    return nullptr;
  }
  ztr_bind_model(s->admin);  // the handles found stay set either way
  return s;
}

// Takes a session at any stage, since each field is released only when set. AdminModel and
// ConstructModel are not cleared here.
int access_close(RepoSession *s) {
  if (!s) return 0;
  if (s->admin) db_close(s->admin);
  if (s->construct) db_close(s->construct);
  if (s->user_name) kp_freemem(s->user_name);
  if (s->user_record) {
    // The record holds the password entered at login: wipe it before the block is reused.
    memset(s->user_record, 0, sizeof *s->user_record);
    kp_freemem(s->user_record);
  }
  if (s->parameters) kp_tdestroy(s->parameters);
  if (s->scripts) kp_tdestroy(s->scripts);
  kp_freemem(s);
  return 1;
}

// The marker is only tested for zero. A result of 1 says that binding was tried, not that each
// handle was found.
int access_rebind(RepoSession *s, uint32_t marker) {
  if (!s || !marker || !s->construct) return 0;
  velt_bind_model(s->construct);
  return 1;
}

const char **access_entity_type_names(DB_HANDLE *db) { return type_names(db, 1); }
const char **access_relationship_type_names(DB_HANDLE *db) { return type_names(db, 2); }

uint32_t *access_records_of_type(DB_HANDLE *db, const char *type_name) {
  if (!db || !type_name) return nullptr;
  return db_findidx(db, type_name);
}

// Null stands for an unknown type or relationship, a null key and a missing record alike. The null
// buffer of size 0 asks db_find for the dbkey alone.
uint32_t *access_related_records(DB_HANDLE *db, const char *type_name, const char *key,
                                 const char *relationship) {
  DB_TYPE *type = cached_type(db, type_name);
  DB_TYPE *rel = cached_type(db, relationship);
  if (!type || !rel || !key) return nullptr;
  uint32_t record = db_find(db, type, key, nullptr, 0);
  if (!record) return nullptr;
  return db_findrel(db, rel, record);
}

uint32_t access_find(DB_HANDLE *db, const char *type_name, const char *key) {
  DB_TYPE *type = cached_type(db, type_name);
  if (!type) return 0;
  return db_find(db, type, key, nullptr, 0);
}

int access_read(DB_HANDLE *db, uint32_t dbkey, char *type_name, size_t type_size, char *key,
                size_t key_size) {
  // db_read is given no limit for the key, so the key goes into a buffer that holds a full page
  // and is cut to the caller's size afterwards.
  std::vector<char> work(kKeyWork + 1, 0);
  DB_TYPE *t = db_read(db, dbkey, work.data(), nullptr, 0);
  if (!t) return 0;
  auto copy = [](char *out, size_t size, const char *text) {
    if (!out || !size) return;
    size_t n = strlen(text);
    // Leaves room for the NUL: "Script" with size 4 becomes "Scr", and size 1 gives an empty text.
    if (n > size - 1) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
  };
  copy(key, key_size, work.data());
  copy(type_name, type_size, t->name);
  return 1;
}

// The renamed record is stored and given every relationship of the old one before the old
// record is deleted; a failure on the way removes the new record again, so the old record and
// its relationships survive whatever step fails.
int access_rename(DB_HANDLE *db, int kind, DB_TYPE *type, const char *old_key,
                  const char *new_key) {
  if (!db || !type || !old_key || !new_key) return 0;
  // The new key must be free, which also refuses a rename of a record to its own key.
  if (db_find(db, type, new_key, nullptr, 0)) return 0;
  int16_t size = 0;
  // The size must be known before anything changes, because the data is carried over through a
  // buffer of that size.
  if (!access_data_size(kind, type, &size)) return 0;
  std::vector<uint8_t> data(size > 0 ? size : 1, 0);
  g_change = 0;

  db_begin(db);
  uint32_t old = db_findlock(db, type, old_key, size ? data.data() : nullptr, size);
  if (!old) {
    db_rollback(db);
    return 0;
  }
  DB_TYPE **types = nullptr;
  uint32_t *related = db_findall(db, old, &types);
  bool ok = related && types;
  uint32_t renamed = 0;
  if (ok && change_allowed()) renamed = db_store(db, type, new_key, size ? data.data() : nullptr, size);
  ok = ok && renamed;
  for (size_t i = 0; ok && related[i]; ++i) {
    // These relationships are not carried over; the old record's own go when it is deleted.
    if (strcmp(types[i]->name, "ENT_SYS") == 0) continue;
    uint32_t other = related[i];
    if (other == old) {
      // A relationship of the record with itself appears in both directions; one relate
      // re-creates both.
      if (types[i]->type_id < 0) continue;
      other = renamed;
    }
    if (!change_allowed() || !db_relate(db, types[i], renamed, other)) ok = false;
  }
  // The delete comes last, so until then the old record still has its data and relationships to
  // fall back on.
  if (ok) ok = change_allowed() && db_delete(db, type, old_key);
  if (related) db_freeresult(related);
  if (types) db_freeresult(types);
  if (!ok) {
    // The new record is deleted by its dbkey as well as rolled back, so the undo does not rest on
    // the rollback alone.
    if (renamed) db_deleteat(db, renamed);
    db_rollback(db);
    return 0;
  }
  return db_commit(db) ? 1 : 0;
}

int access_data_size(int kind, DB_TYPE *type, int16_t *size) {
  // Cleared before any check, so size is 0 on refusal too. Only the result tells a type without
  // data, such as State (1), from an unknown one (0).
  if (size) *size = 0;
  if (kind != ACCESS_ADMIN_DB || !type || !size) return 0;
  struct Known {
    const char *name;
    int16_t bytes;
  };
  // User records carry the password hash after their specified fields.
  static const Known kSizes[] = {
      {"SecurityLevel", 51},   {"State", 0},        {"User", int16_t(ZTR_USER_BYTES)},
      {"UserParameter", 51},   {"SourceFile", 54},  {"Panel", 0},
      {"Script", 16},          {"GlobalParameter", 51}, {"FileTypeZtr", 51},
      {"VELTLoader", 64},
  };
  for (const Known &k : kSizes)
    if (strcmp(type->name, k.name) == 0) {
      *size = k.bytes;
      return 1;
    }
  return 0;
}

// The third word is read but not handed back. "10 20 1 30 40" gives 10, 20, 30 and 40; with four
// words, "10 20 1 40", the third result is 0 and the fourth is 40.
int access_parse_numbers(const char *text, int32_t *first, int32_t *second, int32_t *third,
                         int32_t *fourth) {
  if (!text || strlen(text) > ACCESS_NUMBERS_MAX) return 0;
  int32_t values[5] = {};
  char work[ACCESS_NUMBERS_MAX + 1];
  // strtok_r writes into its text, so it works on a copy; the length check above makes the copy
  // fit.
  strcpy(work, text);
  int words = 0;
  char *save = nullptr;
  for (char *w = strtok_r(work, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
    // A sixth word is refused before any result is written.
    if (words == 5) return 0;
    long v = 0;
    // A word that is not a number keeps its place and counts as 0.
    if (sscanf(w, "%ld", &v) == 1) values[words] = static_cast<int32_t>(v);
    ++words;
  }
  // Written before the word count is judged, so "10 20 1" returns 0 but still sets first and
  // second.
  if (first) *first = values[0];
  if (second) *second = values[1];
  if (words == 4) {
    if (third) *third = 0;
    if (fourth) *fourth = values[3];
    return 1;
  }
  if (words == 5) {
    if (third) *third = values[3];
    if (fourth) *fourth = values[4];
    return 1;
  }
  return 0;
}

void access_testfail(int step) { g_fail_step = step; }
