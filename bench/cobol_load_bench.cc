// tevcob loading a corpus of COBOL programs (default: the prepared NIST suite) and then the sample
// application of tests/sampleapp, each into a fresh repository, in lines per second with the peak
// memory, and the same runs with -SYNTAX (no repository: the parse's own rate); beside them, when
// cobc is installed, cobc -fsyntax-only on the same files, and the ratio of tevcob's rates to
// cobc's (the goal is three times cobc's lines per second for the load); the corpus's first 20 programs
// also on their own, where the repository is still small. The copybook members (the NIST
// directory beside the corpus, the sample's copy directory) go into the repository's SOURCEPATH.
//   cobol_load_bench [corpus directory] [copybook directory]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/velt.h"
#include "repository/ztr.h"

namespace fs = std::filesystem;

namespace {

std::string find_corpus() {
  for (const char *c : {"../shared/corpus/nist-cobol85-prepared", "../../shared/corpus/nist-cobol85-prepared",
                        TEV_SOURCE_DIR "/../shared/corpus/nist-cobol85-prepared",
                        TEV_SOURCE_DIR "/../../shared/corpus/nist-cobol85-prepared"})
    if (fs::is_directory(c)) return c;
  return "";
}

std::string upper_ext(const fs::path &p) {
  std::string ext = p.extension().string();
  for (char &c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return ext;
}

long count_lines(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n');
}

double run_timed(const std::string &cmd, int *rc) {
  auto t0 = std::chrono::steady_clock::now();
  int r = std::system(cmd.c_str());
  *rc = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string read_all(const std::string &path) {
  std::ifstream f(path);
  std::string line, all;
  while (std::getline(f, line)) all += line + " ";
  return all;
}

long count_of(const std::string &text, const char *what) {
  long n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The repository's SOURCEPATH set to the directory given.
bool set_source_path(const std::string &repo, const std::string &dir) {
  RepoSession *s = access_open(repo.c_str());
  if (!s) return false;
  uint8_t data[256] = {};
  uint32_t rec = db_find(s->admin, AdminModel.GlobalParameter, "SOURCEPATH", data, sizeof data);
  bool ok = rec != 0 && dir.size() < sizeof data;
  if (ok) {
    memset(data, 0, sizeof data);
    memcpy(data, dir.c_str(), dir.size());
    ok = db_modify(s->admin, rec, data) != 0;
  }
  access_close(s);
  return ok;
}

bool have_cobc() { return std::system("command -v cobc > /dev/null 2>&1") == 0; }

// Runs the command in a child process; the seconds it took, its exit code in *rc and the peak
// resident memory (kB) of the processes it ran in *peak_kb.
double run_measured(const std::string &cmd, int *rc, long *peak_kb) {
  int fds[2];
  if (pipe(fds) != 0) return run_timed(cmd, rc);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int r = std::system(cmd.c_str());
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    long out[2] = {WIFEXITED(r) ? WEXITSTATUS(r) : -1, ru.ru_maxrss};
    ssize_t w = write(fds[1], out, sizeof out);
    _exit(w == sizeof out ? 0 : 1);
  }
  close(fds[1]);
  long in[2] = {-1, 0};
  ssize_t got = pid > 0 ? read(fds[0], in, sizeof in) : 0;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *rc = got == sizeof in ? static_cast<int>(in[0]) : -1;
  *peak_kb = got == sizeof in ? in[1] : 0;
  return s;
}

// One corpus: a fresh repository whose SOURCEPATH holds the copybooks, the setup commands run
// in it (DDL, mapsets), then tevcob over the programs, one run per file or all in one run;
// beside it cobc -fsyntax-only on the same files. Prints the rows; 0 when it ran.
int bench_corpus(const char *label, const std::vector<std::string> &files, const std::string &copybooks,
                 const std::vector<std::string> &setup, bool one_run, const std::string &load_options) {
  long lines = 0;
  for (const std::string &f : files) lines += count_lines(f);
  char tmpl[] = "/tmp/cobol_load_benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, lib = dir + "/lib", repo = dir + "/rep";
  fs::create_directory(lib);
  if (fs::is_directory(copybooks))
    for (const auto &e : fs::directory_iterator(copybooks))
      if (e.is_regular_file() && upper_ext(e.path()) == ".CPY") fs::copy_file(e.path(), lib / e.path().filename());
  int rc = 0;
  std::string bin = TEV_BIN_DIR;
  run_timed("cd " + dir + " && TEVCRTDB_PASSWORD=secret " + bin + "/tevcrtdb -USER admin -REPOS " + repo +
                " > crt.log 2>&1",
            &rc);
  if (rc != 0 || !set_source_path(repo, lib)) {
    fprintf(stderr, "cobol_load_bench: cannot create the repository (see %s/crt.log)\n", dir.c_str());
    return 1;
  }
  for (const std::string &c : setup) run_timed("cd " + dir + " && ZTR=" + repo + " " + c + " >> setup.log 2>&1", &rc);
  std::string list = dir + "/files.lst";
  {
    std::ofstream l(list);
    for (const std::string &f : files) l << f << "\n";
  }
  // One run per file where a source that the loader refuses as a whole (two PROGRAM-IDs, message
  // 658) must stop its own run only; else one run over all the files, as a shop loads a system.
  std::string log = dir + "/tevcob.log";
  std::string tevcob = "ZTR=" + repo + " " + bin + "/tevcob " + load_options + " -TYPE COBOL";
  std::string cmd = one_run ? "cd " + dir + " && " + tevcob + " $(cat " + list + ") > " + log + " 2>&1"
                            : "cd " + dir + " && : > " + log + " && for f in $(cat " + list + "); do " + tevcob +
                                  " \"$f\" >> " + log + " 2>&1; done";
  long tev_peak = 0;
  double tev_s = run_measured(cmd, &rc, &tev_peak);
  std::string out = read_all(log);
  long started = count_of(out, "INFO 10: "), syntax = count_of(out, "INFO 90: "), refused = count_of(out, " 658: ");
  // The lines each file's parse read (a parse that stops early reads fewer).
  long read = 0;
  for (size_t p = out.find("INFO 47: "); p != std::string::npos; p = out.find("INFO 47: ", p + 1))
    read += atol(out.c_str() + p + 9);
  printf("cobol_load_bench: %s: %zu programs, %ld lines\n", label, files.size(), lines);
  printf("  tevcob load        %8.3f s, %10.0f lines/second, peak %7ld kB (%ld of %zu files started, %ld of %ld "
         "lines read, %ld syntax messages, %ld sources with two PROGRAM-IDs; new repository)\n",
         tev_s, tev_s > 0 ? read / tev_s : 0.0, tev_peak, started, files.size(), read, lines, syntax, refused);
  if (read < lines) printf("  (some parses stopped before the end of their files)\n");
  // The same runs without a repository: the parse's own rate, which bounds what the stores leave.
  // They run in the copybook directory, where a run without a repository looks for members.
  std::string syntax_log = dir + "/syntax.log";
  std::string syntax_only = bin + "/tevcob -SYNTAX";
  cmd = one_run ? "cd " + lib + " && " + syntax_only + " $(cat " + list + ") > " + syntax_log + " 2>&1"
                : "cd " + lib + " && : > " + syntax_log + " && for f in $(cat " + list + "); do " + syntax_only +
                      " \"$f\" >> " + syntax_log + " 2>&1; done";
  long syntax_peak = 0;
  double syntax_s = run_measured(cmd, &rc, &syntax_peak);
  out = read_all(syntax_log);
  long syntax_read = 0;
  for (size_t p = out.find("INFO 47: "); p != std::string::npos; p = out.find("INFO 47: ", p + 1))
    syntax_read += atol(out.c_str() + p + 9);
  printf("  tevcob -SYNTAX     %8.3f s, %10.0f lines/second, peak %7ld kB (%ld lines read; no repository)\n",
         syntax_s, syntax_s > 0 ? syntax_read / syntax_s : 0.0, syntax_peak, syntax_read);
  if (have_cobc()) {
    cmd = "cd " + dir + " && failed=0; for f in $(cat " + list + "); do cobc -fsyntax-only -I " + lib +
          " \"$f\" >> cobc.log 2>&1 || failed=$((failed + 1)); done; echo $failed > cobc.failed";
    int crc = 0;
    long cobc_peak = 0;
    double cobc_s = run_measured(cmd, &crc, &cobc_peak);
    printf("  cobc -fsyntax-only %8.3f s, %10.0f lines/second, peak %7ld kB (%s files with errors)\n", cobc_s,
           cobc_s > 0 ? lines / cobc_s : 0.0, cobc_peak, read_all(dir + "/cobc.failed").c_str());
    if (tev_s > 0 && cobc_s > 0 && read > 0)
      printf("  ratio tevcob / cobc lines per second: %.2f (goal 3); -SYNTAX alone: %.2f\n",
             (read / tev_s) / (lines / cobc_s), syntax_s > 0 ? (syntax_read / syntax_s) / (lines / cobc_s) : 0.0);
  } else {
    printf("  cobc not installed: no peer figure (package gnucobol3)\n");
  }
  fs::remove_all(dir);
  return 0;
}

std::vector<std::string> programs_in(const std::string &dir) {
  std::vector<std::string> files;
  if (fs::is_directory(dir))
    for (const auto &e : fs::directory_iterator(dir))
      if (e.is_regular_file() && (upper_ext(e.path()) == ".CBL" || upper_ext(e.path()) == ".COB"))
        files.push_back(fs::absolute(e.path()).string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char **argv) {
  std::string corpus = argc > 1 ? argv[1] : find_corpus();
  std::string copybooks = argc > 2 ? argv[2] : (fs::path(corpus).parent_path() / "nist-cobol85").string();
  std::vector<std::string> files = programs_in(corpus);
  int result = 0;
  if (files.empty())
    fprintf(stderr, "cobol_load_bench: no COBOL programs in the corpus directory \"%s\" (give it as the first "
                    "argument)\n", corpus.c_str());
  else
    result |= bench_corpus(("NIST " + corpus).c_str(), files, copybooks, {}, false, "");
  // The first programs alone, into a fresh repository: what storing costs per line before the
  // repository has grown (the whole corpus adds the cost of a growing repository).
  constexpr size_t kFresh = 20;
  if (files.size() > kFresh)
    result |= bench_corpus("NIST, its first 20 programs", std::vector<std::string>(files.begin(), files.begin() + kFresh),
                           copybooks, {}, false, "");
  // The sample application: its DDL and mapsets first, then its programs in one run (EXEC SQL
  // needs -USER in a storing load).
  const std::string app = TEV_SOURCE_DIR "/tests/sampleapp";
  std::vector<std::string> setup;
  const std::string bin = TEV_BIN_DIR;
  for (const char *part : {"ddl", "bms"})
    if (fs::is_directory(app + "/" + part))
      for (const auto &e : fs::directory_iterator(app + "/" + part))
        setup.push_back(bin + (part[0] == 'd' ? "/tevdb2 -USER admin -TYPE SQL " : "/tevbms -USER admin -TYPE BMS ") +
                        fs::absolute(e.path()).string());
  std::vector<std::string> sample = programs_in(app + "/cobol");
  if (sample.empty())
    fprintf(stderr, "cobol_load_bench: no sample application in %s\n", app.c_str());
  else
    result |= bench_corpus("sample application", sample, app + "/copy", setup, true, "-USER admin");
  return files.empty() && sample.empty() ? 1 : result;
}
