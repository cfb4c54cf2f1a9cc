// The engine's file layer: files and streams opened with the sharing the configuration asks for,
// and the directories that temporary and swap files go to.
//
//   int   ShareByDrive(ctx, path)     1 when opens of the path take share modes: with .ShareLocal
//         or .ShareNetwork on, the setting that belongs to the path's drive kind
//   int   OpenFileShared(ctx, path, uint16_t flags, int perm)   handle or -1; flags are the
//         PLAT_RA_ bits (perm: a created file gets read and write, the only permission Linux
//         gives it here). With share modes, a read-only open denies writers (a shared flock) and
//         one with write access denies everyone (an exclusive flock); an open that conflicts
//         with another fails. Otherwise no lock is taken.
//   FILE *OpenStreamShared(ctx, path, mode)   mode: letters r w a + b in any order and case, one
//         of r, w, a: "r" read, "r+" read-write, "w" create afresh (an existing file is removed
//         first), "a" create or append; null for another mode or a failed open
//   int   DIREXISTS(path)             1 when the path, without trailing blanks, tabs, CR, LF and
//         ";", names an existing directory; 0 for a null or blank path
//   char *GetTempDir()                the canonical form of the first of the task's variables
//         TMP, TEMP, WORK that names a directory (allocated); null when none does
//   char *GetSwapDir()                TMPSWAP the same way, else GetTempDir()
#ifndef TEV_ENGINE_MAKE_MKFILE_H
#define TEV_ENGINE_MAKE_MKFILE_H

#include <cstdint>
#include <cstdio>

#include "engine/make/globsym.h"

int ShareByDrive(GlobalSymTab *ctx, const char *path);
int OpenFileShared(GlobalSymTab *ctx, const char *path, uint16_t flags, int perm);
FILE *OpenStreamShared(GlobalSymTab *ctx, const char *path, const char *mode);
int DIREXISTS(const char *path);
char *GetTempDir();
char *GetSwapDir();

#endif
