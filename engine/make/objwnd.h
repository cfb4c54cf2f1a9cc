// The object window: the hidden window "builder" of the class QARNOBJWND that takes part in the
// clipboard viewer chain while the engine waits for the DOS box over the clipboard. Its window
// procedure OBJWNDPROC dispatches each message through handler tables that the engine fills.
//
// There is no window system: windows, the class and the viewer chain are kept here for the calling
// process. A change of the clipboard in use (its change counter, platform/plat_clip.h) reaches the
// first viewer of the chain as WM_DRAWCLIPBOARD when ObjWndPumpClipboard runs at a yield point.
//
//   void RegisterObjWndClass(uint16_t instance)      resets the tables, registers the class once
//   ObjWndHandler SetObjWndHandler(uint16_t msg, ObjWndHandler h)   the previous handler; null
//                                                    when a 33rd high message cannot be added
//   uint32_t OBJWNDPROC(window, msg, wparam, lparam) dispatch (exported)
//   uint32_t ObjWndDefault(...)                      DefWindowProc: 0
//   uint16_t CreateObjWnd(uint16_t instance, const char *title)   the window, 0 when the class is
//                                                    not registered
//   int DestroyObjWnd(uint16_t window)               sends WM_DESTROY, then forgets the window
//   int IsObjWnd(uint16_t window)                    1 while the window exists
//   void UnregisterObjWndClass(uint16_t instance)
//   uint32_t SendObjWndMessage(window, msg, wparam, lparam)   the window's procedure, 0 without one
//   uint16_t SetClipboardViewer(uint16_t window)     joins the chain; the next viewer (0: none)
//   void ChangeClipboardChain(uint16_t window, uint16_t next)   leaves it
//   void ObjWndPumpClipboard()                       WM_DRAWCLIPBOARD to the first viewer when the
//                                                    clipboard changed since the last pump
//   int ObjWndMessageLoop(), ObjWndPumpOne()         the message loop forms (no caller)
#ifndef TEV_ENGINE_MAKE_OBJWND_H
#define TEV_ENGINE_MAKE_OBJWND_H

#include <cstdint>

constexpr uint16_t WM_DESTROY = 0x0002;
constexpr uint16_t WM_DRAWCLIPBOARD = 0x0308;
constexpr uint16_t WM_CHANGECBCHAIN = 0x030D;
constexpr uint16_t WM_USER = 0x0400;

typedef uint32_t (*ObjWndHandler)(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam);

extern "C" uint32_t OBJWNDPROC(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam);
uint32_t ObjWndDefault(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam);
void RegisterObjWndClass(uint16_t instance);
ObjWndHandler SetObjWndHandler(uint16_t msg, ObjWndHandler handler);
uint16_t CreateObjWnd(uint16_t instance, const char *title);
int DestroyObjWnd(uint16_t window);
int IsObjWnd(uint16_t window);
void UnregisterObjWndClass(uint16_t instance);
uint32_t SendObjWndMessage(uint16_t window, uint16_t msg, uint16_t wparam, uint32_t lparam);
uint16_t SetClipboardViewer(uint16_t window);
void ChangeClipboardChain(uint16_t window, uint16_t next);
void ObjWndPumpClipboard();
int ObjWndMessageLoop();
int ObjWndPumpOne();

#endif
