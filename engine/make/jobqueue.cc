// Job queue client: attach and detach, the master's submit/post/watch/collect sequences and the
// slave's take/read/checkpoint/report sequences, each a fixed order of queue-file steps.
#include "engine/make/jobqueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "platform/plat_ftime.h"
#include "platform/plat_rafile.h"

namespace {

// Passes build jobs between a master and its slaves through files in a queue directory. The master
// submits a job, writes its script and posts it; a slave claims it, reads its environment and
// script, writes results and reports it done; the master then lists the finished jobs, reads their
// results and takes them off. Each process keeps its own builder record with a list of the jobs it
// knows, while the files carry the state both sides see. Operations return 1 or 0 and put a
// numeric code in err on failure. The order of file steps matters, because the other side may look
// at the directory between two of them.
constexpr size_t kJobRecordSize = 76;
// This size and the one above are only reported through QueueSetBytesNeeded when an allocation
// fails; the allocations themselves use sizeof.
constexpr size_t kBuilderRecordSize = 280;
constexpr uint16_t kScriptCap = 32767;

// DibBuilderName returns this buffer and DibHostText the next one, so each result lasts until the
// next call of the same function. The extra 16 bytes hold the brackets, the builder id and the
// terminator.
char g_name_text[QUEUE_TEXT_LEN + 16];
char g_host_text[QUEUE_TEXT_LEN];

// The clock moved on by the test hook's offset (jobqueue.h).
uint32_t now() {
  // The variable is looked up once per process, but the file it names is read at each call, so the
  // offset can change during a run.
  static const char *offset_file = std::getenv("QARN_TEST_CLOCK_FILE");
  uint32_t t = uint32_t(plat_time_now());
  if (offset_file == nullptr || *offset_file == 0) return t;
  char text[32] = "";
  if (FILE *f = std::fopen(offset_file, "r")) {
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    text[n] = 0;
    std::fclose(f);
  }
  // The offset may be negative: the unsigned addition wraps, so -60 gives a time one minute
  // earlier.
  return t + uint32_t(std::strtol(text, nullptr, 10));
}

void clear(QueueError *err) {
  if (err) *err = 0;
}

// Accepts a null err, but many of the operations below assign *err directly, so their callers have
// to pass a real one.
QueueBuilder *builder_of(void *handle, QueueError *err) {
  QueueBuilder *b = QueueFindBuilder(handle);
  if (b == nullptr && err) *err = 3;
  return b;
}

QueueJob *job_of(QueueBuilder *b, void *cookie, QueueError *err) {
  QueueJob *j = QueueFindJob(cookie, b);
  if (j == nullptr && err) *err = 4;
  return j;
}

// The start of every operation on one job: the error cleared, the builder of the handle and the
// job of the cookie found (their codes set when not); the job, or null.
QueueJob *job_entry(void *handle, void *cookie, QueueError *err, QueueBuilder **builder = nullptr) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return nullptr;
  if (builder != nullptr) *builder = b;
  return job_of(b, cookie, err);
}

// Clears the whole field first and copies at most QUEUE_TEXT_LEN - 1 bytes, so a long text is cut
// and always ends in a zero.
void copy_text(char *dst, const char *src) {
  std::memset(dst, 0, QUEUE_TEXT_LEN);
  std::memcpy(dst, src, strnlen(src, QUEUE_TEXT_LEN - 1));
}

void link_job(QueueBuilder *b, QueueJob *j) {
  j->prev = nullptr;
  j->next = b->jobs;
  if (b->jobs) b->jobs->prev = j;
  b->jobs = j;
}

// A job that was never linked leaves the list as it is, since it has no neighbours and is not the
// head.
void unlink_job(QueueBuilder *b, QueueJob *j) {
  if (j->prev) j->prev->next = j->next;
  else if (b->jobs == j) b->jobs = j->next;
  if (j->next) j->next->prev = j->prev;
  j->next = j->prev = nullptr;
}

// Frees a slave's job record without touching the master's files.
void drop_job(QueueJob *j) {
  // The job is not taken off the builder's list here. Callers unlink it first, or the list would
  // keep a pointer to freed memory.
  if (j->submit_handle != -1) plat_ra_close(j->submit_handle);
  if (j->results) std::fclose(j->results);
  if (j->feedback) std::fclose(j->feedback);
  mem_free(j->script_buf);
  mem_free(j);
}

QueueJob *new_job(QueueError *err) {
  auto *j = static_cast<QueueJob *>(mem_calloc(1, sizeof(QueueJob)));
  if (j == nullptr) {
    QueueSetBytesNeeded(long(kJobRecordSize));
    if (err) *err = 10;
    return nullptr;
  }
  // The record comes zeroed, but 0 could be a real handle; -1 is the value the other functions
  // test for "not open".
  j->submit_handle = -1;
  return j;
}

bool file_exists(QueueBuilder *b, const char *name, int kind) {
  char *p = QueuePath(b, name, kind, nullptr);
  bool e = p && exists(p);
  mem_free(p);
  return e;
}

// Errors go to a local variable, so a clean-up after a failure does not overwrite the code the
// caller is about to return.
void remove_own_files(QueueBuilder *b) {
  QueueError e = 0;
  if (b->role == 0) {
    for (int kind : {QK_MASTER, QK_ACTIVE, QK_TRIGGER}) QueueRemoveFile(kind, &e, b->id, b);
  } else {
    QueueRemoveFile(QK_SLAVE, &e, b->id, b);
  }
}

// Frees only the builder's own buffers. Its jobs and a held lock have to be dealt with before, as
// DibDetach does.
void free_builder(QueueBuilder *b) {
  mem_free(b->held_sem);
  mem_free(b->own_path);
  mem_free(b->listing);
  mem_free(b->dir);
  mem_free(b);
}

// Used when a slave attaches, and again by DibGetJob when the record has disappeared from the
// directory.
int write_slave_record(QueueBuilder *b, QueueError *err) {
  unsigned char rec[BR_SIZE];
  qf_encode_builder_record(rec, b->id, b->host_id, b->master_id);
  return QueueWriteBlock(BR_SIZE, QK_SLAVE, 0, err, QO_CREATE | QO_APPEND, rec, b->id, b) &&
         QueueCreateSemaphore(QK_SLAVE, err, b->id, b);
}

// Writes the job's buffered script bytes to its submit file.
int flush_script(QueueBuilder *b, QueueJob *j, QueueError *err) {
  if (j->script_buffered == 0) return 1;
  long n = plat_ra_write(j->submit_handle, j->script_buf, j->script_buffered);
  // A short write frees the whole job, so after a 0 from here the caller must not touch j again.
  if (n != long(j->script_buffered)) {
    QueueSetErrorName(j->job_id);
    QueueFreeJob(nullptr, j, b);
    if (err) *err = 63;
    return 0;
  }
  j->script_written += j->script_buffered;
  j->script_buffered = 0;
  return 1;
}

// The slots of an index before the first empty one.
uint32_t compact_count(const char *slots, uint16_t n) {
  uint32_t c = 0;
  while (c < n && slots[c * 8] != 0) ++c;
  return c;
}

// Compares exactly 8 bytes, so id may point straight into an index slot, which has no terminator.
QueueJob *job_by_id(QueueBuilder *b, const char *id) {
  for (QueueJob *j = b->jobs; j; j = j->next)
    if (std::memcmp(j->job_id, id, 8) == 0) return j;
  return nullptr;
}

bool in_slots(const char *slots, uint16_t n, const char *id) {
  for (uint16_t i = 0; i < n; ++i)
    if (slots[i * 8] != 0 && std::memcmp(slots + i * 8, id, 8) == 0) return true;
  return false;
}

// One batch of a listing kept in the builder; the copy of the slots goes when the last slot has been
// examined. list_left holds the slots still to examine.
int list_batch(QueueBuilder *b, uint32_t *pos, void **cookies, uint32_t *count) {
  uint32_t want = *count, got = 0;
  uint16_t total = b->listing_count;
  while (b->list_left > 0 && got < want) {
    // The next slot follows from what is left: with 5 slots and 3 left it is slot 2, at byte 16.
    const char *slot = b->listing + size_t(total - b->list_left) * 8;
    b->list_left--;
    if (slot[0] == 0) continue;
    // Ids that are not in this process's job list use up their slot but are not returned. The loop
    // stops short of the wanted count only when no slot is left, so a short batch means the end.
    if (QueueJob *j = job_by_id(b, slot)) cookies[got++] = j->cookie;
  }
  if (b->list_left == 0) {
    mem_free_null(&b->listing);
    b->listing_count = 0;
  }
  *pos += got;
  *count = got;
  return 1;
}

// Reads a slave's record index (its rejected jobs).
bool read_index(QueueBuilder *b, int kind, const char *name, std::vector<std::string> *ids,
                QueueError *err) {
  uint16_t n = 0;
  char *slots = nullptr;
  if (!QueueIndexRead(kind, err, &n, &slots, name, b)) return false;
  for (uint16_t i = 0; i < n; ++i)
    if (slots[i * 8] != 0) ids->emplace_back(slots + i * 8, 8);
  mem_free(slots);
  return true;
}

}  // namespace

const char *DibErrorText(int code) { return QueueErrorText(code); }

// Sets up the builder record, its directory path and id, and then the files that announce it. The
// record joins the builder list only after all of that worked; on failure it is freed, so the
// handle may be used only after a return of 1.
int DibAttach(int slave, const char *dir, const char *master_id, const char *host_id, void **handle,
              QueuePollFn poll, QueueError *err) {
  clear(err);
  if (dir == nullptr || *dir == 0) {
    *err = 2;
    return 0;
  }
  auto *b = static_cast<QueueBuilder *>(mem_calloc(1, sizeof(QueueBuilder)));
  if (b == nullptr) {
    QueueSetBytesNeeded(long(kBuilderRecordSize));
    *err = 9;
    return 0;
  }
  b->handle = b;
  *handle = b;
  b->role = slave ? 1 : 0;
  b->script_bufsize = b->largest_script = 512;
  b->poll = poll;
  if (!QueueDirPath(dir, &b->dir, err)) {
    free_builder(b);
    return 0;
  }
  if (!QueueMakeName(b->role, err, b->id, b)) {
    free_builder(b);
    return 0;
  }
  // A missing master id falls back to the host id and then to the builder's own id; a missing host
  // id falls back to the master id chosen here. With neither given, both become the own id.
  const char *m = master_id && *master_id ? master_id : host_id && *host_id ? host_id : b->id;
  copy_text(b->master_id, m);
  copy_text(b->host_id, host_id && *host_id ? host_id : b->master_id);

  bool ok;
  if (b->role == 1) {
    // For a slave own_path is its record file, for a master its trigger file. DibGetJob and
    // DibGetDoneJobs test for that file by this path.
    b->own_path = QueuePath(b, b->id, QK_SLAVE, err);
    ok = b->own_path && write_slave_record(b, err);
  } else {
    unsigned char act[ACT_SIZE], rec[BR_SIZE];
    qf_encode_active_file(act);
    qf_encode_builder_record(rec, b->id, b->host_id, b->master_id);
    b->own_path = QueuePath(b, b->id, QK_TRIGGER, err);
    // The master file comes last because slaves find masters by scanning for it; by then the
    // trigger and the active index they will write to are in place. The chain stops at the first
    // failing step.
    ok = b->own_path && QueueCreateSemaphore(QK_TRIGGER, err, b->id, b) &&
         QueueWriteBlock(ACT_SIZE, QK_ACTIVE, 0, err, QO_CREATE | QO_TRUNC | QO_EXCL, act, b->id, b) &&
         QueueCreateSemaphore(QK_ACTIVE, err, b->id, b) &&
         QueueWriteBlock(BR_SIZE, QK_MASTER, 0, err, QO_NONE, rec, b->id, b) &&
         QueueCreateSemaphore(QK_MASTER, err, b->id, b);
  }
  if (!ok) {
    // Kept because the code also decides the clean-up: a failed creation of the active file means
    // that file belongs to someone else.
    QueueError first = *err;
    // An active-job file left under this id is not ours to remove.
    if (!(b->role == 0 && first == QueueIoError(0, QK_ACTIVE, 0))) remove_own_files(b);
    else {
      QueueError e = 0;
      QueueRemoveFile(QK_MASTER, &e, b->id, b);
    }
    free_builder(b);
    *err = first;
    return 0;
  }
  QueueBuilder **head = QueueBuilderList();
  b->next = *head;
  if (*head) (*head)->prev = b;
  *head = b;
  return 1;
}

// Takes the builder off the list first and releases a held lock while the record and its paths
// still exist; the files and the record go last.
int DibDetach(void *handle, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  QueueBuilder **head = QueueBuilderList();
  if (b->prev) b->prev->next = b->next;
  else *head = b->next;
  if (b->next) b->next->prev = b->prev;
  if (b->held_sem) {
    QueueUnlock(err, b->held_sem, b);
    b->held_sem = nullptr;
  }
  // A master frees its jobs through the queue. A slave only drops its own records, because the job
  // files belong to the master.
  if (b->role == 0) {
    QueueFreeJobs(b, err);
  } else {
    while (QueueJob *j = b->jobs) {
      unlink_job(b, j);
      drop_job(j);
    }
  }
  remove_own_files(b);
  free_builder(b);
  return 1;
}

// Gives "master(id)", with the host text in front when there is no master id.
const char *DibBuilderName(void *handle, QueueError *err) {
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return nullptr;
  std::snprintf(g_name_text, sizeof g_name_text, "%s(%s)", b->master_id[0] ? b->master_id : b->host_id,
                b->id);
  return g_name_text;
}

const char *DibHostText(void *handle, QueueError *err) {
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return nullptr;
  std::snprintf(g_host_text, sizeof g_host_text, "%s", b->master_id[0] ? b->master_id : b->host_id);
  return g_host_text;
}

// Returns 0 for an unknown handle as well as for an idle builder. Err is not cleared first, so a
// code in it after a success may be an old one.
int DibIsBusy(void *handle, QueueError *err) {
  QueueBuilder *b = builder_of(handle, err);
  return b ? b->busy : 0;
}

// Creates the environment, control and submit files of a new job and leaves the submit file open
// for DibWriteJobScript. Slaves look for pending markers and none is made here, so they do not see
// the job until DibPostJob.
int DibSubmitJob(void *handle, const char *desc, uint32_t desc_len, const char *env, uint32_t env_len,
                 void *cookie, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  QueueJob *j = new_job(err);
  if (j == nullptr) return 0;
  // Nine bytes are the 8 characters of an id and its terminator.
  std::memcpy(j->master_id, b->id, 9);
  j->cookie = cookie;
  j->time = now();
  QueueMakeName(2, err, j->job_id, b);
  unsigned char head[CH_SIZE];
  qf_encode_control_head(head, CH_WAITING, b->id);
  const uint16_t excl = QO_CREATE | QO_TRUNC | QO_EXCL;
  // The description is appended right behind the fixed head of the control file; DibGetJob relies
  // on that layout to read the version and then the text. Exclusive creation makes the call fail
  // if files of the same id already exist.
  bool ok = QueueWriteBlock(env_len, QK_ENV, 0, err, excl, env, j->job_id, b) &&
            QueueWriteBlock(CH_SIZE, QK_CONTROL, 0, err, excl, head, j->job_id, b) &&
            QueueWriteBlock(desc_len, QK_CONTROL, 0, err, QO_APPEND, desc, j->job_id, b);
  if (ok) {
    j->submit_handle = int16_t(QueueOpen(QK_SUBMIT, excl, 0, err, j->job_id, b));
    if (j->submit_handle == -1) {
      QueueSetErrorName(j->job_id);
      *err = 33;
      ok = false;
    }
  }
  if (ok) {
    // The buffer size grows to the largest script posted so far, so a later script of that size
    // can be collected without a write in between.
    if (b->largest_script > b->script_bufsize) b->script_bufsize = b->largest_script;
    j->script_buf = static_cast<char *>(mem_alloc(b->script_bufsize));
    if (j->script_buf == nullptr) {
      QueueSetBytesNeeded(b->script_bufsize);
      *err = 9;
      ok = false;
    }
  }
  if (!ok) {
    QueueError first = *err;
    QueueFreeJob(nullptr, j, b);
    *err = first;
    return 0;
  }
  // The job joins the list only now; the failure path above frees a job that was never linked.
  j->state = QJ_WRITING;
  link_job(b, j);
  return 1;
}

// Collects text in the job's buffer and writes it out when the next piece does not fit. With a
// size of 512 and 500 bytes waiting, 12 more still fit, while 20 more cause a flush and are then
// buffered. A failed write frees the job, so its cookie is dead after that.
int DibWriteJobScript(const char *text, JobScriptWriter *w) {
  QueueError *err = w->err;
  QueueBuilder *b = builder_of(w->handle, err);
  if (b == nullptr) return 0;
  QueueJob *j = job_of(b, w->cookie, err);
  if (j == nullptr) return 0;
  size_t n = std::strlen(text);
  size_t size = b->script_bufsize;
  if (j->script_buffered + n > size) {
    if (!flush_script(b, j, err)) return 0;
    // A piece at least as large as the buffer goes straight to the file. The flush above has to
    // come first, to keep the script in order.
    if (n >= size) {
      if (plat_ra_write(j->submit_handle, text, n) != long(n)) {
        QueueSetErrorName(j->job_id);
        QueueFreeJob(nullptr, j, b);
        *err = 63;
        return 0;
      }
      j->script_written += uint32_t(n);
      return 1;
    }
  }
  std::memcpy(j->script_buf + j->script_buffered, text, n);
  j->script_buffered += uint32_t(n);
  return 1;
}

// Finishes the script file and then announces the job. The pending marker is made last because
// slaves search for it: once they see it, the script, the control file and the index entry are
// complete.
int DibPostJob(void *handle, void *cookie, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, cookie, err, &b);
  if (j == nullptr) return 0;
  if (!flush_script(b, j, err)) return 0;
  if (plat_ra_close(j->submit_handle) != 0) {
    // The handle counts as closed even when closing failed, so that it is not closed a second
    // time.
    j->submit_handle = -1;
    QueueSetErrorName(j->job_id);
    QueueFreeJob(nullptr, j, b);
    *err = 43;
    return 0;
  }
  j->submit_handle = -1;
  mem_free_null(&j->script_buf);
  // The remembered size goes into a 16-bit field and sets the next buffer size, so a script of
  // 40000 bytes counts as 32767.
  uint32_t written = j->script_written > kScriptCap ? kScriptCap : j->script_written;
  if (written > b->largest_script) b->largest_script = uint16_t(written);
  if (!QueueCreateSemaphore(QK_CONTROL, err, j->job_id, b) ||
      !QueueIndexAdd(QK_MASTER, err, b->id, j->job_id, b) || !QueueCreatePending(err, j->job_id, b)) {
    QueueError first = *err;
    QueueError e = 0;
    // The entry is removed whichever step failed, and a failure of this removal is ignored; the
    // caller gets the code of the first error.
    QueueIndexRemove(QK_MASTER, &e, b->id, j->job_id, b);
    QueueFreeJob(nullptr, j, b);
    *err = first;
    return 0;
  }
  j->state = QJ_POSTED;
  return 1;
}

// With *pos 0 it looks for a waiting job, claims it and returns the first part of its description.
// With any other *pos it reads on in the description of the job already held in *jobp, from that
// offset in the control file.
int DibGetJob(void *handle, void **jobp, uint32_t *pos, void *buf, uint32_t *length, uint16_t *version,
              QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  if (*pos != 0) {
    QueueJob *j = job_of(b, *jobp, err);
    if (j == nullptr) return 0;
    if (!QueueReadBlock(QK_CONTROL, 1, err, length, buf, pos, j->job_id, b)) return 0;
    *version = j->version;
    return 1;
  }
  char pattern[9] = "j???????";
  if (b->role == 1) {
    std::string marker(b->own_path);
    // The slave's own path with its last letter changed to "q" names a marker file. Finding it
    // removes the marker and ends the call with code 1 before any job is looked for, so one marker
    // counts for one call.
    marker.back() = 'q';
    if (exists(marker.c_str())) {
      QueueRemove(marker.c_str(), b);
      *err = 1;
      return 0;
    }
    if (!exists(b->own_path)) {
      // A failure to restore the record is ignored, because the slave can still take a job without
      // it.
      QueueError e = 0;
      write_slave_record(b, &e);
    }
    uint32_t nm = 0;
    char *masters = nullptr;
    if (!QueueScan(QK_MASTER, err, &nm, &masters, "build???", b->dir)) return 0;
    // Picks a master at random when there are several, so that slaves do not all turn to the first
    // one.
    uint32_t pick = nm > 1 ? uint32_t(std::rand()) % nm : 0;
    std::memcpy(pattern + 1, masters + pick * 8 + 5, 3);
    mem_free(masters);
  } else {
    std::memcpy(pattern + 1, b->id + 5, 3);
  }
  uint32_t np = 0;
  char *pending = nullptr;
  if (!QueueScan(QK_PENDING, err, &np, &pending, pattern, b->dir)) return 0;

  // Forget rejections of jobs that are no longer pending; skip the others.
  for (QueueJob *j = b->jobs, *next = nullptr; j; j = next) {
    next = j->next;
    if (j->state != QJ_REJECTED) continue;
    bool found = false;
    for (uint32_t i = 0; i < np; ++i) {
      if (std::memcmp(pending + i * 8, j->job_id, 8) == 0) {
        // A zero first byte blanks the entry; the claiming loop below passes over such entries, so
        // a builder is not offered a job it has rejected while that job is still pending.
        pending[i * 8] = 0;
        found = true;
      }
    }
    // The record has served its purpose once the job is no longer pending. The successor was saved
    // at the top of the loop because j is freed here.
    if (!found) {
      unlink_job(b, j);
      drop_job(j);
    }
  }

  for (uint32_t i = 0; i < np; ++i) {
    char id[9];
    if (pending[i * 8] == 0) continue;
    std::memcpy(id, pending + i * 8, 8);
    id[8] = 0;
    QueueError e = 0;
    // A control file that cannot be opened is passed over without an error, since the job may have
    // been taken or removed after the scan.
    int h = QueueOpen(QK_CONTROL, QO_NONE, 1, &e, id, b);
    if (h == -1) continue;
    unsigned char state = 0;
    if (plat_ra_read(h, &state, 1) != 1) {
      QueueClose(QK_CONTROL, h, err, id, b);
      QueueSetErrorName(id);
      *err = 51;
      mem_free(pending);
      return 0;
    }
    // Another builder got this job first, although its marker was still there when the directory
    // was scanned.
    if (state != CH_WAITING) {
      if (!QueueClose(QK_CONTROL, h, err, id, b)) {
        mem_free(pending);
        return 0;
      }
      continue;
    }
    QueueJob *j = new_job(err);
    if (j == nullptr) {
      QueueClose(QK_CONTROL, h, &e, id, b);
      mem_free(pending);
      return 0;
    }
    // The id has been copied out and each path from here on returns, so the scan result is not
    // needed again.
    mem_free(pending);
    // On the taking side the record's own address serves as the cookie; the later calls for this
    // job pass it as their job argument.
    j->cookie = j;
    *jobp = j;
    j->time = now();
    std::memcpy(j->job_id, id, 9);
    // The reverse of the pattern above: job "j042abcd" belongs to master "build042".
    std::snprintf(j->master_id, 9, "build%.3s", id + 1);
    // Description: skip the builder id, read the version, then the text.
    unsigned char ver[2];
    long got = -1;
    // After the two version bytes the file position is at the description, so the text needs no
    // seek of its own. A failure at any of the three steps leaves got negative.
    if (plat_ra_seek(h, CH_VERSION, 0) == CH_VERSION && plat_ra_read(h, ver, 2) == 2)
      got = plat_ra_read(h, buf, *length);
    if (got < 0) {
      QueueClose(QK_CONTROL, h, &e, id, b);
      mem_free(j);
      QueueSetErrorName(id);
      *err = 51;
      return 0;
    }
    // The state byte and the slave's id stand next to each other at the start of the file and go
    // out in one write.
    unsigned char claim[1 + QUEUE_ID_LEN];
    claim[0] = CH_TAKEN;
    std::memcpy(claim + 1, b->id, QUEUE_ID_LEN);
    if (plat_ra_seek(h, 0, 0) != 0) {
      QueueClose(QK_CONTROL, h, &e, id, b);
      mem_free(j);
      QueueSetErrorName(id);
      *err = 71;
      return 0;
    }
    if (plat_ra_write(h, claim, sizeof claim) != long(sizeof claim)) {
      // Put the free state back so that the job stays available.
      plat_ra_seek(h, 0, 0);
      unsigned char zero = CH_WAITING;
      plat_ra_write(h, &zero, 1);
      QueueClose(QK_CONTROL, h, &e, id, b);
      mem_free(j);
      QueueSetErrorName(id);
      *err = 61;
      return 0;
    }
    // The claim counts only if the close succeeds; otherwise the job is not listed and the call
    // fails.
    if (!QueueClose(QK_CONTROL, h, err, id, b)) {
      mem_free(j);
      return 0;
    }
    j->version = qf_get16(ver);
    if (!QueueIndexAdd(QK_ACTIVE, err, j->master_id, id, b)) {
      // Not listed active, the master could never see the job hang: give the claim back, the
      // pending marker still stands.
      unsigned char zero = CH_WAITING;
      QueueWriteBlock(1, QK_CONTROL, 1, &e, QO_NONE, &zero, id, b);
      mem_free(j);
      return 0;
    }
    j->state = QJ_TAKEN;
    link_job(b, j);
    // Listed active: now the marker can go. Should it stay, slaves that look at it see the taken state.
    QueueRemoveFile(QK_PENDING, &e, id, b);
    *pos = CH_SIZE + uint32_t(got);
    *length = uint32_t(got);
    *version = j->version;
    return 1;
  }
  // None of the candidates was waiting.
  mem_free(pending);
  *err = 5;
  return 0;
}

// The job argument is what DibGetJob stored in *jobp. Repeated calls with the same pos read the
// environment piece by piece.
int DibReadJobEnv(void *handle, void *job, uint32_t *length, void *buf, uint32_t *pos, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, job, err, &b);
  if (j == nullptr) return 0;
  return QueueReadBlock(QK_ENV, 0, err, length, buf, pos, j->job_id, b);
}

int DibReadJobScript(void *handle, void *job, uint32_t *length, void *buf, uint32_t *pos,
                     QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, job, err, &b);
  if (j == nullptr) return 0;
  return QueueReadBlock(QK_SUBMIT, 0, err, length, buf, pos, j->job_id, b);
}

// Undoes the claim so that another builder can take the job. The state is set back first and the
// pending marker made last, so whoever finds the marker also finds a waiting job. The local record
// stays on the list as rejected, which lets DibGetJob skip the job, and the entry in the slave's
// index is what DibFindRejectedJob evaluates.
int DibRejectJob(void *handle, void *job, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, job, err, &b);
  if (j == nullptr) return 0;
  j->state = QJ_REJECTED;
  unsigned char zero = CH_WAITING;
  return QueueWriteBlock(1, QK_CONTROL, 1, err, QO_NONE, &zero, j->job_id, b) &&
         QueueIndexRemove(QK_ACTIVE, err, j->master_id, j->job_id, b) &&
         QueueIndexAdd(b->role == 1 ? QK_SLAVE : QK_MASTER, err, b->id, j->job_id, b) &&
         QueueCreatePending(err, j->job_id, b);
}

// Gives the control file a fresh modification time as a sign of life. Code 7 means that the file
// is gone or cannot be changed. The real clock is used here, without the test offset of now().
int DibJobCheckpoint(void *handle, void *job, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, job, err, &b);
  if (j == nullptr) return 0;
  char *path = QueuePath(b, j->job_id, QK_CONTROL, err);
  if (path == nullptr) return 0;
  bool there = exists(path) && plat_file_set_mtime(path, plat_time_now()) == 0;
  mem_free(path);
  if (!there) {
    *err = 7;
    return 0;
  }
  return 1;
}

// Stores a point in time that DibSetJobElapsed later replaces by a duration, so each start needs
// exactly one call of that function after it.
int DibSetJobStartTime(void *handle, void *job, QueueError *err) {
  QueueJob *j = job_entry(handle, job, err);
  if (j == nullptr) return 0;
  j->time = now();
  return 1;
}

int DibSetJobElapsed(void *handle, void *job, QueueError *err) {
  QueueJob *j = job_entry(handle, job, err);
  if (j == nullptr) return 0;
  // A start at 1000 and a call at 1075 leave 75 in the field. DibJobDone writes that number to the
  // done record, so this has to run before it.
  j->time = now() - j->time;
  return 1;
}

int DibWriteResults(void *handle, void *job, int type, const void *bytes, uint32_t length,
                    QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, job, err, &b);
  if (j == nullptr) return 0;
  if (type != 0 && type != 1) {
    *err = 8;
    return 0;
  }
  int kind = type == 0 ? QK_RESULTS : QK_FEEDBACK;
  // A reference, so the stream opened below is stored in the job and the next call goes on writing
  // to it.
  FILE *&stream = type == 0 ? j->results : j->feedback;
  if (stream == nullptr) {
    char *path = QueuePath(b, j->job_id, kind, err);
    if (path == nullptr) return 0;
    // The first write of each type empties a file left under the same name. This happens for a
    // length of 0 too, which therefore leaves an empty file.
    stream = std::fopen(path, "w+b");
    mem_free(path);
    if (stream == nullptr) {
      QueueSetErrorName(j->job_id);
      *err = QueueIoError(0, kind, 20);
      return 0;
    }
  }
  if (length != 0 && std::fwrite(bytes, 1, length, stream) != length) {
    QueueSetErrorName(j->job_id);
    *err = QueueIoError(2, kind, 20);
    return 0;
  }
  return 1;
}

// Closes the result streams, marks the job done and reports it to the master. The local record is
// unlinked at the start and freed on each path from there, so the job argument is invalid
// afterwards even when the call returns 0.
int DibJobDone(void *handle, void *job, uint32_t status, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, job, err, &b);
  if (j == nullptr) return 0;
  unlink_job(b, j);
  if (j->submit_handle != -1) plat_ra_close(j->submit_handle);
  j->submit_handle = -1;
  bool closed = true;
  // Closing writes out buffered data, so it must succeed before the job is announced as done;
  // otherwise the master could read incomplete results.
  if (j->results && std::fclose(j->results) != 0) closed = false;
  if (j->feedback && std::fclose(j->feedback) != 0) closed = false;
  // Cleared so that drop_job does not close the streams again.
  j->results = j->feedback = nullptr;
  if (!closed) {
    QueueSetErrorName(j->job_id);
    *err = QueueIoError(2, QK_RESULTS, 20);
    drop_job(j);
    return 0;
  }
  // Without its control file the job no longer exists for the master, so the result files just
  // written are removed and code 7 is returned.
  if (!file_exists(b, j->job_id, QK_CONTROL)) {
    QueueError e = 0;
    QueueRemoveFile(QK_RESULTS, &e, j->job_id, b);
    QueueRemoveFile(QK_FEEDBACK, &e, j->job_id, b);
    drop_job(j);
    *err = 7;
    return 0;
  }
  unsigned char done = CH_DONE;
  unsigned char rec[DR_SIZE];
  qf_encode_done_record(rec, j->job_id, b->id, status, j->time);
  // The done record is appended before the job leaves the active index. In between it is in both
  // places, but never in neither.
  int ok = QueueWriteBlock(1, QK_CONTROL, 1, err, QO_NONE, &done, j->job_id, b) &&
           QueueWriteBlock(DR_SIZE, QK_TRIGGER, 1, err, QO_CREATE | QO_APPEND, rec, j->master_id, b) &&
           QueueIndexRemove(QK_ACTIVE, err, j->master_id, j->job_id, b);
  drop_job(j);
  return ok;
}

// Reports how many seconds have passed since the job's file time was last seen to change. The idle
// value starts at the largest number, which is what the caller finds after a failure.
int DibGetTime(void *handle, void *cookie, uint32_t *idle, QueueError *err) {
  clear(err);
  *idle = 0xFFFFFFFFu;
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  QueueJob *j = job_of(b, cookie, err);
  if (j == nullptr) return 0;
  // The first look at a job only counts if a slave has taken it; otherwise code 6 is returned and
  // the next call checks again.
  if (j->last_seen == 0) {
    unsigned char state = 0;
    uint32_t len = 1, pos = 0;
    if (!QueueReadBlock(QK_CONTROL, 1, err, &len, &state, &pos, j->job_id, b)) return 0;
    if (len != 1 || state != CH_TAKEN) {
      *err = 6;
      return 0;
    }
    // The time field still holds the moment of submission here. It has to be used now, because
    // from the first change of file time on it holds the moment of that change.
    j->wait_seconds = now() - j->time;
  }
  DosTime t = 0;
  if (!QueueJobFileTime(b, j, &t, err)) return 0;
  // File times are only compared with each other and never with the local clock, so it does not
  // matter if the machines' clocks differ. An unchanged time for 90 seconds gives an idle value of
  // 90.
  if (t != j->last_seen) {
    j->last_seen = t;
    j->time = now();
  }
  *idle = now() - j->time;
  return 1;
}

// With *pos 0 the index is read anew, otherwise the kept copy is continued. DibGetPendingJobs uses
// the same copy, so one listing has to be finished before the other starts.
int DibGetActiveJobs(void *handle, uint32_t *pos, void **cookies, uint32_t *count, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  if (*pos == 0) {
    mem_free_null(&b->listing);
    uint16_t n = 0;
    if (!QueueIndexRead(QK_ACTIVE, err, &n, &b->listing, b->id, b)) {
      *count = 0;
      return 0;
    }
    b->listing_count = b->list_left = n;
  }
  return list_batch(b, pos, cookies, count);
}

int DibGetPendingJobs(void *handle, uint32_t *pos, void **cookies, uint32_t *count, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  if (*pos == 0) {
    mem_free_null(&b->listing);
    uint16_t n = 0, na = 0;
    char *active = nullptr;
    if (!QueueIndexRead(QK_MASTER, err, &n, &b->listing, b->id, b) ||
        !QueueIndexRead(QK_ACTIVE, err, &na, &active, b->id, b)) {
      mem_free_null(&b->listing);
      *count = 0;
      return 0;
    }
    // The master index lists active jobs too, so they are blanked out here; list_batch skips empty
    // slots.
    for (uint16_t i = 0; i < n; ++i)
      if (in_slots(active, na, b->listing + i * 8)) b->listing[i * 8] = 0;
    mem_free(active);
    b->listing_count = b->list_left = n;
  }
  return list_batch(b, pos, cookies, count);
}

// Collects done records from the trigger file and copies their data into the master's job records.
// *pos counts records, not jobs, and returns to 0 when the file has been read to its end and
// removed. A missing file gives code 37.
int DibGetDoneJobs(void *handle, uint32_t *pos, void **cookies, uint32_t *count, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  uint32_t want = *count, got = 0;
  *count = 0;
  if (!exists(b->own_path)) {
    *err = 37;
    return 0;
  }
  int h = QueueOpen(QK_TRIGGER, QO_NONE, 1, err, b->id, b);
  if (h == -1) return 0;
  if (plat_ra_seek(h, long(*pos) * DR_SIZE, 0) != long(*pos) * DR_SIZE) {
    QueueClose(QK_TRIGGER, h, err, b->id, b);
    QueueSetErrorName(b->id);
    *err = 77;
    return 0;
  }
  uint32_t index = *pos;
  bool at_end = false;
  while (got < want) {
    unsigned char rec[DR_SIZE];
    long n = plat_ra_read(h, rec, DR_SIZE);
    if (n == 0) {
      at_end = true;
      break;
    }
    // A piece shorter than a whole record cannot be decoded, so the call fails with code 57 and
    // *pos keeps its value.
    if (n != DR_SIZE) {
      QueueClose(QK_TRIGGER, h, err, b->id, b);
      QueueSetErrorName(b->id);
      *err = 57;
      return 0;
    }
    // Counted before the lookup, so records of unknown jobs move the position on as well and are
    // not read again.
    ++index;
    DoneRecord d;
    qf_decode_done_record(rec, &d);
    QueueJob *j = job_by_id(b, d.job);
    if (j == nullptr) continue;
    cookies[got++] = j->cookie;
    std::memcpy(j->slave_id, d.slave, 9);
    j->exit_status = d.status;
    // From here on the time field holds the run time the slave measured, and DibTakeDoneJob passes
    // it on as such.
    j->time = d.seconds;
    j->state = QJ_DONE;
  }
  if (!at_end) {
    // A full batch: is anything left after it?
    unsigned char probe;
    if (plat_ra_read(h, &probe, 1) == 0) at_end = true;
  }
  if (at_end) {
    // The file is closed and removed before QueueClose, which gets -1 because the handle is
    // already closed. A record added between the end test and the removal would be lost, so these
    // steps belong together. Slaves create the file again with their next record.
    plat_ra_close(h);
    QueueRemove(b->own_path, b);
    if (!QueueClose(QK_TRIGGER, -1, err, b->id, b)) return 0;
    *pos = 0;
  } else {
    if (!QueueClose(QK_TRIGGER, h, err, b->id, b)) return 0;
    *pos = index;
  }
  // Covers finished jobs of earlier batches that were not taken yet, as well as the new ones. If
  // one removal fails the call returns 0, with *count still 0 from the start.
  for (QueueJob *j = b->jobs; j; j = j->next)
    if (j->state == QJ_DONE && !QueueIndexRemove(QK_MASTER, err, b->id, j->job_id, b)) return 0;
  *count = got;
  return 1;
}

int DibReadResults(void *handle, void *cookie, int type, uint32_t *length, void *buf, uint32_t *pos,
                   QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, cookie, err, &b);
  if (j == nullptr) return 0;
  if (type != 0 && type != 1) {
    *err = 8;
    return 0;
  }
  return QueueReadBlock(type == 0 ? QK_RESULTS : QK_FEEDBACK, 0, err, length, buf, pos, j->job_id, b);
}

// Valid only after DibGetDoneJobs has returned the cookie, since that call fills in the status,
// the slave and the run time. The job is freed here, so the cookie ends with this call.
int DibTakeDoneJob(void *handle, void *cookie, DoneJobInfo *info, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, cookie, err, &b);
  if (j == nullptr) return 0;
  info->exit_status = j->exit_status;
  info->wait_seconds = j->wait_seconds;
  info->run_seconds = j->time;
  // The caller takes over this copy; it is null when the allocation failed, and the call still
  // returns 1.
  info->slave_id = static_cast<char *>(mem_alloc(9));
  if (info->slave_id) std::memcpy(info->slave_id, j->slave_id, 9);
  QueueFreeJob(err, j, b);
  return 1;
}

// The job leaves both indexes before its record is freed. If an index cannot be updated the record
// stays, so the call can be repeated.
int DibRemoveJob(void *handle, void *cookie, QueueError *err) {
  QueueBuilder *b = nullptr;
  QueueJob *j = job_entry(handle, cookie, err, &b);
  if (j == nullptr) return 0;
  if (!QueueIndexRemove(QK_MASTER, err, b->id, j->job_id, b) ||
      !QueueIndexRemove(QK_ACTIVE, err, b->id, j->job_id, b))
    return 0;
  QueueFreeJob(err, j, b);
  return 1;
}

// Active jobs are included in unfinished, because a job stays in the master index until it is done
// or removed. Both counts stop at the first empty slot.
int DibCountJobs(void *handle, uint32_t *unfinished, uint32_t *active, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  uint16_t n = 0;
  char *slots = nullptr;
  if (!QueueIndexRead(QK_MASTER, err, &n, &slots, b->id, b)) return 0;
  *unfinished = compact_count(slots, n);
  mem_free(slots);
  if (!QueueIndexRead(QK_ACTIVE, err, &n, &slots, b->id, b)) return 0;
  *active = compact_count(slots, n);
  mem_free(slots);
  return 1;
}

int DibCountSlaves(void *handle, uint32_t *count, QueueError *err) {
  clear(err);
  *count = 0;
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  char *names = nullptr;
  if (!QueueScan(QK_SLAVE, err, count, &names, "????????", b->dir)) return 0;
  mem_free(names);
  // A scan that finds no slave also returns 0, so 0 does not have to mean an error.
  return *count > 0;
}

// Looks for a slave whose record carries this builder's host text. Records that cannot be read in
// full are skipped, as a slave may leave during the search.
int DibFindLocalSlave(void *handle, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  uint32_t n = 0;
  char *names = nullptr;
  if (!QueueScan(QK_SLAVE, err, &n, &names, "????????", b->dir)) return 0;
  int found = 0;
  for (uint32_t i = 0; i < n && !found; ++i) {
    char name[9];
    std::memcpy(name, names + i * 8, 8);
    name[8] = 0;
    unsigned char rec[BR_MASTER];
    uint32_t len = BR_MASTER, pos = 0;
    QueueError e = 0;
    if (!QueueReadBlock(QK_SLAVE, 1, &e, &len, rec, &pos, name, b) || len != BR_MASTER) continue;
    // Records of version 1 are compared over at most 25 characters, others over the full text
    // length.
    size_t width = qf_get16(rec + BR_VERSION) == 1 ? 25 : QUEUE_TEXT_LEN;
    if (std::strncmp(reinterpret_cast<const char *>(rec + BR_HOST), b->host_id, width) == 0) found = 1;
  }
  mem_free(names);
  return found;
}

// Finds a job that each slave has rejected, by intersecting the slaves' indexes: with lists {a,
// b}, {b, c} and {b} the answer is b. A failed scan gives code 5, the same as when no such job
// exists.
int DibFindRejectedJob(void *handle, void **cookie, QueueError *err) {
  clear(err);
  QueueBuilder *b = builder_of(handle, err);
  if (b == nullptr) return 0;
  uint32_t n = 0;
  char *names = nullptr;
  QueueError e = 0;
  if (!QueueScan(QK_SLAVE, &e, &n, &names, "????????", b->dir)) {
    *err = 5;
    return 0;
  }
  std::vector<std::string> slaves;
  for (uint32_t i = 0; i < n; ++i) slaves.emplace_back(names + i * 8, 8);
  mem_free(names);
  std::vector<std::vector<std::string>> lists;
  for (const std::string &s : slaves) {
    lists.emplace_back();
    if (!read_index(b, QK_SLAVE, s.c_str(), &lists.back(), err)) return 0;
  }
  for (const std::string &id : lists[0]) {
    bool everywhere = true;
    for (size_t k = 1; k < lists.size() && everywhere; ++k) {
      // Reset for each list, so the id must turn up in every one of them; the first list without
      // it ends the search.
      everywhere = false;
      for (const std::string &x : lists[k]) everywhere = everywhere || x == id;
    }
    if (!everywhere) continue;
    QueueJob *j = job_by_id(b, id.c_str());
    if (j == nullptr) break;
    // Clears the rejections, so the next call does not report the same job again and the slaves no
    // longer count as having refused it.
    for (const std::string &s : slaves)
      if (!QueueIndexRemove(QK_SLAVE, err, s.c_str(), id.c_str(), b)) return 0;
    *cookie = j->cookie;
    return 1;
  }
  *err = 5;
  return 0;
}
