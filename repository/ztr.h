// Admin information model: the entity types and relationship pairs of an admin database, the
// records a new repository starts from, and the administrator's password hash.
//
// ztr_define_model defines the model in a new admin database and seeds it; ztr_bind_model looks
// the same names up in an existing one. Either fills AdminModel, the process-wide handles
// through which admin maintenance, login and the service layer name the admin types. The
// handles point into the database handle's type cache and are invalid once it is closed.
//
// User record data (ZTR_USER_BYTES bytes; texts NUL-terminated):
//   0    description       char[51]
//   51   password          char[11]  always blank (all zero): no password is kept in clear
//   62   development path  char[51]
//   113  password hash     char[128] crypt(3) text of the upper-cased password, salted
//                                    yescrypt ("$y$..."); verify with ztr_password_verify
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "recdb/recdb.h"

struct ZtrModel {
  DB_TYPE *Corvane;
  DB_TYPE *reservedBy;
  DB_TYPE *User;
  DB_TYPE *UserParameter;
  DB_TYPE *UserView;
  DB_TYPE *SourceFile;
  DB_TYPE *State;
  DB_TYPE *SecurityLevel;
  DB_TYPE *Panel;
  DB_TYPE *Script;
  DB_TYPE *GlobalParameter;
  DB_TYPE *FileTypeZtr;
  DB_TYPE *VELTLoader;
  DB_TYPE *hasParm;
  DB_TYPE *hasArea;
  DB_TYPE *hasCollection;
  DB_TYPE *isAuthorizedTo;
  DB_TYPE *canExecute;
  DB_TYPE *isEnabledFor;
  DB_TYPE *transformsTo;
  DB_TYPE *hasActive;
  DB_TYPE *runs;
};

extern ZtrModel AdminModel;

// User record layout.
constexpr size_t ZTR_USER_DESCRIPTION = 0;
constexpr size_t ZTR_USER_PASSWORD = 51;
constexpr size_t ZTR_USER_DEVPATH = 62;
constexpr size_t ZTR_USER_HASH = 113;
constexpr size_t ZTR_USER_HASH_SIZE = 128;
constexpr size_t ZTR_USER_BYTES = ZTR_USER_HASH + ZTR_USER_HASH_SIZE;

// Longest working directory, and longest value of a path parameter such as DBPATH.
constexpr size_t ZTR_PATH_MAX = 50;
// Longest administrator's password.
constexpr size_t ZTR_PASSWORD_MAX = 10;

// The creation settings: the administrator's user name and initial password, kept upper-cased
// until ztr_clear_admin. 1 when taken; 0 (nothing kept) for a missing or empty text or a
// password longer than ZTR_PASSWORD_MAX characters. There are no built-in values: creating a
// repository fails while none are set.
int ztr_set_admin(const char *user, const char *password);
void ztr_clear_admin();

// The directory that holds a database of that name, as an absolute path without a trailing '/'
// ("/" for the root): the name's directory part, taken relative to the current directory when it
// is relative, or the current directory for a name without one. False without a current directory.
bool ztr_database_directory(const char *name, std::string *out);
// 1 when the repository's working directory (the admin database's directory) and the DBPATH
// value both fit ZTR_PATH_MAX characters (and the creation settings are set); 0 otherwise, with
// the path that does not fit in *refused when one is given (empty when nothing was too long).
int ztr_check_creation(const char *admin_name, const char *construct_name, std::string *refused = nullptr);
// The DBPATH value for a construct database: its bare name when it lies in the admin database's
// directory (opening takes it relative to that directory), else its absolute path. False when
// that does not fit size bytes or there is no current directory.
bool ztr_dbpath(const char *admin_name, const char *construct_name, char *out, size_t size);

int ztr_define_model(DB_HANDLE *db, const char *admin_name, const char *construct_name);
int ztr_bind_model(DB_HANDLE *db);

// Writes a new salted hash of the password into out (NUL-terminated); 1, or 0 when it cannot
// be made or does not fit.
int ztr_password_hash(const char *password, char *out, size_t size);
// 1 when the password matches the stored hash text, else 0 (also for an empty or damaged hash).
int ztr_password_verify(const char *password, const char *hash);
