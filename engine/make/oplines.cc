// Running a target's operation lines: whether the rule runs, the prefixes "-" (ignore, with an
// optional limit) and "@" (silent), conditional lines, the command seam, .ERROR rules and the
// file state of the made target.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/rundrv.h"
#include "engine/make/runcmd.h"
#include "engine/make/stampcmd.h"
#include "engine/script/condline.h"
#include "engine/script/symtab.h"

namespace {

std::vector<OpLine *> copy_ops(VList *ops) {
  std::vector<OpLine *> out;
  VListNode node{};
  for (auto *rec = static_cast<OpLine *>(vl_first(ops, &node)); rec != nullptr;
       rec = static_cast<OpLine *>(vl_next(ops, &node)))
    out.push_back(CopyOpLine(rec));
  return out;
}

struct LineResult {
  bool completed = false;
  bool stop = false;
};

std::string ext_for_error(const char *target) {
  std::string t = target;
  size_t paren = t.find('(');
  if (paren != std::string::npos) t.resize(paren);
  size_t slash = t.find_last_of("/\\");
  size_t dot = t.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".";
  return t.substr(dot);
}

void error_exit(GlobalSymTab *ctx, int status, const std::string &line) {
  _CRASH(ctx, 5, MSGCAT_GETS(1, 0, "error exit %d from command:\n\t\"%s\""), status, line.c_str());
}

bool run_list(GlobalSymTab *ctx, Symbol *rule, VList *ops, int in_error, SpecialMacros *sp,
              const char *target);

// One operation line; true when the stop flag is set (a .ERROR rule ran).
bool run_line(GlobalSymTab *ctx, Symbol *rule, OpLine *rec, int in_error, SpecialMacros *sp,
              const char *target, bool *completed) {
  BuildYield(ctx);
  uint32_t flags = rec->flags;
  if (QUERYGLOBALSETTING(ctx, GS_IGNORE)) flags |= OP_IGNORE;
  if (QUERYGLOBALSETTING(ctx, GS_KEEPWORKING)) flags |= OP_KEEPWORKING;
  if (QUERYGLOBALSETTING(ctx, GS_SILENT)) flags |= OP_SILENT;
  const char *raw = OpLineText(rec);
  if (raw == nullptr) {
    RunCallbackOp(ctx, rec, rule, 0, sp);
    *completed = true;
    return false;
  }
  char *expanded = ExpandMacrosFor(ctx, raw, 1, sp);
  std::string text = expanded;
  mem_free(expanded);
  size_t k = 0;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  int limit = -1;
  bool ignore = (flags & OP_IGNORE) != 0, silent = (flags & OP_SILENT) != 0;
  for (;;) {
    if (k < text.size() && text[k] == '-') {
      ignore = true;
      ++k;
      if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
        limit = 0;
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])))
          limit = limit * 10 + (text[k++] - '0');
      }
    } else if (k < text.size() && text[k] == '@') {
      silent = true;
      ++k;
    } else if (k < text.size() && (text[k] == ' ' || text[k] == '\t')) {
      ++k;
    } else {
      break;
    }
  }
  std::string cmd = text.substr(k);
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\t')) cmd.pop_back();
  if (!cmd.empty() && cmd[0] == '%') {
    std::string word;
    for (size_t j = 1; j < cmd.size() && std::isalpha(static_cast<unsigned char>(cmd[j])); ++j)
      word.push_back(cmd[j]);
    if (IsCondCommand(word.c_str())) {
      VList none{};
      HandleConditionalLine(ctx, &none, cmd.c_str());
      return false;
    }
  }
  if (!ctx->lines_active || cmd.empty()) return false;
  if (!silent) ShowMessage(ctx, "%s\n", cmd.c_str());
  int status = RunCommand(ctx, cmd.c_str(), QUERYGLOBALSETTING(ctx, GS_SHELL), 1);
  if (ctx->last_exec_error != 0 && status == 0) status = ctx->last_exec_error;
  char num[16];
  std::snprintf(num, sizeof num, "%d", status);
  PUTMACRO(ctx, "PCTSTATUS", mem_strdup(num), 5);
  bool error = status != 0 && (!ignore || (limit >= 0 && status > limit));
  if (!error) {
    *completed = true;
    return false;
  }
  if (flags & OP_KEEPWORKING) return true;
  if (!in_error) {
    ResetCondDepth(ctx);
    std::string name = ".ERROR" + ext_for_error(target);
    Symbol *er = looksym(ctx, name.c_str(), 10, nullptr);
    if (er == nullptr) er = looksym(ctx, ".ERROR", 10, nullptr);
    if (er != nullptr) {
      run_list(ctx, er, &static_cast<RuleInfo *>(er->value)->ops, 1, sp, target);
      return true;
    }
    error_exit(ctx, status, cmd);
  }
  if (!QUERYGLOBALSETTING(ctx, GS_NOEXECUTE) && !QUERYGLOBALSETTING(ctx, GS_PRECIOUS_ALL))
    std::remove(target);
  error_exit(ctx, status, cmd);
  return true;
}

bool run_list(GlobalSymTab *ctx, Symbol *rule, VList *ops, int in_error, SpecialMacros *sp,
              const char *target) {
  std::vector<OpLine *> recs = copy_ops(ops);
  bool any = false, stopped = false;
  PushCondStack(ctx);
  try {
    for (OpLine *rec : recs) {
      bool completed = false;
      stopped = run_line(ctx, rule, rec, in_error, sp, target, &completed);
      any = any || (completed && !stopped);
      if (stopped) break;
    }
  } catch (...) {
    for (OpLine *rec : recs) mem_free(rec);
    throw;
  }
  for (OpLine *rec : recs) mem_free(rec);
  if (!stopped) PopCondStack(ctx);
  else {
    ResetCondDepth(ctx);
    PopCondStack(ctx);
  }
  ctx->no_recursion = stopped ? 1 : 0;
  return any;
}

}  // namespace

void RunSpecialTarget(GlobalSymTab *ctx, const char *name) {
  Symbol *rule = looksym(ctx, name, 10, nullptr);
  if (rule == nullptr) return;
  struct Guard {
    SpecialMacros sp{};
    ~Guard() { FreeSpecialMacros(&sp); }
  } g;
  g.sp.target = mem_strdup(name);
  run_list(ctx, rule, &static_cast<RuleInfo *>(rule->value)->ops, 0, &g.sp, name);
}

int MakeTargetByRule(GlobalSymTab *ctx, Symbol *rule, const char *target, SpecialMacros *sp,
                     TimeRecord *tt, int force) {
  auto *r = static_cast<RuleInfo *>(rule->value);
  // A generalized rule's source is a dependent of the target.
  bool has_deps = bigset_member(14, &rule->attrs) || !vl_is_empty(&r->deps);
  bool runs = (sp->newer_list != nullptr || !has_deps || force) &&
              (has_deps || tt->time == 0 || QUERYGLOBALSETTING(ctx, GS_ALL) || force);
  Symbol *fs = defsym(ctx, target, 15);
  if (!runs) {
    ++ctx->make_seq;
    SetFileState(ctx, fs, 0, 3, ctx->make_seq, tt->time);
    tt->seq = ctx->make_seq;
    return 0;
  }
  ++ctx->make_seq;
  tt->seq = ctx->make_seq;
  tt->time = dostime_now(nullptr);
  SetFileState(ctx, fs, 1, 3, ctx->make_seq, tt->time);
  if (!QUERYGLOBALSETTING(ctx, GS_DEINIT_DUE)) {
    GLOBALSETTING(ctx, GS_DEINIT_DUE, 1);
    RunSpecialTarget(ctx, ".INIT");
  }
  mem_free_null(reinterpret_cast<void **>(&sp->newer));
  sp->newer = join_namelist(sp->newer_list);
  if (sp->newer == nullptr) sp->newer = mem_strdup("");
  if (sp->source == nullptr) sp->source = mem_strdup("");
  if (sp->all == nullptr) sp->all = mem_strdup("");
  bool any = run_list(ctx, rule, &r->ops, 0, sp, target);
  bool stopped = ctx->no_recursion != 0;
  ctx->no_recursion = 0;
  if (stopped && QUERYGLOBALSETTING(ctx, GS_KEEPWORKING)) {
    SetFileState(ctx, fs, 1, 3, ctx->make_seq, 0);
    tt->time = 0;
    return 4;
  }
  if (any && !QUERYGLOBALSETTING(ctx, GS_NOEXECUTE)) {
    DosTime t = mtime(target, nullptr);
    if (t != 0) {
      FileState *cur = GetFileState(ctx, fs);
      if (cur != nullptr) SetFileState(ctx, fs, cur->maker, 3, cur->seq, t);
      tt->time = t;
    }
  }
  return 1;
}
