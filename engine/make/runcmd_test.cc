// Commands of a build: programs started directly, and shell commands run by the DOS-box executor
// qarnwxec (started from the build's bin/ directory) over the message file and the clipboard.
#include "engine/make/runcmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/taskenv.h"
#include "engine/make/dosbox.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/script/reader_fixture.h"
#include "platform/plat_clip.h"
#include "platform/plat_task.h"

namespace {

namespace fs = std::filesystem;
using reader_test::g_output;

// A file that cannot be opened gives an empty string, so a missing file reads like an empty one
// and a search in it finds nothing.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture giving each test its own PATH entry, clipboard directory and executor log. No executor
// runs until a test sends its first shell command; that session then lasts until end_session,
// which TearDown calls for tests that did not.
class Commands : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "rt");
    // A program of our own on PATH that exits with its argument.
    write("bin/winprog", "#!/bin/sh\nexit \"$1\"\n");
    // The script is written as a plain file; without the execute permission the search along PATH
    // would not take it for a program.
    fs::permissions(dir_ / "bin" / "winprog", fs::perms::owner_all);
    old_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    std::string path = (dir_ / "bin").string() + ":" + old_path_;
    setenv("PATH", path.c_str(), 1);
    // The task keeps an environment apart from the process's, so PATH is set in both: setenv alone
    // would not change a task environment already made.
    InstanceSetenv("PATH", path.c_str());
    // The clipboard of this test alone, for the executor as well.
    setenv("XDG_RUNTIME_DIR", (dir_ / "rt").c_str(), 1);
    setenv("QARNWXEC_YIELDS", "1", 1);
    // The executor and its PIF are looked for in the directory of _Exe; the file build.exe itself
    // need not exist for that, as MissingPifEndsTheBuild shows.
    PUTMACRO(ctx_, "_Exe", mem_strdup(TEV_BIN_DIR "/build.exe"), 7);
    log_ = dir_ / "executor.log";
  }
  // The session ends first, while the clipboard directory and the symbol table that "%abort" needs
  // are still in place; the base class comes last.
  void TearDown() override {
    end_session();
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("QARNWXEC_DEBUG");
    unsetenv("QARNWXEC_YIELDS");
    Reader::TearDown();
  }
  // The executor writes its debug lines on the standard output it inherits: the log file.
  void capture_executor() {
    // Must be called before the first shell command: the executor takes over the environment and
    // standard output as they are when it starts. Calling it twice without end_session between
    // would lose the saved descriptor.
    setenv("QARNWXEC_DEBUG", "1", 1);
    // Text still buffered belongs to the old standard output; unflushed, it would come out in the
    // log after the switch.
    std::fflush(stdout);
    saved_stdout_ = dup(1);
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    close(fd);
  }
  // Ends the session, if there is one, and puts standard output back. It may be called again at no
  // cost: the tag is then null and saved_stdout_ is -1.
  void end_session() {
    if (ctx_ != nullptr && ctx_->dosbox_tag != nullptr) {
      uint16_t st = 0;
      // Sent raw and with nostatus, so PCTSTATUS keeps the value of the last real command and can
      // still be checked after the session.
      RunCommand(ctx_, "%abort", 0, &st, 1, 0, 1);
      mem_free_null(reinterpret_cast<void **>(&ctx_->dosbox_tag));
    }
    unsetenv("QARNWXEC_DEBUG");
    if (saved_stdout_ >= 0) {
      // The mirror of capture_executor: what this process printed during the capture goes to the
      // log before descriptor 1 is the old output again.
      std::fflush(stdout);
      dup2(saved_stdout_, 1);
      close(saved_stdout_);
      saved_stdout_ = -1;
    }
  }
  int shell(const char *command) { return RunCommand(ctx_, command, 1, 1); }
  std::string clip_text() {
    size_t n = 0;
    char *t = plat_clip_get_text(&n);
    std::string s = t != nullptr ? std::string(t) : "<none>";
    std::free(t);
    return s;
  }
  // The length passed counts the terminating null. An ASSERT that fails here leaves only this
  // helper, so the calling test goes on.
  void put_clip(const std::string &text, int kind) {
    ASSERT_EQ(plat_clip_open(1, kind), 0);
    plat_clip_empty();
    plat_clip_set_text(text.c_str(), text.size() + 1);
    ASSERT_EQ(plat_clip_close(), 0);
  }
  // Twelve characters and the null fill the array. The tag is computed from the current task, not
  // read from ctx_, so it can still be asked for after end_session has freed the context's copy.
  std::string tag() {
    char t[13];
    MakeSessionTag(plat_current_task(), t);
    return t;
  }

  std::string old_path_;
  fs::path log_;
  int saved_stdout_ = -1;
};

TEST_F(Commands, ProgramWithoutTheShellRunsDirectlyWithItsStatus) {
  EXPECT_EQ(RunCommand(ctx_, "winprog 7", 0, 1), 7);
  EXPECT_EQ(macro("PCTSTATUS"), "7");
  EXPECT_EQ(RunCommand(ctx_, "winprog 0", 0, 1), 0);
  EXPECT_EQ(macro("PCTSTATUS"), "0");
  EXPECT_EQ(ctx_->executor_window, 0);  // no executor was started
  EXPECT_EQ(ctx_->dosbox_tag, nullptr);
  uint16_t st = 0;
  // The full form returns the exec error, 0 here because the program started, and hands the
  // program's own status 3 back through st.
  EXPECT_EQ(RunCommand(ctx_, "winprog 3", 0, &st, 1, 0, 0), 0);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(macro("PCTSTATUS"), "0");  // no-status leaves it
}

TEST_F(Commands, FindProgramTakesTheFirstWordAndSearchesPath) {
  struct Case {
    const char *command;
    bool found;
    const char *args;
  } cases[] = {
      {"winprog 7 8", true, " 7 8"},
      {"winprog\t7", true, "\t7"},
      {"winprog", true, ""},
      {"nosuchprogram 1", false, " 1"},
      {"./bin/winprog x", true, " x"},
      {"bin", false, ""},  // a directory is no program
  };
  for (const Case &c : cases) {
    char *path = nullptr, *args = nullptr;
    EXPECT_EQ(FindProgram(c.command, &path, &args), c.found ? 1 : 0) << c.command;
    // The arguments begin at the separator itself, so "winprog\t7" gives "\t7", and they are set
    // even when no program is found: "nosuchprogram 1" still gives " 1".
    EXPECT_STREQ(args, c.args) << c.command;
    if (c.found) {
      EXPECT_TRUE(fs::exists(path)) << c.command;
    }
    mem_free(path);
    mem_free(args);
  }
}

TEST_F(Commands, ShellPrefixJoinsTheCommand) {
  setenv("COMSPEC", "/bin/sh", 1);
  InstanceSetenv("COMSPEC", "/bin/sh");
  struct Case {
    const char *shell_text;
    const char *expect;
  } cases[] = {
      {nullptr, "/bin/sh /c echo x"},
      {"/bin/bash -c '", "/bin/bash -c 'echo x'"},
      {"/bin/bash -c \"", "/bin/bash -c \"echo x\""},
      {"/bin/bash -c", "/bin/bash -c echo x"},
  };
  // Without a shell text the prefix is COMSPEC with " /c ". A shell text ending in a quote takes
  // the command directly and the same quote closes it, so "-c '" gives "-c 'echo x'"; otherwise
  // one space joins the two.
  for (const Case &c : cases) {
    mem_free_null(reinterpret_cast<void **>(&ctx_->shell_text));
    if (c.shell_text != nullptr) ctx_->shell_text = mem_strdup(c.shell_text);
    char *t = MakeCommandText(ctx_, 1, "echo x");
    EXPECT_STREQ(t, c.expect);
    mem_free(t);
  }
  char *plain = MakeCommandText(ctx_, 0, "echo x");
  EXPECT_STREQ(plain, "echo x");
  mem_free(plain);
  unsetenv("COMSPEC");
}

TEST_F(Commands, TagAndMessageFileNames) {
  char t[13];
  // The number becomes four lower-case hexadecimal digits with leading zeros. The message file
  // name drops the first four letters of the tag and keeps the directory and extension of
  // temp_pattern.
  MakeSessionTag(0x2F, t);
  EXPECT_STREQ(t, "QARNWXEC002f");
  MakeSessionTag(0x1A2F, t);
  EXPECT_STREQ(t, "QARNWXEC1a2f");
  mem_free(ctx_->temp_pattern);
  ctx_->temp_pattern = mem_strdup("/var/tmp/temp%04x.tmp");
  EXPECT_EQ(ExecutorMessageFile(ctx_, "QARNWXEC002f"), "/var/tmp/WXEC002f.tmp");
  mem_free(ctx_->temp_pattern);
  ctx_->temp_pattern = mem_strdup("temp%04x.tmp");
  EXPECT_EQ(ExecutorMessageFile(ctx_, "QARNWXEC002f"), "WXEC002f.tmp");
  // The digits of the two tags need not agree and text may follow the pattern, but the pattern
  // must be there in full: the next message lacks "is " and fails.
  EXPECT_EQ(MatchMessage("QARNWXEC002f return code is 5", "QARNWXEC1234 return code is "), 1);
  EXPECT_EQ(MatchMessage("QARNWXEC002f return code", "return code is "), 0);
}

TEST_F(Commands, EnvironmentSeparatorIsTheHighestFreeByte) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '=') all.push_back(static_cast<char>(b));
  std::string with_ff = "A=\xff";
  // The loop left '=' out and it is added here, so this entry uses each byte from 1 to 255 and
  // none is free. With with_ff alone only 0xFF is taken of the high bytes, and 0xFE is the answer.
  std::string every = "B=" + all + "=";
  char *env1[] = {with_ff.data(), nullptr};
  char *env2[] = {with_ff.data(), every.data(), nullptr};
  size_t size = 0;
  EXPECT_EQ(PickEnvironmentSeparator(env1, &size), 0xFE);
  EXPECT_EQ(size, with_ff.size() + 9);
  EXPECT_EQ(PickEnvironmentSeparator(env2, &size), 0);
}

// The whole session over the message file: set-up, commands, statuses, %abort.
TEST_F(Commands, MessageFileSessionRunsShellCommandsWithRealStatuses) {
  // Transport 1 selects the message file; the clipboard tests leave the field as set up.
  ctx_->transport = 1;
  capture_executor();
  int exit7 = shell("exit 7");
  int nested = shell("sh -c 'exit 7'");
  int missing = shell("nosuchprogram_xyz");
  // The same test runs on both sides of "%setenv": 1 before and 0 after show that the executor
  // keeps the variable for later commands of the session.
  int before = shell("test \"$A\" = 1");
  RunCommand(ctx_, "%setenv A=1", 0, 0);
  int after = shell("test \"$A\" = 1");
  std::string file = ExecutorMessageFile(ctx_, tag().c_str());
  // Looked at while the session lives, since the file is gone once end_session returns.
  bool file_during = fs::exists(file);
  // Comes before the checks so that the log holds the whole session and failure messages go to the
  // real standard output, not into the log.
  end_session();
  EXPECT_EQ(exit7, 7);
  EXPECT_EQ(nested, 7);
  EXPECT_EQ(missing, 127);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(macro("PCTSTATUS"), "0");
  EXPECT_TRUE(file_during);
  std::string log = slurp(log_);
  const std::string t = tag();
  std::vector<std::string> in_order = {
      "Session ID is " + t,
      "Received \"" + t + " swapfile is ",
      "Received \"" + t + " %cd " + dir_.string() + "\"",
      "Received \"" + t + " /bin/sh /c exit 7\"",
      "Posted \"" + t + " return code is 7\"",
      "Posted \"" + t + " return code is 127\"",
      "Received \"" + t + " %setenv A=1\"",
      "Received \"" + t + " %abort\"",
  };
  size_t at = 0;
  for (const std::string &s : in_order) {
    // Each search starts at the previous match, which checks the order as well as the presence. A
    // text that is missing leaves the position alone, so the later ones are still looked for.
    size_t p = log.find(s, at);
    EXPECT_NE(p, std::string::npos) << s << "\n" << log;
    if (p != std::string::npos) at = p;
  }
  EXPECT_FALSE(fs::exists(file));  // the executor removed it at its end
  EXPECT_FALSE(fs::exists(file.substr(0, file.size() - 4) + ".WIN"));
  EXPECT_FALSE(fs::exists(file.substr(0, file.size() - 4) + ".DOS"));
}

// A build whose rule has two shell lines: both run in one session, which "%abort" ends.
TEST_F(Commands, BuildRunsItsShellLinesInOneSession) {
  ctx_->transport = 1;
  read("all:\n\techo one > one.txt\n\ttest -f one.txt && echo two > two.txt\n");
  capture_executor();
  NameList targets = nullptr;
  append_namelist(&targets, "all", 0);
  int code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, targets); });
  FREE_NAMELIST(&targets);
  end_session();
  EXPECT_TRUE(code == -100 || code == 0) << code << g_output;
  EXPECT_EQ(slurp(dir_ / "one.txt"), "one\n");
  EXPECT_EQ(slurp(dir_ / "two.txt"), "two\n");
  std::string log = slurp(log_);
  const std::string t = tag();
  size_t at = 0;
  for (const std::string &s : {"Received \"" + t + " swapfile is ", "Received \"" + t + " %cd ",
                               "Received \"" + t + " /bin/sh /c echo one > one.txt\"",
                               "Posted \"" + t + " return code is 0\"",
                               "Received \"" + t + " /bin/sh /c test -f one.txt",
                               "Received \"" + t + " %abort\""}) {
    size_t p = log.find(s, at);
    EXPECT_NE(p, std::string::npos) << s << "\n" << log;
    if (p != std::string::npos) at = p;
  }
}

TEST_F(Commands, MarkersLeftByADeadExecutorHoldNothing) {
  ctx_->transport = 1;
  std::string file = ExecutorMessageFile(ctx_, tag().c_str());
  std::string base = file.substr(0, file.size() - 4);
  write(base + ".DOS", "");
  write(base + ".WIN", "");
  write(file, tag() + " return code is 9");  // an answer nobody took, of an earlier session
  // The stale answer carries this session's own tag and status 9; getting 6 shows that it was not
  // taken for the reply to this command.
  EXPECT_EQ(shell("exit 6"), 6);
  end_session();
  EXPECT_FALSE(fs::exists(base + ".DOS"));
  EXPECT_FALSE(fs::exists(base + ".WIN"));
}

// Operation lines without the shell start their program directly; with it they go to the executor.
TEST_F(Commands, NoShellLinesRunDirectlyAndShellLinesInTheExecutor) {
  ctx_->transport = 1;
  read("direct:\n\t-(NoShell)winprog 7\n\t%if $(PCTSTATUS) == 7\n\t  @echo direct > direct.txt\n"
       "\t%endif\n\t-*winprog 5\n\n"
       "shell:\n\t-winprog 6\n");
  NameList targets = nullptr;
  append_namelist(&targets, "direct", 0);
  int code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, targets); });
  FREE_NAMELIST(&targets);
  ASSERT_TRUE(code == -100 || code == 0) << code << g_output;
  // The last direct line replaces the 7 that the condition read, as well as the status of the echo
  // between them.
  EXPECT_EQ(macro("PCTSTATUS"), "5");
  EXPECT_EQ(slurp(dir_ / "direct.txt"), "direct\n");  // the echo went through the shell
  // The echo already started an executor with the ordinary output. It has to end here so that the
  // "shell" target starts a new one that writes to the log.
  end_session();
  append_namelist(&targets, "shell", 0);
  capture_executor();
  code = exit_code([&](GlobalSymTab *ctx) { DORUNTIME(ctx, targets); });
  FREE_NAMELIST(&targets);
  end_session();
  ASSERT_TRUE(code == -100 || code == 0) << code << g_output;
  EXPECT_EQ(macro("PCTSTATUS"), "6");
  EXPECT_NE(slurp(log_).find("/bin/sh /c winprog 6"), std::string::npos) << slurp(log_);
}

TEST_F(Commands, RedirectedOutputIsAppendedByTheCommands) {
  ctx_->transport = 1;
  write("out.txt", "before\n");
  mem_free_null(reinterpret_cast<void **>(&ctx_->out_name));
  ctx_->out_name = mem_strdup((dir_ / "out.txt").c_str());
  ctx_->err_name = mem_strdup((dir_ / "out.txt").c_str());
  // Both names point to one file that already has a line; "before" surviving and the order of the
  // other two show that each command appends and none truncates.
  EXPECT_EQ(shell("echo one"), 0);
  EXPECT_EQ(shell("echo two >&2"), 0);
  end_session();
  mem_free_null(reinterpret_cast<void **>(&ctx_->out_name));
  mem_free_null(reinterpret_cast<void **>(&ctx_->err_name));
  EXPECT_EQ(slurp(dir_ / "out.txt"), "before\none\ntwo\n");
}

TEST_F(Commands, ClipboardSessionGivesTheUserTextBack) {
  // The user's text must be back after each exchange, although the messages of the session pass
  // over the same clipboard.
  put_clip("the user's text", PLAT_CLIP_WINDOWS);
  EXPECT_EQ(shell("exit 3"), 3);
  EXPECT_EQ(clip_text(), "the user's text");
  // A message of another session on the clipboard is nobody's business here.
  put_clip("QARNWXEC9999 return code is 5", PLAT_CLIP_DOSBOX);
  EXPECT_EQ(shell("exit 4"), 4);
  EXPECT_EQ(clip_text(), "QARNWXEC9999 return code is 5");
  put_clip("the user's text", PLAT_CLIP_WINDOWS);
  end_session();  // %abort is an exchange like the others
  EXPECT_EQ(clip_text(), "the user's text");
}

TEST_F(Commands, ChangedEnvironmentGoesAsOneGroupAndTheFallbackWorks) {
  ctx_->transport = 1;
  capture_executor();
  // Marks the environment as changed, so that it is sent to the executor ahead of the next
  // command.
  GLOBALSETTING(ctx_, GS_ENV_CHANGED, 1);
  InstanceSetenv("TEVX", "42");
  int grouped = shell("test \"$TEVX\" = 42");
  end_session();
  std::string log = slurp(log_);
  EXPECT_EQ(grouped, 0);
  EXPECT_NE(log.find(tag() + " %CmdGroup"), std::string::npos) << log;
  EXPECT_EQ(log.find("Received \"" + tag() + " %WipeEnvironment\""), std::string::npos);

  // Every byte value in use: no separator is free, so one message per entry.
  fs::remove(log_);
  // end_session dropped both the debug variable and the redirection, so they are set up again; the
  // old log was removed to keep the first session's lines out of the searches below.
  capture_executor();
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  // With this value each byte from 1 to 255 occurs in the environment, PickEnvironmentSeparator
  // gives 0, and the entries cannot be joined into one message.
  InstanceSetenv("TEVALL", all.c_str());
  int fallback = shell("test \"$TEVX\" = 42");
  end_session();
  log = slurp(log_);
  EXPECT_EQ(fallback, 0);
  EXPECT_NE(log.find("Received \"" + tag() + " %WipeEnvironment\""), std::string::npos) << log;
  EXPECT_NE(log.find("Received \"" + tag() + " %setenv TEVX=42\""), std::string::npos) << log;
}

TEST_F(Commands, FailuresEndTheBuildOrFailTheCommand) {
  struct Case {
    const char *what;
    const char *command;
    int shell;
    int exit;
    const char *text;
    const char *prefix;  // QARNWXEC: what the executor is started through
  } cases[] = {
      {"missing program without the shell", "nosuchprogram_xyz 1", 0, 5,
       "Non-existent command:\n  nosuchprogram_xyz 1", nullptr},
      {"Ctrl-Break in the DOS box", "kill -INT $PPID", 1, 4, "Ctrl-Break", nullptr},
      {"executor gone before it answered", "exit 0", 1, 5,
       "QARNWXEC Dos box not ready for command:\n exit 0", "false"},
      {"executor that cannot be started", "exit 0", 1, 5, "Unable to start Dos Box for command:",
       "/nonexistent/wrapper"},
  };
  for (const Case &c : cases) {
    ctx_->transport = 1;
    FREEENVIRONMENT();  // the task's environment afresh from the process's
    // Started through "false", the executor exits at once and never answers; the nonexistent
    // wrapper fails at the start itself, which gives the other message.
    if (c.prefix != nullptr) InstanceSetenv("QARNWXEC", c.prefix);
    // Output of an earlier case must not satisfy the search for this one's text.
    g_output.clear();
    EXPECT_EQ(exit_code([&](GlobalSymTab *ctx) { RunCommand(ctx, c.command, c.shell, 1); }), c.exit)
        << c.what;
    EXPECT_NE(g_output.find(c.text), std::string::npos) << c.what << ": " << g_output;
    // Each case ends its build, so the next gets a new symbol table, with the output capture and
    // _Exe set again; the transport is set at the top of the loop.
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    PUTMACRO(ctx_, "_Exe", mem_strdup(TEV_BIN_DIR "/build.exe"), 7);
  }
  // Drops the QARNWXEC prefix of the last case from the task's environment, so that no later
  // executor is started through it.
  FREEENVIRONMENT();
}

TEST_F(Commands, ExecutorKilledDuringACommandFailsItAndIsThenNotReady) {
  ctx_->transport = 1;
  EXPECT_EQ(shell("exit 0"), 0);
  // The parent of the shell is the executor. The sleep keeps the command running while its
  // executor dies, and the command then counts as ended by signal 9: 128 + 9 = 137.
  EXPECT_EQ(shell("kill -KILL $PPID; sleep 1"), 128 + 9);
  // The session still has its tag, so no new executor is started in place of the dead one and the
  // build ends with 5.
  EXPECT_EQ(exit_code([&](GlobalSymTab *ctx) { RunCommand(ctx, "exit 0", 1, 1); }), 5);
  EXPECT_NE(g_output.find("QARNWXEC Dos box not ready for command:\n exit 0"), std::string::npos)
      << g_output;
}

TEST_F(Commands, MissingPifEndsTheBuild) {
  fs::create_directory(dir_ / "exe");
  // Only the executor is copied, so the PIF is the one thing missing beside it and the error has
  // to name its full path in this directory.
  fs::copy_file(TEV_BIN_DIR "/qarnwxec", dir_ / "exe" / "qarnwxec");
  PUTMACRO(ctx_, "_Exe", mem_strdup((dir_ / "exe" / "build.exe").c_str()), 7);
  EXPECT_EQ(exit_code([&](GlobalSymTab *ctx) { RunCommand(ctx, "exit 0", 1, 1); }), 5);
  EXPECT_NE(g_output.find("File \"" + (dir_ / "exe" / "QARNWXEC.PIF").string() + "\" does not exist."),
            std::string::npos)
      << g_output;
}

}  // namespace
