/*
 * Answers drive kind queries from a process-wide hook while one is set, else from the single fixed
 * drive.
 */
#include "plat_drive.h"

#include "plat_fs.h"

namespace {
PlatDriveKindFn kind_hook = nullptr;
}

int plat_drive_kind(int drive) {
  if (kind_hook) return kind_hook(drive);
  return drive == PLAT_DRIVE ? PLAT_DRIVE_FIXED : PLAT_DRIVE_ABSENT;
}

PlatDriveKindFn plat_drive_set_hook(PlatDriveKindFn fn) {
  PlatDriveKindFn old = kind_hook;
  kind_hook = fn;
  return old;
}
