/*
 * Runs the adapter loader against a fake Netware adapter, a stub output window and a controlled
 * environment. The fixture resets these around each of its tests and unloads whatever vq_context
 * holds. The VQFAKE_ variables, set in the process environment, steer the fake adapter, while
 * VCSID and DEBUG_VQ go through the instance environment that the engine reads. Debug output is
 * checked by searching the text collected by the stub window.
 */
#include "engine/base/vqnet.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/base/fakes/mkstub.h"
#include "engine/base/taskenv.h"
#include "platform/plat_dl.h"

namespace {

namespace fs = std::filesystem;

// Fixture for the tests that may load an adapter. They share the global vq_context, so cleaning up
// after each one is part of the contract.
class VqNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    taskenv_reset_tables();
    mkstub_reset();
    mkstub_open_window(1);
    vq_set_search_dirs(nullptr, nullptr);
    unsetenv("VQFAKE_USER");
    unsetenv("VQFAKE_INIT");
  }
  void TearDown() override {
    // A context left loaded would make the next VqInitialize on it return 4 instead of loading
    // anything.
    VqDeinitialize(&vq_context);
    vq_set_search_dirs(nullptr, nullptr);
    unsetenv("VQFAKE_USER");
    unsetenv("VQFAKE_INIT");
    mkstub_reset();
    taskenv_reset_tables();
  }
  static std::string AdapterDir() { return fs::path(TEV_FAKE_ADAPTER).parent_path().string(); }
};

TEST_F(VqNetTest, EnvironmentFallbackLoadsNoAdapter) {
  char buf[32];
  EXPECT_EQ(getusrid(buf, sizeof buf, VQ_ID_ENV, "VCSID"), 2);
  EXPECT_EQ(vq_context, nullptr);
  // The trailing blanks are deliberate: the id is expected back without them.
  InstanceSetenv("VCSID", "jdoe  ");
  EXPECT_EQ(getusrid(buf, sizeof buf, VQ_ID_ENV, "VCSID"), 0);
  EXPECT_STREQ(buf, "jdoe");
  // "jdoe" needs 5 bytes with its terminator, so 3 gives status 1, which differs from the 2 for an
  // unset variable.
  EXPECT_EQ(getusrid(buf, 3, VQ_ID_ENV, "VCSID"), 1);
  EXPECT_EQ(vq_context, nullptr);
}

TEST_F(VqNetTest, AdapterBesideTheProgramGivesUserAndWorkstation) {
  setenv("VQFAKE_USER", "netuser", 1);
  InstanceSetenv("VCSID", "envuser");
  char buf[64];
  // The two sources hold different names, so the result shows that the adapter is asked before the
  // environment.
  EXPECT_EQ(getusrid(buf, sizeof buf, VQ_ID_NETWARE | VQ_ID_ENV, "VCSID"), 0);
  EXPECT_STREQ(buf, "netuser");
  ASSERT_NE(vq_context, nullptr);
  EXPECT_EQ(vq_context->kind, VQ_NETWARE);
  EXPECT_EQ(vq_context->debug, 0);

  auto init_args = reinterpret_cast<const int *(*)()>(plat_dl_sym(vq_context->library, "VQNWFAKEINITARGS"));
  ASSERT_NE(init_args, nullptr);
  // The fake hands back what INIT received: major version, minor version and debug level.
  EXPECT_EQ(init_args()[0], 1);
  EXPECT_EQ(init_args()[1], 28);
  EXPECT_EQ(init_args()[2], 0);

  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(plat_hostname(host, sizeof host), 0);
  char ws[25];
  uint16_t st = VqWorkstationIDGet(vq_context, nullptr, ws, sizeof ws);
  // The host name depends on the machine. Up to 24 characters fit in ws with the terminator; a
  // longer one must give status 8, buffer too small.
  if (std::strlen(host) < sizeof ws) {
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(ws, host);
  } else {
    EXPECT_EQ(st, 8);
  }
  // Entries the adapter does not export.
  EXPECT_NE(vq_context->entry[VQE_DEINITIALIZE], nullptr);
  EXPECT_EQ(vq_context->entry[VQE_DRIVEMAP], nullptr);

  // A buffer too small: the adapter's status counts as no id; the environment answers.
  EXPECT_EQ(getusrid(buf, 4, VQ_ID_NETWARE | VQ_ID_ENV, "VCSID"), 1);
  // Without VQ_ID_ENV the result stays 2. The call above gave 1 because "envuser" needs 8 bytes
  // and does not fit in 4 either.
  EXPECT_EQ(getusrid(buf, 4, VQ_ID_NETWARE, "VCSID"), 2);

  // Already loaded: nothing else is loaded.
  VqContext *other = vq_context;
  // The occupied context is noticed before the mask is looked at, so the mask of 0, meaning all
  // kinds, starts no search.
  EXPECT_EQ(VqInitialize(0, 0, nullptr, &vq_context), 4);
  EXPECT_EQ(vq_context, other);
  EXPECT_EQ(VqInitialize(0, 0, nullptr, nullptr), 1);

  // Unloading calls DEINITIALIZE (a second handle keeps the adapter's counter alive).
  void *again = plat_dl_open(TEV_FAKE_ADAPTER);
  ASSERT_NE(again, nullptr);
  auto deinit_calls = reinterpret_cast<int (*)()>(plat_dl_sym(again, "VQNWFAKEDEINITCALLS"));
  // The count is compared with a starting value, so unloads by earlier tests in the same process
  // do not matter.
  int before = deinit_calls();
  EXPECT_EQ(VqDeinitialize(&vq_context), 0);
  EXPECT_EQ(vq_context, nullptr);
  EXPECT_EQ(deinit_calls(), before + 1);
  plat_dl_close(again);
}

TEST_F(VqNetTest, DebugVariableSkipsKindsAndSetsTheLevel) {
  InstanceSetenv("VCSID", "envuser");
  // Strings of the test's own: a replaced environment string stays its holder's.
  static char debug16[] = "DEBUG_VQ=16", debug3[] = "DEBUG_VQ=3";
  // 16 is level 0 with 16 >> 4 = 1, the Netware bit. As Netware was the only kind asked for,
  // nothing is left to try and VqDebugInit returns early.
  InstancePutenv(debug16);
  char buf[64];
  EXPECT_EQ(getusrid(buf, sizeof buf, VQ_ID_NETWARE | VQ_ID_ENV, "VCSID"), 0);
  EXPECT_STREQ(buf, "envuser");
  EXPECT_EQ(vq_context, nullptr);
  EXPECT_EQ(mkstub_window_text(), "");
  // All kinds asked for (flags 0), Netware switched off: the others are tried, none is present.
  EXPECT_EQ(VqDebugInit(0), 1);
  EXPECT_EQ(vq_context, nullptr);

  InstancePutenv(debug3);
  // 3 has no bits above the low four, so no kind is skipped and only the level is set.
  EXPECT_EQ(VqDebugInit(VQ_ID_NETWARE), 0);
  ASSERT_NE(vq_context, nullptr);
  EXPECT_EQ(vq_context->debug, 3);
  std::string text = mkstub_window_text();
  EXPECT_NE(text.find("VQ: Attempting to load VQNWW.DLL v1.28\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VQNW: fake adapter 1.28\n"), std::string::npos) << text;
  // The three are DEINITIALIZE, USERNAMEGET and WORKSTATIONIDGET; a change to the fake's exports
  // or to VqEntry changes this line.
  EXPECT_NE(text.find("VQ: 3 of 13 VQ API entries present\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VQ: Initialization for Novell Netware succeeded.\n"), std::string::npos) << text;

  // With a debug level the wrappers report failures.
  mkstub_clear_window_text();
  // The raw adapter status comes back here, whereas getusrid would turn it into 2.
  EXPECT_EQ(VqUserNameGet(vq_context, nullptr, buf, 2), 8);
  EXPECT_EQ(mkstub_window_text(), "VQ: VqUserNameGet Error: buffer too small\n");
}

TEST_F(VqNetTest, AdapterThatCannotLogInIsUnloaded) {
  setenv("VQFAKE_INIT", "1", 1);
  // An arbitrary marker: it must survive a failed call, because the kind is reported only on
  // success.
  uint16_t kind = 77;
  EXPECT_EQ(VqInitialize(VQ_NETWARE, 2, &kind, &vq_context), 1);
  EXPECT_EQ(vq_context, nullptr);
  EXPECT_EQ(kind, 77);
  std::string text = mkstub_window_text();
  EXPECT_NE(text.find("VQ: Unable to establish login status.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VQ: VqInitialize Failed\n"), std::string::npos) << text;

  mkstub_clear_window_text();
  setenv("VQFAKE_INIT", "13", 1);
  // INIT's 13 shows up only in the debug text. VqInitialize still returns 1, as it goes on to the
  // next kind and finds none left.
  EXPECT_EQ(VqInitialize(VQ_NETWARE, 1, &kind, &vq_context), 1);
  EXPECT_NE(mkstub_window_text().find("VQ: VQNW Initialize Error: semaphore open failed\n"), std::string::npos);

  unsetenv("VQFAKE_INIT");
  // The failed attempts left the context null, so loading can be tried again without any cleanup.
  EXPECT_EQ(VqInitialize(VQ_NETWARE, 0, &kind, &vq_context), 0);
  EXPECT_EQ(kind, VQ_NETWARE);
}

TEST_F(VqNetTest, CurrentDirectoryIsNeverSearched) {
  // mkdtemp replaces the X characters in place, so it needs a writable string and tmpl then holds
  // the real path.
  std::string tmpl = (fs::temp_directory_path() / "ebvq.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::copy_file(TEV_FAKE_ADAPTER, tmpl + "/VQNWW.so");
  fs::create_directory(tmpl + "/empty");
  fs::path cwd = fs::current_path();
  // The current directory now holds a loadable adapter, so a failure below shows that it was not
  // looked at.
  fs::current_path(tmpl);
  // The empty program directory switches that search off; otherwise the adapter beside the program
  // would be found.
  vq_set_search_dirs((tmpl + "/empty").c_str(), "");
  EXPECT_EQ(VqInitialize(VQ_NETWARE, 1, nullptr, &vq_context), 1);
  EXPECT_NE(mkstub_window_text().find("VQ: Unable to load DLL: VQNWW.so\n"), std::string::npos);
  EXPECT_EQ(vq_context, nullptr);
  // A relative directory would be the current one in disguise: not searched either.
  vq_set_search_dirs(".", "");
  EXPECT_EQ(VqInitialize(VQ_NETWARE, 0, nullptr, &vq_context), 1);
  // The engine library's directory is searched.
  vq_set_search_dirs(AdapterDir().c_str(), "");
  EXPECT_EQ(VqInitialize(VQ_NETWARE, 0, nullptr, &vq_context), 0);
  // Leave the temporary directory before deleting it, and give later tests their old working
  // directory back. The error code overload keeps a failed removal from throwing.
  fs::current_path(cwd);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

TEST_F(VqNetTest, WrappersWithoutContextOrEntry) {
  char buf[8];
  EXPECT_EQ(VqUserNameGet(nullptr, nullptr, buf, sizeof buf), 99);
  EXPECT_EQ(VqWorkstationIDGet(nullptr, nullptr, buf, sizeof buf), 99);
  // Zeroed, so the entries are null: a context that exists but lacks the entry gives the same 99
  // as no context.
  VqContext bare{};
  EXPECT_EQ(VqUserNameGet(&bare, nullptr, buf, sizeof buf), 99);
  VqContext *none = nullptr;
  EXPECT_EQ(VqDeinitialize(&none), 0);
  EXPECT_EQ(VqDeinitialize(nullptr), 0);
}

// Needs no fixture, as these functions touch neither a context nor the environment. The kinds 64
// (unknown) and 3 (two bits at once) both reach the default name.
TEST(VqTexts, NamesAndStatusTexts) {
  struct {
    uint16_t kind;
    const char *name;
  } names[] = {{0, "(none)"},          {1, "Novell Netware"},      {2, "LAN Manager"},
               {4, "LAN Server"},      {8, "Banyan VINES"},        {16, "Artisoft LANtastic"},
               {32, "3Com 3+"},        {64, "Network Services"},   {3, "Network Services"}};
  for (const auto &n : names) EXPECT_STREQ(VqNetworkName(n.kind), n.name) << n.kind;
  struct {
    uint16_t status;
    const char *text;
  } texts[] = {{0, "Succeeded"},
               {4, "Error: already initialized"},
               {20, "Error: memory check failed"},
               {21, "Network vendor specific error=0x0015"},
               {99, "Error: function not available"},
               {0xBEEF, "Network vendor specific error=0xBEEF"}};
  for (const auto &t : texts) EXPECT_STREQ(VqStatusText(t.status), t.text) << t.status;
  // The pointer is kept across the second call on purpose, to show that its text changes
  // underneath it.
  const char *a = VqStatusText(1);
  VqStatusText(2);
  EXPECT_STREQ(a, "Waiting for semaphore");  // one buffer, replaced by the next call
}

}  // namespace
