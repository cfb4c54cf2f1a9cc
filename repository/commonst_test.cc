// Construct store: a test loader run end to end (source files, codes, lines, constructs and
// their chain, the in-use marker), and the store's operations one by one.
#include "commonst.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "access.h"
#include "loader.h"
#include "recdb/dbfile.h"
#include "repo_testutil.h"
#include "runtime/kpmsg.h"
#include "velt.h"

namespace {

// Directory that holds the built testldr and, beside it, the message file loader.msg; the Store
// tests load the messages from here themselves.
const std::string kBin = TEV_BIN_DIR;

// Runs the test loader; its exit code and its output.
int run_loader(const std::string &args, std::string *out) {
  // The arguments pass through the shell, so a pattern the loader is to expand itself must stand
  // in quotes, as 'n*.src' does in ExitCodes. Standard error is merged into the pipe, so a message
  // is found whichever stream carries it.
  std::string cmd = kBin + "/testldr " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  out->clear();
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out->append(buf, n);
  // pclose gives a wait status, not an exit code. A status that is not a normal exit becomes -1,
  // which equals no code the tests expect.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks for the key alone by passing no data buffer. The key buffer starts as an empty string, so a
// read that writes nothing gives an empty key instead of stray bytes.
std::string read_key(DB_HANDLE *db, uint32_t rec) {
  char key[256] = "";
  db_read(db, rec, key, nullptr, 0);
  return key;
}

// Construct data: start line, end line, nesting, text.
struct Data {
  int32_t start, end;
  int16_t nesting;
  std::string text;
};
Data read_data(DB_HANDLE *db, uint32_t rec) {
  // 1100 bytes are more than the longest record needs: 10 bytes of head, 999 of text and 3 zero
  // bytes make 1012. The fill is not zero, so the text ends where expected only if the store wrote
  // its terminator.
  std::vector<uint8_t> d(1100, 0xAA);
  db_read(db, rec, nullptr, d.data(), static_cast<int16_t>(d.size()));
  // Puts the number together from its bytes, lowest first, so the result does not depend on the
  // byte order of the machine: 02 00 00 00 gives 2.
  auto i32 = [&](int at) { return static_cast<int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24); };
  return {i32(0), i32(4), static_cast<int16_t>(d[8] | d[9] << 8), std::string(reinterpret_cast<char *>(&d[10]))};
}

// Takes the first record related to rec, or 0 when the search gives no list. Further related
// records are not looked at. The list belongs to the caller of db_findrel and is released here,
// after its first entry has been copied.
uint32_t first_related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  uint32_t *list = db_findrel(db, rel, rec);
  uint32_t r = list ? list[0] : 0;
  db_freeresult(list);
  return r;
}

// Runs the real loader as a separate process on small sources in the test's own directory and then
// opens the repository here to see what was stored.
class LoaderRun : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    // The repository is created and closed again before a test starts, because the loader opens it
    // by name in its own process.
    RepoSession *s = access_create("rep", "repDB", 1000);
    ASSERT_NE(s, nullptr);
    access_close(s);
    write_file("a.src", "MOVE A TO B.\nADD 1\n  TO X.\n\nSTOP RUN.\n");
    write_file("b.src", "DISPLAY Y.\n");
  }
};

TEST_F(LoaderRun, StoresSourcesLinesAndConstructs) {
  std::string out;
  ASSERT_EQ(run_loader("-TYPE COBOL -REPOS rep a.src b.src", &out), 0) << out;
  EXPECT_NE(out.find("INFO 47: 5 lines read from a.src"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO 47: 1 lines read from b.src"), std::string::npos) << out;

  RepoSession *s = access_open("rep");
  ASSERT_NE(s, nullptr);
  DB_HANDLE *db = s->construct;
  VeltModel &m = ConstructModel;
  uint32_t a = db_find(db, m.SourceFile, "a.src", nullptr, 0);
  uint32_t b = db_find(db, m.SourceFile, "b.src", nullptr, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // File codes are counted up within the repository, so the sources of one run get 1 and 2 in the
  // order of the command line. The keys checked further down end in these codes.
  EXPECT_EQ(read_key(db, first_related(db, m.isGranted, a)), "1");
  EXPECT_EQ(read_key(db, first_related(db, m.isGranted, b)), "2");
  // The first two bytes of a SourceFile record are its line count, low byte first.
  uint8_t count[2] = {};
  db_read(db, a, nullptr, count, 2);
  EXPECT_EQ(count[0] | count[1] << 8, 5);
  uint32_t type = db_find(db, m.FileType, "COBOL", nullptr, 0);
  // db_isrel answers 2 for a pair that is related, so the checks compare with 2 and not just with
  // nonzero.
  EXPECT_EQ(db_isrel(db, m.identifies, type, a), 2);
  EXPECT_EQ(db_isrel(db, m.identifies, type, b), 2);

  for (const char *line : {"1 1", "2 1", "3 1", "4 1", "5 1", "1 2"})
    EXPECT_NE(db_find(db, m.LineNo, line, nullptr, 0), 0u) << line;
  EXPECT_EQ(db_find(db, m.LineNo, "2 2", nullptr, 0), 0u);
  uint8_t pos[4] = {};
  db_find(db, m.LineNo, "2 1", pos, 4);
  EXPECT_EQ(pos[0] | pos[1] << 8, 13);  // byte offset of the second line

  // The chain: a.src -> MOVE -> ADD -> STOP; each construct with its text, type and line.
  struct Expect {
    const char *key, *type, *line, *text;
    int32_t start, end;
  } want[] = {{"1 1 1 0 1", "MOVE 1", "1 1", "MOVE A TO B.", 0, 0},
              {"2 1 1 0 1", "ADD 1", "2 1", "ADD 1 TO X.", 1, 2},
              {"5 1 1 0 1", "STOP 1", "5 1", "STOP RUN.", 4, 4}};
  // The source record itself is the head of the chain, so the walk starts there and then moves to
  // each construct it has confirmed.
  uint32_t at = a;
  for (const Expect &e : want) {
    uint32_t c = db_find(db, m.Construct, e.key, nullptr, 0);
    ASSERT_NE(c, 0u) << e.key;
    EXPECT_EQ(first_related(db, m.hasNext, at), c) << e.key;
    Data d = read_data(db, c);
    EXPECT_EQ(d.text, e.text);
    EXPECT_EQ(d.start, e.start);
    EXPECT_EQ(d.end, e.end);
    EXPECT_EQ(db_isrel(db, m.identifies, db_find(db, m.ConstructType, e.type, nullptr, 0), c), 2) << e.type;
    EXPECT_EQ(db_isrel(db, m.appearsAs, db_find(db, m.LineNo, e.line, nullptr, 0), c), 2) << e.line;
    at = c;
  }
  // The last statement has no successor: the chain of a.src does not run on into b.src, which
  // starts a chain of its own.
  EXPECT_EQ(first_related(db, m.hasNext, at), 0u);
  uint32_t display = db_find(db, m.Construct, "1 1 1 0 2", nullptr, 0);
  EXPECT_EQ(first_related(db, m.hasNext, b), display);

  // The marker is clear: it can be set (and is cleared again).
  EXPECT_EQ(db_inuse(db, 1), 1);
  // Without this the second run below would stop with message 214, as the run on c.src does.
  EXPECT_EQ(db_inuse(db, 0), 1);
  access_close(s);

  // A second run finds both loaded, and leaves the marker clear.
  ASSERT_EQ(run_loader("-TYPE COBOL -REPOS rep a.src b.src", &out), 0) << out;
  EXPECT_NE(out.find("WARNING 62: a.src is already loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO 988: a.src was not loaded"), std::string::npos) << out;
  // A source that is skipped must not be reported as read with no lines. The search also matches
  // any count that ends in 0, so the sources used with it must not have 10, 20 or more such lines.
  EXPECT_EQ(out.find("0 lines read"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING 62: b.src is already loaded"), std::string::npos) << out;
  EXPECT_EQ(out.find("214"), std::string::npos) << out;

  // A repository left in use stops the next run.
  s = access_open("rep");
  ASSERT_NE(s, nullptr);
  // Setting the marker by hand and closing the session leaves the database as a load that did not
  // finish would.
  ASSERT_EQ(db_inuse(s->construct, 1), 1);
  access_close(s);
  write_file("c.src", "X.\n");
  EXPECT_EQ(run_loader("-TYPE COBOL -REPOS rep c.src", &out), 1);
  EXPECT_NE(out.find("ERROR 214: "), std::string::npos) << out;
  s = access_open("rep");
  // The refused run must stop before it registers anything.
  EXPECT_EQ(db_find(s->construct, ConstructModel.SourceFile, "c.src", nullptr, 0), 0u);
  access_close(s);
}

// With -SYNTAX the source is parsed and its lines are counted, but nothing is registered even
// though a repository is named.
TEST_F(LoaderRun, SyntaxOnlyLeavesTheRepositoryAlone) {
  std::string out;
  ASSERT_EQ(run_loader("-SYNTAX -REPOS rep a.src", &out), 0) << out;
  EXPECT_NE(out.find("INFO 47: 5 lines read from a.src"), std::string::npos) << out;
  RepoSession *s = access_open("rep");
  EXPECT_EQ(db_find(s->construct, ConstructModel.SourceFile, "a.src", nullptr, 0), 0u);
  access_close(s);
}

TEST_F(LoaderRun, ExitCodes) {
  mkdir("sub", 0755);
  write_file("empty.src", "");
  write_file("cut.src", "MOVE A.\nSTOP B C\n");  // its last statement has no period: no way on
  // Opening the repository "bad" reads bad.mdb, so this gives a file that exists but is no
  // database, in contrast to the name "nothere".
  write_file("bad.mdb", std::string(8192, 'x'));
  // A repository whose construct database is gone.
  RepoSession *lone = access_create("lone", "loneDB", 100);
  ASSERT_NE(lone, nullptr);
  access_close(lone);
  // The repository file lone.mdb stays and only the construct database it refers to is gone, so
  // the open fails at its second file and not at its first.
  std::filesystem::remove("loneDB.mdb");
  // Each row is one run: arguments, exit code and a text that must appear. Arguments are repeated
  // where two messages matter. A source that cannot be opened or parsed makes the exit code 1 but
  // does not end the run, so b.src after it is still read. No file here starts with n, so the
  // pattern matches nothing and is reported under its own name.
  struct {
    const char *args;
    int code;
    const char *out;
  } cases[] = {
      {"-M1A -SYNTAX a.src", 1, "ERROR 63: "},
      {"-zap a.src", 1, "ERROR 50: Unknown option -ZAP"},
      {"-HELP", 1, "INFO 61: Usage: testldr"},
      {"", 1, "INFO 61: Usage: testldr"},
      {"-SYNTAX", 1, "ERROR 56: "},
      {"-SYNTAX a.src 'n*.src' b.src", 1, "ERROR 987: Cannot open n*.src"},
      {"-SYNTAX a.src 'n*.src' b.src", 1, "INFO 47: 1 lines read from b.src"},
      {"-TYPE COBOL -REPOS nothere a.src", 1,
       "ERROR 656: Cannot open repository nothere: a database file is missing or cannot\n           be opened (database state 5)"},
      {"-TYPE COBOL -REPOS bad a.src", 1, "ERROR 656: Cannot open repository bad: "},
      {"-TYPE COBOL -REPOS lone a.src", 1, "ERROR 656: Cannot open repository lone: a database file is missing"},
      {"-SYNTAX missing.src b.src", 1, "ERROR 987: Cannot open missing.src"},
      {"-SYNTAX missing.src b.src", 1, "INFO 47: 1 lines read from b.src"},
      {"-SYNTAX sub b.src", 1, "ERROR 985: sub is a directory or not a regular file"},
      {"-TYPE COBOL -REPOS rep sub", 1, "ERROR 985: sub is a directory"},
      {"-SYNTAX -FILE nolist.lst", 1, "ERROR 987: Cannot open nolist.lst"},
      {"-SYNTAX -FILE sub", 1, "ERROR 985: sub is a directory"},
      {"-SYNTAX empty.src", 0, "INFO 989: empty.src is empty: no lines were read"},
      {"-SYNTAX cut.src b.src", 1, "ERROR 990: The parse of cut.src cannot go on after the syntax error"},
      {"-SYNTAX cut.src b.src", 1, "INFO 47: 1 lines read from b.src"},
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(run_loader(c.args, &out), c.code) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.out), std::string::npos) << c.args << "\n" << out;
    // Applied to each row, including the empty source, which must be reported with message 989
    // instead of a count of 0.
    EXPECT_EQ(out.find("0 lines read"), std::string::npos) << c.args << "\n" << out;
  }
  // Nothing was registered for the directory.
  RepoSession *s = access_open("rep");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(db_find(s->construct, ConstructModel.SourceFile, "sub", nullptr, 0), 0u);
  // Returns 1 only if the marker could be set. It is cleared again on the next line, so the check
  // leaves the database as it was.
  EXPECT_EQ(db_inuse(s->construct, 1), 1);  // the marker was left clear
  EXPECT_EQ(db_inuse(s->construct, 0), 1);
  access_close(s);
}

TEST_F(LoaderRun, NulAndControlBytesAreData) {
  // Both escapes end where they should: X is no octal digit, so it does not join \0, and the blank
  // ends \x01. Replacing the character after either one by a digit could change the byte.
  const char text[] = "MOVE A.\n\0X Y.\nSTOP\x01 Z.\nSTOP RUN.\n";
  // The explicit length keeps the embedded NUL and drops only the terminator of the literal. Built
  // from the pointer alone, the string would end after "MOVE A.".
  write_file("n.src", std::string(text, sizeof text - 1));
  std::string out;
  EXPECT_EQ(run_loader("-TYPE COBOL -REPOS rep n.src", &out), 0) << out;
  EXPECT_NE(out.find("INFO 47: 4 lines read from n.src"), std::string::npos) << out;
  RepoSession *s = access_open("rep");
  ASSERT_NE(s, nullptr);
  // The statements before and after the bytes are stored.
  EXPECT_NE(db_find(s->construct, ConstructModel.Construct, "1 1 1 0 1", nullptr, 0), 0u);
  uint32_t last = db_find(s->construct, ConstructModel.Construct, "4 1 1 0 1", nullptr, 0);
  ASSERT_NE(last, 0u);
  EXPECT_EQ(read_data(s->construct, last).text, "STOP RUN.");
  access_close(s);
}

TEST_F(LoaderRun, MissingGrammarTableIsNamed) {
  mkdir("other", 0755);
  // The copy gets a new name and its message file but no grammar table. The expected message shows
  // that the loader looks for the table beside itself and builds the name from its own: ldr2 leads
  // to p_ldr2.pdf.
  std::filesystem::copy_file(kBin + "/testldr", dir_ + "/other/ldr2");
  std::filesystem::copy_file(kBin + "/loader.msg", dir_ + "/other/loader.msg");
  chmod((dir_ + "/other/ldr2").c_str(), 0755);
  // Started by its full path here, because run_loader is tied to testldr in the build directory.
  std::string cmd = dir_ + "/other/ldr2 -SYNTAX a.src 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("ERROR 630: Cannot load the grammar tables of ldr2 from"), std::string::npos) << out;
  EXPECT_NE(out.find(dir_ + "/other/p_ldr2.pdf"), std::string::npos) << out;
}

// A test loader started with its output (stdout and stderr) into a pipe that the test reads: while
// the test does not read, the loader blocks on its output in the middle of its load.
struct Child {
  // Stays -1 when the pipe or the fork fails, so a test must assert that it is above 0 before it
  // reads from the child or sends a signal: kill with -1 would address every process the user may
  // signal.
  pid_t pid = -1;
  FILE *out = nullptr;
  explicit Child(const std::string &args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      // After dup2 the child needs neither descriptor of the pair. If it kept the read end, the
      // pipe would still have a reader after the test closed its own.
      close(fds[0]);
      close(fds[1]);
      // The exec makes the shell replace itself with the loader, so pid is the loader. Otherwise
      // kill and waitpid could act on a shell while the loader ran on.
      execl("/bin/sh", "sh", "-c", ("exec " + kBin + "/testldr " + args).c_str(), static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
      // the output buffers that the fork copied from the test process.
      _exit(127);
    }
    // The parent must give up its write end. While any write end is open the pipe has no end of
    // file, and finish would wait for ever.
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  std::string line() {
    char buf[512];
    // An empty string means the end of the output: a blank line still carries its newline. A line
    // longer than 511 characters comes in pieces.
    return fgets(buf, sizeof buf, out) ? buf : "";
  }
  // Reads the rest of the output and waits for the end: the exit status, or -signal.
  int finish(std::string *rest) {
    // The output is drained before the wait. A loader blocked on a full pipe cannot end, so
    // waiting first would leave both processes stuck.
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, out)) rest->append(buf, n);
    fclose(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is given as a negative number, so it cannot be mistaken for an exit code:
    // SIGKILL gives -9, while a loader that handles the signal and stops by itself gives 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

// A long source whose every other statement is a syntax error: the error reports fill the pipe.
void write_noisy_source(const char *name) {
  std::string text;
  // Even rounds write the faulty statement, so the file starts with an error and holds 10000 of
  // them in about 180 KB. That is enough output to fill a pipe long before the end of the load.
  for (int i = 0; i < 20000; ++i) text += i % 2 ? "MOVE A TO B.\n" : "1 X.\n";
  FILE *f = fopen(name, "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Tests the marker by trying to set it, and clears it again only if this call set it. A marker
// that was already set stays set, which the killed-load test needs for its next run. A repository
// that cannot be opened counts as not clear.
bool marker_clear(const char *repo) {
  RepoSession *s = access_open(repo);
  if (!s) return false;
  bool clear = db_inuse(s->construct, 1) == 1;
  if (clear) db_inuse(s->construct, 0);
  access_close(s);
  return clear;
}

TEST_F(LoaderRun, InterruptEndsTheLoadAndClearsTheMarker) {
  write_noisy_source("long.src");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // a.src is finished before the signal and b.src comes after the source that is cut, so the
    // checks can tell what stays loaded and what is not reached.
    Child c("-TYPE COBOL -REPOS rep a.src long.src b.src");
    ASSERT_GT(c.pid, 0);
    // The first report of long.src: its load runs and holds the marker.
    std::string first;
    // Lines about a.src are passed over. An empty string is the end of the output, so the loop
    // cannot hang on a loader that stopped early; the assertion after it reports that case.
    do first = c.line();
    while (!first.empty() && first.find("long.src") == std::string::npos);
    ASSERT_NE(first, "");
    kill(c.pid, sig);
    std::string rest;
    // The exit code is 1 and not a negative signal, because the signal is recorded while the
    // marker is set and becomes message 986 at a later yield. On failure just the last 2000
    // characters of the output are shown.
    EXPECT_EQ(c.finish(&rest), 1) << rest.substr(rest.size() > 2000 ? rest.size() - 2000 : 0);
    EXPECT_NE(rest.find("ERROR 986: Interrupted by " + std::string(sig == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM") +
                        " during the load of long.src"),
              std::string::npos)
        << rest.substr(rest.size() > 2000 ? rest.size() - 2000 : 0);
    EXPECT_EQ(rest.find("b.src"), std::string::npos);  // the run ended there
    EXPECT_TRUE(marker_clear("rep"));
    // The cut source is registered; a.src stays loaded.
    RepoSession *s = access_open("rep");
    ASSERT_NE(s, nullptr);
    EXPECT_NE(db_find(s->construct, ConstructModel.SourceFile, "a.src", nullptr, 0), 0u);
    EXPECT_EQ(db_find(s->construct, ConstructModel.SourceFile, "b.src", nullptr, 0), 0u);
    access_close(s);
    // The next signal needs a new repository. In this one a.src and long.src are registered, so a
    // second round would skip them as already loaded. Both files go, the repository and its
    // construct database.
    std::filesystem::remove("rep.mdb");
    std::filesystem::remove("repDB.mdb");
    RepoSession *again = access_create("rep", "repDB", 1000);
    ASSERT_NE(again, nullptr);
    access_close(again);
  }
}

TEST_F(LoaderRun, AKilledLoadLeavesTheMarkerAndTheNextRunSaysWhatToDo) {
  write_noisy_source("long.src");
  Child c("-TYPE COBOL -REPOS rep long.src");
  ASSERT_GT(c.pid, 0);
  // A first line of output shows that the load is under way. Killing right after the start could
  // hit the loader before it has set the marker.
  ASSERT_NE(c.line(), "");
  kill(c.pid, SIGKILL);
  std::string rest;
  // SIGKILL cannot be caught, so nothing in the loader can clear the marker, in contrast to SIGINT
  // and SIGTERM.
  EXPECT_EQ(c.finish(&rest), -SIGKILL);
  EXPECT_FALSE(marker_clear("rep"));
  std::string out;
  EXPECT_EQ(run_loader("-TYPE COBOL -REPOS rep a.src", &out), 1);
  // The message is looked for in short pieces because long messages are broken over several lines,
  // as the 656 text in ExitCodes shows.
  for (const char *said : {"ERROR 214: The construct database repDB.mdb is marked in use", "killed",
                           "restore the", "tevcrtdb"})
    EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
}

TEST_F(LoaderRun, AFatalStopSaysWhyAndClearsTheMarker) {
  // The word has 31745 characters and needs 31746 bytes with its terminator, which is just above
  // the allocation limit of 31744 that the expected message names.
  write_file("big.src", "MOVE " + std::string(31745, 'W') + ".\n");
  std::string out;
  EXPECT_EQ(run_loader("-TYPE COBOL -REPOS rep a.src big.src", &out), 1);
  EXPECT_NE(out.find("testldr: fatal stop during the load of big.src: Cannot allocate! (ERROR: size larger than "
                     "31744 while allocating 31746 bytes.); the repository's in-use mark is cleared"),
            std::string::npos)
      << out;
  EXPECT_TRUE(marker_clear("rep"));
  // Without a repository the reason is given all the same.
  EXPECT_EQ(run_loader("-SYNTAX big.src", &out), 1);
  EXPECT_NE(out.find("testldr: fatal stop during the load of big.src: Cannot allocate!"), std::string::npos) << out;
}

TEST_F(LoaderRun, ListFileRun) {
  write_file("w1.src", "A.\n");
  write_file("w2.src", "B.\nC.\n");
  // The list mixes the forms a line can take: empty, with a leading blank, with further words
  // after the name, and with a pattern. Exit code 0 shows that the empty lines and the further
  // words are not taken for file names.
  write_file("src.lst", "\n a.src trailing words\n\n w*.src\n\n");
  std::string out;
  ASSERT_EQ(run_loader("-TYPE COBOL -REPOS rep -FILE src.lst", &out), 0) << out;
  RepoSession *s = access_open("rep");
  for (const char *name : {"a.src", "w1.src", "w2.src"})
    EXPECT_NE(db_find(s->construct, ConstructModel.SourceFile, name, nullptr, 0), 0u) << name;
  access_close(s);
}

// The store's operations in the test process.
class Store : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    commonst_reset();
    // The tests look for message numbers and texts in the output, so the loader's message file has
    // to be loaded first.
    kp_msgload((kBin + "/loader.msg").c_str());
    kp_maxsev = 0;
    s = access_create("rep", "repDB", 1000);
    ASSERT_NE(s, nullptr);
    db = s->construct;
    // This global is the file type that registered sources are related to; RelateOnceAndChecked
    // counts on finding that relationship in place.
    strcpy(file_type, "COBOL");
    pending = kp_ocreate(1);
    lines = kp_ocreate(1);
    expansions = kp_ocreate(1);
  }
  void TearDown() override {
    kp_ofree(&pending);
    kp_ofree(&lines);
    kp_ofree(&expansions);
    // The session is closed before the module state is forgotten. A test that closes s itself must
    // open it again before it ends.
    commonst_close_repository(s);
    commonst_reset();
    kp_msgunload("loader.msg");
    file_type[0] = '\0';
    kp_maxsev = 0;
    RepoDirTest::TearDown();
  }
  // Output of f.
  template <class F>
  std::string capture(F f) {
    // Google Test allows one capture of standard output at a time, so calls of capture must not be
    // nested. Text sent to standard error is not included.
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  ConstructInfo info(const char *type, const char *text, int32_t line, int16_t column, uint32_t head,
                     uint32_t previous) {
    // Zeroing everything leaves the copybook code, the program code and the instance at 0, which
    // makes an ordinary construct outside any copybook. Tests that need more set these fields
    // afterwards.
    ConstructInfo i{};
    i.type = type;
    i.text = text;
    i.length = static_cast<int16_t>(strlen(text));
    i.pending = pending;
    i.lines = lines;
    i.expansion_pending = expansions;
    i.start_line = i.end_line = line;
    i.chain_head = head;
    i.previous = previous;
    // Read from the global at the moment of the call, so a source must have been registered
    // before, and registering another one changes what later calls use.
    i.file_code = static_cast<int16_t>(atoi(current_file_code));
    i.line = line;
    i.column = column;
    return i;
  }
  uint32_t source(const char *name) {
    // With reuse at 0 a source that is already loaded is refused and the result is 0; the tests
    // that want it taken over call commonst_source_file themselves.
    int16_t reuse = 0;
    return commonst_source_file(db, name, 0, nullptr, &reuse);
  }
  RepoSession *s = nullptr;
  // Borrowed from s and of no use once s is closed, so a test that opens the repository again has
  // to set both.
  DB_HANDLE *db = nullptr;
  KP_OLIST *pending = nullptr, *lines = nullptr, *expansions = nullptr;
};

TEST_F(Store, JoinWords) {
  struct {
    int16_t size;
    const char *buffer;
    bool ok;
  } cases[] = {{11, "ABCD EFGH", true}, {10, "ABCD EFGH", false}, {9, "ABCD EFG", false}, {1, "", false}};
  // The joined text is 9 characters, 10 bytes with its terminator, but success needs one byte
  // more. Size 10 holds the full text and still gives null with message 157, size 9 cuts the text
  // to 8 characters, and a size below 2 gives an empty string with message 156.
  for (const auto &c : cases) {
    char buf[20];
    char *r = nullptr;
    std::string out = capture([&] { r = commonst_join_words(buf, c.size, 2, "ABCD", "EFGH"); });
    EXPECT_STREQ(buf, c.buffer) << c.size;
    EXPECT_EQ(r != nullptr, c.ok) << c.size;
    if (!c.ok) {
      EXPECT_NE(out.find(c.size < 2 ? "156" : "157"), std::string::npos) << out;
    }
  }
  char buf[8];
  EXPECT_STREQ(commonst_join_words(buf, sizeof buf, 0), "");
}

TEST_F(Store, Keys) {
  char buf[CONSTRUCT_KEY_SIZE];
  // The third number of a position key is a fixed 1. A range key has the copy instance in that
  // place, which may be negative.
  EXPECT_STREQ(commonst_position_key(buf, sizeof buf, 12, 8, 0, 3), "12 8 1 0 3");
  EXPECT_STREQ(commonst_range_key(buf, sizeof buf, 12, 8, -2, 5, 3), "12 8 -2 5 3");
  struct {
    int32_t line;
    int16_t column, code1, code2;
    const char *msg;
  } bad[] = {{0, 1, 0, 3, "158"}, {1, 0, 0, 3, "159"}, {1, 1, 4, 0, "160"}};
  for (const auto &b : bad) {
    std::string out = capture([&] { EXPECT_EQ(commonst_position_key(buf, sizeof buf, b.line, b.column, b.code1, b.code2), nullptr); });
    EXPECT_NE(out.find(b.msg), std::string::npos) << out;
  }
  std::string out = capture([&] { EXPECT_EQ(commonst_range_key(buf, sizeof buf, 1, 1, 0, 0, 3), nullptr); });
  EXPECT_NE(out.find("160"), std::string::npos);
}

TEST_F(Store, KeysAtTheLimitsOfTheirValues) {
  struct {
    int32_t line;
    int16_t column;
    int32_t instance;
    int16_t code1, code2;
    // A null range marks a row whose first code is 0, which a range key refuses with message 160.
    // The longest texts here have 39 characters and fit the 50 bytes of a key. The smallest 32-bit
    // value is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
    const char *position, *range;
  } cases[] = {
      {1, 1, 0, 1, 1, "1 1 1 1 1", "1 1 0 1 1"},
      {2147483647, 32767, 2147483647, 32767, 32767, "2147483647 32767 1 32767 32767",
       "2147483647 32767 2147483647 32767 32767"},
      {-2147483647 - 1, 1, -2147483647 - 1, -32768, -32768, "-2147483648 1 1 -32768 -32768",
       "-2147483648 1 -2147483648 -32768 -32768"},
      {-7, 10, -1, -1, 10, "-7 10 1 -1 10", "-7 10 -1 -1 10"},
      {1000000000, 100, 90, 0, 900, "1000000000 100 1 0 900", nullptr},
  };
  for (const auto &c : cases) {
    char buf[CONSTRUCT_KEY_SIZE];
    EXPECT_STREQ(commonst_position_key(buf, sizeof buf, c.line, c.column, c.code1, c.code2), c.position);
    if (c.range) {
      EXPECT_STREQ(commonst_range_key(buf, sizeof buf, c.line, c.column, c.instance, c.code1, c.code2), c.range);
    } else {
      std::string out =
          capture([&] { EXPECT_EQ(commonst_range_key(buf, sizeof buf, c.line, c.column, c.instance, c.code1, c.code2), nullptr); });
      EXPECT_NE(out.find("160"), std::string::npos) << out;
    }
  }
  // Line records are found under "line filecode" whatever the line's width or sign.
  source("k.src");
  for (int32_t line : {1, 9, 10, 99999, 1234567890, -3}) {
    ASSERT_EQ(commonst_line_record(db, line, 5, lines), 1) << line;
    std::string key = std::to_string(line) + " " + current_file_code;
    EXPECT_NE(db_find(db, ConstructModel.LineNo, key.c_str(), nullptr, 0), 0u) << key;
  }
}

TEST_F(Store, CountersAndTheirLimit) {
  char buf[20];
  // The counter does not exist yet: the first request creates it and gives 1.
  EXPECT_STREQ(commonst_next_code(db, "Section", buf, sizeof buf), "1");
  EXPECT_STREQ(commonst_next_code(db, "Section", buf, sizeof buf), "2");
  uint32_t rec = db_find(db, ConstructModel.LastCode, "Section", nullptr, 0);
  // Stored low byte first, FE 7F is 0x7FFE or 32766. The next code is therefore 32767, the highest
  // a signed 16-bit value holds, and the one after that must be refused.
  uint8_t near[2] = {0xFE, 0x7F};  // 32766
  ASSERT_NE(db_modify(db, rec, near), 0u);
  EXPECT_STREQ(commonst_next_code(db, "Section", buf, sizeof buf), "32767");
  std::string out = capture([&] { EXPECT_EQ(commonst_next_code(db, "Section", buf, sizeof buf), nullptr); });
  EXPECT_NE(out.find("ERROR 981: Counter Section has reached its limit 32767"), std::string::npos) << out;
  // The refused request must leave the stored counter at 32767; a wrapped value would hand out
  // codes already in use.
  uint8_t now[2] = {};
  db_find(db, ConstructModel.LastCode, "Section", now, 2);
  EXPECT_EQ(now[0] | now[1] << 8, 32767);
}

TEST_F(Store, RegisteringSources) {
  uint32_t a = source("a.src");
  ASSERT_NE(a, 0u);
  EXPECT_STREQ(current_file_code, "1");
  // Already loaded.
  std::string out = capture([&] { EXPECT_EQ(source("a.src"), 0u); });
  EXPECT_NE(out.find("WARNING 62: a.src is already loaded"), std::string::npos);
  // Taken over with reuse, its code made current.
  ASSERT_NE(source("b.src"), 0u);
  EXPECT_STREQ(current_file_code, "2");
  int16_t reuse = 1;
  EXPECT_EQ(commonst_source_file(db, "a.src", 0, nullptr, &reuse), a);
  EXPECT_EQ(reuse, 1);
  EXPECT_STREQ(current_file_code, "1");
  // A placeholder loses its mark and gets a new code.
  uint32_t p = commonst_find_or_store_missing(db, ConstructModel.SourceFile, "COPY1.CPY", nullptr, 0);
  ASSERT_NE(p, 0u);
  EXPECT_TRUE(commonst_is_missing(db, p));
  // The placeholder's own record is kept, not replaced, so whatever is already related to it stays
  // related. It had no file code as a placeholder and now takes the next one, 3.
  EXPECT_EQ(source("COPY1.CPY"), p);
  EXPECT_FALSE(commonst_is_missing(db, p));
  EXPECT_STREQ(current_file_code, "3");
  // The file code counter at its limit: registration fails instead of wrapping.
  uint32_t rec = db_find(db, ConstructModel.LastCode, "SourceFile", nullptr, 0);
  uint8_t top[2] = {0xFF, 0x7F};
  ASSERT_NE(db_modify(db, rec, top), 0u);
  out = capture([&] { EXPECT_EQ(source("z.src"), 0u); });
  EXPECT_NE(out.find("981"), std::string::npos) << out;
  // Without a database: severity 10, and nothing happens afterwards.
  out = capture([&] { EXPECT_EQ(commonst_source_file(nullptr, "x", 0, nullptr, nullptr), 0u); });
  EXPECT_NE(out.find("ERROR 1: "), std::string::npos) << out;
  EXPECT_EQ(kp_maxsev, 10);
  EXPECT_EQ(source("y.src"), 0u);
}

TEST_F(Store, LineCountStopsAtItsLimit) {
  uint32_t a = source("big.src");
  KP_INPUT stream{};
  // The count is stored as an unsigned 16-bit number, so 70000 is cut to 65535 with a warning and
  // the call still succeeds. The second call shows that a count replaces the old one and is not
  // added to it.
  stream.line = 70000;
  std::string out = capture([&] { EXPECT_EQ(commonst_set_line_count(db, &stream, a), 1); });
  EXPECT_NE(out.find("WARNING 982: big.src has more than 65535 lines"), std::string::npos) << out;
  uint8_t count[2] = {};
  db_read(db, a, nullptr, count, 2);
  EXPECT_EQ(count[0] | count[1] << 8, 65535);
  stream.line = 1234;
  EXPECT_EQ(commonst_set_line_count(db, &stream, a), 1);
  db_read(db, a, nullptr, count, 2);
  EXPECT_EQ(count[0] | count[1] << 8, 1234);
}

TEST_F(Store, Constructs) {
  uint32_t a = source("a.src");
  for (int32_t line = 1; line <= 4; ++line) ASSERT_EQ(commonst_line_record(db, line, line * 10, lines), 1);
  // A global that is copied into the data of a construct when it is stored, so it is set before
  // the store and put back to 0 after the check.
  construct_nesting = 2;
  std::string longtext(1200, 'L');
  uint32_t c1 = commonst_store_construct(db, info("MOVE", longtext.c_str(), 1, 8, a, 0), COMMONST_STORE_CHAIN);
  ASSERT_NE(c1, 0u);
  Data d = read_data(db, c1);
  // 1200 characters are cut to CONSTRUCT_TEXT_MAX, 999, without failing the store.
  EXPECT_EQ(d.text, std::string(999, 'L'));
  EXPECT_EQ(d.nesting, 2);
  construct_nesting = 0;

  std::string out;
  // Line 0 and column 0 store nothing and give back the previous construct.
  out = capture([&] { EXPECT_EQ(commonst_store_construct(db, info("X", "X", 0, 1, a, c1), 1), c1); });
  EXPECT_NE(out.find("158"), std::string::npos);
  out = capture([&] { EXPECT_EQ(commonst_store_construct(db, info("X", "X", 2, 0, a, c1), 1), c1); });
  EXPECT_NE(out.find("159"), std::string::npos);
  // The same position again: message 154 in mode 1, silence in mode 0.
  out = capture([&] { EXPECT_EQ(commonst_store_construct(db, info("X", "X", 1, 8, a, c1), 1), c1); });
  EXPECT_NE(out.find("ERROR 154: A second construct at line 1 column 8"), std::string::npos) << out;
  uint32_t c2 = commonst_store_construct(db, info("unknown", "?", 2, 1, a, c1), COMMONST_STORE_CHAIN);
  ASSERT_NE(c2, c1);
  EXPECT_EQ(first_related(db, ConstructModel.hasNext, a), c1);
  EXPECT_EQ(first_related(db, ConstructModel.hasNext, c1), c2);
  uint32_t type = db_find(db, ConstructModel.ConstructType, "unknown 1", nullptr, 0);
  // Besides its own construct type, the type name "unknown" is tied to the SystemInfo record
  // UNKNOWN.
  uint32_t unknown = db_find(db, ConstructModel.SystemInfo, "UNKNOWN", nullptr, 0);
  EXPECT_EQ(db_isrel(db, ConstructModel.are, unknown, type), 2);
  // A pending construct (mode 0) is chained in order by the next chained one.
  uint32_t p = commonst_store_construct(db, info("DATA", "D", 3, 1, a, c2), COMMONST_FIND_PENDING);
  EXPECT_EQ(p, c2);
  out = capture([&] { EXPECT_EQ(commonst_store_construct(db, info("DATA", "D", 3, 1, a, c2), 0), c2); });
  EXPECT_EQ(out, "");
  // The previous construct is still c2, because the pending one has not been chained. This store
  // first chains what is pending and then itself: c2, c3, c4.
  uint32_t c4 = commonst_store_construct(db, info("STOP", "S", 4, 1, a, c2), COMMONST_STORE_CHAIN);
  uint32_t c3 = db_find(db, ConstructModel.Construct, "3 1 1 0 1", nullptr, 0);
  EXPECT_EQ(first_related(db, ConstructModel.hasNext, c2), c3);
  EXPECT_EQ(first_related(db, ConstructModel.hasNext, c3), c4);
  // No line record for the line.
  out = capture([&] { EXPECT_EQ(commonst_store_construct(db, info("Q", "Q", 9, 1, a, c4), 1), c4); });
  EXPECT_NE(out.find("ERROR 155: No line record for line 9 of file code 1"), std::string::npos) << out;
}

TEST_F(Store, CopybookConstructsAndExpansions) {
  uint32_t prog = source("p.cbl");
  int16_t pcode = 1;
  ASSERT_EQ(commonst_line_record(db, 1, 1, lines), 1);
  ConstructInfo i = info("MOVE", "MOVE A TO B", 1, 8, prog, 0);
  i.program_code = pcode;
  uint32_t c1 = commonst_store_construct(db, i, COMMONST_STORE_CHAIN);
  ASSERT_NE(c1, 0u);
  // A copybook read inside the program.
  char saved[20];
  // Registering the copybook makes its code the current one. The including program's code is kept
  // aside here and put back at the end.
  strcpy(saved, current_file_code);
  int16_t reuse = 1;
  ASSERT_NE(commonst_source_file(db, "c.cpy", 0, nullptr, &reuse), 0u);
  EXPECT_STREQ(current_file_code, "2");
  ASSERT_EQ(commonst_line_record(db, 1, 1, lines), 1);
  ConstructInfo j = info("ADD", "ADD 1 TO X", 1, 12, prog, c1);
  // Set by hand because info has just read the copybook's code 2 from the global, while the
  // construct belongs to the program with code 1.
  j.file_code = 1;
  j.copybook_code = 2;
  j.program_code = pcode;
  j.instance = 1;
  uint32_t e = commonst_store_construct(db, j, COMMONST_STORE_CHAIN);
  // One call stores two records. The copybook's own has a position key with first code 0; the
  // expansion has a range key made of the instance 1, the program code 1 and the copybook code 2.
  // A second copy of the book in the same program would differ in the instance: "1 12 2 1 2".
  uint32_t own = db_find(db, ConstructModel.Construct, "1 12 1 0 2", nullptr, 0);
  uint32_t expansion = db_find(db, ConstructModel.Construct, "1 12 1 1 2", nullptr, 0);
  ASSERT_NE(own, 0u);
  ASSERT_NE(expansion, 0u);
  // The expansion is what the caller gets back and what enters the program's chain. Its text is
  // empty; the text stays with the copybook's own construct, which isExpandedTo leads to.
  EXPECT_EQ(e, expansion);
  EXPECT_EQ(db_isrel(db, ConstructModel.isExpandedTo, own, expansion), 2);
  EXPECT_EQ(read_data(db, expansion).text, "");
  EXPECT_EQ(first_related(db, ConstructModel.hasNext, c1), expansion);
  strcpy(current_file_code, saved);
}

TEST_F(Store, MarkerAndRepository) {
  // The store opens the repository itself in this test, so the session of SetUp is closed first.
  commonst_close_repository(s);
  s = nullptr;
  RepoSession *cell = nullptr;
  DB_HANDLE *h = commonst_open_repository(&cell, "rep");
  ASSERT_NE(h, nullptr);
  // The first call clears the marker; the second finds none held and must do nothing, without a
  // message.
  std::string out = capture([&] {
    commonst_end_update();
    commonst_end_update();
  });
  EXPECT_EQ(out, "");
  // This also prepares the next step: the marker stays set, so the second open is refused with
  // 214.
  EXPECT_EQ(db_inuse(h, 1), 1);  // cleared once: it can be set again
  // A second open finds the marker set.
  RepoSession *other = nullptr;
  out = capture([&] { EXPECT_EQ(commonst_open_repository(&other, "rep"), nullptr); });
  EXPECT_NE(out.find("ERROR 214: "), std::string::npos) << out;
  EXPECT_NE(other, nullptr);  // the session stays in the cell
  // After a refusal because of the marker the caller still owns the session in the cell and has to
  // close it. The other failures below leave the cell null.
  access_close(other);
  EXPECT_EQ(db_inuse(h, 0), 1);
  kp_maxsev = 0;
  access_close(cell);
  // The cell still holds the pointer of the session just closed, so the check after this call also
  // shows that a failed open overwrites it.
  out = capture([&] { EXPECT_EQ(commonst_open_repository(&cell, "missing"), nullptr); });
  EXPECT_NE(out.find("ERROR 656: Cannot open repository missing: "), std::string::npos) << out;
  EXPECT_EQ(cell, nullptr);
  // A construct database without the construct model: refused, and not left marked.
  RepoSession *bare = access_create("bare", "bareDB", 100);
  ASSERT_NE(bare, nullptr);
  access_close(bare);
  // The repository stays, but its construct database is replaced by a plain one that holds none of
  // the record types of the construct model.
  std::filesystem::remove("bareDB.mdb");
  DB_HANDLE *plain = db_create("bareDB", 100);
  ASSERT_NE(plain, nullptr);
  db_close(plain);
  kp_maxsev = 0;
  out = capture([&] { EXPECT_EQ(commonst_open_repository(&cell, "bare"), nullptr); });
  EXPECT_NE(out.find("ERROR 656: Cannot open repository bare: "), std::string::npos) << out;
  EXPECT_EQ(cell, nullptr);
  plain = db_open("bareDB");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(db_inuse(plain, 1), 1);  // the marker was clear
  EXPECT_EQ(db_inuse(plain, 0), 1);
  db_close(plain);
  kp_maxsev = 0;
  // TearDown closes s, so the test hands back an open session.
  s = access_open("rep");
  db = s->construct;
}

TEST_F(Store, ALoadsCachedPagesAreWrittenBeforeTheMarkIsCleared) {
  commonst_close_repository(s);
  s = nullptr;
  const struct {
    const char *buffercount;  // null: unset
    bool cache;               // the load's handle has a page cache
    // Each round loads a different name into the same repository; a repeated one would be refused
    // as already loaded.
    const char *source;
  } cases[] = {{nullptr, false, "a.src"}, {"0", false, "b.src"}, {"3", true, "c.src"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    if (c.buffercount) setenv("BUFFERCOUNT", c.buffercount, 1);
    RepoSession *cell = nullptr;
    DB_HANDLE *h = commonst_open_repository(&cell, "rep");
    // The variable counts when the handle is opened. Removing it at once keeps it from affecting
    // the sessions opened later in the round.
    if (c.buffercount) unsetenv("BUFFERCOUNT");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->cache != nullptr, c.cache);
    int16_t reuse = 0;
    uint32_t file = commonst_source_file(h, c.source, 0, nullptr, &reuse);
    ASSERT_NE(file, 0u);
    ASSERT_EQ(commonst_line_record(h, 1, 1, lines), 1);
    ConstructInfo i = info("MOVE", "MOVE A TO B.", 1, 8, file, 0);
    ASSERT_NE(commonst_store_construct(h, i, COMMONST_STORE_CHAIN), 0u);
    commonst_end_update();
    EXPECT_EQ(h->cache != nullptr, c.cache);  // the cache BUFFERCOUNT asked for stays
    // Before the loading session is closed, the file holds what the load stored.
    RepoSession *other = access_open("rep");
    ASSERT_NE(other, nullptr);
    uint32_t stored = db_find(other->construct, ConstructModel.SourceFile, c.source, nullptr, 0);
    EXPECT_NE(stored, 0u);
    EXPECT_NE(first_related(other->construct, ConstructModel.hasNext, stored), 0u);
    access_close(other);
    access_close(cell);
    commonst_store_construct(nullptr, ConstructInfo{}, 0);
    kp_otrim(lines, "9999999999");
    kp_otrim(pending, "9999999999");
  }
  s = access_open("rep");
  db = s->construct;
}

TEST_F(Store, RelateOnceAndChecked) {
  uint32_t a = source("a.src");
  uint32_t t = db_find(db, ConstructModel.FileType, "COBOL", nullptr, 0);
  // Registering the source has already related it to its file type, so the answer is 2 for an
  // existing relationship. The next two calls show both answers: 1 when the relationship is made,
  // 2 when it is found.
  EXPECT_EQ(commonst_relate_once(db, ConstructModel.identifies, t, a), 2);
  uint32_t x = db_store(db, ConstructModel.Literal, "L1", nullptr, 0);
  EXPECT_EQ(commonst_relate_once(db, ConstructModel.hasNext, a, x), 1);
  EXPECT_EQ(commonst_relate_once(db, ConstructModel.hasNext, a, x), 2);
  // Record number 0 stands for no record. The failure is reported twice, first with the reason and
  // the call-site number 42, then with the relationship that was lost, and the result is 0 so that
  // the load can go on.
  std::string out = capture([&] { EXPECT_EQ(commonst_relate_checked(db, ConstructModel.hasNext, a, 0, 7, 42), 0); });
  EXPECT_NE(out.find("654: Internal error: second record 0 missing (call 42)"), std::string::npos) << out;
  EXPECT_NE(out.find("652: Cannot relate"), std::string::npos) << out;
  EXPECT_NE(out.find("NULL NAME"), std::string::npos) << out;
  out = capture([&] { EXPECT_EQ(commonst_store_checked(db, nullptr, "k", nullptr, 0, 7, 9), 0u); });
  EXPECT_NE(out.find("659"), std::string::npos);
  out = capture([&] { EXPECT_EQ(commonst_find_checked(db, ConstructModel.Literal, "none", nullptr, 0, 7, 9), 0u); });
  EXPECT_NE(out.find("662: Literal none not found"), std::string::npos) << out;
}

TEST_F(Store, Literals) {
  struct {
    // Outer quotes go and a doubled quote inside becomes one, but text without outer quotes keeps
    // its doubled quotes. A hexadecimal literal loses its X and keeps its digits as text: X'0A' is
    // stored as the two characters 0A. A missing end quote is accepted, blanks at both ends are
    // dropped, and a literal with nothing left stores no record.
    const char *text, *stored;
  } cases[] = {{"'IT''S'", "IT'S"}, {"X'0A'", "0A"}, {"x\"41\"", "41"}, {"'ABC", "ABC"}, {"  ", nullptr},
               {"''", nullptr},      {"IT''S", "IT''S"}, {"' PAD '", "PAD"}, {"`A``B`", "A`B"}};
  for (const auto &c : cases) {
    uint32_t rec = commonst_store_literal(db, c.text);
    if (!c.stored) {
      EXPECT_EQ(rec, 0u) << c.text;
      continue;
    }
    EXPECT_EQ(rec, db_find(db, ConstructModel.Literal, c.stored, nullptr, 0)) << c.text;
    EXPECT_NE(rec, 0u) << c.text;
    EXPECT_EQ(commonst_store_literal(db, c.text), rec) << c.text;  // found the second time
  }
  // A text of 150 characters is stored in full and found under its whole length.
  std::string longtext = "'" + std::string(150, 'Q') + "'";
  uint32_t rec = commonst_store_literal(db, longtext.c_str());
  EXPECT_NE(rec, 0u);
  EXPECT_EQ(rec, db_find(db, ConstructModel.Literal, std::string(150, 'Q').c_str(), nullptr, 0));
}

// Records found or stored by key once are taken again while they are what a search finds, and
// searched for again once removed, renamed into another type's key or replaced in their slot.
TEST_F(Store, RecordsFoundAgainAreTheOnesASearchFinds) {
  VeltModel &m = ConstructModel;
  // Searches the database directly, without the store's operations, and so gives the answer their
  // results are measured against.
  auto find = [&](DB_TYPE *t, const char *k) { return db_find(db, t, k, nullptr, 0); };
  uint32_t a = commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-A", nullptr, 0);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-A", nullptr, 0), a);
  // The same key in another type is another record.
  uint32_t other = commonst_find_or_store(db, m.UnqualifiedProgram, "ITEM-A", nullptr, 0);
  ASSERT_NE(other, 0u);
  EXPECT_NE(other, a);
  EXPECT_EQ(commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-A", nullptr, 0), a);
  // Removed, then another record in its place: the key is stored anew.
  uint32_t lit = commonst_store_literal(db, "'TEXT'");
  ASSERT_EQ(lit, find(m.Literal, "TEXT"));
  ASSERT_EQ(db_delete(db, m.UnqualifiedDataField, "ITEM-A"), 1);
  ASSERT_EQ(db_delete(db, m.Literal, "TEXT"), 1);
  // The new record may take the place that ITEM-A had. A record number remembered for ITEM-A would
  // then lead to ITEM-B, so the store has to check what it remembers before it uses it.
  uint32_t b = db_store(db, m.UnqualifiedDataField, "ITEM-B", nullptr, 0);
  uint32_t a2 = commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-A", nullptr, 0);
  EXPECT_NE(a2, 0u);
  EXPECT_NE(a2, b);
  EXPECT_EQ(a2, find(m.UnqualifiedDataField, "ITEM-A"));
  uint32_t lit2 = commonst_store_literal(db, "'TEXT'");
  EXPECT_NE(lit2, 0u);
  EXPECT_EQ(lit2, find(m.Literal, "TEXT"));
  // A key that a longer one begins with, and the longer one, are two records.
  uint32_t p = commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM", nullptr, 0);
  uint32_t q = commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-AB", nullptr, 0);
  EXPECT_EQ(p, find(m.UnqualifiedDataField, "ITEM"));
  EXPECT_EQ(q, find(m.UnqualifiedDataField, "ITEM-AB"));
  EXPECT_EQ(commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM", nullptr, 0), p);
  EXPECT_EQ(commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-A", nullptr, 0), a2);
  EXPECT_EQ(commonst_find_or_store(db, m.UnqualifiedDataField, "ITEM-AB", nullptr, 0), q);
}

TEST_F(Store, PlaceholdersAndProgramFiles) {
  VeltModel &m = ConstructModel;
  uint32_t cbl = db_store(db, m.SourceFile, "PROG.CBL", nullptr, 0);
  uint32_t cob = db_store(db, m.SourceFile, "prog2.COB", nullptr, 0);
  // The name is given without an extension and in lower case, and both spellings are found:
  // PROG.CBL in upper case and prog2.COB in mixed case.
  EXPECT_EQ(commonst_find_program_file(db, "prog"), cbl);
  EXPECT_EQ(commonst_find_program_file(db, "prog2"), cob);
  // No source fits, so a record is made under the name as given and marked as missing. The second
  // call finds that same record.
  uint32_t missing = commonst_find_program_file(db, "prog3");
  EXPECT_EQ(missing, db_find(db, m.SourceFile, "prog3", nullptr, 0));
  EXPECT_TRUE(commonst_is_missing(db, missing));
  EXPECT_EQ(commonst_find_program_file(db, "prog3"), missing);
  EXPECT_EQ(commonst_find_program_file(db, nullptr), 0u);

  // PROG1 was referred to before its source arrived: the new record takes its relationships.
  uint32_t placeholder = commonst_find_or_store_missing(db, m.SourceFile, "PROG1", nullptr, 0);
  uint32_t caller = db_store(db, m.Literal, "CALLER", nullptr, 0);
  ASSERT_EQ(db_relate(db, m.hasNext, caller, placeholder), 1);
  uint32_t fresh = source("PROG1.CBL");
  EXPECT_EQ(commonst_merge_placeholder(db, "COPY1.CPY", fresh), 0);
  // The placeholder is found by the name without its extension: PROG1.CBL leads to PROG1. Its
  // relationships move to the new record and it is deleted, so the same call further down finds
  // nothing to merge and gives 0.
  EXPECT_EQ(commonst_merge_placeholder(db, "PROG1.CBL", fresh), 1);
  EXPECT_EQ(db_find(db, m.SourceFile, "PROG1", nullptr, 0), 0u);
  EXPECT_EQ(db_isrel(db, m.hasNext, caller, fresh), 2);
  EXPECT_FALSE(commonst_is_missing(db, fresh));
  EXPECT_EQ(commonst_merge_placeholder(db, "PROG1.CBL", fresh), 0);
  std::string out = capture([&] { EXPECT_EQ(commonst_merge_placeholder(db, std::string(120, 'P').c_str(), fresh), 0); });
  EXPECT_NE(out.find("980"), std::string::npos);

  // A resolving find removes the mark; an unresolved name gets its record.
  EXPECT_EQ(commonst_find_or_store_resolving(db, m.SourceFile, "prog3", nullptr, 0), missing);
  EXPECT_FALSE(commonst_is_missing(db, missing));
  uint32_t u = commonst_relate_unresolved(db, m.Literal, caller, "NOWHERE", m.references);
  EXPECT_EQ(u, db_find(db, m.UnresolvedObject, "NOWHERE", nullptr, 0));
  EXPECT_EQ(db_isrel(db, m.references, caller, u), 2);
}

TEST_F(Store, SectionsParagraphsSchedules) {
  VeltModel &m = ConstructModel;
  uint32_t prog = db_store(db, m.Program, "P1", nullptr, 0);
  char code[20];
  uint32_t s1 = commonst_store_section(db, "MAIN-SECTION", code, sizeof code, prog);
  EXPECT_STREQ(code, "1");
  uint32_t s2 = commonst_store_section(db, "OTHER-SECTION", code, sizeof code, prog);
  EXPECT_STREQ(code, "2");
  EXPECT_EQ(db_isrel(db, m.isGranted, s2, db_find(db, m.SectionCode, "2", nullptr, 0)), 2);
  EXPECT_EQ(db_isrel(db, m.declares, prog, s1), 2);
  uint32_t para = commonst_store_paragraph(db, "P-100", prog);
  EXPECT_EQ(db_isrel(db, m.declares, prog, para), 2);
  uint32_t job = commonst_store_schedule(db, "NIGHTLY", code, sizeof code);
  // Schedules have a counter of their own: the code is 1 again although two sections have been
  // numbered.
  EXPECT_STREQ(code, "1");
  EXPECT_EQ(db_isrel(db, m.isGranted, job, db_find(db, m.ScheduleCode, "1", nullptr, 0)), 2);

  // With the Section counter at its limit the section is stored and returned, but not declared.
  uint8_t full[2] = {0xFF, 0x7F};  // 32767
  ASSERT_NE(db_modify(db, db_find(db, m.LastCode, "Section", nullptr, 0), full), 0u);
  uint32_t s3 = 0;
  std::string out = capture([&] { s3 = commonst_store_section(db, "LAST-SECTION", code, sizeof code, prog); });
  EXPECT_NE(out.find("981"), std::string::npos) << out;
  ASSERT_NE(s3, 0u);
  EXPECT_EQ(s3, db_find(db, m.Section, "LAST-SECTION", nullptr, 0));
  // An empty code tells the caller that no number was given, although the section record itself
  // exists.
  EXPECT_STREQ(code, "");
  EXPECT_NE(db_isrel(db, m.declares, prog, s3), 2);
}

TEST_F(Store, AssignNamesOfAProgramAndItsCallees) {
  VeltModel &m = ConstructModel;
  auto construct = [&](const char *key, const char *text) {
    // Lays out construct data by hand: 10 zero bytes for the lines and the nesting, the text, then
    // its terminator and the two zero bytes that follow it.
    std::vector<uint8_t> d(10 + strlen(text) + 3, 0);
    memcpy(&d[10], text, strlen(text));
    return db_store(db, m.Construct, key, d.data(), static_cast<int16_t>(d.size()));
  };
  uint32_t p1 = db_store(db, m.Program, "P1", nullptr, 0);
  uint32_t p2 = db_store(db, m.Program, "P2", nullptr, 0);
  uint32_t d1 = construct("1 8 1 0 1", "FD F1");
  // The words after ASSIGN are entered in upper case without the closing period, TO among them,
  // and UT-S-INFILE is reduced to INFILE. The statement of the other program has no TO and must
  // work as well.
  uint32_t s1 = construct("2 8 1 0 1", "select f1 assign to UT-S-INFILE   other.");
  uint32_t d2 = construct("1 8 1 0 2", "FD F2");
  uint32_t s2 = construct("2 8 1 0 2", "SELECT F2 ASSIGN OUTFILE.");
  ASSERT_EQ(db_relate(db, m.defines, p1, d1), 1);
  ASSERT_EQ(db_relate(db, m.references, s1, d1), 1);
  ASSERT_EQ(db_relate(db, m.defines, p2, d2), 1);
  ASSERT_EQ(db_relate(db, m.references, s2, d2), 1);
  // P1 calls X, whose instance is P2; P2 calls Y, whose instance is P1 again.
  uint32_t x = db_store(db, m.UnqualifiedProgram, "X", nullptr, 0);
  uint32_t y = db_store(db, m.UnqualifiedProgram, "Y", nullptr, 0);
  ASSERT_EQ(db_relate(db, m.isCalledBy, x, p1), 1);
  ASSERT_EQ(db_relate(db, m.hasInstances, x, p2), 1);
  ASSERT_EQ(db_relate(db, m.isCalledBy, y, p2), 1);
  // This closes a circle of calls, so the collection has to notice programs it has already visited
  // in order to end.
  ASSERT_EQ(db_relate(db, m.hasInstances, y, p1), 1);
  KP_TREE names = kp_tinit();
  commonst_collect_assign_names(db, p1, names, 1);
  std::vector<std::pair<std::string, uint32_t>> got;
  for (KP_TNODE *n = kp_tfirst(names); n; n = kp_tnext(n)) {
    uint32_t k;
    // The tree keeps the record number as four raw bytes, so it is copied out instead of being
    // read through a cast pointer.
    memcpy(&k, n->data, 4);
    got.emplace_back(n->key, k);
  }
  kp_tdestroy(names);
  // The names come in key order whatever order they were entered in. Each leads to the FD
  // construct the program defines, not to the SELECT statement that names the file.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"INFILE", d1}, {"OTHER", d1}, {"OUTFILE", d2}, {"TO", d1}}));
}

TEST_F(Store, PositionStack) {
  KP_INPUT in{};
  for (int32_t i = 1; i <= 3; ++i) {
    // The three pushes save the start and end pairs 10 and 15, 20 and 25, 30 and 35.
    in.saved.offset = i * 10;  // s1..s3
    in.offset = i * 10 + 4;    // e = offset + 1
    commonst_position_stack(nullptr, &in, COMMONST_POS_PUSH);
  }
  KP_PIB *none = nullptr;  // a bad parser counts as holding a lookahead token
  // With a lookahead token on top, the pair 30 and 35 is passed over and the token before it
  // counts as the current one: its start is 20 and the previous start is 10.
  EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_START), 20);
  EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_PREV_START), 10);
  EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_END), 25);
  EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_PREV_END), 15);
  // The pop gives the end of the current token and removes an entry, so the same command then
  // gives 15, the end of the token before.
  EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_POP_END), 25);
  EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_POP_END), 15);
  std::string out = capture([&] {
    // A push without a stream and a command one above the last known, 1506, are both reported and
    // give 0.
    EXPECT_EQ(commonst_position_stack(none, nullptr, COMMONST_POS_PUSH), 0);
    EXPECT_EQ(commonst_position_stack(none, nullptr, 1507), 0);
  });
  EXPECT_NE(out.find("161"), std::string::npos);
  EXPECT_NE(out.find("162: Internal error: unknown token position command 1507"), std::string::npos) << out;
}

}  // namespace
