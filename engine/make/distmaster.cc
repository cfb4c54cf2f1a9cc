// Master side of distributed builds: job descriptions, farming out, the farmed-out list and the
// collection of finished jobs.
#include "engine/make/distmaster.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/strutil.h"
#include "engine/base/taskenv.h"
#include "engine/make/distslave.h"
#include "engine/make/jobscript.h"
#include "engine/make/output.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"
#include "platform/plat_ftime.h"

namespace {

// Farms targets out to slave builds through ctx->job_queue and brings their results back.
// MayFarmOut and SlavesCanSee decide; FarmOutTarget then submits a job description, streams the
// job script, posts the job and notes the target in ctx->runlist. The target's Symbol pointer is
// the job's cookie throughout, so it must stay valid while the job is queued. CollectJobResults
// later gets the finished cookies, drops them from the runlist and turns output, feedback lines
// and exit status into the target's file state. The two pull-back functions recover a target from
// a job no slave has finished.
constexpr int kDoneBatch = 64;
// Largest read per call. Buffers are one byte longer for the closing NUL, and a read that returns
// fewer bytes marks the end of the text.
constexpr uint32_t kBlock = 511;

// The job's text goes to the queue client's writer: 0 when written.
int to_queue(void *arg, const char *text) {
  auto *w = static_cast<JobScriptWriter *>(arg);
  // The two conventions are opposite: the queue's writer returns nonzero for success, while a
  // JobWriter callback returns 0.
  return w->write(text, w) ? 0 : 1;
}

// The job build script of a target: the directives in force, the target with its %do targets and
// the special targets, then its special macros and every macro the printed lines use.
int write_job_script(GlobalSymTab *ctx, Symbol *rule, Symbol *target, const SpecialMacros *sp,
                     JobScriptWriter *w) {
  JobWriter out{to_queue, w};
  // References are cleared first because printing the directives and targets marks the macros they
  // use. The macros therefore have to be written last, when those marks are complete.
  ClearMacroReferences(ctx);
  if (WriteJobDirectives(ctx, &out) != 0) return 0;
  NameList done = nullptr;
  int failed = WriteJobTargets(ctx, target->name, rule, 1, &out, &done);
  // Freed before the result is tested, so that the failure path does not leak the list.
  FREE_NAMELIST(&done);
  if (failed != 0) return 0;
  // Must follow ClearMacroReferences, which would otherwise wipe the reference marks set here.
  DefineJobSpecialMacros(ctx, sp);
  return WriteJobMacros(ctx, &out, 1, 1) == 0 ? 1 : 0;
}

// Replaceable through distmaster_set_script_writer. With a null writer FarmOutTarget skips the
// script and goes straight to posting.
JobScriptFn g_script_writer = write_job_script;

bool debug_master(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_MASTER) != 0; }

// The task's environment as a block of "NAME=value" strings, each ended by a NUL, and one more NUL.
std::string environment_block() {
  // With A=1 and B=2 the block is "A=1", NUL, "B=2", NUL, NUL; with no environment at all it is a
  // single NUL.
  std::string block;
  if (char **env = FindInstanceEnviron()) {
    for (char **e = env; *e; ++e) {
      block += *e;
      block += '\0';
    }
  } else if (const char *b = InstanceEnvBlock()) {
    // An empty string ends the instance block. Each copy takes n + 1 bytes, so that the NUL comes
    // along.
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
  // The lines are appended through a copy of the state, which PutFileState hands back at the end;
  // without that call the longer list would not be stored.
  FileState fs = *cur;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; at then lands past the end and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_blank_string(line.c_str())) vl_append(&fs.names, uint16_t(line.size() + 1), line.c_str());
    at = end + 1;
  }
  PutFileState(ctx, target, &fs);
}

}  // namespace

// Maps a target to the symbol that carries its file state: itself if it is in class 15, otherwise
// the class 15 symbol of the same name, defined on first use. Every state access here goes through
// it, so that the same name reaches the same state.
Symbol *JobStateSymbol(GlobalSymTab *ctx, Symbol *target) {
  if (bigset_member(15, &target->attrs)) return target;
  Symbol *s = looksym(ctx, target->name, 15, nullptr);
  return s ? s : defsym(ctx, target->name, 15);
}

// Returns the previous writer so that a caller can put it back.
JobScriptFn distmaster_set_script_writer(JobScriptFn fn) {
  JobScriptFn old = g_script_writer;
  g_script_writer = fn;
  return old;
}

// Builds NUL-ended sections, each a %% heading, a newline and its text, closed by one extra NUL. A
// cookie of 4096 gives "%%HNDL", newline, "4096", NUL. The returned size counts the NULs, and the
// caller frees *out with mem_free; 0 means the allocation failed.
uint32_t BuildJobDescription(GlobalSymTab *ctx, const char *criteria, const char *host, void *cookie,
                             const char *target, char **out) {
  std::string d = "%%CWDS\n";
  char *cwd = curdir(0);
  // The current directory's line starts with 3, the drive lines below with their drive type, 1 or
  // 2.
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
  // The pointer travels as a decimal number, which PullBackPendingJob casts back. It has a meaning
  // only in the process that wrote it.
  d += "%%HNDL\n" + std::to_string(reinterpret_cast<intptr_t>(cookie));
  d += '\0';
  d += "%%NAME\n";
  d += target ? target : "";
  d += '\0';
  d += "%%ATTR\n";
  d += criteria ? criteria : "";
  d += '\0';
  // This empty section ends the description; PullBackPendingJob's scan stops at it.
  d += '\0';
  (void)ctx;
  *out = static_cast<char *>(mem_alloc(d.size()));
  if (*out == nullptr) return 0;
  std::memcpy(*out, d.data(), d.size());
  return uint32_t(d.size());
}

// Returns 0 when the job was posted and 1 on failure, the reverse of the Dib calls it makes. The
// order is fixed: submit, write the script, post, and only then record the target.
int FarmOutTarget(GlobalSymTab *ctx, Symbol *rule, Symbol *target, const SpecialMacros *sp) {
  time_t start = plat_time_now();
  bool debug = debug_master(ctx);
  if (debug) ShowAlways(ctx, MSGCAT_GETS(1, 684, "Distributing %s..."), target->name);
  QueueError err = 0;
  const char *host = DibHostText(ctx->job_queue, &err);
  // Unless a directive fixed this setting, it is turned off before the script is written, so that
  // the script carries only macros marked as referenced.
  if (!is_directive_globalsetting(ctx, GS_KEEP_UNREF_MACROS)) GLOBALSETTING(ctx, GS_KEEP_UNREF_MACROS, 0);
  std::string criteria = JobCriteria(ctx, rule, target->name);
  char *desc = nullptr;
  uint32_t dlen = BuildJobDescription(ctx, criteria.c_str(), host, target, target->name, &desc);
  std::string env = environment_block();
  int ok = desc != nullptr &&
           DibSubmitJob(ctx->job_queue, desc, dlen, env.data(), uint32_t(env.size()), target, &err);
  mem_free(desc);
  int result = 1;
  if (!ok) {
    if (debug) ShowAlways(ctx, "%s.\n", MSGCAT_GETS(1, 685, "FAILED."));
    ShowMessage(ctx, "%s\n", DibErrorText(err));
  } else {
    // The writer shares err, so a queue failure inside the script writer reaches the message
    // below.
    JobScriptWriter w{DibWriteJobScript, ctx->job_queue, target, &err};
    if (g_script_writer != nullptr && !g_script_writer(ctx, rule, target, sp, &w)) {
      // Submitted but never posted: its files go when the master detaches.
      ShowMessage(ctx, "%s\n", DibErrorText(err));
    } else {
      ok = DibPostJob(ctx->job_queue, target, &err);
      if (debug) ShowAlways(ctx, "%s.\n", ok ? MSGCAT_GETS(1, 686, "OK") : MSGCAT_GETS(1, 685, "FAILED."));
      if (!ok) ShowMessage(ctx, "%s\n", DibErrorText(err));
      else {
        // Recorded only after posting succeeds, so a failed target is not reported by IsFarmedOut.
        AddFarmedJob(ctx, target);
        result = 0;
      }
    }
  }
  ctx->dist_overhead += int32_t(plat_time_now() - start);
  return result;
}

// A node is the name, a NUL and the raw bytes of the pointer: "hung" with 8-byte pointers takes 4
// + 1 + 8 = 13 bytes. IsFarmedOut reads it as a plain string, ForgetFarmedJob reads the pointer
// behind the NUL.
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
    // Copied with memcpy because the pointer follows a name of any length and may be unaligned. A
    // node too short to hold one is not read past its end.
    if (node.len >= n + 1 + sizeof c) std::memcpy(&c, text + n + 1, sizeof c);
    if (c == cookie) {
      vl_delete(&ctx->runlist, &node);
      // Returns at once, since the walk cannot go on from a deleted node.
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

// Reads the job's two result streams: stream 0 is shown as it is, stream 1 holds feedback lines
// for the target's file state. A read error ends only the stream it occurs in.
void ShowJobResults(GlobalSymTab *ctx, Symbol *target) {
  char buf[kBlock + 1];
  QueueError err = 0;
  uint32_t pos = 0, len = 0;
  do {
    // len is the capacity going in and the byte count coming out, so it is reset before each read.
    // Output of exactly 511 bytes takes a second read, which returns 0 and ends the loop.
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
    // pos has already moved past this block, so an unfinished line survives only in pending.
    pending.append(buf, len);
    std::string ready;
    if (len == kBlock) {
      size_t last = pending.rfind('\n');
      // In a do-while, continue goes to the condition, which holds because len is still kBlock.
      if (last == std::string::npos) continue;  // no line end yet: keep gathering
      // With "a", newline, "b" pending, "a" and its newline are handed on and "b" waits for the
      // next block.
      ready = pending.substr(0, last + 1);
      pending.erase(0, last + 1);
    } else {
      // A short block is the last one, so whatever is left goes out, even without a line end.
      ready.swap(pending);
    }
    add_feedback_lines(ctx, target, ready);
  } while (len == kBlock);
}

// Returns 1 when at least one finished job was seen, including those skipped or failing below,
// otherwise 0.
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
    // count goes in as the room in cookies and comes back as the number filled. pos carries the
    // place on to the next batch, and a full batch of 64 means there may be more.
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
      // Done before any continue, so that no path leaves a finished job listed as farmed out.
      ForgetFarmedJob(ctx, target);
      FileState *cur = GetFileState(ctx, state);
      // A state already at status 3 is left alone: its results are not shown and the job is not
      // taken here.
      if (cur != nullptr && cur->status == 3) continue;
      ShowJobResults(ctx, target);
      ctx->results_arrived = 1;
      // The slave made its files in another process, so cached directory contents may be stale
      // when the time is read.
      DirCacheFlush(ctx);
      DosTime t = 0;
      mtime(target->name, &t);
      // A target without a file time, such as one whose commands create no file, counts as made
      // now.
      if (t == 0) dostime_now(&t);
      SetFileState(ctx, state, 2, 3, -1, t);
      DoneJobInfo info{};
      if (!DibTakeDoneJob(ctx->job_queue, target, &info, &err)) {
        ShowMessage(ctx, "%s\n", DibErrorText(err));
        continue;
      }
      // The figure comes from the queue's files: a wild one wraps instead of overflowing.
      ctx->slave_seconds = int32_t(uint32_t(ctx->slave_seconds) + info.run_seconds);
      // The id string in info belongs to this caller once the job is taken.
      mem_free(info.slave_id);
      // Status 1 is the success value; any other becomes two commands after the feedback lines.
      // Status 6 gives "%echo Error:  Exit code 6 from Slave Job" and "%exit 6".
      if (info.exit_status != 1) {
        // Fetched again because the feedback lines and SetFileState have changed the state since
        // cur was read.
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

namespace {

RuleInfo *rule_info(Symbol *rule) { return rule ? static_cast<RuleInfo *>(rule->value) : nullptr; }

// Compares only the prefix and ignores case, so "-DIST=x" matches "-dist".
bool starts_folded(const char *text, const char *prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// A special target's name: a default marker never distributes it.
bool special_target(const char *name) {
  for (const char *p : {".init", ".deinit", ".prolog", ".epilog", ".default", ".error"})
    if (starts_folded(name, p)) return true;
  return false;
}

// The criteria text of the first "-dist" attribute of the list; false when the list has none.
bool criteria_in(NameList attrs, std::string *out) {
  for (NameListNode *n = attrs; n; n = n->next) {
    if (!starts_folded(n->text, "-dist")) continue;
    // "-dist" is five characters and a separator follows, so "-dist=mem" yields "mem". A bare
    // "-dist" leaves *out untouched but still returns true, which keeps JobCriteria from falling
    // back to the marker.
    if (std::strlen(n->text) > 6) *out = n->text + 6;
    return true;
  }
  return false;
}

}  // namespace

// Sets the rule's kind to 1 for "-dist" or 0 for "-nodist", whichever comes first in the list.
// With neither, the kind stays as it was.
void RuleDistributionAttribute(Symbol *rule) {
  RuleInfo *r = rule_info(rule);
  if (r == nullptr) return;
  for (NameListNode *n = r->names2; n; n = n->next) {
    if (starts_folded(n->text, "-dist")) {
      r->kind = 1;
      return;
    }
    if (starts_folded(n->text, "-nodist")) {
      r->kind = 0;
      return;
    }
  }
}

// Looks the name up among the class 23 markers and returns the marker's kind, 0 when there is
// none. A marker with a blank name is the default one, reported through *default_match. As a side
// effect the kind is stored in the rule, unless the rule is in class 14.
int DistributionMarkerKind(GlobalSymTab *ctx, Symbol *rule, const char *name, int *default_match) {
  *default_match = 0;
  Symbol *marker = looksymext(ctx, name, 23);
  int kind = 0;
  if (marker != nullptr) {
    *default_match = marker->name == nullptr || is_blank_string(marker->name);
    if (!(*default_match && special_target(name)) && marker->value != nullptr)
      kind = static_cast<RuleInfo *>(marker->value)->kind;
  }
  if (rule != nullptr && !bigset_member(14, &rule->attrs) && rule_info(rule)) rule_info(rule)->kind = uint16_t(kind);
  return kind;
}

// The rule's own "-dist" attribute wins over the marker's; the result is empty when neither gives
// criteria.
std::string JobCriteria(GlobalSymTab *ctx, Symbol *rule, const char *target) {
  std::string out;
  if (RuleInfo *r = rule_info(rule); r && criteria_in(r->names2, &out)) return out;
  Symbol *marker = looksymext(ctx, target, 23);
  if (marker && marker->value) criteria_in(static_cast<RuleInfo *>(marker->value)->names2, &out);
  return out;
}

// Without a registered slave the answer is 0. If the target needs a file only this host can see, a
// local slave is required; otherwise any slave will do.
int SlavesCanSee(GlobalSymTab *ctx, const SpecialMacros *sp) {
  QueueError err = 0;
  uint32_t n = 0;
  if (!DibCountSlaves(ctx->job_queue, &n, &err) || n == 0) return 0;
  char *file = FindLocalOnlyFile(ctx, sp);
  if (file == nullptr) return 1;
  int ok = DibFindLocalSlave(ctx->job_queue, &err);
  if (!ok && debug_master(ctx))
    ShowAlways(ctx, MSGCAT_GETS(1, 0, "Not farming out \"%s\":  a local slave is required to see \"%s\".\n"),
               sp && sp->target ? sp->target : "", file);
  mem_free(file);
  return ok;
}

int MayFarmOut(GlobalSymTab *ctx, Symbol *rule, Symbol *target) {
  if (ctx->role == ROLE_NONE || ctx->job_queue == nullptr) return 0;
  QueueError err = 0;
  uint32_t u = 0, a = 0;
  if (!DibCountJobs(ctx->job_queue, &u, &a, &err)) {
    ShowMessage(ctx, "%s\n", DibErrorText(err));
    return 0;
  }
  // Counts of u = 10 and a = 2 give (10 - 2) / 2 = 4, which a limit of 4 refuses and 5 allows. A
  // zero divisor becomes 1. When a is the larger the signed result can be negative, and the test
  // below lets it pass.
  int32_t per = int32_t(u - a) / int32_t(a == 0 ? 1 : a);
  if (per >= 0 && per >= int32_t(ctx->jobs_per_slave)) {
    if (debug_master(ctx)) ShowAlways(ctx, "%s", MSGCAT_GETS(1, 691, "Jobs-per-slave limit exceeded.\n"));
    return 0;
  }
  RuleInfo *r = rule_info(rule);
  if (r == nullptr) return 0;
  // A class 14 rule does not get the marker's kind stored, so the marker found for this target and
  // the rule's own kind are weighed on each call.
  if (bigset_member(14, &rule->attrs)) {
    int def = 0;
    int k = DistributionMarkerKind(ctx, rule, target->name, &def);
    // An explicit marker decides alone here; under the default marker the rule's own kind can
    // still say 1, and for marker kind 1 below it can still say 0.
    if (k == 0) return def && r->kind == 1;
    if (k == 1) return def ? r->kind != 0 : 1;
    if (k == 2) {
      RuleDistributionAttribute(rule);
      return r->kind == 1;
    }
    return 0;
  }
  if (r->kind == 1) return 1;
  if (r->kind == 0) return 0;
  RuleDistributionAttribute(rule);
  // Kind 2 is still undecided after the attributes, so the marker for the rule's name settles it.
  // That lookup stores its kind in the rule, and a 0 or 1 answers later calls above.
  if (r->kind != 2) return r->kind == 1;
  int def = 0;
  return DistributionMarkerKind(ctx, rule, rule->name, &def) == 1;
}

void DefineJobSpecialMacros(GlobalSymTab *ctx, const SpecialMacros *sp) {
  if (sp == nullptr) return;
  const struct {
    const char *name;
    const char *value;
  } defs[] = {{"_DOLLAR_AT_SIGN_", sp->target},
              {"_DOLLAR_LESS_THAN_", sp->source},
              {"_DOLLAR_2_STARS_", sp->all},
              {"_DOLLAR_QUESTION_", sp->newer}};
  // Marked as referenced, so that the job script carries them even when only referenced macros
  // are written.
  for (const auto &d : defs) {
    // A null value leaves any macro of that name as it was.
    if (d.value == nullptr) continue;
    PUTMACRO(ctx, d.name, mem_strdup(d.value), 5);
    if (Symbol *s = looksym(ctx, d.name, 1, nullptr)) bigset_add(ATTR_MASTER_REF, &s->attrs);
  }
}

// Takes back a job from the queue, reading its description in blocks to recover the target
// pointer. A return of 1 can come with a null *target when the description has no %%HNDL section,
// so callers must check both.
int PullBackPendingJob(GlobalSymTab *ctx, Symbol **target) {
  *target = nullptr;
  std::vector<char> buf(512);
  std::string desc;
  void *job = nullptr;
  uint32_t pos = 0, len = uint32_t(buf.size());
  uint16_t version = 0;
  QueueError err = 0;
  int ok = DibGetJob(ctx->job_queue, &job, &pos, buf.data(), &len, &version, &err);
  if (!ok) {
    ShowMessage(ctx, "%s\n", DibErrorText(err));
    return 0;
  }
  do {
    desc.append(buf.data(), len);
    // A block that is not full is the last; otherwise len is reset to the capacity for the next
    // read.
    if (len < buf.size()) break;
    len = uint32_t(buf.size());
  } while (DibGetJob(ctx->job_queue, &job, &pos, buf.data(), &len, &version, &err));
  intptr_t cookie = 0;
  // Steps from section to section, so "%%HNDL" counts only at a section's start, not inside a
  // directory or target name. The number begins 7 characters in, after the heading and its
  // newline.
  for (size_t at = 0; at < desc.size() && desc[at] != 0;) {
    if (desc.compare(at, 6, "%%HNDL") == 0) {
      cookie = intptr_t(std::strtoll(desc.c_str() + at + 7, nullptr, 10));
      break;
    }
    at = desc.find('\0', at);
    if (at == std::string::npos) break;
    ++at;
  }
  bool debug = debug_master(ctx);
  // The job is removed under the handle from DibGetJob and then under the master's own cookie. A
  // failure of either is shown only in debug mode and does not change the result.
  if (!DibRemoveJob(ctx->job_queue, job, &err) && debug) ShowAlways(ctx, "%s\n", DibErrorText(err));
  if (!DibRemoveJob(ctx->job_queue, reinterpret_cast<void *>(cookie), &err) && debug)
    ShowAlways(ctx, "%s\n", DibErrorText(err));
  *target = reinterpret_cast<Symbol *>(cookie);
  if (debug && *target) ShowAlways(ctx, MSGCAT_GETS(1, 692, "Job \"%s\" pulled back.\n"), (*target)->name);
  return 1;
}

// Sets *target and returns 1 only once the rejected job has been removed from the queue; on
// failure *target stays null.
int PullBackRejectedJob(GlobalSymTab *ctx, Symbol **target) {
  *target = nullptr;
  void *cookie = nullptr;
  QueueError err = 0;
  bool debug = debug_master(ctx);
  if (!DibFindRejectedJob(ctx->job_queue, &cookie, &err)) {
    if (err != 5 && debug) ShowAlways(ctx, "%s\n", DibErrorText(err));
    return 0;
  }
  if (!DibRemoveJob(ctx->job_queue, cookie, &err)) {
    if (debug) ShowAlways(ctx, "%s\n", DibErrorText(err));
    return 0;
  }
  *target = static_cast<Symbol *>(cookie);
  if (debug) ShowAlways(ctx, MSGCAT_GETS(1, 693, "Job \"%s\" rejected by slaves, pulled back.\n"), (*target)->name);
  return 1;
}
