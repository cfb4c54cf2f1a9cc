// Source-file registration, state moves and the service layer's look-ups about a file.
#include "servfile.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adm.h"
#include "admlogin.h"
#include "runtime/kpfile.h"
#include "runtime/kpmatch.h"
#include "runtime/kpmem.h"
#include "runtime/kptoken.h"
#include "runtime/kptrace.h"
#include "velt.h"
#include "ztr.h"

// The functions here set this on some failures and do not reset it on success, so it has a meaning
// only right after a failed look-up. Some failures leave it as it was, such as asking for the
// state of a file that sits in another user's view.
int16_t serv_error = 0;

namespace {

// Room for the key text in read_key, which adds one zero byte so that the text ends even when the
// room is filled.
constexpr size_t kKeyWork = 65536;
// Includes the terminator, so a message is cut after 255 characters.
constexpr size_t kErrorText = 256;
// Numbers tried for an extract name: 0 to 32766, that is XTR00000 to XTR32766.
constexpr int kExtractNames = 32767;
// The version word the workbench is told: 3.10 (major in the low byte, minor in the high byte).
constexpr uint16_t kWindowsVersion = 0x0A03;

// Owns a dbkey list from a look-up and frees it at the end of the scope, which covers the early
// returns below. It must not be copied, as both copies would free the same list.
struct Keys {
  uint32_t *keys = nullptr;
  ~Keys() {
    if (keys) db_freeresult(keys);
  }
  // True for a null list as well as for one that holds just the closing 0. Code that must tell the
  // two apart looks at keys itself.
  bool empty() const { return !keys || !keys[0]; }
};

DB_TYPE *inverse(DB_TYPE *t) { return t ? t->inverse : nullptr; }

// The key without the record's data. On failure *key keeps its old value.
bool read_key(DB_HANDLE *db, uint32_t dbkey, std::string *key) {
  std::vector<char> work(kKeyWork + 1, 0);
  if (!db_read(db, dbkey, work.data(), nullptr, 0)) return false;
  *key = work.data();
  return true;
}

// The keys of the views that hold the admin SourceFile record.
std::vector<std::string> view_keys(DB_HANDLE *db, uint32_t file, bool stop_at_failure) {
  std::vector<std::string> keys;
  Keys views;
  // hasCollection leads from a file to its views; its inverse, used in move_steps, leads from a
  // view to its files.
  views.keys = db_findrel(db, AdminModel.hasCollection, file);
  for (size_t i = 0; views.keys && views.keys[i]; ++i) {
    std::string key;
    // A view whose key cannot be read is left out, or ends the list when stop_at_failure is set.
    if (read_key(db, views.keys[i], &key)) keys.push_back(key);
    else if (stop_at_failure) break;
  }
  return keys;
}

// A view key is "<user>:<state>", and the colon must follow the name directly. User AB does not
// own "ABC:TEST": the first two characters match, but the third is C. The length test comes first
// so that view[n] lies inside the key.
bool owned_by(const std::string &view, const char *user) {
  size_t n = strlen(user);
  return view.size() > n && view.compare(0, n, user) == 0 && view[n] == ':';
}

// Relates a to b unless they are related already.
bool relate_once(DB_HANDLE *db, DB_TYPE *type, uint32_t a, uint32_t b) {
  if (db_isrel(db, type, a, b) == 2) return true;
  return db_relate(db, type, a, b) == 1;
}

}  // namespace

// Returns 1 for a null format and 0 otherwise, so the result does not tell whether the log was
// written. A log that cannot be opened is passed over, and without a log name the text goes to the
// trace alone.
int serv_report_error(const char *log, const char *format, ...) {
  if (!format) return 1;
  char text[kErrorText];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // An empty text returns before the log is opened, so it does not create the file.
  if (!text[0]) return 0;
  serv_trace("%s", text);
  if (log) {
    if (FILE *f = fopen(log, "a")) {
      fputs(text, f);
      fclose(f);
    }
  }
  return 0;
}

// The result points into path and lives as long as it does. "/src/PROG1.CBL" gives "PROG1.CBL",
// and a path ending in a slash gives an empty name.
const char *serv_base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Refuses a file that is already known, then leaves the storing to serv_move_file: a move of an
// unknown file creates its record. With both flags 0 the move demands a state and a type.
int serv_register_file(RepoSession *repo, const char *type, const char *file, const char *log) {
  if (!repo || !repo->admin || !type || !file) {
    serv_report_error(log, "Invalid database or file type or file name.\n");
    return 0;
  }
  const char *base = serv_base_name(file);
  // The record key has no directory, so /src/PROG1.CBL and /other/PROG1.CBL count as the same
  // file.
  if (db_find(repo->admin, AdminModel.SourceFile, base, nullptr, 0)) {
    serv_report_error(log, "File %s already in Maintenance Database\n", base);
    return 0;
  }
  char *first = adm_reserved_name(repo, "FirstState");
  if (!first) {
    serv_report_error(log, "Unable to get the system fixed STATE name.\n");
    return 0;
  }
  int ok = serv_move_file(repo, 0, 0, first, base, type, log);
  kp_freemem(first);
  return ok;
}

// The steps of a move inside its transaction; false when the move fails.
static bool move_steps(RepoSession *repo, const char *state, const char *file, const char *type,
                       const char *log) {
  DB_HANDLE *db = repo->admin;
  uint32_t state_key = 0;
  // The state is checked before anything is changed. A null state means that the file is to leave
  // the admin database.
  if (state) {
    state_key = db_find(db, AdminModel.State, state, nullptr, 0);
    if (!state_key) {
      serv_report_error(log, "Invalid state name given.\n");
      return false;
    }
  }
  uint32_t source = db_find(db, AdminModel.SourceFile, file, nullptr, 0);
  if (source) {
    Keys views;
    views.keys = db_findrel(db, AdminModel.hasCollection, source);
    if (!views.empty()) {
      uint32_t view = views.keys[0];
      std::string key;
      // A file in another user's view cannot be moved. This refusal and the next one write no
      // text, so the caller sees just the 0.
      if (!read_key(db, view, &key) || !owned_by(key, repo->user_name)) return false;
      // The part after "<user>:" is the current state: for "DEV:TEST" it starts at position 4. A
      // move to the state the file is already in is refused.
      if (state && key.substr(strlen(repo->user_name) + 1) == state) return false;
      if (!db_unrel(db, AdminModel.hasCollection, source, view)) return false;
      Keys left;
      left.keys = db_findrel(db, inverse(AdminModel.hasCollection), view);
      // The old view is deleted once its last file has left. A null list means the look-up failed,
      // not that the view is empty, so the view is then kept.
      if (left.keys && !left.keys[0]) db_deleteat(db, view);
    }
  }
  if (!state) {
    // The file has left its view by now and its record goes too. A file that was not registered
    // counts as removed.
    if (source) return db_deleteat(db, source) == 1;
    return true;
  }
  std::string view_name = std::string(repo->user_name) + ":" + state;
  // The view is shared by the user's files in this state, so it is created for the first of them
  // and found again for the next.
  uint32_t view = db_find(db, AdminModel.UserView, view_name.c_str(), nullptr, 0);
  if (!view) view = db_store(db, AdminModel.UserView, view_name.c_str(), nullptr, 0);
  if (!view) return false;
  // The key kept in the session is preferred; the look-up by login name serves when it is 0.
  uint32_t user = repo->user_key ? repo->user_key
                                 : db_find(db, AdminModel.User, repo->user_name, nullptr, 0);
  // For a second file in the same view both relations exist already, which relate_once takes as
  // success.
  if (!relate_once(db, AdminModel.hasArea, user, view) ||
      !relate_once(db, AdminModel.hasActive, view, state_key))
    return false;
  if (!source) {
    // The zero fill provides the leading 16-bit 0 and the padding. The type starts at byte 2 and
    // has 52 bytes with its terminator, so a longer name is cut to 51 characters. A file that has
    // a record keeps the type stored there, whatever type is passed.
    uint8_t data[SERV_SOURCE_BYTES] = {};
    snprintf(reinterpret_cast<char *>(data) + SERV_SOURCE_TYPE,
             SERV_SOURCE_BYTES - SERV_SOURCE_TYPE, "%s", type ? type : "");
    source = db_store(db, AdminModel.SourceFile, file, data, SERV_SOURCE_BYTES);
  }
  if (!source) {
    serv_report_error(log, "Unable to get the source file key.\n");
    return false;
  }
  if (!db_relate(db, AdminModel.hasCollection, source, view)) {
    serv_report_error(log, "Unable to relate file to user.\n");
    return false;
  }
  return true;
}

// Either flag lifts the demand for a state and a type, which makes a removal with a null state
// possible. A state given along with a flag is still moved to.
int serv_move_file(RepoSession *repo, int flag_a, int flag_b, const char *state,
                   const char *file, const char *type, const char *log) {
  if (!repo || !repo->admin || !file) {
    serv_report_error(log, "Invalid database or file name.\n");
    return 0;
  }
  // The name is the first half of every view key that move_steps compares or builds, so it must be
  // there before the move starts.
  if (!repo->user_name || !repo->user_name[0]) {
    serv_report_error(log, "Invalid user login name.\n");
    return 0;
  }
  if (!flag_a && !flag_b) {
    if (!state) {
      serv_report_error(log, "Invalid state name to move around.\n");
      return 0;
    }
    if (!type) {
      serv_report_error(log, "Invalid file type given.\n");
      return 0;
    }
  }
  // Leaving the old view, deleting it and entering the new one form one transaction. When a later
  // step fails, the rollback puts the file back where it was.
  db_begin(repo->admin);
  if (move_steps(repo, state, file, type, log)) return db_commit(repo->admin) ? 1 : 0;
  db_rollback(repo->admin);
  return 0;
}

// The admin record of a registered source file; 0 with serv_error set when there is no
// repository or no such file.
static uint32_t admin_source(RepoSession *repo, const char *file) {
  if (!repo || !repo->admin || !file) {
    serv_error = SERV_NO_REPOSITORY;
    return 0;
  }
  uint32_t source = db_find(repo->admin, AdminModel.SourceFile, file, nullptr, 0);
  if (!source) serv_error = SERV_NO_FILE;
  return source;
}

// The state is told just to the user who holds the file; for anyone else the result is null and
// serv_error stays unchanged. serv_file_owner answers for every user.
char *serv_file_state(RepoSession *repo, const char *file) {
  uint32_t source = admin_source(repo, file);
  if (!source) return nullptr;
  if (!repo->user_name) return nullptr;
  for (const std::string &key : view_keys(repo->admin, source, false))
    if (owned_by(key, repo->user_name))
      return kp_strdup(key.c_str() + strlen(repo->user_name) + 1);
  return nullptr;
}

char *serv_file_owner(RepoSession *repo, const char *file) {
  uint32_t source = admin_source(repo, file);
  if (!source) return nullptr;
  std::vector<std::string> keys = view_keys(repo->admin, source, false);
  if (keys.empty()) return nullptr;
  // The owner is the part of the last readable view key before the colon. A key without a colon is
  // returned whole.
  const std::string &last = keys.back();
  return kp_strdup(last.substr(0, last.find(':')).c_str());
}

char *serv_file_type(RepoSession *repo, const char *file) {
  if (!repo || !repo->admin) {
    serv_error = SERV_NO_REPOSITORY;
    return nullptr;
  }
  if (!file) {
    serv_error = SERV_NO_FILE;
    return nullptr;
  }
  if (repo->construct) {
    // Once the construct database knows the file, its answer stands: without a type there the
    // result is null, even if the admin record names one.
    if (uint32_t source = db_find(repo->construct, ConstructModel.SourceFile, file, nullptr, 0)) {
      Keys types;
      // identifies leads from a file type to its files, so the inverse is followed from the file.
      types.keys = db_findrel(repo->construct, inverse(ConstructModel.identifies), source);
      std::string key;
      if (types.empty() || !read_key(repo->construct, types.keys[0], &key)) return nullptr;
      return kp_strdup(key.c_str());
    }
  }
  // One byte more than the record, all zero, so the type ends even when it fills the record.
  char data[SERV_SOURCE_BYTES + 1] = {};
  if (!db_find(repo->admin, AdminModel.SourceFile, file, data, SERV_SOURCE_BYTES)) return nullptr;
  return kp_strdup(data + SERV_SOURCE_TYPE);
}

char *serv_file_type_loader(RepoSession *repo, const char *type) {
  if (!repo || !repo->admin) {
    serv_error = SERV_NO_REPOSITORY;
    return nullptr;
  }
  if (!type) {
    serv_error = SERV_NO_TYPE;
    return nullptr;
  }
  // The first part of the text between double quotes, upper-cased.
  const char *p = type;
  while (*p == '"') ++p;
  std::string name(p, strcspn(p, "\""));
  kp_strupr(name.data());
  Keys loaders;
  loaders.keys = access_related_records(repo->admin, "FileTypeZtr", name.c_str(), "runs");
  std::string key;
  if (loaders.empty() || !read_key(repo->admin, loaders.keys[0], &key)) return nullptr;
  return kp_strdup(key.c_str());
}

// size holds for both buffers, and longer texts are cut to fit. The two look-ups are independent,
// so a file held by another user gives that user's name with "?STATE?". When 0 is returned the
// buffers are not written.
int serv_file_user_state(RepoSession *repo, const char *file, char *user, char *state,
                         size_t size) {
  if (!repo || !repo->admin || !file || !user || !state || !size) return 0;
  if (!db_find(repo->admin, AdminModel.SourceFile, file, nullptr, 0)) return 0;
  char *owner = serv_file_owner(repo, file);
  char *in = serv_file_state(repo, file);
  snprintf(user, size, "%s", owner ? owner : "?USER?");
  snprintf(state, size, "%s", in ? in : "?STATE?");
  if (owner) kp_freemem(owner);
  if (in) kp_freemem(in);
  return 1;
}

int serv_in_repository(RepoSession *repo, const char *file) {
  if (!repo || !repo->construct || !file) return 0;
  return db_find(repo->construct, ConstructModel.SourceFile, file, nullptr, 0) ? 1 : 0;
}

int serv_loaded_unregistered(RepoSession *repo, const char *file) {
  if (!repo || !repo->admin || !repo->construct || !file) return 0;
  return serv_in_repository(repo, file) &&
                 !db_find(repo->admin, AdminModel.SourceFile, file, nullptr, 0)
             ? 1
             : 0;
}

// Every failure gives the same 1, be it a null argument, a repository that does not open, an
// unknown user or a wrong password.
int serv_verify_password(const char *user, const char *repository, const char *password) {
  if (!user || !repository || !password) return 1;
  RepoSession *repo = access_open(repository);
  if (!repo) {
    serv_trace("Fail to open repository (%s)\n", repository);
    return 1;
  }
  std::string name = user, given = password;
  kp_strupr(name.data());
  kp_strupr(given.data());
  char hash[ZTR_USER_HASH_SIZE] = {};
  // The length is checked first, so a password above the limit is refused without reading the
  // stored hash.
  int ok = given.size() <= ADM_PASSWORD_MAX &&
           adm_user_hash(repo, name.c_str(), hash, sizeof hash) &&
           ztr_password_verify(given.c_str(), hash);
  for (char &c : given) c = 0;
  access_close(repo);
  return ok ? 0 : 1;
}

char *serv_unload_program() { return kp_strdup("TEVUNLD.EXE"); }
char *serv_extract_program() { return kp_strdup("TEVXTRCT.EXE"); }
char *serv_relink_program() { return kp_strdup("TEVRELNK.EXE"); }

// Finds the first number whose name is not used with an extension in the DEVPATH directory.
// Nothing is created, so a second call gives the same name until the caller has made a file. The
// result has no extension.
char *serv_extract_file_name(RepoSession *repo) {
  if (!repo) {
    serv_error = SERV_NO_REPOSITORY;
    return nullptr;
  }
  const char *dev = adm_parameter_value(repo, "DEVPATH");
  if (!dev) {
    serv_error = SERV_NO_DEVPATH;
    return nullptr;
  }
  std::string dir = dev;
  if (dir.empty() || dir.back() != '/') dir += '/';
  for (int n = 0; n < kExtractNames; ++n) {
    char name[16];
    snprintf(name, sizeof name, "XTR%05d", n);
    std::string base = dir + name;
    bool taken = kp_findfirst((base + ".*").c_str()) != nullptr;
    // The search is closed on each round, whether or not it found something, before the next one
    // begins.
    kp_findclose();
    if (!taken) return kp_strdup(base.c_str());
  }
  return nullptr;
}

// Reports fixed values. Either pointer may be null when the caller does not want that value.
int serv_windows_version(uint16_t *version, uint16_t *second) {
  if (version) *version = kWindowsVersion;
  if (second) *second = 0;
  return 1;
}
