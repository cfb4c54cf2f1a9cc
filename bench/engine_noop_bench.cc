// No-op build figures: a generated tree of 10,000 targets, each made from its own source and a
// shared header, all up to date, built through the exported functions (read + build, a process of
// its own per run) beside GNU make on the equivalent Makefile and ninja on the equivalent
// build.ninja, when they are installed: seconds of each (best of 3) and the ratios. With --write DIR
// it only lays the tree out in DIR; --one and --close run there are single runs to profile, and
// with NOOP_PHASES set they print the seconds of the read, the build and the close to stderr.
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/make/outwin.h"
#include "engine/make/qarnapi.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTargets = 10000;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void set_age(const std::string &name, int age) {
  auto t = fs::file_time_type::clock::now() - std::chrono::seconds(age);
  fs::last_write_time(name, t);
}

void write_tree() {
  std::ofstream("common.h") << "x\n";
  set_age("common.h", 600);
  std::ofstream mk("bench.bld"), gm("Makefile"), nj("build.ninja");
  nj << "rule cc\n  command = touch $out\n";
  std::string all;
  for (int i = 0; i < kTargets; ++i) {
    std::string n = "t" + std::to_string(i);
    std::ofstream(n + ".c") << "x\n";
    set_age(n + ".c", 600);
    std::ofstream(n + ".o") << "x\n";
    set_age(n + ".o", 60);
    if (i % 100 == 0) {
      mk << "\nall:";
      gm << "\nall:";
    }
    mk << " " << n << ".o";
    gm << " " << n << ".o";
    all += " " + n + ".o";
  }
  mk << "\n";
  gm << "\n";
  for (int i = 0; i < kTargets; ++i) {
    std::string n = "t" + std::to_string(i);
    mk << n << ".o: " << n << ".c common.h\n\ttouch $@\n";
    gm << n << ".o: " << n << ".c common.h\n\ttouch $@\n";
    nj << "build " << n << ".o: cc " << n << ".c | common.h\n";
  }
  nj << "build all: phony" << all << "\ndefault all\n";
}

// One build in this process: read the script and build "all". The context is left to the end
// of the process; --close releases it as well, and is timed apart. A context left open leaves
// its swap file behind. Under the benchmark, NOOP_TMP names an empty directory the benchmark
// made for the run's temporary files and empties between runs, so that making and removing it
// is not timed with the build. Run by hand, the run makes a directory of its own (TMP) and
// removes it when it ends.
int one_build(bool close_too) {
  std::string run_dir;
  if (const char *given = getenv("NOOP_TMP"); given != nullptr && *given != 0) {
    setenv("TMP", given, 1);
  } else {
    const char *tmp = getenv("TMP");
    std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : ".") + "/noop_runXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    run_dir = tmpl;
    setenv("TMP", run_dir.c_str(), 1);
  }
  struct RemoveDir {
    const std::string &dir;
    ~RemoveDir() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } remove_dir{run_dir};
  outwin_set_interactive(0);
  QARNSAVEWINMAINPARAMS(1, 0, "engine_noop_bench", 1);
  GlobalSymTab *h = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  if (QARNREADBUILDSCRIPT("bench.bld", 148, "", &h) != 0) return 1;
  double read_s = seconds_since(t0);
  uint16_t status = 0;
  t0 = std::chrono::steady_clock::now();
  uint16_t r = QARNBUILD(h, "all", &status);
  double build_s = seconds_since(t0);
  if (r == 2) return 2;
  t0 = std::chrono::steady_clock::now();
  if (close_too) QARNCLOSEBUILDSCRIPT(h);
  if (getenv("NOOP_PHASES") != nullptr)
    std::fprintf(stderr, "read %.4f build %.4f close %.4f\n", read_s, build_s, seconds_since(t0));
  return r == 0 ? 0 : 3;
}

// Empties the directory of the runs' temporary files (NOOP_TMP) before the next run, untimed.
void empty_run_dir() {
  const char *dir = getenv("NOOP_TMP");
  if (dir == nullptr) return;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

double timed(const std::string &cmd, int rounds = kRounds) {
  double best = 1e99;
  for (int r = 0; r < rounds; ++r) {
    empty_run_dir();
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds_since(t0);
    if (rc != 0) return -1;
    best = std::min(best, s);
  }
  return best;
}

bool have(const char *probe) { return std::system(probe) == 0; }

void row(const char *peer, double ours, double theirs) {
  if (theirs > 0)
    std::printf("%-40s %10.3f %10.3f %8.2f\n", peer, ours, theirs, ours / theirs);
  else
    std::printf("%-40s %10.3f %10s %8s\n", peer, ours, theirs < -1.5 ? "-" : "failed", "-");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--one") == 0) return one_build(false);
  if (argc > 1 && std::strcmp(argv[1], "--close") == 0) return one_build(true);
  // --write DIR lays the tree out in DIR and stops, so that single runs can be profiled there.
  if (argc > 2 && std::strcmp(argv[1], "--write") == 0) {
    fs::create_directories(argv[2]);
    fs::current_path(argv[2]);
    write_tree();
    return 0;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  char tmpl[] = "/tmp/enoopbenchXXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::current_path(dir);
  setenv("TMP", dir.c_str(), 1);
  write_tree();
  // The runs' temporary files go to a directory beside the tree, made once.
  const fs::path run_tmp = dir / "run-tmp";
  fs::create_directory(run_tmp);
  setenv("NOOP_TMP", run_tmp.c_str(), 1);

  double ours = timed(std::string("'") + self + "' --one >tev.out 2>&1");
  if (ours < 0) {
    std::printf("the engine's no-op build failed:\n");
    std::fflush(stdout);
    std::system("tail -5 tev.out");
  }
  double closed = timed(std::string("'") + self + "' --close >tev.out 2>&1", 1);
  double make = have("make --version >/dev/null 2>&1") ? timed("make -s all >make.out 2>&1") : -2;
  double ninja = have("ninja --version >/dev/null 2>&1") ? (std::system("ninja >/dev/null 2>&1"),
                                                          timed("ninja >ninja.out 2>&1 && "
                                                                "grep -q 'no work to do' ninja.out"))
                                                         : -2;
  std::printf("%-40s %10s %10s %8s\n", "no-op build of 10,000 targets (best of 3)", "tev s",
              "peer s", "ratio");
  row("  beside GNU make", ours, make);
  row("  beside ninja", ours, ninja);
  row("  read + build + close (one run), beside ninja", closed, ninja);
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
