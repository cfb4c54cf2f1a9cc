// The DOS-box protocol, engine side: the session tag, the executor processes ("DOS boxes"), the
// matching of messages and one exchange (send, acknowledgement, reply, acknowledgement of the
// reply) over the message file or the clipboard (the session's own, named by its tag).
//
// A message is the session tag, a blank and a text. The message file holds the text, a zero byte
// and one more zero byte; its reader takes a message by writing 0 over the first byte. A reader
// only takes a message of the other side: its own message, not yet read, stays for the other side.
// The markers "<file>.WIN" (the engine) and "<file>.DOS" (the executor) are the lock of the file:
// a side creates its own marker exclusively, then looks for the other's; when that exists it
// removes its own and waits. A marker of an executor that has ended no longer holds the engine.
//
// An executor is a started qarnwxec process; its "window" is a small handle that names the process
// while it runs (ExecutorWindowExists), so "the window disappeared" is "the process ended".
//
//   void MakeSessionTag(uint16_t task, char out[13])     "QARNWXEC" + 4 lower-case hex digits
//   std::string ExecutorMessageFile(ctx, tag)            temporary directory + "WXEC" + last 4 + ".tmp"
//   std::string SessionMessageFile(ctx, tag)             the message file of the running session:
//        ExecutorMessageFile as a full path, fixed when the session starts (executor window -1), so
//        that a change of directory during the session (%cd) leaves both sides on one file
//   int MatchMessage(text, pattern)                      1 when the text (its tag removed) starts
//                                                        with the pattern (its tag removed)
//   int16_t StartExecutorProcess(argv, int *err)         the window handle, or 0 (*err: errno)
//   int ExecutorWindowExists(int16_t window)             1 while the process runs
//   int ExecutorExitStatus(int16_t window)               its status once ended, else -1
//   int WaitExecutorEnd(ctx, window)                     waits (yielding) until the process ends
//   void EndExecutor(ctx, window, grace_ms)              after "%abort": waits for the end, then
//        ends a process that outstays the grace (SIGTERM, then SIGKILL) and forgets it
//   int DosBoxExchange(ctx, text, first, start)          one exchange (text after the tag's blank);
//        start is called while the first message waits, to start the executor. Returns 1 when the
//        reply came (status and exec error in ctx), 0 when the executor ended first.
#ifndef TEV_ENGINE_MAKE_DOSBOX_H
#define TEV_ENGINE_MAKE_DOSBOX_H

#include <cstdint>
#include <string>

#include "engine/make/globsym.h"

void MakeSessionTag(uint16_t task, char out[13]);
std::string ExecutorMessageFile(GlobalSymTab *ctx, const char *tag);
std::string SessionMessageFile(GlobalSymTab *ctx, const char *tag);
int MatchMessage(const char *text, const char *pattern);
int16_t StartExecutorProcess(char *const argv[], int *err);
int ExecutorWindowExists(int16_t window);
int ExecutorExitStatus(int16_t window);
int WaitExecutorEnd(GlobalSymTab *ctx, int16_t window);
void EndExecutor(GlobalSymTab *ctx, int16_t window, int grace_ms);
typedef void (*ExecutorStartFn)(GlobalSymTab *ctx);
int DosBoxExchange(GlobalSymTab *ctx, const std::string &text, ExecutorStartFn start);

// How long one wait of an exchange blocks before it yields again (milliseconds).
constexpr int kDosBoxWaitMs = 20;

#endif
