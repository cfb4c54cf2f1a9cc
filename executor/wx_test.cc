// The executor: its start-up checks as a program, its internal %-commands, which messages are its
// own, and how it splits a command through the command interpreter.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "executor/wxexec.h"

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

}  // namespace
