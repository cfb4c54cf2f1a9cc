// The per-user runtime directory that processes of one user share: the clipboard emulation and the
// task-id claims live there. $XDG_RUNTIME_DIR when set, else $TMPDIR (or /tmp) with "tev-<uid>".
// The environment is read at each call, so a test that sets XDG_RUNTIME_DIR moves its children too.
#pragma once
#include <string>

// The directory for sub (created with mode 0700 when missing); empty when it cannot be made.
std::string plat_rundir(const char *sub);

// Waits until an entry of the directory whose name starts with prefix (null or "": any) is
// created, changed, renamed or removed, or ms milliseconds pass: 1 on a change, 0 on time-out.
// The directory is watched from its first wait on, so a change made between two waits ends the
// next wait at once. Without change notification the wait sleeps a millisecond and reports a
// change.
int plat_dir_wait(const std::string &dir, int ms, const char *prefix = nullptr);
