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
//   bool  FormatTempPattern(pattern, n, std::string *out)   the pattern with its one counter
//         conversion ("%x", "%04x", "%d"...) given n, "%%" as "%", any other "%" kept as it is
//         (the pattern comes from the configuration: it is never used as a format); false when
//         it has no conversion
//   int   CreateTempFile(ctx, pattern, std::string *name)   a file of a name not used yet,
//         created exclusively for reading and writing (the sharing of OpenFileShared): the
//         numbers 0..65535 in turn, a pattern without a conversion once; when the directory
//         refuses the file the next numbers go to "lis_%04x.tmp" in the current directory.
//         The descriptor, or -1 (name: the last one tried)
//   char *MakeTempName(ctx, pattern)  CreateTempFile's name, the file closed (allocated)
//   char *TempFileName(ctx, pattern)  the same as a full path
//   FILE *OpenTempFile(ctx, char **name)   a new file from the temporary-file pattern, "w+b";
//         its name given back when asked for (allocated); exit 5 (message 480) when none
#ifndef TEV_ENGINE_MAKE_MKFILE_H
#define TEV_ENGINE_MAKE_MKFILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/make/globsym.h"

int ShareByDrive(GlobalSymTab *ctx, const char *path);
int OpenFileShared(GlobalSymTab *ctx, const char *path, uint16_t flags, int perm);
FILE *OpenStreamShared(GlobalSymTab *ctx, const char *path, const char *mode);
int DIREXISTS(const char *path);
char *GetTempDir();
char *GetSwapDir();
bool FormatTempPattern(const std::string &pattern, unsigned n, std::string *out);
int CreateTempFile(GlobalSymTab *ctx, const char *pattern, std::string *name);
char *MakeTempName(GlobalSymTab *ctx, const char *pattern);
char *TempFileName(GlobalSymTab *ctx, const char *pattern);
FILE *OpenTempFile(GlobalSymTab *ctx, char **name);

#endif
