// Admin maintenance: adding ('A'), changing ('C'), deleting ('D') and selecting ('S') the records
// of a repository's admin database with the relationships that belong to them, switching single
// relationships on and off, and look-ups of reserved records and loaders.
//
// Every operation works on the session's admin database through the AdminModel handles and
// returns 1, or 0 with the reason left in adm_result (codes below); no operation clears it.
// Names that the interface upper-cases are upper-cased in the caller's buffer ('a'-'z' only).
//
// Passwords are never kept in clear: adding or changing a user stores a salted hash of the
// upper-cased password (at most ADM_PASSWORD_MAX characters) after the user's record fields and
// leaves the password field blank; selecting a user returns a blank password. A change with an
// empty password keeps the stored hash.
#pragma once
#include <cstddef>
#include <cstdint>

#include "repository/access.h"

// The caller's and the session's form of a user.
struct UserRecordData {
  char description[51];
  char password[11];
  char level[31];       // security level name
  char devpath[51];     // development path
};

// The caller's form of a script, also the entry of the session's script tree.
struct ScriptInfo {
  char file_name[13];
  char state[51];       // the state the script moves a file to; empty for none
  uint8_t mark;
  int16_t reserved;     // 1 when a system record reserves the script
  int16_t kind;         // 1, 10 or 99
  uint8_t options;
};

// Result codes.
enum : uint16_t {
  ADM_GLOBAL_ADD = 1,
  ADM_GLOBAL_NOT_FOUND = 2,
  ADM_BAD_LETTER = 3,
  ADM_SYSTEM_NOT_FOUND = 4,
  ADM_PANEL_ADD = 5,
  ADM_PANEL_NOT_FOUND = 6,
  ADM_BAD_ARGUMENT = 7,
  ADM_LEVEL_RELATED = 8,
  ADM_SCRIPT_ADD = 9,
  ADM_SCRIPT_NOT_FOUND = 10,
  ADM_STATE_EXECUTES = 11,
  ADM_DELETE = 12,
  ADM_LIST_RELS = 13,
  ADM_READ_RELATED = 14,
  ADM_FIND_RELATED = 15,
  ADM_ISREL = 16,
  ADM_COMMIT = 17,
  ADM_MODIFY = 18,
  ADM_RELATE = 19,
  ADM_UNREL = 20,
  ADM_LEVEL_ADD = 21,
  ADM_LEVEL_NOT_FOUND = 22,
  ADM_STATE_ADD = 23,
  ADM_STATE_OR_PANEL_NOT_FOUND = 24,
  ADM_STATE_NOT_FOUND = 25,
  ADM_TARGET_STATE_NOT_FOUND = 26,
  ADM_USER_ADD = 27,
  ADM_USER_NOT_FOUND = 28,
  ADM_PARAMETER_ADD = 29,
  ADM_PARAMETER_NOT_FOUND = 30,
  ADM_USER_HAS_PARAMETERS = 31,
  ADM_FILE_TYPE_NOT_FOUND = 32,
  ADM_FILE_TYPE_ADD = 33,
  ADM_SCRIPT_RESERVED = 34,
  ADM_ZTR_NOT_FOUND = 35,
};

// Record data sizes and offsets.
constexpr int16_t ADM_SYSTEM_BYTES = 52;
constexpr int16_t ADM_TEXT_BYTES = 51;      // global and user parameters, levels, file types
constexpr int16_t ADM_LOADER_BYTES = 64;
constexpr size_t ADM_LOADER_DESCRIPTION = 13;
constexpr int16_t ADM_SCRIPT_BYTES = 16;
constexpr size_t ADM_SCRIPT_FILE_MAX = 12;
constexpr size_t ADM_SCRIPT_MARK = 13;
constexpr size_t ADM_SCRIPT_OPTIONS = 14;
constexpr size_t ADM_PASSWORD_MAX = 10;

extern uint16_t adm_result;
void adm_set_result(uint16_t code);

int adm_system_record(RepoSession *repo, int letter, void *data);
int adm_global_parameter(RepoSession *repo, int letter, char *name, void *value);
int adm_security_level(RepoSession *repo, int letter, char *name, void *description);
int adm_state(RepoSession *repo, int letter, char *name, char *new_name);
int adm_panel(RepoSession *repo, int letter, const char *name);
int adm_script(RepoSession *repo, int letter, const char *name, ScriptInfo *info);
int adm_user(RepoSession *repo, int letter, char *name, UserRecordData *user);
int adm_user_parameter(RepoSession *repo, int letter, char *user, char *name, void *value);
int adm_file_type(RepoSession *repo, int letter, char *name, void *data, uint32_t loader);
int adm_enable(RepoSession *repo, int16_t on, const char *name, const char *level);
int adm_execute_right(RepoSession *repo, int16_t on, const char *script, const char *state);
int adm_reserve_state(RepoSession *repo, const char *system, const char *state);
char *adm_reserved_name(RepoSession *repo, const char *system);
int adm_is_reserved(RepoSession *repo, uint32_t dbkey);
int adm_loader(RepoSession *repo, const char *name, char *out, size_t size);
char *adm_find_loader(RepoSession *repo, const char *description);

// The stored password hash of a user (upper-cased name), read into out; 1, or 0 when the user
// cannot be read or has no hash.
int adm_user_hash(RepoSession *repo, const char *name, char *out, size_t size);
