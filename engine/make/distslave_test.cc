// Slave side: taking, accepting or rejecting a job, the master's environment, and the report
// of the job's output and status when the slave's build ends.
#include "engine/make/distslave.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/make/jobqueue.h"
#include "engine/make/output.h"
#include "engine/script/reader_fixture.h"
#include "platform/plat_lock.h"

namespace {

// Stands in for the lock wait, so the tests do not sleep when a queue lock has to be retried.
void no_wait(unsigned) {}
// Only its address matters: it ties the submit, script and post calls to one job.
int cookie;

// Plays both sides in one process: master_ posts jobs into a queue directory, and the context's
// own queue handle takes them as a slave. The tests then check the context and the files left in
// that directory.
class SlaveBuild : public reader_test::Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    old_wait_ = plat_lockwait_set_hook(no_wait);
    qdir_ = dir_.string() + "/q";
    std::filesystem::create_directory(qdir_);
    QueueError err = 0;
    // The master and the slave are both attached with host "MH", which is also the %%HOST text in
    // post, so the jobs count as local.
    ASSERT_EQ(DibAttach(0, qdir_.c_str(), "MH", "MH", &master_, nullptr, &err), 1);
    ASSERT_EQ(DibAttach(1, qdir_.c_str(), "", "MH", &ctx_->job_queue, nullptr, &err), 1);
    ctx_->role = ROLE_SLAVE;
  }
  void TearDown() override {
    QueueError err = 0;
    if (ctx_->job_queue) DibDetach(ctx_->job_queue, &err);
    ctx_->job_queue = nullptr;
    ctx_->current_job = nullptr;
    DibDetach(master_, &err);
    plat_lockwait_set_hook(old_wait_);
    // Taking a job changes the directory of the whole process, so it is set back before the base
    // class cleans up.
    std::filesystem::current_path(dir_);
    Reader::TearDown();
  }
  // Posts one complete job in the order submit, write script, post. The description is built with
  // explicit NUL strings because a plain literal would stop at the first one; the two at the end
  // close %%ATTR and then the description.
  void post(const std::string &cwd, const std::string &criteria, const std::string &script = "t:\n\techo t\n") {
    std::string desc = "%%CWDS\n3" + cwd + "\n" + std::string(1, '\0') + "%%HOST\nMH" + std::string(1, '\0') +
                       "%%HNDL\n1" + std::string(1, '\0') + "%%NAME\nt" + std::string(1, '\0') + "%%ATTR\n" +
                       criteria + std::string(2, '\0');
    // sizeof also counts the literal's own final NUL, which forms the empty entry that ends the
    // block: 4 + 18 + 1 = 23 bytes.
    const char env[] = "A=1\0SHELL=/bin/master\0";
    QueueError err = 0;
    JobScriptWriter w{DibWriteJobScript, master_, &cookie, &err};
    ASSERT_EQ(DibSubmitJob(master_, desc.data(), uint32_t(desc.size()), env, sizeof env, &cookie, &err), 1);
    ASSERT_EQ(DibWriteJobScript(script.c_str(), &w), 1);
    ASSERT_EQ(DibPostJob(master_, &cookie, &err), 1);
  }
  // Opened in binary because the queue's records hold NULs and raw status bytes. A file that
  // cannot be opened reads as an empty string.
  std::string qfile(const std::string &name) {
    std::ifstream in(qdir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The job is done: the trigger record holds its status and the slave holds no job.
  void expect_done_with(char status) {
    EXPECT_EQ(ctx_->current_job, nullptr);
    std::string trg = qfile("build000.trg");
    // The size is asserted first, so that the status byte at offset 16 can be read.
    ASSERT_EQ(trg.size(), 24u);
    EXPECT_EQ(trg[16], status);
  }

  std::string qdir_;
  void *master_ = nullptr;
  PlatWaitFn old_wait_ = nullptr;
};

// Follows one job from acceptance to report: criteria that hold, the change to the master's
// directory, the replaced environment, then output and status in the queue's files.
TEST_F(SlaveBuild, AcceptedJobRunsInTheMastersWorldAndReportsBack) {
  std::filesystem::create_directory(dir_ / "work");
  std::string work = (dir_ / "work").string();
  post(work, "1 == 1");
  setenv("SHELL", "/bin/slave", 1);
  setenv("SLAVEONLY", "x", 1);
  FREEENVIRONMENT();
  FILE *script = nullptr;
  char *name = nullptr;
  ASSERT_EQ(SlaveTakeJob(ctx_, &script, &name), 0);
  ASSERT_NE(script, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf, script);
  EXPECT_EQ(std::string(buf, n), "t:\n\techo t\n");
  fclose(script);
  // The script's stream and name belong to the caller, so the test closes, deletes and frees them.
  remove(name);
  mem_free(name);
  EXPECT_EQ(std::filesystem::current_path().string(), work);
  EXPECT_NE(ctx_->out_name, nullptr);
  EXPECT_EQ(QUERYGLOBALSETTING(ctx_, GS_LOCAL_JOB), 1);

  ASSERT_EQ(LoadMasterEnvironment(ctx_), 1);
  // The three cases of the merge: A comes from the master, SHELL keeps the slave's value although
  // the master sent one, and SLAVEONLY is wiped because it is not among the kept names.
  EXPECT_STREQ(dll_getenv("A"), "1");
  EXPECT_STREQ(dll_getenv("SHELL"), "/bin/slave");
  EXPECT_EQ(dll_getenv("SLAVEONLY"), nullptr);

  ctx_->output_cb = nullptr;  // the job's output goes to its listing file
  ShowAlways(ctx_, "made t\n");
  // A nonzero status has to reach the trigger record unchanged, here as byte 1.
  ctx_->build_status = 1;
  EndSlaveJob(ctx_);
  expect_done_with('\x01');
  EXPECT_NE(qfile("j0000000.rsl").find("made t\n"), std::string::npos);
  unsetenv("SHELL");
  unsetenv("SLAVEONLY");
}

// Covers the branch of SendJobResults that reopens the listing by name and fails.
TEST_F(SlaveBuild, AJobWhoseListingIsGoneStillEndsAsFailed) {
  post(dir_.string(), "");
  FILE *script = nullptr;
  char *name = nullptr;
  ASSERT_EQ(SlaveTakeJob(ctx_, &script, &name), 0);
  fclose(script);
  remove(name);
  mem_free(name);
  ASSERT_NE(ctx_->out_name, nullptr);
  // The listing's stream is no longer open and its file is gone when the job ends.
  if (ctx_->err_stream == ctx_->out_stream) ctx_->err_stream = stderr;
  if (ctx_->out_stream != nullptr && ctx_->out_stream != stdout) fclose(ctx_->out_stream);
  // With out_stream set to stdout but out_name still set, SendJobResults tries to open the file by
  // name, and the removal below makes that fail.
  ctx_->out_stream = stdout;
  remove(ctx_->out_name);
  ctx_->output_cb = nullptr;
  // Starts from success, so the 5 expected below can only come from the failed open.
  ctx_->build_status = 0;
  EndSlaveJob(ctx_);
  // The job is done, as failed, so that its master does not wait for it.
  expect_done_with('\x05');
  mem_free_null(reinterpret_cast<void **>(&ctx_->out_name));
}

// Each case fails one check only: the first has a reachable directory and false criteria, the
// second blank criteria and a missing directory.
TEST_F(SlaveBuild, RejectedJobsGoBackToTheQueue) {
  struct Case {
    const char *what;
    std::string cwd;
    std::string criteria;
  } cases[] = {
      {"criteria false", dir_.string(), "1 == 2"},
      {"master's directory not there", dir_.string() + "/missing", ""},
  };
  for (const Case &c : cases) {
    post(c.cwd, c.criteria);
    FILE *script = nullptr;
    char *name = nullptr;
    EXPECT_EQ(SlaveTakeJob(ctx_, &script, &name), 1) << c.what;
    EXPECT_EQ(script, nullptr);
    EXPECT_EQ(ctx_->current_job, nullptr);
    // The index of the case is also the job's number, because the first job is still in the queue
    // when the second is posted: j0000000, then j0000001.
    EXPECT_TRUE(std::filesystem::exists(qdir_ + "/j000000" + std::to_string(&c - cases) + ".pnd")) << c.what;
    EXPECT_EQ(qfile("j000000" + std::to_string(&c - cases) + ".ctl")[0], '\0') << c.what;
  }
  // The rejected jobs are not offered to this slave again.
  FILE *script = nullptr;
  char *name = nullptr;
  // Both jobs are still pending at this point, yet the slave is told there is none for it.
  EXPECT_EQ(SlaveTakeJob(ctx_, &script, &name), 1);
}

// The directory exists and the criteria are blank, so the version is the only ground for
// rejection.
TEST_F(SlaveBuild, JobOfAnotherQueueVersionIsRejected) {
  post(dir_.string(), "");
  std::fstream f(qdir_ + "/j0000000.ctl", std::ios::in | std::ios::out | std::ios::binary);
  // Changing this byte of the control file makes the version returned with the job differ from
  // kSlaveQueueVersion, which is 1.
  f.seekp(9);
  f.put('\x02');
  f.close();
  FILE *script = nullptr;
  char *name = nullptr;
  EXPECT_EQ(SlaveTakeJob(ctx_, &script, &name), 1);
  EXPECT_TRUE(std::filesystem::exists(qdir_ + "/j0000000.pnd"));
}

}  // namespace
