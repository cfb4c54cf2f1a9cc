// Times of members inside containers: an object-library module's time is the stamp time of its
// footprint comment (cached per library in a type-19 symbol, rebuilt when the library's time or
// size changes); ARC and ZIP members take the DOS date and time of their archive entry.
//
// ARC member header (after each 0x1A marker byte): u8 method (0 = end), 13-byte name, u32
// compressed size, u16 date, u16 time, u16 CRC, u32 size.
// ZIP: the end-of-central-directory record ("PK\5\6") gives the central directory, whose entries
// ("PK\1\2") hold each member's DOS time and date and name; without it the local headers
// ("PK\3\4") are walked.
//
//   int GetLibraryMemberTime(ctx, library, member, DosTime *out)   0 found, -1 not (time 0)
//   int GetArcMemberTime(path, member, fold, DosTime *out)         0 found, -1 not
//   int GetZipMemberTime(path, member, fold, DosTime *out)         0 found, -1 not
//   int GetMemberTime(ctx, name, DosTime *out)   1 when name is "container(member)" of a declared
//       LIBRARY, ARCFILE or ZIPFILE (out = the member's time, 0 when absent), else 0
//   void FreeLibraryCaches(ctx), FreeLibraryCacheValue(void *value)
// Members match by their whole name (case folded when fold is set), never as a prefix.
#ifndef TEV_ENGINE_MAKE_MEMTIME_H
#define TEV_ENGINE_MAKE_MEMTIME_H

#include <cstdint>

#include "engine/base/hashtab.h"
#include "engine/make/globsym.h"

typedef uint32_t DosTime;

// The value of a type-19 symbol.
struct LibraryCacheRecord {
  uint32_t time;
  uint32_t size;
  uint16_t fold;
  HashTable *modules;  // module name -> u32 zero, u32 footprint time
};

int GetLibraryMemberTime(GlobalSymTab *ctx, const char *library, const char *member, DosTime *out);
int GetArcMemberTime(const char *path, const char *member, int fold, DosTime *out);
int GetZipMemberTime(const char *path, const char *member, int fold, DosTime *out);
int GetMemberTime(GlobalSymTab *ctx, const char *name, DosTime *out);
void FreeLibraryCacheValue(void *value);

#endif
