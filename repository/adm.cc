// Admin maintenance over the admin database of a repository.
#include "adm.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recdb/dbbtree.h"
#include "runtime/kpmatch.h"
#include "runtime/kptoken.h"
#include "ztr.h"

// Adds, changes, deletes and selects the records of a repository's admin database, and switches
// the relationships between them. An entry point takes the database handle from the session,
// checks its arguments, folds the operation letter to upper case and picks a branch by it.
// Updating branches lock the record first, change it, then end in finish or finish_switch, which
// commit; a failing step goes through fail, which stores a code in adm_result and returns 0. The
// code is shared global state that success does not reset, so read it after a failure. Callers of
// the inner helpers pass a 0 straight on, because the code is already set by then.
uint16_t adm_result = 0;

void adm_set_result(uint16_t code) { adm_result = code; }

namespace {

// Size of the work buffers for record keys. They are allocated with one zero byte more and live on
// the heap, since 64 KB per call would weigh on the stack.
constexpr size_t kKeyWork = 65536;

// Gives the type as seen from its other end, so db_findrel can walk a relationship backwards. A
// null type stays null.
DB_TYPE *inverse(DB_TYPE *t) { return t ? t->inverse : nullptr; }

// Failure of a step: roll back unless told not to, keep the code.
int fail(DB_HANDLE *db, uint16_t code, bool rollback = true) {
  // The argument checks pass false because db may be null there. Pass false as well when no
  // transaction has been opened, as in the select branches.
  if (rollback) db_rollback(db);
  adm_set_result(code);
  return 0;
}

// End of an updating operation: commit when the record's page is held by the open transaction.
int finish(DB_HANDLE *db, uint32_t dbkey) {
  // When the lock test gives anything but 2, nothing is committed here and the operation still
  // counts as done.
  if (db_islocked(db, dbkey) == 2) {
    db_commit(db);
    // db_state carries the outcome of the commit. On nonzero the locks are dropped here, so a
    // failed commit does not leave the record locked.
    if (db_state != 0) {
      db_clearlock(db);
      adm_set_result(ADM_COMMIT);
      return 0;
    }
  }
  return 1;
}

// End of a switch operation: always commit, then the same test.
int finish_switch(DB_HANDLE *db) {
  // The commit does not depend on a lock test, so the transaction opened by the caller is closed
  // even when the relationship was already as wanted.
  db_commit(db);
  if (db_state != 0) {
    db_clearlock(db);
    adm_set_result(ADM_COMMIT);
    return 0;
  }
  return 1;
}

// A null session gives a null handle, so one test of db in the entry points covers both cases.
DB_HANDLE *admin_of(RepoSession *repo) { return repo ? repo->admin : nullptr; }

// The cast keeps toupper within its defined range when a plain char with a negative value is
// passed. It also drops higher bits: 'c' and 'C' both give 'C'.
int letter_of(int letter) { return toupper(static_cast<unsigned char>(letter)); }

// Writes at most max characters and then a terminator, so the field needs max + 1 bytes: with max
// 50, a text of 60 characters fills 50 bytes and the zero goes into the 51st. A null text is
// stored as an empty one.
void put_text(uint8_t *data, size_t at, size_t max, const char *text) {
  size_t n = text ? strnlen(text, max) : 0;
  memcpy(data + at, text, n);
  data[at + n] = 0;
}

// Reads a stored text that may lack a terminator: the scan stops after max bytes. The result is
// cut to size - 1 characters and terminated. The size must be at least 1, since size - 1 would
// wrap around at 0.
void get_text(char *out, size_t size, const uint8_t *data, size_t at, size_t max) {
  size_t n = strnlen(reinterpret_cast<const char *>(data) + at, max);
  if (n > size - 1) n = size - 1;
  memcpy(out, data + at, n);
  out[n] = 0;
}

// The key of a record, or false when it cannot be read.
bool key_of(DB_HANDLE *db, uint32_t dbkey, std::string *out) {
  // The zeroed extra byte keeps the key terminated even if the read fills the whole work area.
  std::vector<char> key(kKeyWork + 1, 0);
  if (!db_read(db, dbkey, key.data(), nullptr, 0)) return false;
  *out = key.data();
  return true;
}

// Owns the result arrays of a database search and frees them on every return path. Don't copy a
// List: both copies would free the same arrays.
struct List {
  uint32_t *keys = nullptr;
  DB_TYPE **types = nullptr;
  ~List() {
    if (keys) db_freeresult(keys);
    if (types) db_freeresult(types);
  }
  // True for a null list as well as for one whose first key is the ending 0. Where a failed search
  // must be told from no records, test keys for null before calling this.
  bool empty() const { return !keys || !keys[0]; }
};

// Moves every relationship of record from to record to (same type, same direction).
// Returns 0 with the code set on failure.
int move_relationships(DB_HANDLE *db, uint32_t from, uint32_t to) {
  List all;
  // The types array runs parallel to the keys: types[i] is the relationship that links the record
  // to keys[i], with its direction.
  all.keys = db_findall(db, from, &all.types);
  if (!all.keys || !all.types) return fail(db, ADM_LIST_RELS, false);
  for (size_t i = 0; all.keys[i]; ++i) {
    uint32_t other = all.keys[i];
    if (other == from) {
      // A relationship with itself is listed in both directions; move it once.
      if (all.types[i]->type_id < 0) continue;
      // Both ends change here. If a record is related to itself by type 7, the list holds it under
      // 7 and -7; the 7 entry moves both ends and the -7 entry is skipped, as its relationship is
      // already gone.
      if (!db_unrel(db, all.types[i], from, from)) return fail(db, ADM_UNREL);
      if (!db_relate(db, all.types[i], to, to)) return fail(db, ADM_RELATE);
      continue;
    }
    // An inverse type from the list is used as it stands, with the moved record as first argument
    // in both calls. That keeps the direction without swapping the arguments.
    if (!db_unrel(db, all.types[i], from, other)) return fail(db, ADM_UNREL);
    if (!db_relate(db, all.types[i], to, other)) return fail(db, ADM_RELATE);
  }
  return 1;
}

// User record data: the specified fields and the password hash after them.
void build_user(const UserRecordData &u, const char *hash, uint8_t *data) {
  // Clears the whole record first, so bytes between and after the texts are zero and nothing of
  // the former contents remains. Whatever the caller still needs from data must be taken out
  // before this call.
  memset(data, 0, ZTR_USER_BYTES);
  put_text(data, ZTR_USER_DESCRIPTION, 50, u.description);
  put_text(data, ZTR_USER_DEVPATH, 50, u.devpath);
  put_text(data, ZTR_USER_HASH, ZTR_USER_HASH_SIZE - 1, hash);
}

// A fresh hash of the password cut to its stored length.
bool hash_password(const char *password, char *hash) {
  // One byte longer than the longest password and zeroed, so the cut copy is terminated.
  // Characters beyond ADM_PASSWORD_MAX do not influence the hash.
  char cut[ADM_PASSWORD_MAX + 1] = {};
  memcpy(cut, password, strnlen(password, ADM_PASSWORD_MAX));
  bool ok = ztr_password_hash(cut, hash, ZTR_USER_HASH_SIZE) == 1;
  memset(cut, 0, sizeof cut);
  return ok;
}

// Deletes the record of the type by name.
int delete_record(DB_HANDLE *db, DB_TYPE *type, const char *name, uint16_t missing_code) {
  // The lookup gives the dbkey that finish needs for its lock test, and lets a missing record be
  // reported with the caller's own code instead of ADM_DELETE.
  uint32_t k = db_findlock(db, type, name, nullptr, 0);
  if (!k) return fail(db, missing_code);
  if (!db_delete(db, type, name)) return fail(db, ADM_DELETE);
  return finish(db, k);
}

// Deletes the record of the type by name in a transaction, refused while it has records
// through rel.
int delete_unrelated(DB_HANDLE *db, DB_TYPE *type, const char *name, uint16_t missing_code,
                     DB_TYPE *rel, uint16_t related_code) {
  db_begin(db);
  uint32_t k = db_findlock(db, type, name, nullptr, 0);
  if (!k) return fail(db, missing_code);
  List related;
  related.keys = db_findrel(db, rel, k);
  // A null list means the search failed and must not pass for "no related records", or the delete
  // would go ahead unchecked.
  if (!related.keys) return fail(db, ADM_FIND_RELATED);
  if (!related.empty()) return fail(db, related_code);
  if (!db_delete(db, type, name)) return fail(db, ADM_DELETE);
  return finish(db, k);
}

// Relates a script to its target state when it names one.
int relate_target_state(DB_HANDLE *db, uint32_t script, const char *state) {
  // An empty state name is valid and leaves the script without a target. A name that matches no
  // state fails and rolls back the caller's script update too.
  if (!state[0]) return 1;
  uint32_t s = db_findlock(db, AdminModel.State, state, nullptr, 0);
  if (!s) return fail(db, ADM_TARGET_STATE_NOT_FOUND);
  if (!db_relate(db, AdminModel.transformsTo, script, s)) return fail(db, ADM_RELATE);
  return 1;
}

}  // namespace

// Works on the single Corvane record named "ZTR", so there are no add or delete letters. For 'S'
// the caller's buffer must hold ADM_SYSTEM_BYTES.
int adm_system_record(RepoSession *repo, int letter, void *data) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !data) return fail(db, ADM_BAD_ARGUMENT, false);
  switch (letter_of(letter)) {
    case 'C': {
      db_begin(db);
      uint32_t k = db_findlock(db, AdminModel.Corvane, "ZTR", nullptr, 0);
      if (!k) return fail(db, ADM_ZTR_NOT_FOUND);
      if (!db_modify(db, k, data)) return fail(db, ADM_MODIFY);
      return finish(db, k);
    }
    case 'S':
      if (!db_find(db, AdminModel.Corvane, "ZTR", data, ADM_SYSTEM_BYTES))
        return fail(db, ADM_ZTR_NOT_FOUND);
      return 1;
    default:
      return fail(db, ADM_BAD_LETTER, false);
  }
}

// The common shape of the text records (global parameters and security levels).
static int text_record(DB_HANDLE *db, int letter, DB_TYPE *type, const char *name, void *value,
                       uint16_t add_code, uint16_t missing_code) {
  // The letter must already be in upper case. Deletion is not handled here: the callers branch off
  // 'D' first, because their rules for it differ. For 'A' and 'S' the value must span
  // ADM_TEXT_BYTES.
  switch (letter) {
    case 'A': {
      uint32_t k = db_store(db, type, name, value, ADM_TEXT_BYTES);
      if (!k) return fail(db, add_code, false);
      return finish(db, k);
    }
    case 'C': {
      uint32_t k = db_findlock(db, type, name, nullptr, 0);
      if (!k) return fail(db, missing_code);
      if (!db_modify(db, k, value)) return fail(db, ADM_MODIFY);
      return finish(db, k);
    }
    case 'S':
      if (!db_find(db, type, name, value, ADM_TEXT_BYTES)) return fail(db, missing_code, false);
      return 1;
    default:
      return fail(db, ADM_BAD_LETTER, false);
  }
}

// The name is folded to upper case in the caller's own buffer, so it must be writable. The value
// may be null for 'D' alone.
int adm_global_parameter(RepoSession *repo, int letter, char *name, void *value) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !name || (!value && l != 'D')) return fail(db, ADM_BAD_ARGUMENT, false);
  kp_strupr(name);
  if (l == 'D') return delete_record(db, AdminModel.GlobalParameter, name, ADM_GLOBAL_NOT_FOUND);
  return text_record(db, l, AdminModel.GlobalParameter, name, value, ADM_GLOBAL_ADD,
                     ADM_GLOBAL_NOT_FOUND);
}

int adm_security_level(RepoSession *repo, int letter, char *name, void *description) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !name || (!description && l != 'D')) return fail(db, ADM_BAD_ARGUMENT, false);
  kp_strupr(name);
  if (l == 'D') {
    db_begin(db);
    uint32_t k = db_findlock(db, AdminModel.SecurityLevel, name, nullptr, 0);
    if (!k) return fail(db, ADM_LEVEL_NOT_FOUND);
    List all;
    // Looks at relationships of all types, so a level still tied to a user, a state or a panel is
    // refused. The types array is not requested because the mere presence of an entry decides.
    all.keys = db_findall(db, k, nullptr);
    if (!all.keys) return fail(db, ADM_LIST_RELS);
    if (!all.empty()) return fail(db, ADM_LEVEL_RELATED);
    if (!db_delete(db, AdminModel.SecurityLevel, name)) return fail(db, ADM_DELETE);
    return finish(db, k);
  }
  return text_record(db, l, AdminModel.SecurityLevel, name, description, ADM_LEVEL_ADD,
                     ADM_LEVEL_NOT_FOUND);
}

int adm_state(RepoSession *repo, int letter, char *name, char *new_name) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !name || (l == 'C' && !new_name)) return fail(db, ADM_BAD_ARGUMENT, false);
  kp_strupr(name);
  if (new_name) kp_strupr(new_name);
  switch (l) {
    case 'A': {
      uint32_t k = db_store(db, AdminModel.State, name, nullptr, 0);
      if (!k) return fail(db, ADM_STATE_ADD, false);
      // A new state is enabled for the SUPERUSER level at once. Without such a level the state is
      // still added.
      if (uint32_t level = db_find(db, AdminModel.SecurityLevel, "SUPERUSER", nullptr, 0))
        db_relate(db, AdminModel.isEnabledFor, k, level);
      return finish(db, k);
    }
    case 'C': {
      db_begin(db);
      uint32_t old = db_findlock(db, AdminModel.State, name, nullptr, 0);
      if (!old) return fail(db, ADM_STATE_NOT_FOUND);
      // A rename is done as store, move, delete: both records must exist while the relationships
      // move over, and the old one goes last.
      uint32_t k = db_store(db, AdminModel.State, new_name, nullptr, 0);
      if (!k) return fail(db, ADM_STATE_ADD, false);
      if (!move_relationships(db, old, k)) return 0;
      if (!db_delete(db, AdminModel.State, name)) return fail(db, ADM_DELETE);
      // Each user view of the state is renamed "<user>:<new name>" with its relationships.
      List views;
      // The search starts from the new record k, because move_relationships has already taken the
      // views away from the old one. It would find none if it started from old.
      views.keys = db_findrel(db, inverse(AdminModel.hasActive), k);
      if (!views.keys) return fail(db, ADM_FIND_RELATED, false);
      for (size_t i = 0; views.keys[i]; ++i) {
        std::vector<char> key(kKeyWork + 1, 0);
        if (!db_readlock(db, views.keys[i], key.data(), nullptr, 0))
          return fail(db, ADM_READ_RELATED, false);
        const char *colon = strchr(key.data(), ':');
        if (!colon) return 0;
        // Keeps the part up to and including the colon: renaming OPEN to CLOSED turns "U1:OPEN"
        // into "U1:" (3 characters) plus "CLOSED", giving "U1:CLOSED".
        std::string renamed(key.data(), static_cast<size_t>(colon + 1 - key.data()));
        renamed += new_name;
        uint32_t view = db_store(db, AdminModel.UserView, renamed.c_str(), nullptr, 0);
        if (!view) return fail(db, ADM_STATE_ADD, false);
        // This also carries over the hasActive link to the renamed state, so the new view stays
        // attached to k.
        if (!move_relationships(db, views.keys[i], view)) return 0;
        if (!db_delete(db, AdminModel.UserView, key.data())) return fail(db, ADM_DELETE);
      }
      return finish(db, k);
    }
    case 'D':
      // A state that still has scripts through canExecute is kept; those rights must be switched
      // off first with adm_execute_right.
      return delete_unrelated(db, AdminModel.State, name, ADM_STATE_NOT_FOUND,
                              AdminModel.canExecute, ADM_STATE_EXECUTES);
    default:
      return fail(db, ADM_BAD_LETTER, false);
  }
}

// Unlike a state name, the panel name is used exactly as given, without folding to upper case. A
// panel has no data, so there is no change or select letter.
int adm_panel(RepoSession *repo, int letter, const char *name) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !name) return fail(db, ADM_BAD_ARGUMENT, false);
  switch (letter_of(letter)) {
    case 'A': {
      uint32_t k = db_store(db, AdminModel.Panel, name, nullptr, 0);
      if (!k) return fail(db, ADM_PANEL_ADD, false);
      return finish(db, k);
    }
    case 'D':
      return delete_record(db, AdminModel.Panel, name, ADM_PANEL_NOT_FOUND);
    default:
      return fail(db, ADM_BAD_LETTER, false);
  }
}

int adm_script(RepoSession *repo, int letter, const char *name, ScriptInfo *info) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !name || (!info && l != 'D')) return fail(db, ADM_BAD_ARGUMENT, false);
  if (info) {
    // The terminator is forced before folding, as kp_strupr would otherwise run past an
    // unterminated field. The caller's structure is changed by this.
    info->state[sizeof info->state - 1] = 0;
    kp_strupr(info->state);
  }
  // Record image: the file name from offset 0, then the mark and options bytes at their own
  // offsets. Starting from zeros pads a short file name.
  uint8_t data[ADM_SCRIPT_BYTES] = {};
  if (info) {
    memcpy(data, info->file_name, strnlen(info->file_name, ADM_SCRIPT_FILE_MAX));
    data[ADM_SCRIPT_MARK] = info->mark;
    data[ADM_SCRIPT_OPTIONS] = info->options;
  }
  switch (l) {
    case 'A': {
      db_begin(db);
      uint32_t k = db_store(db, AdminModel.Script, name, data, ADM_SCRIPT_BYTES);
      if (!k) return fail(db, ADM_SCRIPT_ADD);
      if (!relate_target_state(db, k, info->state)) return 0;
      return finish(db, k);
    }
    case 'C': {
      db_begin(db);
      uint32_t k = db_findlock(db, AdminModel.Script, name, nullptr, 0);
      if (!k) return fail(db, ADM_SCRIPT_NOT_FOUND);
      if (!db_modify(db, k, data)) return fail(db, ADM_MODIFY);
      {
        // Old targets are removed before the new one is related, so a change replaces the target,
        // and an empty state name leaves the script with none.
        List targets;
        targets.keys = db_findrel(db, AdminModel.transformsTo, k);
        for (size_t i = 0; targets.keys && targets.keys[i]; ++i)
          db_unrel(db, AdminModel.transformsTo, k, targets.keys[i]);
      }
      if (!relate_target_state(db, k, info->state)) return 0;
      return finish(db, k);
    }
    case 'D': {
      db_begin(db);
      uint32_t k = db_findlock(db, AdminModel.Script, name, nullptr, 0);
      if (!k) return fail(db, ADM_SCRIPT_NOT_FOUND);
      List reservers;
      reservers.keys = db_findrel(db, AdminModel.reservedBy, k);
      // A script that is reserved stays; the reservation has to be released before it can be
      // deleted.
      if (!reservers.empty()) return fail(db, ADM_SCRIPT_RESERVED);
      if (!db_delete(db, AdminModel.Script, name)) return fail(db, ADM_DELETE);
      return finish(db, k);
    }
    case 'S': {
      uint32_t k = db_find(db, AdminModel.Script, name, data, ADM_SCRIPT_BYTES);
      if (!k) return fail(db, ADM_SCRIPT_NOT_FOUND, false);
      get_text(info->file_name, sizeof info->file_name, data, 0, sizeof info->file_name - 1);
      info->mark = data[ADM_SCRIPT_MARK];
      info->options = data[ADM_SCRIPT_OPTIONS];
      // Cleared first so that a script without a target comes back with an empty state rather than
      // with what the caller passed in.
      info->state[0] = 0;
      List targets;
      targets.keys = db_findrel(db, AdminModel.transformsTo, k);
      if (!targets.empty()) {
        std::string state;
        if (!key_of(db, targets.keys[0], &state)) return fail(db, ADM_READ_RELATED, false);
        // Reports the first target; a longer key is cut to the size of the field.
        snprintf(info->state, sizeof info->state, "%s", state.c_str());
      }
      return 1;
    }
    default:
      return fail(db, ADM_BAD_LETTER, false);
  }
}

int adm_user(RepoSession *repo, int letter, char *name, UserRecordData *user) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !name || (!user && l != 'D')) return fail(db, ADM_BAD_ARGUMENT, false);
  kp_strupr(name);
  if (user) {
    user->password[sizeof user->password - 1] = 0;
    user->level[sizeof user->level - 1] = 0;
    // Passwords are folded to upper case before hashing, so "Abc" and "ABC" are the same password.
    // Code that checks a password against the stored hash has to fold it the same way.
    kp_strupr(user->password);
    kp_strupr(user->level);
  }
  uint8_t data[ZTR_USER_BYTES] = {};
  char hash[ZTR_USER_HASH_SIZE] = {};
  switch (l) {
    case 'A': {
      // Hashing comes before db_begin, so a failure here has no transaction to roll back.
      if (!hash_password(user->password, hash)) return fail(db, ADM_USER_ADD, false);
      build_user(*user, hash, data);
      db_begin(db);
      uint32_t k = db_store(db, AdminModel.User, name, data, int16_t(ZTR_USER_BYTES));
      if (!k) return fail(db, ADM_USER_ADD);
      // An unknown level rolls back the user stored just above, so no user is left without a
      // level.
      uint32_t level = db_findlock(db, AdminModel.SecurityLevel, user->level, nullptr, 0);
      if (!level) return fail(db, ADM_LEVEL_NOT_FOUND);
      if (!db_relate(db, AdminModel.isAuthorizedTo, level, k)) return fail(db, ADM_RELATE);
      return finish(db, k);
    }
    case 'C': {
      db_begin(db);
      // The stored record is read into data here because the branch for an empty password needs
      // the old hash.
      uint32_t k = db_findlock(db, AdminModel.User, name, data, int16_t(ZTR_USER_BYTES));
      if (!k) return fail(db, ADM_USER_NOT_FOUND);
      // An empty password keeps the stored hash: a selected user comes back without one.
      if (user->password[0]) {
        if (!hash_password(user->password, hash)) return fail(db, ADM_MODIFY);
      } else {
        // Must come before build_user, which zeroes data: taken later, the hash would be empty and
        // the user's password lost.
        get_text(hash, sizeof hash, data, ZTR_USER_HASH, ZTR_USER_HASH_SIZE - 1);
      }
      build_user(*user, hash, data);
      if (!db_modify(db, k, data)) return fail(db, ADM_MODIFY);
      List current;
      // isAuthorizedTo runs from level to user, so the inverse type finds the level of a user.
      current.keys = db_findrel(db, inverse(AdminModel.isAuthorizedTo), k);
      if (!current.keys) return fail(db, ADM_FIND_RELATED);
      if (current.empty()) return fail(db, ADM_LEVEL_NOT_FOUND);
      uint32_t level = db_findlock(db, AdminModel.SecurityLevel, user->level, nullptr, 0);
      if (!level) return fail(db, ADM_LEVEL_NOT_FOUND);
      // The relationship is touched only when the level really changes; the same level passes
      // through without unrelating and relating again.
      if (level != current.keys[0]) {
        if (!db_unrel(db, AdminModel.isAuthorizedTo, current.keys[0], k))
          return fail(db, ADM_UNREL);
        if (!db_relate(db, AdminModel.isAuthorizedTo, level, k)) return fail(db, ADM_RELATE);
      }
      return finish(db, k);
    }
    case 'D':
      // Parameters belong to their user through hasParm, so they have to be deleted before the
      // user can be.
      return delete_unrelated(db, AdminModel.User, name, ADM_USER_NOT_FOUND, AdminModel.hasParm,
                              ADM_USER_HAS_PARAMETERS);
    case 'S': {
      uint32_t k = db_find(db, AdminModel.User, name, data, int16_t(ZTR_USER_BYTES));
      if (!k) return fail(db, ADM_USER_NOT_FOUND, false);
      get_text(user->description, sizeof user->description, data, ZTR_USER_DESCRIPTION, 50);
      // The password cannot be recovered from its hash, so it comes back empty. Passing the
      // selected structure back with 'C' therefore keeps the stored hash.
      memset(user->password, 0, sizeof user->password);
      get_text(user->devpath, sizeof user->devpath, data, ZTR_USER_DEVPATH, 50);
      user->level[0] = 0;
      List current;
      current.keys = db_findrel(db, inverse(AdminModel.isAuthorizedTo), k);
      if (!current.keys) return fail(db, ADM_FIND_RELATED, false);
      if (current.empty()) return fail(db, ADM_LEVEL_NOT_FOUND, false);
      std::string level;
      if (!key_of(db, current.keys[0], &level)) return fail(db, ADM_READ_RELATED, false);
      snprintf(user->level, sizeof user->level, "%s", level.c_str());
      return 1;
    }
    default:
      return fail(db, ADM_BAD_LETTER, false);
  }
}

// Returns 1 only for a user with a nonempty hash. Failures give 0 without setting adm_result. A
// buffer smaller than ZTR_USER_HASH_SIZE may cut the hash, which makes it useless for comparison.
int adm_user_hash(RepoSession *repo, const char *name, char *out, size_t size) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !name || !out || !size) return 0;
  out[0] = 0;
  uint8_t data[ZTR_USER_BYTES] = {};
  if (!db_find(db, AdminModel.User, name, data, int16_t(ZTR_USER_BYTES))) return 0;
  get_text(out, size, data, ZTR_USER_HASH, ZTR_USER_HASH_SIZE - 1);
  return out[0] != 0;
}

int adm_user_parameter(RepoSession *repo, int letter, char *user, char *name, void *value) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !user || !name || (!value && l != 'D')) return fail(db, ADM_BAD_ARGUMENT, false);
  kp_strupr(user);
  kp_strupr(name);
  // The key joins user and parameter, so two users can have a parameter of the same name: user
  // "u1" and name "color" give "U1.COLOR".
  std::string key = std::string(user) + "." + name;
  switch (l) {
    case 'A': {
      db_begin(db);
      uint32_t u = db_findlock(db, AdminModel.User, user, nullptr, 0);
      if (!u) return fail(db, ADM_USER_NOT_FOUND);
      uint32_t k = db_store(db, AdminModel.UserParameter, key.c_str(), value, ADM_TEXT_BYTES);
      if (!k) return fail(db, ADM_PARAMETER_ADD);
      // This link is what makes adm_user refuse to delete a user who still has parameters.
      if (!db_relate(db, AdminModel.hasParm, u, k)) return fail(db, ADM_RELATE);
      return finish(db, k);
    }
    case 'D':
      return delete_record(db, AdminModel.UserParameter, key.c_str(), ADM_PARAMETER_NOT_FOUND);
    default:  // change, select and unknown letters as for any text record
      return text_record(db, l, AdminModel.UserParameter, key.c_str(), value, ADM_PARAMETER_ADD,
                         ADM_PARAMETER_NOT_FOUND);
  }
}

// The loader is the dbkey of the record to relate through runs. Add and change use it; delete and
// select ignore it.
int adm_file_type(RepoSession *repo, int letter, char *name, void *data, uint32_t loader) {
  DB_HANDLE *db = admin_of(repo);
  int l = letter_of(letter);
  if (!db || !name || (!data && l != 'D')) return fail(db, ADM_BAD_ARGUMENT, false);
  kp_strupr(name);
  switch (l) {
    case 'A': {
      uint32_t k = db_store(db, AdminModel.FileTypeZtr, name, data, ADM_TEXT_BYTES);
      if (!k) return fail(db, ADM_FILE_TYPE_ADD, false);
      if (!db_relate(db, AdminModel.runs, k, loader)) return fail(db, ADM_RELATE, false);
      return finish(db, k);
    }
    case 'C': {
      uint32_t k = db_findlock(db, AdminModel.FileTypeZtr, name, nullptr, 0);
      if (!k) return fail(db, ADM_FILE_TYPE_NOT_FOUND);
      if (!db_modify(db, k, data)) return fail(db, ADM_MODIFY);
      {
        // The former loader is unrelated before the new one is related, so the change replaces it.
        // A file type without a loader is accepted and simply gets one.
        List loaders;
        loaders.keys = db_findrel(db, AdminModel.runs, k);
        if (!loaders.empty() && !db_unrel(db, AdminModel.runs, k, loaders.keys[0]))
          return fail(db, ADM_UNREL);
      }
      if (!db_relate(db, AdminModel.runs, k, loader)) return fail(db, ADM_RELATE);
      return finish(db, k);
    }
    case 'D': {
      uint32_t k = db_findlock(db, AdminModel.FileTypeZtr, name, nullptr, 0);
      if (!k) return fail(db, ADM_FILE_TYPE_NOT_FOUND);
      if (!db_deleteat(db, k)) return fail(db, ADM_DELETE);
      return finish(db, k);
    }
    default:  // select and unknown letters as for any text record
      return text_record(db, l, AdminModel.FileTypeZtr, name, data, ADM_FILE_TYPE_ADD,
                         ADM_FILE_TYPE_NOT_FOUND);
  }
}

// Sets (on 1) or clears (on 0) the relationship type between a and b.
static int switch_relationship(DB_HANDLE *db, int16_t on, DB_TYPE *type, uint32_t a,
                               uint32_t b) {
  // A result of 0 is a failed test and 2 means related. Any other value counts as not related.
  int rel = db_isrel(db, type, a, b);
  if (!rel) return fail(db, ADM_ISREL);
  if (on == 1) {
    // Switching on what is already on, or off what is already off, changes nothing and succeeds,
    // so callers need not know the present setting.
    if (rel != 2 && !db_relate(db, type, a, b)) return fail(db, ADM_RELATE);
  } else if (on == 0) {
    if (rel == 2 && !db_unrel(db, type, a, b)) return fail(db, ADM_UNREL);
  } else {
    return fail(db, ADM_BAD_LETTER);
  }
  return finish_switch(db);
}

int adm_enable(RepoSession *repo, int16_t on, const char *name, const char *level) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !name || !level) return fail(db, ADM_BAD_ARGUMENT, false);
  db_begin(db);
  uint32_t l = db_findlock(db, AdminModel.SecurityLevel, level, nullptr, 0);
  if (!l) return fail(db, ADM_LEVEL_NOT_FOUND);
  uint32_t s = db_findlock(db, AdminModel.State, name, nullptr, 0);
  // States are tried before panels, so if both exist under one name, the state is the one
  // switched.
  if (!s) s = db_findlock(db, AdminModel.Panel, name, nullptr, 0);
  if (!s) return fail(db, ADM_STATE_OR_PANEL_NOT_FOUND);
  return switch_relationship(db, on, AdminModel.isEnabledFor, s, l);
}

// The right is stored on the state: canExecute runs from state to script, the direction in which
// adm_state looks for scripts before a delete.
int adm_execute_right(RepoSession *repo, int16_t on, const char *script, const char *state) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !script || !state) return fail(db, ADM_BAD_ARGUMENT, false);
  db_begin(db);
  uint32_t st = db_findlock(db, AdminModel.State, state, nullptr, 0);
  if (!st) return fail(db, ADM_STATE_OR_PANEL_NOT_FOUND);
  uint32_t sc = db_findlock(db, AdminModel.Script, script, nullptr, 0);
  if (!sc) return fail(db, ADM_SCRIPT_NOT_FOUND);
  return switch_relationship(db, on, AdminModel.canExecute, st, sc);
}

int adm_reserve_state(RepoSession *repo, const char *system, const char *state) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !system || !state) return fail(db, ADM_BAD_ARGUMENT, false);
  db_begin(db);
  uint32_t sys = db_findlock(db, AdminModel.Corvane, system, nullptr, 0);
  if (!sys) return fail(db, ADM_SYSTEM_NOT_FOUND);
  uint32_t st = db_findlock(db, AdminModel.State, state, nullptr, 0);
  if (!st) return fail(db, ADM_STATE_NOT_FOUND);
  List current;
  current.keys = db_findrel(db, inverse(AdminModel.reservedBy), sys);
  if (current.empty()) {
    // The system had no reservation, so there is nothing to release first.
    if (!db_relate(db, AdminModel.reservedBy, st, sys)) return fail(db, ADM_RELATE);
  } else if (current.keys[0] != st) {
    // Moves the reservation from the former state to the new one. If the same state is reserved
    // again, neither branch runs and the operation just finishes.
    if (!db_unrel(db, AdminModel.reservedBy, current.keys[0], sys)) return fail(db, ADM_UNREL);
    if (!db_relate(db, AdminModel.reservedBy, st, sys)) return fail(db, ADM_RELATE);
  }
  return finish(db, st);
}

// Returns null both when nothing is reserved and when a step fails, and sets no code, so the two
// cannot be told apart. A found name is a kp_strdup copy, which outlives the local key.
char *adm_reserved_name(RepoSession *repo, const char *system) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !system) return nullptr;
  uint32_t sys = db_find(db, AdminModel.Corvane, system, nullptr, 0);
  if (!sys) return nullptr;
  List reserved;
  reserved.keys = db_findrel(db, inverse(AdminModel.reservedBy), sys);
  if (reserved.empty()) return nullptr;
  std::string key;
  if (!key_of(db, reserved.keys[0], &key)) return nullptr;
  return kp_strdup(key.c_str());
}

// Three results: 1 reserved, 2 not reserved, 0 failure with the code set. Compare with the number,
// because "not reserved" is nonzero and would pass as true.
int adm_is_reserved(RepoSession *repo, uint32_t dbkey) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !dbkey) return fail(db, ADM_BAD_ARGUMENT, false);
  List systems;
  systems.keys = db_findrel(db, AdminModel.reservedBy, dbkey);
  if (!systems.keys) return fail(db, ADM_FIND_RELATED, false);
  return systems.empty() ? 2 : 1;
}

// Copies out the description part of the loader record, cut to the caller's size. A 0 comes
// without a code in adm_result.
int adm_loader(RepoSession *repo, const char *name, char *out, size_t size) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !name || !out || !size) return 0;
  uint8_t data[ADM_LOADER_BYTES] = {};
  if (!db_find(db, AdminModel.VELTLoader, name, data, ADM_LOADER_BYTES)) return 0;
  get_text(out, size, data, ADM_LOADER_DESCRIPTION, ADM_LOADER_BYTES - ADM_LOADER_DESCRIPTION - 1);
  return 1;
}

// The reverse of adm_loader: scans the loader records and returns a copy of the key of the first
// whose description matches exactly, upper and lower case included. Null stands for no match as
// well as for a failed listing.
char *adm_find_loader(RepoSession *repo, const char *description) {
  DB_HANDLE *db = admin_of(repo);
  if (!db || !description) return nullptr;
  List loaders;
  loaders.keys = access_records_of_type(db, "VELTLoader");
  for (size_t i = 0; loaders.keys && loaders.keys[i]; ++i) {
    std::vector<char> key(kKeyWork + 1, 0);
    // One byte more than is read and zeroed, so strcmp below stops inside the buffer even if the
    // description fills the record to its end.
    uint8_t data[ADM_LOADER_BYTES + 1] = {};
    // An unreadable record is passed over, so it does not hide a match further on.
    if (!db_read(db, loaders.keys[i], key.data(), data, ADM_LOADER_BYTES)) continue;
    if (strcmp(reinterpret_cast<char *>(data) + ADM_LOADER_DESCRIPTION, description) == 0)
      return kp_strdup(key.data());
  }
  return nullptr;
}
