// Repository access: a repository is an admin database, opened by the repository name, and a
// construct database, named by the admin database's GlobalParameter record "DBPATH". This
// module creates, opens and closes the pair as one RepoSession, binding the admin and construct
// models to them, and offers the generic look-ups that admin, service and report code use on
// either database.
//
// Result lists are zero-terminated arrays: dbkey lists come from the record database (free
// with db_freeresult); name lists come from kp_getmem (free with kp_freemem) and point into
// the handle's type descriptors, valid until the database is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recdb/recdb.h"
#include "runtime/kptree.h"

struct UserRecordData;

struct RepoSession {
  DB_HANDLE *admin;            // owned
  DB_HANDLE *construct;        // owned; null for a session of the admin database only
  char *user_name;             // zone text; null until a login
  UserRecordData *user_record; // zone copy; null until a login
  uint32_t user_key;           // the login user's User record; 0 until a login
  KP_TREE parameters;          // null until filled
  KP_TREE scripts;             // null until filled
};

// Expected records of a new admin database.
constexpr uint32_t ACCESS_ADMIN_RECORDS = 20000;
// Database kinds of access_rename and access_data_size.
constexpr int ACCESS_ADMIN_DB = 0;
constexpr int ACCESS_CONSTRUCT_DB = 1;
// Longest text access_parse_numbers takes.
constexpr size_t ACCESS_NUMBERS_MAX = 257;

// The value of ZTR when set (even empty), else "ZTR"; not a copy.
const char *access_repository_name();

// Creates a repository. On failure db_state holds the code of the step that failed (0 when the
// creation settings or the paths were refused, or seeding failed without a database error).
RepoSession *access_create(const char *admin_name, const char *construct_name, uint32_t expected);
RepoSession *access_open(const char *admin_name);
// access_open without binding the construct model: the caller binds it (velt_bind_model) once
// the construct database is marked in use, so that the binding's look-ups already go through the
// loading handle's chain memo and its pages are read once for the whole load.
RepoSession *access_open_unbound(const char *admin_name);
// The construct database a DBPATH value names: an absolute value as it stands, a relative one
// in the directory of the admin database.
std::string access_construct_path(const char *admin_name, const char *dbpath);
// What a db_state code means, in words, for messages (never null).
const char *access_state_text(uint16_t state);
RepoSession *access_open_admin(const char *admin_name);
int access_close(RepoSession *session);
int access_rebind(RepoSession *session, uint32_t marker);

const char **access_entity_type_names(DB_HANDLE *db);
const char **access_relationship_type_names(DB_HANDLE *db);
uint32_t *access_records_of_type(DB_HANDLE *db, const char *type_name);
uint32_t *access_related_records(DB_HANDLE *db, const char *type_name, const char *key,
                                 const char *relationship);
uint32_t access_find(DB_HANDLE *db, const char *type_name, const char *key);
int access_read(DB_HANDLE *db, uint32_t dbkey, char *type_name, size_t type_size, char *key,
                size_t key_size);
int access_rename(DB_HANDLE *db, int kind, DB_TYPE *type, const char *old_key,
                  const char *new_key);
int access_data_size(int kind, DB_TYPE *type, int16_t *size);
int access_parse_numbers(const char *text, int32_t *first, int32_t *second, int32_t *third,
                         int32_t *fourth);

// Test hook: with step n > 0, the n-th change of every following rename (the store of the
// renamed record, each relate, the delete of the old record, in this order) fails as if the
// database had refused it; 0 switches the hook off.
void access_testfail(int step);
