// Services of the make engine that the base library calls: the calling task's output window
// (printing and keys), ending the current build, the file-size change and the warning for
// virtual files on a removable drive. The make engine (engine/make) defines them; the base
// library's own tests link a stand-in (fakes/mkstub).
//
//   int OutputWindowPrintf(const char *fmt, va_list ap)  characters the format produced; 0 and
//                                                        nothing written when the window is closed
//   int OutputWindowIsOpen(void)
//   int OutputWindowKeyHit(void)        1 when the window is open and a typed character waits
//   int OutputWindowGetChar(void)       next typed character (echoed when echo is on); 0 when closed
//   int OutputWindowSetEcho(int on)     previous setting
//   int ExitCurrentBuild(int code)      with a build context: ends the build (does not return),
//                                       else 0
//   int ChangeFileSize(int handle, long length)   0 done, -1 failed
//   void WarnVmOnRemovableDrive(const char *name)
#ifndef TEV_ENGINE_BASE_MKSERV_H
#define TEV_ENGINE_BASE_MKSERV_H

#include <cstdarg>

int OutputWindowPrintf(const char *fmt, va_list ap);
int OutputWindowIsOpen();
int OutputWindowKeyHit();
int OutputWindowGetChar();
int OutputWindowSetEcho(int on);
int ExitCurrentBuild(int code);
int ChangeFileSize(int handle, long length);
void WarnVmOnRemovableDrive(const char *name);

#endif
