// The SQL core: (1) 10 MB of free-form SQL through the SQL lexer alone (tokens, comments and
// statement text; nothing stored), in MB/s; (2) 1,000 statements of 40 column references each
// through the end of statement on a new repository (each reference resolved against the FROM
// table's columns and related to the statement's construct), in statements and references per
// second. The lexer runs under the small grammar of its tests (p_sqltest.pdf beside the programs).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "repository/access.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "repository/ztr.h"
#include "runtime/kpinput.h"
#include "runtime/kpmem.h"
#include "runtime/kpparse.h"
#include "loaders/sql/sqlbind.h"
#include "loaders/sql/sqllx.h"
#include "loaders/sql/sqlst.h"
#include "sqltest_stamp.h"

namespace {

// The callback both runs give to kp_pushparser. For rule -1 the first argument is a uint32_t that
// receives the grammar's stamp; for other rules nothing is done, so no grammar action builds
// anything here.
int16_t action(void *parser_or_stamp, int16_t rule) {
  if (rule == -1) *static_cast<uint32_t *>(parser_or_stamp) = sqltest_grammar::stamp;
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Shared state for the binding callbacks of statement_run: those lambdas capture nothing and read
// the database, source and lists from here.
struct Host {
  DB_HANDLE *db = nullptr;
  uint32_t source = 0;
  KP_OLIST *constructs = nullptr, *lines = nullptr, *expansions = nullptr;
} host;

// Writes the source file, then pulls tokens straight from the lexer without running the parser
// over them. The clock covers the token loop only, not the writing or the set-up. Returns 1 if the
// source or the grammar cannot be opened.
int lexer_run(const std::string &dir, double megabytes) {
  std::string path = dir + "/big.sql";
  size_t bytes = 0, target = static_cast<size_t>(megabytes * 1024 * 1024);
  {
    FILE *f = fopen(path.c_str(), "wb");
    // The size is tested between whole lines, so the file ends on a complete statement and passes
    // the target by less than one line. A target of 0 gives an empty file.
    for (long i = 0; bytes < target; ++i) {
      char line[256];
      int n = snprintf(line, sizeof line,
                       "SELECT A%ld, B-X, 'IT''S', 12.5E+3 FROM U.T%ld WHERE C = :HV-%ld; -- note %ld\n", i, i % 97,
                       i, i);
      fwrite(line, 1, n, f);
      bytes += n;
    }
    fclose(f);
  }
  // Static, because sqlbind_set is given its address; the binding is withdrawn at the end of the
  // run.
  static SqlBinding binding;
  // Answering 0 here, with a store_comment that does nothing and returns 0, keeps storage out of
  // the measured time.
  binding.storing = []() -> int16_t { return 0; };
  binding.store_comment = [](const char *, const char *, int16_t, KP_OLIST *, KP_OLIST *, int32_t, int16_t, int32_t,
                             int32_t, int32_t) -> uint32_t { return 0; };
  sqlbind_set(&binding);
  // sqllx_next_token takes no arguments, so the input and the parser are set up in globals before
  // the lexer starts.
  loader_input = kp_open(nullptr, path.c_str(), 0);
  loader_parser = kp_pushparser(nullptr, "sqltest", sqllx_next_token, action);
  if (!loader_input || !loader_parser) {
    fprintf(stderr, "sql_bench: cannot open the source or the grammar tables\n");
    return 1;
  }
  sqllx_free_form = 1;
  sqllx_cut72 = 0;
  sqllx_init();
  long tokens = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    int16_t code = sqllx_next_token();
    if (code == ';') {
      // A statement's tokens are freed at its end, as the grammar actions do.
      commonlx_drop_syntax(loader_parser->lval);
      commonlx_text_restart(nullptr, loader_parser);
    }
    // Zero or a negative code ends the loop. A semicolon falls through to here after its clean-up
    // and is counted as a token too.
    if (code <= 0) break;
    ++tokens;
  }
  double s = seconds_since(t0);
  printf("sql_bench: lexer, %.1f MB of free-form SQL\n", bytes / 1048576.0);
  printf("  time              %10.3f s\n", s);
  printf("  MB/second         %10.1f\n", s > 0 ? bytes / 1048576.0 / s : 0.0);
  printf("  tokens/second     %10.0f\n", s > 0 ? tokens / s : 0.0);
  // Both globals go back to null after release; statement_run then pushes a parser of its own.
  kp_freeparser(loader_parser);
  loader_parser = nullptr;
  kp_close(loader_input);
  loader_input = nullptr;
  sqllx_reset();
  sqlbind_set(nullptr);
  return 0;
}

// Stores a table T, then times SELECT statements against it. Tokens are built by hand and passed
// directly to the statement functions, so neither lexing nor parsing is part of the time.
int statement_run(const std::string &dir, int statements, int columns) {
  ztr_set_admin("admin", "secret");
  std::string repo = dir + "/rep";
  RepoSession *session = access_create(repo.c_str(), (repo + "DB").c_str(), 200000);
  if (!session) {
    fprintf(stderr, "sql_bench: cannot create the repository\n");
    return 1;
  }
  host.db = session->construct;
  strcpy(file_type, "SQL");
  // A heap copy, released with kp_freemem at the end of the run.
  owner = kp_strdup("U");
  int16_t reuse = 0;
  host.source = commonst_source_file(host.db, "BENCH.SQL", 0, nullptr, &reuse);
  host.constructs = kp_ocreate(1);
  host.lines = kp_ocreate(1);
  host.expansions = kp_ocreate(1);
  commonst_line_record(host.db, 1, 0, host.lines);
  static SqlBinding binding;
  binding.database = [] { return host.db; };
  // Unlike in lexer_run the answer is 1, since this run measures statements that are stored.
  binding.storing = []() -> int16_t { return 1; };
  // Hands out the list pointers themselves; the lists stay owned by this function, which frees
  // them after the last statement.
  binding.publish_position = [](SqlSourceContext *out) {
    out->constructs = host.constructs;
    out->lines = host.lines;
    out->expansions = host.expansions;
    out->source = host.source;
    out->file_code = static_cast<int16_t>(atoi(current_file_code));
  };
  sqlbind_set(&binding);
  loader_parser = kp_pushparser(nullptr, "sqltest", sqllx_next_token, action);
  char name[] = "BENCH.SQL";
  if (!loader_parser || !sqlst_begin_statement(name)) {
    fprintf(stderr, "sql_bench: cannot begin the statements\n");
    return 1;
  }
  std::string text = "SELECT";
  // The caller owns the returned symbol and frees it with kp_freesym.
  auto token = [](const std::string &t) {
    KP_SYMBOL *s = kp_newsym();
    kp_settext(s, t.c_str());
    return s;
  };
  // The table whose columns the statements read.
  {
    // T and its columns C0 to C39 are stored before the clock starts, so that the references of
    // the timed statements have something to resolve against. The table comes first, then its
    // columns, then the closing call with a null symbol; t is freed only after that.
    KP_SYMBOL *t = token("T");
    sqlst_qualified_name(t, t, 0);
    sqlst_set_kind("SQL CREATE TABLE");
    sqlst_create_table(t, sqllx_case.table);
    for (int c = 0; c < columns; ++c) {
      KP_SYMBOL *col = token("C" + std::to_string(c));
      sqlst_create_table(col, sqllx_case.column);
      kp_freesym(col);
    }
    sqlst_create_table(nullptr, sqllx_case.sql);
    kp_freesym(t);
    commonlx_text_mark(COMMONLX_TEXT_RESET);
    for (char ch : std::string("CREATE TABLE T")) commonlx_text_add(ch);
    sqlst_position.start = 1;
    sqlst_position.start_line = 1;
    sqlst_position.start_column = 1;
    sqlst_position.end = 2;
    sqlst_end_statement(host.db, loader_parser, sqlst_kind, 1, host.constructs, host.lines);
  }
  // This is only the statement text; the references come from the tokens built in the loop. With
  // 40 columns it has 203 characters, well under the 900 that are kept below.
  for (int c = 0; c < columns; ++c) text += " C" + std::to_string(c) + ",";
  text += " FROM T";
  auto t0 = std::chrono::steady_clock::now();
  long related = 0;
  for (int i = 0; i < statements; ++i) {
    commonlx_text_mark(COMMONLX_TEXT_RESET);
    for (char ch : text.substr(0, 900)) commonlx_text_add(ch);
    sqlst_set_kind("SQL SELECT");
    // Starts are 10 apart and each end is 5 further: 20 to 25, then 30 to 35. No statement
    // overlaps another or the table's 1 to 2.
    sqlst_position.start = 10 * (i + 2);
    sqlst_position.start_line = 1;
    sqlst_position.start_column = static_cast<int16_t>(i + 2);
    for (int c = 0; c < columns; ++c) {
      KP_SYMBOL *col = token("C" + std::to_string(c));
      // The column reference call is given no name, so the name must be set just before it.
      sqlst_qualified_name(col, col, 0);
      sqlst_column_reference(sqlst_role.reads, nullptr);
      kp_freesym(col);
    }
    KP_SYMBOL *t = token("T");
    // The FROM table is given after the columns, which works because references are resolved at
    // the end of the statement.
    sqlst_select(nullptr, t, nullptr);
    kp_freesym(t);
    sqlst_position.end = sqlst_position.start + 5;
    uint32_t c = sqlst_end_statement(host.db, loader_parser, sqlst_kind, 1, host.constructs, host.lines);
    // The statements all have the same shape, so the first one's count stands for each. The result
    // list ends with a zero and must be freed.
    if (i == 0 && c) {
      uint32_t *reads = db_findrel(host.db, ConstructModel.reads, c);
      for (uint32_t *r = reads; r && *r; ++r) ++related;
      db_freeresult(reads);
    }
  }
  double s = seconds_since(t0);
  printf("sql_bench: end of statement, %d statements of %d column references (%ld relations each)\n", statements,
         columns, related);
  printf("  time              %10.3f s\n", s);
  printf("  statements/second %10.0f\n", s > 0 ? statements / s : 0.0);
  // The cast comes before the multiplication, so a large product does not overflow int.
  printf("  references/second %10.0f\n", s > 0 ? static_cast<double>(statements) * columns / s : 0.0);
  kp_freeparser(loader_parser);
  loader_parser = nullptr;
  kp_ofree(&host.constructs);
  kp_ofree(&host.lines);
  kp_ofree(&host.expansions);
  sqllx_reset();
  sqlst_reset();
  commonst_close_repository(session);
  sqlbind_set(nullptr);
  kp_freemem(owner);
  owner = nullptr;
  return 0;
}

}  // namespace

// Takes the megabytes and the number of statements as optional arguments. The second run starts
// only if the first succeeded, and the temporary directory is removed either way.
int main(int argc, char **argv) {
  double megabytes = argc > 1 ? atof(argv[1]) : 10;
  int statements = argc > 2 ? atoi(argv[2]) : 1000;
  char tmpl[] = "/tmp/sql_benchXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string pdfdir = std::string(TEV_BIN_DIR) + "/";
  // kp_pdfdir points into pdfdir, so that string must live, unchanged, until both runs are over.
  kp_pdfdir = pdfdir.data();
  int rc = lexer_run(dir, megabytes);
  if (rc == 0) rc = statement_run(dir, statements, 40);
  std::filesystem::remove_all(dir);
  return rc;
}
