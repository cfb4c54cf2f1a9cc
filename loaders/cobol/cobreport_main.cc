// cobreport: what a repository holds for each COBOL program, one line a program: its source's
// lines, its statements, data items, copybooks, called/linked/transferred-to programs, files,
// DB2 tables and BMS maps. Used by scripts/demo.sh.
//   cobreport REPOSITORY PROGRAM...
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "recdb/recdb.h"
#include "repository/access.h"
#include "repository/velt.h"

namespace {

// Looks up the programs named on the command line and prints one row for each from the
// relationships stored around it. main must set this shared handle before it calls report, because
// the helpers read through it. report finds the program's record, walks its chain of statements
// and gathers the related records and names in sets, so a target met twice counts once.
DB_HANDLE *db = nullptr;

// Copies the zero-terminated list from db_findrel and frees it, so callers hold a plain vector. A
// null relationship or record 0 gives an empty one.
std::vector<uint32_t> related(DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = rel && rec ? db_findrel(db, rel, rec) : nullptr) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

// Cuts the key at its first blank: "PAY 3" gives "PAY", and a key without a blank comes back
// whole.
std::string name_of(uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  std::string k = key;
  return k.substr(0, k.find(' '));
}

DB_TYPE *type_of(uint32_t rec) { return db_read(db, rec, nullptr, nullptr, 0); }

// The kind of a construct: its ConstructType's key up to the file code (an expansion's from the
// construct it was expanded from).
std::string kind_of(uint32_t construct) {
  VeltModel &m = ConstructModel;
  std::vector<uint32_t> t = related(m.identifies->inverse, construct);
  if (t.empty())
    for (uint32_t own : related(m.isExpandedTo->inverse, construct)) t = related(m.identifies->inverse, own);
  if (t.empty()) return "";
  char key[200] = {};
  db_read(db, t[0], key, nullptr, 0);
  std::string k = key;
  // Cutting at the last blank keeps blanks inside the kind: "SQL X 7" gives "SQL X", which the
  // "SQL " prefix test in report depends on.
  return k.substr(0, k.rfind(' '));
}

void report(const char *program_name) {
  VeltModel &m = ConstructModel;
  uint32_t program = 0;
  // Program keys end in a code, so 1 to 9999 are tried in turn and the lowest one found is
  // reported.
  for (int code = 1; code < 10000 && !program; ++code)
    program = db_find(db, m.Program, (std::string(program_name) + " " + std::to_string(code)).c_str(), nullptr, 0);
  if (!program) {
    printf("%-10s not in the repository\n", program_name);
    return;
  }
  int lines = 0;
  for (uint32_t source : related(m.contains->inverse, program)) {
    uint8_t data[2] = {};
    db_read(db, source, nullptr, data, sizeof data);
    // The count is stored low byte first: bytes 44 and 1 give 44 + 256 = 300.
    lines += data[0] | data[1] << 8;
  }
  int statements = 0;
  std::set<uint32_t> items, files, seen;
  std::set<std::string> calls, tables, maps;
  for (uint32_t at = program;;) {
    std::vector<uint32_t> next = related(m.hasNext, at);
    // Follows the first successor and stops at a statement already seen, so a cyclic chain cannot
    // loop forever.
    if (next.empty() || !seen.insert(next[0]).second) break;
    at = next[0];
    std::string kind = kind_of(at);
    // A construct whose kind cannot be found has an empty kind and still counts.
    if (kind != "COMMENT" && kind != "DUMMY") ++statements;
    for (DB_TYPE *rel : {m.declares, m.defines})
      for (uint32_t r : related(rel, at)) {
        if (type_of(r) == m.DataField) items.insert(r);
        if (type_of(r) == m.FileDescription) files.insert(r);
      }
    for (DB_TYPE *rel : {m.isCalledBy->inverse, m.isLinkedToBy->inverse, m.isTransferredToBy->inverse})
      for (uint32_t r : related(rel, at)) calls.insert(name_of(r));
    for (DB_TYPE *rel : {m.sends, m.receives})
      for (uint32_t r : related(rel, at)) maps.insert(name_of(r));
    if (kind.rfind("SQL ", 0) == 0)
      for (DB_TYPE *rel : {m.reads, m.updates, m.inserts, m.deletes, m.selects, m.refersTo, m.references})
        for (uint32_t r : related(rel, at)) {
          // Records of other types reached through these relationships are skipped.
          DB_TYPE *t = type_of(r);
          if (t == m.DB2Table || t == m.UnqualifiedDB2Table) tables.insert(name_of(r));
        }
  }
  std::set<std::string> copybooks;
  for (uint32_t r : related(m.isIncludedBy->inverse, program)) copybooks.insert(name_of(r));
  auto list = [](const std::set<std::string> &s) {
    std::string t;
    for (const std::string &e : s) t += (t.empty() ? "" : ",") + e;
    // The dash keeps the column filled when a set is empty.
    return t.empty() ? std::string("-") : t;
  };
  printf("%-10s %6d %6d %6zu %6zu %-26s %-18s %-16s %s\n", program_name, lines, statements, items.size(),
         copybooks.size(), list(calls).c_str(), std::to_string(files.size()).c_str(), list(tables).c_str(),
         list(maps).c_str());
}

}  // namespace

// Exits with 2 for too few arguments, 1 when the repository cannot be opened, and 0 otherwise,
// even if a program was not found.
int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cobreport REPOSITORY PROGRAM...\n");
    return 2;
  }
  RepoSession *s = access_open(argv[1]);
  if (!s || !s->construct) {
    fprintf(stderr, "cobreport: cannot open the repository %s\n", argv[1]);
    return 1;
  }
  db = s->construct;
  printf("%-10s %6s %6s %6s %6s %-26s %-18s %-16s %s\n", "program", "lines", "stmts", "items", "copys", "calls",
         "files", "tables", "maps");
  for (int i = 2; i < argc; ++i) report(argv[i]);
  access_close(s);
  return 0;
}
