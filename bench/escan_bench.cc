// Dependency scanner figures: 500 C sources with 40 includes each over 200 headers (half of them
// include a second header), scanned through the scanner's main with and without preprocessing,
// and the same tree through "gcc -MM" in one run, with the ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/base/taskenv.h"
#include "engine/make/outwin.h"
#include "engine/make/qarnapi.h"

namespace fs = std::filesystem;

namespace {

// Builds a tree of C sources and headers in a temporary directory, times the scanner on it twice
// in this process, then times one gcc run over the same sources. make_tree writes the files and
// keeps their line counts and include lists in a Tree, from which lines_read works out the totals
// behind the lines-per-second figures without reading the files back. File names are relative, so
// main must enter the temporary directory before it calls make_tree or scan.
constexpr int kSources = 500;
constexpr int kIncludes = 40;
constexpr int kHeaders = 200;
constexpr int kHeaderBody = 30;  // declaration lines per header
constexpr int kSourceBody = 120;  // code lines per source

std::string header_name(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "h%03d.h", i);
  return b;
}

struct Tree {
  std::vector<long> header_lines;
  std::vector<std::vector<int>> header_includes;
  std::vector<std::vector<int>> source_includes;
  long source_lines = 0;
};

Tree make_tree() {
  Tree t;
  t.header_lines.resize(kHeaders);
  t.header_includes.resize(kHeaders);
  for (int i = 0; i < kHeaders; ++i) {
    std::ofstream h(header_name(i));
    std::string guard = "H" + std::to_string(i) + "_INCLUDED";
    h << "#ifndef " << guard << "\n#define " << guard << "\n";
    // Starts at 3 for the two guard lines and the closing #endif. A header of the first half ends
    // at 35 lines, one of the second half at 34.
    long lines = 3;
    if (i < kHeaders / 2) {
      // Header 5 includes header 105. The upper half includes nothing, so nesting stops at two
      // levels and cannot form a cycle.
      int inner = i + kHeaders / 2;
      t.header_includes[i].push_back(inner);
      h << "#include \"" << header_name(inner) << "\"\n";
      ++lines;
    }
    h << "/* declarations of module " << i << " */\n";
    ++lines;
    for (int k = 0; k < kHeaderBody; ++k, ++lines)
      h << "extern int module" << i << "_value" << k << "; /* value " << k << " */\n";
    h << "#endif\n";
    t.header_lines[i] = lines;
  }
  t.source_includes.resize(kSources);
  for (int s = 0; s < kSources; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.c", s);
    std::ofstream c(name);
    long lines = 0;
    for (int k = 0; k < kIncludes; ++k, ++lines) {
      // 13 and 200 share no factor, so the 40 headers of one source are all different. Source 1
      // with k = 2 gives 33, that is h033.h.
      int h = (s * 7 + k * 13) % kHeaders;
      t.source_includes[s].push_back(h);
      c << "#include \"" << header_name(h) << "\"\n";
    }
    // Counted as one source line; the contents of stdio.h are in neither total.
    c << "#include <stdio.h>\n";
    ++lines;
    for (int k = 0; k < kSourceBody; ++k, ++lines)
      c << "int f" << k << "(int x) { return x * " << k << " + module" << (s % kHeaders)
        << "_value" << (k % kHeaderBody) << "; }\n";
    t.source_lines += lines;
  }
  return t;
}

// Lines read: without preprocessing each file once per source, with it once per include.
long lines_read(const Tree &t, bool every_include) {
  // Source lines count once in both modes: 500 sources of 161 lines make 80,500.
  long total = t.source_lines;
  for (const std::vector<int> &incs : t.source_includes) {
    std::set<int> seen;
    std::vector<int> todo(incs.begin(), incs.end());
    while (!todo.empty()) {
      int h = todo.back();
      todo.pop_back();
      // With every_include set, the test stops before the insert, so a header reached twice counts
      // twice. Otherwise a repeat within the same source is dropped together with what it
      // includes.
      if (!every_include && !seen.insert(h).second) continue;
      total += t.header_lines[h];
      for (int inner : t.header_includes[h]) todo.push_back(inner);
    }
  }
  return total;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double scan(const char *what, bool preprocess, long lines) {
  std::vector<std::string> words{"quorix", "-NoLogo", "-Quiet", "-DirectOutput", "deps.txt"};
  if (!preprocess) words.emplace_back("-NoPreprocess");
  // No shell is involved, so the scanner receives the wildcard itself.
  words.emplace_back("s*.c");
  std::vector<char *> argv;
  // These pointers go into the strings of words, so words must not grow or change from here on.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Removes the result of an earlier scan, which could otherwise satisfy the size check below.
  fs::remove("deps.txt");
  auto t0 = std::chrono::steady_clock::now();
  uint16_t code = QARNHANDLEQUORIXCMDLINE(static_cast<uint16_t>(words.size()), argv.data(), nullptr);
  double s = seconds_since(t0);
  if (code != 0 || fs::file_size("deps.txt") == 0) {
    std::fprintf(stderr, "scan failed (exit code %u)\n", code);
    std::exit(1);
  }
  std::printf("%-34s %8.3f s  %10.0f lines/s  %8.0f sources/s\n", what, s, lines / s,
              kSources / s);
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/escanbenchXXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::current_path(dir);
  setenv("TMP", dir.c_str(), 1);
  outwin_set_interactive(0);
  Tree t = make_tree();
  long plain_lines = lines_read(t, false);
  long pp_lines = lines_read(t, true);
  std::printf("tree: %d sources x %d includes over %d headers; %ld / %ld lines read\n", kSources,
              kIncludes, kHeaders, plain_lines, pp_lines);
  double plain = scan("quorix -NoPreprocess", false, plain_lines);
  double pp = scan("quorix (preprocessing .c .h)", true, pp_lines);

  std::string cmd = "gcc -MM";
  for (int s = 0; s < kSources; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, " s%03d.c", s);
    cmd += name;
  }
  cmd += " > gcc.txt 2>/dev/null";
  auto t0 = std::chrono::steady_clock::now();
  // The measured time includes starting the shell and gcc.
  int rc = std::system(cmd.c_str());
  double gcc = seconds_since(t0);
  if (rc != 0) {
    std::printf("gcc -MM: not run (exit status %d)\n", rc);
  } else {
    std::printf("%-34s %8.3f s  %10.0f lines/s  %8.0f sources/s\n", "gcc -MM (one run)", gcc,
                pp_lines / gcc, kSources / gcc);
    // Gcc's time over the scanner's: 2 s against 0.5 s prints 4.00, so above 1 the scanner is
    // faster.
    std::printf("ratio gcc -MM / quorix: %.2f without preprocessing, %.2f with\n", gcc / plain,
                gcc / pp);
  }
  // Leaves the directory before deleting it.
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
