// Global settings of a build context: each operation is one BigSet operation (see globalset.h).
#include "engine/base/globalset.h"

#include "engine/base/bigset.h"

namespace {

GlobalSettings *settings_of(GlobalSymTab *ctx) {
  return ctx != nullptr ? symtab_globalsettings(ctx) : nullptr;
}

// A null result goes straight on to the BigSet calls in QUERYGLOBALSETTING and GLOBALSETTING,
// which do not check it themselves, so those calls have to accept a null set.
BigSet *current_of(GlobalSymTab *ctx) {
  GlobalSettings *gs = settings_of(ctx);
  return gs != nullptr ? gs->current : nullptr;
}

void set_value(BigSet *set, int n, int on) {
  if (on != 0)
    bigset_add(n, set);
  else
    bigset_remove(n, set);
}

}  // namespace

uint16_t globalsettings_init(GlobalSettings *gs) {
  // Cleared first because the chain below stops at the first failure and globalsettings_free then
  // visits all three pointers, including those not reached.
  gs->cmdline = gs->directive = gs->current = nullptr;
  if (bigset_create(GS_FIRST, GS_LAST, &gs->cmdline) == 0 &&
      bigset_create(GS_FIRST, GS_LAST, &gs->directive) == 0 &&
      bigset_create(GS_FIRST, GS_LAST, &gs->current) == 0)
    return 0;
  globalsettings_free(gs);
  return 8;
}

// Frees the sets but not the record, which is part of the build context.
void globalsettings_free(GlobalSettings *gs) {
  bigset_free(&gs->cmdline);
  bigset_free(&gs->directive);
  bigset_free(&gs->current);
}

uint16_t QUERYGLOBALSETTING(GlobalSymTab *ctx, int16_t n) {
  return static_cast<uint16_t>(bigset_member(n, current_of(ctx)));
}

void GLOBALSETTING(GlobalSymTab *ctx, int16_t n, uint16_t on) {
  set_value(current_of(ctx), n, on);
}

void cmdline_globalsetting(GlobalSymTab *ctx, int n, int on) {
  GlobalSettings *gs = settings_of(ctx);
  if (gs == nullptr) return;
  bigset_add(n, gs->cmdline);
  set_value(gs->current, n, on);
}

// The command-line marker is not consulted: the current value is overwritten even if the command
// line gave it. A handler that must respect the command line has to ask is_cmdline_globalsetting
// beforehand.
void directive_globalsetting(GlobalSymTab *ctx, int n, int on) {
  GlobalSettings *gs = settings_of(ctx);
  if (gs == nullptr) return;
  bigset_add(n, gs->directive);
  set_value(gs->current, n, on);
}

int is_cmdline_globalsetting(GlobalSymTab *ctx, int n) {
  GlobalSettings *gs = settings_of(ctx);
  return gs != nullptr ? bigset_member(n, gs->cmdline) : 0;
}

int is_directive_globalsetting(GlobalSymTab *ctx, int n) {
  GlobalSettings *gs = settings_of(ctx);
  return gs != nullptr ? bigset_member(n, gs->directive) : 0;
}
