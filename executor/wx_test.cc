// The executor: its start-up checks as a program, its internal %-commands, which messages are its
// own, and how it splits a command through the command interpreter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "executor/wxexec.h"
#include "platform/plat_clip.h"
#include "platform/plat_rundir.h"

extern char **environ;

namespace {

// Runs qarnwxec with the arguments; its exit status and what it printed.
int run(const std::string &args, std::string *out, const char *env = "") {
  std::string cmd = std::string(env) + " " TEV_BIN_DIR "/qarnwxec " + args + " </dev/null 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  char buf[512];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int ws = pclose(p);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST(Executor, StartUpRefusesAWrongTagAndAMissingClipboard) {
  std::string out;
  EXPECT_EQ(run("QARNWXEC123", &out), 1);
  EXPECT_EQ(out, "Invalid usage:  Session ID length is wrong.\n");
  EXPECT_EQ(run("QARNWXEC12345", &out), 1);
  EXPECT_EQ(out, "Invalid usage:  Session ID length is wrong.\n");
  // Without a message file the clipboard must be there: a runtime directory that cannot be made.
  EXPECT_EQ(run("QARNWXEC1234", &out, "XDG_RUNTIME_DIR=/proc/no/such"), 1);
  EXPECT_EQ(out, "This program must run in a DOS box under Enhanced mode Windows.\n");
}

TEST(Executor, MessagesForUsAreTheEnginesWithOurTag) {
  wx().tag = "QARNWXEC00ab";
  struct Case {
    const char *text;
    int ours;
  } cases[] = {
      {"QARNWXEC00ab echo hi", 1},
      {"QARNWXEC00ab %abort", 1},
      {"QARNWXEC00ab return code received.", 1},
      {"QARNWXEC00cd echo hi", 0},
      {"QARNWXEC00ab command received.", 0},
      {"QARNWXEC00ab return code is 0", 0},
      {"QARNWXEC00ab exec error is 1", 0},
      {"   ", 0},
      {"QARNWXEC", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(IsCommandForUs(c.text), c.ours) << c.text;
}

TEST(Executor, CommandGroupWipesTheEnvironmentAndSetsEntries) {
  setenv("COMSPEC", "/bin/sh", 1);
  setenv("TZ", "UTC", 1);
  setenv("KEEPNOT", "x", 1);
  std::string group = "%CmdGroup\x01%WipeEnvironment\x01%setenv a=1\x01%setenv PATH=/bin\x01";
  EXPECT_EQ(DoPercentCommand(group), 1);
  std::set<std::string> names;
  for (char **e = environ; *e != nullptr; ++e) names.insert(std::string(*e).substr(0, std::string(*e).find('=')));
  EXPECT_EQ(names, (std::set<std::string>{"A", "COMSPEC", "PATH", "TZ"}));
  EXPECT_STREQ(getenv("A"), "1");
  // An empty value removes the entry; a text without "=" is no internal command.
  EXPECT_EQ(DoPercentCommand("%setenv A="), 1);
  EXPECT_EQ(getenv("A"), nullptr);
  EXPECT_EQ(DoPercentCommand("%setenv X"), 0);
  EXPECT_EQ(DoPercentCommand("%SETENV B=2"), 1);
  EXPECT_STREQ(getenv("B"), "2");
  EXPECT_EQ(DoPercentCommand("echo %setenv"), 0);
}

TEST(Executor, CommandsThroughTheInterpreterAndDirectly) {
  setenv("COMSPEC", "/bin/sh", 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  std::string rest;
  EXPECT_EQ(SplitComspecCommand("/bin/sh /c exit 3", &rest), 1);
  EXPECT_EQ(rest, "exit 3");
  EXPECT_EQ(SplitComspecCommand("/bin/shx /c exit 3", &rest), 0);
  EXPECT_EQ(SplitComspecCommand("/bin/sh", &rest), 0);
  struct Case {
    const char *command;
    int exec_error;
    int rc;
  } cases[] = {
      {"/bin/sh /c exit 3", 0, 3},
      {"sh -c 'exit 4'", 0, 4},
      {"no_such_program_xyz a b", 1, 0},
      {"/etc/passwd", 1, 0},  // not a program
      {":/bin/sh /c exit 5", 0, 5},
  };
  for (const Case &c : cases) {
    int16_t e = -7, rc = -7;
    ExecuteCommand(c.command, "", "", "", &e, &rc);
    EXPECT_EQ(e, c.exec_error) << c.command;
    EXPECT_EQ(rc, c.rc) << c.command;
  }
  // A long command runs whole: no length limit.
  std::string long_cmd = "/bin/sh /c test " + std::string(2000, 'x') + " = " + std::string(2000, 'x');
  int16_t e = -7, rc = -7;
  ExecuteCommand(long_cmd, "", "", "", &e, &rc);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(rc, 0);
}

// The clipboard text, or "" when it holds none.
std::string clip_text() {
  size_t size = 0;
  char *data = plat_clip_get_text(&size);
  std::string t = data != nullptr ? data : "";
  free(data);
  return t;
}

// Waits for a clipboard change after the counter seen; the text then.
std::string next_clip_text(uint64_t *seen) {
  while (plat_clip_wait(*seen, 1000) == 0) {
  }
  *seen = plat_clip_counter();
  return clip_text();
}

void set_clip(const std::string &text) {
  while (plat_clip_open(1, PLAT_CLIP_WINDOWS) != 0) plat_clip_wait(plat_clip_counter(), 1);
  plat_clip_empty();
  plat_clip_set_text(text.c_str(), text.size() + 1);
  plat_clip_close();
}

// An executor told to end while the engine holds the clipboard open still acknowledges once the
// engine lets go, however long that takes: the engine's "%abort" is replaced in the clipboard and
// the user's text ends there, so the next session of the same tag never finds the "%abort".
TEST(Executor, EndingSessionWaitsForAClipboardTheEngineHolds) {
  char dir_template[] = "/tmp/wxclipXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template, clipdir = dir + "/clipboard", tag = "QARNWXEC00ef";
  ASSERT_EQ(mkdir(clipdir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((clipdir + "/" + tag).c_str(), 0700), 0);
  plat_clip_set_dir(clipdir.c_str());
  plat_clip_select(tag.c_str(), false);
  set_clip(tag + " %abort");
  // Held from before the executor starts: it reads the message, then finds the clipboard busy.
  ASSERT_EQ(plat_clip_open(1, PLAT_CLIP_WINDOWS), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("QARNWXEC_DEBUG", "1", 1);
    execl(TEV_BIN_DIR "/qarnwxec", "qarnwxec", tag.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Many more failed posts than an ending session used to make before it gave up.
  std::string seen_out;
  const std::string busy = "PutClipString returned 2";
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};
  int failures = 0;
  for (size_t at = 0; failures < 200 && seen_out.find("Posted \"") == std::string::npos;) {
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << seen_out;
    seen_out.append(buf, static_cast<size_t>(n));
    for (size_t f; (f = seen_out.find(busy, at)) != std::string::npos; at = f + busy.size()) ++failures;
  }
  // A reply posted means the acknowledgement was given up on.
  ASSERT_EQ(seen_out.find("Posted \""), std::string::npos) << seen_out;
  uint64_t seen = plat_clip_counter();
  plat_clip_close();
  // The acknowledgement comes before the reply; the engine answers it with the user's text.
  EXPECT_EQ(next_clip_text(&seen), tag + " command received.");
  set_clip("user text");
  seen = plat_clip_counter();
  std::string reply;
  do reply = next_clip_text(&seen);
  while (reply == "user text");
  EXPECT_EQ(reply, tag + " return code is 0");
  set_clip(tag + " return code received.");
  int ws = 0;
  waitpid(pid, &ws, 0);
  reap.pid = 0;
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_EQ(clip_text(), "user text");
  plat_clip_select(nullptr, false);
  plat_clip_set_dir(nullptr);
  std::string rm = "rm -rf " + dir;
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
