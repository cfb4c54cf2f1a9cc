// The DOS-box protocol, engine side (dosbox.h).
#include "engine/make/dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/objwnd.h"
#include "platform/plat_clip.h"
#include "platform/plat_rundir.h"
#include "platform/plat_spawn.h"
#include "platform/plat_task.h"

namespace {

// ---- executor processes --------------------------------------------------------------------

constexpr int kSlots = 64;

// A window number packs a slot index and the slot's generation, so a number kept after its process
// was replaced no longer resolves. The slot stays used after the process ends, which keeps its
// exit status readable until the slot is reused or EndExecutor releases it.
struct ExecSlot {
  bool used;
  uint8_t gen;
  PlatChild child;
};
ExecSlot g_slots[kSlots];

// Reverses the packing of StartExecutorProcess. Window 132 gives v = 131, index 131 & 63 = 3 and
// generation 131 >> 6 = 2, so it resolves only while slot 3 is used and in its second generation.
// Zero and negative numbers, among them the -1 that ctx->executor_window can hold, give null.
ExecSlot *slot_of(int16_t window) {
  if (window <= 0) return nullptr;
  int v = window - 1, idx = v & 63;
  ExecSlot &s = g_slots[idx];
  if (!s.used || s.gen != ((v >> 6) & 0xFF)) return nullptr;
  return &s;
}

// ---- message texts ---------------------------------------------------------------------------

// The text after a leading tag and its blank, when the text has one.
const char *after_tag(const char *s) {
  // A tag is twelve characters, the eight fixed letters and four hex digits, so the blank stands
  // at index 12 and the text starts at 13.
  if (std::strlen(s) > 12 && std::strncmp(s, "QARNWXEC", 8) == 0 && s[12] == ' ') return s + 13;
  return s;
}

bool starts(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

// A message the executor sends for this tag.
bool from_executor(const std::string &text, const std::string &tag) {
  // Both sides write to the same file, so the tag alone does not tell who wrote a message. The
  // engine's own command, or its "return code received.", carries the same tag and must not be
  // taken as an answer.
  if (text.size() <= 13 || text.compare(0, 12, tag) != 0 || text[12] != ' ') return false;
  std::string rest = text.substr(13);
  return rest == "command received." || starts(rest, "return code is ") ||
         starts(rest, "exec error is ") || rest == "break.";
}

// A reply: records the status and the exec error; true when the text is one.
bool take_reply(GlobalSymTab *ctx, const std::string &text) {
  // The offset counts the tag too: 13 characters of tag and blank plus the 15 of "return code is "
  // make 28. MatchMessage would also accept an untagged text, so callers check the tag before they
  // come here.
  if (MatchMessage(text.c_str(), "return code is ") && text.size() >= 28) {
    // The number passes through 16 signed bits, so a reply of -1 is stored as 65535. Each kind of
    // reply clears the other field, which leaves no value from an earlier command.
    ctx->last_exit_status = static_cast<uint16_t>(static_cast<int16_t>(std::atoi(text.c_str() + 28)));
    ctx->last_exec_error = 0;
    return true;
  }
  if (MatchMessage(text.c_str(), "exec error is ") && text.size() >= 27) {
    // Here the number starts at 27, since "exec error is " is one character shorter.
    ctx->last_exec_error = static_cast<uint16_t>(static_cast<int16_t>(std::atoi(text.c_str() + 27)));
    ctx->last_exit_status = 0;
    return true;
  }
  return false;
}

// "break." from the executor: Ctrl-Break ended it; so it ends the build as a break does.
[[noreturn]] void executor_break(GlobalSymTab *ctx) {
  // The session is forgotten before the build ends, so code that runs during the exit finds no tag
  // and no executor window to talk to.
  mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
  ctx->executor_window = 0;
  _CRASH(ctx, 4, "%s", "QARNWXEC Dos box ended by Ctrl-Break.\n");
  MK_EXIT(ctx, 4);
}

// The two special values are tested first, so the process table is asked only about a real window
// number. Before an executor is started this is true as well.
bool executor_gone(GlobalSymTab *ctx) {
  return ctx->executor_window == 0 || ctx->executor_window == -1 ||
         !ExecutorWindowExists(ctx->executor_window);
}

// ---- message-file transport ------------------------------------------------------------------

struct MsgFile {
  // The message file, the engine's marker, the executor's marker, the directory to watch, and the
  // name without extension that all three files share.
  std::string file, win, dos, dir, prefix;
};

MsgFile msg_file(GlobalSymTab *ctx, const std::string &tag) {
  MsgFile m;
  m.file = SessionMessageFile(ctx, tag.c_str());
  // Drops the four characters of ".tmp": a file ending in WXEC001a.tmp gets the markers
  // WXEC001a.WIN and WXEC001a.DOS beside it.
  std::string base = m.file.substr(0, m.file.size() - 4);
  m.win = base + ".WIN";
  m.dos = base + ".DOS";
  size_t slash = m.file.rfind('/');
  // A name without a slash is watched in the current directory, and one directly under the root in
  // "/", where cutting at the slash would leave an empty path.
  m.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : m.file.substr(0, slash);
  m.prefix = base.substr(slash == std::string::npos ? 0 : slash + 1);
  return m;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The wait is bounded, so callers get to test again whether the executor still runs even when
// nothing in the directory changes. The yield lets the rest of the build go on meanwhile.
void pause(GlobalSymTab *ctx, const MsgFile &m) {
  plat_dir_wait(m.dir, kDosBoxWaitMs, m.prefix.c_str());
  BuildYield(ctx);
}

// Takes the engine's marker: its own marker created exclusively, the executor's absent. An
// executor's marker while none of this session runs (before the start, or after its end) was left
// by one that died, and is removed.
void lock_file(GlobalSymTab *ctx, const MsgFile &m) {
  for (;;) {
    int fd = open(m.win.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      unlink(m.win.c_str());  // a marker of an earlier engine of this task
      continue;
    }
    if (fd >= 0) close(fd);
    // The engine's marker must exist before the executor's is looked for. With the opposite order
    // both sides could find nothing and then both enter.
    if (!exists(m.dos)) return;
    // The engine withdraws its own marker before it waits; if it kept it, two sides that arrived
    // together would block each other.
    unlink(m.win.c_str());
    if (executor_gone(ctx)) {  // no executor of this session runs: the marker is a dead one's
      unlink(m.dos.c_str());
      continue;
    }
    pause(ctx, m);
  }
}

void unlock_file(const MsgFile &m) { unlink(m.win.c_str()); }

// The text of the file up to its first zero byte; false when the file holds no message.
bool peek(const std::string &file, std::string *text, struct stat *st) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  if (st != nullptr) fstat(fd, st);
  close(fd);
  // A zero first byte means that the message was already taken, so such a file counts as empty
  // although its old text still follows.
  if (all.empty() || all[0] == 0) return false;
  *text = all.substr(0, all.find('\0'));
  return true;
}

// Returns once the executor has taken the message, or at once when there is no executor yet, as
// for the command that is written before the start.
void write_message(GlobalSymTab *ctx, const MsgFile &m, const std::string &msg) {
  lock_file(ctx, m);
  int fd = open(m.file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    unlock_file(m);
    _CRASH(ctx, 5, MSGCAT_GETS(1, 680, "Can't open \"%s\" to write \"%s\""), m.file.c_str(),
           msg.c_str());
    MK_EXIT(ctx, 5);
  }
  std::string data = msg;
  data.push_back('\0');
  data.push_back('\0');
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // The size and time are read after the last write and before the marker goes, so any later
  // difference comes from the other side.
  struct stat before {};
  fstat(fd, &before);
  close(fd);
  unlock_file(m);
  // With no executor running nobody would take the message, and the loop below would have nothing
  // to wait for.
  if (ctx->executor_window == 0 || ctx->executor_window == -1) return;
  // The executor takes the message by writing 0 over its first byte (or answers over it).
  for (;;) {
    struct stat now {};
    std::string text;
    if (stat(m.file.c_str(), &now) != 0 || now.st_size == 0) return;
    if (now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
      return;
    // The content is compared as well, because a first byte overwritten in place keeps the size
    // and may fall within the same time stamp.
    if (!peek(m.file, &text, nullptr) || text != msg) return;
    if (executor_gone(ctx)) return;
    pause(ctx, m);
  }
}

// Takes the executor's message waiting in the file, if there is one.
bool read_message(GlobalSymTab *ctx, const MsgFile &m, const std::string &tag, std::string *text) {
  // This look is made without the marker and only avoids locking for nothing. The text may change
  // before the lock is held, so it is read and checked again below.
  if (!peek(m.file, text, nullptr) || !from_executor(*text, tag)) return false;
  lock_file(ctx, m);
  int fd = open(m.file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    unlock_file(m);  // the executor ended and removed it
    return false;
  }
  if (fd < 0) {
    unlock_file(m);
    _CRASH(ctx, 5, MSGCAT_GETS(1, 480, "Can't open temporary file \"%s\""), m.file.c_str());
    MK_EXIT(ctx, 5);
  }
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  bool ok = !all.empty() && all[0] != 0;
  if (ok) {
    *text = all.substr(0, all.find('\0'));
    ok = from_executor(*text, tag);
    if (ok) {
      char zero = 0;
      // Zeroing the first byte tells the executor that its message was taken, and keeps the next
      // call from reading it twice. If the write fails, the message does not count as received.
      if (pwrite(fd, &zero, 1, 0) != 1) ok = false;
    }
  }
  close(fd);
  unlock_file(m);
  return ok;
}

// Returns 1 when a reply was recorded in the context and 0 when the executor ended without one.
// The command is in the file before start runs, so a new executor finds it waiting.
int file_exchange(GlobalSymTab *ctx, const std::string &tag, const std::string &text,
                  ExecutorStartFn start) {
  MsgFile m = msg_file(ctx, tag);
  write_message(ctx, m, tag + " " + text);
  if (start != nullptr) start(ctx);
  for (;;) {
    std::string got;
    if (read_message(ctx, m, tag, &got)) {
      if (MatchMessage(got.c_str(), "break.")) executor_break(ctx);
      if (take_reply(ctx, got)) {
        // The acknowledgement waits until the executor has taken it, so the file is free for the
        // next command when this returns.
        write_message(ctx, m, tag + " return code received.");
        return 1;
      }
      // "command received." needs no answer; the file is looked at again without a pause, as the
      // reply may follow closely.
      continue;
    }
    // The executor may write its reply and end between the read above and this test, hence one
    // more read. No acknowledgement follows, since nobody is left to take it.
    if (executor_gone(ctx)) {
      // A reply written just before the end still counts.
      if (read_message(ctx, m, tag, &got) && take_reply(ctx, got)) return 1;
      return 0;
    }
    pause(ctx, m);
  }
}

// ---- clipboard transport -------------------------------------------------------------------

struct ClipExchange {
  // The window handlers receive only message parameters, so they reach the running exchange
  // through g_clip, which points to a local of clip_exchange.
  GlobalSymTab *ctx;
  std::string tag;
  int reply_state;    // 0 waiting, 1 reply acknowledged, 2 the executor gave the clipboard back
  bool has_saved;
  std::string saved;  // the user's text, with its NUL
  uint16_t window;
  uint16_t next_viewer;
};
ClipExchange *g_clip;

// Returns with the clipboard open, and the caller must close it. A positive result means that it
// is in use elsewhere: wait briefly, yield and try again. A negative one ends the build.
void clip_open(GlobalSymTab *ctx) {
  for (;;) {
    int r = plat_clip_open(plat_current_task(), PLAT_CLIP_WINDOWS);
    if (r == 0) return;
    if (r < 0) {
      _CRASH(ctx, 5, "%s", "The clipboard cannot be opened.\n");
      MK_EXIT(ctx, 5);
    }
    plat_clip_wait(plat_clip_counter(), 2);
    BuildYield(ctx);
  }
}

void clip_set_string(const std::string &s) { plat_clip_set_text(s.c_str(), s.size() + 1); }

// Runs from the message pump at each clipboard change and moves the exchange forward: it hands the
// user's text back on "command received.", acknowledges a reply, and then notes the executor's
// next change as the end.
uint32_t OnDrawClipboard(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam) {
  GlobalSymTab *ctx = GETGLOBALSYMTABPTR();
  ClipExchange *x = g_clip;
  if (ctx == nullptr || x == nullptr || x->ctx != ctx) {
    UnregisterObjWndClass(GetWinMainInstance());
    return 1;
  }
  if (x->next_viewer != 0 && x->next_viewer != window)
    SendObjWndMessage(x->next_viewer, msg, wparam, lparam);
  int kind = 0;
  plat_clip_owner(nullptr, &kind);
  // Changes made by this engine or by other programs are passed along the chain but not
  // interpreted. Without this test the engine's own acknowledgement would be taken for the
  // executor's answer.
  if (kind != PLAT_CLIP_DOSBOX) return 0;
  clip_open(ctx);
  size_t size = 0;
  char *data = plat_clip_get_text(&size);
  if (data != nullptr) {
    std::string text(data, std::strlen(data));
    free(data);
    if (x->reply_state == 1) {
      x->reply_state = 2;
    } else if (text.size() > 12 && text.compare(0, 12, x->tag) == 0) {
      if (MatchMessage(text.c_str(), "command received.")) {
        // The command has been read, so the user's text returns while it runs. Clearing has_saved
        // keeps clip_exchange from putting that old text back later over something the user copied
        // meanwhile.
        plat_clip_empty();
        if (x->has_saved) plat_clip_set_text(x->saved.data(), x->saved.size());
        x->has_saved = false;
      } else if (MatchMessage(text.c_str(), "break.")) {
        // executor_break does not return, so the close at the end of this function would not be
        // reached; the clipboard and the viewer window are given up here.
        plat_clip_close();
        DestroyObjWnd(x->window);
        executor_break(ctx);
      } else if (take_reply(ctx, text)) {
        x->reply_state = 1;
        plat_clip_empty();
        clip_set_string(x->tag + " return code received.");
      }
    }
  }
  plat_clip_close();
  return 0;
}

uint32_t OnChangeCbChain(uint16_t, uint16_t msg, uint16_t removed, uint32_t next) {
  if (GETGLOBALSYMTABPTR() == nullptr || g_clip == nullptr) {
    UnregisterObjWndClass(GetWinMainInstance());
    return 1;
  }
  // When the departing viewer is the one right after ours, its successor takes its place;
  // otherwise the notice travels on, so that the viewer holding that link can mend it.
  if (removed == g_clip->next_viewer) g_clip->next_viewer = static_cast<uint16_t>(next);
  else if (g_clip->next_viewer != 0) SendObjWndMessage(g_clip->next_viewer, msg, removed, next);
  return 0;
}

uint32_t OnViewerDestroy(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam) {
  if (GETGLOBALSYMTABPTR() == nullptr || g_clip == nullptr) {
    UnregisterObjWndClass(GetWinMainInstance());
    return 1;
  }
  // The window leaves the chain while it still exists, handing on its successor; otherwise its
  // predecessor would keep sending to a destroyed window.
  ChangeClipboardChain(window, g_clip->next_viewer);
  g_clip->next_viewer = 0;
  return ObjWndDefault(window, msg, wparam, lparam);
}

// Returns 1 for a reply and 0 when the executor ended without one, like file_exchange.
// OnDrawClipboard does the protocol work; this function sets the exchange up, pumps messages and
// cleans up.
int clip_exchange(GlobalSymTab *ctx, const std::string &tag, const std::string &text,
                  ExecutorStartFn start) {
  // The exchange goes over the clipboard of this session (named by its tag), which its executor
  // uses too: another build's messages never replace ours.
  struct Selected {
    std::string before = plat_clip_selected();
    ~Selected() { plat_clip_select(before.c_str(), false); }
  } selected;
  plat_clip_select(tag.c_str(), true);
  ClipExchange x{ctx, tag, 0, false, std::string(), 0, 0};
  // The previous exchange is kept and restored by Done, so one that starts during a yield of
  // another does not lose the outer one.
  ClipExchange *outer = g_clip;
  g_clip = &x;
  uint16_t instance = GetWinMainInstance();
  RegisterObjWndClass(instance);
  x.window = CreateObjWnd(instance, "builder");
  SetObjWndHandler(WM_CHANGECBCHAIN, OnChangeCbChain);
  SetObjWndHandler(WM_DRAWCLIPBOARD, OnDrawClipboard);
  SetObjWndHandler(WM_DESTROY, OnViewerDestroy);
  // Locals are destroyed in reverse order: Done removes the window while this session's clipboard
  // is still selected and g_clip still points to x, both of which OnViewerDestroy relies on.
  // Selected switches back afterwards.
  struct Done {
    ClipExchange *x, *outer;
    uint16_t instance;
    ~Done() {
      if (IsObjWnd(x->window)) DestroyObjWnd(x->window);
      UnregisterObjWndClass(instance);
      g_clip = outer;
    }
  } done{&x, outer, instance};
  // The clipboard stays open from here until the command is in place and start has run, so the
  // user's text is saved and replaced in one step.
  clip_open(ctx);
  x.next_viewer = SetClipboardViewer(x.window);
  size_t size = 0;
  if (char *user = plat_clip_get_text(&size)) {
    x.saved.assign(user, size);
    x.has_saved = true;
    free(user);
  }
  ctx->saved_clip = x.has_saved ? 1 : 0;
  plat_clip_empty();
  clip_set_string(tag + " " + text);
  if (start != nullptr) start(ctx);
  BuildYield(ctx);
  plat_clip_close();
  for (;;) {
    uint64_t seen = plat_clip_counter();  // a change after this look ends the wait below at once
    ObjWndPumpClipboard();
    if (x.reply_state == 2) break;
    if (executor_gone(ctx)) {
      // Handles a reply that was placed just before the executor ended, whose change notice has
      // not been dispatched yet.
      ObjWndPumpClipboard();
      break;
    }
    plat_clip_wait(seen, kDosBoxWaitMs);
    BuildYield(ctx);
  }
  // State 1 counts too: the status was recorded when the reply came, even if the executor ended
  // before giving the clipboard back.
  bool replied = x.reply_state != 0;
  if (x.reply_state != 2 && x.has_saved) {
    // The executor ended without giving the clipboard back: the user's text goes back.
    clip_open(ctx);
    plat_clip_empty();
    plat_clip_set_text(x.saved.data(), x.saved.size());
    plat_clip_close();
  }
  ctx->saved_clip = 0;
  return replied ? 1 : 0;
}

}  // namespace

// Eight letters, four hex digits and the terminating zero fill the 13 bytes exactly; task 26 gives
// QARNWXEC001a.
void MakeSessionTag(uint16_t task, char out[13]) { std::snprintf(out, 13, "QARNWXEC%04x", task); }

// Puts the file in the directory of the temporary-file pattern and names it by the tag's last four
// characters. A pattern of /tmp/mkXXXX with tag QARNWXEC001a gives /tmp/WXEC001a.tmp. Without a
// directory in the pattern the name is relative.
std::string ExecutorMessageFile(GlobalSymTab *ctx, const char *tag) {
  std::string pattern = ctx->temp_pattern != nullptr ? ctx->temp_pattern : "";
  size_t slash = pattern.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string t = tag != nullptr ? tag : "";
  return dir + "WXEC" + (t.size() >= 4 ? t.substr(t.size() - 4) : t) + ".tmp";
}

std::string SessionMessageFile(GlobalSymTab *ctx, const char *tag) {
  // One session runs per task at a time: its name holds from its start to the next start.
  static auto *session = new std::string;
  static auto *session_tag = new std::string;
  std::string t = tag != nullptr ? tag : "";
  // A window of -1 or another tag makes a new name. Otherwise the stored full path is used, so a
  // changed directory or pattern in mid-session does not separate the engine from the file its
  // executor uses.
  if (ctx->executor_window != -1 && *session_tag == t && !session->empty()) return *session;
  std::string name = ExecutorMessageFile(ctx, tag);
  char *full = full_path(name.c_str());
  *session = full != nullptr ? full : name;
  mem_free(full);
  *session_tag = t;
  return *session;
}

// Compares beginnings only, after removing a tag from either side, so "return code is " matches
// whatever number follows.
int MatchMessage(const char *text, const char *pattern) {
  const char *t = after_tag(text), *p = after_tag(pattern);
  size_t n = std::strlen(p);
  return std::strlen(t) >= n && std::strncmp(t, p, n) == 0 ? 1 : 0;
}

// Returns the new window number, or 0 with the error in *err. The first slot that is free or whose
// process has ended is taken; with all 64 running the error is EAGAIN.
int16_t StartExecutorProcess(char *const argv[], int *err) {
  for (int i = 0; i < kSlots; ++i) {
    ExecSlot &s = g_slots[i];
    if (s.used) {
      if (!s.child.ended && plat_child_wait(&s.child, 0, nullptr) == 0) continue;
      plat_child_release(&s.child);
      s.used = false;
    }
    int rc = plat_spawn(argv[0], argv, nullptr, &s.child);
    if (rc != 0) {
      if (err != nullptr) *err = rc;
      return 0;
    }
    s.used = true;
    // The generation moves on with each start, so window numbers from the slot's earlier process
    // stop resolving. The largest value is (255 << 6 | 63) + 1 = 16384, which fits a positive
    // int16_t; adding 1 keeps 0 free for "none".
    s.gen = static_cast<uint8_t>(s.gen + 1);
    return static_cast<int16_t>((s.gen << 6 | i) + 1);
  }
  if (err != nullptr) *err = EAGAIN;
  return 0;
}

int ExecutorWindowExists(int16_t window) {
  ExecSlot *s = slot_of(window);
  if (s == nullptr || s->child.ended) return 0;
  return plat_child_wait(&s->child, 0, nullptr) == 0 ? 1 : 0;
}

int ExecutorExitStatus(int16_t window) {
  ExecSlot *s = slot_of(window);
  // Nothing is polled here: the result is -1 for an unknown window and also until the slot's child
  // is marked as ended.
  if (s == nullptr || !s->child.ended) return -1;
  return s->child.status;
}

// Waits without a limit, in short steps so that the build can yield between them. An unknown
// window gives -1.
int WaitExecutorEnd(GlobalSymTab *ctx, int16_t window) {
  ExecSlot *s = slot_of(window);
  if (s == nullptr) return -1;
  int status = 0;
  while (plat_child_wait(&s->child, kDosBoxWaitMs, &status) == 0) BuildYield(ctx);
  return status;
}

// Gives the process grace_ms to end by itself, then sends SIGTERM and allows the same time again
// before SIGKILL, so the call can take about twice grace_ms. Afterwards the window number no
// longer resolves and its exit status is gone.
void EndExecutor(GlobalSymTab *ctx, int16_t window, int grace_ms) {
  ExecSlot *s = slot_of(window);
  if (s == nullptr) return;
  for (int waited = 0; waited < grace_ms; waited += kDosBoxWaitMs) {
    if (plat_child_wait(&s->child, kDosBoxWaitMs, nullptr) != 0) break;
    BuildYield(ctx);
  }
  if (!s->child.ended) {
    plat_child_signal(&s->child, SIGTERM);
    if (plat_child_wait(&s->child, grace_ms, nullptr) == 0) plat_child_signal(&s->child, SIGKILL);
  }
  plat_child_release(&s->child);
  s->used = false;
}

// Sends one command and waits for its outcome. On 1 the status or exec error is in the context; on
// 0 the executor ended without a reply. start may be null when an executor is already running.
int DosBoxExchange(GlobalSymTab *ctx, const std::string &text, ExecutorStartFn start) {
  char tag[13];
  MakeSessionTag(plat_current_task(), tag);
  if (ctx->transport == 1) return file_exchange(ctx, tag, text, start);
  return clip_exchange(ctx, tag, text, start);
}
