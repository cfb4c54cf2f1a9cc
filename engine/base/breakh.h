// Break handling: Ctrl-Break (SIGINT) and terminate (SIGTERM) reach one handler that the make
// engine installs, and critical sections hold them back.
//
// The signal itself is only recorded (plat_signal.h). A recorded signal is delivered through
// break_signal, outside signal context: at the next yield point (plat_yield) and when a critical
// section ends. While handling is held a delivery only marks the break pending; break_release
// delivers a pending or recorded break once. The handler's non-zero result ends the current
// task's build with that code (ExitCurrentBuild, which throws MkExit when a build runs); the
// handler may also end the build itself. Signals that arrive while the handler runs are dropped.
//
// The state is library-wide: a hold by one task holds the breaks of every task.
//
// Signatures:
//   typedef int (*BreakHandler)()          exit code; 0: the build goes on
//   void break_install(BreakHandler h)     stores h, records SIGINT and SIGTERM from now on and
//                                          delivers recorded breaks at yield points
//   int break_installed()                  1 when a handler is installed
//   int break_hold()                       previous handling-on flag; handling off
//   int break_release()                    previous handling-on flag; handling on again and a
//                                          pending or recorded break delivered
//   void break_signal(int sig)             delivers one break (sig not used)
//   void break_poll()                      delivers a recorded break; the yield point's hook
//   void break_reset()                     test hook: no handler, handling on, nothing pending,
//                                          the signals' earlier handlers back
#ifndef TEV_ENGINE_BASE_BREAKH_H
#define TEV_ENGINE_BASE_BREAKH_H

typedef int (*BreakHandler)();

void break_install(BreakHandler handler);
int break_installed();
int break_hold();
int break_release();
void break_signal(int sig);
void break_poll();
void break_reset();

#endif
