// Source-file registration and state moves: the service layer's record of who works on which
// source file in which state. The admin database holds one SourceFile record per registered
// file (key: its base name; data: a 16-bit 0 and the file type name) and one UserView per user
// and state (key "<user>:<state>") whose collection holds the user's files in that state.
//
// Every operation takes an open repository with its login user. Texts returned are zone copies
// (free with kp_freemem); none means not found. Error texts of registration and moves go to the
// caller's log file (appended) and to serv_trace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "repository/access.h"

// Codes of the service layer's look-ups, set when they fail.
enum : int16_t {
  SERV_NO_REPOSITORY = 1,
  SERV_NO_FILE = 2,  // no file name, or the file is not registered
  SERV_NO_TYPE = 3,
  SERV_NO_DEVPATH = 5,
  SERV_NO_SCRIPTS = 6,
};
extern int16_t serv_error;

// Data of an admin SourceFile record.
constexpr int16_t SERV_SOURCE_BYTES = 54;
constexpr size_t SERV_SOURCE_TYPE = 2;

int serv_report_error(const char *log, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

int serv_register_file(RepoSession *repo, const char *type, const char *file, const char *log);
int serv_move_file(RepoSession *repo, int flag_a, int flag_b, const char *state,
                   const char *file, const char *type, const char *log);
char *serv_file_state(RepoSession *repo, const char *file);
char *serv_file_owner(RepoSession *repo, const char *file);
char *serv_file_type(RepoSession *repo, const char *file);
char *serv_file_type_loader(RepoSession *repo, const char *type);
int serv_file_user_state(RepoSession *repo, const char *file, char *user, char *state,
                         size_t size);
int serv_loaded_unregistered(RepoSession *repo, const char *file);
int serv_in_repository(RepoSession *repo, const char *file);
// 0 when the password (upper-cased) matches the user's stored hash in the named repository,
// 1 otherwise. Opens and closes the repository itself. No stored password is ever handed out.
int serv_verify_password(const char *user, const char *repository, const char *password);
char *serv_unload_program();
char *serv_extract_program();
char *serv_relink_program();
char *serv_extract_file_name(RepoSession *repo);
int serv_windows_version(uint16_t *version, uint16_t *second);

// The file name without its directory.
const char *serv_base_name(const char *path);
