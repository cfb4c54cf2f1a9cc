// Queue directory file layer: names, record layouts, semaphores, index slots, blocks, scans and the
// queue error texts. See queuefile.h for the directory's format.
#include "engine/make/queuefile.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/paths.h"
#include "platform/plat_dirnames.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_ftime.h"
#include "platform/plat_lock.h"
#include "platform/plat_rafile.h"
#include "platform/plat_rename.h"

namespace {

// The kinds are the positions in kKinds, so the order of the entries there fixes both the
// extension and the error codes of a kind.
struct KindInfo {
  const char *ext;
  // Position in kFamilyNames and kFamilyExts, and the number QueueIoError adds to a base code.
  int family;         // -1: no messages
  bool semaphore;
};

// Kind number -> extension, message family and whether the data file has a semaphore.
constexpr KindInfo kKinds[] = {
    {"mst", 0, true},  {"slv", 1, true},  {"pnd", -1, false}, {"ctl", 2, true},
    {"env", 3, false}, {"sub", 4, false}, {"rsl", 5, false},  {"fbk", 6, false},
    {"act", 7, true},  {"trg", 8, true},  {"inf", 9, false},
};
// Runs parallel to kFamilyExts: entry n of both describes family n, which QueueErrorText gets back
// as (code - 29) % 10.
constexpr const char *kFamilyNames[] = {"master",  "slave",    "control",    "environment", "submit",
                                        "results", "feedback", "active job", "trigger",     "info"};
constexpr const char *kFamilyExts[] = {"mst", "slv", "ctl", "env", "sub", "rsl", "fbk", "act", "trg", "inf"};
// In the order of the code groups 29, 39, 49, 59 and 69. QueueIoError numbers its operations
// differently (close comes last there) and maps them to these groups through kBase.
constexpr const char *kOpWords[] = {"open", "close", "read", "write", "seek"};

// Indexed by codes 0 to 28; QueueErrorText composes the texts of 29 to 78. An entry holds at most
// one conversion, %s or %ld, because only the first one found is filled.
constexpr const char *kTexts[] = {
    "No error.\n",
    "Shutdown.\n",
    "No build directory path specified.\n",
    "Find build data failed.\n",
    "Find job data failed.\n",
    "No jobs found.\n",
    "Job not active.\n",
    "Job aborted.\n",
    "Invalid information type parameter.\n",
    "No memory for builder data.  %ld bytes needed.\n",
    "No memory for job data.  %ld bytes needed.\n",
    "No memory for file path.  %ld bytes needed.\n",
    "No memory for fix path.  %ld bytes needed.\n",
    "No memory for master job list.  %ld bytes needed.\n",
    "No memory for active job list.  %ld bytes needed.\n",
    "No memory for slave job list.  %ld bytes needed.\n",
    "No memory for file list.  %ld bytes needed.\n",
    "No memory for job end data.  %ld bytes needed.\n",
    "Master command attempted from slave.\n",
    "Slave command attempted from master.\n",
    "Unable to remove file.\n",
    "No memory for directory path.\n",
    "Unable to scan directory for %s.\n",
    "Unable to create pending file for %s.\n",
    "Unable to release pending file for %s.\n",
    "Unable to create semaphore for %s.\n",
    "Unable to lock semaphore for %s.\n",
    "Unable to release semaphore for %s.\n",
    "No files in directory match %s.\n",
};

// The library's cells, shared by every builder of the process.
char g_error_name[9];
// Set just before a failure is reported and read only when the text is built, so a later failure
// replaces the number.
long g_bytes_needed;
// Handed out by QueueErrorText, so the next successful call overwrites the text a caller still
// points at.
char g_text[128];
QueueBuilder *g_builders;

bool has_semaphore(int kind) { return kind >= 0 && kind <= QK_INFO && kKinds[kind].semaphore; }

// The 8 characters before the extension of a queue path.
void set_error_name_from_path(const char *path) {
  // A queue path ends in 8 name characters, a dot and 3 letters, 12 in all. QueueSetErrorName
  // keeps the first 8 of these, so "/q/build000.msx" gives "build000".
  size_t n = std::strlen(path);
  if (n >= 12) QueueSetErrorName(path + n - 12);
}

// Path with its last letter replaced.
std::string with_last(const char *path, char c) {
  // Derives the semaphore's two names from the data file: "build000.mst" has "build000.mss" while
  // free and "build000.msx" while taken.
  std::string s(path);
  if (!s.empty()) s.back() = c;
  return s;
}

// A null name leaves the error name of an earlier call in place, and a null err drops the code.
void fail(QueueError *err, QueueError code, const char *name) {
  if (err) *err = code;
  if (name) QueueSetErrorName(name);
}

// QO_APPEND is filtered out here, since QueueOpen does it by seeking. The other three bits pass
// through unchanged, so their values have to agree with the platform's open flags.
int open_flags(uint16_t flags) {
  return PLAT_RA_RDWR | PLAT_RA_BINARY | (flags & (QO_CREATE | QO_TRUNC | QO_EXCL));
}

// Taking the free name; a rename also makes the taken name's time now, which is how a waiter tells
// a stale lock from a busy one.
bool take(const std::string &free_name, const std::string &taken) {
  // The rename is the lock itself: once one builder has moved the free name away, another
  // builder's rename finds nothing to move and fails.
  if (plat_rename_noreplace(free_name.c_str(), taken.c_str()) != 0) return false;
  plat_file_set_mtime(taken.c_str(), plat_time_now());
  return true;
}

// A taken name whose time lies QUEUE_STALE_LOCK_SECS or more in the past was left by a builder that
// ended while holding it (holders keep a semaphore for a few file operations only): hand it back.
bool break_stale(const std::string &free_name, const std::string &taken) {
  // No readable time, as when the holder has just let go, counts as not stale, and so does a time
  // in the future, because the difference is then negative. Success only puts the free name back;
  // the caller must still win it through take.
  time_t t = 0;
  if (plat_file_mtime(taken.c_str(), &t) != 0) return false;
  if (plat_time_now() - t < QUEUE_STALE_LOCK_SECS) return false;
  return plat_rename_noreplace(taken.c_str(), free_name.c_str()) == 0;
}

}  // namespace

// Low byte first whatever the machine's own order: the bytes 34 12 (hex) read as 0x1234.
uint16_t qf_get16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
// The bytes are widened to unsigned before the shift, as a top byte of 0x80 or more would not fit
// a signed int when shifted by 24.
uint32_t qf_get32(const unsigned char *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void qf_put16(unsigned char *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void qf_put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Starts a builder file with an empty index whose slots begin at BR_SLOTS. Host and master are cut
// to QUEUE_TEXT_LEN bytes and shorter texts are padded with zeros; id must supply QUEUE_ID_LEN
// bytes.
void qf_encode_builder_record(unsigned char out[BR_SIZE], const char *id, const char *host,
                              const char *master) {
  std::memset(out, 0, BR_SIZE);
  qf_put32(out + BR_INDEX_OFFSET, BR_SLOTS);
  qf_put16(out + BR_INDEX_COUNT, 0);
  qf_put16(out + BR_VERSION, BR_CURRENT_VERSION);
  std::memcpy(out + BR_ID, id, QUEUE_ID_LEN);
  std::strncpy(reinterpret_cast<char *>(out + BR_HOST), host, QUEUE_TEXT_LEN);
  std::strncpy(reinterpret_cast<char *>(out + BR_MASTER), master, QUEUE_TEXT_LEN);
}

// Uses the same head as a builder file, slot offset at 0 and count at 4, which lets the QueueIndex
// functions work on both.
void qf_encode_active_file(unsigned char out[ACT_SIZE]) {
  std::memset(out, 0, ACT_SIZE);
  qf_put32(out, ACT_SLOTS);
  qf_put16(out + 4, 0);
}

void qf_encode_control_head(unsigned char out[CH_SIZE], uint8_t state, const char *builder) {
  out[CH_STATE] = state;
  std::memcpy(out + CH_BUILDER, builder, QUEUE_ID_LEN);
  qf_put16(out + CH_VERSION, CH_CURRENT_VERSION);
}

void qf_encode_done_record(unsigned char out[DR_SIZE], const char *job, const char *slave,
                           uint32_t status, uint32_t seconds) {
  std::memcpy(out + DR_JOB, job, QUEUE_ID_LEN);
  std::memcpy(out + DR_SLAVE, slave, QUEUE_ID_LEN);
  qf_put32(out + DR_STATUS, status);
  qf_put32(out + DR_SECONDS, seconds);
}

// The file holds the two ids without a terminator, so the zero after the eighth character is added
// here.
void qf_decode_done_record(const unsigned char in[DR_SIZE], DoneRecord *out) {
  std::memcpy(out->job, in + DR_JOB, QUEUE_ID_LEN);
  out->job[8] = 0;
  std::memcpy(out->slave, in + DR_SLAVE, QUEUE_ID_LEN);
  out->slave[8] = 0;
  out->status = qf_get32(in + DR_STATUS);
  out->seconds = qf_get32(in + DR_SECONDS);
}

char *QueueErrorName() { return g_error_name; }
// Clearing all 9 bytes and copying at most 8 keeps the name terminated. A null name empties it.
// The name must not point into the cell itself, since it is cleared before the copy.
void QueueSetErrorName(const char *name) {
  std::memset(g_error_name, 0, sizeof g_error_name);
  if (name) std::strncpy(g_error_name, name, 8);
}
void QueueSetBytesNeeded(long n) { g_bytes_needed = n; }

// Gives the address of the head, so a caller can link in or take out the first builder as well.
QueueBuilder **QueueBuilderList() { return &g_builders; }

// On success the caller owns *out and frees it with mem_free. The path ends in a separator, which
// QueueFilePath relies on because it adds none: "/q" becomes "/q/".
int QueueDirPath(const char *dir, char **out, QueueError *err) {
  *out = nullptr;
  if (dir == nullptr || *dir == 0) {
    fail(err, 12, nullptr);
    return 0;
  }
  char *full = full_path(dir);
  if (full == nullptr || *full == 0) {
    mem_free(full);
    QueueSetBytesNeeded(long(std::strlen(dir) + 2));
    fail(err, 12, nullptr);
    return 0;
  }
  // full_path drops a trailing separator; the directory keeps or gets one.
  size_t n = std::strlen(full);
  if (full[n - 1] != '/' && full[n - 1] != '\\') {
    // Two bytes more than the path: the separator and the terminating zero.
    char *p = static_cast<char *>(mem_alloc(n + 2));
    if (p == nullptr) {
      mem_free(full);
      QueueSetBytesNeeded(long(n + 2));
      fail(err, 12, nullptr);
      return 0;
    }
    std::memcpy(p, full, n);
    p[n] = '/';
    p[n + 1] = 0;
    mem_free(full);
    full = p;
  }
  *out = full;
  return 1;
}

// Joins directory and name with a placeholder extension for QueueSetKind to overwrite. Exactly 8
// bytes of name are copied, so an index slot without a terminator will do, but a shorter buffer
// will not. "/q/" and "build000" take 3 + 13 = 16 bytes, the zero included. The caller frees the
// result.
char *QueueFilePath(const char *dir, const char *name, QueueError *err) {
  size_t dl = std::strlen(dir);
  char *p = static_cast<char *>(mem_alloc(dl + 13));
  if (p == nullptr) {
    QueueSetBytesNeeded(long(dl + 13));
    fail(err, 11, nullptr);
    return nullptr;
  }
  std::memcpy(p, dir, dl);
  std::memcpy(p + dl, name, 8);
  std::memcpy(p + dl + 8, ".XXX", 5);
  return p;
}

void QueueSetKind(int kind, char *path) {
  size_t n = std::strlen(path);
  // Overwrites the last three characters in place. A kind out of range leaves the path as it was.
  if (n >= 3 && kind >= 0 && kind <= QK_INFO) std::memcpy(path + n - 3, kKinds[kind].ext, 3);
}

char *QueuePath(const QueueBuilder *b, const char *name, int kind, QueueError *err) {
  char *p = QueueFilePath(b->dir, name, err);
  if (p) QueueSetKind(kind, p);
  return p;
}

// Makes a master name for 0, a job name for 2 and a slave name otherwise. Builder names are
// reserved by creating the data file; a job name comes from the builder's counter alone and
// touches no file.
int QueueMakeName(int what, QueueError *err, char out[9], QueueBuilder *b) {
  if (what == 2) {
    uint32_t n = b->job_counter % 10000;
    // Three characters of the builder's id keep the jobs of different masters apart. Id "build007"
    // with counter 12 gives "j0070012"; counter 12345 is cut to 2345, so the name always fits 8
    // characters.
    std::snprintf(out, 9, "j%.3s%04u", b->id + 5, unsigned(n));
    b->job_counter++;
    return 1;
  }
  std::strcpy(out, what == 0 ? "build000" : "slave000");
  int kind = what == 0 ? QK_MASTER : QK_SLAVE;
  for (int i = 1; i <= 999; ++i) {
    char *path = QueuePath(b, out, kind, err);
    if (path == nullptr) return 0;
    if (exists(path)) {
      std::snprintf(out + 5, 4, "%03d", i);
    } else {
      // The exclusive create settles a race: if another process makes the file after the exists
      // test, the open fails, and the next pass finds the name in use and moves to the next
      // number.
      int h = plat_ra_open(path, PLAT_RA_RDWR | PLAT_RA_CREATE | PLAT_RA_EXCL);
      if (h != -1) {
        plat_ra_close(h);
        mem_free(path);
        return 1;
      }
    }
    mem_free(path);
  }
  fail(err, what == 0 ? 29 : 30, out);
  return 0;
}

// One pause is three waits of QUEUE_PAUSE_MS with the builder's poll callback run before each, so
// the program stays responsive during long retries. busy is 1 only while the callback runs. A null
// builder just waits.
void QueuePause(QueueBuilder *b) {
  for (int i = 0; i < 3; ++i) {
    if (b && b->poll) {
      b->busy = 1;
      b->poll();
      b->busy = 0;
    }
    plat_lockwait(QUEUE_PAUSE_MS);
  }
}

// Returns the taken name as a string to pass to QueueUnlock, or null when no lock was obtained.
// There are at most two rounds of QUEUE_TRIES, the second only after a stale lock was handed back.
char *QueueLock(int kind, const char *data_path, QueueBuilder *b) {
  std::string free_name = with_last(data_path, 's'), taken = with_last(data_path, 'x');
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < QUEUE_TRIES; ++i) {
      // Tested on each try, because the data file may be deleted while this builder waits. A
      // trigger can be locked before its file exists.
      if (kind != QK_TRIGGER && !exists(data_path)) return nullptr;
      if (take(free_name, taken)) return mem_strdup(taken.c_str());
      QueuePause(b);
    }
    // Used up the tries: only a lock its holder abandoned is taken over, once.
    if (round == 0 && !break_stale(free_name, taken)) break;
  }
  return nullptr;
}

// Frees taken on every path, so the caller must not use it afterwards. On success *err is left
// alone, which keeps an earlier code readable.
int QueueUnlock(QueueError *err, char *taken, QueueBuilder *b) {
  if (taken == nullptr) return 1;
  // A taken name that has vanished was removed or handed back by someone else; nothing is left to
  // release, so it counts as success.
  if (*taken == 0 || !exists(taken)) {
    mem_free(taken);
    return 1;
  }
  std::string free_name = with_last(taken, 's');
  for (int i = 0; i < QUEUE_TRIES; ++i) {
    if (plat_rename_noreplace(taken, free_name.c_str()) == 0) {
      mem_free(taken);
      return 1;
    }
    QueuePause(b);
  }
  // Must come before the free below, since the name is read out of taken.
  set_error_name_from_path(taken);
  if (err) *err = 27;
  mem_free(taken);
  return 0;
}

// The goal is that the file is gone: a missing file is success, even when another process deleted
// it between two tries. -1 means it outlasted all the tries.
int QueueRemove(const char *path, QueueBuilder *b) {
  int last = 0;
  for (int i = 0; i < QUEUE_TRIES; ++i) {
    if (!exists(path)) return 0;
    if (plat_ra_remove(path) == 0) return 0;
    last = -1;
    QueuePause(b);
  }
  return last;
}

// Creates only the semaphore, in its free state; the data file's path merely supplies the name.
int QueueCreateSemaphore(int kind, QueueError *err, const char *name, QueueBuilder *b) {
  char *path = QueuePath(b, name, kind, err);
  if (path == nullptr) return 0;
  std::string free_name = with_last(path, 's'), taken = with_last(path, 'x');
  mem_free(path);
  // A leftover taken name has to go first. With both names present, neither locking nor unlocking
  // could rename, because the target would already exist.
  QueueRemove(taken.c_str(), b);
  int h = plat_ra_open(free_name.c_str(), PLAT_RA_RDWR | PLAT_RA_CREATE | PLAT_RA_TRUNC);
  if (h == -1) {
    fail(err, 25, name);
    return 0;
  }
  plat_ra_close(h);
  return 1;
}

// The pending file is an empty marker. One that already exists is emptied and accepted.
int QueueCreatePending(QueueError *err, const char *job, QueueBuilder *b) {
  char *path = QueuePath(b, job, QK_PENDING, err);
  if (path == nullptr) return 0;
  int h = plat_ra_open(path, PLAT_RA_RDWR | PLAT_RA_CREATE | PLAT_RA_TRUNC);
  mem_free(path);
  if (h == -1) {
    fail(err, 23, job);
    return 0;
  }
  plat_ra_close(h);
  return 1;
}

// Only the data file decides the result; a semaphore that cannot be deleted is not reported.
int QueueRemoveFile(int kind, QueueError *err, const char *name, QueueBuilder *b) {
  char *path = QueuePath(b, name, kind, err);
  if (path == nullptr) return 0;
  char *taken = nullptr;
  if (has_semaphore(kind)) taken = QueueLock(kind, path, b);  // whatever the outcome
  // The data file goes before its semaphore, so that waiting builders see it missing in QueueLock
  // and give up, except for a trigger, where that test is skipped.
  int rc = QueueRemove(path, b);
  if (has_semaphore(kind)) {
    // Both names are tried because the lock above may or may not have been obtained. This also
    // replaces the unlock, so taken is only freed.
    QueueRemove(with_last(path, 's').c_str(), b);
    QueueRemove(with_last(path, 'x').c_str(), b);
  }
  mem_free(taken);
  mem_free(path);
  if (rc != 0) {
    fail(err, 20, name);
    return 0;
  }
  return 1;
}

// Operations are 0 open, 1 read, 2 write, 3 seek and 4 close. A failed read of a control file
// (family 2) gives 49 + 2 = 51. Kinds without a family, such as pending, get the fallback.
QueueError QueueIoError(int op, int kind, QueueError fallback) {
  if (kind < 0 || kind > QK_INFO || kKinds[kind].family < 0) return fallback;
  static constexpr int kBase[] = {29, 49, 59, 69, 39};  // open, read, write, seek, close
  if (op < 0 || op > 4) return fallback;
  return QueueError(kBase[op] + kKinds[kind].family);
}

// With lock set, the semaphore is taken before the file is opened and stays in b->held_sem until
// QueueClose. There is room for one, so a builder must close a locked file before it opens another
// with a lock.
int QueueOpen(int kind, uint16_t flags, int lock, QueueError *err, const char *name, QueueBuilder *b) {
  char *path = QueuePath(b, name, kind, err);
  if (path == nullptr) return -1;
  if (lock) {
    char *taken = QueueLock(kind, path, b);
    if (taken == nullptr) {
      mem_free(path);
      fail(err, 26, name);
      return -1;
    }
    b->held_sem = taken;
  }
  int h = plat_ra_open(path, uint16_t(open_flags(flags)));
  mem_free(path);
  // Appending means one seek to the end after opening; later writes go on from there.
  if (h != -1 && (flags & QO_APPEND) && plat_ra_seek(h, 0, 2) < 0) {
    plat_ra_close(h);
    h = -1;
  }
  if (h == -1) {
    // The semaphore is released here because a caller that gets -1 does not call QueueClose. The
    // open error is set afterwards and so wins over an unlock error.
    if (b->held_sem) {
      QueueUnlock(err, b->held_sem, b);
      b->held_sem = nullptr;
    }
    fail(err, QueueIoError(0, kind, 23), name);
    return -1;
  }
  return h;
}

// Also releases the semaphore when the handle is -1 or the close fails, so every path after a
// successful QueueOpen has to end here.
int QueueClose(int kind, int handle, QueueError *err, const char *name, QueueBuilder *b) {
  // The first failure is the one reported: a code already in *err is put back if closing or
  // unlocking fails too.
  QueueError earlier = err ? *err : 0;
  int ok = 1;
  if (handle != -1 && plat_ra_close(handle) != 0) {
    fail(err, QueueIoError(4, kind, 20), name);
    ok = 0;
  }
  if (b->held_sem) {
    if (!QueueUnlock(err, b->held_sem, b)) ok = 0;
    b->held_sem = nullptr;
  }
  if (!ok && earlier != 0 && err) *err = earlier;
  return ok;
}

// Reads the 6-byte head and then the slots it points to. On success the caller frees *slots; on
// failure *slots is null and *count is unchanged.
int QueueIndexLoad(int kind, int handle, QueueError *err, uint16_t *count, char **slots) {
  unsigned char head[6];
  *slots = nullptr;
  if (plat_ra_seek(handle, 0, 0) != 0 || plat_ra_read(handle, head, 6) != 6) {
    *err = QueueIoError(1, kind, 20);
    return 0;
  }
  uint32_t off = qf_get32(head);
  uint16_t n = qf_get16(head + 4);
  // One zeroed slot more than the count, which gives QueueIndexAdd room to append and keeps the
  // allocation above zero for an empty index. Three slots take 32 bytes, of which 24 are read.
  size_t size = size_t(n) * 8 + 8;
  char *p = static_cast<char *>(mem_calloc(1, size));
  if (p == nullptr) {
    QueueSetBytesNeeded(long(size));
    *err = kind == QK_MASTER ? 13 : kind == QK_ACTIVE ? 14 : 15;
    return 0;
  }
  if (plat_ra_seek(handle, long(off), 0) != long(off)) {
    mem_free(p);
    *err = QueueIoError(3, kind, 20);
    return 0;
  }
  if (n != 0 && plat_ra_read(handle, p, size_t(n) * 8) != long(n) * 8) {
    mem_free(p);
    *err = QueueIoError(1, kind, 20);
    return 0;
  }
  // Goes back to the first slot, because QueueIndexStore starts writing at the current position.
  if (plat_ra_seek(handle, long(off), 0) != long(off)) {
    mem_free(p);
    *err = QueueIoError(3, kind, 20);
    return 0;
  }
  *count = n;
  *slots = p;
  return 1;
}

// Must follow QueueIndexLoad on the same handle with no seek between. The slots are written before
// the count, so a failed slot write leaves the old count in the file.
int QueueIndexStore(int kind, int handle, uint16_t count, QueueError *err, const char *slots) {
  if (count != 0 && plat_ra_write(handle, slots, size_t(count) * 8) != long(count) * 8) {
    *err = QueueIoError(2, kind, 20);
    return 0;
  }
  unsigned char c[2];
  qf_put16(c, count);
  if (plat_ra_seek(handle, 4, 0) != 4) {
    *err = QueueIoError(3, kind, 20);
    return 0;
  }
  if (plat_ra_write(handle, c, 2) != 2) {
    *err = QueueIoError(2, kind, 20);
    return 0;
  }
  return 1;
}

// Holds the semaphore while reading, so the copy is never a half-written index. The caller frees
// *slots, in which empty slots start with a zero byte.
int QueueIndexRead(int kind, QueueError *err, uint16_t *count, char **slots, const char *name,
                   QueueBuilder *b) {
  *err = 0;
  int h = QueueOpen(kind, QO_NONE, 1, err, name, b);
  if (h == -1) return 0;
  if (!QueueIndexLoad(kind, h, err, count, slots)) {
    // QueueIndexLoad sets only the code; the file's name for the message has to be added here.
    QueueSetErrorName(name);
    QueueClose(kind, h, err, name, b);
    return 0;
  }
  return QueueClose(kind, h, err, name, b);
}

namespace {

// Opens the index under its semaphore, lets change edit the slots and stores them.
template <typename Fn>
int index_update(int kind, QueueError *err, const char *name, QueueBuilder *b, Fn change) {
  *err = 0;
  // The lock spans load, change and store, so that an edit by another builder in between cannot be
  // lost.
  int h = QueueOpen(kind, QO_NONE, 1, err, name, b);
  if (h == -1) return 0;
  uint16_t count = 0;
  char *slots = nullptr;
  if (!QueueIndexLoad(kind, h, err, &count, &slots)) {
    QueueSetErrorName(name);
    QueueClose(kind, h, err, name, b);
    return 0;
  }
  change(slots, count);
  int ok = QueueIndexStore(kind, h, count, err, slots);
  mem_free(slots);
  if (!ok) QueueSetErrorName(name);
  // The close comes first in the expression, since with ok in front a failed store would skip it
  // and leave the semaphore taken.
  return QueueClose(kind, h, err, name, b) && ok;
}

}  // namespace

// Fills the first empty slot, otherwise appends: with 3 full slots the job goes to bytes 24 to 31
// and the count becomes 4. A job already in the index is not looked for.
int QueueIndexAdd(int kind, QueueError *err, const char *name, const char *job, QueueBuilder *b) {
  return index_update(kind, err, name, b, [&](char *slots, uint16_t &count) {
    for (uint16_t i = 0; i < count; ++i) {
      if (slots[i * 8] == 0) {
        std::memcpy(slots + i * 8, job, 8);
        return;
      }
    }
    // The copy has room for one more slot past the count.
    std::memcpy(slots + size_t(count) * 8, job, 8);
    count++;
  });
}

// Later jobs move up, so their order is kept. The count stays as it is: removing A from A, B, C
// leaves B, C and an empty slot with count 3, and QueueIndexAdd reuses that slot. A job not found
// is still a success.
int QueueIndexRemove(int kind, QueueError *err, const char *name, const char *job, QueueBuilder *b) {
  return index_update(kind, err, name, b, [&](char *slots, uint16_t &count) {
    for (uint16_t i = 0; i < count; ++i) {
      if (std::memcmp(slots + i * 8, job, 8) == 0) {
        std::memmove(slots + i * 8, slots + (i + 1) * 8, size_t(count - i - 1) * 8);
        std::memset(slots + (count - 1) * 8, 0, 8);
        return;
      }
    }
  });
}

// *length is the room in buf on entry and the bytes read on return, and *pos moves on by as much,
// so repeated calls walk through the file. In a file of 300 bytes, position 100 and length 512
// become 300 and 200. At the end the call succeeds with length 0.
int QueueReadBlock(int kind, int lock, QueueError *err, uint32_t *length, void *buf, uint32_t *pos,
                   const char *name, QueueBuilder *b) {
  *err = 0;
  int h = QueueOpen(kind, QO_NONE, lock, err, name, b);
  if (h == -1) return 0;
  if (plat_ra_seek(h, long(*pos), 0) != long(*pos)) {
    fail(err, QueueIoError(3, kind, 20), name);
    QueueClose(kind, h, err, name, b);
    return 0;
  }
  long n = plat_ra_read(h, buf, *length);
  if (n < 0) {
    fail(err, QueueIoError(1, kind, 20), name);
    QueueClose(kind, h, err, name, b);
    return 0;
  }
  *length = uint32_t(n);
  *pos += uint32_t(n);
  return QueueClose(kind, h, err, name, b);
}

// The flags decide where the block goes: with QO_APPEND at the end, otherwise from the start of
// the file. A short write counts as a failure.
int QueueWriteBlock(uint32_t length, int kind, int lock, QueueError *err, uint16_t flags,
                    const void *buf, const char *name, QueueBuilder *b) {
  *err = 0;
  int h = QueueOpen(kind, flags, lock, err, name, b);
  if (h == -1) return 0;
  if (plat_ra_write(h, buf, length) != long(length)) {
    fail(err, QueueIoError(2, kind, 20), name);
    QueueClose(kind, h, err, name, b);
    return 0;
  }
  return QueueClose(kind, h, err, name, b);
}

// Yields an array of 8-byte names without terminators, which the caller frees. The pattern must
// have at least 8 characters, as QueueFilePath copies that many. Finding no file is an error, code
// 28.
int QueueScan(int kind, QueueError *err, uint32_t *count, char **names, const char *pattern,
              const char *dir) {
  *count = 0;
  *names = nullptr;
  // The pattern with the kind's extension.
  char *path = QueueFilePath("", pattern, nullptr);
  if (path == nullptr) {
    fail(err, 21, nullptr);
    return 0;
  }
  QueueSetKind(kind, path);
  std::vector<std::string> found;
  plat_dir_names(dir, path, &found);
  mem_free(path);
  if (found.empty()) {
    fail(err, 28, pattern);
    return 0;
  }
  for (std::string &n : found) {
    // Lower case matches the names QueueMakeName builds, and the cut to 8 drops the extension:
    // "J0070012.SUB" becomes "j0070012".
    for (char &c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
    n.resize(8);
  }
  // Submission order: the job counter lies in characters 5 to 8.
  std::stable_sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
    // Compares the counter only, so "j0010003" comes before "j0000004" although its builder part
    // is larger. Equal counters keep the order of the directory listing.
    return a.compare(4, 4, b, 4, 4) < 0;
  });
  // Rounds up to blocks of 512 bytes and always leaves at least one zeroed slot after the last
  // name: 3 names take 512 bytes, 64 names take 1024.
  size_t size = ((found.size() * 8) / 512 + 1) * 512;
  char *arr = static_cast<char *>(mem_calloc(1, size));
  if (arr == nullptr) {
    QueueSetBytesNeeded(long(size));
    fail(err, 16, nullptr);
    return 0;
  }
  for (size_t i = 0; i < found.size(); ++i) std::memcpy(arr + i * 8, found[i].data(), 8);
  *count = uint32_t(found.size());
  *names = arr;
  return 1;
}

// A null handle matches no builder, not even one whose own handle is still null.
QueueBuilder *QueueFindBuilder(void *handle) {
  for (QueueBuilder *b = g_builders; b; b = b->next)
    if (b->handle == handle && handle != nullptr) return b;
  return nullptr;
}

QueueJob *QueueFindJob(void *cookie, QueueBuilder *b) {
  for (QueueJob *j = b->jobs; j; j = j->next)
    if (j->cookie == cookie) return j;
  return nullptr;
}

// Closes the job's open files, deletes its files in the directory and frees the record, so job is
// invalid afterwards. A file that cannot be deleted does not stop the rest.
void QueueFreeJob(QueueError *err, QueueJob *job, QueueBuilder *b) {
  // Closing comes before the deletions below, as some systems refuse to delete an open file.
  if (job->submit_handle != -1) plat_ra_close(job->submit_handle);
  job->submit_handle = -1;
  if (job->results) std::fclose(job->results);
  if (job->feedback) std::fclose(job->feedback);
  job->results = job->feedback = nullptr;
  mem_free_null(&job->script_buf);
  // A local code, so that *err takes only the first failure and a code the caller already had is
  // kept.
  QueueError e = 0;
  for (int kind : {QK_PENDING, QK_CONTROL, QK_ENV, QK_SUBMIT, QK_RESULTS, QK_FEEDBACK})
    if (!QueueRemoveFile(kind, &e, job->job_id, b) && err && *err == 0) *err = e;
  // Unlink: a record not (or no longer) in the list has null links and is not the head.
  if (job->prev) job->prev->next = job->next;
  else if (b->jobs == job) b->jobs = job->next;
  if (job->next) job->next->prev = job->prev;
  mem_free(job);
}

void QueueFreeJobs(QueueBuilder *b, QueueError *err) {
  while (b->jobs) QueueFreeJob(err, b->jobs, b);
}

// The job's time is the modification time of its control file. The result is 0 only if the path
// could not be built.
int QueueJobFileTime(QueueBuilder *b, QueueJob *job, DosTime *out, QueueError *err) {
  char *path = QueuePath(b, job->job_id, QK_CONTROL, err);
  if (path == nullptr) return 0;
  mtime(path, out);
  mem_free(path);
  return 1;
}

// Uses the error name and byte count as they stand now, so call it before another failure changes
// them. A code out of range returns whatever text was built last.
const char *QueueErrorText(int code) {
  if (code < 0 || code > 78) return g_text;
  std::string fmt;
  if (code <= 28) {
    fmt = kTexts[code];
  } else {
    // Reverses QueueIoError: code 63 gives 34, so operation word 3 (write) and family 4 (submit),
    // and the text is "Unable to write submit file %s.sub."
    int o = (code - 29) / 10, f = (code - 29) % 10;
    fmt = std::string("Unable to ") + kOpWords[o] + " " + kFamilyNames[f] + " file %s." + kFamilyExts[f] +
          ".\n";
  }
  // Fill the one conversion a text may hold.
  std::string out;
  size_t at = fmt.find('%');
  if (at == std::string::npos) {
    out = fmt;
  } else if (fmt.compare(at, 2, "%s") == 0) {
    // Skips the 2 characters of "%s"; the branch below skips the 3 of "%ld".
    out = fmt.substr(0, at) + g_error_name + fmt.substr(at + 2);
  } else {
    out = fmt.substr(0, at) + std::to_string(g_bytes_needed) + fmt.substr(at + 3);
  }
  // Text longer than the buffer is cut at 127 characters. Going through "%s" keeps a percent sign
  // in the error name from being read as a conversion.
  std::snprintf(g_text, sizeof g_text, "%s", out.c_str());
  return g_text;
}
