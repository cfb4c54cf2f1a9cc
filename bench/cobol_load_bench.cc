// tevcob loading a corpus of COBOL programs (default: the prepared NIST suite) into a fresh
// repository in one run, in lines per second; beside it, when cobc is installed, cobc
// -fsyntax-only on the same files in one run, and the ratio of the two. The copybook members of
// the suite (the directory beside the corpus) are copied into the repository's SOURCEPATH.
//   cobol_load_bench [corpus directory] [copybook directory]
#include <sys/wait.h>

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

}  // namespace

int main(int argc, char **argv) {
  std::string corpus = argc > 1 ? argv[1] : find_corpus();
  if (corpus.empty() || !fs::is_directory(corpus)) {
    fprintf(stderr, "cobol_load_bench: no corpus directory (give it as the first argument)\n");
    return 1;
  }
  std::string copybooks = argc > 2 ? argv[2] : (fs::path(corpus).parent_path() / "nist-cobol85").string();
  std::vector<std::string> files;
  long lines = 0;
  for (const auto &e : fs::directory_iterator(corpus))
    if (e.is_regular_file() && (upper_ext(e.path()) == ".CBL" || upper_ext(e.path()) == ".COB"))
      files.push_back(fs::absolute(e.path()).string());
  std::sort(files.begin(), files.end());
  for (const std::string &f : files) lines += count_lines(f);
  if (files.empty()) {
    fprintf(stderr, "cobol_load_bench: no COBOL programs in %s\n", corpus.c_str());
    return 1;
  }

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
  std::string list = dir + "/files.lst";
  {
    std::ofstream l(list);
    for (const std::string &f : files) l << f << "\n";
  }

  // One run per file: a source that the loader refuses as a whole (two PROGRAM-IDs, message 658)
  // stops its own run only.
  std::string log = dir + "/tevcob.log";
  std::string cmd = "cd " + dir + " && : > " + log + " && for f in $(cat " + list + "); do ZTR=" + repo + " " + bin +
                    "/tevcob -TYPE COBOL \"$f\" >> " + log + " 2>&1; done";
  double tev_s = run_timed(cmd, &rc);
  std::string out = read_all(log);
  long started = count_of(out, "INFO 10: "), syntax = count_of(out, "INFO 90: "), refused = count_of(out, " 658: ");
  // The lines each file's parse read (a parse that stops early reads fewer).
  long read = 0;
  for (size_t p = out.find("INFO 47: "); p != std::string::npos; p = out.find("INFO 47: ", p + 1))
    read += atol(out.c_str() + p + 9);
  printf("cobol_load_bench: %zu programs, %ld lines (%s)\n", files.size(), lines, corpus.c_str());
  printf("  tevcob load     %10.3f s, %10.0f lines/second (%ld of %zu files started, %ld of %ld lines read, %ld "
         "syntax messages, %ld sources with two PROGRAM-IDs)\n",
         tev_s, tev_s > 0 ? read / tev_s : 0.0, started, files.size(), read, lines, syntax, refused);
  if (read < lines) printf("  (some parses stopped before the end of their files)\n");

  if (have_cobc()) {
    // Also one run per file.
    cmd = "cd " + dir + " && failed=0; for f in $(cat " + list + "); do cobc -fsyntax-only -I " + lib +
          " \"$f\" >> cobc.log 2>&1 || failed=$((failed + 1)); done; echo $failed > cobc.failed";
    int crc = 0;
    double cobc_s = run_timed(cmd, &crc);
    printf("  cobc -fsyntax-only %7.3f s, %10.0f lines/second (%s files with errors)\n", cobc_s,
           cobc_s > 0 ? lines / cobc_s : 0.0, read_all(dir + "/cobc.failed").c_str());
    if (tev_s > 0 && cobc_s > 0 && read > 0) printf("  ratio tevcob / cobc lines per second: %.2f\n", (read / tev_s) / (lines / cobc_s));
  } else {
    printf("  cobc not installed: no peer figure (package gnucobol3)\n");
  }
  fs::remove_all(dir);
  return 0;
}
