// Message catalogs: the current catalog, catalog files read on demand and catalog images.
#include "engine/base/msgcat.h"

#include <cstring>
#include <string>

#include "engine/base/cvtf.h"
#include "engine/base/mem.h"
#include "engine/base/paths.h"
#include "engine/base/taskenv.h"

// Fetches message texts by set and number from catalogs that are either files read piece by piece
// or images loaded whole. The exported calls work on the one catalog in msgcat_current, while the
// cat_ functions take a catalog and branch on its kind. Both kinds fill the same structure: sets
// hashed into buckets of the catalog and messages hashed into buckets of their set, with every
// chain sorted by number. Opening reads a file's header and set table, or just measures an image;
// the rest follows on the first fetch that needs it. Catalog texts stay in place until the catalog
// is closed.
MsgCatalog *msgcat_current = nullptr;

// ---- layout codec ----------------------------------------------------------------------------

namespace {

// Field offsets of the records.
constexpr size_t HDR_MAGIC1 = 0, HDR_MAGIC2 = 2, HDR_VERSION = 4, HDR_RESERVED = 6,
                 HDR_SET_COUNT = 8, HDR_KIND = 10;
// The 32-bit index offset starts at byte 6, where a struct would usually have padding before it.
// Records are therefore coded field by field instead of being copied whole.
constexpr size_t SET_NUMBER = 0, SET_COUNT = 4, SET_INDEX_OFFSET = 6;
constexpr size_t IDX_NUMBER = 0, IDX_TEXT_OFFSET = 4, IDX_LENGTH = 8;
constexpr size_t IMG_SET_COUNT = 0, IMG_SET_NUMBER = 2;
constexpr size_t IMG_MSG_SET = 0, IMG_MSG_NUMBER = 4, IMG_MSG_LENGTH = 8;

// Low byte first whatever the host's byte order: 0x1234 is stored as 0x34, 0x12.
inline void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, since a top byte of 0x80 or more moved up by 24 bits does
// not fit a signed int.
inline uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void msgcat_put_header(uint8_t *out, const MsgCatHeader &h) {
  put16(out + HDR_MAGIC1, h.magic1);
  put16(out + HDR_MAGIC2, h.magic2);
  put16(out + HDR_VERSION, h.version);
  put16(out + HDR_RESERVED, h.reserved);
  put16(out + HDR_SET_COUNT, h.set_count);
  put16(out + HDR_KIND, h.kind);
}

MsgCatHeader msgcat_get_header(const uint8_t *in) {
  MsgCatHeader h;
  h.magic1 = get16(in + HDR_MAGIC1);
  h.magic2 = get16(in + HDR_MAGIC2);
  h.version = get16(in + HDR_VERSION);
  h.reserved = get16(in + HDR_RESERVED);
  h.set_count = get16(in + HDR_SET_COUNT);
  h.kind = get16(in + HDR_KIND);
  return h;
}

void msgcat_put_set_entry(uint8_t *out, const MsgCatSetEntry &e) {
  put32(out + SET_NUMBER, e.set);
  put16(out + SET_COUNT, e.count);
  put32(out + SET_INDEX_OFFSET, e.index_offset);
}

MsgCatSetEntry msgcat_get_set_entry(const uint8_t *in) {
  // The braces fill the members by position, so this order has to follow the declaration of
  // MsgCatSetEntry. The other getters that return a braced value depend on the same thing.
  return MsgCatSetEntry{get32(in + SET_NUMBER), get16(in + SET_COUNT), get32(in + SET_INDEX_OFFSET)};
}

void msgcat_put_index_entry(uint8_t *out, const MsgCatIndexEntry &e) {
  put32(out + IDX_NUMBER, e.number);
  put32(out + IDX_TEXT_OFFSET, e.text_offset);
  put16(out + IDX_LENGTH, e.length);
}

MsgCatIndexEntry msgcat_get_index_entry(const uint8_t *in) {
  return MsgCatIndexEntry{get32(in + IDX_NUMBER), get32(in + IDX_TEXT_OFFSET), get16(in + IDX_LENGTH)};
}

void msgcat_put_image_set(uint8_t *out, const MsgCatImageSetHead &s) {
  put16(out + IMG_SET_COUNT, s.count);
  put32(out + IMG_SET_NUMBER, s.set);
}

MsgCatImageSetHead msgcat_get_image_set(const uint8_t *in) {
  return MsgCatImageSetHead{get16(in + IMG_SET_COUNT), get32(in + IMG_SET_NUMBER)};
}

void msgcat_put_image_msg(uint8_t *out, const MsgCatImageMsgHead &m) {
  put32(out + IMG_MSG_SET, m.set);
  put32(out + IMG_MSG_NUMBER, m.number);
  put16(out + IMG_MSG_LENGTH, m.length);
}

MsgCatImageMsgHead msgcat_get_image_msg(const uint8_t *in) {
  return MsgCatImageMsgHead{get32(in + IMG_MSG_SET), get32(in + IMG_MSG_NUMBER), get16(in + IMG_MSG_LENGTH)};
}

// ---- exported functions ----------------------------------------------------------------------

extern "C" MsgCatalog *MSGCAT_OPEN(const char *name, uint16_t kind) {
  // The old catalog goes before the new name is tried. A failed open therefore leaves no current
  // catalog, and texts fetched from the old one are no longer valid.
  if (msgcat_current != nullptr) cat_close(msgcat_current);
  msgcat_current = cat_open(name, kind);
  return msgcat_current;
}

extern "C" const char *MSGCAT_GETS(int16_t set, int16_t number, const char *def) {
  const char *text = cat_gets(msgcat_current, set, number, def);
  // Compares pointers, not contents: on a miss cat_gets hands back def itself. With a null def
  // there is no format to check against, so the text is returned as found.
  if (text == def || def == nullptr) return text;
  return cvtf_checked_format(text, def);
}

extern "C" int MSGCAT_CLOSE(void) {
  if (msgcat_current != nullptr) cat_close(msgcat_current);
  // The catalog's memory is gone, so the pointer must not survive it; later fetches then give
  // their default text.
  msgcat_current = nullptr;
  return 0;
}

// ---- common ----------------------------------------------------------------------------------

MsgCatalog *cat_open(const char *name, uint16_t kind) {
  // A null or empty name gives null, and so does any kind other than file and image, including the
  // resource kind.
  if (name == nullptr || *name == 0) return nullptr;
  MsgCatalog *cat = nullptr;
  if (kind == MSGCAT_KIND_FILE)
    cat = cat_open_file(name);
  else if (kind == MSGCAT_KIND_IMAGE)
    cat = cat_open_image(name);
  if (cat != nullptr) cat->kind = kind;
  return cat;
}

const char *cat_gets(MsgCatalog *cat, int16_t set, int16_t number, const char *def) {
  if (cat == nullptr) return def;
  const char *text = nullptr;
  if (cat->kind == MSGCAT_KIND_FILE)
    text = cat_gets_file(cat, set, number);
  else if (cat->kind == MSGCAT_KIND_IMAGE || cat->kind == MSGCAT_KIND_RESOURCE)
    text = cat_gets_image(cat, set, number);
  // A missing set, a missing message and a failed read all end in def, so the caller cannot tell
  // them apart.
  return text != nullptr ? text : def;
}

int cat_close(MsgCatalog *cat) {
  if (cat == nullptr) return -1;
  switch (cat->kind) {
    case MSGCAT_KIND_FILE:
      return cat_close_file(cat);
    case MSGCAT_KIND_IMAGE:
      return cat_close_image(cat);
    case MSGCAT_KIND_RESOURCE:
      return cat_close_resource(cat);
    default:
      // An unknown kind is reported with -1 and the catalog is not freed.
      return -1;
  }
}

// Builds the search list by replacing each %L and %N. With no language and the name "app", "%L/%N"
// becomes "C/app", and "%%N" becomes "%app". The caller frees the result with mem_free.
char *cat_expand_nlspath(const char *nlspath, const char *lang, const char *name) {
  if (nlspath == nullptr) return nullptr;
  if (lang == nullptr || *lang == 0) lang = "C";
  if (name == nullptr) name = "";
  std::string out;
  for (const char *p = nlspath; *p != 0; p++) {
    // Looking at p[1] stays inside the string, because p[0] is not the final NUL.
    if (p[0] == '%' && p[1] == 'L') {
      out += lang;
      p++;
    } else if (p[0] == '%' && p[1] == 'N') {
      out += name;
      p++;
    } else {
      out += *p;  // a '%' before anything else stays, and the next character is scanned
    }
  }
  return mem_strdup(out.c_str());
}

char *cat_find_file(const char *name) {
  if (name == nullptr) return nullptr;
  // An absolute name, or any name when NLSPATH is not set, is returned as a copy without a search.
  // The callers free whichever path they get with mem_free.
  if (name[0] == '/') return mem_strdup(name);
  const char *nlspath = dll_getenv("NLSPATH");
  if (nlspath == nullptr) return mem_strdup(name);
  char *list = cat_expand_nlspath(nlspath, dll_getenv("LANG"), name);
  if (list == nullptr) return nullptr;
  char *path = srchpath(name, list);
  mem_free(list);
  return path;
}

int cat_check_header(const MsgCatHeader *h) {
  // The kind is not tested here; the file and image code each compare it with their own after this
  // check.
  return h != nullptr && h->magic1 == MSGCAT_MAGIC1 && h->magic2 == MSGCAT_MAGIC2 &&
                 h->version == MSGCAT_VERSION && h->reserved == 0
             ? 1
             : 0;
}

namespace {

// Set free_texts only when every text is a heap block of its own, as in file catalogs. Image texts
// point into the image and must not be freed one by one. The bucket heads and the retired list end
// up null, so a second call, as when an image that failed to parse is closed, finds nothing to
// free.
void free_set_chains(MsgCatalog *cat, bool free_texts) {
  for (MsgCatSet *&head : cat->sets) {
    while (head != nullptr) {
      MsgCatSet *set = head;
      head = set->next;
      for (MsgCatMsg *msg : set->chain) {
        while (msg != nullptr) {
          MsgCatMsg *next = msg->next;
          if (free_texts) mem_free(const_cast<char *>(msg->text));
          mem_free(msg);
          msg = next;
        }
      }
      mem_free(set->index);
      mem_free(set);
    }
  }
  // Replaced entries are no longer in any chain, so this list is the only way to reach them.
  while (cat->retired != nullptr) {
    MsgCatMsg *msg = cat->retired;
    cat->retired = msg->next;
    if (free_texts) mem_free(const_cast<char *>(msg->text));
    mem_free(msg);
  }
  cat->set_count = 0;
}

bool read_at(FILE *f, uint32_t offset, void *buf, size_t size) {
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return size == 0 || std::fread(buf, 1, size, f) == size;
}

}  // namespace

MsgCatSet *cat_find_set(MsgCatalog *cat, uint32_t set, int create) {
  if (cat == nullptr) return nullptr;
  // Chains ascend by number, so the walk stops at the first larger one. The mask picks a bucket
  // correctly only while the bucket count is a power of two.
  for (MsgCatSet *s = cat->sets[set & (MSGCAT_SET_BUCKETS - 1)]; s != nullptr && s->number <= set; s = s->next)
    if (s->number == set) return s;
  if (!create) return nullptr;
  MsgCatSet *s = static_cast<MsgCatSet *>(mem_calloc(1, sizeof(MsgCatSet)));
  if (s == nullptr) return nullptr;
  s->number = set;
  if (!cat_insert_set(cat, s)) {
    mem_free(s);
    return nullptr;
  }
  return s;
}

int cat_insert_set(MsgCatalog *cat, MsgCatSet *set) {
  MsgCatSet **link = &cat->sets[set->number & (MSGCAT_SET_BUCKETS - 1)];
  while (*link != nullptr && (*link)->number < set->number) link = &(*link)->next;
  // A number already present is refused and nothing is linked; the caller still owns its set and
  // has to free it.
  if (*link != nullptr && (*link)->number == set->number) return 0;
  set->next = *link;
  *link = set;
  cat->set_count++;
  return 1;
}

MsgCatMsg *cat_find_msg(MsgCatSet *set, uint32_t number) {
  if (set == nullptr) return nullptr;
  // Depends on the ascending order that cat_insert_msg keeps: an entry linked out of order would
  // be missed.
  for (MsgCatMsg *m = set->chain[number & (MSGCAT_MSG_BUCKETS - 1)]; m != nullptr && m->number <= number; m = m->next)
    if (m->number == number) return m;
  return nullptr;
}

MsgCatMsg *cat_new_msg(uint32_t set, uint32_t number, const char *text) {
  MsgCatMsg *m = static_cast<MsgCatMsg *>(mem_calloc(1, sizeof(MsgCatMsg)));
  if (m == nullptr) return nullptr;
  m->set = set;
  m->number = number;
  // Stores the pointer without copying, so the text must live as long as the message. When null is
  // returned the caller still has to free the text.
  m->text = text;
  m->length = static_cast<uint16_t>(text != nullptr ? std::strlen(text) : 0);
  return m;
}

// Links msg into the set it names, creating that set if needed. On 0 the caller keeps msg and its
// text; on 1 the catalog owns both. Pass a non-zero count only when set->count is meant to tally
// linked messages.
int cat_insert_msg(MsgCatalog *cat, MsgCatMsg *msg, int count) {
  MsgCatSet *set = cat_find_set(cat, msg->set, 1);
  if (set == nullptr) return 0;
  MsgCatMsg **link = &set->chain[msg->number & (MSGCAT_MSG_BUCKETS - 1)];
  while (*link != nullptr && (*link)->number < msg->number) link = &(*link)->next;
  if (*link != nullptr && (*link)->number == msg->number) {
    // The entry takes the new text. The old text may still be held by a caller, so it stays
    // alive on the retired list until the catalog is closed.
    MsgCatMsg *old = *link;
    const char *old_text = old->text;
    uint16_t old_length = old->length;
    // The two nodes swap texts. If 7 holds "a" and a new 7 brings "b", the linked node ends with
    // "b" and msg goes to the retired list with "a". The set's count does not change, as no number
    // was added.
    old->text = msg->text;
    old->length = msg->length;
    msg->text = old_text;
    msg->length = old_length;
    msg->next = cat->retired;
    cat->retired = msg;
    return 1;
  }
  msg->next = *link;
  *link = msg;
  if (count) set->count++;
  return 1;
}

// ---- kind 0: catalog files -------------------------------------------------------------------

MsgCatalog *cat_open_file(const char *name) {
  char *path = cat_find_file(name);
  if (path == nullptr) return nullptr;
  FILE *f = std::fopen(path, "rb");
  mem_free(path);
  if (f == nullptr) return nullptr;
  // Unbuffered: each index and text is read from the file when it is first asked for.
  std::setvbuf(f, nullptr, _IONBF, 0);
  uint8_t head[MSGCAT_HEADER_SIZE];
  MsgCatalog *cat = nullptr;
  // A short header or a failed check leaves cat null and falls through to the fclose at the end.
  if (std::fread(head, 1, sizeof head, f) == sizeof head) {
    MsgCatHeader h = msgcat_get_header(head);
    if (cat_check_header(&h) && h.kind == MSGCAT_KIND_FILE)
      cat = static_cast<MsgCatalog *>(mem_calloc(1, sizeof(MsgCatalog)));
    if (cat != nullptr) {
      cat->header = h;
      cat->kind = MSGCAT_KIND_FILE;
      cat->file = f;
      bool ok = true;
      for (uint16_t i = 0; ok && i < h.set_count; i++) {
        uint8_t raw[MSGCAT_SET_ENTRY_SIZE];
        ok = std::fread(raw, 1, sizeof raw, f) == sizeof raw;
        if (!ok) break;
        MsgCatSetEntry e = msgcat_get_set_entry(raw);
        // A set number that occurs twice in the table finds the set made earlier, so the later
        // entry's offset and count win and set_count grows only once.
        MsgCatSet *set = cat_find_set(cat, e.set, 1);
        ok = set != nullptr;
        if (!ok) break;
        mem_free_null(&set->index);
        set->index_offset = e.index_offset;
        set->count = e.count;
      }
      if (ok) return cat;
      // Freed by hand rather than through cat_close_file, which would close f as well; f is closed
      // once, below.
      free_set_chains(cat, true);
      mem_free(cat);
    }
  }
  std::fclose(f);
  return nullptr;
}

int cat_load_index(MsgCatalog *cat, MsgCatSet *set) {
  // A set without messages counts as loaded although its index stays null, so users of the index
  // have to check the pointer too.
  if (set->index != nullptr || set->count == 0) return 1;
  size_t size = static_cast<size_t>(set->count) * MSGCAT_INDEX_ENTRY_SIZE;
  if (size > MSGCAT_INDEX_MAX || cat->file == nullptr) return 0;
  uint8_t *raw = static_cast<uint8_t *>(mem_alloc(size));
  if (raw == nullptr) return 0;
  MsgCatIndexEntry *index = nullptr;
  if (read_at(cat->file, set->index_offset, raw, size))
    index = static_cast<MsgCatIndexEntry *>(mem_alloc(set->count * sizeof(MsgCatIndexEntry)));
  if (index != nullptr)
    for (uint16_t i = 0; i < set->count; i++) index[i] = msgcat_get_index_entry(raw + i * MSGCAT_INDEX_ENTRY_SIZE);
  mem_free(raw);
  // A failure stores null, which lets the next fetch try the index again.
  set->index = index;
  return index != nullptr ? 1 : 0;
}

MsgCatIndexEntry *cat_find_index_entry(MsgCatSet *set, uint32_t number) {
  if (set == nullptr || set->index == nullptr) return nullptr;
  // Scans in file order and the first match wins. Only the low 16 bits count, so a request for -1
  // (0xFFFFFFFF) also finds an entry stored as 0x0000FFFF.
  for (uint16_t i = 0; i < set->count; i++)
    if ((set->index[i].number & 0xFFFF) == (number & 0xFFFF)) return &set->index[i];
  return nullptr;
}

char *cat_read_text(FILE *file, MsgCatIndexEntry *entry) {
  if (file == nullptr || entry == nullptr || entry->text_offset == 0) return nullptr;
  // Added in size_t, so the greatest length, 65535, gives 65536 instead of wrapping to 0.
  size_t size = static_cast<size_t>(entry->length) + 1;
  char *text = static_cast<char *>(mem_alloc(size));
  if (text == nullptr) return nullptr;
  // The text must lie inside the file and end with its NUL.
  if (!read_at(file, entry->text_offset, text, size) || text[size - 1] != 0) {
    mem_free(text);
    return nullptr;
  }
  // Offset 0 marks an entry whose text has been taken; the catalog header lies there, so it cannot
  // be a text's place. A failed read returns earlier and keeps the offset for another try.
  entry->text_offset = 0;
  return text;
}

namespace {

// Reads the entry's text and links it as a message of the set; its text, or null.
const char *read_and_link(MsgCatalog *cat, MsgCatSet *set, MsgCatIndexEntry *entry) {
  char *text = cat_read_text(cat->file, entry);
  if (text == nullptr) return nullptr;
  MsgCatMsg *msg = cat_new_msg(set->number, entry->number, text);
  if (msg == nullptr) {
    mem_free(text);
    return nullptr;
  }
  // The length from the file replaces the strlen result, which would stop at a NUL inside the
  // text.
  msg->length = entry->length;
  // Passes 0 because set->count is the number of index entries here. Raising it would send the
  // loops over the index past the end of the array.
  if (!cat_insert_msg(cat, msg, 0)) {
    mem_free(text);
    mem_free(msg);
    return nullptr;
  }
  // Looked up again because, when the number was already linked, msg has gone to the retired list
  // with the old text.
  MsgCatMsg *linked = cat_find_msg(set, entry->number);
  return linked != nullptr ? linked->text : nullptr;
}

}  // namespace

const char *cat_gets_file(MsgCatalog *cat, int16_t set, int16_t number) {
  // Sign extension turns -1 into 0xFFFFFFFF, the form in which set and message numbers are then
  // compared.
  uint32_t set32 = static_cast<uint32_t>(static_cast<int32_t>(set));
  uint32_t num32 = static_cast<uint32_t>(static_cast<int32_t>(number));
  MsgCatSet *s = cat_find_set(cat, set32, 0);
  if (s == nullptr || !cat_load_index(cat, s)) return nullptr;
  if (MsgCatMsg *cached = cat_find_msg(s, num32)) return cached->text;
  MsgCatIndexEntry *entry = cat_find_index_entry(s, num32);
  if (entry == nullptr || entry->text_offset == 0) return nullptr;
  return read_and_link(cat, s, entry);
}

// Reads every text not yet taken and stops at the first failure. Messages linked up to then stay
// usable and are skipped by a later call.
int cat_preload(MsgCatalog *cat) {
  if (cat == nullptr || cat->kind != MSGCAT_KIND_FILE) return 0;
  for (MsgCatSet *head : cat->sets) {
    for (MsgCatSet *s = head; s != nullptr; s = s->next) {
      if (!cat_load_index(cat, s)) return 0;
      for (uint16_t i = 0; s->index != nullptr && i < s->count; i++) {
        if (s->index[i].text_offset == 0) continue;
        if (read_and_link(cat, s, &s->index[i]) == nullptr) return 0;
      }
    }
  }
  return 1;
}

int cat_close_file(MsgCatalog *cat) {
  if (cat == nullptr) return -1;
  if (cat->file != nullptr) std::fclose(cat->file);
  free_set_chains(cat, true);
  mem_free(cat);
  return 0;
}

// ---- kind 1: catalog images ------------------------------------------------------------------

MsgCatalog *cat_open_image(const char *name) {
  char *path = cat_find_file(name);
  if (path == nullptr) return nullptr;
  FILE *f = std::fopen(path, "rb");
  long size = -1;
  if (f != nullptr) {
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
  }
  // size is still -1 when the file could not be opened or measured, so this test refuses that case
  // as well. The lower bound also lets cat_load_image decode a header without checking the size
  // again.
  if (size < static_cast<long>(MSGCAT_HEADER_SIZE) || size > static_cast<long>(MSGCAT_IMAGE_MAX)) {
    mem_free(path);
    return nullptr;
  }
  MsgCatalog *cat = static_cast<MsgCatalog *>(mem_calloc(1, sizeof(MsgCatalog)));
  if (cat == nullptr) {
    mem_free(path);
    return nullptr;
  }
  cat->kind = MSGCAT_KIND_IMAGE;
  // The catalog takes over the path, which cat_load_image needs for the first fetch.
  cat->image_path = path;
  cat->image_size = static_cast<uint32_t>(size);
  return cat;
}

int cat_load_image(MsgCatalog *cat) {
  if (cat->image_path == nullptr) return 0;
  FILE *f = std::fopen(cat->image_path, "rb");
  if (f == nullptr) return 0;  // tried again on the next fetch
  uint8_t *image = static_cast<uint8_t *>(mem_calloc(1, cat->image_size));
  if (image == nullptr) {
    std::fclose(f);
    return 0;
  }
  size_t got = std::fread(image, 1, cat->image_size, f);
  std::fclose(f);
  // From here on the load is final: the path is dropped and image is set, so a faulty image is
  // marked bad instead of being read again on each fetch.
  mem_free_null(&cat->image_path);
  cat->image = image;
  // Decoding before the length check is possible because the buffer was zeroed and holds at least
  // a header, even after a short read.
  cat->header = msgcat_get_header(image);
  if (got != cat->image_size || !cat_check_header(&cat->header) || cat->header.kind != MSGCAT_KIND_IMAGE) {
    cat->image_bad = 1;
    return 0;
  }
  if (!cat_parse_image(cat)) {
    // Removes the sets linked before the fault. The image buffer itself remains until the catalog
    // is closed.
    free_set_chains(cat, false);
    cat->image_bad = 1;
    return 0;
  }
  return 1;
}

int cat_parse_image(MsgCatalog *cat) {
  cat->set_count = 0;
  size_t pos = MSGCAT_HEADER_SIZE;
  for (uint16_t i = 0; i < cat->header.set_count; i++) {
    if (pos + MSGCAT_IMAGE_SET_SIZE > cat->image_size) return 0;
    MsgCatImageSetHead head = msgcat_get_image_set(cat->image + pos);
    MsgCatSet *set = static_cast<MsgCatSet *>(mem_calloc(1, sizeof(MsgCatSet)));
    if (set == nullptr) return 0;
    set->number = head.set;
    set->count = head.count;
    // A repeated set number makes the whole image invalid. That includes a set already created by
    // an earlier message that named it.
    if (!cat_insert_set(cat, set)) {
      mem_free(set);
      return 0;
    }
    pos += MSGCAT_IMAGE_SET_SIZE;
    if (!cat_parse_image_set(cat, set, &pos)) return 0;
  }
  return 1;
}

int cat_parse_image_set(MsgCatalog *cat, MsgCatSet *set, size_t *pos) {
  uint16_t count = set->count;
  // The declared count only drives the loop. The field restarts at 0 and cat_insert_msg raises it
  // for each new number, so a repeated message is not counted twice.
  set->count = 0;
  for (uint16_t i = 0; i < count; i++) {
    size_t p = *pos;
    if (p + MSGCAT_IMAGE_MSG_HEAD_SIZE > cat->image_size) return 0;
    MsgCatImageMsgHead head = msgcat_get_image_msg(cat->image + p);
    size_t text_at = p + MSGCAT_IMAGE_MSG_HEAD_SIZE;
    // The text and its NUL must lie inside the image.
    if (text_at + head.length + 1 > cat->image_size || cat->image[text_at + head.length] != 0) return 0;
    MsgCatMsg *msg = static_cast<MsgCatMsg *>(mem_calloc(1, sizeof(MsgCatMsg)));
    if (msg == nullptr) return 0;
    msg->set = head.set;
    msg->number = head.number;
    msg->length = head.length;
    // Points into the image, so the image buffer must outlive the message.
    msg->text = reinterpret_cast<const char *>(cat->image + text_at);
    if (!cat_insert_msg(cat, msg, 1)) {
      mem_free(msg);
      return 0;
    }
    *pos = text_at + head.length + 1 + msgcat_image_padding(head.length);
  }
  // Padding after the last message may carry the position past the image's end; that matters only
  // if another record follows, whose own size check then fails.
  return 1;
}

const char *cat_gets_image(MsgCatalog *cat, int16_t set, int16_t number) {
  // The image is loaded by the first fetch. Resource catalogs skip this step and are searched
  // through their chains alone.
  if (cat->kind == MSGCAT_KIND_IMAGE && cat->image == nullptr && !cat_load_image(cat)) return nullptr;
  if (cat->image_bad) return nullptr;
  uint32_t set32 = static_cast<uint32_t>(static_cast<int32_t>(set));
  uint32_t num32 = static_cast<uint32_t>(static_cast<int32_t>(number));
  // A missing set gives null, which cat_find_msg accepts, so both kinds of miss end in the same
  // null result.
  MsgCatMsg *msg = cat_find_msg(cat_find_set(cat, set32, 0), num32);
  return msg != nullptr ? msg->text : nullptr;
}

int cat_close_image(MsgCatalog *cat) {
  if (cat == nullptr) return -1;
  // The chains go before the image, whose bytes their texts point to. At most one of path and
  // image is set, as loading drops the path.
  free_set_chains(cat, false);
  mem_free(cat->image_path);
  mem_free(cat->image);
  mem_free(cat);
  return 0;
}

// ---- kind 2: resources -----------------------------------------------------------------------

// Nothing on this system opens a resource catalog, so one holds only its chains.
int cat_close_resource(MsgCatalog *cat) {
  if (cat == nullptr) return -1;
  // Passes false, so any texts in the chains are left alone and only the nodes and sets are freed.
  free_set_chains(cat, false);
  mem_free(cat);
  return 0;
}
