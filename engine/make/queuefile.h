// Queue directory file layer of distributed builds.
//
// Masters and slaves share one directory (usually on a network file system) and talk only through
// small files in it; there is no server. Every file is named by an 8-character id, a dot and a kind
// extension (QueueFileKind). Exclusion between builders rests on renaming a semaphore file: beside a
// data file "build002.mst" exactly one of "build002.mss" (free) and "build002.msx" (taken) exists, and
// taking it is an atomic rename that never replaces (plat_rename_noreplace). Every byte layout of the
// directory is encoded and decoded in queuefile.cc, in one place, field by field.
//
// Only the job queue client (jobqueue.h) calls this layer. Failures are QueueError codes 0..78 in the
// caller's error cell; QueueErrorText formats a code's text (the error-name and bytes-needed cells
// fill its "%s" and "%ld").
//
// Pauses: a retry pause is three rounds of (poll callback with the busy flag set, 300 ms wait); the wait
// goes through plat_lockwait, which tests replace. A taken semaphore whose holder has not touched it for
// QUEUE_STALE_LOCK_SECS is broken by a waiter that has used up its tries (a builder killed while it
// held a lock does not stop the queue).
#ifndef TEV_ENGINE_MAKE_QUEUEFILE_H
#define TEV_ENGINE_MAKE_QUEUEFILE_H

#include <cstdint>
#include <cstdio>

typedef uint32_t DosTime;
typedef uint16_t QueueError;
typedef void (*QueuePollFn)();

enum QueueFileKind : int {
  QK_MASTER = 0,   // .mst  master's BuilderRecord + index of its unfinished jobs
  QK_SLAVE = 1,    // .slv  slave's BuilderRecord + index of the jobs it rejected
  QK_PENDING = 2,  // .pnd  empty marker: the job waits for a slave
  QK_CONTROL = 3,  // .ctl  JobControlHead + job description
  QK_ENV = 4,      // .env  master's environment block
  QK_SUBMIT = 5,   // .sub  the job's build script
  QK_RESULTS = 6,  // .rsl  the job's output
  QK_FEEDBACK = 7, // .fbk  side-effect lines
  QK_ACTIVE = 8,   // .act  master's index of the jobs taken by slaves
  QK_TRIGGER = 9,  // .trg  JobDoneRecords appended by slaves
  QK_INFO = 10,    // .inf  named in messages only
};

// Open flags: the random-access open bits of the platform plus append (position at the end).
enum : uint16_t {
  QO_NONE = 0,
  QO_APPEND = 0x0008,
  QO_CREATE = 0x0100,
  QO_TRUNC = 0x0200,
  QO_EXCL = 0x0400,
};

constexpr int QUEUE_TRIES = 15;             // renames and removals before giving up
constexpr unsigned QUEUE_PAUSE_MS = 300;    // one of the three waits of a retry pause
constexpr long QUEUE_STALE_LOCK_SECS = 60;  // a taken semaphore untouched this long is broken
constexpr int QUEUE_ID_LEN = 8;
constexpr int QUEUE_TEXT_LEN = 108;         // host-id and master-id fields

// Record layouts (little-endian).
constexpr int BR_INDEX_OFFSET = 0;   // u32 offset of the index slot array
constexpr int BR_INDEX_COUNT = 4;    // u16 number of slots
constexpr int BR_VERSION = 6;        // u16 record version
constexpr int BR_ID = 8;             // 8 bytes builder id
constexpr int BR_HOST = 16;          // 108 bytes host id text
constexpr int BR_MASTER = 124;       // 108 bytes master-id text
constexpr int BR_SLOTS = 232;        // first slot
constexpr int BR_SIZE = 240;
constexpr uint16_t BR_CURRENT_VERSION = 2;
constexpr int ACT_SLOTS = 6;         // active-job file: u32 6, u16 0, one empty slot
constexpr int ACT_SIZE = 14;
constexpr int CH_STATE = 0;          // JobControlHead: state byte
constexpr int CH_BUILDER = 1;        // 8 bytes builder id
constexpr int CH_VERSION = 9;        // u16 control version
constexpr int CH_SIZE = 11;
constexpr uint16_t CH_CURRENT_VERSION = 1;
constexpr uint8_t CH_WAITING = 0, CH_TAKEN = 0xFF, CH_DONE = 0xFD;
constexpr int DR_JOB = 0;            // JobDoneRecord: 8 bytes job id
constexpr int DR_SLAVE = 8;          // 8 bytes slave id
constexpr int DR_STATUS = 16;        // u32 exit status
constexpr int DR_SECONDS = 20;       // u32 run seconds
constexpr int DR_SIZE = 24;

// Job states of a QueueJob.
enum : uint16_t { QJ_WRITING = 0, QJ_POSTED = 1, QJ_TAKEN = 2, QJ_REJECTED = 3, QJ_DONE = 5 };

struct QueueJob {
  void *cookie;              // master: the caller's handle of the target; slave: this record
  int16_t submit_handle;     // open submit file, -1 none
  uint32_t script_written;
  uint32_t script_buffered;
  DosTime last_seen;         // last seen time of the control file
  uint32_t wait_seconds;     // from submission until first seen taken
  uint32_t time;             // submission / last change / start / run seconds
  uint32_t exit_status;
  QueueJob *next;
  QueueJob *prev;
  FILE *results;
  FILE *feedback;
  uint16_t state;            // QJ_*
  uint16_t version;          // control version read at the claim
  char *script_buf;
  char job_id[9];
  char master_id[9];
  char slave_id[9];
};

struct QueueBuilder {
  uint16_t busy;             // 1 while the poll callback runs inside a retry pause
  uint16_t role;             // 0 master, 1 slave
  uint16_t list_left;        // entries left in the listing array
  uint16_t largest_script;   // capped at 32767
  uint16_t script_bufsize;
  QueueBuilder *handle;      // the record's own address
  uint32_t job_counter;
  QueueBuilder *next;
  QueueBuilder *prev;
  QueueJob *jobs;
  char *held_sem;            // taken semaphore path, null when none
  char *dir;                 // absolute directory path with a trailing separator
  char *own_path;            // master: trigger file path; slave: record file path
  char *listing;             // slot copy of a listing in progress
  uint16_t listing_count;
  QueuePollFn poll;
  char host_id[QUEUE_TEXT_LEN];
  char master_id[QUEUE_TEXT_LEN];
  char id[9];
};

// Little-endian fields.
uint16_t qf_get16(const unsigned char *p);
uint32_t qf_get32(const unsigned char *p);
void qf_put16(unsigned char *p, uint16_t v);
void qf_put32(unsigned char *p, uint32_t v);

// The layouts as first written.
void qf_encode_builder_record(unsigned char out[BR_SIZE], const char *id, const char *host,
                              const char *master);
void qf_encode_active_file(unsigned char out[ACT_SIZE]);
void qf_encode_control_head(unsigned char out[CH_SIZE], uint8_t state, const char *builder);
void qf_encode_done_record(unsigned char out[DR_SIZE], const char *job, const char *slave,
                           uint32_t status, uint32_t seconds);
struct DoneRecord {
  char job[9];
  char slave[9];
  uint32_t status;
  uint32_t seconds;
};
void qf_decode_done_record(const unsigned char in[DR_SIZE], DoneRecord *out);

// The error-name cell (8 characters and a NUL) and the bytes-needed cell.
char *QueueErrorName();
void QueueSetErrorName(const char *name);
void QueueSetBytesNeeded(long n);

int QueueDirPath(const char *dir, char **out, QueueError *err);
char *QueueFilePath(const char *dir, const char *name, QueueError *err);
void QueueSetKind(int kind, char *path);
int QueueMakeName(int what, QueueError *err, char out[9], QueueBuilder *b);
int QueueOpen(int kind, uint16_t flags, int lock, QueueError *err, const char *name, QueueBuilder *b);
int QueueClose(int kind, int handle, QueueError *err, const char *name, QueueBuilder *b);
char *QueueLock(int kind, const char *data_path, QueueBuilder *b);
int QueueUnlock(QueueError *err, char *taken, QueueBuilder *b);
int QueueCreateSemaphore(int kind, QueueError *err, const char *name, QueueBuilder *b);
int QueueCreatePending(QueueError *err, const char *job, QueueBuilder *b);
int QueueRemove(const char *path, QueueBuilder *b);
int QueueRemoveFile(int kind, QueueError *err, const char *name, QueueBuilder *b);
void QueuePause(QueueBuilder *b);
int QueueIndexLoad(int kind, int handle, QueueError *err, uint16_t *count, char **slots);
int QueueIndexStore(int kind, int handle, uint16_t count, QueueError *err, const char *slots);
int QueueIndexRead(int kind, QueueError *err, uint16_t *count, char **slots, const char *name,
                   QueueBuilder *b);
int QueueIndexAdd(int kind, QueueError *err, const char *name, const char *job, QueueBuilder *b);
int QueueIndexRemove(int kind, QueueError *err, const char *name, const char *job, QueueBuilder *b);
int QueueReadBlock(int kind, int lock, QueueError *err, uint32_t *length, void *buf, uint32_t *pos,
                   const char *name, QueueBuilder *b);
int QueueWriteBlock(uint32_t length, int kind, int lock, QueueError *err, uint16_t flags,
                    const void *buf, const char *name, QueueBuilder *b);
int QueueScan(int kind, QueueError *err, uint32_t *count, char **names, const char *pattern,
              const char *dir);
QueueBuilder *QueueFindBuilder(void *handle);
QueueJob *QueueFindJob(void *cookie, QueueBuilder *b);
void QueueFreeJob(QueueError *err, QueueJob *job, QueueBuilder *b);
void QueueFreeJobs(QueueBuilder *b, QueueError *err);
int QueueJobFileTime(QueueBuilder *b, QueueJob *job, DosTime *out, QueueError *err);
QueueError QueueIoError(int op, int kind, QueueError fallback);
const char *QueueErrorText(int code);

// The process-wide builder list (its head; a new builder is linked at the head).
QueueBuilder **QueueBuilderList();

// Path of a file of the queue directory: directory + name + kind extension.
char *QueuePath(const QueueBuilder *b, const char *name, int kind, QueueError *err);

#endif
