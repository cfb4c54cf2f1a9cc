// The exported build functions and the two command-line mains.
//
// Every export that creates or drives a context runs inside one try block that catches MkExit,
// the exit path's exception: it is entered before the first step that can end the build (the
// task-table registration included), so every exit returns to the export that is running.
#include "engine/make/qarnapi.h"

#include <cstring>
#include <string>

#include "engine/base/breakh.h"
#include "engine/base/filesys.h"
#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/namelist.h"
#include "engine/base/paths.h"
#include "engine/base/strutil.h"
#include "engine/base/taskenv.h"
#include "engine/make/apitrace.h"
#include "engine/make/globsym.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/outwin.h"
#include "engine/script/argread.h"
#include "engine/script/cmdline.h"
#include "engine/script/compiled.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "platform/plat_dl.h"
#include "platform/plat_fs.h"

namespace {

// Offers a build in two ways: as separate calls that read scripts, build targets and close, or as
// one command line run. Callbacks and output names given without a context wait in the globals
// below until the next context takes them over. read_build_script makes a context and hands it
// out, QARNBUILD runs targets in it, and QARNCLOSEBUILDSCRIPT ends it and the window. The
// command-line functions go through the same stages by themselves and leave through MK_EXIT even
// on success, so their return code is taken from the caught exit.
constexpr char kCatalog[] = "qarnrk.cat";

// Library-wide pending defaults, used by the next context made. The names are copies: a client
// need not keep its texts alive.
char *g_pending_out;
char *g_pending_err;
// Indexed by pending_index; the order must match types in ApplyPendingDefaults, or an idle
// callback would be installed as an output callback.
QarnCallback g_pending_cb[3];  // types 1, 16, 17

// Gives -1 for an unknown type, which QARNREGISTERBUILDCALLBACK must reject before it uses the
// index.
int pending_index(uint16_t type) {
  return type == QARN_CB_IDLE ? 0 : type == QARN_CB_OUTPUT ? 1 : type == QARN_CB_STARTUP ? 2 : -1;
}

// Frees the earlier copy first, so repeated calls before a build keep just the last name; a null
// name leaves the slot without one.
void set_pending_name(char **slot, const char *name) {
  mem_free_null(slot);
  if (name != nullptr) *slot = mem_strdup(name);
}

// The library's standard streams are always on handles 0, 1 and 2 on Linux: nothing to rebind.
void BindStandardStreams() {}

// The value of _Exe, else of MAKE, else the directory of this library with "build.exe".
char *GetEngineProgramPath() {
  const char *v = dll_getenv("_Exe");
  if (v == nullptr) v = dll_getenv("MAKE");
  if (v != nullptr) return mem_strdup(v);
  char dir[261];
  // The address of a function in this library tells which library file is meant. On failure the
  // directory stays empty and the result is plain "build.exe" without a slash. In every case the
  // caller gets a copy to free.
  if (plat_dl_dir_of(reinterpret_cast<const void *>(&GetEngineProgramPath), dir, sizeof dir) < 0)
    dir[0] = 0;
  std::string path = dir;
  if (!path.empty()) path += "/";
  path += "build.exe";
  return mem_strdup(path.c_str());
}

// Callbacks travel as one common pointer type and are cast back here to the type their field is
// called through, so type must tell the truth about the function. An unknown type changes nothing.
void register_callback(GlobalSymTab *ctx, uint16_t type, QarnCallback cb) {
  switch (type) {
    case QARN_CB_IDLE: ctx->idle_cb = reinterpret_cast<QarnIdleCallback>(cb); break;
    case QARN_CB_OUTPUT: ctx->output_cb = reinterpret_cast<QarnOutputCallback>(cb); break;
    case QARN_CB_STARTUP: ctx->startup_cb = reinterpret_cast<QarnStartupCallback>(cb); break;
  }
}

// A blank name leaves its stream as it is, so a caller can redirect just one of the two. Either
// call may end the build with MkExit.
void redirect(GlobalSymTab *ctx, const char *out, const char *err) {
  if (!is_blank_string(out)) RedirectOutput(ctx, out);
  if (!is_blank_string(err)) RedirectErrors(ctx, err);
}

// Hands the pending defaults to ctx and clears them, so they serve one context only. In a slave's
// run the first cycle takes them and later cycles find none unless they are set again.
void ApplyPendingDefaults(GlobalSymTab *ctx) {
  if (g_pending_out != nullptr || g_pending_err != nullptr) {
    char *out = g_pending_out;
    char *err = g_pending_err;
    // The globals are cleared before redirect, which can throw: from here the two locals own the
    // names and free them on both paths, and the next context cannot meet them again.
    g_pending_out = g_pending_err = nullptr;
    try {
      redirect(ctx, out, err);
    } catch (...) {
      mem_free(out);
      mem_free(err);
      // Passed on so that the catch of the running export finishes the exit.
      throw;
    }
    mem_free(out);
    mem_free(err);
  }
  const uint16_t types[3] = {QARN_CB_IDLE, QARN_CB_OUTPUT, QARN_CB_STARTUP};
  for (int i = 0; i < 3; ++i) {
    if (g_pending_cb[i] != nullptr) {
      register_callback(ctx, types[i], g_pending_cb[i]);
      g_pending_cb[i] = nullptr;
    }
  }
}

// Splits the text into words and defines a macro from each one at its first equals sign: "A=b=c"
// gives A the value "b=c". Words without an equals sign are skipped.
void DefineMacrosFromText(GlobalSymTab *ctx, const char *text) {
  if (text == nullptr) return;
  char **words = nullptr;
  uint16_t n = bld_argv(text, &words);
  for (uint16_t i = 0; i < n && words != nullptr; ++i) {
    const char *eq = std::strchr(words[i], '=');
    if (eq == nullptr) continue;
    std::string name(words[i], static_cast<size_t>(eq - words[i]));
    PUTMACRO(ctx, name.c_str(), mem_strdup(eq + 1), 6);
  }
  mem_free(words);
}

// Set bits turn settings on and clear bits leave them as they stood; QARN_OPT_SILENT also turns
// GS_SIGNON off. The bits for environment macros, keeping the environment, builtins and tools ini
// are not handled here but tested by read_build_script.
void apply_option_bits(GlobalSymTab *ctx, uint32_t flags) {
  struct Bit {
    uint32_t bit;
    int16_t setting;
  };
  if (flags & QARN_OPT_NOREDEFINE) GLOBALSETTING(ctx, GS_NOREDEFINE, 1);
  if (flags & QARN_OPT_NMAKE) ctx->builder_type = BUILDER_NMAKE;
  if (flags & QARN_OPT_DEBUG) GLOBALSETTING(ctx, GS_DEBUG, 1);
  if (flags & QARN_OPT_SILENT) {
    GLOBALSETTING(ctx, GS_SIGNON, 0);
    GLOBALSETTING(ctx, GS_SILENT, 1);
  }
  const Bit rest[] = {{QARN_OPT_NOEXECUTE, GS_NOEXECUTE}, {QARN_OPT_ALL, GS_ALL},
                      {QARN_OPT_IGNORE, GS_IGNORE},       {QARN_OPT_KEEPWORKING, GS_KEEPWORKING},
                      {QARN_OPT_SUMMARY, GS_SUMMARY},     {QARN_OPT_TOUCH, GS_TOUCH},
                      {QARN_OPT_REBUILD, GS_REBUILD}};
  for (const Bit &b : rest)
    if (flags & b.bit) GLOBALSETTING(ctx, b.setting, 1);
}

void open_catalog() {
  MSGCAT_OPEN(kCatalog, 0);
  mem_free(set_locale(-1, ""));
}

// Returns 0 with the new context in *handle, or 4 when no context could be made or an exit ended
// the reading. *handle is written only after all scripts are read, so a caller is not given a
// half-made context.
uint16_t read_build_script(const char *scripts, uint32_t flags, const char *macros,
                           GlobalSymTab **handle, bool trace, uint16_t cbtype, QarnCallback cb,
                           bool with_cb) {
  uint16_t result = 4;
  BindStandardStreams();
  char *progpath = GetEngineProgramPath();
  open_catalog();
  INSTALLHANDLERS();
  NameList names = nullptr;
  try {
    GlobalSymTab *ctx = nullptr;
    ALLOCATESYMTAB(&ctx);
    if (ctx != nullptr) {
      SETGLOBALSYMTABPTR(ctx);
      INITIALIZEBIGSETS(ctx);
      if (trace && TraceWanted()) {
        // One code for each argument passed after it, in the same order, with 0 as the end; a
        // changed argument list needs a changed table.
        static const int16_t types[] = {24, 2, 24, 32, 0};
        TraceApiCall("QarnReadBuildScript", types, scripts, static_cast<long>(flags), macros,
                     static_cast<void *>(handle));
      }
      INITSYM(ctx);
      ApplyPendingDefaults(ctx);
      REPLACEENVIRONMENT();
      // Comes after ApplyPendingDefaults, so the callback given with this call wins over a pending
      // one of the same type.
      if (with_cb) register_callback(ctx, cbtype, cb);
      INITDEBUGINDENTARRAY(ctx);
      SETPREDEFINEDMACROS(ctx, progpath);
      // Must precede SIGNON, because a silent build switches the sign-on off here.
      apply_option_bits(ctx, flags);
      // Environment macros are made before the wipe, while the variables are still there. The 3
      // counts the names that follow it and must change with them.
      if (flags & QARN_OPT_ENVMACROS) PUTENV_MAC(ctx);
      if (!(flags & QARN_OPT_KEEPENV)) _WIPEENVIRONMENT(GET_ENVIRON(), 3, "COMSPEC", "VCSID", "TZ");
      SIGNON(ctx);
      DEFINEFLAGANDARGUMENTMACROS(ctx, nullptr, nullptr, nullptr);
      if (ctx->batch_file != nullptr) PUTMACRO(ctx, "BATCHFILE", mem_strdup(ctx->batch_file), 7);
      // The names are script names: each must exist; with none the default script is read.
      if (scripts != nullptr) names = add_words_namelist(names, scripts, 1);
      DefineMacrosFromText(ctx, macros);
      uint16_t none = READALLBUILDSCRIPTS(ctx, progpath, 0, 1, flags & QARN_OPT_BUILTINS,
                                          (flags & QARN_OPT_TOOLSINI) != 0, names, nullptr,
                                          nullptr);
      // Freed before the crash below, whose exit leads to the catch, where names is freed once
      // more; it has to be null by then.
      FREE_NAMELIST(&names);
      if (none)
        _CRASH(ctx, 55, "%s", MSGCAT_GETS(1, 436, "Error:  No build script found or specified"));
      *handle = ctx;
      result = 0;
    }
  } catch (const MkExit &e) {
    FinishExitPath(e);
    FREE_NAMELIST(&names);
    // The window can outlive the failed read, so a later close by the user must no longer act on
    // the ended build.
    SetOutputWindowCloseCallback(OutputWindowNoop);
    result = 4;
  }
  MSGCAT_CLOSE();
  mem_free(progpath);
  return result;
}

}  // namespace

extern "C" {

uint16_t QARNSAVEWINMAINPARAMS(uint16_t hInstance, uint16_t hPrevInstance, const char *lpCmdLine,
                               uint16_t nCmdShow) {
  if (TraceWanted()) {
    static const int16_t types[] = {6, 6, 24, 3, 0};
    TraceApiCall("QarnSaveWinmainParams", types, hInstance, hPrevInstance, lpCmdLine, nCmdShow);
  }
  return SAVEWINMAINPARAMS(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}

uint16_t QARNUNSAVEWINMAINPARAMS(void) {
  UNSAVEWINMAINPARAMS();
  return 0;
}

// Returns 1 for an unknown type, else 0. Without a handle the callback waits for the next context,
// replacing an earlier one of its type, and a null callback withdraws it.
uint16_t QARNREGISTERBUILDCALLBACK(GlobalSymTab *handle, uint16_t type, QarnCallback callback) {
  if (TraceWanted()) {
    static const int16_t types[] = {30, 3, 33, 0};
    TraceApiCall("QarnRegisterBuildCallback", types, static_cast<void *>(handle), type,
                 reinterpret_cast<void *>(callback));
  }
  int i = pending_index(type);
  if (i < 0) return 1;
  if (handle == nullptr)
    g_pending_cb[i] = callback;
  else
    register_callback(handle, type, callback);
  return 0;
}

uint16_t QARNREDIRECTBUILDOUTPUT(GlobalSymTab *handle, const char *out, const char *err) {
  if (TraceWanted()) {
    static const int16_t types[] = {30, 24, 24, 0};
    TraceApiCall("QarnRedirectBuildOutput", types, static_cast<void *>(handle), out, err);
  }
  if (handle == nullptr) {
    // Both slots are replaced by each call: out "a" with no err, followed by no out with err "b",
    // leaves only err "b" pending.
    set_pending_name(&g_pending_out, out);
    set_pending_name(&g_pending_err, err);
    return 0;
  }
  try {
    redirect(handle, out, err);
  } catch (const MkExit &e) {
    // A file that cannot be made ends the build: the context is gone, the exit code tells.
    FinishExitPath(e);
    return static_cast<uint16_t>(ExitPathCode(e));
  }
  return 0;
}

uint16_t QARNREADBUILDSCRIPT(const char *scripts, uint32_t flags, const char *macros,
                             GlobalSymTab **handle) {
  return read_build_script(scripts, flags, macros, handle, true, 0, nullptr, false);
}

// Unlike QARNREADBUILDSCRIPT it leaves no trace record, and its callback is in place before the
// sign-on and the reading of the scripts.
uint16_t QARNREADBUILDSCRIPT2(const char *scripts, uint32_t flags, const char *macros,
                              GlobalSymTab **handle, uint16_t cbtype, QarnCallback callback) {
  return read_build_script(scripts, flags, macros, handle, false, cbtype, callback, true);
}

// May be called again on the same handle as long as the result is not 2. After 2 the handle must
// not be used, not even to close it, and *status holds the code of the exit instead of the last
// exit status.
uint16_t QARNBUILD(GlobalSymTab *handle, const char *targets, uint16_t *status) {
  NameList list = nullptr;
  uint16_t result;
  try {
    if (TraceWanted()) {
      static const int16_t types[] = {30, 24, 27, 0};
      TraceApiCall("QarnBuild", types, static_cast<void *>(handle), targets,
                   static_cast<void *>(status));
    }
    MSGCAT_OPEN(kCatalog, 0);
    list = split_namelist_set(nullptr, targets != nullptr ? targets : "", blank_set_get(), 0, 1);
    *status = 0;
    DORUNTIME(handle, list);
    result = handle->build_status;
    *status = handle->last_exit_status;
    // 2 tells the caller that the context is gone; a build whose targets could not be made but
    // whose context lives (keep-working) reports them as "no rule" (3) instead.
    if (result == 2) result = 3;
    FREE_NAMELIST(&list);
    MSGCAT_CLOSE();
  } catch (const MkExit &e) {
    FinishExitPath(e);
    FREE_NAMELIST(&list);
    *status = static_cast<uint16_t>(ExitPathCode(e));
    SetOutputWindowCloseCallback(OutputWindowNoop);
    result = 2;
  }
  return result;
}

uint16_t QARNCLOSEBUILDSCRIPT(GlobalSymTab *handle) {
  // Fetched now because the context is freed before the wait loop below needs it.
  QarnIdleCallback idle = handle->idle_cb;
  uint16_t result = 0;
  try {
    if (TraceWanted()) {
      static const int16_t types[] = {30, 0};
      TraceApiCall("QarnCloseBuildScript", types, static_cast<void *>(handle));
    }
    EndOfBuild(handle);
    CloseOutputRedirection(handle);
    CloseErrorRedirection(handle);
    // Last of the four, since the steps before it still work on the context.
    FreeSymTab(handle);
  } catch (const MkExit &e) {
    FinishExitPath(e);
    result = static_cast<uint16_t>(ExitPathCode(e));
  }
  if (OutputWindowIsOpen()) {
    SetOutputWindowCloseCallback(OutputWindowNoop);
    // Without a terminal nobody can close the window: the end of the build is its close.
    while (OutputWindowInteractive() && OutputWindowIsOpen()) {
      WaitForWindowEvent();
      // An idle callback takes the place of the pump, so it has to pump messages itself if Ctrl-D
      // is to close the window, as EngineMessagePump does. A nonzero answer from it ends the wait
      // early.
      if (idle != nullptr) {
        if (idle() != 0) break;
      } else {
        PumpMessages();
      }
    }
  }
  // The window is still open here when there is no terminal or when the idle callback broke off
  // the wait.
  CloseOutputWindow();
  FREEENVIRONMENT();
  return result;
}

uint16_t QARNHANDLEBUILDCMDLINE(uint16_t given_argc, char **given_argv, void *) {
  BindStandardStreams();
  CLOSENONSTANDARDINHERITEDFILES();
  INSTALLHANDLERS();
  char *saved_dir = curdir(0);
  uint16_t code = 0;
  // A slave runs one build cycle per job, each in a context of its own, until a cycle ends
  // with 11 (its stop marker, Q, or no queue); the queue handle goes from cycle to cycle.
  void *queue = nullptr;
  bool slave_cycle = false;
  for (int cycle = 0;; ++cycle) {
    // Each cycle starts again from the caller's arguments, because ADD_ARGV may put a new array in
    // argv, which is released at the end of the cycle.
    uint16_t argc = given_argc;
    char **argv = given_argv;
    char *progpath = nullptr;
    char *builtins_file = nullptr;
    char *compile_name = nullptr;
    char *arguments = nullptr, *flags = nullptr, *macros = nullptr;
    NameList targets = nullptr;
    slave_cycle = false;
    try {
      BNCHINIT(argc, argv);
      GlobalSymTab *ctx = nullptr;
      ALLOCATESYMTAB(&ctx);
      // MK_EXIT needs a context and there is none, so the exception is thrown by hand to reach the
      // common cleanup.
      if (ctx == nullptr) throw MkExit{5, true, nullptr};
      SETGLOBALSYMTABPTR(ctx);
      INITSYM(ctx);
      ApplyPendingDefaults(ctx);
      open_catalog();
      progpath = EXPAND_ARGV0(argc > 0 ? argv[0] : nullptr);
      char *saved_name = nullptr;
      FIXDUALMODEEXENAME(progpath, &saved_name);
      mem_free(saved_name);
      INITIALIZEBIGSETS(ctx);
      INHERITPARENTENVIRONMENT(ctx);
      ctx->transport = dll_getenv("QARNWXEC_USEFILE") != nullptr ? 1 : 0;
      // Done in the first cycle only; its counterpart FREEENVIRONMENT runs once, after the last
      // cycle.
      if (cycle == 0) REPLACEENVIRONMENT();
      SAVEBASEENVIRONMENT(ctx);
      // BUILD's words go in after argv[0], then MAKEOPTS's in front of them: one insertion of
      // both texts in that order, so only one new array is made.
      std::string words;
      // With "-k" in MAKEOPTS and "-s" in BUILD, words becomes " -k -s", and the caller's own
      // arguments follow these in argv.
      for (const char *var : {"MAKEOPTS", "BUILD"}) {
        char *text = mem_strdup(dll_getenv(var));
        if (text != nullptr) words += std::string(" ") + text;
        mem_free(text);
      }
      if (!words.empty()) ADD_ARGV(&argc, &argv, words.c_str());
      INITDEBUGINDENTARRAY(ctx);
      uint16_t compiled = ctx->startup_cb != nullptr ? (ctx->startup_cb() != 0) : 0;
      StartArgReader(ctx, argc, argv);
      uint16_t builtins, toolsini, question, envmacros, keepenv;
      FIRSTCMDLINEPASS(ctx, &builtins, &toolsini, &question, &envmacros, &keepenv);
      SETPREDEFINEDMACROS(ctx, progpath);
      if (envmacros) PUTENV_MAC(ctx);
      if (!keepenv) _WIPEENVIRONMENT(GET_ENVIRON(), 3, "COMSPEC", "VCSID", "TZ");
      // The first pass has used up the reader, so it is started again for the second pass to see
      // the same words. The predefined and environment macros are set up between the two.
      StartArgReader(ctx, argc, argv);
      uint16_t compile = 0, ini_pending = 1;
      SECONDCMDLINEPASS(ctx, compiled, &compile, &compile_name, &ini_pending, &toolsini, &builtins,
                        &arguments, &flags, &macros, &builtins_file, &targets, &question,
                        &envmacros, &keepenv);
      StopArgReader(ctx);
      OPENWINDOWIFNECESSARY(ctx);
      if (compiled && !QUERYGLOBALSETTING(ctx, GS_SIGNON_DONE)) GLOBALSETTING(ctx, GS_SIGNON, 1);
      ctx->output_cb = nullptr;
      SIGNON(ctx);
      if (ctx->role == ROLE_SLAVE) {
        slave_cycle = true;
        ctx->keep_job_queue = 1;
        // Hands over the queue of the cycle before, null in the first one. queue is cleared so
        // that the handle has one owner at a time, and TakeKeptJobQueue fetches it back after the
        // exit.
        ctx->job_queue = queue;
        queue = nullptr;
      }
      DEFINEFLAGANDARGUMENTMACROS(ctx, flags, macros, arguments);
      if (ctx->batch_file != nullptr) PUTMACRO(ctx, "BATCHFILE", mem_strdup(ctx->batch_file), 7);
      uint32_t block_start = 0;
      if (compile) {
        OPENCOMPILEDMAKEFILE(ctx, progpath, compile_name, &block_start);
        builtins = 0;
      }
      uint16_t none = READALLBUILDSCRIPTS(ctx, progpath, compiled, ini_pending, builtins, toolsini,
                                          targets, builtins_file, nullptr);
      // Later slave cycles already received the attached queue through ctx->job_queue.
      if (cycle == 0) ATTACHDISTQ(ctx);
      if (none)
        _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 436, "Error:  No build script found or specified"));
      // Compiling a script ends the run here with the code 0; no target is built.
      if (compile) {
        CLOSECOMPILEDMAKEFILE(ctx, progpath, compile_name, block_start);
        MK_EXIT(ctx, 0);
      }
      STOPINITTIMER();
      DORUNTIME(ctx, targets);
      // A build_status of 1 gives the exit code 1 when question is set and 0 otherwise; from 2
      // upwards the code is 1 either way.
      int limit = question ? 0 : 1;
      MK_EXIT(ctx, ctx->build_status > limit ? 1 : 0);
    } catch (const MkExit &e) {
      FinishExitPath(e);
      code = static_cast<uint16_t>(ExitPathCode(e));
    }
    if (slave_cycle) queue = TakeKeptJobQueue();
    mem_free(progpath);
    mem_free(builtins_file);
    mem_free(compile_name);
    mem_free(arguments);
    mem_free(flags);
    mem_free(macros);
    FREE_NAMELIST(&targets);
    // argv is still the caller's own array when no words were added, so the original goes along
    // for comparison.
    FreeAddedArgv(argv, given_argv, given_argc);
    // The next cycle needs the queue handle: it does not attach again, so a slave without one
    // stops whatever its code.
    const bool again = slave_cycle && code != 11 && queue != nullptr;
    if (!again) FREEENVIRONMENT();
    // Brings every cycle back to the starting directory, so relative names mean the same in the
    // next one.
    if (saved_dir != nullptr) plat_chdir(saved_dir);
    if (!again) break;
  }
  // A slave stopped by code 11 may still hold the kept queue; it is detached once, after all
  // cycles.
  if (queue != nullptr) DETACHDISTQ(queue);
  mem_free(saved_dir);
  return code;
}

// Reads the arguments twice: pass 1 for the options, before the sign-on, and pass 2 for the file
// words, after the ini file and configuration scripts. The words are then scanned into one list
// that INSERT_MAKE receives.
uint16_t QARNHANDLEQUORIXCMDLINE(uint16_t argc, char **argv, void *) {
  char **const given_argv = argv;
  const uint16_t given_argc = argc;
  char *progpath = EXPAND_ARGV0(argc > 0 ? argv[0] : nullptr);
  BindStandardStreams();
  CLOSENONSTANDARDINHERITEDFILES();
  INSTALLHANDLERS();
  BNCHINIT(argc, argv);
  open_catalog();
  REPLACEENVIRONMENT();
  uint16_t code = 0;
  NameList words = nullptr;
  try {
    GlobalSymTab *ctx = nullptr;
    ALLOCATESYMTAB(&ctx);
    if (ctx == nullptr) throw MkExit{5, true, nullptr};
    SETGLOBALSYMTABPTR(ctx);
    INITIALIZEBIGSETS(ctx);
    char *quorix = mem_strdup(dll_getenv("QUORIX"));
    if (quorix != nullptr) ADD_ARGV(&argc, &argv, quorix);
    mem_free(quorix);
    INITSYM(ctx);
    ctx->transport = dll_getenv("QARNWXEC_USEFILE") != nullptr ? 1 : 0;
    SETPREDEFINEDMACROS(ctx, progpath);
    GLOBALSETTING(ctx, 42, 1);
    mem_free(ctx->program_name);
    ctx->program_name = mem_strdup("quorix");
    PUTENV_MAC(ctx);
    NameList options = PROCESSQUORIXARGUMENTS(argc, argv, ctx, 1);
    // Pass 1 is run for its effect on ctx, so its list is dropped.
    FREE_NAMELIST(&options);
    OPENWINDOWIFNECESSARY(ctx);
    SIGNON(ctx);
    ReadScannerIniFile(ctx);
    ReadScannerConfigScripts(ctx);
    words = PROCESSQUORIXARGUMENTS(argc, argv, ctx, 2);
    VList scan;
    vl_init(&ctx->vmfile, &scan);
    // Shared by all words and set to 0 just once, so a single word that finds or processes a file
    // is enough to prevent the matching warning.
    uint16_t called = 0, processed = 0;
    for (NameListNode *n = words; n != nullptr; n = n->next)
      PROCESS_EXPR(ctx, n->text, &scan, &processed, &called);
    FREE_NAMELIST(&words);
    if (!called)
      _SHOWERROR(ctx, MSGCAT_GETS(1, 478, "%s: warning, no files found.\n"), ctx->program_name);
    // Neither warning ends the run: without processed files INSERT_MAKE is skipped, but
    // FINISH_MAKE still follows and the exit code is 0.
    if (!processed) {
      _SHOWERROR(ctx, MSGCAT_GETS(1, 479, "%s: warning, no files processed.\n"),
                 ctx->program_name);
    } else {
      INSERT_MAKE(ctx, &scan);
      _SHOWDEBUG(ctx, MSGCAT_GETS(1, 552, "%s: Finished processing.\n"), ctx->program_name);
    }
    FINISH_MAKE(ctx);
    MK_EXIT(ctx, 0);
  } catch (const MkExit &e) {
    FinishExitPath(e);
    FREE_NAMELIST(&words);
    code = static_cast<uint16_t>(ExitPathCode(e));
  }
  FreeAddedArgv(argv, given_argv, given_argc);
  FREEENVIRONMENT();
  mem_free(progpath);
  return code;
}

}  // extern "C"

// Test hook: forgets the pending defaults.
void qarnapi_reset_pending() {
  mem_free_null(&g_pending_out);
  mem_free_null(&g_pending_err);
  for (QarnCallback &cb : g_pending_cb) cb = nullptr;
}
