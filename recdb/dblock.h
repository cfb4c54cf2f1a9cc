// Record database page locks, page images and the I/O log.
//
// Transaction mode (direct mode off) locks every page it takes for update (a region lock on
// the page's first 4 bytes) and keeps a private copy of it, its image, in the handle's image
// tree; images are written at commit and discarded at rollback. Byte 0 of a file is locked
// while the file is opened (and, in transaction mode, while it grows); byte 1 of the first file
// while the free-page chain changes. The I/O log named by ZQIOCNT gets one line per find,
// store, relate, findrel and findall with the running page counts. A stand-alone debugging
// allocator (MEM_*) reports into "memerr.log".
#pragma once
#include <cstdint>

#include "dbhandle.h"

constexpr uint16_t DB_IMG_HELD = 1;      // outlives the next commit
constexpr uint16_t DB_IMG_MODIFIED = 2;  // written at commit

struct DB_IMAGE {
  uint32_t page_key;
  uint8_t *copy;  // the page's P bytes, owned by the image
  uint16_t flags;
};

int db_lockrgn(DB_HANDLE *h, uint32_t dbkey, int flag);
int db_lockbyte(int fd, uint32_t offset, uint32_t length, int flag);
int db_saveimage(DB_HANDLE *h, DB_EXTENT *file, uint32_t page_key);
DB_IMAGE *db_findimage(DB_HANDLE *h, DB_EXTENT *file, uint32_t page_key);
int db_putimage(DB_HANDLE *h, DB_IMAGE *img, const uint8_t *bytes);
int db_releasepage(DB_HANDLE *h, uint32_t dbkey);
int db_dropimages(DB_HANDLE *h, int all);
int db_commitimages(DB_HANDLE *h);
// The rollback step: lock failures and the transaction flag cleared, images not held dropped
// unwritten; db_state keeps the code it had unless the release sets one.
int db_rollbackimages(DB_HANDLE *h);
uint32_t db_nextlinks(DB_HANDLE *h, uint32_t dbkey, uint32_t *cont);
void *db_imagealloc(uint16_t size);
int db_imagefree(void *mem);
int db_imgin(void *dest, const void *src, uint16_t length);
int db_imgout(void *dest, const void *src, uint16_t length);

// The image tree key of a page: its first dbkey printed with "%12ld".
void db_imagekey(uint32_t page_key, char out[13]);

void db_iolog(int op, const char *key, uint32_t dbkey);
void db_iolog_open(const char *name);
void db_iolog_reset();
// Test hook: forget that ZQIOCNT was looked at and close the log.
void db_iolog_forget();

int MEM_INIT(int entries);
void *MEM_CALLOC(uint16_t count, uint16_t size, const char *tag);
void *MEM_MALLOC(uint16_t size, const char *tag);
void MEM_FREE(void *block, const char *tag);
int db_memreport(const char *tag);
