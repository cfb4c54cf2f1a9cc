// Footprint records: what the engine remembers about how a file was built (creation text,
// definitions and references with a number each, every source with its time), the in-memory
// tables that hold one, the one byte format in which it is stored, and its storage in
// executables as a tagged block at the end of the file (method BIN).
//
// Record layout (little-endian numbers):
//   0       5  "RK50 "
//   5       n  items, each ending in NUL, in this order:
//                "-def NAME=VALUE"  "-ref NAME=VALUE"  "-c TEXT" (when not blank)
//                "-s " + 4 raw time bytes + " " + NAME  (sources of non-zero time)
//   end-8   4  "RK50"
//   end-4   4  u32 length of the whole record
// Tagged blocks: a file may end in a chain of blocks, each beginning with a 4-byte tag and
// ending with the same tag and its u32 length; the last 8 bytes of the file close the last block.
//
// Methods: 0 none, 1 OMF, 2 BIN, 3 EA (source names compared without directories), 4, 5, 6 the
// same comparing full names.
//
//   void NewFootprintTable(HashTable **slot), FreeFootprintTable(HashTable **slot)
//   FootprintEntry *FootprintEnter(HashTable **slot, name)   created on demand
//   FootprintEntry *FootprintFind(HashTable *t, name)        null when absent or no table
//   void BuildFootprintRecord(text, defs, refs, srcs, uint8_t **out, uint16_t *len)
//   void ParseFootprintRecord(bytes, len, char **text, defs, refs, srcs)
//   int  ReadFootprint(method, path, stamp, text, defs, refs, srcs)   0 read, non-zero not
//   int  ReadBinFootprint(path, text, defs, refs, srcs)   0 found, 1 none or unreadable
//   int  ReadEAFootprint(...) 2, StampEA(...) 2
//   int  StampBinary(path, text, defs, refs, srcs)   0, 1 cannot open, 2 not executable, 3 I/O
//   int  FindTaggedBlock(FILE *, char tag[4], long *start, long *others, long *length)
//   int  IsExecutableFile(path)   an ELF file or an MZ executable; never a #! script
//   void FreeFootprintData(FootprintData *)
#ifndef TEV_ENGINE_MAKE_FPREC_H
#define TEV_ENGINE_MAKE_FPREC_H

#include <cstdint>
#include <cstdio>

#include "engine/base/hashtab.h"

// The user area of a footprint table entry (key = the name).
struct FootprintEntry {
  uint32_t time;      // DosTime of a source, 0 otherwise
  int16_t value;      // value of a definition or reference
  const char *user;   // the contributor (a key of a dependents table); not owned
  void *owned;        // freed with the entry
};

struct FootprintData {
  uint32_t stamp;
  char *text;
  HashTable *defs;
  HashTable *refs;
  HashTable *srcs;
};

void NewFootprintTable(HashTable **slot);
void FreeFootprintTable(HashTable **slot);
FootprintEntry *FootprintEnter(HashTable **slot, const char *name);
FootprintEntry *FootprintFind(HashTable *t, const char *name);
void FreeFootprintData(FootprintData *d);

void BuildFootprintRecord(const char *text, HashTable *defs, HashTable *refs, HashTable *srcs,
                          uint8_t **out, uint16_t *length);
void ParseFootprintRecord(const uint8_t *bytes, long length, char **text, HashTable **defs,
                          HashTable **refs, HashTable **srcs);
int ReadFootprint(int method, const char *path, uint32_t *stamp, char **text, HashTable **defs,
                  HashTable **refs, HashTable **srcs);
int ReadBinFootprint(const char *path, char **text, HashTable **defs, HashTable **refs,
                     HashTable **srcs);
int ReadEAFootprint(const char *path, char **text, HashTable **defs, HashTable **refs,
                    HashTable **srcs);
int StampBinary(const char *path, const char *text, HashTable *defs, HashTable *refs,
                HashTable *srcs);
int StampEA(const char *path, const char *text, HashTable *defs, HashTable *refs, HashTable *srcs);
int FindTaggedBlock(FILE *f, char tag[4], long *block_start, long *others_start, long *file_length);
int IsExecutableFile(const char *path);
int fp_blank_text(const char *text);

#endif
