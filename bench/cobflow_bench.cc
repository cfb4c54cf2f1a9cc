// The COBOL control-flow resolution: a procedure division of N paragraphs (5,000 by default, in
// sections of 50) with random PERFORM, PERFORM ... THRU and GO TO edges, conditional and not
// (a third of the paragraphs end in a GO TO),
// recorded through the scope and flow recorders as the statement store feeds them and resolved
// at the end of the program on a new repository. Prints the time to record the statements, to
// store the Section and Paragraph records, to resolve the references, and to walk the flow, with
// the walk's steps and the fall-throughs and dead statements found. No other engine does this
// analysis, so there is no peer to set the figures beside.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "loaders/cobol/cobflow.h"
#include "loaders/cobol/cobflow_int.h"
#include "loaders/cobol/cobolst1.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "repository/ztr.h"
#include "runtime/kpmsg.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int32_t line = 0;
std::list<std::string> texts;
std::list<KP_SYMBOL> syms;

KP_SYMBOL *tok(const std::string &text) {
  texts.push_back(text);
  syms.push_back(KP_SYMBOL{});
  syms.back().text = texts.back().data();
  return &syms.back();
}

// Stores a statement as the statement store does and feeds the recorders.
void stmt(int16_t kind, const std::string &text, bool period) {
  const ParasectScopeSpent spent;
  ConstructInfo info{};
  info.type = cobolst1_kind_name(kind);
  info.text = text.c_str();
  info.length = static_cast<int16_t>(text.size());
  info.pending = cob.constructs;
  info.lines = cob.lines;
  info.expansion_pending = cob.expansions;
  info.chain_head = cob.program;
  info.previous = cob.last;
  info.file_code = cob.main_code;
  info.program_code = cob.program_code;
  info.instance = 1;
  info.line = ++line;
  commonst_line_record(cob.db, line, line * 80, cob.lines);
  info.column = 12;
  info.start_line = line * 80;
  info.end_line = line * 80 + static_cast<int32_t>(text.size());
  construct_nesting = parasect_depth();
  uint32_t c = commonst_store_construct(cob.db, info, 1);
  cob.last = c;
  parasect_statement(c, info.previous, kind, period ? 1 : 0);
  if (parasect_unreachable()) cobolst1_mark_dead(c, 1);
}

std::string name(long i) { return "PARA-" + std::to_string(i); }

}  // namespace

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 5000;
  char tmpl[] = "/tmp/cobflow_benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::string msg = std::filesystem::path(argv[0]).parent_path().string() + "/loader.msg";
  kp_msgload(msg.c_str());
  ztr_set_admin("admin", "secret");
  const std::string repo = dir + "/rep";
  RepoSession *created = access_create(repo.c_str(), (repo + "DB").c_str(), 400000);
  if (!created) {
    fprintf(stderr, "cobflow_bench: cannot create the repository\n");
    return 1;
  }
  access_close(created);
  strcpy(file_type, "COBOL");
  cob.db = commonst_open_repository(&cob.session, repo.c_str());
  int16_t reuse = 0;
  cob.main_source = cob.source = cob.db ? commonst_source_file(cob.db, "BENCH.CBL", 0, nullptr, &reuse) : 0;
  if (!cob.source) {
    fprintf(stderr, "cobflow_bench: cannot register the source\n");
    return 1;
  }
  cobolst1_reset();
  cob_division = DIV_PROCEDURE;
  std::string pname = "BENCH";
  KP_SYMBOL psym{};
  psym.text = pname.data();
  cobolst1_program(&psym);

  unsigned seed = 12345;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  auto t0 = std::chrono::steady_clock::now();
  long statements = 0;
  stmt(53, "PROCEDURE DIVISION.", true);
  for (long i = 0; i < n; ++i) {
    if (i % 50 == 0) {
      std::string s = "SECTION-" + std::to_string(i / 50);
      parasect_flow(48, tok(s), 1);
      stmt(48, s + " SECTION.", true);
      ++statements;
    }
    parasect_flow(48, tok(name(i)), 0);
    stmt(48, name(i) + ".", true);
    ++statements;
    // In one paragraph of five a PERFORM, in every one a conditional PERFORM (sometimes of a
    // range) and a conditional GO TO.
    for (int k = 0; k < 2; ++k) {
      long a = rnd() % n;
      if (k == 0 && rnd() % 5 != 0) continue;
      if (k == 1) {
        parasect_note_scope(930);
        stmt(34, "IF C = D", false);
      }
      parasect_flow(52, tok(name(a)), 0);
      if (k == 1 && rnd() % 4 == 0 && a + 1 < n) parasect_flow(52, tok(name(std::min(n - 1, a + 1 + rnd() % 3))), 1);
      stmt(52, "PERFORM " + name(a), false);
      if (k == 1) {
        parasect_note_scope(932);
        stmt(19, "END-IF", false);
      }
      statements += k == 1 ? 3 : 1;
    }
    parasect_note_scope(930);
    stmt(34, "IF A = B", false);
    parasect_flow(32, tok(name(rnd() % n)), 0);
    parasect_scope(904, 0, 0);
    stmt(32, "GO TO X", false);
    parasect_note_scope(932);
    stmt(19, "END-IF", false);
    statements += 3;
    // A third of the paragraphs end in a GO TO, the rest fall through.
    if (rnd() % 3 == 0) {
      parasect_flow(32, tok(name(rnd() % n)), 0);
      parasect_scope(904, 0, 0);
      stmt(32, "GO TO Y", true);
    } else {
      stmt(43, "MOVE A TO B", true);
    }
    ++statements;
  }
  stmt(73, "STOP RUN", true);
  const double record_s = seconds_since(t0);
  commonst_chain_flush(cob.db, cob.constructs, cob.last);
  const uint32_t program = cob.program;
  std::vector<FlowEdgeView> edges;
  flow_edge_log = &edges;
  t0 = std::chrono::steady_clock::now();
  parasect_resolve(program);
  flow_edge_log = nullptr;
  const double resolve_total = seconds_since(t0);
  long dead = 0, falls = 0;
  cobolst1_dead_code();
  if (uint32_t *d = db_findrel(cob.db, ConstructModel.hasDeadCode, program)) {
    for (uint32_t *p = d; *p; ++p) ++dead;
    db_freeresult(d);
  }
  for (const FlowEdgeView &e : edges)
    if (e.kind == 7) ++falls;
  const FlowFigures &f = flow_figures;
  printf("cobflow_bench: %ld paragraphs in %ld sections, %ld statements, %ld edges\n", n, (n + 49) / 50, statements,
         f.edges);
  printf("  recording the statements (constructs stored, recorders fed)  %8.3f s  %10.0f statements/s\n", record_s,
         statements / record_s);
  printf("  Section and Paragraph records                                %8.3f s\n", f.store_seconds);
  printf("  resolution of the references into relationships and edges   %8.3f s\n", f.resolve_seconds);
  printf("  walk and dead paragraphs                                     %8.3f s  %ld steps%s\n", f.walk_seconds,
         f.steps, f.walked ? (f.bounded ? " (ended at its bound)" : "") : " (not walked)");
  printf("  end of program in all                                        %8.3f s\n", resolve_total);
  printf("  found: %ld fallsThru, %ld dead statements\n", falls, dead);
  cob.program = 0;
  cobolst1_abandon();
  std::filesystem::remove_all(dir);
  return 0;
}
