// Copybook inclusion through tevcob: a program of 200 COPY statements in its WORKING-STORAGE
// SECTION, each of a 50-line copybook (ten copybooks, each included twenty times), loaded with
// -SYNTAX and into a repository; lines per second counting the expanded lines (the program's own
// and every included member line). There is no peer program to compare with.
//   cobcopy_bench [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kCopies = 200, kMembers = 10, kMemberLines = 50;

void write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The program and its members in dir/src; the count of expanded lines.
long make_sources(const std::string &dir) {
  std::filesystem::create_directories(dir + "/src");
  for (int m = 0; m < kMembers; ++m) {
    std::string text;
    for (int i = 0; i < kMemberLines; ++i) {
      char line[128];
      if (i == 0)
        snprintf(line, sizeof line, "       01 R%02d-REC.\n", m);
      else if (i % 10 == 5)
        snprintf(line, sizeof line, "      * FIELD GROUP %d OF MEMBER %d\n", i / 10, m);
      else
        snprintf(line, sizeof line, "           05 R%02d-F%02d PIC X.\n", m, i);
      text += line;
    }
    write(dir + "/src/CB" + std::to_string(m) + ".CPY", text);
  }
  std::string program =
      "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. BENCH.\n       DATA DIVISION.\n"
      "       WORKING-STORAGE SECTION.\n";
  long lines = 4;
  for (int c = 0; c < kCopies; ++c) {
    program += "       COPY CB" + std::to_string(c % kMembers) + ".\n";
    ++lines;
  }
  write(dir + "/src/BENCH.CBL", program);
  return lines + static_cast<long>(kCopies) * kMemberLines;
}

std::string bin_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

// Seconds of the best of the rounds of one command, or -1 when it fails.
double best_of(const std::string &cmd, int rounds, const std::string &setup = "") {
  double best = -1;
  for (int r = 0; r < rounds; ++r) {
    if (!setup.empty() && std::system(setup.c_str()) != 0) return -1;
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc == -1 || !WIFEXITED(rc)) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::string bin = bin_dir();
  char tmpl[] = "/tmp/cobcopybenchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  long lines = make_sources(dir);
  printf("cobcopy_bench: %d COPY statements of %d-line copybooks (%d members), %ld expanded lines, best of %d\n",
         kCopies, kMemberLines, kMembers, lines, rounds);

  std::string syntax = "cd " + dir + "/src && " + bin + "/tevcob -SYNTAX BENCH.CBL > " + dir + "/syntax.log 2>&1";
  double s = best_of(syntax, rounds);
  if (s > 0)
    printf("  tevcob -SYNTAX: %.4f s, %.0f lines/s\n", s, lines / s);
  else
    printf("  tevcob -SYNTAX: failed\n");

  // A full load into a new repository each round (its creation is not timed); SOURCEPATH stays
  // as created, so the members are found beside the program and copied on the first load.
  std::string repo = dir + "/rep";
  std::string setup = "rm -rf " + dir + "/rep* && cd " + dir + " && TEVCRTDB_PASSWORD=secret " + bin +
                      "/tevcrtdb -USER admin -REPOS " + repo + " > " + dir + "/crt.log 2>&1";
  std::string load = "cd " + dir + "/src && ZTR=" + repo + " " + bin + "/tevcob -TYPE COBOL BENCH.CBL > " + dir +
                     "/load.log 2>&1";
  double l = best_of(load, rounds, setup);
  if (l > 0)
    printf("  tevcob full load: %.4f s, %.0f lines/s\n", l, lines / l);
  else
    printf("  tevcob full load: failed\n");
  printf("  no peer: figures only\n");
  if (!getenv("COBCOPY_BENCH_KEEP")) std::filesystem::remove_all(dir);
  return 0;
}
