// Slave side of distributed builds: one build takes one job, runs it and reports it.
#include "engine/make/distslave.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/strutil.h"
#include "engine/base/taskenv.h"
#include "engine/make/jobqueue.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/sidefx.h"
#include "engine/script/condline.h"
#include "engine/script/keywords.h"
#include "engine/script/macros.h"
#include "platform/plat_fs.h"
#include "platform/plat_rafile.h"

// A fresh temporary file made from the pattern (mkutil.cc).
char *MakeTempName(GlobalSymTab *ctx, const char *pattern);

namespace {

// Transfer unit for the description, script, environment and results. The read loops take a block
// shorter than this as the last one, so the buffer size and the length asked for must stay equal.
constexpr uint32_t kBlock = 512;

bool debug_slave(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_SLAVE) != 0; }

// Hands the current job back to the queue. The pointer is cleared even when the queue reports an
// error, so a later EndSlaveJob finds no job and neither reports nor rejects it a second time.
void reject(GlobalSymTab *ctx) {
  QueueError err = 0;
  if (!DibRejectJob(ctx->job_queue, ctx->current_job, &err)) ShowMessage(ctx, "%s\n", DibErrorText(err));
  ctx->current_job = nullptr;
}

// The content of the NUL-separated section whose first 6 characters are the header, or null.
const char *section(const std::string &desc, const char *header) {
  // Sections are walked from NUL to NUL, and an empty section ends the description. The 7 skipped
  // characters are the header and the newline after it: "%%HOST\nMH" yields "MH". The result
  // points into desc, so it is valid only while desc is unchanged.
  size_t at = 0;
  while (at < desc.size() && desc[at] != 0) {
    if (desc.compare(at, 6, header) == 0) return desc.c_str() + at + 7 > desc.c_str() + desc.size() ? "" : desc.c_str() + at + 7;
    at = desc.find('\0', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return nullptr;
}

// Reads a whole file of the job through one of the block readers.
template <typename Reader>
bool read_all(GlobalSymTab *ctx, Reader rd, std::string *out) {
  std::vector<char> buf(kBlock);
  // The position is never advanced here; the reader moves it through the pointer, so the same
  // variable must be passed to each call.
  uint32_t pos = 0;
  for (;;) {
    uint32_t len = kBlock;
    QueueError err = 0;
    if (!rd(ctx->job_queue, ctx->current_job, &len, buf.data(), &pos, &err)) {
      ShowMessage(ctx, "%s\n", DibErrorText(err));
      return false;
    }
    out->append(buf.data(), len);
    // A full block may be the last one, so another read is needed to find the end: 1024 bytes take
    // three reads, of 512, 512 and 0. On failure, out keeps the blocks already appended.
    if (len < kBlock) return true;
  }
}

// A fresh temporary file from the pattern, by its full path.
char *full_temp_name(GlobalSymTab *ctx, const char *pattern) {
  char *name = MakeTempName(ctx, pattern);
  // When no name could be made, or full_path fails below, the name is returned as it came. In each
  // case the caller gets one string to release with mem_free.
  if (name == nullptr || *name == 0) return name;
  char *full = full_path(name);
  if (full == nullptr) return name;
  mem_free(name);
  return full;
}

}  // namespace

int SlaveTakeJob(GlobalSymTab *ctx, FILE **script, char **script_name) {
  *script = nullptr;
  *script_name = nullptr;
  std::string desc;
  std::vector<char> buf(kBlock);
  void *job = nullptr;
  uint32_t pos = 0, len = kBlock;
  uint16_t version = 0;
  QueueError err = 0;
  int ok = DibGetJob(ctx->job_queue, &job, &pos, buf.data(), &len, &version, &err);
  // The description arrives in blocks like the job's files. The length is both input and output,
  // so it is reset to a full block before each further call.
  while (ok) {
    desc.append(buf.data(), len);
    if (len < kBlock) break;
    len = kBlock;
    ok = DibGetJob(ctx->job_queue, &job, &pos, buf.data(), &len, &version, &err);
  }
  bool debug = debug_slave(ctx);
  if (!ok && job == nullptr) {
    if (err == 1) {
      ShowAlways(ctx, "%s", MSGCAT_GETS(1, 0, "Slave exiting due to Shutdown Request.\n"));
      MK_EXIT(ctx, 11);
    }
    // These four codes count as "no job this time" and are shown only when slave debugging is on;
    // other errors are shown in both cases.
    if (err != 3 && err != 5 && err != 22 && err != 28) ShowMessage(ctx, "%s\n", DibErrorText(err));
    if (debug) ShowAlways(ctx, MSGCAT_GETS(1, 702, "No Job:  %s\n"), DibErrorText(err));
    return 1;
  }
  // Set before the checks below, because reject works on ctx->current_job.
  ctx->current_job = job;
  if (debug) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 701, "Job Selected."));
  if (version != kSlaveQueueVersion) {
    if (debug)
      ShowAlways(ctx,
                 MSGCAT_GETS(1, 0, "Rejecting job; Master queue version %d incompatible with Slave queue version %d.\n"),
                 int(version), int(kSlaveQueueVersion));
    reject(ctx);
    return 1;
  }
  const char *cwds = section(desc, "%%CWDS");
  const char *host = section(desc, "%%HOST");
  const char *attr = section(desc, "%%ATTR");
  const char *mine = DibHostText(ctx->job_queue, &err);
  // A job is local when its master's host text equals this queue's. That admits the master's other
  // directories below and makes RejectJobNotVisible skip its check.
  bool local = host && mine && std::strcmp(host, mine) == 0;
  if (local) GLOBALSETTING(ctx, GS_LOCAL_JOB, 1);

  // The master's directories: its current one must be reachable.
  std::string lines = cwds ? cwds : "";
  // Each line is a one-character kind followed by a directory, so "3/work" means kind 3 and
  // "/work". Kind 3 must be reachable or the job is rejected. Kind 2 is tried and its failure
  // ignored, and other kinds are tried only for a local job. The lines are applied in order, so
  // the last successful change decides where the job runs.
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::string dir = line.substr(1);
    if (line[0] == '3') {
      if (plat_chdir(dir.c_str()) != 0) {
        if (debug)
          ShowAlways(ctx, MSGCAT_GETS(1, 703, "Rejecting job; Cannot see current directory of master:  %s.\n"),
                     dir.c_str());
        reject(ctx);
        return 1;
      }
    } else if (line[0] == '2' || local) {
      plat_chdir(dir.c_str());
    }
  }

  // Missing or blank criteria accept the job. Otherwise the macros are expanded first and a result
  // of 0 rejects it: "1 == 2" sends the job back, "1 == 1" keeps it.
  if (attr && !is_blank_string(attr)) {
    char *expr = ExpandMacros(ctx, attr, 1);
    int16_t v = EvalCondExpr(ctx, expr, expr, "selection criteria");
    mem_free(expr);
    if (v == 0) {
      if (debug) ShowAlways(ctx, MSGCAT_GETS(1, 704, "Rejecting job; Criteria:  %s\n"), attr);
      reject(ctx);
      return 1;
    }
  }

  // Accepted: the script goes into a temporary file, the output into a listing file. Both are
  // named by full paths: the job may change directories before it reports its output.
  char *name = full_temp_name(ctx, ctx->temp_pattern);
  // Opened for both writing and reading, as the caller reads the script back through this same
  // stream.
  FILE *f = name ? std::fopen(name, "w+b") : nullptr;
  if (f == nullptr) {
    mem_free(name);
    reject(ctx);
    return 1;
  }
  std::string text;
  bool read_ok = read_all(ctx, DibReadJobScript, &text);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  // Moves the stream back to the start for the caller. C also requires a repositioning or flush
  // between writing and reading on one stream.
  std::rewind(f);
  *script = f;
  *script_name = name;
  // EndSlaveJob looks at ctx->out_name to choose between reporting the job and giving it back, so
  // this redirection decides how the job ends.
  char *lis = full_temp_name(ctx, ctx->lis_pattern);
  if (lis) {
    RedirectOutput(ctx, lis);
    RedirectErrors(ctx, "-");
    mem_free(lis);
  }
  return read_ok ? 0 : 1;
}

int LoadMasterEnvironment(GlobalSymTab *ctx) {
  std::string block;
  // Read in full before anything is wiped, so a failed read leaves the slave's environment as it
  // was.
  if (!read_all(ctx, DibReadJobEnv, &block)) return 0;
  REPLACEENVIRONMENT();  // every string its own block, as the wipe frees them
  _WIPEENVIRONMENT(GET_ENVIRON(), 3, "COMSPEC", "SHELL", "TZ");
  for (size_t at = 0; at < block.size() && block[at] != 0;) {
    std::string entry = block.c_str() + at;
    // Skips the entry and its NUL: after "A=1" at offset 0 the next entry starts at 4. An empty
    // entry ends the block.
    at += entry.size() + 1;
    size_t eq = entry.find('=');
    // Entries without a name are skipped: those with no '=' and those that begin with one.
    if (eq == std::string::npos || eq == 0) continue;
    std::string n = entry.substr(0, eq);
    // These three survived the wipe with the slave's own values, which the master's must not
    // replace.
    if (n == "COMSPEC" || n == "SHELL" || n == "TZ") continue;
    InstanceSetenv(n.c_str(), entry.c_str() + eq + 1);
  }
  return 1;
}

char *FindLocalOnlyFile(GlobalSymTab *ctx, const SpecialMacros *sp) {
  std::vector<std::string> values;
  if (sp != nullptr) {
    for (const char *v : {sp->target, sp->all, sp->newer}) values.emplace_back(v ? v : "");
  } else {
    // Without sp the same three lists come from the macros; each value is copied and then
    // released.
    for (const char *m : {"_DOLLAR_AT_SIGN_", "_DOLLAR_2_STARS_", "_DOLLAR_QUESTION_"}) {
      char *v = GetMacroValue(ctx, m);
      values.emplace_back(v ? v : "");
      mem_free(v);
    }
  }
  for (std::string &v : values) {
    // NextWord works through a pointer to writable characters, so each list is scanned in its own
    // NUL-terminated copy.
    std::vector<char> text(v.begin(), v.end());
    text.push_back(0);
    char *cursor = text.data();
    while (char *word = NextWord(&cursor)) {
      if (*word == 0) break;
      char *full = full_path(word);
      if (full == nullptr) continue;
      // The first path not on a network drive is returned and belongs to the caller; the others
      // are freed as the scan goes on.
      if (!drv_is_net(drv_of(full))) return full;
      mem_free(full);
    }
  }
  return nullptr;
}

int RejectJobNotVisible(GlobalSymTab *ctx) {
  if (QUERYGLOBALSETTING(ctx, GS_LOCAL_JOB)) return 0;
  char *file = FindLocalOnlyFile(ctx, nullptr);
  if (file == nullptr) return 0;
  char *job = GetMacroValue(ctx, "_DOLLAR_AT_SIGN_");
  ShowAlways(ctx, MSGCAT_GETS(1, 700, "REJECTING JOB \"%s\":  non-local slave cannot see \"%s\".\n"),
             job ? job : "UNKNOWN JOB", file);
  mem_free(job);
  mem_free(file);
  // The job goes back before the exit below, while the queue is still attached and current_job is
  // set.
  reject(ctx);
  MK_EXIT(ctx, 0);
}

void StopJobClock(GlobalSymTab *ctx) {
  if (ctx->job_queue == nullptr || ctx->current_job == nullptr) return;
  QueueError err = 0;
  DibSetJobElapsed(ctx->job_queue, ctx->current_job, &err);
}

void FinishSlaveJob(GlobalSymTab *ctx, uint16_t status) {
  if (ctx->job_queue != nullptr) SendJobResults(ctx, status);
}

void SendJobResults(GlobalSymTab *ctx, uint16_t status) {
  FILE *in = nullptr;
  bool opened = false;
  if (ctx->out_stream != nullptr && ctx->out_stream != stdout) {
    in = ctx->out_stream;
    std::fflush(in);
    // What was written to the listing has to be flushed and then read from its beginning.
    if (ctx->out_name != nullptr) std::rewind(in);
  } else if (ctx->out_name != nullptr) {
    in = std::fopen(ctx->out_name, "r");
    if (in == nullptr) {
      // The job is still ended, as failed: its master would otherwise wait for it for ever.
      ShowMessage(ctx, MSGCAT_GETS(1, 420, "Error, can't open \"%s\" for reading.\n"), ctx->out_name);
      // Only a status of 0 is replaced; a build that had already failed keeps its own code.
      if (status == 0) status = 5;
    } else {
      opened = true;
    }
  }
  bool done = false;
  if (ctx->current_job != nullptr) {
    QueueError err = 0;
    bool ok = true;
    char buf[kBlock];
    size_t n = 0;
    if (in != nullptr) {
      // A short read ends the copy: 1000 bytes go out as 512 and 488. After exactly 512 bytes the
      // next read returns 0 and nothing is written for it.
      do {
        n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0 && !DibWriteResults(ctx->job_queue, ctx->current_job, 0, buf, uint32_t(n), &err)) {
          ShowMessage(ctx, "%s\n", DibErrorText(err));
          ok = false;
          break;
        }
      } while (n == sizeof buf);
    }
    (void)ok;
    // Sent even when there is no output stream, since this call is what ends the job. The pointer
    // is then cleared whatever the result.
    done = DibJobDone(ctx->job_queue, ctx->current_job, status, &err) == 1;
    if (!done) ShowMessage(ctx, "%s\n", DibErrorText(err));
    ctx->current_job = nullptr;
  }
  if (opened) std::fclose(in);
  // The name is copied before the redirection is closed, so the removal does not depend on
  // ctx->out_name afterwards. The file is removed only once its streams are closed.
  std::string name = ctx->out_name ? ctx->out_name : "";
  CloseErrorRedirection(ctx);
  CloseOutputRedirection(ctx);
  if (!name.empty()) plat_ra_remove(name.c_str());
  // Shown after the redirection is closed, so it does not go into the listing. It tells whether
  // the queue took the completion, not whether the build succeeded.
  ShowAlways(ctx, "%s", done ? "SLAVE: job completed successfully.\n" : "SLAVE: job failed.\n");
}

void EndSlaveJob(GlobalSymTab *ctx) {
  // The clock must be stopped first, as both endings below clear current_job.
  StopJobClock(ctx);
  if (ctx->job_queue == nullptr || ctx->current_job == nullptr) return;
  if (ctx->out_name != nullptr) {
    // Side effects go before FinishSlaveJob, which gives up the job.
    WriteSideEffects(ctx);
    FinishSlaveJob(ctx, ctx->build_status);
  } else {
    reject(ctx);
  }
}
