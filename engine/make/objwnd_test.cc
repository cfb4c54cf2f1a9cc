// The object window's handler tables and the clipboard viewer chain.
#include "engine/make/objwnd.h"

#include <gtest/gtest.h>

namespace {

uint32_t h1(uint16_t, uint16_t, uint16_t, uint32_t) { return 11; }
uint32_t h2(uint16_t, uint16_t, uint16_t, uint32_t) { return 22; }

TEST(ObjWnd, HandlerTablesReturnThePreviousHandlerAndHoldThirtyTwoHighMessages) {
  RegisterObjWndClass(5);
  EXPECT_EQ(SetObjWndHandler(WM_DRAWCLIPBOARD, h1), ObjWndDefault);
  EXPECT_EQ(SetObjWndHandler(WM_DRAWCLIPBOARD, h2), h1);
  EXPECT_EQ(OBJWNDPROC(1, WM_DRAWCLIPBOARD, 0, 0), 22u);
  EXPECT_EQ(SetObjWndHandler(WM_DRAWCLIPBOARD, nullptr), h2);  // null puts the default back
  EXPECT_EQ(OBJWNDPROC(1, WM_DRAWCLIPBOARD, 0, 0), 0u);
  EXPECT_EQ(OBJWNDPROC(1, WM_USER + 99, 0, 0), 0u);  // no entry: the default procedure
  RegisterObjWndClass(5);  // a registration starts the tables afresh
  for (uint16_t m = 0; m < 32; ++m) EXPECT_EQ(SetObjWndHandler(WM_USER + m, h1), ObjWndDefault);
  EXPECT_EQ(SetObjWndHandler(WM_USER + 32, h1), nullptr);
  EXPECT_EQ(SetObjWndHandler(WM_USER + 3, h2), h1);
  EXPECT_EQ(OBJWNDPROC(1, WM_USER + 3, 0, 0), 22u);
  UnregisterObjWndClass(5);
}

uint16_t g_seen_window;
uint32_t record(uint16_t w, uint16_t, uint16_t, uint32_t) {
  g_seen_window = w;
  return 0;
}

TEST(ObjWnd, WindowsExistFromCreateToDestroyAndJoinTheViewerChain) {
  EXPECT_EQ(CreateObjWnd(6, "builder"), 0);  // no class for that instance
  RegisterObjWndClass(6);
  uint16_t a = CreateObjWnd(6, "builder"), b = CreateObjWnd(6, "builder");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_TRUE(IsObjWnd(a));
  EXPECT_EQ(SetClipboardViewer(a), 0);
  EXPECT_EQ(SetClipboardViewer(b), a);  // b first, then a
  SetObjWndHandler(WM_DESTROY, record);
  EXPECT_EQ(DestroyObjWnd(b), 1);
  EXPECT_EQ(g_seen_window, b);
  EXPECT_FALSE(IsObjWnd(b));
  EXPECT_EQ(DestroyObjWnd(b), 0);
  ChangeClipboardChain(a, 0);
  EXPECT_EQ(SetClipboardViewer(a), 0);
  ChangeClipboardChain(a, 0);
  DestroyObjWnd(a);
  UnregisterObjWndClass(6);
}

}  // namespace
