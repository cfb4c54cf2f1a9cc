// Message catalogs: every text the build engine prints is fetched by set and message number from
// the current catalog, with the built-in text as the default. A missing catalog is normal: every
// fetch then gives the caller's default.
//
// The library keeps one current catalog for every task that uses it (MSGCAT_OPEN replaces it,
// MSGCAT_CLOSE drops it). Kinds: 0 a catalog file, whose header and set index are read at open and
// whose message indexes and texts are read on first use and cached until close; 1 a catalog image
// of at most 65535 bytes read whole on first use; 2 a resource catalog, which can be fetched from
// and closed but which nothing opens on this system.
//
// Catalog file (kind 0), little-endian, offsets from the start of the file:
//   header (84 bytes): 0 u16 magic 0x3232, 2 u16 magic 0x3489, 4 u16 version 1, 6 u16 0,
//     8 u16 number of sets, 10 u16 kind (0), 12..83 not read
//   set index at 84, one entry a set (10 bytes): 0 u32 set number, 4 u16 message count,
//     6 u32 offset of the set's message index
//   message index, one entry a message (10 bytes): 0 u32 message number (only its low 16 bits
//     are compared), 4 u32 offset of the text (0: no text), 8 u16 length without the NUL
//   text: length bytes and a NUL
// Catalog image (kind 1): the header with kind 1, then for each set a block of 1042 bytes
// (0 u16 message count, 2 u32 set number, the rest not read) followed by its message records:
// a 22-byte head (0 u32 set number, 4 u32 message number, 8 u16 length, the rest not read), the
// text, its NUL and 4 - ((length + 1) mod 4) padding bytes.
// Every field is encoded and decoded by the msgcat_put_ / msgcat_get_ functions below, and by
// nothing else.
//
// Texts are read within the catalog's data only: a text without its NUL, or an index entry or
// record that points past the end of the data, gives the default.
//
// Exports (extern "C"):
//   MsgCatalog *MSGCAT_OPEN(const char *name, uint16_t kind)   the new current catalog or null
//                                       (the previous one is closed first in either case)
//   const char *MSGCAT_GETS(int16_t set, int16_t number, const char *def)
//                                       the catalog's text when it takes the same arguments as
//                                       def (cvtf_checked_format; with a null def the text as
//                                       it is), else def; valid until the
//                                       catalog is closed or replaced; never freed by the caller
//   int MSGCAT_CLOSE(void)              0
// Library functions:
//   MsgCatalog *cat_open(const char *name, uint16_t kind)     null for a null or empty name
//   const char *cat_gets(MsgCatalog *cat, int16_t set, int16_t number, const char *def)
//   int cat_close(MsgCatalog *cat)                             0, or -1 for null
//   char *cat_find_file(const char *name)                      allocated path or null
//   char *cat_expand_nlspath(const char *nlspath, const char *lang, const char *name)
//                                       allocated: "%L" becomes LANG ("C" when null or empty),
//                                       "%N" the name; null for a null NLSPATH
//   int cat_check_header(const MsgCatHeader *h)                1 or 0
//   int cat_preload(MsgCatalog *cat)                           1 or 0 (kind 0 only)
//   MsgCatSet *cat_find_set(MsgCatalog *cat, uint32_t set, int create)
//   int cat_insert_set(MsgCatalog *cat, MsgCatSet *set)        1, or 0 when the number is present
//   MsgCatMsg *cat_find_msg(MsgCatSet *set, uint32_t number)
//   int cat_insert_msg(MsgCatalog *cat, MsgCatMsg *msg, int count)   1 or 0; takes msg over
//   MsgCatMsg *cat_new_msg(uint32_t set, uint32_t number, const char *text)
// and the kind-specific helpers cat_open_file, cat_load_index, cat_find_index_entry,
// cat_read_text, cat_gets_file, cat_close_file, cat_open_image, cat_load_image, cat_parse_image,
// cat_parse_image_set, cat_gets_image, cat_close_image, cat_close_resource.
//
// The catalog file is found (cat_find_file) as given when the name starts with '/' or when the
// task's environment has no NLSPATH; otherwise NLSPATH, with %L and %N expanded, is searched as a
// ':'-separated list (srchpath): an element that is a file, or a directory holding the name.
#ifndef TEV_ENGINE_BASE_MSGCAT_H
#define TEV_ENGINE_BASE_MSGCAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- layout ----------------------------------------------------------------------------------

constexpr uint16_t MSGCAT_MAGIC1 = 0x3232;
constexpr uint16_t MSGCAT_MAGIC2 = 0x3489;
constexpr uint16_t MSGCAT_VERSION = 1;
constexpr uint16_t MSGCAT_KIND_FILE = 0;
constexpr uint16_t MSGCAT_KIND_IMAGE = 1;
constexpr uint16_t MSGCAT_KIND_RESOURCE = 2;

constexpr size_t MSGCAT_HEADER_SIZE = 84;
constexpr size_t MSGCAT_SET_ENTRY_SIZE = 10;
constexpr size_t MSGCAT_INDEX_ENTRY_SIZE = 10;
constexpr size_t MSGCAT_IMAGE_SET_SIZE = 1042;
constexpr size_t MSGCAT_IMAGE_MSG_HEAD_SIZE = 22;
constexpr size_t MSGCAT_IMAGE_MAX = 65535;
// A set's message index must fit a 16-bit size.
constexpr size_t MSGCAT_INDEX_MAX = 65535;

constexpr int MSGCAT_SET_BUCKETS = 16;
constexpr int MSGCAT_MSG_BUCKETS = 256;

struct MsgCatHeader {
  uint16_t magic1;
  uint16_t magic2;
  uint16_t version;
  uint16_t reserved;
  uint16_t set_count;
  uint16_t kind;
};

struct MsgCatSetEntry {
  uint32_t set;
  uint16_t count;
  uint32_t index_offset;
};

struct MsgCatIndexEntry {
  uint32_t number;
  uint32_t text_offset;  // 0: no text (or already read)
  uint16_t length;
};

struct MsgCatImageSetHead {
  uint16_t count;
  uint32_t set;
};

struct MsgCatImageMsgHead {
  uint32_t set;
  uint32_t number;
  uint16_t length;
};

// Encoders write exactly the record's size in bytes (the bytes that are not read stay as they
// are); decoders read exactly that many.
void msgcat_put_header(uint8_t *out, const MsgCatHeader &h);
MsgCatHeader msgcat_get_header(const uint8_t *in);
void msgcat_put_set_entry(uint8_t *out, const MsgCatSetEntry &e);
MsgCatSetEntry msgcat_get_set_entry(const uint8_t *in);
void msgcat_put_index_entry(uint8_t *out, const MsgCatIndexEntry &e);
MsgCatIndexEntry msgcat_get_index_entry(const uint8_t *in);
void msgcat_put_image_set(uint8_t *out, const MsgCatImageSetHead &s);
MsgCatImageSetHead msgcat_get_image_set(const uint8_t *in);
void msgcat_put_image_msg(uint8_t *out, const MsgCatImageMsgHead &m);
MsgCatImageMsgHead msgcat_get_image_msg(const uint8_t *in);
// Padding bytes after a text of this length and its NUL in an image: 1 to 4.
inline size_t msgcat_image_padding(size_t length) { return 4 - ((length + 1) % 4); }

// ---- the open catalog ------------------------------------------------------------------------

struct MsgCatMsg {
  uint32_t set;
  uint32_t number;
  uint16_t length;
  const char *text;  // kind 0: an allocated block; kind 1: bytes inside the image
  MsgCatMsg *next;   // next message of the same chain
};

struct MsgCatSet {
  uint16_t count;  // kind 0: entries of the message index; kind 1: messages linked
  uint32_t number;
  MsgCatMsg *chain[MSGCAT_MSG_BUCKETS];  // bucket number & 255, ascending numbers
  MsgCatSet *next;                       // next set of the same bucket
  uint32_t index_offset;                 // kind 0: offset of the message index
  MsgCatIndexEntry *index;               // kind 0: the loaded index (null until first use)
};

struct MsgCatalog {
  MsgCatHeader header;  // as read from the file (kinds 0 and 1)
  uint16_t set_count;   // distinct sets linked into the buckets
  uint16_t kind;
  FILE *file;           // kind 0: the open file (null when none)
  char *image_path;     // kind 1: the path until the image has been read
  uint32_t image_size;  // kind 1
  uint8_t *image;       // kind 1: the image once read
  int image_bad;        // kind 1: the image was read and failed its checks
  void *resource;       // kind 2
  MsgCatSet *sets[MSGCAT_SET_BUCKETS];  // bucket number & 15, ascending numbers
  MsgCatMsg *retired;   // records whose texts a later link with the same number replaced
};

// The current catalog, null when none is open.
extern MsgCatalog *msgcat_current;

extern "C" {
MsgCatalog *MSGCAT_OPEN(const char *name, uint16_t kind);
const char *MSGCAT_GETS(int16_t set, int16_t number, const char *def) __attribute__((format_arg(3)));
int MSGCAT_CLOSE(void);
}

MsgCatalog *cat_open(const char *name, uint16_t kind);
const char *cat_gets(MsgCatalog *cat, int16_t set, int16_t number, const char *def);
int cat_close(MsgCatalog *cat);
char *cat_find_file(const char *name);
char *cat_expand_nlspath(const char *nlspath, const char *lang, const char *name);
int cat_check_header(const MsgCatHeader *h);
MsgCatalog *cat_open_file(const char *name);
int cat_load_index(MsgCatalog *cat, MsgCatSet *set);
MsgCatIndexEntry *cat_find_index_entry(MsgCatSet *set, uint32_t number);
char *cat_read_text(FILE *file, MsgCatIndexEntry *entry);
const char *cat_gets_file(MsgCatalog *cat, int16_t set, int16_t number);
int cat_preload(MsgCatalog *cat);
int cat_close_file(MsgCatalog *cat);
MsgCatalog *cat_open_image(const char *name);
int cat_load_image(MsgCatalog *cat);
int cat_parse_image(MsgCatalog *cat);
int cat_parse_image_set(MsgCatalog *cat, MsgCatSet *set, size_t *pos);
const char *cat_gets_image(MsgCatalog *cat, int16_t set, int16_t number);
int cat_close_image(MsgCatalog *cat);
int cat_close_resource(MsgCatalog *cat);
MsgCatSet *cat_find_set(MsgCatalog *cat, uint32_t set, int create);
int cat_insert_set(MsgCatalog *cat, MsgCatSet *set);
MsgCatMsg *cat_find_msg(MsgCatSet *set, uint32_t number);
int cat_insert_msg(MsgCatalog *cat, MsgCatMsg *msg, int count);
MsgCatMsg *cat_new_msg(uint32_t set, uint32_t number, const char *text);

#endif
