// The central output routine, the printing family and the redirection of the two channels.
#include "engine/make/output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/breakh.h"
#include "engine/base/dllio.h"
#include "engine/base/fnxform.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkfile.h"
#include "engine/make/mkpass.h"
#include "engine/make/outwin.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"
#include "platform/plat_proc.h"

namespace {

// A context that INITSYM has not filled yet has neither streams nor names: its channels are the
// console.
FILE *out_of(GlobalSymTab *ctx) {
  // A null result means that the channel is redirected to a named file, which GetOutputStream
  // opens for the single write.
  return ctx->out_stream == nullptr && ctx->out_name == nullptr ? stdout : ctx->out_stream;
}
// The same rule for the error channel: null stands for a redirection by name.
FILE *err_of(GlobalSymTab *ctx) {
  return ctx->err_stream == nullptr && ctx->err_name == nullptr ? stderr : ctx->err_stream;
}

// A null stream, a channel redirected by name, counts as being on no handle.
bool on_handle(FILE *f, int handle) { return f != nullptr && fileno(f) == handle; }

bool quiet(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_QUIET) != 0; }

// Compares the full paths, so two spellings of one file match. If either path can't be formed, the
// names count as different.
bool SameFileName(const char *a, const char *b) {
  char *fa = full_path(a);
  char *fb = full_path(b);
  bool same = fa != nullptr && fb != nullptr && std::strcmp(fa, fb) == 0;
  mem_free(fa);
  mem_free(fb);
  return same;
}

// Sets up a redirection of one channel ("this" one) beside the other.
void OpenRedirection(GlobalSymTab *ctx, const char *name, FILE *std_stream, FILE **this_stream,
                     char **this_name, FILE **other_stream, char **other_name) {
  // The name "-" asks for the same destination as the other channel rather than for a file.
  bool console = std::strcmp(name, "-") == 0;
  char *full = full_path(name);
  // A channel that is already redirected keeps its target; it has to be closed before a new
  // redirection takes effect.
  if (*this_stream != std_stream) {
    mem_free(full);
    return;
  }
  // Both channels go to one file here, so the file is not created again, which would empty it. The
  // name is copied because each channel frees its own.
  if (*other_name != nullptr && !console && SameFileName(*other_name, name)) {
    *this_stream = *other_stream;
    mem_free(*this_name);
    *this_name = mem_strdup(*other_name);
  } else if (console) {
    // When the other channel has no redirection, "-" changes nothing.
    if (*other_name != nullptr) {
      *this_stream = *other_stream;
      mem_free(*this_name);
      *this_name = mem_strdup(*other_name);
    }
  } else {
    // Opening with "w+" creates or empties the file once and reports a bad name at setup time. It
    // is closed at once; a null stream with a name then marks the channel as redirected, and later
    // writes append.
    FILE *f = OpenStreamShared(ctx, name, "w+");
    if (f == nullptr) {
      mem_free(full);
      _CRASH(ctx, 5, MSGCAT_GETS(1, 467, "Error:  Can't open file \"%s\" for redirection"), name);
      return;
    }
    std::fclose(f);
    mem_free(*this_name);
    *this_name = mem_strdup(name);
    *this_stream = nullptr;
  }
  mem_free(full);
}

void CloseRedirection(FILE *std_stream, FILE **stream, char **name) {
  // A channel on its standard stream has nothing to undo, so closing twice does no harm.
  if (*stream == std_stream) return;
  // A shared stream may be one of the console streams, which must stay open for the rest of the
  // process.
  if (*stream != nullptr && *stream != stdout && *stream != stderr) std::fclose(*stream);
  *stream = std_stream;
  mem_free_null(name);
}

int vshow(GlobalSymTab *ctx, int channel, const char *fmt, va_list ap) {
  return ShowOutputV(ctx, channel, fmt, ap);
}

}  // namespace

int ShowOutputV(GlobalSymTab *ctx, int channel, const char *fmt, va_list ap) {
  if (ctx != nullptr && ctx->output_cb != nullptr) {
    va_list copy;
    // The callback reads a copy of the arguments, since a va_list can't be walked twice and a
    // refused message is formatted again below.
    va_copy(copy, ap);
    uint16_t taken = ctx->output_cb(fmt, copy);
    va_end(copy);
    if (taken != 0) return 0;
  }
  // Runs before a stream is chosen, so console text finds an open window.
  if (ctx != nullptr) OPENWINDOWIFNECESSARY(ctx);
  int held = break_hold();
  // Undoes break_hold() from a destructor, so the release happens on leaving the scope, and only
  // if the hold was obtained.
  struct Release {
    int held;
    ~Release() {
      if (held) break_release();
    }
  } release{held};
  int opened = 0;
  FILE *f = ctx != nullptr ? GetOutputStream(ctx, channel, &opened)
                           : (channel == 2 ? stderr : stdout);
  va_list copy;
  va_copy(copy, ap);
  int n = dll_vfprintf(f, fmt, copy);
  va_end(copy);
  // A file opened for this message is closed again. Other streams above descriptor 2 are flushed
  // so that their text is not left in the buffer; the standard ones keep their own buffering.
  if (opened)
    std::fclose(f);
  else if (fileno(f) > 2)
    std::fflush(f);
  return n;
}

// Ignores GS_QUIET, unlike the functions below, but needs a context.
int ShowAlways(GlobalSymTab *ctx, const char *fmt, ...) {
  if (ctx == nullptr) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vshow(ctx, 1, fmt, ap);
  va_end(ap);
  return n;
}

int ShowMessage(GlobalSymTab *ctx, const char *fmt, ...) {
  if (ctx != nullptr && quiet(ctx)) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vshow(ctx, 1, fmt, ap);
  va_end(ap);
  return n;
}

// The form for callers that already hold a va_list, such as the operation-list printer. The caller
// keeps the duty to end it.
int ShowMessage2(GlobalSymTab *ctx, const char *fmt, va_list ap) {
  if (ctx != nullptr && quiet(ctx)) return 0;
  return vshow(ctx, 1, fmt, ap);
}

int _SHOWDEBUG(GlobalSymTab *ctx, const char *fmt, ...) {
  // Without a context there are no settings to ask, so the text is shown.
  if (ctx != nullptr && (quiet(ctx) || !QUERYGLOBALSETTING(ctx, GS_DEBUG))) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vshow(ctx, 1, fmt, ap);
  va_end(ap);
  return n;
}

int _SHOWERROR(GlobalSymTab *ctx, const char *fmt, ...) {
  if (ctx != nullptr && quiet(ctx)) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vshow(ctx, 2, fmt, ap);
  va_end(ap);
  return n;
}

int ShowScriptError(GlobalSymTab *ctx, const char *fmt, ...) {
  if (ctx == nullptr || quiet(ctx)) return 0;
  // Position and message leave as two separate outputs, so an output callback is called for each
  // of them.
  _SHOWERROR(ctx, MSGCAT_GETS(1, 517, "%s: Line %d of %s:  "),
             ctx->program_name != nullptr ? ctx->program_name : "Build", ctx->lineno,
             GetInputFileName(ctx));
  va_list ap;
  va_start(ap, fmt);
  int n = vshow(ctx, 2, fmt, ap);
  va_end(ap);
  return n;
}

const char *GetInputFileName(GlobalSymTab *ctx) {
  // The lookup is made only once the context has its symbol table, so an error raised earlier
  // still gets a usable name.
  Symbol *s = ctx->type_table != nullptr ? looksym(ctx, "_InputFile", 1, nullptr) : nullptr;
  return s != nullptr && s->value != nullptr ? static_cast<const char *>(s->value)
                                             : "<unknown input file>";
}

void EchoOperationLine(GlobalSymTab *ctx, const char *line) {
  if (quiet(ctx)) return;
  // For this builder type the tab goes out as a message of its own, ahead of the line.
  if (ctx->builder_type == BUILDER_NMAKE) ShowMessage(ctx, "\t");
  ShowMessage(ctx, "%s\n", line);
}

// Picks the stream for one message. Output prefers the batch file, then a compiled script other
// than stdout, then the channel itself; errors skip the first two. The caller must close the
// stream when *opened comes back as 1.
FILE *GetOutputStream(GlobalSymTab *ctx, int channel, int *opened) {
  *opened = 0;
  FILE *f = nullptr;
  const char *name = nullptr;
  if (channel == 2) {
    f = err_of(ctx);
    name = ctx->err_name;
  } else if (ctx->batch_stream != nullptr) {
    return ctx->batch_stream;
  } else if (ctx->compiled_stream != nullptr && ctx->compiled_stream != stdout) {
    return ctx->compiled_stream;
  } else {
    f = out_of(ctx);
    name = ctx->out_name;
  }
  if (f != nullptr) return f;
  // Append mode keeps the text of earlier messages, as the file is reopened for each one.
  f = OpenStreamShared(ctx, name, "a");
  if (f == nullptr) {
    _CRASH(ctx, 5, MSGCAT_GETS(1, 467, "Error:  Can't open file \"%s\" for redirection"), name);
    // Reached if _CRASH returns. *opened is still 0, so the caller won't close stderr.
    return stderr;
  }
  *opened = 1;
  BuildYield(ctx);
  return f;
}

void RedirectOutput(GlobalSymTab *ctx, const char *name) {
  OpenRedirection(ctx, name, stdout, &ctx->out_stream, &ctx->out_name, &ctx->err_stream,
                  &ctx->err_name);
}

void RedirectErrors(GlobalSymTab *ctx, const char *name) {
  OpenRedirection(ctx, name, stderr, &ctx->err_stream, &ctx->err_name, &ctx->out_stream,
                  &ctx->out_name);
}

void CloseOutputRedirection(GlobalSymTab *ctx) {
  CloseRedirection(stdout, &ctx->out_stream, &ctx->out_name);
}

void CloseErrorRedirection(GlobalSymTab *ctx) {
  // A stream shared with the output channel was closed with it.
  if (ctx->err_stream != nullptr && ctx->err_stream == ctx->out_stream) ctx->err_stream = nullptr;
  CloseRedirection(stderr, &ctx->err_stream, &ctx->err_name);
}

// Compares descriptors, so a stream counts as redirected once it is off handle 1 or 2. With output
// in a file and errors on the console this gives 0, while AnyOutputRedirected gives 1.
int ALLOUTPUTREDIRECTED(GlobalSymTab *ctx) {
  return !on_handle(out_of(ctx), 1) && !on_handle(err_of(ctx), 2) ? 1 : 0;
}

int AnyOutputRedirected(GlobalSymTab *ctx) {
  return on_handle(out_of(ctx), 1) && on_handle(err_of(ctx), 2) ? 0 : 1;
}

void CLOSENONSTANDARDINHERITEDFILES() {
  // The descriptors a Linux process inherits are its client's own open files: nothing is closed.
}

void OPENWINDOWIFNECESSARY(GlobalSymTab *ctx) {
  // One channel still on the console is enough to need the window.
  if (!OutputWindowIsOpen() && !ALLOUTPUTREDIRECTED(ctx)) {
    char path[261];
    if (plat_exepath(path, sizeof path) < 0) path[0] = 0;
    SetOutputWindowTitle(path);
    if (!OpenOutputWindow(GetWinMainInstance(), 0, 1, 0))
      _CRASH(ctx, 5, "%s",
             MSGCAT_GETS(1, 571, "Cannot open output window.  Rerun using the -DirectAll flag."));
    // Chosen after opening, because OpenOutputWindow clears the close callback. During an abort or
    // exit, closing the window must not start another abort.
    bool aborting = ctx->run_state == RUN_ABORTED || (ctx->crash_flags & CRASH_EXITING);
    SetOutputWindowCloseCallback(aborting ? OutputWindowNoop : AbortOnWindowClose);
  }
  // Bringing the window to the top has no meaning for a terminal window.
}

void SetOutputWindowTitle(const char *path) {
  const char *cmd = nullptr;
  if (GetWinMainCmdLine(&cmd) != 0 || cmd == nullptr) cmd = "";
  std::string title = std::string(path) + " " + cmd;
  // Shortens in steps to stay within 80 characters: full path and command line, then the bare
  // program name with it, then the command line alone.
  if (title.size() > 80) {
    const char *slash = std::strrchr(path, '/');
    title = std::string(slash != nullptr ? slash + 1 : path) + " " + cmd;
  }
  if (title.size() > 80) title = cmd;
  SetOutputWindowCaption(title.c_str());
}

void AbortOnWindowClose() {
  GlobalSymTab *ctx = GETGLOBALSYMTABPTR();
  if (ctx == nullptr) return;
  // Set before MK_EXIT, so a window opened during the exit gets the callback that does nothing.
  ctx->run_state = RUN_ABORTED;
  MK_EXIT(ctx, 0);
}

uint16_t QARNRK_WRITE(uint16_t channel, const char *text, uint16_t length) {
  // Writes the shorter of the string and the given length: "abc" with length 10 gives 3 bytes,
  // with length 2 it gives 2.
  size_t n = std::strlen(text);
  if (n > length) n = length;
  // Channels 0 to 2 belong to the window; higher numbers are passed on as file handles.
  if (channel <= 2) {
    WriteToOutputWindow(text, n);
    return static_cast<uint16_t>(n);
  }
  return static_cast<uint16_t>(plat_file_write(channel, text, n));
}
