// tevcrtdb: creates a repository. It makes the admin database (named like any repository: the
// -REPOS value, else ZTR, else "ZTR") and the construct database, defines and seeds both
// models, and preloads the construct database from the TORBA.DAT that lies beside this program.
// The administrator's user name is the -USER value; the initial password is taken from the
// environment variable TEVCRTDB_PASSWORD, else read from the terminal. Neither has a default,
// and the password is never shown.
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_proc.h"
#include "repository/access.h"
#include "repository/ztr.h"

namespace {

constexpr const char *kPasswordVariable = "TEVCRTDB_PASSWORD";
constexpr uint32_t kDefaultRecords = 20000;

void usage() {
  fprintf(stderr,
          "usage: tevcrtdb -USER name [-REPOS admin-db] [-DB construct-db] [-RECORDS n]\n"
          "  The initial password is read from %s, else from the terminal.\n"
          "  The construct database defaults to the admin database's name followed by \"DB\".\n",
          kPasswordVariable);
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
      if (!*v || *end || n == 0 || n > 0xFFFFFFFFul) {
        fprintf(stderr, "tevcrtdb: -RECORDS needs a positive number\n");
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
  if (!ztr_check_creation(construct_name.c_str())) {
    ztr_clear_admin();
    fprintf(stderr,
            "tevcrtdb: the current directory or the construct database path is longer than %zu "
            "characters\n",
            ZTR_PATH_MAX);
    return 1;
  }
  RepoSession *s = access_create(admin, construct_name.c_str(), records);
  ztr_clear_admin();
  if (!s) {
    fprintf(stderr, "tevcrtdb: cannot create the repository %s (database state %u)\n", admin,
            static_cast<unsigned>(db_state));
    return 1;
  }
  access_close(s);
  printf("tevcrtdb: repository %s created, construct database %s\n", admin,
         construct_name.c_str());
  return 0;
}
