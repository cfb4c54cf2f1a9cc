// Admin information model: definition, seed and binding; the administrator's password hash.
#include "ztr.h"

#include <crypt.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "adm.h"
#include "platform/plat_fs.h"
#include "runtime/kpfile.h"
#include "runtime/kpmem.h"

// Builds the admin database a new repository starts from and finds its types again later. For
// creation, ztr_set_admin first keeps the administrator's name and password in file-level
// variables; ztr_define_model then checks the paths, defines the types, and stores and relates the
// seed records through the handles in AdminModel. ztr_bind_model refills the same handles from an
// existing database. Both walk the same step tables, so a type added there is defined and bound
// alike. The password reaches the database only as a salted hash, which ztr_password_verify
// recomputes to compare.
ZtrModel AdminModel;

namespace {

// The member pointer lets one loop fill a different AdminModel field at each step; name serves
// both to define the type and to look it up.
struct Step {
  const char *name;
  const char *inverse;  // null for an entity type
  DB_TYPE *ZtrModel::*handle;
};

// Definition groups in order; the order fixes the type ids.
const Step kSystem[] = {
    {"Corvane", nullptr, &ZtrModel::Corvane},
    {"reservedBy", "isReservedFor", &ZtrModel::reservedBy},
};
// With two system steps ahead, User is the third type defined and VELTLoader the thirteenth. A
// step inserted in the middle shifts every type after it.
const Step kEntities[] = {
    {"User", nullptr, &ZtrModel::User},
    {"UserParameter", nullptr, &ZtrModel::UserParameter},
    {"UserView", nullptr, &ZtrModel::UserView},
    {"SourceFile", nullptr, &ZtrModel::SourceFile},
    {"State", nullptr, &ZtrModel::State},
    {"SecurityLevel", nullptr, &ZtrModel::SecurityLevel},
    {"Panel", nullptr, &ZtrModel::Panel},
    {"Script", nullptr, &ZtrModel::Script},
    {"GlobalParameter", nullptr, &ZtrModel::GlobalParameter},
    {"FileTypeZtr", nullptr, &ZtrModel::FileTypeZtr},
    {"VELTLoader", nullptr, &ZtrModel::VELTLoader},
};
// Only the first name gets a handle; the opposite direction is reached through that handle's
// inverse.
const Step kPairs[] = {
    {"hasParm", "isParmFor", &ZtrModel::hasParm},
    {"hasArea", "isAreaFor", &ZtrModel::hasArea},
    {"hasCollection", "isCollectionFor", &ZtrModel::hasCollection},
    {"isAuthorizedTo", "hasAuthorization", &ZtrModel::isAuthorizedTo},
    {"canExecute", "isExecutableFor", &ZtrModel::canExecute},
    {"isEnabledFor", "enables", &ZtrModel::isEnabledFor},
    {"transformsTo", "isTransformedToBy", &ZtrModel::transformsTo},
    {"hasActive", "isActiveFor", &ZtrModel::hasActive},
    {"runs", "isRunBy", &ZtrModel::runs},
};

constexpr int16_t kSlots = 4;

// Goes on after a failed step, so the whole group is tried and a failed type leaves null in its
// handle. One failure is enough to return 0.
template <size_t N>
int define_group(DB_HANDLE *db, const Step (&steps)[N]) {
  int ok = 1;
  for (const Step &s : steps) {
    AdminModel.*s.handle =
        s.inverse ? db_defrel(db, s.name, s.inverse) : db_defentity(db, s.name, kSlots, 1);
    if (!(AdminModel.*s.handle)) ok = 0;
  }
  return ok;
}

// A missing type overwrites its handle with null, and the rest of the group is still looked up.
template <size_t N>
int bind_group(DB_HANDLE *db, const Step (&steps)[N]) {
  int ok = 1;
  for (const Step &s : steps)
    if (!(AdminModel.*s.handle = db_gettype(db, s.name))) ok = 0;
  return ok;
}

struct Script {
  const char *key;
  const char *file;
};
// File names may have at most 12 characters, since the field is 13 bytes with its NUL;
// checkOut.svc fills it exactly. The key InitialLoad is also compared by name during seeding.
const Script kScripts[] = {
    {"InitialLoad", "initial.svc"},
    {"CheckOut", "checkOut.svc"},
    {"CheckIn", "checkIn.svc"},
    {"Cancel", "cancel.svc"},
    {"Delete", "delete.svc"},
    {"Missing Components Report", "missing.svc"},
    {"Unreferenced Components Report", "unref.svc"},
    {"Unresolved Objects Report", "unreslv.svc"},
    {"Unknown Objects Report", "unknown.svc"},
};

struct Loader {
  const char *key;
  const char *description;
};
// Descriptions go into a 51-byte field, so 50 characters is the limit.
const Loader kLoaders[] = {
    {"TEVCOB", "IBM COBOL (TEVCOB)"},
    {"TEVBMS", "CICS BMS Loader (TEVBMS)"},
    {"TEVJCL", "OS/JCL Loader (TEVJCL)"},
    {"TEVCIC", "CICS Tables Loader (TEVCIC)"},
    {"TEVDB2", "DB2 Loader (TEVDB2)"},
    {"TEVPSB", "PSB Loader (TEVPSB)"},
    {"TEVDBD", "DBD Loader (TEVDBD)"},
    {"TEVMFS", "MFS Loader (TEVMFS)"},
    {"TEVTXT", "TEXT (TEVTXT)"},
    {"TEVRDO", "CICS RDO Loader (TEVRDO)"},
};

// Layouts of the other seeded records: their sizes, the script mark and the loader description
// are placed as the admin layer places them (adm.h).
constexpr size_t kCorvaneMark = 0;
constexpr size_t kCorvaneText = 1;
constexpr size_t kScriptFile = 0;
constexpr size_t kScriptFileSize = 13;

constexpr int kPanelChars = 127;  // a longer panel line is read in pieces

bool g_admin_set = false;
std::string g_admin_user;
std::string g_admin_password;

std::string upper(const char *s) {
  std::string r(s);
  // toupper is undefined for negative values, which a plain char above 127 can be; hence the cast
  // to unsigned char.
  for (char &c : r) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return r;
}

// Copies a text into a field of size bytes, which the caller has sized to hold it.
void put_text(uint8_t *data, size_t at, size_t size, const char *text) {
  size_t n = strlen(text);
  // Keeps one byte for the NUL: a 13-byte field takes 12 characters. size must be at least 1.
  if (n >= size) n = size - 1;
  memcpy(data + at, text, n);
  data[at + n] = 0;
}

bool working_directory(std::string *out) {
  char buf[4096];
  if (plat_getcwd(buf, sizeof buf) != 0) return false;
  *out = buf;
  return true;
}

uint32_t store_text(DB_HANDLE *db, DB_TYPE *type, const char *key, const char *text) {
  // Zeroed first, so the bytes after the text are stored as zeros and the record has its full
  // length whatever the text.
  uint8_t data[ADM_TEXT_BYTES] = {};
  put_text(data, 0, ADM_TEXT_BYTES, text);
  return db_store(db, type, key, data, ADM_TEXT_BYTES);
}

// Panel names, one a line of "panels.dat" (current directory, else PATH); each is enabled for
// the given security level. A missing file means no panels.
void seed_panels(DB_HANDLE *db, uint32_t level) {
  char *dir = kp_pathfind("panels.dat", "PATH", 1);
  if (!dir) return;
  // The name is appended without a separator, so the directory found must already end in one. It
  // is released with kp_freemem once copied.
  std::string path = std::string(dir) + "panels.dat";
  kp_freemem(dir);
  FILE *fp = fopen(path.c_str(), "r");
  if (!fp) return;
  char line[kPanelChars + 1];
  // A line of 137 characters arrives as pieces of 127 and 10, and each piece becomes a panel of
  // its own.
  while (fgets(line, sizeof line, fp)) {
    // Without a newline strcspn returns the full length, so a long line's piece or an unterminated
    // last line stays whole.
    line[strcspn(line, "\n")] = 0;
    size_t n = strlen(line);
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) line[--n] = 0;
    if (!n) continue;
    // A name that cannot be stored, such as a duplicate, gives 0 and is passed over without a
    // relation; the remaining lines are still read.
    if (uint32_t panel = db_store(db, AdminModel.Panel, line, nullptr, 0))
      db_relate(db, AdminModel.isEnabledFor, panel, level);
  }
  fclose(fp);
}

}  // namespace

int ztr_set_admin(const char *user, const char *password) {
  // Clearing comes first, so a refused call also drops settings taken earlier.
  ztr_clear_admin();
  if (!user || !*user || !password || !*password) return 0;
  if (strlen(password) > ZTR_PASSWORD_MAX) return 0;
  g_admin_user = upper(user);
  g_admin_password = upper(password);
  g_admin_set = true;
  return 1;
}

void ztr_clear_admin() {
  // Overwrite the password before its storage is released.
  for (char &c : g_admin_password) c = 0;
  g_admin_password.clear();
  g_admin_user.clear();
  g_admin_set = false;
}

bool ztr_database_directory(const char *name, std::string *out) {
  if (!name || !out) return false;
  std::string wd;
  if (!working_directory(&wd)) return false;
  std::string path = name;
  // Everything up to the last slash is the directory. From /a, the name sub/REPO gives /a/sub, a
  // bare REPO gives /a, and /REPO gives the root.
  size_t slash = path.rfind('/');
  std::filesystem::path dir;
  if (slash == std::string::npos)
    dir = wd;
  else if (path[0] == '/')
    dir = path.substr(0, slash + 1);
  else
    dir = std::filesystem::path(wd) / path.substr(0, slash + 1);
  // Works on the text alone: "." and ".." are folded without reading the disk, so the directory
  // need not exist and symbolic links are not followed. The loop after it stops at one character
  // to keep the root as "/".
  std::string text = dir.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  *out = text;
  return true;
}

bool ztr_dbpath(const char *admin_name, const char *construct_name, char *out, size_t size) {
  if (!admin_name || !construct_name || !out || !size) return false;
  std::string admin_dir, construct_dir;
  if (!ztr_database_directory(admin_name, &admin_dir) ||
      !ztr_database_directory(construct_name, &construct_dir))
    return false;
  const char *base = strrchr(construct_name, '/');
  base = base ? base + 1 : construct_name;
  // Beside the admin database: the name alone, which opening takes relative to that directory.
  std::string value = construct_dir == admin_dir ? std::string(base)
                                                 : construct_dir + (construct_dir == "/" ? "" : "/") + base;
  // size includes the NUL, so 51 bytes take a path of up to 50 characters.
  if (value.size() >= size) return false;
  memcpy(out, value.c_str(), value.size() + 1);
  return true;
}

int ztr_check_creation(const char *admin_name, const char *construct_name, std::string *refused) {
  // Emptied at the start, so a caller can tell a path that is too long from the other reasons for
  // a 0.
  if (refused) refused->clear();
  if (!g_admin_set || !admin_name || !construct_name) return 0;
  std::string home;
  if (!ztr_database_directory(admin_name, &home)) return 0;
  // Checked apart from DBPATH, which can be a short bare name even where this directory is too
  // long.
  if (home.size() > ZTR_PATH_MAX) {
    if (refused) *refused = home;
    return 0;
  }
  char dbpath[ZTR_PATH_MAX + 1];
  if (!ztr_dbpath(admin_name, construct_name, dbpath, sizeof dbpath)) {
    // Puts the full path together again for the message, because dbpath can hold only what fits.
    if (refused) {
      std::string dir;
      const char *base = strrchr(construct_name, '/');
      if (ztr_database_directory(construct_name, &dir))
        *refused = dir + (dir == "/" ? "" : "/") + (base ? base + 1 : construct_name);
    }
    return 0;
  }
  return 1;
}

int ztr_define_model(DB_HANDLE *db, const char *admin_name, const char *construct_name) {
  if (!db || !admin_name || !construct_name) return 0;
  // A path that does not fit its field is refused rather than cut to name another file.
  if (!ztr_check_creation(admin_name, construct_name)) return 0;
  // The repository's working directory is the directory that holds the admin database.
  std::string wd;
  char dbpath[ZTR_PATH_MAX + 1];
  if (!ztr_database_directory(admin_name, &wd) || !ztr_dbpath(admin_name, construct_name, dbpath, sizeof dbpath))
    return 0;

  // A later group is not started once one has failed. The seeding below depends on the handles set
  // here; a 0 from this point on leaves what was already written in the database.
  if (!define_group(db, kSystem) || !define_group(db, kEntities) || !define_group(db, kPairs))
    return 0;

  // The zero fill is what keeps the 11-byte password field blank; nothing below writes to it.
  uint8_t user[ZTR_USER_BYTES] = {};
  put_text(user, ZTR_USER_DESCRIPTION, 51, "ADMINISTRATOR");
  put_text(user, ZTR_USER_DEVPATH, 51, wd.c_str());
  // Hashes the upper-cased password straight into the record at byte 113, so whoever verifies a
  // login must upper-case the typed password first.
  int hashed = ztr_password_hash(g_admin_password.c_str(), reinterpret_cast<char *>(user) +
                                 ZTR_USER_HASH, ZTR_USER_HASH_SIZE);
  if (!hashed) return 0;
  uint32_t admin =
      db_store(db, AdminModel.User, g_admin_user.c_str(), user, static_cast<int16_t>(sizeof user));
  if (!admin) return 0;

  uint32_t level = store_text(db, AdminModel.SecurityLevel, "SUPERUSER",
                              "Administrator security level");
  // The relation runs from the level to the user; the user's levels are found through the inverse.
  if (!level || !db_relate(db, AdminModel.isAuthorizedTo, level, admin)) return 0;

  uint8_t system[ADM_SYSTEM_BYTES] = {};
  system[kCorvaneMark] = 'S';
  system[kCorvaneText] = 0;
  if (!db_store(db, AdminModel.Corvane, "ZTR", system, ADM_SYSTEM_BYTES)) return 0;

  uint32_t development = db_store(db, AdminModel.State, "DEVELOPMENT", nullptr, 0);
  if (!development) return 0;
  // FirstState carries no data. Its meaning lies in the relation: the state reserved by it is
  // DEVELOPMENT.
  uint32_t first_state = db_store(db, AdminModel.Corvane, "FirstState", nullptr, 0);
  if (!first_state || !db_relate(db, AdminModel.reservedBy, development, first_state) ||
      !db_relate(db, AdminModel.isEnabledFor, development, level))
    return 0;
  // Must exist before the scripts are stored, since InitialLoad is related to it inside the loop.
  uint32_t fixed = db_store(db, AdminModel.Corvane, "FixedService", nullptr, 0);
  if (!fixed) return 0;

  for (const Script &s : kScripts) {
    uint8_t data[ADM_SCRIPT_BYTES] = {};
    put_text(data, kScriptFile, kScriptFileSize, s.file);
    data[ADM_SCRIPT_MARK] = 'S';
    uint32_t script = db_store(db, AdminModel.Script, s.key, data, ADM_SCRIPT_BYTES);
    if (!script) return 0;
    // Only InitialLoad is tied to FixedService, while each script in the table becomes executable
    // from DEVELOPMENT.
    if (strcmp(s.key, "InitialLoad") == 0) db_relate(db, AdminModel.reservedBy, script, fixed);
    db_relate(db, AdminModel.canExecute, development, script);
  }

  for (const Loader &l : kLoaders) {
    uint8_t data[ADM_LOADER_BYTES] = {};
    put_text(data, ADM_LOADER_DESCRIPTION, 51, l.description);
    if (!db_store(db, AdminModel.VELTLoader, l.key, data, ADM_LOADER_BYTES)) return 0;
  }

  // Panels are optional, so their outcome does not affect the result. The level must already be
  // stored because each panel is related to it.
  seed_panels(db, level);

  // Both paths were held to 50 characters by the check at the top.
  if (!store_text(db, AdminModel.GlobalParameter, "DBPATH", dbpath) ||
      !store_text(db, AdminModel.GlobalParameter, "SOURCEPATH", wd.c_str()) ||
      !store_text(db, AdminModel.GlobalParameter, "SERVICEPATH", wd.c_str()))
    return 0;
  return 1;
}

int ztr_bind_model(DB_HANDLE *db) {
  if (!db) return 0;
  // Stops at the first incomplete group, and handles of the groups after it keep whatever they
  // held before.
  return bind_group(db, kSystem) && bind_group(db, kEntities) && bind_group(db, kPairs) ? 1 : 0;
}

int ztr_password_hash(const char *password, char *out, size_t size) {
  if (!password || !out || !size) return 0;
  // Leaves an empty text on every later failure, which ztr_password_verify rejects.
  out[0] = 0;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes: the library draws the salt from the system's random source.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return 0;
  // crypt_data is a large structure, so it lives on the heap; giving crypt_r its own copy avoids
  // the static buffer that crypt shares.
  auto work = std::make_unique<crypt_data>();
  const char *hash = crypt_r(password, setting, work.get());
  // crypt_r reports failure by null or by a text starting with '*'. The strict comparison leaves
  // room for the NUL.
  int ok = hash && hash[0] != '*' && strlen(hash) < size;
  if (ok) memcpy(out, hash, strlen(hash) + 1);
  memset(work.get(), 0, sizeof *work);
  return ok;
}

int ztr_password_verify(const char *password, const char *hash) {
  // Requires the '$' prefix, so an empty field or a password in clear never matches.
  if (!password || !hash || hash[0] != '$') return 0;
  auto work = std::make_unique<crypt_data>();
  // The stored hash doubles as the setting: crypt_r reads the method, cost and salt from its
  // front, and the same password then gives the same text.
  const char *again = crypt_r(password, hash, work.get());
  int ok = 0;
  if (again && again[0] != '*') {
    size_t n = strlen(hash);
    if (strlen(again) == n) {
      unsigned char diff = 0;
      // Collects the differences over the full length instead of stopping at the first, so the
      // time taken does not show how many leading bytes agree.
      for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(again[i] ^ hash[i]);
      ok = diff == 0;
    }
  }
  memset(work.get(), 0, sizeof *work);
  return ok;
}
