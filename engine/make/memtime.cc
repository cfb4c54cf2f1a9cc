// Member times of object libraries, ARC archives and ZIP archives. Every read goes through one
// bounded reader per container whose failure (short read, failed seek) makes the lookup answer
// "not found".
#include "engine/make/memtime.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/omf.h"
#include "engine/make/omffp.h"
#include "engine/script/directives.h"
#include "engine/script/rdhooks.h"
#include "engine/script/symtab.h"

namespace {

// A container file read through a 512-byte buffer; any failure sets failed and stays set.
struct Reader {
  FILE *f = nullptr;
  uint8_t buf[512];
  // The unread bytes are buf[pos] up to buf[count - 1]; the file position itself is already behind
  // the whole buffer.
  size_t count = 0;
  size_t pos = 0;
  bool failed = false;

  explicit Reader(const char *path) : f(std::fopen(path, "rb")) { failed = f == nullptr; }
  ~Reader() {
    if (f != nullptr) std::fclose(f);
  }
  // A short read that delivers something is fine. Only a read of zero bytes, at the end of the
  // file or on an error, counts as failure.
  bool fill() {
    if (failed) return false;
    count = std::fread(buf, 1, sizeof buf, f);
    pos = 0;
    if (count == 0) failed = true;
    return !failed;
  }
  // Returns 0 after a failure, which is also a valid byte, so callers must test failed before they
  // trust a value.
  uint8_t byte() {
    if (pos >= count && !fill()) return 0;
    return buf[pos++];
  }
  // Low byte first: 0x34 followed by 0x12 gives 0x1234. Reading lo in its own statement fixes the
  // order of the two reads.
  uint16_t word() {
    uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
  uint32_t dword() {
    uint32_t lo = word();
    return lo | (static_cast<uint32_t>(word()) << 16);
  }
  void bytes(void *out, size_t n) {
    auto *o = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < n && !failed; ++i) o[i] = byte();
  }
  // Moves within the buffer when it can, otherwise seeks over what the buffer does not cover. With
  // count 512, pos 500 and n 100, 12 bytes are still unread, so the file moves 88 further. A seek
  // past the end may succeed; the next read then fails.
  void skip(uint32_t n) {
    if (failed) return;
    if (count - pos >= n) {
      pos += n;
      return;
    }
    long ahead = static_cast<long>(n - (count - pos));
    count = pos = 0;
    if (std::fseek(f, ahead, SEEK_CUR) != 0) failed = true;
  }
  void seek(long offset) {
    // The buffered bytes belong to the old position and must be dropped even if the seek fails.
    count = pos = 0;
    if (!failed && std::fseek(f, offset, SEEK_SET) != 0) failed = true;
  }
};

bool names_equal(const std::string &a, const std::string &b, int fold) {
  return fold ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A dot counts only within the last path component: "dir/a.obj" becomes "dir/a", while "dir.x/a"
// stays as it is.
std::string without_ext(const std::string &n) {
  size_t slash = n.find_last_of("/\\");
  size_t dot = n.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return n;
  return n.substr(0, dot);
}

// Measures the size by seeking to the end. A file that cannot be opened leaves *size untouched.
bool file_stat(const char *path, uint32_t *size) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  *size = ok ? static_cast<uint32_t>(std::ftell(f)) : 0;
  std::fclose(f);
  return ok;
}

struct ModuleEntry {
  uint32_t zero;
  uint32_t time;
};

// State carried between cache_record calls: the name arrives in one record and the time in a later
// one, so module has to survive in between.
struct CacheWalk {
  uint16_t fold;
  bool in_module = false;
  std::string module;
  HashTable *table = nullptr;
};

// With replace false, a time already stored under the name stays. Modules without a name are
// ignored.
void store_time(CacheWalk *c, const std::string &name, uint32_t time, bool replace) {
  if (name.empty()) return;
  HashEntry **link = hashtab_lookup(c->table, name.c_str());
  if (*link != nullptr && !replace) return;
  HashEntry *e = hashtab_enter(c->table, name.c_str());
  if (e != nullptr) *static_cast<ModuleEntry *>(hashtab_data(e)) = ModuleEntry{0, time};
}

// Called by OmfWalkFile for each record it delivers. It owns body, so every path must reach the
// mem_free at the end.
int cache_record(uint8_t type, uint16_t length, uint8_t *body, void *user) {
  auto *c = static_cast<CacheWalk *>(user);
  int answer = 1;
  // A header names the module only when none is open, but a comment of class 0xA3 replaces the
  // name at any point. Its name starts two bytes into the body, hence the length test below.
  if ((type == OMF_THEADR && !c->in_module) || CommentClass(type, length, body) == 0xA3) {
    std::string name = type == OMF_THEADR ? CopyLengthPrefixed(length, body)
                                          : (length > 2 ? CopyLengthPrefixed(length - 2, body + 2) : "");
    c->module = c->fold ? upper(name) : name;
    c->in_module = true;
  } else if (type == OMF_MODEND || type == OMF_MODEND32) {
    c->in_module = false;
  } else if (type == OMF_SEGDEF || type == OMF_SEGDEF32) {
    // Comments after the first segment definition no longer supply a time, because the module
    // counts as closed from here.
    c->in_module = false;
    answer = 2;
  } else if (c->in_module && type == OMF_COMENT && length >= 7 && body[0] == 0xB0 && body[1] == 0x80) {
    // Four bytes, lowest first. The top one is cast before the shift because a value of 0x80 or
    // more would not fit a signed int.
    uint32_t t = body[2] | (body[3] << 8) | (body[4] << 16) | (static_cast<uint32_t>(body[5]) << 24);
    // The full name overwrites, the short one only fills a gap. A module really named MOD
    // therefore keeps its own time whether it comes before or after MOD.OBJ.
    store_time(c, c->module, t, true);
    // MOD and MOD.OBJ name the same module.
    store_time(c, without_ext(c->module), t, false);
  }
  mem_free(body);
  return answer;
}

LibraryCacheRecord *cache_of(Symbol *s) { return static_cast<LibraryCacheRecord *>(s->value); }

// Tries the name as given, then without its extension: with fold set, "foo.obj" looks for
// "FOO.OBJ" and then "FOO". The table must have been built with the same fold, since the keys were
// put in upper case then.
int lookup(LibraryCacheRecord *r, const char *member, DosTime *out) {
  std::string m = r->fold ? upper(member) : member;
  for (const std::string &k : {m, without_ext(m)}) {
    HashEntry **link = hashtab_lookup(r->modules, k.c_str());
    if (*link != nullptr) {
      *out = static_cast<ModuleEntry *>(hashtab_data(*link))->time;
      return 0;
    }
  }
  return -1;
}

}  // namespace

void FreeLibraryCacheValue(void *value) {
  auto *r = static_cast<LibraryCacheRecord *>(value);
  if (r == nullptr || r->modules == nullptr) return;
  hashtab_destroy(r->modules);
  // The record itself stays with its symbol. The null tells GetLibraryMemberTime that the table is
  // gone and makes a repeated call harmless.
  r->modules = nullptr;
}

void FreeLibraryCaches(GlobalSymTab *ctx) {
  HashIter it{};
  for (Symbol *s = walksym(ctx, 19, &it, 0); s != nullptr; s = nextsym(ctx, 19, &it))
    FreeLibraryCacheValue(s->value);
  // Names are copied first and the symbols freed afterwards, so that the walk does not step
  // through entries being removed.
  std::vector<std::string> names;
  for (Symbol *s = walksym(ctx, 19, &it, 0); s != nullptr; s = nextsym(ctx, 19, &it)) names.emplace_back(s->name);
  for (const std::string &n : names) freesym(ctx, looksym(ctx, n.c_str(), 19, nullptr));
}

// Reads the library once and keeps the times of its modules in a symbol of kind 19, so later
// members of the same library need only a table lookup. Returns 0 when the member was found and -1
// otherwise, with *out left at 0.
int GetLibraryMemberTime(GlobalSymTab *ctx, const char *library, const char *member, DosTime *out) {
  *out = 0;
  Symbol *decl = FindArchiveDecl(ctx, library, 4);
  // A library without a declaration is searched without regard to case.
  uint16_t fold = decl == nullptr || static_cast<DeclRecord *>(decl->value)->nocase != 0;
  uint32_t size = 0;
  DosTime ftime = mtime(library, nullptr);
  if (!file_stat(library, &size)) return -1;
  Symbol *s = looksym(ctx, library, 19, nullptr);
  if (s != nullptr) {
    LibraryCacheRecord *r = cache_of(s);
    // The cached table serves only while the file's time and size and the case rule are all
    // unchanged; a change in one of them discards the symbol and reads the library again.
    if (r->modules != nullptr && r->time == ftime && r->size == size && r->fold == fold)
      return lookup(r, member, out);
    freesym(ctx, s);
  }
  int first;
  {
    // The inner block closes this reader before OmfWalkFile goes through the library by its path.
    Reader rd(library);
    first = rd.byte();
    if (rd.failed || (first != OMF_LIBHDR && first != OMF_LIBHED)) return -1;
    if (first == OMF_LIBHDR) {
      // For this header type the word at offset 7 is the number of index blocks, and zero is
      // reported as a corrupt index.
      rd.seek(7);
      uint16_t blocks = rd.word();
      if (!rd.failed && blocks == 0)
        _CRASH(ctx, 5, MSGCAT_GETS(1, 593, "Microsoft format object library index is corrupt: %s"), library);
    }
  }
  CacheWalk walk;
  walk.fold = fold;
  walk.table = hashtab_create(64, 1, sizeof(ModuleEntry), 0, nullptr, nullptr);
  if (walk.table == nullptr) return -1;
  // A walk that fails part way leaves no cache entry, so an incomplete table cannot answer later
  // lookups.
  if (OmfWalkFile(library, cache_record, &walk) != 0) {
    hashtab_destroy(walk.table);
    return -1;
  }
  s = defsym(ctx, library, 19);
  LibraryCacheRecord *r = cache_of(s);
  r->time = ftime;
  r->size = size;
  r->fold = fold;
  // The record takes over the table here; from now on FreeLibraryCacheValue destroys it.
  r->modules = walk.table;
  return lookup(r, member, out);
}

// Walks the entries in file order, each one a 0x1A marker, a method byte, a fixed header and the
// packed data. Method 0 marks the end of the archive.
int GetArcMemberTime(const char *path, const char *member, int fold, DosTime *out) {
  *out = 0;
  Reader rd(path);
  if (rd.byte() != 0x1A || rd.failed) return -1;
  for (;;) {
    uint8_t method = rd.byte();
    if (rd.failed || method == 0) return -1;
    // One byte more than is read, so a name that fills all 13 bytes is still terminated.
    char name[14] = {};
    rd.bytes(name, 13);
    uint32_t csize = rd.dword();
    // The date is stored before the time here, so the two words are read singly and joined with
    // the date on top: 0x5821 and 0x6000 give 0x58216000.
    uint16_t date = rd.word();
    uint16_t time = rd.word();
    rd.word();   // CRC
    rd.dword();  // original size
    if (rd.failed) return -1;
    if (names_equal(name, member, fold)) {
      *out = (static_cast<uint32_t>(date) << 16) | time;
      return 0;
    }
    rd.skip(csize);
    // The next marker must follow the packed data directly. This read also catches a size that led
    // past the end of the file.
    if (rd.byte() != 0x1A || rd.failed) return -1;
  }
}

namespace {

// ZIP layout offsets.
constexpr long kEocdSize = 22;        // "PK\5\6" record without its comment
constexpr long kEocdEntries = 10;     // u16 total entries
constexpr long kEocdDirOffset = 16;   // u32 offset of the central directory
constexpr long kCentralFixed = 46;    // "PK\1\2" entry before its name

// Used when no end record was found: goes from one local header to the next from the start of the
// file, and gives up at the first signature that is not a local header.
int zip_local_headers(Reader &rd, const char *member, int fold, DosTime *out) {
  rd.seek(0);
  for (;;) {
    uint8_t sig[4];
    rd.bytes(sig, 4);
    if (rd.failed || std::memcmp(sig, "PK\3\4", 4) != 0) return -1;
    rd.word();  // version
    rd.word();  // flags
    rd.word();  // method
    uint32_t when = rd.dword();
    rd.dword();  // CRC
    uint32_t csize = rd.dword();
    rd.dword();  // size
    uint16_t nlen = rd.word();
    uint16_t xlen = rd.word();
    std::string name(nlen, '\0');
    rd.bytes(name.data(), nlen);
    if (rd.failed) return -1;
    if (names_equal(name, member, fold)) {
      *out = when;  // DOS time in the low word, date in the high word
      return 0;
    }
    rd.skip(xlen);
    // The next header is found through the packed size alone, so the walk depends on that field
    // being filled in.
    rd.skip(csize);
  }
}

}  // namespace

int GetZipMemberTime(const char *path, const char *member, int fold, DosTime *out) {
  *out = 0;
  Reader rd(path);
  if (rd.failed) return -1;
  uint32_t size = 0;
  if (!file_stat(path, &size) || size < kEocdSize) return -1;
  // The end record lies within the last 64 KB + 22 bytes (its comment is at most 65535 bytes).
  long from = size > 65535 + kEocdSize ? static_cast<long>(size) - 65535 - kEocdSize : 0;
  // For a file of 100000 bytes, from is 34443 and the buffer holds 65557 bytes; a file of 65557
  // bytes or less is read whole.
  std::vector<uint8_t> tail(size - from);
  rd.seek(from);
  rd.bytes(tail.data(), tail.size());
  if (rd.failed) return -1;
  long eocd = -1;
  // Searching backwards takes the last signature in the file. Starting 22 bytes before the end
  // keeps the whole fixed record inside the buffer, so the offsets below need no further check.
  for (long k = static_cast<long>(tail.size()) - kEocdSize; k >= 0; --k)
    if (std::memcmp(tail.data() + k, "PK\5\6", 4) == 0) {
      eocd = k;
      break;
    }
  if (eocd < 0) return zip_local_headers(rd, member, fold, out);
  const uint8_t *e = tail.data() + eocd;
  uint16_t entries = static_cast<uint16_t>(e[kEocdEntries] | (e[kEocdEntries + 1] << 8));
  uint32_t dir = e[kEocdDirOffset] | (e[kEocdDirOffset + 1] << 8) | (e[kEocdDirOffset + 2] << 16) |
                 (static_cast<uint32_t>(e[kEocdDirOffset + 3]) << 24);
  rd.seek(dir);
  std::string name;
  // The entry count bounds the walk; an empty archive falls through to "not found".
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t fixed[kCentralFixed];
    rd.bytes(fixed, sizeof fixed);
    if (rd.failed || std::memcmp(fixed, "PK\1\2", 4) != 0) return -1;
    // The fields are assembled from single bytes, low byte first, so neither the byte order nor
    // the alignment of the host matters.
    uint16_t time = static_cast<uint16_t>(fixed[12] | (fixed[13] << 8));
    uint16_t date = static_cast<uint16_t>(fixed[14] | (fixed[15] << 8));
    uint16_t nlen = static_cast<uint16_t>(fixed[28] | (fixed[29] << 8));
    uint16_t xlen = static_cast<uint16_t>(fixed[30] | (fixed[31] << 8));
    uint16_t clen = static_cast<uint16_t>(fixed[32] | (fixed[33] << 8));
    name.assign(nlen, '\0');
    rd.bytes(name.data(), nlen);
    if (rd.failed) return -1;
    if (names_equal(name, member, fold)) {
      *out = (static_cast<uint32_t>(date) << 16) | time;
      return 0;
    }
    // The name has been read already, so only the extra field and the comment separate this entry
    // from the next.
    rd.skip(static_cast<uint32_t>(xlen) + clen);
  }
  return -1;
}

// Returns 1 when the name has the form container(member) and the container is declared as an
// archive, even if the member is not found; *out is then 0. A return of 0 means that the name is
// not an archive member reference.
int GetMemberTime(GlobalSymTab *ctx, const char *name, DosTime *out) {
  *out = 0;
  if (std::strchr(name, '(') == nullptr) return 0;
  std::string n = name;
  size_t open = n.find('(');
  if (open == std::string::npos || n.back() != ')' || open == 0) return 0;
  std::string container = n.substr(0, open);
  // In "lib.lib(foo.obj)" the parenthesis is at 7 and the length is 16, so the member is the 7
  // characters from index 8, "foo.obj".
  std::string member = n.substr(open + 1, n.size() - open - 2);
  Symbol *decl = FindArchiveDecl(ctx, container.c_str(), 4 | 8 | 16);
  if (decl == nullptr) return 0;
  auto *d = static_cast<DeclRecord *>(decl->value);
  int fold = d->nocase != 0;
  // The kind bits are tested in the order library, ARC, ZIP, so a declaration with several of them
  // uses the first that matches. The results are not needed, since each lookup sets *out to 0
  // before it searches.
  if (d->kind & 4) GetLibraryMemberTime(ctx, container.c_str(), member.c_str(), out);
  else if (d->kind & 8) GetArcMemberTime(container.c_str(), member.c_str(), fold, out);
  else GetZipMemberTime(container.c_str(), member.c_str(), fold, out);
  return 1;
}
