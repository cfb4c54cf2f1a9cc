// tevcrtdb: creates a repository. It makes the admin database (named like any repository: the
// -REPOS value, else ZTR, else "ZTR") and the construct database, defines and seeds both
// models, and preloads the construct database from the TORBA.DAT that lies beside this program.
// The administrator's user name is the -USER value; the initial password is taken from the
// environment variable TEVCRTDB_PASSWORD, else read from the terminal. Neither has a default,
// and the password is never shown. An existing database of either name is never replaced, and
// the files of a creation that fails are removed again.
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_file.h"
#include "platform/plat_proc.h"
#include "platform/plat_rafile.h"
#include "repository/access.h"
#include "repository/ztr.h"

namespace {

constexpr const char *kPasswordVariable = "TEVCRTDB_PASSWORD";
constexpr uint32_t kDefaultRecords = 20000;
// The expected record count sizes the bucket directory (4 bytes a record, written in full at
// creation). Ten million records, a 40 MB directory, is far above what a repository holds (a load
// stores a few records per source line), and keeps a mistyped count from filling the disk.
constexpr unsigned long kMaxRecords = 10000000;

void usage() {
  fprintf(stderr,
          "usage: tevcrtdb -USER name [-REPOS admin-db] [-DB construct-db] [-RECORDS n]\n"
          "  Database names are given without an extension: NAME makes the file NAME.mdb.\n"
          "  -RECORDS is the expected number of construct records, 1 to %lu (default %u).\n"
          "  The initial password is read from %s, else from the terminal.\n"
          "  The construct database defaults to the admin database's name followed by \"DB\".\n",
          kMaxRecords, kDefaultRecords, kPasswordVariable);
}

std::string file_of(const std::string &name) { return name + ".mdb"; }

const char *base_name(const char *name) {
  const char *slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Reads one line from standard input, without echo when it is a terminal.
bool read_password(std::string *out) {
  bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    fprintf(stderr, "Initial password: ");
    fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  char line[256];
  bool ok = fgets(line, sizeof line, stdin) != nullptr;
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
  if (!ok) return false;
  line[strcspn(line, "\r\n")] = 0;
  *out = line;
  memset(line, 0, sizeof line);
  return true;
}

// Puts this program's directory at the front of PATH, so that the TORBA.DAT beside it is the
// one the preload finds when the program is started by a path.
void put_own_directory_on_path() {
  char exe[4096];
  if (plat_exepath(exe, sizeof exe) < 0) return;
  char *slash = strrchr(exe, '/');
  if (!slash) return;
  *slash = 0;
  std::string path = exe[0] ? exe : "/";
  if (const char *old = plat_getenv("PATH"); old && *old) path += std::string(":") + old;
  setenv("PATH", path.c_str(), 1);
}

}  // namespace

int main(int argc, char **argv) {
  const char *admin = nullptr;
  const char *construct = nullptr;
  const char *user = nullptr;
  uint32_t records = kDefaultRecords;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    bool takes_value = a[0] == '-' && (strcasecmp(a, "-USER") == 0 || strcasecmp(a, "-REPOS") == 0 ||
                                       strcasecmp(a, "-DB") == 0 || strcasecmp(a, "-RECORDS") == 0);
    if (!takes_value) {
      usage();
      return 2;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "tevcrtdb: %s needs a value\n", a);
      return 2;
    }
    const char *v = argv[++i];
    if (strcasecmp(a, "-USER") == 0) {
      user = v;
    } else if (strcasecmp(a, "-REPOS") == 0) {
      admin = v;
    } else if (strcasecmp(a, "-DB") == 0) {
      construct = v;
    } else {
      char *end = nullptr;
      unsigned long n = strtoul(v, &end, 10);
      if (!*v || *v == '-' || *end || n == 0 || n > kMaxRecords) {
        fprintf(stderr, "tevcrtdb: -RECORDS needs a number from 1 to %lu, not %s\n", kMaxRecords, v);
        return 2;
      }
      records = static_cast<uint32_t>(n);
    }
  }
  if (!user || !*user) {
    fprintf(stderr, "tevcrtdb: the administrator's user name (-USER) is required\n");
    usage();
    return 2;
  }
  if (!admin) admin = access_repository_name();
  std::string construct_name = construct ? construct : std::string(admin) + "DB";

  std::string password;
  if (const char *env = plat_getenv(kPasswordVariable)) {
    password = env;
  } else if (!read_password(&password)) {
    fprintf(stderr, "tevcrtdb: no initial password given\n");
    return 2;
  }
  int taken = ztr_set_admin(user, password.c_str());
  for (char &c : password) c = 0;
  if (!taken) {
    fprintf(stderr, "tevcrtdb: the initial password must have 1 to %zu characters\n",
            ZTR_PASSWORD_MAX);
    return 2;
  }

  put_own_directory_on_path();
  const std::string names[] = {admin, construct_name};
  std::string refusal;
  for (const std::string &name : names) {
    if (name.empty() || db_hasext(name.c_str()))
      refusal = "the database name \"" + name + "\" is empty or has an extension; give it without one";
    else if (plat_file_kind(file_of(name).c_str()) != 0)
      refusal = file_of(name) + " exists; it is not replaced (remove it first to create a new repository)";
    if (!refusal.empty()) break;
  }
  std::string admin_dir, construct_dir;
  if (refusal.empty() && ztr_database_directory(admin, &admin_dir) &&
      ztr_database_directory(construct_name.c_str(), &construct_dir) && admin_dir == construct_dir &&
      strcmp(base_name(admin), base_name(construct_name.c_str())) == 0)
    refusal = "the admin and the construct database cannot be the same file " + file_of(admin);
  std::string too_long;
  if (refusal.empty() && !ztr_check_creation(admin, construct_name.c_str(), &too_long))
    refusal = too_long.empty() ? "there is no current directory"
                               : "the path " + too_long + " is longer than the " +
                                     std::to_string(ZTR_PATH_MAX) + " characters the repository keeps";
  if (!refusal.empty()) {
    ztr_clear_admin();
    fprintf(stderr, "tevcrtdb: %s\n", refusal.c_str());
    return 1;
  }
  RepoSession *s = access_create(admin, construct_name.c_str(), records);
  ztr_clear_admin();
  if (!s) {
    unsigned state = db_state;
    for (const std::string &name : names) plat_ra_remove(file_of(name).c_str());
    if (state)
      fprintf(stderr, "tevcrtdb: cannot create the repository %s: %s (database state %u)\n", admin,
              access_state_text(static_cast<uint16_t>(state)), state);
    else
      fprintf(stderr, "tevcrtdb: cannot create the repository %s: the admin database could not be seeded\n",
              admin);
    return 1;
  }
  access_close(s);
  printf("tevcrtdb: repository %s created, construct database %s\n", admin,
         construct_name.c_str());
  return 0;
}
