// Test support for the queue tests: a temporary queue directory, a pause that only counts (no test
// waits), an injectable clock, and readers of the directory's files.
#ifndef TEV_ENGINE_MAKE_QUEUE_FIXTURE_H
#define TEV_ENGINE_MAKE_QUEUE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/make/jobqueue.h"
#include "platform/plat_ftime.h"
#include "platform/plat_lock.h"

namespace qtest {

inline int g_waits = 0;
inline time_t g_now = 0;

inline void count_wait(unsigned) { ++g_waits; }
inline time_t fake_now() { return g_now; }

class QueueDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/tevq.XXXXXX";  // TMP may name another test's directory
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    g_waits = 0;
    g_now = time(nullptr);
    old_wait = plat_lockwait_set_hook(count_wait);
    plat_time_set_hook(fake_now);
  }
  void TearDown() override {
    plat_lockwait_set_hook(old_wait);
    plat_time_set_hook(nullptr);
    std::filesystem::remove_all(dir);
  }

  std::set<std::string> files() const {
    std::set<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string &name, const std::string &bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  bool has(const std::string &name) const { return std::filesystem::exists(path(name)); }

  void *attach(int slave, const char *host = "HOST", const char *master = "") {
    void *h = nullptr;
    QueueError err = 0;
    EXPECT_EQ(DibAttach(slave, dir.c_str(), master, host, &h, nullptr, &err), 1) << DibErrorText(err);
    return h;
  }

  // Submits and posts a job with the description and script.
  bool post(void *m, void *cookie, const std::string &desc = std::string("%%NAME\nt\0\0", 10),
            const std::string &script = "all:\n") {
    QueueError err = 0;
    const char env[] = "A=1\0";
    if (!DibSubmitJob(m, desc.data(), uint32_t(desc.size()), env, sizeof env, cookie, &err)) return false;
    JobScriptWriter w{DibWriteJobScript, m, cookie, &err};
    if (!DibWriteJobScript(script.c_str(), &w)) return false;
    return DibPostJob(m, cookie, &err) == 1;
  }

  // Takes the next job: the job handle, or null with the code in *code.
  void *take(void *s, QueueError *code = nullptr, std::string *desc = nullptr) {
    void *job = nullptr;
    uint32_t pos = 0, len = 512;
    uint16_t ver = 0;
    char buf[512];
    QueueError err = 0;
    int ok = DibGetJob(s, &job, &pos, buf, &len, &ver, &err);
    if (code) *code = err;
    if (!ok) return nullptr;
    if (desc) desc->assign(buf, len);
    return job;
  }

  std::string dir;
  PlatWaitFn old_wait = nullptr;
};

}  // namespace qtest

#endif
