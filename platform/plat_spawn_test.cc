// Started programs: statuses as the program ended, start failures as errors, waits with a limit.
#include "platform/plat_spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// In the scripts $$ is the shell's own process id, so the shell ends itself by the signal and the
// status is 128 plus its number: 137 for KILL, 143 for TERM.
TEST(PlatSpawn, StatusIsHowTheProgramEnded) {
  struct Case {
    const char *script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + 9},
      {"kill -TERM $$", 128 + 15},
  };
  for (const Case &c : cases) {
    // The casts are needed because argv takes pointers to non-const char; the closing null ends
    // the list.
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(c.script),
                    nullptr};
    PlatChild child;
    ASSERT_EQ(plat_spawn("/bin/sh", argv, nullptr, &child), 0) << c.script;
    int status = -1;
    EXPECT_EQ(plat_child_wait(&child, -1, &status), 1) << c.script;
    EXPECT_EQ(status, c.status) << c.script;
    plat_child_release(&child);
  }
}

TEST(PlatSpawn, ProgramThatCannotStartIsAnErrorNotAStatus) {
  char *argv[] = {const_cast<char *>("x"), nullptr};
  PlatChild child;
  // With a slash the path is used as it stands; the name without one below is searched along PATH.
  // Both give ENOENT.
  EXPECT_EQ(plat_spawn("/nonexistent/program", argv, nullptr, &child), ENOENT);
  EXPECT_EQ(child.pid, 0);
  EXPECT_EQ(plat_spawn("no_such_program_on_path_xyz", argv, nullptr, &child), ENOENT);
  // The file exists but has no execute permission, hence a different error.
  EXPECT_EQ(plat_spawn("/etc/passwd", argv, nullptr, &child), EACCES);
  // The failed start left pid at 0, so there is nothing to wait for.
  EXPECT_EQ(plat_child_wait(&child, 0, nullptr), -1);
}

TEST(PlatSpawn, WaitEndsAtItsLimitWhileTheChildRunsAndTheEnvironmentIsPassed) {
  char env0[] = "TEV_SPAWN_X=41";
  char *envp[] = {env0, nullptr};
  char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                  const_cast<char *>("exec sleep 5"), nullptr};
  PlatChild child;
  ASSERT_EQ(plat_spawn("/bin/sh", argv, envp, &child), 0);
  // A limit of 0 looks once and the next waits 5 ms; the child sleeps for 5 seconds and outlasts
  // both.
  EXPECT_EQ(plat_child_wait(&child, 0, nullptr), 0);
  EXPECT_EQ(plat_child_wait(&child, 5, nullptr), 0);
  EXPECT_EQ(plat_child_signal(&child, SIGKILL), 0);
  int status = 0;
  // The kill only sends the signal, so the end still has to be waited for.
  EXPECT_EQ(plat_child_wait(&child, -1, &status), 1);
  EXPECT_EQ(status, 128 + 9);
  plat_child_release(&child);
  char *argv2[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                   const_cast<char *>("exit $((TEV_SPAWN_X + 1))"), nullptr};
  ASSERT_EQ(plat_spawn("/bin/sh", argv2, envp, &child), 0);
  EXPECT_EQ(plat_child_wait(&child, -1, &status), 1);
  // The shell computes 41 + 1, which shows that the variable arrived through envp.
  EXPECT_EQ(status, 42);
  plat_child_release(&child);
}

}  // namespace
