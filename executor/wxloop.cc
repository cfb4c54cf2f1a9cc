// The executor's start-up, message loop, internal %-commands, transports and Ctrl-Break.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "executor/wxexec.h"
#include "platform/plat_clip.h"
#include "platform/plat_rundir.h"
#include "platform/plat_signal.h"

extern char **environ;

namespace {

std::string g_watch_dir;     // where the other side's changes show
std::string g_watch_prefix;  // and the names they touch

bool starts(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

std::string tagged(const char *text) { return wx().tag + " " + text; }

// A text this executor sends itself.
bool own_text(const std::string &t) {
  return t == tagged("command received.") || starts(t, tagged("return code is ")) ||
         starts(t, tagged("exec error is ")) || t == tagged("break.");
}

// Ctrl-Break (SIGINT, SIGTERM): noted by the handler, taken here, outside any file or clipboard
// access: the executor tells the engine and ends with status 1.
void post(const std::string &text);
void take_break() {
  if (plat_signal_take() == 0) return;
  wx().quit = true;
  post(tagged("break."));
  std::fflush(nullptr);
  if (!wx().msgfile.empty()) unlink(wx().msgfile.c_str());
  std::exit(1);
}

void poll_delay() {
  take_break();
  if (static_cast<long>(getppid()) != wx().parent) wx().quit = true;  // the engine is gone
  plat_dir_wait(g_watch_dir, static_cast<int>(wx().poll_delay * 2), g_watch_prefix.c_str());
  take_break();
}

// ---- message file ------------------------------------------------------------------------------

std::string marker(const char *ext) {
  const std::string &f = wx().msgfile;
  size_t dot = f.rfind('.');
  size_t slash = f.rfind('/');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? f.substr(0, dot) : f;
  return base + ext;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void lock_file() {
  std::string dos = marker(".DOS"), win = marker(".WIN");
  for (;;) {
    int fd = open(dos.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      unlink(dos.c_str());
      continue;
    }
    if (fd >= 0) close(fd);
    if (!exists(win)) return;
    unlink(dos.c_str());
    if (static_cast<long>(getppid()) != wx().parent) {  // the engine is gone: its marker is dead
      wx().quit = true;
      unlink(win.c_str());
      continue;
    }
    plat_dir_wait(g_watch_dir, static_cast<int>(wx().poll_delay * 2), g_watch_prefix.c_str());
  }
}

void unlock_file() { unlink(marker(".DOS").c_str()); }

int write_message_file(const std::string &text) {
  lock_file();
  int fd = open(wx().msgfile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    unlock_file();
    return 1;
  }
  std::string data = text;
  data.append(2, '\0');
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  unlock_file();
  return done == data.size() ? 0 : 1;
}

std::string read_all(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

// Takes the engine's message from the file; its own unread message is left for the engine.
bool read_message_file(std::string *text) {
  int fd = open(wx().msgfile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string all = read_all(fd);
  close(fd);
  if (all.empty() || all[0] == 0) return false;
  std::string t = all.substr(0, all.find('\0'));
  if (!starts(t, wx().tag) || own_text(t)) return false;
  lock_file();
  fd = open(wx().msgfile.c_str(), O_RDWR | O_CLOEXEC);
  bool ok = false;
  if (fd >= 0) {
    all = read_all(fd);
    if (!all.empty() && all[0] != 0) {
      *text = all.substr(0, all.find('\0'));
      if (starts(*text, wx().tag) && !own_text(*text)) {
        char zero = 0;
        ok = pwrite(fd, &zero, 1, 0) == 1;
      }
    }
    close(fd);
  }
  unlock_file();
  return ok;
}

// ---- both transports -------------------------------------------------------------------------

// Posts until the text is there. A clipboard held by another open (the engine, which may be slow
// to close it on a loaded machine) is waited for as long as the engine runs, also once the session
// is ending: a message given up on would leave the engine's last message ("%abort") in the
// clipboard, where the next session of the same tag would take it as its own. Other failures, or
// any once the engine is gone, end the posting after a while when the session is ending.
void post(const std::string &text) {
  for (int attempt = 0;; ++attempt) {
    int r = wx().msgfile.empty() ? PutClipString(text) : write_message_file(text);
    if (r == 0) return;
    wx_debug(wx().msgfile.empty() ? "PutClipString returned %d\n" : "WriteMessageToFile returned %d\n", r);
    bool held = wx().msgfile.empty() && r == 2;
    bool engine_gone = static_cast<long>(getppid()) != wx().parent;
    if (wx().quit && attempt >= 50 && (!held || engine_gone)) return;
    plat_dir_wait(g_watch_dir, 1, g_watch_prefix.c_str());
  }
}

// One look for a message of the engine.
bool receive_once(std::string *text) {
  wx_debug(".");
  if (!wx().msgfile.empty()) return read_message_file(text);
  std::string t;
  if (!GetClipString(&t) || !starts(t, wx().tag) || own_text(t)) return false;
  *text = t;
  return true;
}

std::string receive() {
  std::string text;
  while (!receive_once(&text)) {
    poll_delay();
    if (wx().quit) return "";
  }
  if (text.size() > 13 && starts(text, wx().tag)) {
    std::string rest = text.substr(13);
    auto kw = [&](const char *k) { return strncasecmp(rest.c_str(), k, std::strlen(k)) == 0; };
    if (kw("%exit") || kw("%abort")) wx().quit = true;
  }
  return text;
}

void post_reply_and_wait(const std::string &reply) {
  bool clip = wx().msgfile.empty();
  std::string kept;
  if (clip) {
    // The engine answers the acknowledgement by putting the user's text back: that is the text
    // to keep, so the acknowledgement is waited out first.
    std::string now;
    while (GetClipString(&now) && now == tagged("command received.") &&
           static_cast<long>(getppid()) == wx().parent)
      poll_delay();
    if (GetClipString(&kept)) wx_debug("Saving \"%s\" for restoration later.\n", kept.c_str());
    else wx_debug("No former clipboard contents to save.\n");
  }
  post(reply);
  wx_debug("Posted \"%s\"\n", reply.c_str());
  std::string ack = tagged("return code received.");
  for (;;) {
    std::string t;
    if (receive_once(&t) && t == ack) break;
    if (static_cast<long>(getppid()) != wx().parent) {
      wx().quit = true;
      return;
    }
    poll_delay();
  }
  if (clip) {
    wx_debug("About to restore \"%s\" to clipboard.... ", kept.c_str());
    post(kept);
    wx_debug("Done.\n");
  }
}

// ---- internal commands -----------------------------------------------------------------------

bool keyword(const std::string &text, const char *k) {
  return strncasecmp(text.c_str(), k, std::strlen(k)) == 0;
}

void wipe_environment() {
  std::vector<std::string> drop;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string s = *e;
    if (starts(s, "COMSPEC=") || starts(s, "VCSID=") || starts(s, "TZ=")) continue;
    drop.push_back(s.substr(0, s.find('=')));
  }
  for (const std::string &n : drop) unsetenv(n.c_str());
  wx_debug("Environment wiped.\n");
}

bool one_command(const std::string &text) {
  if (keyword(text, "%WipeEnvironment")) {
    wipe_environment();
    return true;
  }
  if (keyword(text, "%cd ")) {
    std::string dir = text.substr(4);
    if (chdir(dir.c_str()) == 0) wx_debug("Changed directory to %s\n", dir.c_str());
    return true;
  }
  if (keyword(text, "%setenv ")) {
    size_t eq = text.find('=', 8);
    if (eq == std::string::npos) return false;
    wx_debug("Processing %s\n", text.c_str());
    std::string name = text.substr(8, eq - 8), value = text.substr(eq + 1);
    for (char &c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name.empty()) return true;
    if (value.empty()) unsetenv(name.c_str());
    else setenv(name.c_str(), value.c_str(), 1);
    return true;
  }
  if (keyword(text, "%CmdGroup")) {
    if (text.size() < 10 || text[9] == 0) {
      wx_debug("ERROR:  %%CmdGroup has NULL separator character.\n");
      return true;
    }
    char sep = text[9];
    size_t start = 10;
    while (start <= text.size()) {
      size_t end = text.find(sep, start);
      std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty()) one_command(piece);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return true;
  }
  return keyword(text, "%exit") || keyword(text, "%abort");
}

void command_loop() {
  std::string swap = "swap0000.tmp", out, err;
  while (!wx().quit) {
    poll_delay();
    if (wx().quit) break;
    std::string text = receive();
    if (text.empty() || !IsCommandForUs(text)) continue;
    wx_debug("\nReceived \"%s\"\n", text.c_str());
    post(tagged("command received."));
    wx_debug("Command acknowledged.\n");
    int16_t exec_error = 0, rc = 0;
    if (starts(text, tagged("swapfile is "))) {
      swap = text.substr(tagged("swapfile is ").size());
      wx_debug("Swapfile set to \"%s\".\n", swap.c_str());
    } else if (starts(text, tagged("stdout is "))) {
      out = text.substr(tagged("stdout is ").size());
      wx_debug("Redirecting stdout to %s.\n", out.c_str());
    } else if (starts(text, tagged("stderr is "))) {
      err = text.substr(tagged("stderr is ").size());
      wx_debug("Redirecting stderr to %s.\n", err.c_str());
    } else {
      std::string cmd = text.substr(13);
      if (!wx().quit && !DoPercentCommand(cmd)) {
        ExecuteCommand(cmd, out, err, swap, &exec_error, &rc);
        // A break during the command ends the session now, before the reply.
        take_break();
      }
    }
    char num[16];
    std::snprintf(num, sizeof num, "%d", exec_error != 0 ? exec_error : rc);
    post_reply_and_wait(tagged(exec_error != 0 ? "exec error is " : "return code is ") + num);
  }
}

}  // namespace

WxState &wx() {
  static WxState s;
  return s;
}

void wx_debug(const char *fmt, ...) {
  if (!wx().debug) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

int IsCommandForUs(const std::string &text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  if (text.size() < 12 || text.compare(0, 12, wx().tag) != 0) return 0;
  if (text == tagged("command received.")) return 0;
  if (starts(text, tagged("return code is ")) || starts(text, tagged("exec error is "))) return 0;
  return 1;
}

int DoPercentCommand(const std::string &text) { return one_command(text) ? 1 : 0; }

int wx_main(int argc, char **argv) {
  WxState &s = wx();
  s.parent = static_cast<long>(getppid());
  s.debug = getenv("QARNWXEC_DEBUG") != nullptr;
  if (const char *y = getenv("QARNWXEC_YIELDS")) s.poll_delay = static_cast<unsigned>(std::strtoul(y, nullptr, 10));
  if (argc > 1) {
    s.tag = argv[1];
    wx_debug("Session ID is %s\n", s.tag.c_str());
    if (s.tag.size() != 12) {
      std::printf("Invalid usage:  Session ID length is wrong.\n");
      return 1;
    }
  }
  // The clipboard stays where it was at the start, whatever the session does to the environment.
  std::string clipdir = plat_rundir("clipboard");
  if (argc > 2) {
    s.msgfile = argv[2];
    wx_debug("MessageFileName is %s\n", s.msgfile.c_str());
    size_t slash = s.msgfile.rfind('/');
    g_watch_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s.msgfile.substr(0, slash);
    std::string base = s.msgfile.substr(slash == std::string::npos ? 0 : slash + 1);
    g_watch_prefix = base.substr(0, base.rfind('.'));
  } else {
    // The messages go over the clipboard of the engine's session, which the engine made
    // before it started the executor.
    if (!clipdir.empty()) plat_clip_set_dir(clipdir.c_str());
    if (clipdir.empty() || plat_clip_select(s.tag.c_str(), false) != 0 || plat_clip_path().empty() ||
        !ClipboardAvailable()) {
      std::printf("This program must run in a DOS box under Enhanced mode Windows.\n");
      return 1;
    }
    g_watch_dir = plat_clip_path();
    g_watch_prefix = "data";
  }
  plat_signal_install();
  command_loop();
  if (!s.msgfile.empty()) unlink(s.msgfile.c_str());
  std::fflush(nullptr);
  return 0;
}
