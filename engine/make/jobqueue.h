// Job queue client: the programming interface of distributed builds, on the queue directory file
// layer (queuefile.h).
//
// A builder attaches as a master or a slave (DibAttach) and gets a handle. A master submits a job
// (environment, control file with the description, submit file for the script), writes its script
// (DibWriteJobScript), posts it (pending marker), watches it (DibGetTime, DibGetActiveJobs), collects
// completions from its trigger file (DibGetDoneJobs) and takes them (DibTakeDoneJob), or withdraws a
// job (DibRemoveJob). A slave takes a job (DibGetJob: the claim is written under the control file's
// semaphore), reads its data, checkpoints, writes results and feedback and reports completion
// (DibJobDone), or rejects it (DibRejectJob). Every operation returns 1 on success and 0 with a
// QueueError code; DibErrorText gives the text.
//
// The claim of a job writes the taken state first, then lists the job as active, and only then
// removes its pending marker: a slave killed part way leaves the job either free and pending (another
// slave takes it) or taken and active (the master's hung-job check aborts it).
//
// Test hook: the client's clock (the job times behind DibGetTime and the elapsed times) is the
// system's plus an offset. When the environment variable QARN_TEST_CLOCK_FILE (read once, at the
// first look at the clock) names a file, that file's content is the offset, a decimal number of
// seconds, read again at every look; so a test ages a running master's jobs from outside.
#ifndef TEV_ENGINE_MAKE_JOBQUEUE_H
#define TEV_ENGINE_MAKE_JOBQUEUE_H

#include <cstdint>

#include "engine/make/queuefile.h"

struct DoneJobInfo {
  uint32_t exit_status;
  uint32_t wait_seconds;
  uint32_t run_seconds;
  char *slave_id;  // allocated copy (mem_alloc); the caller frees it
};

// The writer record that the build-script writer calls once per piece of script text.
struct JobScriptWriter {
  int (*write)(const char *text, JobScriptWriter *w);
  void *handle;
  void *cookie;
  QueueError *err;
};

int DibAttach(int slave, const char *dir, const char *master_id, const char *host_id, void **handle,
              QueuePollFn poll, QueueError *err);
int DibDetach(void *handle, QueueError *err);
const char *DibBuilderName(void *handle, QueueError *err);
const char *DibHostText(void *handle, QueueError *err);
int DibIsBusy(void *handle, QueueError *err);
const char *DibErrorText(int code);

int DibSubmitJob(void *handle, const char *desc, uint32_t desc_len, const char *env, uint32_t env_len,
                 void *cookie, QueueError *err);
int DibWriteJobScript(const char *text, JobScriptWriter *w);
int DibPostJob(void *handle, void *cookie, QueueError *err);
int DibGetTime(void *handle, void *cookie, uint32_t *idle, QueueError *err);
int DibGetActiveJobs(void *handle, uint32_t *pos, void **cookies, uint32_t *count, QueueError *err);
int DibGetPendingJobs(void *handle, uint32_t *pos, void **cookies, uint32_t *count, QueueError *err);
int DibGetDoneJobs(void *handle, uint32_t *pos, void **cookies, uint32_t *count, QueueError *err);
int DibReadResults(void *handle, void *cookie, int type, uint32_t *length, void *buf, uint32_t *pos,
                   QueueError *err);
int DibTakeDoneJob(void *handle, void *cookie, DoneJobInfo *info, QueueError *err);
int DibRemoveJob(void *handle, void *cookie, QueueError *err);
int DibCountJobs(void *handle, uint32_t *unfinished, uint32_t *active, QueueError *err);
int DibCountSlaves(void *handle, uint32_t *count, QueueError *err);
int DibFindLocalSlave(void *handle, QueueError *err);
int DibFindRejectedJob(void *handle, void **cookie, QueueError *err);

int DibGetJob(void *handle, void **job, uint32_t *pos, void *buf, uint32_t *length, uint16_t *version,
              QueueError *err);
int DibReadJobEnv(void *handle, void *job, uint32_t *length, void *buf, uint32_t *pos, QueueError *err);
int DibReadJobScript(void *handle, void *job, uint32_t *length, void *buf, uint32_t *pos,
                     QueueError *err);
int DibRejectJob(void *handle, void *job, QueueError *err);
int DibJobCheckpoint(void *handle, void *job, QueueError *err);
int DibSetJobStartTime(void *handle, void *job, QueueError *err);
int DibSetJobElapsed(void *handle, void *job, QueueError *err);
int DibWriteResults(void *handle, void *job, int type, const void *bytes, uint32_t length,
                    QueueError *err);
int DibJobDone(void *handle, void *job, uint32_t status, QueueError *err);

#endif
