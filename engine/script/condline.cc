// Conditional lines as the script readers see them while no conditional keyword exists.
#include "engine/script/condline.h"

#include <cstdlib>

int FindCondKeyword(const char *) { return 0; }

int HandleConditionalLine(GlobalSymTab *, VList *, const char *) { return 0; }

int CondLoopActive(GlobalSymTab *) { return 0; }

int CondOpenDepth(GlobalSymTab *) { return 0; }

void ResetCondDepth(GlobalSymTab *ctx) {
  if (ctx->cond != nullptr) ctx->cond->depth = 0;
}

int16_t EvalCondExpr(GlobalSymTab *, const char *, const char *expr, const char *) {
  char *end = nullptr;
  long v = std::strtol(expr, &end, 10);
  if (end == expr) return 1;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == 0 ? static_cast<int16_t>(v) : 1;
}
