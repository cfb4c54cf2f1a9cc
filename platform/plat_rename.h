// Renaming a file without replacing another: the atomic step that queue semaphores rest on. Of two
// processes renaming the same name, on one machine or over a shared file system, one succeeds and the
// other finds the name gone.
#pragma once

// Renames from to to, failing when to exists: 0, or -1.
int plat_rename_noreplace(const char *from, const char *to);
