// The exit path of a build, fatal errors, Ctrl-Break and the out-of-memory handler.
#include "engine/make/mkexit.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/base/breakh.h"
#include "engine/base/cvtf.h"
#include "engine/base/dllio.h"
#include "engine/base/hashtab.h"
#include "engine/base/mem.h"
#include "engine/base/mkserv.h"
#include "engine/base/msgcat.h"
#include "engine/base/vfile.h"
#include "engine/base/vmlist.h"
#include "engine/make/apitrace.h"
#include "engine/make/distmaster.h"
#include "engine/make/distslave.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "engine/script/symtab.h"
#include "engine/script/usage.h"

namespace {

void StderrMessageBox(const char *text, const char *title) {
  std::fprintf(stderr, "%s: %s", title, text);
  std::fflush(stderr);
}

MessageBoxFn g_message_box = StderrMessageBox;

const char *program_of(GlobalSymTab *ctx) {
  return ctx != nullptr && ctx->program_name != nullptr ? ctx->program_name : "Build";
}

// Runs one clean-up step; an exit thrown inside it (a second exit while the exit path runs) has
// been reported where it was raised and does not stop the clean-up.
template <class F>
void step(F f) {
  try {
    f();
  } catch (const MkExit &) {
  }
}

// Steps 1 to 8 of the exit path; afterwards the context is gone.
void CleanUp(GlobalSymTab *ctx, bool *slave_exit) {
  ctx->exiting = 1;
  bool slave = ctx->role == ROLE_SLAVE;
  if (ctx->role == ROLE_MASTER) step([&] { CollectJobResults(ctx); });
  if (!slave) step([&] { WaitForOutputWindow(ctx); });
  step([&] { EndOfBuild(ctx); });
  step([&] { RemoveBuildTempFiles(ctx); });
  if (slave) {
    step([&] { EndSlaveJob(ctx); });
    step([&] { RESTOREBASEENVIRONMENT(ctx); });
    *slave_exit = QUERYGLOBALSETTING(ctx, GS_SLAVE_EXIT) != 0;
  }
  step([&] { CloseOutputRedirection(ctx); });
  step([&] { CloseErrorRedirection(ctx); });
  FreeSymTab(ctx);
  step([&] { StatisticsReport(); });
  MSGCAT_CLOSE();
}

void FatalMessageBox(GlobalSymTab *ctx, int code, const char *fmt, va_list ap) {
  char message[1024];
  char text[sizeof message + 256];  // the message with the program name and line around it
  va_list copy;
  va_copy(copy, ap);
  cvtf_vsnprintf(message, sizeof message, fmt, copy);
  va_end(copy);
  if (ctx != nullptr && code == 6)
    std::snprintf(text, sizeof text, "%s: Line %d: %s.\n", program_of(ctx), ctx->lineno, message);
  else
    std::snprintf(text, sizeof text, "%s: %s.\n", ctx != nullptr ? program_of(ctx) : "qarnrk fatal",
                  message);
  g_message_box(text, "ERROR");
  if (ctx != nullptr) {
    ctx->run_state = RUN_ABORTED;
    throw MkExit{code == 0 ? -1 : code, false, ctx};
  }
}

void CrashReport(GlobalSymTab *ctx, int code, const char *fmt, va_list ap) {
  if (ctx->batch_stream != nullptr) {
    std::fclose(ctx->batch_stream);
    ctx->batch_stream = nullptr;
  }
  if (!QUERYGLOBALSETTING(ctx, GS_QUIET)) {
    _SHOWERROR(ctx, "%s: ", program_of(ctx));
    if (code == 6) _SHOWERROR(ctx, MSGCAT_GETS(1, 173, "Line %d: "), ctx->lineno);
    va_list copy;
    va_copy(copy, ap);
    ShowOutputV(ctx, 2, fmt, copy);
    va_end(copy);
    _SHOWERROR(ctx, ".\n");
    if (code < 4) ShowUsage(ctx, nullptr);
  }
  if (code == 10 && QUERYGLOBALSETTING(ctx, GS_KEEPWORKING)) return;
  if (code == 5 || code == 6 || code == 9 || code == 11) ctx->run_state = RUN_ABORTED;
  MK_EXIT(ctx, code);
}

// Keeps the virtual-memory busy flag cleared while the memory handler runs.
struct VmNotBusy {
  uint16_t old = vm_set_busy(0);
  ~VmNotBusy() { vm_set_busy(old); }
};

}  // namespace

MessageBoxFn mkexit_set_message_box(MessageBoxFn fn) {
  MessageBoxFn old = g_message_box;
  g_message_box = fn != nullptr ? fn : StderrMessageBox;
  return old;
}

void MK_EXIT(GlobalSymTab *ctx, int code) {
  if (ctx == nullptr) throw MkExit{code == 0 ? -1 : code, true, nullptr};
  // A second exit while this context's exit path runs goes back to the step that raised it.
  if (ctx->exiting) throw MkExit{code == 0 ? -1 : code, false, ctx};
  bool slave_exit = false;
  CleanUp(ctx, &slave_exit);
  throw MkExit{slave_exit ? 11 : (code == 0 ? -1 : code), true, nullptr};
}

int ExitPathCode(const MkExit &e) { return e.code == -1 ? 0 : e.code; }

void FinishExitPath(const MkExit &e) {
  if (e.released || e.ctx == nullptr) return;
  bool slave_exit = false;
  CleanUp(e.ctx, &slave_exit);
}

void _VCRASH(GlobalSymTab *ctx, int code, const char *fmt, va_list ap) {
  if (ctx != nullptr && !(ctx->crash_flags & CRASH_EXITING) && !ctx->exiting) {
    if (!(code == 10 && QUERYGLOBALSETTING(ctx, GS_KEEPWORKING))) ctx->crash_flags |= CRASH_EXITING;
    CrashReport(ctx, code, fmt, ap);
    return;
  }
  FatalMessageBox(ctx, code, fmt, ap);
}

void _CRASH(GlobalSymTab *ctx, int code, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  try {
    _VCRASH(ctx, code, fmt, ap);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
}

int ExitCurrentBuild(int code) {
  GlobalSymTab *ctx = GETGLOBALSYMTABPTR();
  if (ctx == nullptr) return 0;
  MK_EXIT(ctx, code);
}

int _HANDLEBREAK() {
  // A break delivered while an exit is already unwinding (a critical section left by the
  // exception) has nothing left to end.
  if (std::uncaught_exceptions() > 0) return 0;
  const char *text = MSGCAT_GETS(1, 566, "\r\nReceived <Ctrl-Break>: cleaning up.\n");
  QARNRK_WRITE(2, text, static_cast<uint16_t>(std::strlen(text)));
  GlobalSymTab *ctx = GETGLOBALSYMTABPTR();
  if (ctx == nullptr) return 0;  // no build to end in this task
  ctx->run_state = RUN_ABORTED;
  MK_EXIT(ctx, ctx->role == ROLE_SLAVE ? 11 : 4);
}

void INSTALLHANDLERS() {
  mem_set_handler(OutOfMemoryHandler);
  // The critical-error mode has nothing to switch on Linux.
  break_install(_HANDLEBREAK);
}

int OutOfMemoryHandler(int attempt) {
  VmNotBusy guard;
  GlobalSymTab *ctx = GETGLOBALSYMTABPTR();
  if (attempt == 1) {
    if (ctx != nullptr) {
      swapoutmacros(ctx);
      DropAllCachedFootprints(ctx);
      FreeLibraryCaches(ctx);
    }
    DropSharedCaches();
    return 1;
  }
  if (attempt == 2) {
    if (v_release(1) > 0) v_release(0xFFFF);
    return 1;
  }
  if (ctx == nullptr) {
    // Without a build there is nothing more to release: the allocation fails.
    g_message_box("qarnrk fatal: All available dynamic memory used up..\n", "ERROR");
    return 0;
  }
  if (!(ctx->crash_flags & CRASH_MEMREPORT)) {
    ctx->crash_flags |= CRASH_MEMREPORT;
    ShowHeapReport();
  }
  _CRASH(ctx, 5, "All available dynamic memory used up.");
  return 1;
}

void WaitForOutputWindow(GlobalSymTab *ctx) {
  SetOutputWindowCloseCallback(OutputWindowNoop);
  if (!OutputWindowIsOpen()) return;
  if (ctx == nullptr || !QUERYGLOBALSETTING(ctx, GS_CLOSE)) {
    // Without a terminal nobody can close the window: the end of the build is its close.
    try {
      while (OutputWindowInteractive() && OutputWindowIsOpen()) {
        WaitForWindowEvent();
        if (ctx != nullptr && ctx->idle_cb != nullptr) {
          if (ctx->idle_cb() != 0) break;
        } else {
          PumpMessages();
        }
      }
    } catch (...) {
      CloseOutputWindow();
      throw;
    }
  }
  CloseOutputWindow();
}

void RemoveBuildTempFiles(GlobalSymTab *ctx) {
  if (ctx->type_rows == nullptr) return;
  auto remove_all = [&](int type) {
    HashIter it{};
    for (Symbol *s = nextsym(ctx, type, &it); s != nullptr; s = nextsym(ctx, type, &it))
      if (s->name != nullptr) std::remove(s->name);
  };
  if (!QUERYGLOBALSETTING(ctx, GS_NOEXECUTE) && !QUERYGLOBALSETTING(ctx, GS_PRECIOUS_ALL))
    remove_all(16);
  remove_all(17);
}

void DropSharedCaches() {
  // The directive, macro-alias, special-macro, transformation and version-control keyword tables
  // are made by the script readers; each is rebuilt when next needed.
  symtab_drop_keyword_tables();
}

void ShowHeapReport() {
  // The allocation layer's counts stand for the walk of the heap: what is in use, in how many
  // blocks; free memory belongs to the C library and is not counted.
  long used = mem_stats.in_use;
  long objects = static_cast<long>(mem_stats.live_blocks);
  dll_printf("\nheap used: %7ld (%d objects)\n     free: %7ld (%d objects; largest: %d)\n"
             "    total: %7ld\n",
             used, static_cast<int>(objects), 0L, 0, 0, used);
}
