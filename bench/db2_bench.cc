// db2_bench: tevdb2 on a generated DB2 source of 20,000 DDL and DML statements (tables, indexes,
// views, grants, selects with joins and sub-selects, inserts, updates, deletes) loaded into a
// fresh repository; statements per second and the loader's peak memory. The same mix at 5,000
// statements shows whether memory stays flat as the file grows. A -SYNTAX run gives the parse
// alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kBin = TEV_BIN_DIR;

// A file of n statements; every block of ten makes a table and then uses it.
void generate(const std::string &path, int n) {
  FILE *f = fopen(path.c_str(), "w");
  for (int i = 0; i < n; i += 10) {
    int t = i / 10;
    fprintf(f, "-- BLOCK %d\n", t);
    fprintf(f, "CREATE TABLE APP.T%d\n  (ID INTEGER NOT NULL, NAME VARCHAR(40),\n   AMOUNT DECIMAL(9,2),\n"
               "   PRIMARY KEY (ID)) IN DB.TS;\n", t);
    fprintf(f, "CREATE INDEX APP.X%d ON APP.T%d (ID, NAME);\n", t, t);
    fprintf(f, "CREATE VIEW APP.V%d AS SELECT ID, NAME FROM APP.T%d\n  WHERE AMOUNT > 100;\n", t, t);
    fprintf(f, "GRANT SELECT ON APP.T%d TO PUBLIC;\n", t);
    fprintf(f, "SELECT A.ID, B.NAME FROM APP.T%d A, APP.T%d B\n WHERE A.ID = B.ID AND A.NAME = 'X%d';\n", t,
            t > 0 ? t - 1 : t, t);
    fprintf(f, "INSERT INTO APP.T%d (ID, NAME, AMOUNT) VALUES (%d, 'N', 1.5);\n", t, t);
    fprintf(f, "UPDATE APP.T%d SET AMOUNT = AMOUNT + 1 WHERE ID = %d;\n", t, t);
    fprintf(f, "DELETE FROM APP.T%d WHERE ID IN (SELECT ID FROM APP.V%d);\n", t, t);
    fprintf(f, "COMMIT;\n");
    fprintf(f, "DROP VIEW APP.V%d;\n", t);
  }
  fclose(f);
}

struct Figures {
  double seconds = 0;
  long peak_kb = 0;
  int rc = -1;
};

Figures run(const std::string &dir, const std::string &args) {
  Figures fig;
  fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    std::string cmd = kBin + "/tevdb2 " + args;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  fig.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fig.peak_kb = ru.ru_maxrss;
  fig.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return fig;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/db2benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string crt = "cd " + dir + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir +
                    "/rep > crt.log 2>&1";
  if (std::system(crt.c_str()) != 0) {
    fprintf(stderr, "db2_bench: tevcrtdb failed\n");
    return 1;
  }
  printf("db2_bench: tevdb2 on generated DB2 DDL/DML\n");
  printf("  %-28s %10s %12s %14s %12s\n", "run", "statements", "seconds", "statements/s", "peak RSS KB");
  for (int n : {5000, 20000}) {
    std::string name = "gen" + std::to_string(n) + ".sql";
    generate(dir + "/" + name, n);
    Figures syn = run(dir, "-SYNTAX " + name);
    Figures full = run(dir, "-USER BENCH -TYPE SQL -REPOS " + dir + "/rep " + name);
    printf("  %-28s %10d %12.3f %14.0f %12ld%s\n", ("parse only (-SYNTAX), " + std::to_string(n)).c_str(), n,
           syn.seconds, n / syn.seconds, syn.peak_kb, syn.rc ? "  (failed)" : "");
    printf("  %-28s %10d %12.3f %14.0f %12ld%s\n", ("load, " + std::to_string(n)).c_str(), n, full.seconds,
           n / full.seconds, full.peak_kb, full.rc ? "  (failed)" : "");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
