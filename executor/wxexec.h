// The DOS-box command executor qarnwxec: it receives the engine's messages over the clipboard or
// a message file, acknowledges each, applies settings and its own %-commands or runs the command,
// replies with the status and waits until the engine has acknowledged the reply. Its environment,
// current directory and redirections persist from one command to the next for the whole session.
//
// Linux form: a command runs as a child process that the executor waits for (the swapping exec
// becomes spawn and wait; there is no memory to swap out, so ":" changes nothing); the command
// interpreter is COMSPEC, else /bin/sh, and "COMSPEC /c line" runs as COMSPEC -c line; a program
// is an executable file found as execvp finds it; commands have no length limit. The poll delay
// waits for a change of the watched directory, at most the delay.
//
//   int wx_main(int argc, char **argv)     the program (exit status)
//   int IsCommandForUs(text)               1 when the text is a message of the engine for this tag
//   int DoPercentCommand(text)             1 when the text (after the tag) is an internal command
//   void ExecuteCommand(text, out, err, swap, int16_t *exec_error, int16_t *return_code)
//   uint32_t EnvironmentChecksum()
//   char *GetClipString(), int PutClipString(text), int ClipboardAvailable()
#ifndef TEV_EXECUTOR_WXEXEC_H
#define TEV_EXECUTOR_WXEXEC_H

#include <cstdint>
#include <string>

int wx_main(int argc, char **argv);

// Program-wide state of one session.
struct WxState {
  std::string tag = "QARNWXEC0000";
  std::string msgfile;  // empty: clipboard transport
  bool quit = false;
  bool debug = false;
  unsigned poll_delay = 20;  // units of about 2 ms
  long parent = 0;           // the engine; the executor ends when it is gone
};
WxState &wx();

void wx_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int IsCommandForUs(const std::string &text);
int DoPercentCommand(const std::string &text);
void ExecuteCommand(std::string text, const std::string &out, const std::string &err,
                    const std::string &swap, int16_t *exec_error, int16_t *return_code);
uint32_t EnvironmentChecksum();
int SplitComspecCommand(const std::string &command, std::string *rest);

// Clipboard access (over the platform's clipboard emulation of the session named by the tag, as a
// DOS box).
int ClipboardAvailable();
int PutClipString(const std::string &text);
bool GetClipString(std::string *text);

#endif
