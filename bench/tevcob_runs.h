// Timed tevcob runs over one generated source, shared by the COBOL loader benchmarks: a
// temporary directory, -SYNTAX, and a load into a repository made there by tevcrtdb, printed as
// seconds and units per second.
#ifndef TEV_BENCH_TEVCOB_RUNS_H
#define TEV_BENCH_TEVCOB_RUNS_H

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tevcob_runs {

// Runs a command in dir; its exit code, the time in seconds in *seconds.
inline int timed(const std::string &dir, const std::string &cmd, double *seconds) {
  std::string full = "cd " + dir + " && " + cmd;
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(full.c_str());
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool has_error(const std::string &path) {
  std::ifstream log(path);
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return all.find("ERROR") != std::string::npos;
}

// A new directory under /tmp named after the benchmark, or "" (with the error printed).
inline std::string temp_dir(const char *bench) {
  std::string tmpl = std::string("/tmp/") + bench + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror(bench);
    return "";
  }
  return tmpl;
}

// Times tevcob over dir/source, syntax-only and loading into a new repository (load_options go
// before -TYPE, e.g. "-USER BENCH" for sources with EXEC SQL), prints both rows with units per
// second, removes dir and returns the benchmark's exit code.
inline int run_and_report(const char *bench, const std::string &dir, const std::string &source, long units,
                          const char *unit_name, const std::string &load_options = "") {
  const std::string bin = TEV_BIN_DIR;
  double syntax_s = 0, load_s = 0, create_s = 0;
  int rc_syntax = timed(dir, bin + "/tevcob -SYNTAX " + source + " > syntax.log 2>&1", &syntax_s);
  int rc_create = timed(dir, "TEVCRTDB_PASSWORD=bench " + bin + "/tevcrtdb -USER admin -REPOS " + dir +
                                 "/rep > crt.log 2>&1",
                        &create_s);
  int rc_load = rc_create == 0 ? timed(dir,
                                       "ZTR=" + dir + "/rep " + bin + "/tevcob " + load_options +
                                           (load_options.empty() ? "" : " ") + "-TYPE COBOL " + source +
                                           " > load.log 2>&1",
                                       &load_s)
                               : -1;
  printf("%s: %ld %s\n", bench, units, unit_name);
  printf("  tevcob -SYNTAX      %8.3f s  %10.0f per second  (exit code %d)\n", syntax_s,
         syntax_s > 0 ? units / syntax_s : 0.0, rc_syntax);
  if (rc_load >= 0)
    printf("  tevcob load         %8.3f s  %10.0f per second  (exit code %d; new repository)\n", load_s,
           load_s > 0 ? units / load_s : 0.0, rc_load);
  else
    printf("  tevcob load         not run: tevcrtdb failed (exit code %d)\n", rc_create);
  // A syntax message would mean the figures are not those of a full parse.
  if (has_error(dir + "/syntax.log") || has_error(dir + "/load.log"))
    printf("  (a run reported syntax errors: the figures are not those of a full parse)\n");
  std::filesystem::remove_all(dir);
  return rc_syntax == 0 && rc_load == 0 ? 0 : 1;
}

}  // namespace tevcob_runs

#endif
