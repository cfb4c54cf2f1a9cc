// Footprint records and stamped executables: the record's encoder and decoder (the one place
// the byte format is written and read), the footprint tables, and the tagged-block chain at the
// end of an executable.
#include "engine/make/fprec.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/make/omffp.h"
#include "platform/plat_fsize.h"
#include "platform/plat_ftime.h"

namespace {

// The tag opens a record and is repeated just before its closing length, so a chain of blocks can
// be recognised from the end of the file backwards.
constexpr char kTag[4] = {'R', 'K', '5', '0'};
constexpr long kTrailer = 8;  // tag + u32 length

// Clean-up callback that NewFootprintTable hands to hashtab_create. It releases only owned; user
// is a borrowed key of another table and must be left alone here.
void free_entry(void *, void *entry_user) {
  auto *e = static_cast<FootprintEntry *>(entry_user);
  mem_free_null(&e->owned);
}

// Writes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void append(std::vector<uint8_t> *out, const std::string &s) {
  out->insert(out->end(), s.begin(), s.end());
  out->push_back(0);
}

// Emits one NUL-terminated item per entry, so "main" with value 3 under "-def " becomes "-def
// main=3". A null table adds nothing.
void append_named(std::vector<uint8_t> *out, const char *prefix, HashTable *t) {
  if (t == nullptr) return;
  HashIter it{};
  for (HashEntry *e = hashtab_next(t, &it); e != nullptr; e = hashtab_next(t, &it)) {
    auto *fe = static_cast<FootprintEntry *>(hashtab_data(e));
    append(out, std::string(prefix) + e->key + "=" + std::to_string(fe->value));
  }
}

// The item's text up to its NUL, or -1 when the NUL lies beyond the end.
long item_end(const uint8_t *b, long pos, long len) {
  for (long k = pos; k < len; ++k)
    if (b[k] == 0) return k;
  return -1;
}

// The strict comparison demands at least one byte after the word, which leaves room for the item's
// closing NUL.
bool starts(const uint8_t *b, long pos, long len, const char *word) {
  long n = static_cast<long>(std::strlen(word));
  return len - pos > n && std::memcmp(b + pos, word, n) == 0;
}

int16_t atoi16(const char *s) { return static_cast<int16_t>(std::atoi(s)); }

// A short read counts as failure, so buf may be used only when this returns true.
bool read_at(FILE *f, long pos, void *buf, size_t n) {
  return std::fseek(f, pos, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

long file_length(FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  return std::ftell(f);
}

}  // namespace

int fp_blank_text(const char *text) {
  if (text == nullptr) return 1;
  for (const char *p = text; *p != 0; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  return 1;
}

void NewFootprintTable(HashTable **slot) {
  if (*slot != nullptr) return;
  *slot = hashtab_create(128, 1, sizeof(FootprintEntry), 0, nullptr, free_entry);
}

void FreeFootprintTable(HashTable **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  hashtab_destroy(*slot);
  *slot = nullptr;
}

// Creates the table on first use and returns the entry's user area inside it. Null means that the
// table or the entry could not be made, so callers test the result before writing.
FootprintEntry *FootprintEnter(HashTable **slot, const char *name) {
  NewFootprintTable(slot);
  if (*slot == nullptr) return nullptr;
  HashEntry *e = hashtab_enter(*slot, name);
  return e != nullptr ? static_cast<FootprintEntry *>(hashtab_data(e)) : nullptr;
}

FootprintEntry *FootprintFind(HashTable *t, const char *name) {
  if (t == nullptr) return nullptr;
  HashEntry **link = hashtab_lookup(t, name);
  return *link != nullptr ? static_cast<FootprintEntry *>(hashtab_data(*link)) : nullptr;
}

// Empties the members but does not free d itself. The table slots end up null, so the structure
// can be filled again.
void FreeFootprintData(FootprintData *d) {
  mem_free_null(&d->text);
  FreeFootprintTable(&d->defs);
  FreeFootprintTable(&d->refs);
  FreeFootprintTable(&d->srcs);
  d->stamp = 0;
}

// The order of the items is fixed, because ParseFootprintRecord reads each kind in one pass and
// never goes back. The caller releases *out with mem_free.
void BuildFootprintRecord(const char *text, HashTable *defs, HashTable *refs, HashTable *srcs,
                          uint8_t **out, uint16_t *length) {
  std::vector<uint8_t> rec = {'R', 'K', '5', '0', ' '};
  append_named(&rec, "-def ", defs);
  append_named(&rec, "-ref ", refs);
  if (!fp_blank_text(text)) append(&rec, std::string("-c ") + text);
  if (srcs != nullptr) {
    HashIter it{};
    for (HashEntry *e = hashtab_next(srcs, &it); e != nullptr; e = hashtab_next(srcs, &it)) {
      auto *fe = static_cast<FootprintEntry *>(hashtab_data(e));
      // A source without a time or a name gets no item, so it is absent when the record is read
      // back.
      if (fe->time == 0 || e->key[0] == 0) continue;
      uint8_t item[8] = {'-', 's', ' ', 0, 0, 0, 0, ' '};
      put32(item + 3, fe->time);
      rec.insert(rec.end(), item, item + 8);
      append(&rec, e->key);
    }
  }
  rec.insert(rec.end(), kTag, kTag + 4);
  // The stored length counts its own four bytes. A record without items is 5 + 4 + 4 = 13 bytes
  // long.
  size_t n = rec.size() + 4;
  rec.resize(n);
  put32(rec.data() + n - 4, static_cast<uint32_t>(n));
  *out = static_cast<uint8_t *>(mem_alloc(n));
  if (*out != nullptr) std::memcpy(*out, rec.data(), n);
  *length = static_cast<uint16_t>(n);
}

void ParseFootprintRecord(const uint8_t *b, long len, char **text, HashTable **defs,
                          HashTable **refs, HashTable **srcs) {
  // Accepts a whole record, whose 5-byte header is skipped, or a body that already starts at the
  // first item, as ReadBinFootprint passes it. The closing tag matches no item word and so ends
  // the loops.
  long pos = len > 4 && std::memcmp(b, kTag, 4) == 0 ? 5 : 0;
  for (auto [word, slot] : {std::pair<const char *, HashTable **>{"-def ", defs}, {"-ref ", refs}}) {
    while (starts(b, pos, len, word)) {
      long end = item_end(b, pos, len);
      // An item without a NUL ends the parse; entries made before it stay in the tables.
      if (end < 0) return;
      std::string item(reinterpret_cast<const char *>(b + pos + 5), end - pos - 5);
      size_t eq = item.find('=');
      // The first '=' separates name and number: "main=3" gives "main" and 3. Without one the
      // whole item is the name and the value is 0.
      std::string name = eq == std::string::npos ? item : item.substr(0, eq);
      FootprintEntry *fe = FootprintEnter(slot, name.c_str());
      if (fe != nullptr) fe->value = eq == std::string::npos ? 0 : atoi16(item.c_str() + eq + 1);
      pos = end + 1;
    }
  }
  // Several text items are joined in order with nothing between them, behind any text the caller
  // already had.
  while (starts(b, pos, len, "-c ")) {
    long end = item_end(b, pos, len);
    if (end < 0) return;
    std::string add(reinterpret_cast<const char *>(b + pos + 3), end - pos - 3);
    std::string now = *text != nullptr ? *text : "";
    mem_free_null(text);
    *text = mem_strdup((now + add).c_str());
    pos = end + 1;
  }
  while (len - pos > 3 && std::memcmp(b + pos, "-s ", 3) == 0) {
    if (len - pos < 8) return;
    // The search for the NUL starts at the name, 8 bytes in, since the raw time bytes may
    // themselves be zero.
    long end = item_end(b, pos + 8, len);
    if (end < 0) return;
    FootprintEntry *fe = FootprintEnter(srcs, reinterpret_cast<const char *>(b + pos + 8));
    if (fe != nullptr) fe->time = get32(b + pos + 3);
    pos = end + 1;
  }
}

// Walks the chain backwards from the end of the file until the wanted tag turns up or a block
// fails its checks. With a 1000-byte file ending in a 60-byte wanted block and a 100-byte foreign
// one, block_start is 840 and others_start 900. On return tag holds the tag of the last block
// accepted, or zeros, so callers pass a copy.
int FindTaggedBlock(FILE *f, char tag[4], long *block_start, long *others_start,
                    long *file_length_out) {
  char wanted[4];
  std::memcpy(wanted, tag, 4);
  std::memset(tag, 0, 4);
  long flen = file_length(f);
  if (flen < 0) flen = 0;
  *block_start = *others_start = *file_length_out = flen;
  long sum = 0;
  bool found = false;
  while (!found) {
    uint8_t tr[kTrailer];
    if (flen - sum < kTrailer || !read_at(f, flen - sum - kTrailer, tr, kTrailer)) break;
    long l = static_cast<long>(get32(tr + 4));
    // The block must fit in what is left of the file and be longer than its trailer; this also
    // keeps the walk advancing.
    if (sum + l > flen || l <= kTrailer) break;
    bool alnum = true;
    for (int i = 0; i < 4; ++i) alnum = alnum && std::isalnum(tr[i]) != 0;
    if (!alnum) break;
    char head[4];
    if (!read_at(f, flen - sum - l, head, 4) || std::memcmp(head, tr, 4) != 0) break;
    if (std::memcmp(head, wanted, 4) == 0) found = true;
    else *others_start = flen - sum - l;
    std::memcpy(tag, head, 4);
    *block_start = flen - sum - l;
    sum += l;
  }
  // Without a match both offsets name the front of the chain, or the end of the file when there is
  // none. A new record belongs there.
  if (!found) *block_start = *others_start;
  return found ? 1 : 0;
}

int IsExecutableFile(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  uint8_t magic[4] = {};
  size_t n = std::fread(magic, 1, 4, f);
  std::fclose(f);
  return n == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Once the file is open, *text and *srcs are overwritten without being freed, so the caller must
// not pass in values it still owns. They are set even when no record is found, while defs and refs
// keep their earlier entries.
int ReadBinFootprint(const char *path, char **text, HashTable **defs, HashTable **refs,
                     HashTable **srcs) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return 1;
  *text = mem_strdup("");
  *srcs = nullptr;
  char tag[4];
  std::memcpy(tag, kTag, 4);
  long start = 0, others = 0, flen = 0;
  int result = 1;
  if (FindTaggedBlock(f, tag, &start, &others, &flen)) {
    // The body runs from behind the 5-byte header to the start of the following blocks, closing
    // tag and length included.
    long n = (others - start - 5) & 0xFFFF;
    std::vector<uint8_t> body(n > 0 ? n : 0);
    size_t got = 0;
    if (n > 0 && std::fseek(f, start + 5, SEEK_SET) == 0) got = std::fread(body.data(), 1, n, f);
    ParseFootprintRecord(body.data(), static_cast<long>(got), text, defs, refs, srcs);
    result = 0;
  }
  std::fclose(f);
  return result;
}

int ReadEAFootprint(const char *, char **text, HashTable **, HashTable **, HashTable **srcs) {
  *text = nullptr;
  *srcs = nullptr;
  return 2;
}

int StampEA(const char *, const char *text, HashTable *defs, HashTable *refs, HashTable *srcs) {
  uint8_t *rec = nullptr;
  uint16_t len = 0;
  BuildFootprintRecord(text, defs, refs, srcs, &rec, &len);
  mem_free(rec);
  return 2;
}

// Replaces the footprint block, or inserts one in front of the chain, and keeps the blocks behind
// it. The file's modification time is put back after a successful change, so stamping does not
// make it look newer.
int StampBinary(const char *path, const char *text, HashTable *defs, HashTable *refs,
                HashTable *srcs) {
  if (!IsExecutableFile(path)) return 2;
  FILE *f = std::fopen(path, "r+b");
  if (f == nullptr) return 1;
  time_t old_time = 0;
  bool have_time = plat_file_mtime(path, &old_time) == 0;
  char tag[4];
  std::memcpy(tag, kTag, 4);
  long start = 0, others = 0, flen = 0;
  FindTaggedBlock(f, tag, &start, &others, &flen);
  // The blocks behind the footprint block (or the whole chain when there is no footprint
  // block) move behind the new record; they are held in memory, so no scratch file is shared.
  std::vector<uint8_t> tail(flen - others);
  if (!tail.empty() && !read_at(f, others, tail.data(), tail.size())) {
    std::fclose(f);
    return 3;
  }
  uint8_t *rec = nullptr;
  uint16_t rec_len = 0;
  BuildFootprintRecord(text, defs, refs, srcs, &rec, &rec_len);
  std::vector<uint8_t> want(rec, rec + rec_len);
  mem_free(rec);
  want.insert(want.end(), tail.begin(), tail.end());
  // Restamping the same data leaves the file untouched.
  std::vector<uint8_t> have(flen - start);
  // The sizes are compared first, so the old bytes are read only when they could match.
  bool same = static_cast<long>(want.size()) == flen - start &&
              (have.empty() || read_at(f, start, have.data(), have.size())) && have == want;
  int result = 0;
  if (!same) {
    // The flush must precede the size change, which works on the descriptor beneath the stream's
    // buffer. Cutting matters when the record shrinks: with start 840, a 50-byte record and a
    // 100-byte tail, the file ends at 990 instead of 1000.
    if (std::fseek(f, start, SEEK_SET) != 0 || std::fwrite(want.data(), 1, want.size(), f) != want.size() ||
        std::fflush(f) != 0)
      result = 3;
    else if (plat_file_set_size(fileno(f), start + static_cast<long>(want.size())) != 0)
      result = 3;
  }
  std::fclose(f);
  // The time is restored after the close, so that no later write through the stream can change it
  // again.
  if (!same && result == 0 && have_time) plat_file_set_mtime(path, old_time);
  return result;
}

int ReadFootprint(int method, const char *path, uint32_t *stamp, char **text, HashTable **defs,
                  HashTable **refs, HashTable **srcs) {
  // Both methods of a pair share one reader. Only the object reader receives stamp; for the others
  // it keeps the caller's value. An unlisted method, 0 included, returns 1 and touches no output.
  switch (method) {
    case 1:
    case 4:
      return ReadObjectFootprint(path, stamp, text, defs, refs, srcs);
    case 2:
    case 5:
      return ReadBinFootprint(path, text, defs, refs, srcs);
    case 3:
    case 6:
      return ReadEAFootprint(path, text, defs, refs, srcs);
    default:
      return 1;
  }
}
