// Drive kinds. The system has one drive, C: (number 3, plat_fs.h), a fixed local disk; every other
// drive number names no drive.
#pragma once

enum : int {
  PLAT_DRIVE_ABSENT = -1,
  PLAT_DRIVE_FIXED = 0,
  PLAT_DRIVE_REMOVABLE = 1,
  PLAT_DRIVE_REMOTE = 2,
};

// The kind of drive number 1 (A:) to 26 (Z:).
int plat_drive_kind(int drive);
// Test hook: replaces the query (null restores it). Returns the previous hook.
using PlatDriveKindFn = int (*)(int drive);
PlatDriveKindFn plat_drive_set_hook(PlatDriveKindFn fn);
