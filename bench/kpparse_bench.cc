// Parser engine speed: kp_parse's tokens per second against a bison-generated parser of the same
// grammar (the test grammar calc) on the same token stream, and kp_keyword lookups per second
// over a 400-keyword table against a hash map of upper-cased keys; prints both ratios at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"

#ifdef GG_BENCH_GRAMMAR
#include "gg_tables.h"

// Compiles two grammars into table files in a temporary directory, loads them with kp_pushparser,
// and times kp_parse against a bison parser and kp_keyword against a hash map. The callbacks take
// no context argument of their own, so the token stream, read position, current cell and stamps
// are globals. A stamp must be set before its parser is pushed, and kp_pdfdir before either. main
// does the set-up first, runs the benchmarks, and forms the ratios from the rates that
// RateReporter kept. Without a bench grammar, the program only prints a notice.
extern "C" int gg_bench_bison_parse(const int *toks, int n, long *sum);
// Gives the bison parser's code for a terminal's text, so that one word list can be turned into
// both code streams.
extern "C" int gg_bench_bison_code(const char *name);

namespace {

// Ends in a slash because file names are appended directly. kp_pdfdir points into this string's
// buffer, so it must not change while that pointer is in use.
std::string g_dir;
std::vector<int> g_ours, g_bison;  // the same token stream in both parsers' codes
KP_PIB *g_cell;
KP_SYMBOL g_sym;
size_t g_pos;
// Adding up rule numbers gives the actions a small, visible effect, as the bison parser has with
// its own sum.
long g_sum;

int16_t bench_lex() {
  // Past the end of the stream it returns 0, the end of input, however often it is called.
  int16_t c = g_pos < g_ours.size() ? static_cast<int16_t>(g_ours[g_pos]) : 0;
  g_pos++;
  g_sym.code = g_sym.code2 = c;
  kp_setlval(g_cell, &g_sym);
  return c;
}
uint32_t g_stamp;
int16_t bench_act(void *p, int16_t rule) {
  // Rule -1 is no reduction but a request for the stamp of the tables, written through p; the
  // other numbers are added to the sum.
  if (rule == -1) *static_cast<uint32_t *>(p) = g_stamp;
  else g_sum += rule;
  return 0;
}

bool write_tables(const std::string &name, const std::string &text, GgResult &res) {
  std::vector<std::string> errors;
  if (!gg_compile_text(text, name + ".y", name, res, errors)) {
    for (auto &e : errors) fprintf(stderr, "%s\n", e.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!kp_pdf_encode(res.tables, bytes)) return false;
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // parser loads it.
  std::ofstream(g_dir + "p_" + name + ".pdf", std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return true;
}

bool setup_parse() {
  std::ifstream in(GG_BENCH_GRAMMAR);
  std::stringstream ss;
  ss << in.rdbuf();
  GgResult res;
  if (!write_tables("calc", ss.str(), res)) return false;
  // Taken from the very tables just written, so bench_act answers with the matching stamp.
  g_stamp = res.tables.stamp;
  std::map<std::string, int> ours, bison;
  // Terminals 0 and 1 get no entry, so the words below must name terminals from 2 up.
  for (int s = 2; s < res.grammar.nterminals; s++) {
    std::string t = gg_symbol_text(res.grammar, s);
    ours[t] = res.grammar.symbols[s].code;
    bison[t] = gg_bench_bison_code(t.c_str());
  }
  // Statements of assignments and expressions with every operator, 200000 tokens.
  const char *lines[] = {
      "ident = NUM + NUM * ( ident - NUM ) ;",
      "ident ( NUM , ident + NUM , - ident ) ^ NUM ;",
      "ident = ident < NUM | ! ident & ident EQ NUM ;",
      "NUM / NUM % ident - ( ( NUM ) ) * ident ;",
  };
  // The length is tested between statements, so the last one is finished. The four lines hold 12,
  // 14, 13 and 14 tokens, and the stream ends at 200,008.
  for (int i = 0; g_ours.size() < 200000; i++) {
    std::istringstream w(lines[i % 4]);
    for (std::string x; w >> x;) {
      // Named tokens such as NUM are found as they stand; a literal such as + is looked up with
      // its quotes, as '+'. An unknown word makes at() throw.
      std::string key = ours.count(x) ? x : "'" + x + "'";
      g_ours.push_back(ours.at(key));
      g_bison.push_back(bison.at(key));
    }
  }
  return true;
}

void BM_kp_parse(benchmark::State &st) {
  for (auto _ : st) {
    // Pushing and freeing the parser is inside the timed loop, so the rate includes that work.
    g_cell = kp_pushparser(nullptr, "calc", bench_lex, bench_act);
    if (!g_cell) {
      st.SkipWithError("cannot load p_calc.pdf");
      return;
    }
    // kp_parse receives the address of g_cell, so p keeps the parser's own pointer for the error
    // count and the release.
    KP_PIB *p = g_cell;
    // Without this rewind a second iteration would see the end of input at once.
    g_pos = 0;
    // The error count is checked too, so a parse that returns 0 after errors does not pass.
    if (kp_parse(&g_cell) != 0 || p->nerrs) st.SkipWithError("kp_parse rejected the stream");
    kp_freeparser(p);
  }
  // kIsRate divides by the elapsed time: 10 iterations in 0.1 s would show 20,000,800 tokens per
  // second.
  st.counters["tokens_per_s"] = benchmark::Counter(static_cast<double>(g_ours.size()) * st.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_bison(benchmark::State &st) {
  long sum = 0;
  for (auto _ : st)
    if (gg_bench_bison_parse(g_bison.data(), static_cast<int>(g_bison.size()), &sum) != 0)
      st.SkipWithError("bison parser rejected the stream");
  benchmark::DoNotOptimize(sum);
  st.counters["tokens_per_s"] = benchmark::Counter(static_cast<double>(g_bison.size()) * st.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// 400 keywords; the lookups ask for them in lower case, and for as many words that are none.
std::vector<std::string> g_words;
// Loaded once in setup_keywords and freed at the end of main, so the lookups are timed without
// loading.
KP_PIB *g_kw;
std::unordered_map<std::string, int> g_map;

// Only a placeholder for kp_pushparser, as nothing is parsed with the keyword grammar.
int16_t no_lex() { return 0; }
uint32_t g_kw_stamp;
int16_t kw_act(void *p, int16_t rule) {
  if (rule == -1) *static_cast<uint32_t *>(p) = g_kw_stamp;
  return 0;
}

bool setup_keywords() {
  std::mt19937 rng(7);
  // One rule with an alternative for each token makes the grammar use all 400 keywords.
  std::string text, rules = "s:";
  std::vector<std::string> kws;
  for (int i = 0; i < 400; i++) {
    std::string kw;
    int len = 3 + static_cast<int>(rng() % 10);
    for (int k = 0; k < len; k++) kw += static_cast<char>('A' + rng() % 26);
    // The number keeps keywords distinct even if their 3 to 12 random letters coincide.
    kw += "-" + std::to_string(i);
    kws.push_back(kw);
    text += "%token K" + std::to_string(i) + " \"" + kw + "\"\n";
    rules += (i ? " | K" : " K") + std::to_string(i);
    g_map[kw] = 257 + i;
  }
  text += "%%\n" + rules + " ;\n";
  GgResult res;
  if (!write_tables("kw400", text, res)) return false;
  g_kw_stamp = res.tables.stamp;
  g_kw = kp_pushparser(nullptr, "kw400", no_lex, kw_act);
  if (!g_kw) return false;
  for (int i = 0; i < 4000; i++) {
    std::string w = kws[rng() % kws.size()];
    for (char &c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Keywords begin with a letter, so the # makes odd entries misses: 2,000 of the 4,000 lookups
    // can succeed.
    if (i % 2) w[0] = '#';  // not a keyword
    g_words.push_back(w);
  }
  return true;
}

void BM_kp_keyword(benchmark::State &st) {
  int16_t code, code2;
  long hits = 0;
  for (auto _ : st)
    for (const std::string &w : g_words) hits += kp_keyword(g_kw, w.c_str(), &code, &code2, 0) > 0;
  benchmark::DoNotOptimize(hits);
  st.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(g_words.size()) * st.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void BM_hash_map_keyword(benchmark::State &st) {
  long hits = 0;
  // Declared outside the loops so that its buffer is reused from word to word.
  std::string key;
  for (auto _ : st)
    for (const std::string &w : g_words) {
      key = w;
      // Folding the case belongs to the timed work, since the words are in lower case and the
      // map's keys in upper case.
      for (char &c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      hits += g_map.count(key);
    }
  benchmark::DoNotOptimize(hits);
  st.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(g_words.size()) * st.iterations(),
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK(BM_kp_parse);
BENCHMARK(BM_bison);
BENCHMARK(BM_kp_keyword);
BENCHMARK(BM_hash_map_keyword);

// Keeps the rates of the runs so that main can print the ratios.
class RateReporter : public TimeReporter {
 public:
  // Holds one value per benchmark name, so a second counter in a benchmark would overwrite the
  // first.
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      for (const auto &[name, c] : r.counters) rate[r.benchmark_name()] = c.value;
    // The base class still needs the runs for its own reporting.
    TimeReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  char dir[] = "/tmp/kpparse_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = std::string(dir) + "/";
  kp_pdfdir = g_dir.data();
  if (!setup_parse() || !setup_keywords()) {
    fprintf(stderr, "kpparse_bench: set-up failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RateReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto ratio = [&](const char *a, const char *b) {
    // Yields 0.0 if a benchmark was filtered out. The test for a positive divisor is needed
    // besides count, because rate[...] in the printf calls can create zero entries. Rates of 30
    // and 20 million give 1.50.
    return rep.rate.count(a) && rep.rate.count(b) && rep.rate[b] > 0 ? rep.rate[a] / rep.rate[b] : 0.0;
  };
  printf("\nkp_parse tokens/s: %.0f, bison parser tokens/s: %.0f, ratio kp_parse/bison: %.2f\n", rep.rate["BM_kp_parse"],
         rep.rate["BM_bison"], ratio("BM_kp_parse", "BM_bison"));
  printf("kp_keyword lookups/s (400 keywords): %.0f, hash map lookups/s: %.0f, ratio kp_keyword/hash map: %.2f\n",
         rep.rate["BM_kp_keyword"], rep.rate["BM_hash_map_keyword"], ratio("BM_kp_keyword", "BM_hash_map_keyword"));
  kp_freeparser(g_kw);
  kp_pdfdir = nullptr;
  std::system(("rm -rf " + std::string(dir)).c_str());
  return 0;
}

#else
int main() {
  fprintf(stderr, "kpparse_bench: built without bison; nothing to compare\n");
  // Returns 0, so a build without bison does not count as a failed run.
  return 0;
}
#endif
