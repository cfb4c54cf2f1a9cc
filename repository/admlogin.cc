// Login, the session's parameter and script trees, and rights checks.
#include "admlogin.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recdb/dbbtree.h"
#include "runtime/kpmatch.h"
#include "runtime/kpmem.h"
#include "runtime/kptoken.h"
#include "ztr.h"

namespace {

// Size of the work buffer that receives a record's key. read_key allocates one byte more and
// zero-fills it, so the buffer ends in a NUL.
constexpr size_t kKeyWork = 65536;
// Longest name adm_all_scripts hands out; a key of 60 characters comes back as its first 50.
constexpr size_t kScriptNameMax = 50;

// Owns a zero-terminated array of dbkeys and gives it to db_freeresult when the scope ends, so an
// early return or continue releases it too. Do not copy a holder: both copies would free the same
// array.
struct Keys {
  uint32_t *keys = nullptr;
  ~Keys() {
    if (keys) db_freeresult(keys);
  }
  bool empty() const { return !keys || !keys[0]; }
};

// Takes the key up to its first NUL and passes data and length on to db_read for the record's data
// part. On failure *key stays as it was, so callers skip the record or clear the text themselves.
bool read_key(DB_HANDLE *db, uint32_t dbkey, std::string *key, void *data = nullptr,
              int16_t length = 0) {
  std::vector<char> work(kKeyWork + 1, 0);
  if (!db_read(db, dbkey, work.data(), data, length)) return false;
  *key = work.data();
  return true;
}

// The length counts the closing NUL, so "vi" goes in as 3 bytes and adm_parameter_value can return
// the node's data directly as a C string.
void store_text(KP_TREE tree, const char *key, const char *value) {
  kp_tstore(tree, key, value, static_cast<uint16_t>(strlen(value) + 1), 0);
}

// Allocates one pointer more than count for the closing null: 4 pointers for 3 texts. Callers fill
// only the first count entries, so the closing null depends on kp_getmem returning zeroed memory.
char **new_texts(size_t count) {
  return static_cast<char **>(kp_getmem(static_cast<uint16_t>((count + 1) * sizeof(char *))));
}

}  // namespace

// Upper-cases both arguments in place, so they must be writable buffers. The session's user and
// trees are replaced only after the password has matched; a refused attempt returns 0 and leaves
// an earlier login standing.
int adm_login(RepoSession *repo, char *user, char *password) {
  if (!repo || !repo->admin || !user || !password) return 0;
  kp_strupr(user);
  kp_strupr(password);
  UserRecordData record{};
  if (!adm_user(repo, 'S', user, &record)) return 0;
  // Only ADM_PASSWORD_MAX characters are ever stored, so a longer text never matches.
  if (strlen(password) > ADM_PASSWORD_MAX) return 0;
  // The comparison uses the hash from adm_user_hash, not record.password, which is overwritten
  // with the entered text further down.
  char hash[ZTR_USER_HASH_SIZE] = {};
  if (!adm_user_hash(repo, user, hash, sizeof hash)) return 0;
  if (!ztr_password_verify(password, hash)) return 0;

  if (repo->user_name) kp_freemem(repo->user_name);
  if (repo->user_record) {
    // The old record carries the previous user's password in plain text, so it is zeroed before
    // its block goes back to the zone.
    memset(repo->user_record, 0, sizeof *repo->user_record);
    kp_freemem(repo->user_record);
  }
  snprintf(record.password, sizeof record.password, "%s", password);
  repo->user_name = kp_strdup(user);
  repo->user_record = static_cast<UserRecordData *>(kp_getmem(sizeof(UserRecordData)));
  *repo->user_record = record;
  memset(&record, 0, sizeof record);
  repo->user_key = db_find(repo->admin, AdminModel.User, user, nullptr, 0);
  // Both loaders need the new user_name and user_record: they return 0 without them and read
  // devpath and level from the record. Their results do not affect the login's own.
  adm_load_parameters(repo);
  adm_load_scripts(repo);
  return 1;
}

// Builds a new tree on each call and destroys the old one, so pointers obtained earlier from
// adm_parameter_value become invalid. Returns 0 when nobody is logged in, and 1 even when no user
// or global parameter exists.
int adm_load_parameters(RepoSession *repo) {
  if (!repo || !repo->admin || !repo->user_name || !repo->user_record) return 0;
  if (repo->parameters) kp_tdestroy(repo->parameters);
  repo->parameters = kp_tinit();
  // The first value under a name stays: DEVPATH and USERID first, then the user's own
  // parameters, which hide global parameters of the same name.
  store_text(repo->parameters, "DEVPATH", repo->user_record->devpath);
  store_text(repo->parameters, "USERID", repo->user_name);
  // Null just means no parameters of the user's own. The call has then set
  // ADM_PARAMETER_NOT_FOUND, so that code says nothing about whether the login failed.
  if (char **names = adm_user_parameters(repo, repo->user_name)) {
    for (char **n = names; *n; ++n) {
      // adm_user_parameter takes non-const texts, so it gets copies and the session's user name is
      // not exposed to changes.
      std::string user = repo->user_name, name = *n;
      char value[ADM_TEXT_BYTES + 1] = {};
      if (adm_user_parameter(repo, 'S', user.data(), name.data(), value))
        store_text(repo->parameters, name.c_str(), value);
      kp_freemem(*n);
    }
    kp_freemem(names);
  }
  Keys globals;
  globals.keys = access_records_of_type(repo->admin, "GlobalParameter");
  for (size_t i = 0; globals.keys && globals.keys[i]; ++i) {
    std::string key;
    // One zeroed byte more than is read, so a value that fills all ADM_TEXT_BYTES is still
    // terminated.
    char value[ADM_TEXT_BYTES + 1] = {};
    if (read_key(repo->admin, globals.keys[i], &key, value, ADM_TEXT_BYTES))
      store_text(repo->parameters, key.c_str(), value);
  }
  return 1;
}

// Returns a pointer into the tree: the caller must not free it, and it holds only until the next
// adm_load_parameters. Null means no tree, no name or no such entry.
const char *adm_parameter_value(RepoSession *repo, const char *name) {
  if (!repo || !repo->parameters || !name) return nullptr;
  KP_TNODE *n = kp_tfind(repo->parameters, name);
  return n ? static_cast<const char *>(n->data) : nullptr;
}

// Tries each script under each state; a script enters the tree with the first state that is
// enabled for the user's level and may execute it. SUPERUSER skips both rights checks but not the
// option check, and still needs at least one readable state, because the scripts are walked inside
// the state loop.
int adm_load_scripts(RepoSession *repo) {
  if (!repo || !repo->admin || !repo->user_name || !repo->user_record) return 0;
  if (repo->scripts) kp_tdestroy(repo->scripts);
  repo->scripts = kp_tinit();
  DB_HANDLE *db = repo->admin;
  Keys states, scripts;
  states.keys = access_records_of_type(db, "State");
  scripts.keys = access_records_of_type(db, "Script");
  // Without a state or script list the tree stays empty, and the load still counts as done.
  if (!states.keys || !scripts.keys) return 1;
  const char *level = repo->user_record->level;
  bool super = strcmp(level, "SUPERUSER") == 0;
  for (size_t s = 0; states.keys[s]; ++s) {
    std::string state;
    if (!read_key(db, states.keys[s], &state)) continue;
    if (!super && !adm_state_enabled(repo, state.c_str(), level)) continue;
    for (size_t c = 0; scripts.keys[c]; ++c) {
      std::string script;
      uint8_t data[ADM_SCRIPT_BYTES] = {};
      if (!read_key(db, scripts.keys[c], &script, data, ADM_SCRIPT_BYTES)) continue;
      if (!super && !adm_can_execute(repo, script.c_str(), state.c_str())) continue;
      // The mask 0xFA leaves only the bits of 0x05 free: options 0x05 & 0xFA is 0 and passes,
      // while 0x02 & 0xFA is 0x02 and hides the script, from SUPERUSER too.
      if (data[ADM_SCRIPT_OPTIONS] & ADM_SCRIPT_OPTION_MASK) continue;
      // An earlier state has already let this script in.
      if (kp_tfind(repo->scripts, script.c_str())) continue;
      ScriptInfo info{};
      // Copies one byte less than the field holds; info starts zeroed, so the name stays
      // terminated. The options are not copied and read as 0 in the tree.
      memcpy(info.file_name, data, sizeof info.file_name - 1);
      info.mark = data[ADM_SCRIPT_MARK];
      // Only a result of 1 means reserved; any other value is taken as not reserved.
      info.reserved = adm_is_reserved(repo, scripts.keys[c]) == 1 ? 1 : 0;
      // The reserved test comes first, so a script named InitialLoad that is not reserved is filed
      // as plain.
      info.kind = !info.reserved              ? ADM_KIND_PLAIN
                  : script == "InitialLoad" ? ADM_KIND_INITIAL
                                            : ADM_KIND_RESERVED;
      kp_tstore(repo->scripts, script.c_str(), &info, sizeof info, 0);
    }
  }
  return 1;
}

// The name is looked up as a state first and as a panel only when no such state exists, so a state
// hides a panel of the same name. An unknown name or level gives 0.
int adm_state_enabled(RepoSession *repo, const char *name, const char *level) {
  if (!repo || !repo->admin || !name || !level) return 0;
  DB_HANDLE *db = repo->admin;
  uint32_t s = db_find(db, AdminModel.State, name, nullptr, 0);
  if (!s) s = db_find(db, AdminModel.Panel, name, nullptr, 0);
  uint32_t l = db_find(db, AdminModel.SecurityLevel, level, nullptr, 0);
  return s && l && db_isrel(db, AdminModel.isEnabledFor, s, l) == 2 ? 1 : 0;
}

// Uses the level of the logged-in user. SUPERUSER has no shortcut here, unlike in
// adm_load_scripts: the panel must be related to that level.
int adm_panel_enabled(RepoSession *repo, const char *panel) {
  if (!repo || !repo->user_name || !repo->user_record) return 0;
  return adm_state_enabled(repo, panel, repo->user_record->level);
}

// The right belongs to the state, so the relationship is tested from state to script. Whether the
// user's level may use the state is a separate question for adm_state_enabled.
int adm_can_execute(RepoSession *repo, const char *script, const char *state) {
  if (!repo || !repo->admin || !script || !state) return 0;
  DB_HANDLE *db = repo->admin;
  uint32_t sc = db_find(db, AdminModel.Script, script, nullptr, 0);
  uint32_t st = db_find(db, AdminModel.State, state, nullptr, 0);
  return sc && st && db_isrel(db, AdminModel.canExecute, st, sc) == 2 ? 1 : 0;
}

char **adm_user_parameters(RepoSession *repo, const char *user) {
  if (!repo || !repo->admin || !user) {
    adm_set_result(ADM_BAD_ARGUMENT);
    return nullptr;
  }
  Keys parms;
  parms.keys = access_related_records(repo->admin, "User", user, "hasParm");
  std::vector<std::string> names;
  // A parameter's key is the user name, one separator character and the parameter name. For ADMIN
  // skip is 6, so the name begins at the seventh character.
  size_t skip = strlen(user) + 1;
  for (size_t i = 0; parms.keys && parms.keys[i]; ++i) {
    std::string key;
    if (read_key(repo->admin, parms.keys[i], &key) && key.size() >= skip)
      names.push_back(key.substr(skip));
  }
  // No parameters gives null, not an empty array; the result code tells this case from a bad
  // argument.
  if (names.empty()) {
    adm_set_result(ADM_PARAMETER_NOT_FOUND);
    return nullptr;
  }
  char **out = new_texts(names.size());
  for (size_t i = 0; i < names.size(); ++i) out[i] = kp_strdup(names[i].c_str());
  return out;
}

// Upper-cases user in place. Each file of each view makes one row, so a file in two views appears
// twice; views without files give a list with count 0, while an unknown user gives null.
UserViewList *adm_user_views(RepoSession *repo, char *user) {
  if (!repo || !repo->admin || !user) return nullptr;
  kp_strupr(user);
  DB_HANDLE *db = repo->admin;
  uint32_t u = db_find(db, AdminModel.User, user, nullptr, 0);
  if (!u) return nullptr;
  Keys views;
  views.keys = db_findrel(db, AdminModel.hasArea, u);
  if (!views.keys) return nullptr;
  struct Row {
    std::string file, type, state;
  };
  std::vector<Row> rows;
  for (size_t v = 0; views.keys[v]; ++v) {
    // The view's first active state, repeated in the row of each of its files; empty when there is
    // none or it cannot be read.
    std::string state;
    {
      Keys active;
      active.keys = db_findrel(db, AdminModel.hasActive, views.keys[v]);
      if (!active.empty() && !read_key(db, active.keys[0], &state)) state.clear();
    }
    Keys files;
    // hasCollection leads from a file to a view, so a view's files are found through the inverse.
    files.keys = db_findrel(db, AdminModel.hasCollection ? AdminModel.hasCollection->inverse
                                                         : nullptr,
                            views.keys[v]);
    for (size_t f = 0; files.keys && files.keys[f]; ++f) {
      std::string file;
      // The type text starts at byte 2 of the 54 data bytes; the 55th byte stays zero and ends it.
      char data[55] = {};
      if (!read_key(db, files.keys[f], &file, data, 54)) continue;
      rows.push_back({file, data + 2, state});
    }
  }
  auto *list = static_cast<UserViewList *>(kp_getmem(sizeof(UserViewList)));
  list->count = static_cast<int16_t>(rows.size());
  list->files = new_texts(rows.size());
  list->types = new_texts(rows.size());
  list->states = new_texts(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    list->files[i] = kp_strdup(rows[i].file.c_str());
    list->types[i] = kp_strdup(rows[i].type.c_str());
    list->states[i] = kp_strdup(rows[i].state.c_str());
  }
  return list;
}

int adm_free_user_views(UserViewList *list) {
  if (!list) return 0;
  for (char **texts : {list->files, list->types, list->states}) {
    if (!texts) continue;
    for (int16_t i = 0; i < list->count; ++i)
      if (texts[i]) kp_freemem(texts[i]);
    kp_freemem(texts);
  }
  kp_freemem(list);
  return 1;
}

// Drops scripts that have a transformsTo target by compacting the array in place: keys 7, 8, 9
// with a target on 8 become 7, 9, 0. The write index never passes the read index, so the result
// fits the same block and remains one for db_freeresult.
uint32_t *adm_plain_scripts(RepoSession *repo) {
  if (!repo || !repo->admin) return nullptr;
  uint32_t *all = access_records_of_type(repo->admin, "Script");
  if (!all) return nullptr;
  size_t to = 0;
  for (size_t i = 0; all[i]; ++i) {
    Keys targets;
    targets.keys = db_findrel(repo->admin, AdminModel.transformsTo, all[i]);
    if (targets.keys && targets.keys[0]) continue;
    all[to++] = all[i];
  }
  all[to] = 0;
  return all;
}

ScriptNameList *adm_all_scripts(RepoSession *repo) {
  if (!repo || !repo->admin) return nullptr;
  Keys all;
  all.keys = db_findidx(repo->admin, "Script");
  if (all.empty()) return nullptr;
  size_t n = 0;
  while (all.keys[n]) ++n;
  auto *list = static_cast<ScriptNameList *>(kp_getmem(sizeof(ScriptNameList)));
  list->count = static_cast<int16_t>(n);
  list->names = static_cast<char **>(kp_getmem(static_cast<uint16_t>(n * sizeof(char *))));
  for (size_t i = 0; i < n; ++i) {
    std::string key;
    // An unreadable script keeps its place as an empty name, so count and names stay in step.
    if (!read_key(repo->admin, all.keys[i], &key)) key.clear();
    if (key.size() > kScriptNameMax) key.resize(kScriptNameMax);
    list->names[i] = kp_strdup(key.c_str());
  }
  return list;
}

// Runs by count, because the names array has no closing null.
int adm_free_script_names(ScriptNameList *list) {
  if (!list) return 0;
  for (int16_t i = 0; i < list->count; ++i)
    if (list->names[i]) kp_freemem(list->names[i]);
  if (list->names) kp_freemem(list->names);
  kp_freemem(list);
  return 1;
}

// The first data byte of the ZTR record; 0 can mean a missing record as well as a zero byte.
int adm_system_flag(RepoSession *repo) {
  if (!repo || !repo->admin) return 0;
  uint8_t data[ADM_SYSTEM_BYTES] = {};
  if (!db_find(repo->admin, AdminModel.Corvane, "ZTR", data, ADM_SYSTEM_BYTES)) return 0;
  return data[0];
}

// The text after the flag byte, as a copy the caller frees with kp_freemem. The extra zeroed byte
// ends a text that fills the record.
char *adm_system_data(RepoSession *repo) {
  if (!repo || !repo->admin) return nullptr;
  char data[ADM_SYSTEM_BYTES + 1] = {};
  if (!db_find(repo->admin, AdminModel.Corvane, "ZTR", data, ADM_SYSTEM_BYTES)) return nullptr;
  return kp_strdup(data + 1);
}

// Reads the same byte that adm_load_scripts stores as mark, but straight from the database and
// without a rights check. An unknown script also gives 0.
int adm_script_flag(RepoSession *repo, const char *script) {
  if (!repo || !repo->admin || !script) return 0;
  uint8_t data[ADM_SCRIPT_BYTES] = {};
  if (!db_find(repo->admin, AdminModel.Script, script, data, ADM_SCRIPT_BYTES)) return 0;
  return data[ADM_SCRIPT_MARK];
}
