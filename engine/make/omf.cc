// OMF record reader and walker, library dictionary search and the object stamp's file helpers.
#include "engine/make/omf.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/globsym.h"
#include "engine/make/output.h"
#include "platform/plat_task.h"

namespace {

// Reads object records by absolute file offset and builds two walkers and a library dictionary
// lookup on top. OmfReadRecord allocates a body; OmfWalk passes it to a callback, which takes it
// over, and steps on by the record's length, while OmfWalkModule ends at a module's end record.
// For a library, BuildModuleList turns the dictionary into sorted module offsets, which let
// OmfWalk jump to the next module when the callback answers 2. FindLibraryModule probes by hash
// first and scans the dictionary second. The walkers and dictionary functions move the FILE's
// position; the IsOmf tests put it back.
constexpr uint8_t kValidTypes[] = {
    0x6E, 0x70, 0x72, 0x74, 0x76, 0x78, 0x7A, 0x7C, 0x7E, 0x80, 0x82, 0x84, 0x86, 0x88, 0x8A,
    0x8B, 0x8C, 0x8E, 0x90, 0x91, 0x92, 0x94, 0x95, 0x96, 0x98, 0x99, 0x9A, 0x9C, 0x9D, 0xA0,
    0xA1, 0xA2, 0xA3, 0xA4, 0xA6, 0xA8, 0xAA, 0xB0, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
    0xBC, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xF0, 0xF1, 0xF2};

// Library header fields.
constexpr long kHdrLength = 1;     // u16 record length
constexpr long kHdrDictOffset = 3; // u32
constexpr long kHdrDictBlocks = 7; // u16
constexpr int kFullFlag = 37;      // byte of a dictionary block, 0xFF when full

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool read_at(FILE *f, long pos, void *buf, size_t n) {
  return std::fseek(f, pos, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

struct LibHeader {
  uint32_t page;
  uint32_t dict;
  uint16_t blocks;
};

// 0, 1 bad block count, 25 seek, 30 read.
int read_header(FILE *f, LibHeader *h) {
  uint8_t b[9];
  if (std::fseek(f, 0, SEEK_SET) != 0) return 25;
  if (std::fread(b, 1, sizeof b, f) != sizeof b) return 30;
  h->page = get16(b + kHdrLength) + 3u;
  h->dict = get32(b + kHdrDictOffset);
  h->blocks = get16(b + kHdrDictBlocks);
  if (!OmfValidBlockCount(h->blocks)) {
    ShowAlways(GETGLOBALSYMTABPTR(), "blockTotal is not prime:  %u\n", h->blocks);
    return 1;
  }
  return 0;
}

bool key_equal(const uint8_t *entry, const std::string &key, int fold) {
  if (entry[0] != key.size() - 1) return false;
  const char *a = reinterpret_cast<const char *>(entry + 1);
  return fold ? strncasecmp(a, key.c_str() + 1, entry[0]) == 0
              : std::memcmp(a, key.c_str() + 1, entry[0]) == 0;
}

// The length-prefixed dictionary key of a module name: extension removed, "!" appended.
std::string dict_key(const char *name) {
  std::string n = name;
  size_t slash = n.find_last_of("/\\");
  size_t dot = n.rfind('.');
  // A dot in a directory part is no extension: "lib.d/foo" becomes "lib.d/foo!", while "foo.obj"
  // becomes "foo!".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) n.resize(dot);
  n += "!";
  if (n.size() > 255) n.resize(255);
  return std::string(1, static_cast<char>(n.size())) + n;
}

// An entry's name as the fallback compares it: no directory, "!" from its first ".".
std::string fallback_name(const uint8_t *entry) {
  std::string n(reinterpret_cast<const char *>(entry + 1), entry[0]);
  size_t slash = n.find_last_of("/\\");
  if (slash != std::string::npos) n.erase(0, slash + 1);
  size_t dot = n.find('.');
  if (dot != std::string::npos) n = n.substr(0, dot) + "!";
  return std::string(1, static_cast<char>(n.size())) + n;
}

bool entry_in_block(const uint8_t *block, int bucket, const uint8_t **entry) {
  // Bucket bytes count in 2-byte units, so 19 means offset 38, right after the buckets and the
  // full flag. Zero marks an empty bucket. An entry whose name or page number would run past the
  // block is refused as well; callers tell the two apart by the bucket byte.
  int off = block[bucket] * 2;
  if (block[bucket] == 0 || off + 1 >= OMF_DICT_BLOCK || off + 1 + block[off] + 2 > OMF_DICT_BLOCK)
    return false;
  *entry = block + off;
  return true;
}

}  // namespace

int IsValidRecordType(uint8_t type) {
  return std::find(std::begin(kValidTypes), std::end(kValidTypes), type) != std::end(kValidTypes);
}

int OmfValidBlockCount(uint16_t count) {
  if (count == 1) return 1;
  if (count < 2 || count >= 256) return 0;
  // The probe step is taken modulo the count, and with a prime count a nonzero step reaches each
  // block once before it repeats. The largest count accepted is 251; 1 is let through above as the
  // single-block case.
  for (uint16_t d = 2; d * d <= count; ++d)
    if (count % d == 0) return 0;
  return 1;
}

uint8_t OmfChecksum(uint8_t type, uint16_t length, const uint8_t *body) {
  // Adds the type, both length bytes and the body without its last byte, then negates. For type
  // 0x8A, length 2 and one content byte 0, the sum is 0x8C and the result 0x74.
  unsigned sum = type + (length & 0xFF) + (length >> 8);
  for (uint16_t i = 0; i + 1 < length; ++i) sum += body[i];
  return static_cast<uint8_t>(-static_cast<int>(sum & 0xFF));
}

void OmfSetChecksum(uint8_t type, uint16_t length, uint8_t *body) {
  if (length > 0) body[length - 1] = OmfChecksum(type, length, body);
}

long OmfFileLength(FILE *f) {
  long pos = std::ftell(f);
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long n = std::ftell(f);
  std::fseek(f, pos, SEEK_SET);
  return n;
}

// On result 1 the body may be non-null: a record cut short by the end of the file is kept, with
// length lowered to the bytes read, and the caller still has to free it. A null body means the
// type or length bytes were not all there.
int OmfReadRecord(FILE *f, long offset, uint8_t **body, uint16_t *length, uint8_t *type) {
  *body = nullptr;
  *length = 0;
  if (std::fseek(f, offset, SEEK_SET) != 0) return 36;
  int c = std::fgetc(f);
  if (c == EOF) return std::ferror(f) ? -1 : 1;
  *type = static_cast<uint8_t>(c);
  uint8_t lb[2];
  size_t n = std::fread(lb, 1, 2, f);
  if (n < 2) return std::ferror(f) ? -1 : 1;
  *length = get16(lb);
  *body = static_cast<uint8_t *>(mem_alloc(*length > 0 ? *length : 1));
  if (*body == nullptr) return -1;
  n = std::fread(*body, 1, *length, f);
  if (n < *length) {
    if (std::ferror(f)) {
      mem_free_null(body);
      return -1;
    }
    *length = static_cast<uint16_t>(n);
    return 1;
  }
  // The checksum is tested just for types outside the table; a known type is accepted whatever its
  // last byte is.
  if (!IsValidRecordType(*type) && (*length == 0 || OmfChecksum(*type, *length, *body) != (*body)[*length - 1])) {
    mem_free_null(body);
    return 36;
  }
  return 0;
}

int OmfWalk(FILE *f, OmfCallback cb, void *user) {
  if (f == nullptr) return 2;
  long flen = OmfFileLength(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return 36;
  int first = std::fgetc(f);
  if (first == EOF) return 36;
  long page = 16;
  std::vector<uint32_t> modules;
  bool have_list = false;
  if (first == OMF_LIBHDR) {
    uint8_t lb[2];
    if (std::fread(lb, 1, 2, f) != 2) return 36;
    page = get16(lb) + 3;
    have_list = BuildModuleList(f, &modules) == -1;
  } else if (!IsValidRecordType(static_cast<uint8_t>(first))) {
    return 36;
  }
  long offset = 0;
  uint8_t prev = OMF_THEADR;
  for (;;) {
    if (prev == OMF_LIBEND) return 0;
    bool after_modend = prev == OMF_MODEND || prev == OMF_MODEND32;
    if (after_modend) {
      if (offset >= flen) return 0;
      uint8_t here = 0;
      // After a module's end the next one may follow directly or start on the next page. If no
      // header record is here, the offset is rounded up: 69 with 16-byte pages becomes 80.
      if (offset % page != 0 && (!read_at(f, offset, &here, 1) || here != OMF_THEADR)) {
        offset = (offset / page + 1) * page;
        if (offset >= flen) return 0;
      }
    }
    uint8_t *body = nullptr;
    uint16_t length = 0;
    uint8_t type = 0;
    int r = OmfReadRecord(f, offset, &body, &length, &type);
    // The limit keeps the byte count within the callback's 16-bit length. The block starts at the
    // refused record's type byte, which is therefore passed both as the type and as rest[0].
    if (r == 36 && after_modend && flen - offset < 65535) {
      // Trailing bytes after the last module go to the callback as one block.
      long n = flen - offset;
      auto *rest = static_cast<uint8_t *>(mem_alloc(n > 0 ? n : 1));
      if (rest == nullptr || !read_at(f, offset, rest, n)) {
        mem_free(rest);
        return 36;
      }
      cb(rest[0], static_cast<uint16_t>(n), rest, user);
      return 0;
    }
    if (r == 1) {
      if (body == nullptr) return 0;
      return cb(type, length, body, user) != 0 ? 0 : 1;
    }
    if (r != 0) return r;
    int answer = cb(type, length, body, user);
    if (answer == 0) return 0;
    if (answer == 2 && have_list) {
      // Takes the first module start above the current record: with starts 16, 64 and 160, a
      // record at 40 leads to 64. upper_bound relies on the list being sorted.
      auto next = std::upper_bound(modules.begin(), modules.end(), static_cast<uint32_t>(offset));
      if (next == modules.end()) return 0;
      offset = *next;
      prev = OMF_THEADR;
      continue;
    }
    offset += length + 3;
    prev = type;
  }
}

int OmfWalkFile(const char *path, OmfCallback cb, void *user) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  int r = OmfWalk(f, cb, user);
  std::fclose(f);
  return r;
}

int OmfWalkModule(FILE *f, long offset, OmfCallback cb, void *user) {
  for (;;) {
    uint8_t *body = nullptr;
    uint16_t length = 0;
    uint8_t type = 0;
    int r = OmfReadRecord(f, offset, &body, &length, &type);
    if (r != 0) {
      // Unlike in OmfWalk, a record cut off by the end of the file is freed here and does not
      // reach the callback.
      mem_free(body);
      return r == 1 ? 0 : r;
    }
    if (cb(type, length, body, user) == 0) return 0;
    if (type == OMF_MODEND || type == OMF_MODEND32) return 0;
    offset += length + 3;
  }
}

void OmfDictHash(const uint8_t *key, uint16_t blocks, uint16_t out[4]) {
  const uint8_t blank = 0x20;
  int len = key[0];
  const uint8_t *front = key;
  const uint8_t *back = key + len;
  uint16_t block_x = len | blank, bucket_d = len | blank, block_d = 0, bucket_x = 0;
  // Reads the key from both ends: the back bytes feed the start bucket and the block step, the
  // front bytes the start block and the bucket step. Setting bit 0x20 makes ASCII letters hash
  // alike in either case, so a lookup that ignores case probes the same places.
  for (int n = len; n > 0;) {
    uint16_t cback = *back-- | blank;
    rotr16(&bucket_x, 2);
    bucket_x ^= cback;
    rotl16(&block_d, 2);
    block_d ^= cback;
    if (--n == 0) break;
    uint16_t cfront = *front++ | blank;
    rotl16(&block_x, 2);
    block_x ^= cfront;
    rotr16(&bucket_d, 2);
    bucket_d ^= cfront;
  }
  if (blocks == 0) blocks = 1;
  block_x %= blocks;
  block_d %= blocks;
  // A step of 0 would probe the same place again and again. With a single block the step of 1
  // changes nothing, as (0 + 1) % 1 is 0.
  if (block_d == 0) block_d = 1;
  bucket_x %= OMF_BUCKETS;
  bucket_d %= OMF_BUCKETS;
  if (bucket_d == 0) bucket_d = 1;
  out[0] = block_x;
  out[1] = block_d;
  out[2] = bucket_x;
  out[3] = bucket_d;
}

int FindLibraryModule(FILE *f, const char *name, int fold, uint32_t *offset) {
  *offset = 0;
  LibHeader h{};
  if (int r = read_header(f, &h); r != 0) return r;
  std::string key = dict_key(name);
  uint16_t hv[4];
  OmfDictHash(reinterpret_cast<const uint8_t *>(key.data()), h.blocks, hv);
  uint8_t block[OMF_DICT_BLOCK];
  uint16_t b = hv[0];
  bool done = false;
  for (int visited = 0; visited < h.blocks && !done; ++visited) {
    if (std::fseek(f, h.dict + static_cast<long>(b) * OMF_DICT_BLOCK, SEEK_SET) != 0) return 25;
    if (std::fread(block, 1, sizeof block, f) != sizeof block) return 30;
    bool full = block[kFullFlag] == 0xFF;
    uint16_t bucket = hv[2];
    bool next_block = false;
    for (int k = 0; k < OMF_BUCKETS; ++k) {
      const uint8_t *entry = nullptr;
      if (!entry_in_block(block, bucket, &entry)) {
        // An empty bucket in a block that is not full ends the probing, as the entry would have
        // been placed here. In a full block it may have moved on, so the next block of the probe
        // order is tried. A nonzero bucket with a refused entry is just stepped over.
        if (block[bucket] == 0) {
          if (full) next_block = true;
          else done = true;
          break;
        }
      } else if (key_equal(entry, key, fold)) {
        *offset = get16(entry + 1 + entry[0]) * h.page;
        return 0;
      }
      bucket = static_cast<uint16_t>((bucket + hv[3]) % OMF_BUCKETS);
    }
    (void)next_block;
    b = static_cast<uint16_t>((b + hv[1]) % h.blocks);
  }
  // Every entry once more, by its name without directory and extension.
  for (uint16_t i = 0; i < h.blocks; ++i) {
    // Entries stored with a path or extension were hashed under that longer name, so probing with
    // the short key can miss them.
    if (std::fseek(f, h.dict + static_cast<long>(i) * OMF_DICT_BLOCK, SEEK_SET) != 0) return 25;
    if (std::fread(block, 1, sizeof block, f) != sizeof block) return 30;
    for (int k = 0; k < OMF_BUCKETS; ++k) {
      const uint8_t *entry = nullptr;
      if (!entry_in_block(block, k, &entry)) continue;
      std::string n = fallback_name(entry);
      if (n.size() == key.size() &&
          (fold ? strcasecmp(n.c_str() + 1, key.c_str() + 1) == 0 : n == key)) {
        *offset = get16(entry + 1 + entry[0]) * h.page;
        return 0;
      }
    }
  }
  return 0;
}

int BuildModuleList(FILE *f, std::vector<uint32_t> *list) {
  list->clear();
  LibHeader h{};
  if (int r = read_header(f, &h); r != 0) return r;
  uint8_t block[OMF_DICT_BLOCK];
  for (uint16_t i = 0; i < h.blocks; ++i) {
    if (std::fseek(f, h.dict + static_cast<long>(i) * OMF_DICT_BLOCK, SEEK_SET) != 0) return 25;
    if (std::fread(block, 1, sizeof block, f) != sizeof block) return 30;
    for (int k = 0; k < OMF_BUCKETS; ++k) {
      const uint8_t *entry = nullptr;
      if (!entry_in_block(block, k, &entry)) continue;
      uint32_t off = get16(entry + 1 + entry[0]) * h.page;
      // Several dictionary names can point to one module, so its offset is added once.
      if (std::find(list->begin(), list->end(), off) == list->end()) list->push_back(off);
    }
  }
  std::sort(list->begin(), list->end());
  return -1;
}

int IsOmfObject(FILE *f) {
  long pos = std::ftell(f);
  long flen = OmfFileLength(f);
  uint8_t b[3];
  bool ok = read_at(f, 0, b, 3) && b[0] == OMF_THEADR && get16(b + 1) < flen;
  std::fseek(f, pos, SEEK_SET);
  return ok ? 1 : 0;
}

int IsOmfLibrary(FILE *f) {
  long pos = std::ftell(f);
  long flen = OmfFileLength(f);
  uint8_t b[3], m[3];
  bool ok = read_at(f, 0, b, 3) && b[0] == OMF_LIBHDR;
  if (ok) {
    long page = get16(b + 1) + 3;
    // A library without modules answers 0, because a module header has to sit at the first page
    // boundary.
    ok = page >= 16 && page % 16 == 0 && read_at(f, page, m, 3) && m[0] == OMF_THEADR &&
         get16(m + 1) < flen;
  }
  std::fseek(f, pos, SEEK_SET);
  return ok ? 1 : 0;
}

std::string CopyLengthPrefixed(uint16_t length, const uint8_t *body) {
  if (length < 1 || body[0] + 1 > length) return "";
  return std::string(reinterpret_cast<const char *>(body + 1), body[0]);
}

uint8_t CommentClass(uint8_t type, uint16_t length, const uint8_t *body) {
  return type == OMF_COMENT && length >= 2 ? body[1] : 0;
}

std::string MakeScratchName(const std::string &dir, const char *pattern) {
  // Numbered from the task id, so parallel builds start far apart; exclusive creation makes the
  // name this build's own.
  static uint16_t counter = 0;
  uint16_t seed = static_cast<uint16_t>(plat_current_task() * 131u + counter++);
  std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  for (unsigned i = 0; i < 0x10000u; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, static_cast<unsigned>((seed + i) & 0xFFFF));
    std::string path = prefix + name;
    // Mode x fails if the file exists, so testing and claiming the name are one step. The file is
    // left behind, empty, for the caller.
    FILE *f = std::fopen(path.c_str(), "wbx");
    if (f != nullptr) {
      std::fclose(f);
      return path;
    }
    if (std::strchr(pattern, '%') == nullptr) break;
  }
  return "";
}

int RenameOrCopy(const char *src, const char *dst) {
  int r = std::rename(src, dst);
  // If the source is gone, r tells a successful rename from a source that was never there. If it
  // is still there, as after a rename across file systems, a copy takes over, and the source is
  // removed only when the copy reports 0.
  if (!exists(src)) return r;
  int16_t status = 0;
  fcopy_names(src, dst, &status);
  if (status == 0) std::remove(src);
  return status;
}
