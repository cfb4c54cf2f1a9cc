// Loader driver: option parsing, the per-file loop over names, wildcards and list files, the
// program's directory and name, and command-line splitting.
#include "commonml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commonld.h"
#include "loader.h"
#include "platform/plat_proc.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"

namespace {

// Serves as argv[0] of the parsed command lines, so the driver derives its directory and name from
// it: the tests then expect program_name "testldr", kp_pdfdir equal to TEV_BIN_DIR plus a slash,
// and loader.msg to be found there.
const std::string kProgram = std::string(TEV_BIN_DIR) + "/testldr";

// A temporary directory, removed with its files at the end.
struct TempDir {
  std::string path;
  TempDir() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/commonml_testXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name, const std::string &text = "X.\n") const {
    std::string p = path + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the text is written and
    // the file closed before the path is returned.
    std::ofstream(p) << text;
    return p;
  }
};

// Runs the option parser on the arguments after the program name, capturing its output.
struct Parse {
  // Owns the characters that argv points into, so it must live, unchanged, as long as argv is in
  // use.
  std::vector<std::string> words;
  std::vector<char *> argv;
  FileListSpec *spec = nullptr;
  std::string out;
  explicit Parse(std::vector<std::string> args) : words(std::move(args)) {
    // The program name goes in before any pointer is taken; inserting afterwards would move the
    // strings and leave argv dangling.
    words.insert(words.begin(), kProgram);
    for (auto &w : words) argv.push_back(w.data());
    // The terminating null is not counted: the parser gets words.size() as argc, and argv[argc] is
    // null as in main.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    spec = commonml_parse_options(static_cast<int>(words.size()), argv.data());
    // Text still held in the stdio buffer has to reach the captured descriptor before it is read
    // back.
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  }
  // The spec is owned here and outlives the file loop that reads it. After a stopped parse the
  // pointer is null.
  ~Parse() { kp_freemem(spec); }
  // Argument indexes of a name spec.
  std::vector<int> names() const {
    // Stays empty for a null spec and for a list-file spec; otherwise the index bytes are read up
    // to the 0 that ends them.
    std::vector<int> v;
    if (spec && spec[0] == COMMONML_NAMES)
      for (const uint8_t *p = spec + 1; *p; ++p) v.push_back(*p);
    return v;
  }
};

// The driver keeps its options in globals, so they are emptied on both sides of each test. The
// working directory is saved because some tests change into a temporary one.
class Driver : public testing::Test {
 protected:
  void SetUp() override {
    commonml_reset();
    getcwd(cwd, sizeof cwd);
  }
  void TearDown() override {
    commonml_reset();
    // By now the test body's TempDir has been destroyed, so a test that changed into it leaves the
    // process in a removed directory until this call.
    chdir(cwd);
  }
  char cwd[4096];
};

struct OptionCase {
  std::vector<std::string> args;
  bool runs;             // a spec comes back
  // Looked for as a substring, so a row may give just the start of a message; an empty string
  // demands that nothing at all is printed.
  const char *output;    // expected in the output ("" when nothing is printed)
  const char *type;      // file_type afterwards (runs only)
  int16_t level;         // kp_msglevel afterwards (runs only)
};

// Rows worth knowing before changing the parser: a value option takes the next word even if it
// starts with '-' (-type -FILE gives the type "-FILE"); -M without digits means level 0, while no
// -M leaves 3; the last -M wins and -SYNTAX may be repeated, but a second -K, -TYPE or -REPOS
// stops the run. A path starting with '/' is a source name, and the 257-character type is one over
// COMMONML_TYPE_MAX.
const OptionCase kOptionCases[] = {
    {{"-t", "COBOL", "a.cbl"}, true, "", "COBOL", 3},
    {{"-TYPE", "COBOL", "a.cbl"}, true, "", "COBOL", 3},
    {{"-TX", "cobol", "a.cbl"}, true, "", "cobol", 3},
    {{"-type", "-FILE", "a.cbl"}, true, "", "-FILE", 3},
    {{"-M12", "-SYNTAX", "a.cbl"}, true, "", "", 12},
    {{"-M", "-SYNTAX", "a.cbl"}, true, "", "", 0},
    {{"-M5", "-m7", "-SYNTAX", "a.cbl"}, true, "", "", 7},
    {{"-SYNTAX", "-SYNTAX", "a.cbl"}, true, "", "", 3},
    {{"-OUTPUT", "out.lst", "-SYNTAX", "a.cbl"}, true, "INFO 59: Option -OUTPUT is ignored: out.lst", "", 3},
    {{"/src/prog.cbl", "-SYNTAX"}, true, "", "", 3},
    {{"-M1A", "-SYNTAX", "a.cbl"}, false, "ERROR 63: Option -M1A:", "", 3},
    {{"-HELP"}, false, "INFO 61: Usage: testldr ", "", 3},
    {{}, false, "INFO 61: Usage: testldr ", "", 3},
    {{"-SYNTAX"}, false, "ERROR 56: Nothing to load", "", 3},
    {{"a.cbl"}, false, "ERROR 57: A file type is required", "", 3},
    {{"a.cbl", "-TYPE"}, false, "ERROR 57: A file type is required", "", 3},
    {{"-K", "-K", "-SYNTAX", "a.cbl"}, false, "ERROR 52: Option -K is given more than once", "", 3},
    {{"-t", "A", "-type", "B", "a.cbl"}, false, "ERROR 52: Option -TYPE is given more than once", "", 3},
    {{"-REPOS", "r1", "-R", "r2"}, false, "ERROR 52: Option -R is given", "", 3},
    {{"-REPOS"}, false, "ERROR 54: Missing file name after option -REPOS", "", 3},
    {{"-LOG"}, false, "ERROR 54: Missing file name after option -LOG", "", 3},
    {{"-USER"}, false, "ERROR 54: Missing owner name after option -USER", "", 3},
    {{"-FILE"}, false, "ERROR 54: Missing file name after option -FILE", "", 3},
    {{"-debug"}, false, "ERROR 53: Option -debug is not supported", "", 3},
    {{"-Ver"}, false, "ERROR 53: Option -Ver is not supported", "", 3},
    {{"-q"}, false, "ERROR 53: Option -q is not supported", "", 3},
    {{"-zap"}, false, "ERROR 50: Unknown option -ZAP", "", 3},
    {{"-"}, false, "ERROR 50: Unknown option -\n", "", 3},
    {{"-FILE", "l.lst", "a.cbl"}, false, "ERROR 55: Source names and a -FILE", "", 3},
    {{"a.cbl", "-FILE", "l.lst"}, false, "ERROR 55: Source names and a -FILE", "", 3},
    {{"-FILE", "a.lst", "-F", "b.lst"}, false, "ERROR 52: Option -F is given", "", 3},
    {{"-TYPE", std::string(257, 'T'), "a.cbl"}, false, "ERROR 984: A -TYPE value longer than 256 characters is refused", "", 3},
};

TEST_F(Driver, OptionTable) {
  for (const OptionCase &c : kOptionCases) {
    std::string label;
    // Cut to 20 characters so that the 257-character type does not flood the failure message.
    for (const auto &a : c.args) label += a.substr(0, 20) + " ";
    SCOPED_TRACE(label);
    Parse p(c.args);
    EXPECT_EQ(p.spec != nullptr, c.runs);
    if (*c.output)
      EXPECT_NE(p.out.find(c.output), std::string::npos) << p.out;
    else
      EXPECT_EQ(p.out, "");
    if (c.runs) {
      EXPECT_STREQ(file_type, c.type);
      EXPECT_EQ(kp_msglevel, c.level);
    }
    // Without this, a row's values would leak into the next one, for example level 12 from -M12
    // into a row that expects the default 3.
    commonml_reset();
  }
}

TEST_F(Driver, OptionValuesAndDefaults) {
  // Without -REPOS the repository comes from this variable; once it is unset, the second block
  // expects the literal text "ZTR", and the third expects -REPOS to supply the value.
  setenv("ZTR", "/tmp/envrepo", 1);
  {
    Parse p({"-TYPE", "COBOL", "-USER", "DEV", "-K", "a.cbl", "-SYNTAX", "b.cbl"});
    ASSERT_NE(p.spec, nullptr);
    // Indexes count from the program name at 0: -TYPE 1, COBOL 2, -USER 3, DEV 4, -K 5, a.cbl 6,
    // -SYNTAX 7, b.cbl 8. Option values are not taken as sources.
    EXPECT_EQ(p.names(), (std::vector<int>{6, 8}));
    EXPECT_STREQ(owner, "DEV");
    EXPECT_EQ(flag_k, 1);
    EXPECT_EQ(syntax_only, 1);
    EXPECT_STREQ(repository, "/tmp/envrepo");
    EXPECT_STREQ(program_name, "testldr");
    EXPECT_EQ(std::string(kp_pdfdir), std::string(TEV_BIN_DIR) + "/");
    EXPECT_GT(kp_msgmax, 0);  // loader.msg was loaded from beside the program
  }
  commonml_reset();
  unsetenv("ZTR");
  {
    Parse p({"-SYNTAX", "a.cbl"});
    EXPECT_STREQ(repository, "ZTR");
  }
  commonml_reset();
  {
    Parse p({"-REPOS", "/tmp/r", "-SYNTAX", "-FILE", "list.lst"});
    ASSERT_NE(p.spec, nullptr);
    EXPECT_EQ(p.spec[0], COMMONML_LIST);
    // The path starts right after the marker byte.
    EXPECT_STREQ(reinterpret_cast<char *>(p.spec + 1), "list.lst");
    EXPECT_STREQ(repository, "/tmp/r");
  }
}

TEST_F(Driver, LogOptionAppendsToItsFile) {
  TempDir dir;
  std::string log = dir.file("run.log", "earlier\n");
  {
    Parse p({"-LOG", log, "-OUTPUT", "o", "-SYNTAX", "a.cbl"});
    ASSERT_NE(p.spec, nullptr);
    // The INFO 59 line for -OUTPUT must go to the log instead of standard output.
    EXPECT_EQ(p.out, "");
    EXPECT_NE(kp_logfp, stdout);
  }
  // Lets go of the log file, so its text is complete on disk before it is read below.
  commonml_reset();
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "earlier\nINFO 59: Option -OUTPUT is ignored: o\n");
  {
    Parse p({"-LOG", log, "-LOG", log, "a.cbl"});
    EXPECT_EQ(p.spec, nullptr);
  }
}

TEST_F(Driver, TooManySourceNames) {
  std::vector<std::string> args{"-SYNTAX"};
  // An index is stored in one byte. With -SYNTAX at index 1, 254 names fill indexes 2 to 255, the
  // largest value that fits; one more name would need 256.
  for (int i = 0; i < 254; ++i) args.push_back("f" + std::to_string(i));
  {
    Parse p(args);
    ASSERT_NE(p.spec, nullptr);
    EXPECT_EQ(p.names().size(), 254u);
    EXPECT_EQ(p.names().back(), 255);
  }
  commonml_reset();
  args.push_back("one-more");
  Parse p(args);
  EXPECT_EQ(p.spec, nullptr);
  EXPECT_NE(p.out.find("ERROR 983: Too many source names: one-more"), std::string::npos) << p.out;
}

// The file loop with mode 444: the callback sees every name the loop takes.
std::vector<std::string> seen;
// Filled in step with seen: entry i is the value loader_source_dir had while the callback ran for
// name i.
std::vector<std::string> seen_dirs;
int16_t record(const char *name) {
  seen.push_back(name);
  seen_dirs.push_back(loader_source_dir);
  return 1;
}

// Parses the arguments, then runs the loop over the resulting spec in call mode. The parsed
// arguments last only for the constructor, so the names survive as the copies in seen.
struct Loop {
  std::string out;
  int16_t result;
  Loop(std::vector<std::string> args) {
    seen.clear();
    seen_dirs.clear();
    // Parse ends its own capture before the next one starts, as googletest allows one capture of
    // standard output at a time. Output of the parser is therefore absent from out.
    Parse p(std::move(args));
    testing::internal::CaptureStdout();
    // The lexer and action functions can be null because COMMONML_CALL hands names to the callback
    // instead of loading them.
    result = commonml_load_files(COMMONML_CALL, p.spec, p.argv.data(), record, nullptr, nullptr);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  }
};

TEST_F(Driver, WildcardsWithADirectoryKeepIt) {
  TempDir dir;
  dir.file("p1.cbl");
  dir.file("p2.cbl");
  dir.file("q1.cbl");
  Loop run({"-SYNTAX", dir.path + "/p*.cbl", dir.path + "/q1.cbl"});
  EXPECT_EQ(run.result, 0);
  // commonml_find_first yields bare file names, so the loop has to put the pattern's directory
  // back in front. Compared as a set, since the order of matches is not fixed.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.begin() + 2),
            (std::set<std::string>{dir.path + "/p1.cbl", dir.path + "/p2.cbl"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], dir.path + "/q1.cbl");
  for (const auto &d : seen_dirs) EXPECT_EQ(d, dir.path + "/");
  // The end of the run released the program's files.
  EXPECT_EQ(program_name, nullptr);
  EXPECT_EQ(kp_pdfdir, nullptr);
  EXPECT_EQ(kp_msgmax, 0);
}

TEST_F(Driver, UnmatchedWildcardFailsTheRunAndTheLoopGoesOn) {
  TempDir dir;
  std::string a = dir.file("a.cbl");
  std::string b = dir.file("b.cbl");
  Loop run({"-SYNTAX", a, dir.path + "/none*.cbl", b});
  EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
  EXPECT_NE(run.out.find("ERROR 987: Cannot open " + dir.path + "/none*.cbl"), std::string::npos) << run.out;
  // The unmatched pattern alone makes the result 1, although both real names were still handed
  // over.
  EXPECT_EQ(run.result, 1);
}

TEST_F(Driver, AFailureIsNotHiddenByALaterSource) {
  // The start callback clears kp_maxsev, as the loaders do; the run still fails.
  seen.clear();
  Parse p({"-SYNTAX", "bad", "good"});
  auto start = [](const char *name) -> int16_t {
    // After "bad" leaves 8, the call for "good" sets the severity back to 0. The expected result
    // of 1 therefore holds only if the loop remembers the highest severity across sources.
    kp_maxsev = 0;
    seen.push_back(name);
    if (std::string(name) == "bad") kp_maxsev = 8;
    return 1;
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(commonml_load_files(COMMONML_CALL, p.spec, p.argv.data(), start, nullptr, nullptr), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, (std::vector<std::string>{"bad", "good"}));
}

TEST_F(Driver, ListFile) {
  TempDir dir;
  dir.file("w1.cbl");
  dir.file("w2.cbl");
  // Covers blank lines of spaces or tabs, a CR before the newline, and extra words after a name,
  // of which only the first counts. The five expected names are plain.cbl, two matches of w*.cbl,
  // the pattern with a directory, and sub/x.cbl.
  std::string list = dir.file("src.lst",
                              "\n   \n"
                              "plain.cbl and some words\r\n"
                              "\t\n"
                              "w*.cbl\n" +
                                  dir.path + "/w*.cbl\n"
                              "sub/x.cbl\n"
                              "\n\n");
  // A list-file pattern without a directory is expanded in the current directory, so the test has
  // to be there for w*.cbl to match.
  chdir(dir.path.c_str());
  Loop run({"-SYNTAX", "-FILE", list});
  ASSERT_EQ(seen.size(), 5u) << run.out;
  EXPECT_EQ(seen[0], "plain.cbl");
  EXPECT_EQ(std::set<std::string>(seen.begin() + 1, seen.begin() + 3), (std::set<std::string>{"w1.cbl", "w2.cbl"}));
  EXPECT_EQ(seen[3], dir.path + "/w*.cbl");  // a pattern with a directory is taken as it is
  EXPECT_EQ(seen[4], "sub/x.cbl");
  EXPECT_EQ(seen_dirs[4], "sub/");
  EXPECT_EQ(seen_dirs[0], "");
  EXPECT_EQ(run.result, 0);
}

TEST_F(Driver, ListFileFailures) {
  TempDir dir;
  chdir(dir.path.c_str());
  {
    Loop run({"-SYNTAX", "-FILE", dir.path + "/missing.lst"});
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(run.out.find("ERROR 987: Cannot open " + dir.path + "/missing.lst"), std::string::npos);
    EXPECT_EQ(run.result, 1);
  }
  commonml_reset();
  {
    // A directory can be opened for reading on POSIX systems, so it needs its own check and
    // message, 985 instead of 987.
    Loop run({"-SYNTAX", "-FILE", dir.path});
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(run.out.find("ERROR 985: " + dir.path + " is a directory or not a regular file"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.result, 1);
  }
  commonml_reset();
  {
    // The 300-character name is dropped whole: no piece of it may turn up as a further name, and
    // c.cbl on the next line must still be read.
    std::string list = dir.file("l.lst", "a.cbl\nnothing*.cbl\nb.cbl\n" + std::string(300, 'n') + "\nc.cbl\n");
    Loop run({"-SYNTAX", "-FILE", list});
    EXPECT_EQ(seen, (std::vector<std::string>{"a.cbl", "b.cbl", "c.cbl"}));
    EXPECT_NE(run.out.find("ERROR 987: Cannot open nothing*.cbl"), std::string::npos);
    EXPECT_EQ(run.result, 1);
  }
  commonml_reset();
  {
    // Here a second word follows the overlong name; "x" must not be taken for a source either.
    std::string list = dir.file("m.lst", "a.cbl\n" + std::string(300, 'n') + " x\nc.cbl\n");
    Loop run({"-SYNTAX", "-FILE", list});
    EXPECT_EQ(seen, (std::vector<std::string>{"a.cbl", "c.cbl"}));
    EXPECT_NE(run.out.find("WARNING 980: A name longer than 255 characters is refused"), std::string::npos) << run.out;
  }
}

TEST_F(Driver, LongSourceNameIsRefused) {
  // 5 + 260 = 265 characters, over the limit of 255.
  std::string name = "/tmp/" + std::string(260, 'x');
  Loop run({"-SYNTAX", name, "b.cbl"});
  EXPECT_EQ(seen, std::vector<std::string>{"b.cbl"});
  EXPECT_NE(run.out.find("WARNING 980: A name longer than 255 characters is refused:"), std::string::npos);
  EXPECT_NE(run.out.find("/tmp/xxx"), std::string::npos) << run.out;
}

TEST_F(Driver, LoopWithoutOrWithABadSpec) {
  testing::internal::CaptureStdout();
  // A null spec is what a stopped option parse returns, so the loop must report it as a failed
  // run.
  EXPECT_EQ(commonml_load_files(COMMONML_CALL, nullptr, nullptr, record, nullptr, nullptr), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ERROR 58\n");  // no message file loaded: the fallback line
  EXPECT_EQ(kp_maxsev, 10);
  // Cleared by hand, so that the 10 left by the first call cannot affect the second, which expects
  // 0.
  kp_maxsev = 0;
  // The first byte is neither COMMONML_NAMES nor COMMONML_LIST; this gives a warning and a result
  // of 0.
  uint8_t bad[] = {0x11, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(commonml_load_files(COMMONML_CALL, bad, nullptr, record, nullptr, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: 152\n");
}

TEST_F(Driver, SeverityTenStopsTheLoop) {
  seen.clear();
  Parse p({"-SYNTAX", "a", "b"});
  auto stop = [](const char *name) -> int16_t {
    seen.push_back(name);
    // Severity 10 ends the loop before "b", whereas the 8 set in AFailureIsNotHiddenByALaterSource
    // lets it go on to the next source.
    kp_maxsev = 10;
    return 1;
  };
  EXPECT_EQ(commonml_load_files(COMMONML_CALL, p.spec, p.argv.data(), stop, nullptr, nullptr), 1);
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

TEST_F(Driver, FoundNameList) {
  TempDir dir;
  dir.file("n1.x");
  dir.file("n2.x");
  FoundName *head = nullptr;
  std::set<std::string> names;
  const char *n = commonml_find_first((dir.path + "/n*.x").c_str(), &head);
  while (n) {
    // The name is copied into the set first, because commonml_find_next releases the node it
    // belongs to.
    names.insert(n);
    n = commonml_find_next(&head);
  }
  EXPECT_EQ(names, (std::set<std::string>{"n1.x", "n2.x"}));
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(commonml_find_first((dir.path + "/zz*").c_str(), &head), nullptr);
  EXPECT_EQ(head, nullptr);
  // Asking for the next name of an empty list is allowed and gives null again.
  EXPECT_EQ(commonml_find_next(&head), nullptr);
}

TEST_F(Driver, MixedGenerationsEndTheRunAsAFailure) {
  TempDir dir;
  dir.file("g1.x");
  FoundName *a = nullptr, *b = nullptr;
  commonml_find_first((dir.path + "/g*.x").c_str(), &a);
  commonml_find_first((dir.path + "/g*.x").c_str(), &b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->next = b;  // a list whose nodes come from two expansions
  // The call runs in a child process, so its exit does not end the test program. The empty pattern
  // accepts whatever is written to standard error.
  EXPECT_EXIT(commonml_find_next(&a), testing::ExitedWithCode(1), "");
}

TEST_F(Driver, ProgramDirectoryAndName) {
  // The directory keeps its trailing slash. An .exe ending is cut in either case, other endings
  // such as .bin stay, and "/x/.exe" leaves an empty name.
  struct {
    const char *argv0, *dir, *name;
  } cases[] = {
      {"/opt/tev/bin/tevcob", "/opt/tev/bin/", "tevcob"},
      {"/opt/tev/bin/TEVCOB.EXE", "/opt/tev/bin/", "TEVCOB"},
      {"bin/tevcob.exe", "bin/", "tevcob"},
      {"/x/loader.bin", "/x/", "loader.bin"},
      {"/x/.exe", "/x/", ""},
  };
  for (const auto &c : cases) {
    char *d = commonld_program_dir(c.argv0);
    char *n = commonld_program_name(c.argv0);
    EXPECT_STREQ(d, c.dir) << c.argv0;
    EXPECT_STREQ(n, c.name) << c.argv0;
    kp_freemem(d);
    kp_freemem(n);
  }
  // A bare name is looked for along PATH.
  TempDir dir;
  dir.file("someprog");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  // PATH holds nothing but the temporary directory, so the outcome does not depend on the machine.
  // The file found there has no execute permission.
  setenv("PATH", dir.path.c_str(), 1);
  char *d = commonld_program_dir("someprog");
  EXPECT_STREQ(d, (dir.path + "/").c_str());
  kp_freemem(d);
  EXPECT_EQ(commonld_program_dir("no-such-program-here"), nullptr);
  setenv("PATH", old.c_str(), 1);
}

TEST_F(Driver, SplitCommandLine) {
  // Fixes the path reported for the running program, which becomes argv[0]; it is cleared again at
  // the end of the test.
  plat_exepath_set_hook("/opt/tev/bin/tevcob");
  // A closing quote ends the word even without a blank after it, so "abc"def gives two words. A
  // quote inside a word is an ordinary character, an unclosed quote runs to the end of the line,
  // and an empty pair gives an empty word. A null line counts as having no words.
  struct {
    const char *line;
    std::vector<std::string> words;
  } cases[] = {
      {nullptr, {}},
      {"   ", {}},
      {"-TYPE COBOL  a.cbl", {"-TYPE", "COBOL", "a.cbl"}},
      {"\"my file.cbl\" 'x y'", {"my file.cbl", "x y"}},
      {"\"abc\"def", {"abc", "def"}},
      {"a\"b c", {"a\"b", "c"}},
      {"'open to the end", {"open to the end"}},
      {"\"\" x", {"", "x"}},
  };
  for (const auto &c : cases) {
    char **argv = nullptr;
    int argc = 0;
    EXPECT_EQ(commonml_split_command_line(nullptr, c.line, &argv, &argc), 1);
    ASSERT_EQ(argc, static_cast<int>(c.words.size()) + 1) << (c.line ? c.line : "(null)");
    EXPECT_STREQ(argv[0], "/opt/tev/bin/tevcob");
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(argv[i + 1], c.words[i]);
    EXPECT_EQ(argv[argc], nullptr);
    commonml_free_command_line(argv, argc);
  }
  std::string many;
  // Of 120 words only COMMONML_MAX_WORDS, 99, are kept; with the program path argc becomes 100.
  for (int i = 0; i < 120; ++i) many += "w ";
  char **argv = nullptr;
  int argc = 0;
  commonml_split_command_line(nullptr, many.c_str(), &argv, &argc);
  EXPECT_EQ(argc, COMMONML_MAX_WORDS + 1);
  commonml_free_command_line(argv, argc);
  plat_exepath_set_hook(nullptr);
}

TEST_F(Driver, UsageLowerCasesTheName) {
  // An array instead of a pointer to a literal, since the name is changed in place.
  char name[] = "TEVCOB";
  testing::internal::CaptureStdout();
  EXPECT_EQ(commonml_usage(name), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(name, "tevcob");
}

}  // namespace
