// tevcob loading a corpus of COBOL programs (default: the prepared NIST suite) and then the sample
// application of tests/sampleapp, each into a fresh repository, in lines per second with the peak
// memory, and the same runs with -SYNTAX (no repository: the parse's own rate); beside them, when
// cobc is installed, cobc -fsyntax-only on the same files, and the ratio of tevcob's rates to
// cobc's (the goal is three times cobc's lines per second for the load); the corpus's first 20 programs
// also on their own, where the repository is still small. The corpus loads twice: one process per
// program, and one run over all the programs as a shop loads a system (a new run going on after a
// source that ends its run); the bench says whether both stored the same construct database. The
// copybook members (the NIST directory beside the corpus, the sample's copy directory) go into the
// repository's SOURCEPATH.
//   cobol_load_bench [corpus directory] [copybook directory]
//   cobol_load_bench --one-run DIR [corpus directory] [copybook directory]
// The second form makes DIR (which must not exist), loads the corpus there in one run alone and
// keeps the repository (DIR/rep*), the copybooks (DIR/lib) and the log (DIR/run.log): a load to
// profile, or whose construct database is compared with another build's (COBOL_LOAD_BENCH_TEVCOB,
// when set, names the tevcob program that loads instead of this build's).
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

// How tevcob is run over a corpus's files.
enum class Mode {
  kPerFile,  // one process per file: a source that ends its run stops only itself
  kOneRun,   // one run over all the files, as a shop loads a system; when a source ends the run early
             // (two PROGRAM-IDs, message 658), a new run goes on with the files after it
};

// The times, peak memory and log of the runs that loaded one corpus.
struct Load {
  double seconds = 0;
  long peak_kb = 0;
  int runs = 0;     // tevcob processes
  std::string log;  // the runs' messages, lines joined by blanks
};

long lines_read(const std::string &log) {
  long n = 0;
  for (size_t p = log.find("INFO 47: "); p != std::string::npos; p = log.find("INFO 47: ", p + 1))
    n += atol(log.c_str() + p + 9);
  return n;
}

// The source that the run's last "Loading ... source NAME" message names, or "".
std::string last_started(const std::string &log) {
  size_t p = log.rfind("INFO 10: ");
  if (p == std::string::npos) return "";
  p = log.find(" source ", p);
  if (p == std::string::npos) return "";
  p = log.find_first_not_of(' ', p + 8);
  if (p == std::string::npos) return "";
  return log.substr(p, log.find(' ', p) - p);
}

// Runs "command [file]..." in dir over the files (the command's output goes to a log there): one
// process per file, or one run over a -FILE list that starts again after a source that ended it.
Load run_load(const std::string &dir, const std::string &command, const std::vector<std::string> &files,
              Mode mode) {
  Load load;
  std::string list = dir + "/files.lst", log = dir + "/run.log";
  size_t next = 0;
  while (next < files.size()) {
    {
      std::ofstream l(list);
      for (size_t i = next; i < files.size(); ++i) l << files[i] << "\n";
    }
    std::string cmd = mode == Mode::kOneRun
                          ? "cd " + dir + " && " + command + " -FILE " + list + " > " + log + " 2>&1"
                          : "cd " + dir + " && : > " + log + " && for f in $(cat " + list + "); do " + command +
                                " \"$f\" >> " + log + " 2>&1; done";
    int rc = 0;
    long peak = 0;
    load.seconds += run_measured(cmd, &rc, &peak);
    load.peak_kb = std::max(load.peak_kb, peak);
    load.runs += mode == Mode::kOneRun ? 1 : static_cast<int>(files.size());
    std::string out = read_all(log);
    load.log += out;
    if (mode == Mode::kPerFile) break;
    auto stop = std::find(files.begin() + static_cast<long>(next), files.end(), last_started(out));
    if (stop == files.end()) break;
    next = static_cast<size_t>(stop - files.begin()) + 1;
  }
  return load;
}

// A new repository in dir/name whose SOURCEPATH is lib, with the setup commands run in it (DDL,
// mapsets); its path, or "" (with the error printed).
std::string new_repository(const std::string &dir, const std::string &name, const std::string &lib,
                           const std::vector<std::string> &setup) {
  std::string repo = dir + "/" + name;
  int rc = 0;
  const std::string bin = TEV_BIN_DIR;
  run_timed("cd " + dir + " && TEVCRTDB_PASSWORD=secret " + bin + "/tevcrtdb -USER admin -REPOS " + repo + " > " +
                name + ".crt.log 2>&1",
            &rc);
  if (rc != 0 || !set_source_path(repo, lib)) {
    fprintf(stderr, "cobol_load_bench: cannot create the repository (see %s/%s.crt.log)\n", dir.c_str(),
            name.c_str());
    return "";
  }
  for (const std::string &c : setup) run_timed("cd " + dir + " && ZTR=" + repo + " " + c + " >> setup.log 2>&1", &rc);
  return repo;
}

bool same_bytes(const std::string &a, const std::string &b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

const char *mode_label(Mode m) { return m == Mode::kPerFile ? "one process per program" : "one run"; }

// One corpus: for each mode, a fresh repository whose SOURCEPATH holds the copybooks, the setup
// commands run in it, then tevcob over the programs; the same with -SYNTAX (no repository); beside
// them cobc -fsyntax-only on the same files. Prints the rows; 0 when it ran.
int bench_corpus(const char *label, const std::vector<std::string> &files, const std::string &copybooks,
                 const std::vector<std::string> &setup, const std::vector<Mode> &modes,
                 const std::string &load_options) {
  long lines = 0;
  for (const std::string &f : files) lines += count_lines(f);
  char tmpl[] = "/tmp/cobol_load_benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, lib = dir + "/lib";
  fs::create_directory(lib);
  if (fs::is_directory(copybooks))
    for (const auto &e : fs::directory_iterator(copybooks))
      if (e.is_regular_file() && upper_ext(e.path()) == ".CPY") fs::copy_file(e.path(), lib / e.path().filename());
  const std::string bin = TEV_BIN_DIR;
  printf("cobol_load_bench: %s: %zu programs, %ld lines\n", label, files.size(), lines);
  struct Row {
    const char *what;
    Mode mode;
    double rate;
  };
  std::vector<Row> rows;
  std::vector<std::string> repos;
  for (Mode mode : modes) {
    std::string repo = new_repository(dir, "rep" + std::to_string(repos.size()), lib, setup);
    if (repo.empty()) return 1;
    repos.push_back(repo);
    Load load = run_load(dir, "ZTR=" + repo + " " + bin + "/tevcob " + load_options + " -TYPE COBOL", files, mode);
    long started = count_of(load.log, "INFO 10: "), syntax = count_of(load.log, "INFO 90: "),
         refused = count_of(load.log, " 658: "), read = lines_read(load.log);
    double rate = load.seconds > 0 ? read / load.seconds : 0.0;
    printf("  tevcob load, %-23s %8.3f s, %10.0f lines/second, peak %7ld kB (%d processes; %ld of %zu files started, "
           "%ld of %ld lines read, %ld syntax messages, %ld sources with two PROGRAM-IDs; new repository)\n",
           mode_label(mode), load.seconds, rate, load.peak_kb, load.runs, started, files.size(), read, lines, syntax,
           refused);
    if (read < lines) printf("  (some parses stopped before the end of their files)\n");
    rows.push_back({"load", mode, rate});
  }
  // The construct databases of the modes: what a run stores must not depend on how the files
  // were split into runs.
  for (size_t i = 1; i < repos.size(); ++i)
    printf("  construct database of the %s load %s that of the %s load\n", mode_label(modes[i]),
           same_bytes(repos[0] + "DB.mdb", repos[i] + "DB.mdb") ? "is byte-identical to" : "DIFFERS from",
           mode_label(modes[0]));
  // The same runs without a repository: the parse's own rate, which bounds what the stores leave.
  // They run in the copybook directory, where a run without a repository looks for members.
  for (Mode mode : modes) {
    Load load = run_load(lib, bin + "/tevcob -SYNTAX", files, mode);
    long read = lines_read(load.log);
    double rate = load.seconds > 0 ? read / load.seconds : 0.0;
    printf("  tevcob -SYNTAX, %-20s %8.3f s, %10.0f lines/second, peak %7ld kB (%d processes; %ld lines read; no "
           "repository)\n",
           mode_label(mode), load.seconds, rate, load.peak_kb, load.runs, read);
    rows.push_back({"-SYNTAX", mode, rate});
  }
  if (have_cobc()) {
    std::string list = dir + "/cobc.lst";
    {
      std::ofstream l(list);
      for (const std::string &f : files) l << f << "\n";
    }
    std::string cmd = "cd " + dir + " && failed=0; for f in $(cat " + list + "); do cobc -fsyntax-only -I " + lib +
                      " \"$f\" >> cobc.log 2>&1 || failed=$((failed + 1)); done; echo $failed > cobc.failed";
    int crc = 0;
    long cobc_peak = 0;
    double cobc_s = run_measured(cmd, &crc, &cobc_peak);
    double cobc_rate = cobc_s > 0 ? lines / cobc_s : 0.0;
    printf("  cobc -fsyntax-only, one process per program %8.3f s, %10.0f lines/second, peak %7ld kB (%s files "
           "with errors)\n",
           cobc_s, cobc_rate, cobc_peak, read_all(dir + "/cobc.failed").c_str());
    if (cobc_rate > 0)
      for (const Row &r : rows)
        printf("  ratio tevcob %s, %s / cobc lines per second: %.2f%s\n", r.what, mode_label(r.mode),
               r.rate / cobc_rate, r.what[0] == 'l' ? " (goal 3)" : "");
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

// The corpus loaded in one run into a new repository in dir, which is kept.
int one_run_into(const std::string &dir, const std::vector<std::string> &files, const std::string &copybooks) {
  std::error_code ec;
  if (fs::exists(dir) || !fs::create_directories(dir + "/lib", ec)) {
    fprintf(stderr, "cobol_load_bench: %s exists or cannot be made\n", dir.c_str());
    return 1;
  }
  std::string abs = fs::absolute(dir).string(), lib = abs + "/lib";
  if (fs::is_directory(copybooks))
    for (const auto &e : fs::directory_iterator(copybooks))
      if (e.is_regular_file() && upper_ext(e.path()) == ".CPY") fs::copy_file(e.path(), lib / e.path().filename());
  std::string repo = new_repository(abs, "rep", lib, {});
  if (repo.empty()) return 1;
  long lines = 0;
  for (const std::string &f : files) lines += count_lines(f);
  const char *tevcob = getenv("COBOL_LOAD_BENCH_TEVCOB");
  std::string program = tevcob && *tevcob ? tevcob : std::string(TEV_BIN_DIR) + "/tevcob";
  Load load = run_load(abs, "ZTR=" + repo + " " + program + " -TYPE COBOL", files, Mode::kOneRun);
  std::ofstream(abs + "/runs.log") << load.log << "\n";
  long read = lines_read(load.log);
  printf("cobol_load_bench: one run, %zu programs, %ld lines: %.3f s, %.0f lines/second (%d runs, %ld lines read); "
         "kept in %s\n",
         files.size(), lines, load.seconds, load.seconds > 0 ? read / load.seconds : 0.0, load.runs, read,
         abs.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string keep;
  if (argc > 2 && strcmp(argv[1], "--one-run") == 0) {
    keep = argv[2];
    argv += 2;
    argc -= 2;
  }
  std::string corpus = argc > 1 ? argv[1] : find_corpus();
  std::string copybooks = argc > 2 ? argv[2] : (fs::path(corpus).parent_path() / "nist-cobol85").string();
  std::vector<std::string> files = programs_in(corpus);
  if (!keep.empty()) {
    if (files.empty()) {
      fprintf(stderr, "cobol_load_bench: no COBOL programs in \"%s\"\n", corpus.c_str());
      return 1;
    }
    return one_run_into(keep, files, copybooks);
  }
  int result = 0;
  if (files.empty())
    fprintf(stderr, "cobol_load_bench: no COBOL programs in the corpus directory \"%s\" (give it as the first "
                    "argument)\n", corpus.c_str());
  else
    result |= bench_corpus(("NIST " + corpus).c_str(), files, copybooks, {}, {Mode::kPerFile, Mode::kOneRun}, "");
  // The first programs alone, into a fresh repository: what storing costs per line before the
  // repository has grown (the whole corpus adds the cost of a growing repository).
  constexpr size_t kFresh = 20;
  if (files.size() > kFresh)
    result |= bench_corpus("NIST, its first 20 programs", std::vector<std::string>(files.begin(), files.begin() + kFresh),
                           copybooks, {}, {Mode::kPerFile, Mode::kOneRun}, "");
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
    result |= bench_corpus("sample application", sample, app + "/copy", setup, {Mode::kOneRun}, "-USER admin");
  return files.empty() && sample.empty() ? 1 : result;
}
