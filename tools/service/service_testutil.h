// Test support for the service runner: a temporary working directory, a fake command runner that
// records the commands it is handed, an injected wall clock and tick clock, and file helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kpsp.h"
#include "kpspscr.h"
#include "platform/plat_clock.h"
#include "platform/plat_event.h"
#include "platform/plat_ftime.h"
#include "platform/plat_textwin.h"
#include "runtime/kpmsg.h"

namespace service_test {

namespace fs = std::filesystem;

struct FakeCall {
  std::string command;
  uint32_t tick;  // the tick clock when the command ran
  std::string cwd;
};

inline std::vector<FakeCall> g_calls;
inline uint32_t g_ticks = 0;
inline time_t g_now = 0;

// Commands whose first word is FAIL fail; a tool line writes a line of its own into the log
// named after its -L, as the workbench tools do.
inline uint16_t fake_runner(const char *const *commands, uint16_t, uint16_t, const char *, uint16_t) {
  uint16_t result = 0;
  for (const char *const *c = commands; *c; ++c) {
    g_calls.push_back({*c, g_ticks, fs::current_path().string()});
    std::string command = *c;
    size_t log = command.find(" -L ");
    if (log != std::string::npos) std::ofstream(command.substr(log + 4), std::ios::app) << "tool wrote this\n";
    if (command.rfind("FAIL", 0) == 0) result = 1;
  }
  return result;
}

inline uint32_t fake_ticks() { return g_ticks; }
inline void fake_wait(uint32_t ms) { g_ticks += ms; }
inline time_t fake_now() { return g_now; }

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/tevexecXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    fs::create_directory(dir_ / "dev");
    if (const char *p = getenv("PATH")) old_path_ = p, had_path_ = true;
    setenv("PATH", (dir_ / "bin").c_str(), 1);

    kp_msgload(TEV_BIN_DIR "/loader.msg");
    g_calls.clear();
    g_ticks = 0;
    struct tm tm {};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 26;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    g_now = plat_local_mktime(&tm);
    plat_time_set_hook(fake_now);
    plat_clock_set_hook(fake_ticks);
    plat_event_set_wait(fake_wait);
    kpsp_set_runner(fake_runner);
    kpsp_reset();
    kpspscr_reset();
  }
  void TearDown() override {
    kpspscr_reset();
    kpsp_reset();
    plat_event_reset();
    kpsp_set_runner(nullptr);
    plat_event_set_wait(nullptr);
    plat_clock_set_hook(nullptr);
    plat_time_set_hook(nullptr);
    plat_twin_set_fail(0);
    fs::current_path(old_cwd_);
    if (had_path_) setenv("PATH", old_path_.c_str(), 1); else unsetenv("PATH");
    fs::remove_all(dir_);
  }


 public:
  static void write(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 protected:
  // Interprets the service file (written with the text under the name) as the program's own file.
  int16_t run_file(const std::string &text, const std::string &name = "job.svc") {
    write(dir_ / name, text);
    std::string arg = name;
    char *argv[] = {const_cast<char *>("tevexec"), arg.data(), nullptr};
    ServiceRun *run = kpsp_new_service(2, argv);
    kpsp_state.current = run;
    return kpsp_run_service_file(run, run->service_file_name, 0);
  }

  std::vector<std::string> commands() const {
    std::vector<std::string> c;
    for (const FakeCall &f : g_calls) c.push_back(f.command);
    return c;
  }

  fs::path dir_, old_cwd_;
  std::string old_path_;
  bool had_path_ = false;
};

}  // namespace service_test
