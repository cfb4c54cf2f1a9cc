// Login, parameters and rights: a user logs into an open repository, which fills the session
// with the user's record, a parameter tree (the ~NAME~ values of service scripts) and a script
// tree (the service scripts the user may run); beside it stand the rights checks and the lists
// an administration front end shows.
//
// The login verifies the entered (upper-cased) password against the user's stored salted hash;
// the session's copy of the user record then carries the verified password in its password
// field, because the state-move command hands it on to the external state program.
#pragma once
#include <cstdint>

#include "repository/adm.h"

// Rows of the source files in a user's views: three parallel, null-terminated arrays.
struct UserViewList {
  int16_t count;
  char **files;
  char **types;
  char **states;
};

// Every script name, in key order (no closing null entry).
struct ScriptNameList {
  int16_t count;
  char **names;
};

// Kinds of a script-tree entry.
enum : int16_t { ADM_KIND_INITIAL = 1, ADM_KIND_PLAIN = 10, ADM_KIND_RESERVED = 99 };
// Option bits a script in the script tree may carry.
constexpr uint8_t ADM_SCRIPT_OPTION_MASK = 0xFA;

int adm_login(RepoSession *repo, char *user, char *password);
int adm_load_parameters(RepoSession *repo);
int adm_load_scripts(RepoSession *repo);
const char *adm_parameter_value(RepoSession *repo, const char *name);
int adm_state_enabled(RepoSession *repo, const char *name, const char *level);
int adm_panel_enabled(RepoSession *repo, const char *panel);
int adm_can_execute(RepoSession *repo, const char *script, const char *state);
// Zero-terminated array of zone texts; free each and the array with kp_freemem.
char **adm_user_parameters(RepoSession *repo, const char *user);
UserViewList *adm_user_views(RepoSession *repo, char *user);
int adm_free_user_views(UserViewList *list);
// dbkeys of the scripts that move no file, in key order; free with db_freeresult.
uint32_t *adm_plain_scripts(RepoSession *repo);
ScriptNameList *adm_all_scripts(RepoSession *repo);
int adm_free_script_names(ScriptNameList *list);
int adm_system_flag(RepoSession *repo);
char *adm_system_data(RepoSession *repo);
int adm_script_flag(RepoSession *repo, const char *script);
