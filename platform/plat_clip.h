// The clipboard: a per-user emulation shared by processes (the engine and its DOS-box executor).
//
// It lives in the runtime directory's "clipboard" directory (plat_rundir.h; a test hook can name
// another): the file "data" holds the current contents and is only ever replaced whole, by writing
// a new file and renaming it over the old one, so a reader never sees half a change; the file
// "lock" is held (flock) from open to close, so one process at a time changes the contents; a
// change counter in "data" grows with every change, and waiting sides compare it at their yield
// points. CF_TEXT and CF_OEMTEXT are the same bytes. The contents also name the task that set them
// and whether it is a DOS box, which is what the engine's clipboard viewer asks of the owner.
//
// Layout of "data" (little-endian):
//   0  8  "TEVCLIP1"
//   8  8  change counter
//  16  2  owner task
//  18  1  owner kind (PLAT_CLIP_WINDOWS, PLAT_CLIP_DOSBOX)
//  19  1  1 when text follows, 0 for an empty clipboard
//  20  4  text size in bytes (with the terminating NUL the setter gave)
//  24  n  text bytes
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum { PLAT_CLIP_WINDOWS = 1, PLAT_CLIP_DOSBOX = 2 };

// Opens the clipboard for changes by task, of the kind given: 0 opened, 1 held by another open
// (try again after a yield), -1 the clipboard directory is not usable.
int plat_clip_open(uint16_t task, int kind);
// Empties the open clipboard; sets its text (size bytes, normally with the NUL). 0, or -1 when the
// clipboard is not open.
int plat_clip_empty();
int plat_clip_set_text(const char *data, size_t size);
// Closes: a change made since the open is written (the counter grows by one). 0, or -1 when the
// clipboard was not open or the change could not be written.
int plat_clip_close();

// The current text (the open clipboard's pending change for the process that holds it): an
// allocated copy (free()) of *size bytes with one more NUL after them, or null when the clipboard
// holds no text.
char *plat_clip_get_text(size_t *size);
// The change counter (0 before the first change) and the owner of the current contents.
uint64_t plat_clip_counter();
int plat_clip_owner(uint16_t *task, int *kind);
// Waits until the counter differs from counter or ms milliseconds pass: 1 changed, 0 not.
int plat_clip_wait(uint64_t counter, int ms);

// Selects the clipboard the process uses from now on: null or "" the user's, else the session
// clipboard of that name (letters, digits, "_" and "-" only, at most 32), made when create is set
// and it is missing. A session clipboard the process made is removed when the process ends.
// Returns 0, or -1 for an unusable name (the selection stays unchanged). Closes an open clipboard.
int plat_clip_select(const char *name, bool create);
// The name selected ("" for the user's clipboard) and the directory of the selected clipboard
// (empty when it is not usable).
std::string plat_clip_selected();
std::string plat_clip_path();

// Test hook: the clipboard directory to use (null: the runtime directory's). Closes an open
// clipboard.
void plat_clip_set_dir(const char *dir);
