// Footprints in OMF object modules: a COMENT record right after the module header.
//
// Footprint comment body (record type 0x88, length = body + checksum byte):
//   0  1  0xB0
//   1  1  0x80 (class)
//   2  4  u32 stamp time: the object file's DosTime when it was stamped
//   6  n  the stamp time as text ("05 Mar 1994 07:03:08"), NUL
//   .  n  footprint items as in a footprint record (no "RK50 ", no trailer)
//
//   int StampObject(path, text, defs, refs, srcs)   0 done (also for a file that is not an OMF
//       object, left alone), else the walker's or the replacement's error
//   int ReadObjectFootprint(path or "lib(member)", stamp, text, defs, refs, srcs)   0 walked,
//       -1 cannot open, else the walker's error
//   int IsFootprintComment(type, length, body, uint32_t *stamp)
//   int IsOmfObjectFile(path), IsOmfLibraryFile(path)
//   void FootprintCommentItems(length, body, text, defs, refs, srcs)   parses the items
#ifndef TEV_ENGINE_MAKE_OMFFP_H
#define TEV_ENGINE_MAKE_OMFFP_H

#include <cstdint>

#include "engine/base/hashtab.h"

int StampObject(const char *path, const char *text, HashTable *defs, HashTable *refs,
                HashTable *srcs);
int ReadObjectFootprint(const char *path, uint32_t *stamp, char **text, HashTable **defs,
                        HashTable **refs, HashTable **srcs);
int IsFootprintComment(uint8_t type, uint16_t length, const uint8_t *body, uint32_t *stamp);
void FootprintCommentItems(uint16_t length, const uint8_t *body, char **text, HashTable **defs,
                           HashTable **refs, HashTable **srcs);
int IsOmfObjectFile(const char *path);
int IsOmfLibraryFile(const char *path);

#endif
