// Clipboard access of the executor: the clipboard emulation of its session (selected at start-up),
// written as a DOS box.
#include <cstdlib>
#include <cstring>

#include "executor/wxexec.h"
#include "platform/plat_clip.h"
#include "platform/plat_task.h"

int ClipboardAvailable() {
  int r = plat_clip_open(plat_current_task(), PLAT_CLIP_DOSBOX);
  if (r == 0) plat_clip_close();
  return r >= 0 ? 1 : 0;
}

// 0 done, 1 no clipboard, 2 open failed (busy), 5 set failed.
int PutClipString(const std::string &text) {
  int r = plat_clip_open(plat_current_task(), PLAT_CLIP_DOSBOX);
  if (r < 0) return 1;
  if (r > 0) return 2;
  plat_clip_empty();
  int rc = plat_clip_set_text(text.c_str(), text.size() + 1) == 0 ? 0 : 5;
  if (plat_clip_close() != 0 && rc == 0) rc = 5;
  return rc;
}

bool GetClipString(std::string *text) {
  size_t size = 0;
  char *data = plat_clip_get_text(&size);
  if (data == nullptr) return false;
  text->assign(data, std::strlen(data));
  free(data);
  return true;
}
