// Side-effect lines of a slave's job: recorded while it runs, written to its feedback file.
#include "engine/make/sidefx.h"

#include <cstring>
#include <string>

#include "engine/base/mem.h"
#include "engine/make/jobqueue.h"

namespace {

// Lines gathered while a job runs wait in a list on the context until WriteSideEffects sends them,
// in the order recorded, to the job's feedback file. Writing leaves the list as it is, so a second
// call would send the same lines again.
void append(GlobalSymTab *ctx, const std::string &line) {
  if (ctx->side_effects == nullptr) {
    ctx->side_effects = static_cast<VList *>(mem_calloc(1, sizeof(VList)));
    if (ctx->side_effects == nullptr) return;
    vl_init(&ctx->vmfile, ctx->side_effects);
  }
  // The item length is 16 bits and counts the terminator: 65534 characters still fit, a longer
  // line is dropped whole.
  if (line.size() + 1 > 0xFFFF) return;
  vl_append(ctx->side_effects, uint16_t(line.size() + 1), line.c_str());
}

}  // namespace

void RecordSideEffect(GlobalSymTab *ctx, const char *line) { append(ctx, line ? line : ""); }

void RecordSideCommand(GlobalSymTab *ctx, const char *text) { append(ctx, std::string("%") + (text ? text : "")); }

void WriteSideEffects(GlobalSymTab *ctx) {
  if (ctx->side_effects == nullptr || ctx->job_queue == nullptr || ctx->current_job == nullptr) return;
  VListNode node{};
  for (void *d = vl_first(ctx->side_effects, &node); d; d = vl_next(ctx->side_effects, &node)) {
    std::string line = static_cast<const char *>(d);
    line += '\n';
    QueueError err = 0;
    DibWriteResults(ctx->job_queue, ctx->current_job, 1, line.data(), uint32_t(line.size()), &err);
  }
}
