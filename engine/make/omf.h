// Object modules and object libraries in the Intel/Microsoft Object Module Format: the record
// layer (read one record, walk a file or one library module, checksums), the library dictionary
// (find a module, list the modules) and the small file helpers the object stamp needs.
//
// Record: u8 type, u16 length (body length including the checksum byte), body. The checksum byte
// makes the byte sum of the whole record zero modulo 256.
// Library: a header record (0xF0) at offset 0, page size = its length + 3; offsets 3..6 hold the
// u32 dictionary offset, 7..8 the u16 dictionary block count (1 or a prime below 256). Modules
// start on page boundaries; a library end record (0xF1) follows the last one; then the dictionary:
// 512-byte blocks of 37 bucket bytes (bucket b points to block offset 2*b), byte 37 0xFF when the
// block is full; an entry is a length-prefixed name ("NAME!") and the u16 page of its module.
//
//   int  OmfReadRecord(FILE *, long offset, uint8_t **body, uint16_t *length, uint8_t *type)
//        0 read, 1 end of file inside or before the record, -1 read error, 36 seek failed or an
//        unknown type with a wrong checksum; the body (mem_alloc) belongs to the caller
//   int  OmfWalk(FILE *, OmfCallback, user)   0 end or stopped, 2 no file, 36 not OMF / bad record
//   int  OmfWalkFile(path, OmfCallback, user) -1 cannot open, else OmfWalk's result
//   int  OmfWalkModule(FILE *, long offset, OmfCallback, user)   up to the module's MODEND
//   uint8_t OmfChecksum(type, length, body); void OmfSetChecksum(type, length, body)
//   int  IsValidRecordType(type)
//   int  FindLibraryModule(FILE *, name, fold, uint32_t *offset)   0 searched (offset 0: absent),
//        1 block count not valid, 25 seek error, 30 read error
//   int  BuildModuleList(FILE *, std::vector<uint32_t> *)   -1 built, 1 bad count, 25/30 errors
//   void OmfDictHash(const uint8_t *key, blocks, uint16_t out[4])   block, block step, bucket,
//        bucket step of a length-prefixed key
//   int  IsOmfObject(FILE *), IsOmfLibrary(FILE *)   the file position is kept
//   std::string CopyLengthPrefixed(length, body)     the name at the body's start
//   uint8_t CommentClass(type, length, body)         class byte of a COMENT, 0 otherwise
//   std::string MakeScratchName(dir, pattern)        a new, exclusively created file
//   int  RenameOrCopy(src, dst)                      0 when src ended up as dst
#ifndef TEV_ENGINE_MAKE_OMF_H
#define TEV_ENGINE_MAKE_OMF_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Callback of the walkers; it owns the body (mem_free). 0 stop, 1 go on, 2 next library module.
typedef int (*OmfCallback)(uint8_t type, uint16_t length, uint8_t *body, void *user);

enum : uint8_t {
  OMF_THEADR = 0x80,
  OMF_COMENT = 0x88,
  OMF_MODEND = 0x8A,
  OMF_MODEND32 = 0x8B,
  OMF_SEGDEF = 0x98,
  OMF_SEGDEF32 = 0x99,
  OMF_LIBHED = 0xA4,
  OMF_LIBNAM = 0xA6,
  OMF_LIBLOC = 0xA8,
  OMF_LIBHDR = 0xF0,
  OMF_LIBEND = 0xF1,
};

constexpr int OMF_BUCKETS = 37;
constexpr int OMF_DICT_BLOCK = 512;

int OmfReadRecord(FILE *f, long offset, uint8_t **body, uint16_t *length, uint8_t *type);
int OmfWalk(FILE *f, OmfCallback cb, void *user);
int OmfWalkFile(const char *path, OmfCallback cb, void *user);
int OmfWalkModule(FILE *f, long offset, OmfCallback cb, void *user);
uint8_t OmfChecksum(uint8_t type, uint16_t length, const uint8_t *body);
void OmfSetChecksum(uint8_t type, uint16_t length, uint8_t *body);
int IsValidRecordType(uint8_t type);
int FindLibraryModule(FILE *f, const char *name, int fold, uint32_t *offset);
int BuildModuleList(FILE *f, std::vector<uint32_t> *list);
void OmfDictHash(const uint8_t *key, uint16_t blocks, uint16_t out[4]);
int OmfValidBlockCount(uint16_t count);
int IsOmfObject(FILE *f);
int IsOmfLibrary(FILE *f);
std::string CopyLengthPrefixed(uint16_t length, const uint8_t *body);
uint8_t CommentClass(uint8_t type, uint16_t length, const uint8_t *body);
std::string MakeScratchName(const std::string &dir, const char *pattern);
int RenameOrCopy(const char *src, const char *dst);
long OmfFileLength(FILE *f);

#endif
