// The COBOL lexer over a corpus of COBOL sources (default: the prepared NIST suite): the lexer
// alone, driven by a grammar that takes every token, in lines per second; then tevcob -SYNTAX
// over the same files in one run, in lines per second, and the ratio of the two.
//   cobol_lexer_bench [corpus directory] [rounds]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cob232lx.h"
#include "cobprobe_stamp.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"

namespace {

// Runs the lexer inside this process by pushing a parser on the probe grammar for each file, with
// a token function that counts calls on the way to the lexer; this action only supplies the
// grammar's stamp when asked with rule -1 and an empty cell. The same files then go to tevcob
// through a list file, and its figures are read back from its log. The input and parser are
// globals of the loader, so files are lexed one at a time and both must be released before the
// next.
int16_t probe_action(void *cell, int16_t rule) {
  if (rule == -1 && cell && !*static_cast<uint32_t *>(cell)) *static_cast<uint32_t *>(cell) = cobprobe_grammar::stamp;
  return 0;
}

// Adds up over the files of all rounds; the report divides it by the rounds.
long tokens = 0;
int16_t counting_lexer() {
  ++tokens;
  return cob232lx_next_token();
}

// Lexes one file; its line count.
long lex_file(const std::string &path) {
  // If the file or the grammar cannot be opened, parsing is skipped and the count is 0, but the
  // loops below still release whichever was obtained.
  loader_input = kp_open(nullptr, path.c_str(), 0);
  loader_parser = kp_pushparser(nullptr, "cobprobe", counting_lexer, probe_action);
  long lines = 0;
  if (loader_input && loader_parser) {
    cob232lx_file_start();
    // Needs the parser pushed above, and must come before kp_parse asks for tokens.
    cob232lx_bind_terminals(loader_parser);
    kp_maxsev = 0;
    kp_parse(&loader_parser);
    // Read now, because the input is closed below.
    lines = loader_input->line;
  }
  while (loader_parser) loader_parser = kp_popparser(loader_parser);
  while (loader_input) loader_input = kp_close(loader_input);
  cob232lx_release();
  return lines;
}

std::string find_corpus() {
  // The first directory that exists wins: places relative to the working directory come before
  // those beside the source tree.
  for (const char *c : {"../shared/corpus/nist-cobol85-prepared", "../../shared/corpus/nist-cobol85-prepared",
                        TEV_SOURCE_DIR "/../shared/corpus/nist-cobol85-prepared",
                        TEV_SOURCE_DIR "/../../shared/corpus/nist-cobol85-prepared"})
    if (std::filesystem::is_directory(c)) return c;
  return "";
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : find_corpus();
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  if (dir.empty() || !std::filesystem::is_directory(dir)) {
    fprintf(stderr, "cobol_lexer_bench: no corpus directory (give it as the first argument)\n");
    return 1;
  }
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    // The cast matters because toupper is undefined for negative char values.
    for (char &c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && (ext == ".CBL" || ext == ".COB" || ext == ".CPY")) files.push_back(e.path().string());
  }
  // Directory order is unspecified; sorting gives both measurements the same fixed order.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    fprintf(stderr, "cobol_lexer_bench: no COBOL sources in %s\n", dir.c_str());
    return 1;
  }

  // A heap copy, since it is freed with kp_freemem at the end.
  kp_pdfdir = kp_strdup(TEV_BIN_DIR "/");
  kp_msgload(TEV_BIN_DIR "/loader.msg");
  kp_msglevel = 11;  // the lexer's warnings are not what is measured
  syntax_only = 1;
  long lines = 0;
  // The time covers opening each file and setting up its parser as well as lexing, summed over all
  // rounds rather than the best one.
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto &f : files) lines += lex_file(f);
  double lex_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // tevcob -SYNTAX over the same files in one run (a list file names them).
  std::string list = "/tmp/cobol_lexer_bench.lst";
  {
    std::ofstream l(list);
    for (const auto &f : files) l << f << "\n";
  }
  std::string cmd = std::string(TEV_BIN_DIR) + "/tevcob -SYNTAX -FILE " + list + " > /tmp/cobol_lexer_bench.log 2>&1";
  auto t1 = std::chrono::steady_clock::now();
  // Run once, with process start included in its time.
  int rc = std::system(cmd.c_str());
  double run_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  long run_lines = 0, run_files = 0, run_started = 0;
  {
    std::ifstream log("/tmp/cobol_lexer_bench.log");
    // Joining the lines with blanks lets the searches below find a message that was broken right
    // after its colon.
    std::string line, all;
    while (std::getline(log, line)) all += line + " ";
    for (size_t p = all.find("INFO 10: "); p != std::string::npos; p = all.find("INFO 10: ", p + 1)) ++run_started;
    for (size_t p = all.find("INFO 47: "); p != std::string::npos; p = all.find("INFO 47: ", p + 1)) {
      // "INFO 47: " is nine characters long, so the number starts at p + 9; "INFO 47: 120" adds
      // 120 lines.
      run_lines += atol(all.c_str() + p + 9);
      ++run_files;
    }
  }
  // Only the list goes; the log stays, as the message about an early stop refers to it.
  std::filesystem::remove(list);

  long per_round = lines / rounds;
  printf("cobol_lexer_bench: %zu files, %ld lines (%s)\n", files.size(), per_round, dir.c_str());
  printf("  lexer alone     %10.3f s for %d rounds, %10.0f lines/second, %ld tokens a round\n", lex_s, rounds,
         lex_s > 0 ? lines / lex_s : 0.0, tokens / rounds);
  printf("  tevcob -SYNTAX  %10.3f s, %ld of %zu files started, %ld read to their end (exit code %d), %10.0f lines/second\n",
         run_s, run_started, files.size(), run_files, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1,
         run_s > 0 ? run_lines / run_s : 0.0);
  if (run_files < static_cast<long>(files.size()))
    printf("  (the run stopped early; see /tmp/cobol_lexer_bench.log)\n");
  // Both rates must exist before dividing: 1,000,000 against 250,000 lines per second prints 4.00.
  if (run_s > 0 && run_lines > 0 && lex_s > 0)
    printf("  ratio lexer / tevcob lines per second: %.2f\n", (lines / lex_s) / (run_lines / run_s));
  kp_freemem(kp_pdfdir);
  return 0;
}
