// Per-task WinMain parameters and environments, with one process playing many tasks.
#include "engine/base/taskenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "platform/plat_env.h"
#include "platform/plat_heap.h"
#include "platform/plat_task.h"

namespace {

// Environment block with both line forms that look like PATH.
const char kBlock[] = "PATHEXT=.x\0path=low\0PATH\0PATH=/bin\0A=1\0ID=abc  \r\n\0BLANK= \t\0";

int refuse_all(void *, size_t) { return 1; }

class TaskEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    taskenv_reset_tables();
    plat_env_set_hook(kBlock);
    plat_task_set_hook(1);
  }
  void TearDown() override {
    plat_heap_set_hook(nullptr, nullptr);
    taskenv_reset_tables();
    plat_env_set_hook(nullptr);
    plat_task_set_hook(0);
  }
  static int count(char **env) {
    int n = 0;
    while (env != nullptr && env[n] != nullptr) ++n;
    return n;
  }
};

TEST_F(TaskEnvTest, SixtyFourTasksKeepTheirOwnRowsAndTheNextIsRefused) {
  std::vector<std::string> cmd(66);
  for (int t = 1; t <= 65; ++t) {
    plat_task_set_hook((uint16_t)t);
    cmd[t] = "cmd of " + std::to_string(t);
    EXPECT_EQ(SAVEWINMAINPARAMS((uint16_t)(t * 10), 0, cmd[t].c_str(), (uint16_t)t), t <= 64 ? 0 : 1) << t;
    EXPECT_EQ(InstanceSetenv("TASK", std::to_string(t).c_str()), t <= 64 ? 0 : -1) << t;
  }
  for (int t = 1; t <= 65; ++t) {
    plat_task_set_hook((uint16_t)t);
    const char *line = nullptr;
    if (t <= 64) {
      EXPECT_EQ(GetWinMainInstance(), t * 10);
      EXPECT_EQ(GetWinMainCmdLine(&line), 0);
      EXPECT_EQ(line, cmd[t].c_str());
      ASSERT_NE(InstanceGetenv("TASK"), nullptr) << t;
      EXPECT_EQ(std::string(InstanceGetenv("TASK")), std::to_string(t));
      EXPECT_STREQ(dll_getenv("A"), "1");
    } else {
      // The 65th task: no row, the task handle as instance, an empty environment.
      EXPECT_EQ(GetWinMainInstance(), 65);
      EXPECT_EQ(GetWinMainCmdLine(&line), 1);
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(*GET_ENVIRON(), nullptr);
      EXPECT_EQ(InstanceGetenv("A"), nullptr);
      char **refused = CopyDosEnvironment(kBlock);
      EXPECT_EQ(SETINSTANCEENVIRON(refused), 1);
      mem_free(refused);
    }
  }
}

TEST_F(TaskEnvTest, WinMainRowsAreOverwrittenAndReused) {
  EXPECT_EQ(SAVEWINMAINPARAMS(1, 0, "a", 1), 0);
  EXPECT_EQ(SAVEWINMAINPARAMS(2, 0, "b", 1), 0);  // own row again
  EXPECT_EQ(GetWinMainInstance(), 2);
  for (int t = 2; t <= 64; ++t) {
    plat_task_set_hook((uint16_t)t);
    ASSERT_EQ(SAVEWINMAINPARAMS(7, 0, "x", 1), 0);
  }
  plat_task_set_hook(100);
  EXPECT_EQ(SAVEWINMAINPARAMS(7, 0, "x", 1), 1);
  plat_task_set_hook(5);
  UNSAVEWINMAINPARAMS();
  EXPECT_EQ(GetWinMainInstance(), 5);  // nothing saved: the task handle
  plat_task_set_hook(100);
  EXPECT_EQ(SAVEWINMAINPARAMS(7, 0, "x", 1), 0);  // the freed row is taken
  plat_task_set_hook(101);
  EXPECT_EQ(SAVEWINMAINPARAMS(7, 0, "x", 1), 1);
}

TEST_F(TaskEnvTest, GetenvMatchesWholeNamesCaseSensitively) {
  EXPECT_STREQ(InstanceGetenv("PATH"), "/bin");
  EXPECT_STREQ(InstanceGetenv("path"), "low");
  EXPECT_EQ(InstanceGetenv("PAT"), nullptr);
  EXPECT_EQ(InstanceGetenv(nullptr), nullptr);
  EXPECT_EQ(FindInstanceEnvIndex("PATH", 4), 2);  // the bare word counts here
  EXPECT_EQ(FindInstanceEnvIndex("NONE", 4), -7);
}

TEST_F(TaskEnvTest, CopyIsOneBlockInOrder) {
  char **env = CopyDosEnvironment("X=1\0YY=2\0");
  ASSERT_NE(env, nullptr);
  ASSERT_EQ(count(env), 2);
  EXPECT_STREQ(env[0], "X=1");
  EXPECT_STREQ(env[1], "YY=2");
  EXPECT_EQ(env[0], reinterpret_cast<char *>(env) + 3 * sizeof(char *));
  EXPECT_EQ(env[1], env[0] + 4);
  mem_free(env);
  plat_heap_set_hook(refuse_all, nullptr);
  EXPECT_EQ(CopyDosEnvironment("X=1\0"), nullptr);
}

TEST_F(TaskEnvTest, PutenvSetsReplacesAndRemoves) {
  char set_b[] = "B=2";
  char new_a[] = "A=9";
  char rm_a[] = "A=";
  char rm_none[] = "NONE=";
  char bad[] = "NOEQUALS";
  const int n = count(*GET_ENVIRON());
  EXPECT_EQ(InstancePutenv(set_b), 0);
  EXPECT_EQ(count(*GET_ENVIRON()), n + 1);
  EXPECT_EQ((*GET_ENVIRON())[n], set_b);  // the string itself, appended
  // A replaced entry is not freed: it goes back to whoever replaces it (here a block of its own,
  // since the first change moved every copied string out of the array's block).
  char *old_a = InstanceGetenv("A") - 2;
  EXPECT_EQ(InstancePutenv(new_a), 0);
  EXPECT_STREQ(InstanceGetenv("A"), "9");
  mem_free(old_a);
  EXPECT_EQ(count(*GET_ENVIRON()), n + 1);
  EXPECT_EQ(InstancePutenv(rm_a), 0);
  EXPECT_EQ(InstanceGetenv("A"), nullptr);
  EXPECT_EQ(count(*GET_ENVIRON()), n);
  EXPECT_STREQ(InstanceGetenv("PATH"), "/bin");  // copied strings survived the reallocations
  EXPECT_EQ(InstancePutenv(rm_none), 0);
  EXPECT_EQ(count(*GET_ENVIRON()), n);
  EXPECT_EQ(InstancePutenv(bad), -1);
  EXPECT_EQ(InstancePutenv(nullptr), -1);
  FREEENVIRONMENT();  // frees only what the table owns: the caller's strings stay
  EXPECT_STREQ(set_b, "B=2");
  EXPECT_EQ(FindInstanceEnviron(), nullptr);
}

TEST_F(TaskEnvTest, SettingInAnEmptyEnvironmentAppendsEntryZero) {
  plat_env_set_hook("\0");
  ASSERT_NE(*GET_ENVIRON(), nullptr);
  EXPECT_EQ(count(*GET_ENVIRON()), 0);
  EXPECT_EQ(InstanceSetenv("K", "v"), 0);
  char **env = *GET_ENVIRON();
  EXPECT_STREQ(env[0], "K=v");
  EXPECT_EQ(env[1], nullptr);
  FREEENVIRONMENT();
}

TEST_F(TaskEnvTest, OutOfMemoryLeavesTheEnvironmentAlone) {
  GET_ENVIRON();
  const int n = count(*GET_ENVIRON());
  plat_heap_set_hook(refuse_all, nullptr);
  EXPECT_EQ(InstanceSetenv("NEW", "1"), -1);
  char s[] = "NEW=1";
  EXPECT_EQ(InstancePutenv(s), -1);
  char rm[] = "A=";
  EXPECT_EQ(InstancePutenv(rm), 0);  // the shrink fails: the moved-down array stays
  plat_heap_set_hook(nullptr, nullptr);
  EXPECT_EQ(count(*GET_ENVIRON()), n - 1);
  EXPECT_EQ(InstanceGetenv("NEW"), nullptr);
  EXPECT_EQ(InstanceGetenv("A"), nullptr);
  EXPECT_STREQ(InstanceGetenv("PATH"), "/bin");
  FREEENVIRONMENT();
}

TEST_F(TaskEnvTest, FirstCopyFailureIsRetriedOnTheNextCall) {
  plat_heap_set_hook(refuse_all, nullptr);
  EXPECT_EQ(*GET_ENVIRON(), nullptr);
  plat_heap_set_hook(nullptr, nullptr);
  EXPECT_STREQ(InstanceGetenv("A"), "1");
}

TEST_F(TaskEnvTest, FreeEnvironmentWithMixedOwnership) {
  // Strings inside the copied block, blocks of the table's own and a caller's string together.
  char caller[] = "MINE=caller";
  ASSERT_EQ(InstanceSetenv("OWN", "table"), 0);
  ASSERT_EQ(InstancePutenv(caller), 0);
  FREEENVIRONMENT();
  EXPECT_STREQ(caller, "MINE=caller");
  // Once every string is a block of its own, all of them are freed (the leak check sees it).
  ASSERT_EQ(InstanceSetenv("OWN", "again"), 0);
  REPLACEENVIRONMENT();
  EXPECT_STREQ(InstanceGetenv("OWN"), "again");
  EXPECT_STREQ(InstanceGetenv("PATH"), "/bin");
  FREEENVIRONMENT();
  // And right after the first copy, before any change.
  GET_ENVIRON();
  FREEENVIRONMENT();
  EXPECT_EQ(FindInstanceEnviron(), nullptr);
}

TEST_F(TaskEnvTest, SetInstanceEnvironRegistersAndFrees) {
  char **env = CopyDosEnvironment("Z=26\0");
  EXPECT_EQ(SETINSTANCEENVIRON(env), 0);
  EXPECT_EQ(FindInstanceEnviron(), env);
  EXPECT_STREQ(InstanceGetenv("Z"), "26");
  EXPECT_EQ(SETINSTANCEENVIRON(nullptr), 0);
  EXPECT_EQ(FindInstanceEnviron(), nullptr);
  EXPECT_STREQ(InstanceGetenv("A"), "1");  // a new copy from the process environment
}

TEST_F(TaskEnvTest, EnvBlockIsMadeOnceForAllTasks) {
  plat_env_set_hook("X=1\0Y=2\0");
  char *block = InstanceEnvBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 9), std::string("X=1\0Y=2\0\0", 9));
  InstanceSetenv("Z", "3");
  plat_task_set_hook(2);
  EXPECT_EQ(InstanceEnvBlock(), block);
  plat_task_set_hook(1);
  FREEENVIRONMENT();
}

struct GetenvidCase {
  const char *name;
  uint16_t size;
  uint16_t want;
  const char *copied;
};

const GetenvidCase kGetenvidCases[] = {
    {"ID", 4, 0, "abc"}, {"ID", 3, 1, nullptr}, {"NONE", 10, 2, nullptr}, {"BLANK", 10, 2, nullptr},
};

TEST_F(TaskEnvTest, GetenvidCopiesTheTrimmedValue) {
  for (const GetenvidCase &c : kGetenvidCases) {
    char buf[16] = "untouched";
    EXPECT_EQ(getenvid(buf, c.size, c.name), c.want) << c.name;
    EXPECT_STREQ(buf, c.copied ? c.copied : "untouched") << c.name;
  }
  EXPECT_STREQ(InstanceGetenv("ID"), "abc");  // trimmed where it is stored
}

}  // namespace
