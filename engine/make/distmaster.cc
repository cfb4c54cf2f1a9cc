// Master side of distributed builds: job descriptions, farming out, the farmed-out list and the
// collection of finished jobs.
#include "engine/make/distmaster.h"

#include <cstring>
#include <ctime>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/strutil.h"
#include "engine/base/taskenv.h"
#include "engine/make/output.h"
#include "engine/script/symtab.h"
#include "platform/plat_ftime.h"

namespace {

constexpr int kDoneBatch = 64;
constexpr uint32_t kBlock = 511;

JobScriptFn g_script_writer;

bool debug_master(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_MASTER) != 0; }

// The task's environment as a block of "NAME=value" strings, each ended by a NUL, and one more NUL.
std::string environment_block() {
  std::string block;
  if (char **env = FindInstanceEnviron()) {
    for (char **e = env; *e; ++e) {
      block += *e;
      block += '\0';
    }
  } else if (const char *b = InstanceEnvBlock()) {
    while (*b) {
      size_t n = std::strlen(b);
      block.append(b, n + 1);
      b += n + 1;
    }
  }
  block += '\0';
  return block;
}

// Appends the not-blank lines of text to the target's file-state line list.
void add_feedback_lines(GlobalSymTab *ctx, Symbol *target, const std::string &text) {
  target = JobStateSymbol(ctx, target);
  FileState *cur = GetFileState(ctx, target);
  if (cur == nullptr) return;
  FileState fs = *cur;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_blank_string(line.c_str())) vl_append(&fs.names, uint16_t(line.size() + 1), line.c_str());
    at = end + 1;
  }
  PutFileState(ctx, target, &fs);
}

}  // namespace

Symbol *JobStateSymbol(GlobalSymTab *ctx, Symbol *target) {
  if (bigset_member(15, &target->attrs)) return target;
  Symbol *s = looksym(ctx, target->name, 15, nullptr);
  return s ? s : defsym(ctx, target->name, 15);
}

JobScriptFn distmaster_set_script_writer(JobScriptFn fn) {
  JobScriptFn old = g_script_writer;
  g_script_writer = fn;
  return old;
}

uint32_t BuildJobDescription(GlobalSymTab *ctx, const char *criteria, const char *host, void *cookie,
                             const char *target, char **out) {
  std::string d = "%%CWDS\n";
  char *cwd = curdir(0);
  d += "3";
  d += cwd ? cwd : "/";
  d += "\n";
  mem_free(cwd);
  // Every network drive and fixed local drive whose current directory can be read.
  for (int letter = 'C'; letter <= 'Z'; ++letter) {
    int type = drv_type(letter);
    if (type != 2 && !(type == 1 && !isremov(letter))) continue;
    char *dir = curdir(letter);
    if (dir == nullptr) continue;
    d += char('0' + type);
    d += dir;
    d += "\n";
    mem_free(dir);
  }
  d += '\0';
  d += "%%HOST\n";
  d += host ? host : "";
  d += '\0';
  d += "%%HNDL\n" + std::to_string(reinterpret_cast<intptr_t>(cookie));
  d += '\0';
  d += "%%NAME\n";
  d += target ? target : "";
  d += '\0';
  d += "%%ATTR\n";
  d += criteria ? criteria : "";
  d += '\0';
  d += '\0';
  (void)ctx;
  *out = static_cast<char *>(mem_alloc(d.size()));
  if (*out == nullptr) return 0;
  std::memcpy(*out, d.data(), d.size());
  return uint32_t(d.size());
}

int FarmOutTarget(GlobalSymTab *ctx, Symbol *rule, Symbol *target, const char *criteria) {
  time_t start = plat_time_now();
  bool debug = debug_master(ctx);
  if (debug) ShowAlways(ctx, MSGCAT_GETS(1, 684, "Distributing %s..."), target->name);
  QueueError err = 0;
  const char *host = DibHostText(ctx->job_queue, &err);
  char *desc = nullptr;
  uint32_t dlen = BuildJobDescription(ctx, criteria, host, target, target->name, &desc);
  std::string env = environment_block();
  int ok = desc != nullptr &&
           DibSubmitJob(ctx->job_queue, desc, dlen, env.data(), uint32_t(env.size()), target, &err);
  mem_free(desc);
  int result = 1;
  if (!ok) {
    if (debug) ShowAlways(ctx, "%s.\n", MSGCAT_GETS(1, 685, "FAILED."));
    ShowMessage(ctx, "%s\n", DibErrorText(err));
  } else {
    JobScriptWriter w{DibWriteJobScript, ctx->job_queue, target, &err};
    if (g_script_writer != nullptr && !g_script_writer(ctx, rule, target, &w)) {
      // Submitted but never posted: its files go when the master detaches.
      ShowMessage(ctx, "%s\n", DibErrorText(err));
    } else {
      ok = DibPostJob(ctx->job_queue, target, &err);
      if (debug) ShowAlways(ctx, "%s.\n", ok ? MSGCAT_GETS(1, 686, "OK") : MSGCAT_GETS(1, 685, "FAILED."));
      if (!ok) ShowMessage(ctx, "%s\n", DibErrorText(err));
      else {
        AddFarmedJob(ctx, target);
        result = 0;
      }
    }
  }
  ctx->dist_overhead += int32_t(plat_time_now() - start);
  return result;
}

void AddFarmedJob(GlobalSymTab *ctx, Symbol *target) {
  std::string node = target->name;
  node += '\0';
  node.append(reinterpret_cast<const char *>(&target), sizeof target);
  vl_append(&ctx->runlist, uint16_t(node.size()), node.data());
}

void ForgetFarmedJob(GlobalSymTab *ctx, void *cookie) {
  VListNode node{};
  for (void *d = vl_first(&ctx->runlist, &node); d; d = vl_next(&ctx->runlist, &node)) {
    const char *text = static_cast<const char *>(d);
    size_t n = std::strlen(text);
    void *c = nullptr;
    if (node.len >= n + 1 + sizeof c) std::memcpy(&c, text + n + 1, sizeof c);
    if (c == cookie) {
      vl_delete(&ctx->runlist, &node);
      return;
    }
  }
}

int IsFarmedOut(GlobalSymTab *ctx, const char *name) {
  VListNode node{};
  for (void *d = vl_first(&ctx->runlist, &node); d; d = vl_next(&ctx->runlist, &node))
    if (std::strcmp(static_cast<const char *>(d), name) == 0) return 1;
  return 0;
}

void ShowJobResults(GlobalSymTab *ctx, Symbol *target) {
  char buf[kBlock + 1];
  QueueError err = 0;
  uint32_t pos = 0, len = 0;
  do {
    len = kBlock;
    if (!DibReadResults(ctx->job_queue, target, 0, &len, buf, &pos, &err)) {
      ShowMessage(ctx, "%s\n", DibErrorText(err));
      break;
    }
    buf[len] = 0;
    ShowAlways(ctx, "%s", buf);
  } while (len == kBlock);

  // Feedback lines: a full block's unfinished last line is read again with the next block. A line
  // longer than a block is gathered across blocks, so the read always moves on.
  pos = 0;
  std::string pending;
  do {
    len = kBlock;
    if (!DibReadResults(ctx->job_queue, target, 1, &len, buf, &pos, &err)) {
      ShowMessage(ctx, "%s\n", DibErrorText(err));
      break;
    }
    pending.append(buf, len);
    std::string ready;
    if (len == kBlock) {
      size_t last = pending.rfind('\n');
      if (last == std::string::npos) continue;  // no line end yet: keep gathering
      ready = pending.substr(0, last + 1);
      pending.erase(0, last + 1);
    } else {
      ready.swap(pending);
    }
    add_feedback_lines(ctx, target, ready);
  } while (len == kBlock);
}

int CollectJobResults(GlobalSymTab *ctx) {
  bool debug = debug_master(ctx);
  if (debug) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 687, "Checking for job results..."));
  if (ctx->role != ROLE_MASTER || ctx->job_queue == nullptr || vl_is_empty(&ctx->runlist)) {
    if (debug) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 690, "No jobs are farmed out.\n"));
    return 0;
  }
  time_t start = plat_time_now();
  void *cookies[kDoneBatch];
  uint32_t pos = 0, count = 0;
  int handled = 0;
  int ok = 0;
  do {
    count = kDoneBatch;
    QueueError err = 0;
    ok = DibGetDoneJobs(ctx->job_queue, &pos, cookies, &count, &err);
    if (debug) {
      if (ok) ShowAlways(ctx, MSGCAT_GETS(1, 688, "Found %ld job%s.\n"), long(count), count >= 2 ? "s" : "");
      else ShowAlways(ctx, "%s", MSGCAT_GETS(1, 689, "No jobs found.\n"));
    }
    if (!ok) break;
    for (uint32_t i = 0; i < count; ++i) {
      auto *target = static_cast<Symbol *>(cookies[i]);
      ++handled;
      Symbol *state = JobStateSymbol(ctx, target);
      ForgetFarmedJob(ctx, target);
      FileState *cur = GetFileState(ctx, state);
      if (cur != nullptr && cur->status == 3) continue;
      ShowJobResults(ctx, target);
      ctx->results_arrived = 1;
      DirCacheFlush(ctx);
      DosTime t = 0;
      mtime(target->name, &t);
      if (t == 0) dostime_now(&t);
      SetFileState(ctx, state, 2, 3, -1, t);
      DoneJobInfo info{};
      if (!DibTakeDoneJob(ctx->job_queue, target, &info, &err)) {
        ShowMessage(ctx, "%s\n", DibErrorText(err));
        continue;
      }
      ctx->slave_seconds += int32_t(info.run_seconds);
      mem_free(info.slave_id);
      if (info.exit_status != 1) {
        FileState *fs = GetFileState(ctx, state);
        if (fs == nullptr) continue;
        FileState copy = *fs;
        char line[80];
        std::snprintf(line, sizeof line, "%%echo Error:  Exit code %d from Slave Job", int(info.exit_status));
        vl_append(&copy.names, uint16_t(std::strlen(line) + 1), line);
        std::snprintf(line, sizeof line, "%%exit %d", int(info.exit_status));
        vl_append(&copy.names, uint16_t(std::strlen(line) + 1), line);
        PutFileState(ctx, state, &copy);
      }
    }
  } while (ok && count == uint32_t(kDoneBatch));
  ctx->dist_overhead += int32_t(plat_time_now() - start);
  return handled > 0;
}
