// The output window on a real terminal: a build client runs in a tmux pane, its output shows in
// the pane and it reads a key sent to the pane; Ctrl-D closes the window and ends the client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class TerminalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    char tmpl[] = "/tmp/ttywinXXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ / "x.bld") << "all:\n";
    server_ = "tevtty" + std::to_string(getpid());
  }
  void TearDown() override {
    if (server_.empty()) return;
    tmux("kill-server 2>/dev/null");
    fs::remove_all(dir_);
  }
  int tmux(const std::string &args) {
    return std::system(("tmux -L " + server_ + " " + args).c_str());
  }
  // Waits for the client to announce a step; the timeout only guards against a hung client.
  bool announced(const char *channel) {
    return std::system(("timeout 30 tmux -L " + server_ + " wait-for " + channel).c_str()) == 0;
  }
  std::string pane() {
    std::string out;
    FILE *p = popen(("tmux -L " + server_ + " capture-pane -p -t tty").c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
  }

  fs::path dir_;
  std::string server_;
};

TEST_F(TerminalWindow, BuildOutputShowsInThePaneAndKeysReachTheBuild) {
  // A session that stays keeps the server (and its channels) alive after the client ends.
  ASSERT_EQ(tmux("-f /dev/null new-session -d -s keep cat"), 0);
  std::string cmd = std::string("new-session -d -s tty -x 160 -y 40 '") +
                    TEV_TTYCLIENT + " " + dir_.string() + " " + server_ + "'";
  ASSERT_EQ(tmux(cmd), 0);
  ASSERT_TRUE(announced("ready"));
  EXPECT_NE(pane().find("hello from the build"), std::string::npos) << pane();
  ASSERT_EQ(tmux("send-keys -t tty x"), 0);
  ASSERT_TRUE(announced("gotkey"));
  EXPECT_NE(pane().find("got x"), std::string::npos) << pane();
  ASSERT_EQ(tmux("send-keys -t tty C-d"), 0);
  EXPECT_TRUE(announced("done"));
}

}  // namespace
