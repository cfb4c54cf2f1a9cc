// The build's yield point: the operator's keys in the output window, the distributed build's
// periodic tasks, and the client's idle callback, which may interrupt the build. Every wait loop and long walk of the engine calls it.
#include <cstring>

#include "engine/base/globalset.h"
#include "engine/base/msgcat.h"
#include "engine/make/distq.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "platform/plat_yield.h"

namespace {

const char *on_off(uint16_t on) { return on ? "ON" : "OFF"; }

[[noreturn]] void interrupted(GlobalSymTab *ctx, int code) {
  const char *text = MSGCAT_GETS(1, 567, "\r\nReceived Interrupt: cleaning up.\n");
  QARNRK_WRITE(2, text, static_cast<uint16_t>(std::strlen(text)));
  ctx->run_state = RUN_ABORTED;
  MK_EXIT(ctx, code);
}

bool exiting(GlobalSymTab *ctx) { return (ctx->crash_flags & CRASH_EXITING) != 0 || ctx->exiting; }

void slave_key(GlobalSymTab *ctx, int key) {
  if (key == 'q' || key == 'Q') {
    GLOBALSETTING(ctx, GS_SLAVE_EXIT, 1);
    ShowAlways(ctx, "%s", MSGCAT_GETS(1, 705, "Slave will exit after current job.\n"));
  } else if ((key == 'x' || key == 'X') && !exiting(ctx)) {
    interrupted(ctx, 11);
  }
}

void debug_key(GlobalSymTab *ctx, int key) {
  if (key == 'D') {
    uint16_t on = setting_on(ctx, GS_DEBUG) ? 0 : 1;
    for (int16_t n : {GS_DEBUG, GS_DEBUG_DECISIONS, GS_DEBUG_INTERNALS, GS_DEBUG_MACROS,
                      GS_DEBUG_MASTER, GS_DEBUG_SLAVE})
      GLOBALSETTING(ctx, n, on);
    ShowAlways(ctx, ".Debug (all forms) is %s.\n", on_off(on));
  } else if (key == 'd' && ctx->role == ROLE_MASTER) {
    uint16_t on = setting_on(ctx, GS_DEBUG_MASTER) ? 0 : 1;
    GLOBALSETTING(ctx, GS_DEBUG_MASTER, on);
    ShowAlways(ctx, ".Debug MASTER is %s.\n", on_off(on));
  } else if (key == 'd' && ctx->role == ROLE_SLAVE) {
    uint16_t on = setting_on(ctx, GS_DEBUG_SLAVE) ? 0 : 1;
    GLOBALSETTING(ctx, GS_DEBUG_SLAVE, on);
    ShowAlways(ctx, ".Debug SLAVE is %s.\n", on_off(on));
  }
}

}  // namespace

void BuildYield(GlobalSymTab *ctx) {
  plat_yield();
  if (ctx == nullptr) return;
  bool slave = ctx->role == ROLE_SLAVE;
  if ((slave || setting_on(ctx, GS_DEBUG_TOGGLE)) && OutputWindowKeyHit()) {
    int key = OutputWindowGetChar();
    if (slave) slave_key(ctx, key);
    debug_key(ctx, key);
  }
  // Without periodic tasks registered (or with their list held by a run of them) there is none
  // to fire.
  if (ctx->periodic != nullptr && ctx->periodic_held == nullptr) FireBuildTimers(ctx);
  if (ctx->idle_cb != nullptr && ctx->idle_cb() != 0 && !exiting(ctx)) interrupted(ctx, 5);
}
