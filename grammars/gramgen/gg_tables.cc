// Table packing, stamp, stamp header, listing and the generator command.
#include "gg_tables.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// chk of state 0, which no symbol enters: a value that is no token code and no negated
// nonterminal, since act's free slots hold 0 and a goto lookup may land on one.
constexpr int16_t CHK_NONE = INT16_MIN;
constexpr int16_t EXCA_GROUP = -1;   // first element of a group's heading pair
constexpr int16_t EXCA_END = -2;     // first element of a group's closing pair
constexpr int16_t ACCEPT = -1;       // exca action: accept

struct ActPacker {
  std::vector<int> act;  // -1 = free
  std::set<int> bases;   // bases of the terminal rows

  bool free_at(int i) const { return i >= static_cast<int>(act.size()) || act[i] < 0; }
  void put(int i, int v) {
    if (i >= static_cast<int>(act.size())) act.resize(i + 1, -1);
    act[i] = v;
  }
};

}  // namespace

bool gg_pack(const GgGrammar &g, const GgAutomaton &a, KpPdfTables &t, std::string *why) {
  t = KpPdfTables();
  const int ns = static_cast<int>(a.states.size());
  const int nnt = static_cast<int>(g.symbols.size()) - g.nterminals;
  auto fail = [&](const std::string &text) {
    if (why) *why = text;
    return false;
  };
  // Table words are signed 16-bit: state, rule and nonterminal numbers, and the bases into act.
  if (ns - 1 > INT16_MAX) return fail(std::to_string(ns) + " states, more than 32768");
  if (nnt - 1 > INT16_MAX) return fail(std::to_string(nnt) + " nonterminals, more than 32768");
  auto &exca = t.tables[KP_EXCA], &act = t.tables[KP_ACT], &pact = t.tables[KP_PACT], &pgo = t.tables[KP_PGO],
       &r1 = t.tables[KP_R1], &r2 = t.tables[KP_R2], &chk = t.tables[KP_CHK], &def = t.tables[KP_DEF];
  pact.assign(ns, KP_PDF_FLAG);
  def.assign(ns, 0);
  chk.assign(ns, CHK_NONE);
  pgo.assign(nnt, 0);
  r1.assign(g.max_rule_number + 1, 0);
  r2.assign(g.max_rule_number + 1, 0);
  for (const GgRule &r : g.rules) {
    r1[r.number] = static_cast<int16_t>(g.symbols[r.lhs].nt);
    r2[r.number] = static_cast<int16_t>(r.rhs.size());
  }
  for (int s = 1; s < ns; s++) {
    const GgSymbol &sym = g.symbols[a.states[s].symbol];
    chk[s] = static_cast<int16_t>(sym.terminal ? sym.code : -sym.nt);
  }

  ActPacker pk;
  // Terminal rows: the longest first; equal rows share one base, other rows never share a base.
  std::vector<std::vector<std::pair<int, int>>> rows(ns);
  for (int s = 0; s < ns; s++) {
    for (const auto &[sym, x] : a.action[s].entries)
      if (x.kind == GG_ACT_SHIFT) rows[s].emplace_back(g.symbols[sym].code, x.value);
    std::sort(rows[s].begin(), rows[s].end());
  }
  std::vector<int> order;
  for (int s = 0; s < ns; s++)
    if (!rows[s].empty()) order.push_back(s);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return rows[x].size() > rows[y].size(); });
  std::map<std::vector<std::pair<int, int>>, int> row_base;
  for (int s : order) {
    const auto &row = rows[s];
    auto known = row_base.find(row);
    if (known != row_base.end()) {
      pact[s] = static_cast<int16_t>(known->second);
      continue;
    }
    // A base of KP_PDF_FLAG or less would mark the state as one that never reads a token.
    for (int b = std::max(-row[0].first, KP_PDF_FLAG + 1);; b++) {
      if (pk.bases.count(b)) continue;
      if (!std::all_of(row.begin(), row.end(), [&](auto e) { return pk.free_at(b + e.first); })) continue;
      if (b > INT16_MAX) return fail("the action table's rows need bases above 32767");
      for (auto [code, to] : row) pk.put(b + code, to);
      pk.bases.insert(b);
      row_base[row] = b;
      pact[s] = static_cast<int16_t>(b);
      break;
    }
  }
  // Goto columns: the most frequent target is the default in act[pgo[A]]; the others sit at
  // pgo[A] + state + 1.
  std::vector<std::vector<std::pair<int, int>>> cols(nnt);
  for (int s = 0; s < ns; s++)
    for (auto [sym, to] : a.states[s].trans)
      if (!g.symbols[sym].terminal) cols[g.symbols[sym].nt].emplace_back(s, to);
  std::vector<int> col_order;
  std::vector<int> col_default(nnt, 0);
  std::vector<std::vector<std::pair<int, int>>> explicit_entries(nnt);
  for (int n = 1; n < nnt; n++) {
    if (cols[n].empty()) continue;
    std::map<int, int> freq;
    for (auto [s, to] : cols[n]) freq[to]++;
    int best = -1, best_count = 0;
    for (auto [to, c] : freq)
      if (c > best_count) { best = to; best_count = c; }
    col_default[n] = best;
    for (auto e : cols[n])
      if (e.second != best) explicit_entries[n].push_back(e);
    col_order.push_back(n);
  }
  std::stable_sort(col_order.begin(), col_order.end(),
                   [&](int x, int y) { return explicit_entries[x].size() > explicit_entries[y].size(); });
  for (int n : col_order) {
    for (int p = 0;; p++) {
      if (!pk.free_at(p)) continue;
      if (!std::all_of(explicit_entries[n].begin(), explicit_entries[n].end(),
                       [&](auto e) { return pk.free_at(p + e.first + 1); }))
        continue;
      if (p > INT16_MAX) return fail("the goto table's rows need bases above 32767");
      pk.put(p, col_default[n]);
      for (auto [s, to] : explicit_entries[n]) pk.put(p + s + 1, to);
      pgo[n] = static_cast<int16_t>(p);
      break;
    }
  }
  if (pk.act.empty()) pk.put(0, 0);
  if (pk.act.size() > UINT16_MAX) return fail("act of " + std::to_string(pk.act.size()) + " entries, more than 65535");
  for (int v : pk.act) act.push_back(static_cast<int16_t>(v < 0 ? 0 : v));
  t.last = static_cast<uint16_t>(act.size());

  // Defaults and exception groups.
  for (int s = 0; s < ns; s++) {
    const int dr = a.default_rule[s];
    std::vector<std::pair<int, int>> exceptions;
    for (const auto &[sym, x] : a.action[s].entries) {
      int v;
      switch (x.kind) {
        case GG_ACT_SHIFT: continue;
        case GG_ACT_ACCEPT: v = ACCEPT; break;
        case GG_ACT_REDUCE:
          if (x.value == dr) continue;
          v = g.rules[x.value].number;
          break;
        case GG_ACT_ERROR:
          if (dr < 0) continue;
          v = 0;
          break;
        default: continue;
      }
      exceptions.emplace_back(g.symbols[sym].code, v);
    }
    const int dv = dr < 0 ? 0 : g.rules[dr].number;
    // A state with no action at all (its reductions all became nonassociative errors) still
    // reads a token, in an exca group of only its closing pair, so that error recovery can
    // discard it.
    const bool reads = pact[s] > KP_PDF_FLAG || dv != 0;
    if (exceptions.empty() && reads) {
      def[s] = static_cast<int16_t>(dv);
      continue;
    }
    std::sort(exceptions.begin(), exceptions.end());
    def[s] = KP_PDF_DEF_EXCA;
    exca.push_back(EXCA_GROUP);
    exca.push_back(static_cast<int16_t>(s));
    for (auto [code, v] : exceptions) {
      exca.push_back(static_cast<int16_t>(code));
      exca.push_back(static_cast<int16_t>(v));
    }
    exca.push_back(EXCA_END);
    exca.push_back(static_cast<int16_t>(dv));
  }

  for (int sym = 2; sym < g.nterminals; sym++) {
    const GgSymbol &x = g.symbols[sym];
    if (x.name[0] == '\'') continue;  // character literals have no name entry
    KpPdfName e;
    e.keyword = !x.alias.empty();
    e.code = static_cast<uint16_t>(x.code);
    e.text = e.keyword ? x.alias : x.name;
    t.names.push_back(e);
  }
  // Keywords in the order the loader keeps them (letters folded to lower case, bytes unsigned;
  // equal texts in declaration order), so that each insertion step of the load ends at once.
  auto folded = [](const std::string &x) {
    std::string r = x;
    for (char &c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
  };
  std::stable_sort(t.names.begin(), t.names.end(), [&](const KpPdfName &x, const KpPdfName &y) {
    if (x.keyword != y.keyword) return x.keyword;
    if (!x.keyword) return false;
    const std::string fx = folded(x.text), fy = folded(y.text);
    return std::lexicographical_compare(fx.begin(), fx.end(), fy.begin(), fy.end(),
                                        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  });
  if (exca.size() > UINT16_MAX) return fail("exca of " + std::to_string(exca.size()) + " words, more than 65535");
  t.stamp = gg_stamp(t);
  return true;
}

uint32_t gg_stamp(const KpPdfTables &t) {
  KpPdfTables copy = t;
  copy.stamp = 0;
  std::vector<uint8_t> bytes;
  kp_pdf_encode(copy, bytes);
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h ? h : 1;
}

namespace {

std::string c_ident(const std::string &s) {
  std::string r;
  for (char c : s) r += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return r;
}

}  // namespace

std::string gg_stamp_header(const GgGrammar &g, const KpPdfTables &t) {
  std::ostringstream o;
  char stamp[16];
  snprintf(stamp, sizeof stamp, "0x%08Xu", t.stamp);
  o << "// " << g.name << "_stamp.h: generated by gramgen from the grammar " << g.name << "; do not edit.\n"
    << "// The stamp of the grammar's table file p_" << g.name << ".pdf and its token codes.\n"
    << "#pragma once\n#include <cstdint>\n\n"
    << "namespace " << c_ident(g.name) << "_grammar {\n\n"
    << "constexpr std::uint32_t stamp = " << stamp << ";\n\n"
    << "// Token codes.\n"
    << "constexpr int tok_end = 0;\n"
    << "constexpr int tok_error = 256;\n";
  for (int sym = 2; sym < g.nterminals; sym++) {
    const GgSymbol &x = g.symbols[sym];
    if (x.name[0] == '\'') continue;
    o << "constexpr int tok_" << c_ident(x.name) << " = " << x.code << ";";
    if (!x.alias.empty()) o << "  // \"" << x.alias << "\"";
    o << "\n";
  }
  o << "\n}  // namespace " << c_ident(g.name) << "_grammar\n";
  return o.str();
}

std::string gg_listing(const GgGrammar &g, const GgAutomaton &a, const KpPdfTables *t) {
  std::ostringstream o;
  o << "Grammar " << g.name << "\n\nTerminals\n";
  for (int sym = 0; sym < g.nterminals; sym++) o << "  " << g.symbols[sym].code << "  " << gg_symbol_text(g, sym) << (g.symbols[sym].alias.empty() ? "" : "  " + g.symbols[sym].name) << "\n";
  o << "\nNonterminals\n";
  for (size_t sym = g.nterminals; sym < g.symbols.size(); sym++) o << "  " << g.symbols[sym].nt << "  " << g.symbols[sym].name << "\n";
  o << "\nRules\n";
  for (const GgRule &r : g.rules) {
    o << "  " << r.number << "  " << g.symbols[r.lhs].name << ":";
    for (int s : r.rhs) o << " " << gg_symbol_text(g, s);
    if (r.rhs.empty()) o << " %empty";
    if (r.line) o << "    (line " << r.line << ")";
    o << "\n";
  }
  o << "\n" << a.sr_conflicts << " shift/reduce, " << a.rr_conflicts << " reduce/reduce conflicts\n";
  const size_t listed = std::min(a.conflicts.size(), size_t{GG_LISTING_CONFLICTS});
  for (size_t k = 0; k < listed; k++) {
    const GgConflict &c = a.conflicts[k];
    o << "  state " << c.state << ": " << (c.shift_reduce ? "shift/reduce" : "reduce/reduce") << " on "
      << gg_symbol_text(g, c.token) << ", rules";
    for (int r : c.rules) o << " " << g.rules[r].number;
    if (c.nrules > static_cast<int>(c.rules.size())) o << " and " << c.nrules - c.rules.size() << " more";
    o << "\n";
  }
  if (a.conflicts.size() > listed) o << "  ... and " << a.conflicts.size() - listed << " more conflicts\n";
  for (size_t s = 0; s < a.states.size(); s++) {
    const GgState &st = a.states[s];
    o << "\nState " << s << "\n\n";
    // Kernel items first, then the closure.
    for (int pass = 0; pass < 2; pass++)
      for (int it : st.items) {
        const bool kernel = std::binary_search(st.kernel.begin(), st.kernel.end(), it);
        if (kernel == (pass == 0))
          o << "    " << gg_item_text(g, a, it) << "    (rule " << g.rules[a.item_rule[it]].number << ")\n";
      }
    o << "\n";
    for (const auto &[sym, x] : a.action[s].entries) {
      if (x.kind == GG_ACT_REDUCE && x.value == a.default_rule[s]) continue;
      o << "    " << gg_symbol_text(g, sym) << "  ";
      switch (x.kind) {
        case GG_ACT_SHIFT: o << "shift, and go to state " << x.value; break;
        case GG_ACT_REDUCE: o << "reduce using rule " << g.rules[x.value].number; break;
        case GG_ACT_ERROR: o << "error (nonassociative)"; break;
        case GG_ACT_ACCEPT: o << "accept"; break;
        default: break;
      }
      o << "\n";
    }
    if (a.default_rule[s] >= 0) o << "    $default  reduce using rule " << g.rules[a.default_rule[s]].number << "\n";
    for (auto [sym, to] : st.trans)
      if (!g.symbols[sym].terminal) o << "    " << g.symbols[sym].name << "  go to state " << to << "\n";
    for (const GgResolution &r : a.resolutions)
      if (r.state == static_cast<int>(s))
        o << "    conflict between rule " << g.rules[r.rule].number << " and " << gg_symbol_text(g, r.token)
          << " resolved as " << r.how << "\n";
    if (t)
      o << "    [pact " << t->tables[KP_PACT][s] << ", def " << t->tables[KP_DEF][s] << ", chk " << t->tables[KP_CHK][s]
        << "]\n";
  }
  if (t) {
    o << "\nTables: " << a.states.size() << " states, act " << t->tables[KP_ACT].size() << ", exca "
      << t->tables[KP_EXCA].size() << ", names " << t->names.size() << ", stamp ";
    char stamp[16];
    snprintf(stamp, sizeof stamp, "0x%08X", t->stamp);
    o << stamp << "\n";
  }
  return o.str();
}

bool gg_compile_text(const std::string &text, const std::string &file, const std::string &name, GgResult &res,
                     std::vector<std::string> &errors) {
  res = GgResult();
  if (!gg_read_grammar(text, file, name, res.grammar, errors)) return false;
  res.read_ok = true;
  gg_build(res.grammar, res.automaton);
  bool conflicts_ok = gg_check_conflicts(res.grammar, res.automaton, errors);
  // Only what the table file cannot hold is refused; the engine loads tables of any size it has.
  std::string why;
  if (!gg_pack(res.grammar, res.automaton, res.tables, &why)) {
    errors.push_back(file + ": tables too large for the table file: " + why);
    res.listing = gg_listing(res.grammar, res.automaton, nullptr);
    return false;
  }
  res.listing = gg_listing(res.grammar, res.automaton, conflicts_ok ? &res.tables : nullptr);
  if (!conflicts_ok) return false;
  if (!kp_pdf_check(res.tables, &why)) {
    errors.push_back(file + ": tables fail their check: " + why);
    return false;
  }
  res.ok = true;
  return true;
}

namespace {

bool write_file(const std::string &path, const void *data, size_t size, std::vector<std::string> &errors) {
  std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) {
    errors.push_back("cannot write " + tmp);
    return false;
  }
  bool ok = fwrite(data, 1, size, f) == size;
  ok = fclose(f) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    remove(tmp.c_str());
    errors.push_back("cannot write " + path);
  }
  return ok;
}

}  // namespace

int gg_run(const std::string &path, const std::string &outdir, std::vector<std::string> &errors) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errors.push_back("cannot open " + path);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string name = base.substr(0, base.find_last_of('.') == std::string::npos ? base.size() : base.find_last_of('.'));
  const std::string pdf = outdir + "/p_" + name + ".pdf", hdr = outdir + "/" + name + "_stamp.h",
                    lst = outdir + "/" + name + ".output";
  GgResult res;
  bool ok = gg_compile_text(ss.str(), path, name, res, errors);
  if (res.read_ok) write_file(lst, res.listing.data(), res.listing.size(), errors);
  if (!ok) {
    remove(pdf.c_str());
    remove(hdr.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  std::string why;
  if (!kp_pdf_encode(res.tables, bytes, &why)) {
    errors.push_back(path + ": tables do not fit the table file: " + why);
    return 1;
  }
  std::string header = gg_stamp_header(res.grammar, res.tables);
  if (!write_file(pdf, bytes.data(), bytes.size(), errors)) return 1;
  if (!write_file(hdr, header.data(), header.size(), errors)) return 1;
  return 0;
}
