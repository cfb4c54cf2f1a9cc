// Job queue client: one process holding a master and slaves walks jobs through their lives.
#include "engine/make/jobqueue.h"

#include <sys/wait.h>
#include <unistd.h>

#include "engine/base/mem.h"
#include "engine/make/queue_fixture.h"

namespace {

using qtest::g_now;
using qtest::QueueDirTest;

// The tests walk jobs through their lives with one or two masters and several slaves in one
// process, and check both the returned codes and the raw bytes of the queue files. The fixture's
// attach, post and take wrap the client calls; take gives null and an error code when no job was
// claimed. Time moves only when a test adds to g_now, so waits and timeouts take no real time. A
// master knows a job by the address of one of these cookies, and their values are not used. The
// tests detach slaves before masters, and several then check which files are left.
int cookie_a, cookie_b, cookie_c;

TEST_F(QueueDirTest, JobLifeFromSubmitToTakeDone) {
  void *m = attach(0, "HOST", "MASTER");
  void *s = attach(1, "HOST", "SLAVEHOST");
  QueueError err = 0;
  // The explicit length keeps the embedded nulls, which a plain C string would cut at the first
  // one. The text has 26 written characters, and the literal's own terminator makes 27.
  const std::string desc("%%HOST\nMASTER\0%%NAME\nt.o\0\0", 27);
  ASSERT_EQ(DibSubmitJob(m, desc.data(), uint32_t(desc.size()), "A=1\0\0", 5, &cookie_a, &err), 1);
  EXPECT_TRUE(has("j0000000.env") && has("j0000000.ctl") && has("j0000000.sub"));
  // Submitting creates the environment, control and submit files but no pending marker, so the
  // script can still be written before a slave can see the job.
  EXPECT_FALSE(has("j0000000.pnd"));
  std::string ctl = read("j0000000.ctl");
  // The control file starts with 11 bytes: a state byte (0 is free), the 8-character id of the
  // builder and a two-byte version, low byte first. The description follows unchanged from offset
  // 11.
  EXPECT_EQ(ctl.substr(0, 11), std::string("\0build000\x01\0", 11));
  EXPECT_EQ(ctl.substr(11), desc);
  // A slave sees nothing before the post.
  QueueError code = 0;
  EXPECT_EQ(take(s, &code), nullptr);
  EXPECT_EQ(code, 28);

  // The writer record carries its own write function together with the handle, cookie and error
  // slot that DibWriteJobScript needs to find the job.
  JobScriptWriter w{DibWriteJobScript, m, &cookie_a, &err};
  std::string big(700, 'x');
  ASSERT_EQ(DibWriteJobScript("line one\n", &w), 1);
  ASSERT_EQ(DibWriteJobScript(big.c_str(), &w), 1);
  ASSERT_EQ(DibWriteJobScript("end\n", &w), 1);
  ASSERT_EQ(DibPostJob(m, &cookie_a, &err), 1);
  // Pieces of 9, 700 and 4 bytes land in call order with nothing added between them.
  EXPECT_EQ(read("j0000000.sub"), "line one\n" + big + "end\n");
  EXPECT_TRUE(has("j0000000.pnd") && has("j0000000.cts"));
  uint32_t u = 0, a = 0;
  ASSERT_EQ(DibCountJobs(m, &u, &a, &err), 1);
  EXPECT_EQ(u, 1u);
  EXPECT_EQ(a, 0u);
  uint32_t idle = 0;
  // A job that no slave has taken has no idle time: the call fails with 6 and sets the result to
  // the all-ones value, which must not be read as a number of seconds.
  EXPECT_EQ(DibGetTime(m, &cookie_a, &idle, &err), 0);
  EXPECT_EQ(err, 6);
  EXPECT_EQ(idle, 0xFFFFFFFFu);

  std::string got;
  void *job = take(s, &code, &got);
  ASSERT_NE(job, nullptr) << DibErrorText(code);
  EXPECT_EQ(got, desc);
  ctl = read("j0000000.ctl");
  // The claim overwrites the first nine bytes in place: the state becomes 0xFF and the slave's id
  // replaces the master's. Version and description stay where they were.
  EXPECT_EQ(ctl.substr(0, 9), std::string("\xFF") + "slave000");
  EXPECT_FALSE(has("j0000000.pnd"));
  ASSERT_EQ(DibCountJobs(m, &u, &a, &err), 1);
  EXPECT_EQ(a, 1u);
  void *cookies[4];
  // The count goes in as the capacity of the array and comes back as the number of cookies filled
  // in, so it has to be set again before another call.
  uint32_t pos = 0, n = 4;
  ASSERT_EQ(DibGetActiveJobs(m, &pos, cookies, &n, &err), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(cookies[0], &cookie_a);

  // The slave reads the job's data and reports.
  char buf[1024];
  uint32_t len = sizeof buf, p = 0;
  ASSERT_EQ(DibReadJobEnv(s, job, &len, buf, &p, &err), 1);
  EXPECT_EQ(std::string(buf, len), std::string("A=1\0\0", 5));
  len = sizeof buf, p = 0;
  ASSERT_EQ(DibReadJobScript(s, job, &len, buf, &p, &err), 1);
  // The length comes back as the bytes read, 713 here, which is the whole script in one call
  // because the buffer holds 1024.
  EXPECT_EQ(len, 9u + 700 + 4);
  ASSERT_EQ(DibSetJobStartTime(s, job, &err), 1);
  // The clock moves between the start time and the elapsed time, so these 7 seconds become the run
  // time in the trigger record and in DoneJobInfo.
  g_now += 7;
  ASSERT_EQ(DibWriteResults(s, job, 0, "made t.o\n", 9, &err), 1);
  ASSERT_EQ(DibWriteResults(s, job, 1, "%setenv FOO=bar\n", 16, &err), 1);
  // Types 0 and 1 are separate result streams, read back separately below. Another type is refused
  // with 8 and does not disturb the job.
  EXPECT_EQ(DibWriteResults(s, job, 2, "x", 1, &err), 0);
  EXPECT_EQ(err, 8);
  ASSERT_EQ(DibSetJobElapsed(s, job, &err), 1);
  ASSERT_EQ(DibJobDone(s, job, 2, &err), 1);
  EXPECT_EQ(read("j0000000.ctl")[0], '\xFD');
  std::string trg = read("build000.trg");
  // A completion is a fixed record of 24 bytes: job id (8), slave id (8), exit status (4) and run
  // seconds (4), both numbers low byte first. Status 2 and 7 seconds give the last eight bytes.
  ASSERT_EQ(trg.size(), 24u);
  EXPECT_EQ(trg.substr(0, 16), "j0000000slave000");
  EXPECT_EQ(trg.substr(16), std::string("\x02\0\0\0\x07\0\0\0", 8));

  pos = 0, n = 4;
  ASSERT_EQ(DibGetDoneJobs(m, &pos, cookies, &n, &err), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(cookies[0], &cookie_a);
  // Once the last record has been read, the position returns to 0 and the trigger file is removed.
  // The results stay readable until the job is taken.
  EXPECT_EQ(pos, 0u);
  EXPECT_FALSE(has("build000.trg"));
  len = sizeof buf, p = 0;
  ASSERT_EQ(DibReadResults(m, &cookie_a, 0, &len, buf, &p, &err), 1);
  EXPECT_EQ(std::string(buf, len), "made t.o\n");
  len = sizeof buf, p = 0;
  ASSERT_EQ(DibReadResults(m, &cookie_a, 1, &len, buf, &p, &err), 1);
  EXPECT_EQ(std::string(buf, len), "%setenv FOO=bar\n");
  DoneJobInfo info{};
  ASSERT_EQ(DibTakeDoneJob(m, &cookie_a, &info, &err), 1);
  EXPECT_EQ(info.exit_status, 2u);
  EXPECT_EQ(info.run_seconds, 7u);
  EXPECT_STREQ(info.slave_id, "slave000");
  mem_free(info.slave_id);
  // Taking the finished job removes the rest of its files, so the results must be read before this
  // call.
  for (const std::string &f : files()) EXPECT_NE(f[0], 'j') << f;
  ASSERT_EQ(DibCountJobs(m, &u, &a, &err), 1);
  EXPECT_EQ(u + a, 0u);
  DibDetach(s, &err);
  DibDetach(m, &err);
  EXPECT_TRUE(files().empty());
}

TEST_F(QueueDirTest, DescriptionLongerThanTheBufferIsReadInPieces) {
  void *m = attach(0);
  void *s = attach(1);
  std::string desc(1300, 'd');
  ASSERT_TRUE(post(m, &cookie_a, desc));
  void *job = nullptr;
  // A null job and position 0 ask for a new claim. The later calls pass both back and go on
  // reading the description of the job already claimed.
  uint32_t pos = 0, len = 512;
  uint16_t ver = 0;
  char buf[512];
  QueueError err = 0;
  std::string got;
  ASSERT_EQ(DibGetJob(s, &job, &pos, buf, &len, &ver, &err), 1);
  EXPECT_EQ(ver, 1);
  do {
    got.append(buf, len);
    // The position is an offset in the control file, so it includes the 11 header bytes. The 1300
    // bytes come as 512, 512 and 276, with positions 523, 1035 and 1311, and then a read of length
    // 0 ends the loop.
    EXPECT_EQ(pos, 11 + got.size());
    // The call replaced the length with the bytes it read, so the capacity is restored before each
    // further read.
    len = 512;
    ASSERT_EQ(DibGetJob(s, &job, &pos, buf, &len, &ver, &err), 1);
  } while (len > 0);
  EXPECT_EQ(got, desc);
  DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, RacingSlavesTakeEachJobOnceInSubmissionOrder) {
  void *m = attach(0);
  void *s1 = attach(1), *s2 = attach(1);
  ASSERT_TRUE(post(m, &cookie_a));
  ASSERT_TRUE(post(m, &cookie_b));
  std::string d1, d2;
  void *j1 = take(s1), *j2 = take(s2);
  ASSERT_NE(j1, nullptr);
  ASSERT_NE(j2, nullptr);
  EXPECT_STREQ(static_cast<QueueJob *>(j1)->job_id, "j0000000");
  EXPECT_STREQ(static_cast<QueueJob *>(j2)->job_id, "j0000001");
  QueueError code = 0;
  // With both jobs claimed there is nothing pending, and the answer is the same 28 as before any
  // post.
  EXPECT_EQ(take(s1, &code), nullptr);
  EXPECT_EQ(code, 28);
  QueueError err = 0;
  DibDetach(s1, &err);
  DibDetach(s2, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, RejectedJobIsNotOfferedAgainUntilTakenElsewhere) {
  void *m = attach(0);
  void *s1 = attach(1), *s2 = attach(1);
  QueueError err = 0, code = 0;
  ASSERT_TRUE(post(m, &cookie_a));
  void *j = take(s1);
  ASSERT_NE(j, nullptr);
  ASSERT_EQ(DibRejectJob(s1, j, &err), 1) << DibErrorText(err);
  EXPECT_TRUE(has("j0000000.pnd"));
  // Rejecting frees the job and makes it pending again, but the control file keeps the id of the
  // slave that gave it back.
  EXPECT_EQ(read("j0000000.ctl").substr(0, 9), std::string("\0slave000", 9));
  // The last 8 bytes of the 240-byte slave record, from offset 232, hold the id of the job this
  // slave rejected.
  EXPECT_EQ(read("slave000.slv").substr(232, 8), "j0000000");
  EXPECT_EQ(take(s1, &code), nullptr);
  // The code is 5 rather than 28: a job is pending, but it is the one this slave has turned down.
  EXPECT_EQ(code, 5);
  // Every slave rejected it: the master can pull it back.
  void *j2 = take(s2);
  ASSERT_NE(j2, nullptr);
  ASSERT_EQ(DibRejectJob(s2, j2, &err), 1);
  void *cookie = nullptr;
  // The job counts as rejected now that both attached slaves have refused it. The call also blanks
  // the id in the slave's record, and asking again finds nothing and gives 5.
  ASSERT_EQ(DibFindRejectedJob(m, &cookie, &err), 1);
  EXPECT_EQ(cookie, &cookie_a);
  EXPECT_EQ(read("slave000.slv").substr(232, 1), std::string(1, '\0'));
  EXPECT_EQ(DibFindRejectedJob(m, &cookie, &err), 0);
  EXPECT_EQ(err, 5);
  // Taken by another slave: the first forgets the rejection and finds a new job again.
  void *s3 = attach(1);
  void *j3 = take(s3);
  ASSERT_NE(j3, nullptr);
  ASSERT_EQ(DibJobDone(s3, j3, 1, &err), 1);
  ASSERT_TRUE(post(m, &cookie_b));
  // The slave still holds the rejected job in its own list. Its next take drops that entry, which
  // is why the new job has no successor in the list.
  EXPECT_EQ(QueueFindBuilder(s1)->jobs->state, QJ_REJECTED);
  void *again = take(s1);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(static_cast<QueueJob *>(again)->job_id, "j0000001");
  EXPECT_EQ(static_cast<QueueJob *>(again)->next, nullptr);
  for (void *s : {s1, s2, s3}) DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, ShutdownMarkerAndDeletedRecord) {
  void *m = attach(0);
  void *s = attach(1);
  ASSERT_TRUE(post(m, &cookie_a));
  // The marker is used up by the take that sees it: that call fails with 1 and deletes the file,
  // so the next take works normally.
  write("slave000.slq", "");
  QueueError code = 0;
  EXPECT_EQ(take(s, &code), nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(has("slave000.slq"));
  std::filesystem::remove(path("slave000.slv"));
  // A take also writes the slave's record anew when it is missing, at its full 240 bytes.
  EXPECT_NE(take(s, &code), nullptr);
  EXPECT_EQ(read("slave000.slv").size(), 240u);
  QueueError err = 0;
  DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, SlavePicksOnlyAmongMastersAndFailsWithoutOne) {
  void *s = attach(1);
  QueueError code = 0;
  EXPECT_EQ(take(s, &code), nullptr);
  EXPECT_EQ(code, 28);
  void *m1 = attach(0), *m2 = attach(0);
  ASSERT_TRUE(post(m2, &cookie_b));
  // Only build001 has a job; the slave looks at one master per call.
  bool taken = false;
  // One call may look at build000, which has no job, and fail, so a single try proves nothing. Up
  // to 64 tries are allowed before the test fails.
  for (int i = 0; i < 64 && !taken; ++i) taken = take(s, &code) != nullptr;
  EXPECT_TRUE(taken);
  QueueError err = 0;
  DibDetach(s, &err);
  DibDetach(m1, &err);
  DibDetach(m2, &err);
}

TEST_F(QueueDirTest, WithdrawnJobIsReportedAbortedToItsSlave) {
  void *m = attach(0);
  void *s = attach(1);
  ASSERT_TRUE(post(m, &cookie_a));
  void *j = take(s);
  ASSERT_NE(j, nullptr);
  QueueError err = 0;
  ASSERT_EQ(DibJobCheckpoint(s, j, &err), 1);
  ASSERT_EQ(DibWriteResults(s, j, 0, "x", 1, &err), 1);
  // The master may remove a job while a slave is running it. The slave learns of this from its
  // next call on the job, which fails with 7.
  ASSERT_EQ(DibRemoveJob(m, &cookie_a, &err), 1);
  EXPECT_EQ(DibJobCheckpoint(s, j, &err), 0);
  EXPECT_EQ(err, 7);
  EXPECT_STREQ(DibErrorText(err), "Job aborted.\n");
  EXPECT_EQ(DibJobDone(s, j, 1, &err), 0);
  EXPECT_EQ(err, 7);
  // Neither the failed checkpoint nor the failed completion brings any of the job's files back.
  for (const std::string &f : files()) EXPECT_NE(f[0], 'j') << f;
  DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, IdleTimeFollowsCheckpoints) {
  void *m = attach(0);
  void *s = attach(1);
  ASSERT_TRUE(post(m, &cookie_a));
  // The job stays pending for 30 seconds. They count as wait time in DoneJobInfo and not as idle
  // time, which is still 0 right after the take.
  g_now += 30;
  void *j = take(s);
  ASSERT_NE(j, nullptr);
  QueueError err = 0;
  uint32_t idle = 0;
  ASSERT_EQ(DibGetTime(m, &cookie_a, &idle, &err), 1);
  EXPECT_EQ(idle, 0u);
  g_now += 100;
  ASSERT_EQ(DibGetTime(m, &cookie_a, &idle, &err), 1);
  EXPECT_EQ(idle, 100u);
  // A checkpoint changes the control file's time (DOS times count in two seconds).
  g_now += 4;
  ASSERT_EQ(DibJobCheckpoint(s, j, &err), 1);
  ASSERT_EQ(DibGetTime(m, &cookie_a, &idle, &err), 1);
  EXPECT_EQ(idle, 0u);
  DoneJobInfo info{};
  ASSERT_EQ(DibJobDone(s, j, 1, &err), 1);
  void *c[1];
  uint32_t pos = 0, n = 1;
  ASSERT_EQ(DibGetDoneJobs(m, &pos, c, &n, &err), 1);
  ASSERT_EQ(DibTakeDoneJob(m, &cookie_a, &info, &err), 1);
  EXPECT_EQ(info.wait_seconds, 30u);
  mem_free(info.slave_id);
  DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, CompletionsComeInBatchesAndUnknownOnesAreSkipped) {
  void *m = attach(0);
  void *s = attach(1);
  int *cookies_in[] = {&cookie_a, &cookie_b, &cookie_c};
  for (int *c : cookies_in) ASSERT_TRUE(post(m, c));
  QueueError err = 0;
  for (int i = 0; i < 3; ++i) {
    void *j = take(s);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(DibJobDone(s, j, 1, &err), 1);
  }
  // A record of a job this master no longer has.
  ASSERT_EQ(DibRemoveJob(m, &cookie_a, &err), 1);
  void *got[2];
  uint32_t pos = 0, n = 1;
  ASSERT_EQ(DibGetDoneJobs(m, &pos, got, &n, &err), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got[0], &cookie_b);
  // The position counts records and not bytes. With room for one cookie, the call skips the first
  // record, returns the second and stops at 2, so the file has to stay for the third.
  EXPECT_EQ(pos, 2u);
  EXPECT_TRUE(has("build000.trg"));
  n = 2;
  ASSERT_EQ(DibGetDoneJobs(m, &pos, got, &n, &err), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got[0], &cookie_c);
  EXPECT_EQ(pos, 0u);
  EXPECT_FALSE(has("build000.trg"));
  n = 2;
  EXPECT_EQ(DibGetDoneJobs(m, &pos, got, &n, &err), 0);
  // With no trigger file left, the call fails with 37 instead of succeeding with a count of 0.
  EXPECT_EQ(err, 37);
  DibDetach(s, &err);
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, MasterPullsBackItsOwnPendingJob) {
  void *m = attach(0);
  ASSERT_TRUE(post(m, &cookie_a));
  std::string desc;
  void *j = take(m, nullptr, &desc);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(read("j0000000.ctl").substr(1, 8), "build000");
  QueueError err = 0;
  // The claimed job is removed through the job pointer that take returned, the submitted one
  // through its cookie. Both calls succeed, though both name the same job.
  ASSERT_EQ(DibRemoveJob(m, j, &err), 1);
  EXPECT_EQ(DibRemoveJob(m, &cookie_a, &err), 1);
  for (const std::string &f : files()) EXPECT_NE(f[0], 'j') << f;
  DibDetach(m, &err);
}

TEST_F(QueueDirTest, LocalSlaveIsFoundByHostId) {
  void *m = attach(0, "alpha");
  QueueError err = 0;
  uint32_t n = 0;
  // Counting fails when no slave is attached, so a zero count is not reported as success.
  EXPECT_EQ(DibCountSlaves(m, &n, &err), 0);
  void *s = attach(1, "beta");
  EXPECT_EQ(DibCountSlaves(m, &n, &err), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(DibFindLocalSlave(m, &err), 0);
  void *s2 = attach(1, "alpha");
  EXPECT_EQ(DibFindLocalSlave(m, &err), 1);
  DibDetach(s2, &err);
  DibDetach(s, &err);
  DibDetach(m, &err);
}

// A slave killed while it holds a job's semaphore or while it runs the job does not stop the queue.
TEST_F(QueueDirTest, KilledSlaveLeavesAJobThatCanBeRetakenOrRemoved) {
  void *m = attach(0);
  ASSERT_TRUE(post(m, &cookie_a));
  ASSERT_TRUE(post(m, &cookie_b));
  QueueError err = 0;
  // A slave process takes the first job's control semaphore and dies before writing its claim.
  pid_t pid = fork();
  if (pid == 0) {
    void *h = nullptr;
    QueueError e = 0;
    DibAttach(1, dir.c_str(), "", "K", &h, nullptr, &e);
    QueueBuilder *b = QueueFindBuilder(h);
    // Taking the lock creates the .ctx file checked below. The child attached first, so it is
    // slave000.
    char *taken = QueueLock(QK_CONTROL, path("j0000000.ctl").c_str(), b);
    // _exit ends the child without destructors or exit handlers, so nothing detaches it or
    // releases the lock, just as with a killed process.
    _exit(taken ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(has("j0000000.ctx"));
  void *s = attach(1);
  // While the lock is young the job is passed over and the next one is taken.
  void *j = take(s);
  ASSERT_NE(j, nullptr);
  EXPECT_STREQ(static_cast<QueueJob *>(j)->job_id, "j0000001");
  // The second slave is killed while it runs its job: the master sees it idle and removes it.
  QueueFindBuilder(s)->jobs = nullptr;
  mem_free(j);
  g_now += QUEUE_STALE_LOCK_SECS;
  uint32_t idle = 0;
  ASSERT_EQ(DibGetTime(m, &cookie_b, &idle, &err), 1);
  g_now += 16 * 60;
  ASSERT_EQ(DibGetTime(m, &cookie_b, &idle, &err), 1);
  // 960 seconds have passed since the previous look, and the test asks only for more than 900, the
  // point at which a master would call the job hung.
  EXPECT_GT(idle, 15u * 60);
  ASSERT_EQ(DibRemoveJob(m, &cookie_b, &err), 1);
  // The abandoned lock is old now: the first job is taken after all.
  j = take(s);
  ASSERT_NE(j, nullptr);
  EXPECT_STREQ(static_cast<QueueJob *>(j)->job_id, "j0000000");
  ASSERT_EQ(DibJobDone(s, j, 1, &err), 1);
  void *got[2];
  uint32_t pos = 0, n = 2;
  ASSERT_EQ(DibGetDoneJobs(m, &pos, got, &n, &err), 1);
  EXPECT_EQ(n, 1u);
  DibDetach(s, &err);
  DibDetach(m, &err);
  std::set<std::string> left = files();
  left.erase("slave000.slv");  // the killed slave's own record stays
  left.erase("slave000.sls");
  // The finished job was collected but not taken with DibTakeDoneJob, so its files are gone
  // because of the detaches.
  EXPECT_TRUE(left.empty());
}

}  // namespace

namespace {

TEST_F(QueueDirTest, ClaimThatCannotBeListedActiveIsGivenBack) {
  void *m = attach(0);
  void *s = attach(1);
  ASSERT_TRUE(post(m, &cookie_a));
  // Without the active list the claim fails at its second step, after the taken state has been
  // written. The pending marker goes only after that step, so it is still there, and giving the
  // job back means restoring the state byte.
  std::filesystem::rename(path("build000.act"), path("away.act"));
  QueueError code = 0;
  EXPECT_EQ(take(s, &code), nullptr);
  EXPECT_EQ(code, 26);
  EXPECT_EQ(read("j0000000.ctl")[0], '\0');
  EXPECT_TRUE(has("j0000000.pnd"));
  EXPECT_EQ(QueueFindBuilder(s)->jobs, nullptr);
  std::filesystem::rename(path("away.act"), path("build000.act"));
  EXPECT_NE(take(s, &code), nullptr) << DibErrorText(code);
  QueueError err = 0;
  DibDetach(s, &err);
  DibDetach(m, &err);
}

}  // namespace
