// Test-side reader and checker of database files (see decoder.h).
#include "decoder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "recdb.h"

namespace dbtest {

// Reads database files straight from their bytes and reports what breaks the format. load follows
// the file names from header to header and fills a Db; its page and rec turn page numbers and
// dbkeys into bytes, and check and index_tree build on them to test pages, chains and index nodes.
// Problems are collected as messages instead of ending the run, so one pass can report several.
// Page numbers count from 1 and a dbkey is (page - 1) * S + slot; page links hold dbkeys, while
// the bucket directory holds page numbers. DbTest gives tests a fresh directory and settings.
uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t *p) {
  // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted by
  // 24 would not fit a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Sums the key's little-endian 4-byte words, each divided by and multiplied with its position from
// 1, wrapping at 32 bits. The key "a" is the one word 97, so h is 97 + 97 = 194 and with b = 10
// the bucket is 4. Bytes past 256 do not count, a last partial word is padded with zeros, and b
// must not be 0.
uint32_t hash(const std::string &key, uint32_t b) {
  unsigned char buf[256] = {};
  size_t l = key.size() > 256 ? 256 : key.size();
  memcpy(buf, key.data(), l);
  uint32_t h = 0;
  for (size_t i = 0; i < (l + 3) / 4; ++i) {
    uint32_t w = rd32(buf + 4 * i);
    h += w / static_cast<uint32_t>(i + 1) + w * static_cast<uint32_t>(i + 1);
  }
  return h % b;
}

static bool read_file(const std::string &name, std::vector<uint8_t> *out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool load(const std::string &base, Db *db, std::string *err) {
  std::string name = base + ".mdb";
  std::string dir = std::filesystem::path(base).parent_path().string();
  while (!name.empty()) {
    FileImage f;
    f.name = name;
    // The fixed header fields reach up to the magic byte at 286, so a shorter file is turned away
    // before any of them is read.
    if (!read_file(name, &f.bytes) || f.bytes.size() < 288) {
      *err = "cannot read " + name;
      return false;
    }
    const uint8_t *h = f.bytes.data();
    f.first_dbkey = rd32(h);
    f.last_dbkey = rd32(h + 4);
    f.planned = rd32(h + 8);
    f.dir_bytes = rd32(h + 12);
    f.free_head = rd32(h + 16);
    f.reserved20 = rd32(h + 20);
    f.code = rd16(h + 24);
    f.page_size = rd16(h + 26);
    f.slots = rd16(h + 28);
    // The name field may fill its 256 bytes without a NUL, hence the bounded length. An empty name
    // ends the file chain.
    f.next_file = std::string(reinterpret_cast<const char *>(h + 30), strnlen(reinterpret_cast<const char *>(h + 30), 256));
    f.magic = h[286];
    if (f.page_size < 400 || f.slots == 0) {
      *err = "bad page size or slots in " + name;
      return false;
    }
    // One page size is taken off for the header, and the directory lies between header and data
    // pages. With 512-byte pages, a 40-byte directory and a file of 2088 bytes this is 2048 / 512
    // - 1 = 3; a partial page at the end is not counted.
    f.pages = static_cast<uint32_t>((f.bytes.size() - f.dir_bytes) / f.page_size - 1);
    name = f.next_file;
    if (!name.empty() && name[0] != '/') name = name;  // names are used exactly as stored
    db->files.push_back(std::move(f));
  }
  (void)dir;
  const FileImage &f0 = db->files[0];
  db->P = f0.page_size;
  db->S = f0.slots;
  db->B = f0.dir_bytes / 4;
  // The directory of the first file serves the whole database: 4 bytes for each bucket, directly
  // after the header page.
  for (uint32_t b = 0; b < db->B; ++b) db->directory.push_back(rd32(f0.bytes.data() + db->P + 4 * b));
  return true;
}

// Finds the file that covers the page and skips its header and directory. With S = 8, P = 512 and
// a 40-byte directory, page 3 starts at dbkey 16, p is 3 and the offset is 3 * 512 + 40 = 1576.
// The pointer goes into the file's byte vector and lives only as long as that does.
const uint8_t *Db::page(uint32_t g) const {
  if (g == 0) return nullptr;
  uint32_t first = (g - 1) * S;
  for (const FileImage &f : files) {
    if (first < f.first_dbkey) continue;
    uint32_t p = (first - f.first_dbkey) / S + 1;
    if (p > f.pages) continue;
    return f.bytes.data() + static_cast<size_t>(p) * P + f.dir_bytes;
  }
  return nullptr;
}

uint32_t Db::total_pages() const {
  uint32_t n = 0;
  // Assigned, not added: first_dbkey / S already counts the pages of the files before, so the last
  // file gives the total. Ten pages at S = 8 followed by a file of five give 80 / 8 + 5 = 15.
  for (const FileImage &f : files) n = f.first_dbkey / S + f.pages;
  return n;
}

// Splits the dbkey into page and slot and copies the record piece found there. The slot table
// grows down from the page's end, below a 4-byte field: with S = 8, dbkey 19 is slot 3 of page 3
// and its offset is kept at P - 12. An offset of 0 marks an empty slot. The sign of length is a
// flag, so the size is its absolute value and callers see the sign unchanged.
bool Db::rec(uint32_t dbkey, Rec *out) const {
  const uint8_t *pg = page(dbkey / S + 1);
  if (!pg) return false;
  uint32_t s = dbkey % S;
  if (s >= rd32(pg + 12)) return false;
  uint16_t off = rd16(pg + P - 6 - 2 * s);
  if (off == 0 || off + 12u > P) return false;
  const uint8_t *r = pg + off;
  out->dbkey = dbkey;
  out->length = static_cast<int16_t>(rd16(r));
  out->type = static_cast<int16_t>(rd16(r + 2));
  out->data_length = static_cast<int16_t>(rd16(r + 4));
  out->cont = rd32(r + 8);
  int len = out->length < 0 ? -out->length : out->length;
  if (len < 12 || off + static_cast<uint32_t>(len) > P) return false;
  out->bytes.assign(r, r + len);
  return true;
}

std::vector<std::string> check(const Db &db, std::map<std::string, uint32_t> *keys,
                               std::vector<uint32_t> *free_pages) {
  std::vector<std::string> bad;
  auto fail = [&](const std::string &s) { bad.push_back(s); };
  const uint32_t P = db.P, S = db.S;
  const FileImage &f0 = db.files[0];
  if (f0.magic != 0xDB || f0.code != 20) fail("first header magic/code");
  if (f0.first_dbkey != 0) fail("first file first_dbkey");
  for (size_t i = 1; i < db.files.size(); ++i) {
    const FileImage &f = db.files[i], &prev = db.files[i - 1];
    if (f.dir_bytes != 0 || f.free_head != 0) fail("extension header fields");
    if (f.first_dbkey != prev.first_dbkey + prev.pages * S) fail("extension first_dbkey");
    if (f.page_size != P || f.slots != S) fail("extension page size");
  }
  // Free chain.
  std::set<uint32_t> free_set;
  if (f0.free_head) {
    // Links may name any slot of a page; taking off the remainder gives the page's first dbkey, so
    // pages compare equal.
    uint32_t a = f0.free_head - f0.free_head % S, prev = 0;
    for (uint32_t n = 0; n <= db.total_pages(); ++n) {
      const uint8_t *pg = db.page(a / S + 1);
      if (!pg) {
        fail("free chain leaves the files");
        break;
      }
      if (!free_set.insert(a).second) {
        uint32_t head = f0.free_head - f0.free_head % S;
        if (a != head) {
          fail("free chain not circular");
        } else {
          // Back at the head, prev is the last page of the circle, and the head's backward link
          // must name it. A single free page links to itself both ways and passes with prev equal
          // to the head.
          const uint8_t *hp = db.page(head / S + 1);
          if (rd32(hp + 16) - rd32(hp + 16) % S != prev) fail("free_prev of the head mismatch");
        }
        break;
      }
      if (rd32(pg + 16) == 0) fail("free chain runs into a page in use");
      uint32_t fp = rd32(pg + 16) - rd32(pg + 16) % S, fn = rd32(pg + 20) - rd32(pg + 20) % S;
      // The head is visited with prev 0, so its backward link is tested only when the circle
      // closes.
      if (prev && fp != prev) fail("free_prev mismatch");
      prev = a;
      a = fn;
    }
    if (free_pages) free_pages->assign(free_set.begin(), free_set.end());
  }
  // Page invariants.
  for (uint32_t g = 1; g <= db.total_pages(); ++g) {
    const uint8_t *pg = db.page(g);
    if (!pg) continue;
    std::string at = "page " + std::to_string(g) + ": ";
    if (pg[4] != 0xDB) {
      fail(at + "magic");
      continue;
    }
    if (rd32(pg) != (g - 1) * S) fail(at + "written with another first dbkey");
    uint16_t fo = rd16(pg + 6);
    int16_t fb = static_cast<int16_t>(rd16(pg + 8));
    uint32_t sc = rd32(pg + 12);
    if (fo == 0) continue;
    if (sc > S) fail(at + "slot_count above S");
    // The lowest byte of the slot table. With P = 512 and three slots it is 502, so the free
    // offset must lie between 24, the end of the page header, and 502.
    uint32_t slot_low = P - 4 - 2 * sc;
    if (fo < 24 || fo > slot_low) fail(at + "free_offset outside the gap");
    // free_bytes may be smaller than the gap, but never larger.
    if (fb < 0 || static_cast<uint32_t>(fb) > slot_low - fo) fail(at + "free_bytes exceeds the gap");
    bool is_free = free_set.count((g - 1) * S) != 0;
    if (!is_free && rd32(pg + 16) != 0) fail(at + "page in use with free_prev");
    // The last 4 bytes serve two uses: 1 or 2 marks an index node, and on a bucket page they are
    // the dbkey link to the next page.
    uint32_t kind = rd32(pg + P - 4);
    if (kind == 1 || kind == 2) continue;  // index node: checked by index_tree
    for (uint32_t i = 0; i < sc && i < S; ++i) {
      uint16_t off = rd16(pg + P - 6 - 2 * i);
      if (!off) continue;
      int16_t len = static_cast<int16_t>(rd16(pg + off));
      int l = len < 0 ? -len : len;
      if (off < 24 || off + l > static_cast<int>(fo) || l < 12) fail(at + "record outside the record area");
    }
  }
  // Root dictionary record.
  Rec root;
  if (!db.rec(0, &root) || root.type != 3 || root.data_length != 0)
    fail("root dictionary record at dbkey 0");
  // Bucket chains: pages per bucket.
  std::vector<std::set<uint32_t>> chains(db.B);
  for (uint32_t b = 0; b < db.B; ++b) {
    // The directory entry is already a page number, with 0 for an empty bucket, while the links
    // that follow are dbkeys. With S = 8 a link of 40 leads to page 6.
    uint32_t g = db.directory[b], before = 0;
    for (uint32_t n = 0; g && n <= db.total_pages(); ++n) {
      const uint8_t *pg = db.page(g);
      if (!pg) {
        fail("bucket " + std::to_string(b) + " chain leaves the files");
        break;
      }
      if (!chains[b].insert(g).second) {
        fail("bucket " + std::to_string(b) + " chain runs in a circle");
        break;
      }
      // The first page of a chain has no predecessor; a later page names the page before it
      // (checked with the links below) by a dbkey that is not 0: 0 marks a chain's first page,
      // which is never freed. Only with one slot per page is page 1 named by dbkey 0.
      uint32_t prev = rd32(pg + 20);
      std::string at = "bucket " + std::to_string(b) + " page " + std::to_string(g) + ": ";
      if (n == 0 && prev != 0) fail(at + "first page of the chain has a predecessor");
      if (n > 0 && prev == 0 && before == 1 && S > 1)
        fail(at + "prev_page 0 names page 1 as a chain's first page");
      before = g;
      uint32_t next = rd32(pg + P - 4);
      g = next ? next / S + 1 : 0;
    }
  }
  // Chain links: a page's successor names it as predecessor; no free page is on a chain.
  std::set<uint32_t> on_chains;
  for (const auto &c : chains) on_chains.insert(c.begin(), c.end());
  // The field at offset 20 is the forward link of a free page but the predecessor of a chained
  // page, so a page must not be in both sets.
  for (uint32_t g : on_chains) {
    const uint8_t *pg = db.page(g);
    if (free_set.count((g - 1) * S)) fail("free page " + std::to_string(g) + " on a bucket chain");
    uint32_t next = rd32(pg + P - 4);
    if (!next || next == 1 || next == 2) continue;
    const uint8_t *np = db.page(next / S + 1);
    if (np && rd32(np + 20) / S + 1 != g)
      fail("page " + std::to_string(next / S + 1) + " names page " + std::to_string(rd32(np + 20) / S + 1) +
           " as predecessor instead of " + std::to_string(g));
  }
  // Every live keyed record lies on the chain of its key's bucket.
  for (uint32_t g = 1; g <= db.total_pages(); ++g) {
    const uint8_t *pg = db.page(g);
    if (!pg || pg[4] != 0xDB || rd16(pg + 6) == 0) continue;
    if (free_set.count((g - 1) * S)) continue;
    uint32_t next = rd32(pg + P - 4);
    if (next == 1 || next == 2) continue;  // index page
    uint32_t sc = rd32(pg + 12);
    for (uint32_t i = 0; i < sc && i < S; ++i) {
      Rec r;
      // Continuation pieces have a negative length and are reached from their first piece below;
      // dictionary records of type 3 are on no bucket chain.
      if (!db.rec((g - 1) * S + i, &r) || r.length < 0 || r.type == 3) continue;
      std::vector<uint8_t> body(r.bytes.begin() + 12, r.bytes.end());
      // A long key can run on into later pieces, so they are joined before the NUL is looked for.
      // The limit of 1000 pieces ends links that run in a circle.
      for (uint32_t c = r.cont, n = 0; c && n < 1000; ++n) {
        Rec p;
        if (!db.rec(c, &p)) {
          fail("missing continuation " + std::to_string(c));
          break;
        }
        // A negative piece with data_length 0 holds no more key or data bytes, so the joining
        // stops before it.
        if (p.length < 0 && p.data_length == 0) break;
        body.insert(body.end(), p.bytes.begin() + 12, p.bytes.end());
        c = p.cont;
      }
      std::string key(reinterpret_cast<const char *>(body.data()), strnlen(reinterpret_cast<const char *>(body.data()), body.size()));
      uint32_t b = hash(key, db.B);
      if (!chains[b].count(g)) fail("record " + key + " not on its bucket's chain");
      // When a key occurs more than once, the record with the highest dbkey stays in the map.
      if (keys) (*keys)[key] = (g - 1) * S + i;
    }
  }
  return bad;
}

void DbTest::SetUp() {
  // mkdtemp writes the final name over the X characters, so the template must be a writable array.
  char tmpl[] = "/tmp/recdbXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  db_settings = DbSettings{};
  db_state = 0;
  // Values set in the shell that starts the tests must not reach the library.
  for (const char *v : {"PAGESIZE", "FILLFACTOR", "LINKTUNE", "BUFFERCOUNT", "ZQIOCNT"}) unsetenv(v);
  db_setindexmode(0);
  db_iolog_forget();
}

void DbTest::TearDown() {
  db_settings = DbSettings{};
  db_iolog_forget();
  // Runs after a failed assertion too, so a test that stops early still leaves no files behind.
  std::filesystem::remove_all(dir_);
}

// Builds the piece in a zeroed buffer, so the NUL after the key, the continuation link and the
// entries need no writes. Key "a", data "1" and one entry give 12 + 1 + 1 + 1 + 8 = 23 bytes with
// the data at 14. The total must fit the signed 16-bit length field.
std::vector<uint8_t> keyed(const std::string &key, int16_t type, const std::string &data,
                           int entries) {
  size_t n = 12 + key.size() + 1 + data.size() + 8 * entries;
  std::vector<uint8_t> r(n, 0);
  auto w16 = [&](size_t o, int v) {
    r[o] = static_cast<uint8_t>(v);
    r[o + 1] = static_cast<uint8_t>(v >> 8);
  };
  w16(0, static_cast<int>(n));
  w16(2, type);
  w16(4, static_cast<int>(data.size()));
  memcpy(r.data() + 12, key.data(), key.size());
  memcpy(r.data() + 13 + key.size(), data.data(), data.size());
  return r;
}

}  // namespace dbtest

namespace dbtest {

namespace {

// An index node taken apart. In a leaf, recs runs parallel to keys; in an inner node, child and
// count have one element more than keys. ok says that the layout could be read to its end, not
// that it had no problems.
struct NodeView {
  bool ok = false, leaf = false;
  std::vector<std::string> keys;
  std::vector<std::vector<uint32_t>> recs;  // leaf: record dbkeys of each entry
  std::vector<uint32_t> child, count;       // inner: children and counts, trailer last
  uint32_t next = 0;                        // leaf: next leaf
};

NodeView read_node(const Db &db, uint32_t k, std::vector<std::string> *bad) {
  NodeView v;
  const uint32_t P = db.P, S = db.S;
  std::string at = "node " + std::to_string(k) + ": ";
  // Nodes are named by the first dbkey of their page, so a key with a slot part is refused.
  const uint8_t *pg = k % S ? nullptr : db.page(k / S + 1);
  if (!pg) {
    bad->push_back(at + "not a page");
    return v;
  }
  uint32_t kind = rd32(pg + P - 4);
  if (pg[4] != 0xDB || (kind != 1 && kind != 2)) {
    bad->push_back(at + "not an index node");
    return v;
  }
  v.leaf = kind == 1;
  uint16_t fo = rd16(pg + 6);
  int16_t fb = static_cast<int16_t>(rd16(pg + 8));
  uint32_t n = rd32(pg + 12);
  if (n > S || fo < 24 || fo > P - 4 - 2 * n) {
    bad->push_back(at + "slot count or free offset out of range");
    return v;
  }
  // A leaf's trailer is the 4-byte link to the next leaf, left out while nothing has been written
  // after the page header; an inner node's trailer is its last child and count.
  size_t trailer = v.leaf ? (fo == 24 ? 0 : 4) : 8;
  if (v.leaf && n && trailer == 0) bad->push_back(at + "leaf entries without trailer");
  if (!v.leaf && n == 0) bad->push_back(at + "inner node without entries");
  size_t pos = 24, used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t s = static_cast<int16_t>(rd16(pg + P - 6 - 2 * i));
    // A negative slot marks a leaf entry whose key has several records; the offset is its absolute
    // value.
    bool chain = s < 0;
    size_t off = static_cast<size_t>(chain ? -s : s);
    if (!v.leaf && chain) bad->push_back(at + "negative slot in an inner node");
    if (off != pos) {
      bad->push_back(at + "entry " + std::to_string(i) + " not packed in slot order");
      return v;
    }
    size_t ko = off + (chain ? 6 : 8);
    size_t kl = strnlen(reinterpret_cast<const char *>(pg + ko), fo - ko);
    std::string key(reinterpret_cast<const char *>(pg + ko), kl);
    size_t len;
    std::vector<uint32_t> recs;
    if (chain) {
      uint16_t r = rd16(pg + off);
      if (r < 2) bad->push_back(at + "chain of fewer than two records");
      if (rd32(pg + off + 2) != 1) bad->push_back(at + "chain count not 1");
      for (uint16_t j = 0; j < r; ++j) recs.push_back(rd32(pg + ko + kl + 1 + 4 * j));
      // Two bytes for the number of records, four for the count, the key with its NUL, then the
      // dbkeys. Key "ab" with three records takes 2 + 7 + 12 = 21 bytes; a plain entry for it
      // takes 11.
      len = kl + 7 + 4 * static_cast<size_t>(r);
    } else {
      len = kl + 9;
      if (v.leaf) {
        recs.push_back(rd32(pg + off));
        if (rd32(pg + off + 4) != 1) bad->push_back(at + "leaf entry count not 1");
      } else {
        v.child.push_back(rd32(pg + off));
        v.count.push_back(rd32(pg + off + 4));
      }
    }
    v.keys.push_back(key);
    if (v.leaf) v.recs.push_back(recs);
    pos += len;
    used += len + 2;
  }
  if (pos + trailer != fo) bad->push_back(at + "free offset does not follow the entries");
  // Page header and kind field take 28 bytes, and used includes 2 slot bytes for each entry. A
  // leaf with P = 512 and one plain entry "ab" has 512 - 28 - 13 - 4 = 467 left.
  if (fb != static_cast<int>(P - 28 - used - trailer)) bad->push_back(at + "free bytes do not add up");
  if (v.leaf) {
    v.next = trailer ? rd32(pg + pos) : 0;
  } else {
    v.child.push_back(rd32(pg + pos));
    v.count.push_back(rd32(pg + pos + 4));
  }
  // Equal neighbours are reported as well: records that share a key belong in one chain entry.
  for (size_t i = 1; i < v.keys.size(); ++i)
    if (!(v.keys[i - 1] < v.keys[i])) bad->push_back(at + "keys out of order");
  v.ok = true;
  return v;
}

// Walks a subtree: checks its keys against the bounds (lo <= key < hi) and returns its key count.
uint32_t subtree(const Db &db, uint32_t k, const std::string *lo, const std::string *hi, int depth,
                 IndexTree *t, std::vector<uint32_t> *leaves) {
  // Child links that run in a circle would otherwise recurse without end.
  if (depth > 64) {
    t->problems.push_back("tree deeper than 64 levels");
    return 0;
  }
  NodeView v = read_node(db, k, &t->problems);
  if (!v.ok) return 0;
  if (static_cast<uint32_t>(depth + 1) > t->height) t->height = depth + 1;
  for (const std::string &key : v.keys)
    if ((lo && key < *lo) || (hi && !(key < *hi)))
      t->problems.push_back("key " + key + " outside its separators in node " + std::to_string(k));
  if (v.leaf) {
    // Children are visited left to right, so leaves ends up in the order the leaf chain should
    // have.
    leaves->push_back(k);
    return static_cast<uint32_t>(v.keys.size());
  }
  t->inner++;
  uint32_t sum = 0;
  for (size_t i = 0; i < v.child.size(); ++i) {
    // Separators "g" and "p" give three children: below "g", from "g" up to but not including "p",
    // and from "p" on. The outer two take the bounds passed in.
    const std::string *clo = i == 0 ? lo : &v.keys[i - 1];
    const std::string *chi = i < v.keys.size() ? &v.keys[i] : hi;
    uint32_t c = subtree(db, v.child[i], clo, chi, depth + 1, t, leaves);
    if (c != v.count[i])
      t->problems.push_back("node " + std::to_string(k) + " holds count " + std::to_string(v.count[i]) +
                            " for a child of " + std::to_string(c) + " keys");
    // Adding the stored count, not the walked one, keeps a wrong count from being reported again
    // by each level above.
    sum += v.count[i];
  }
  return sum;
}

}  // namespace

// Takes the root from bytes 16 to 19 of the record's data, which begins after the key's NUL. For a
// key "T" the NUL is at 13, the data at 14 and the root at 30. A missing NUL, short data or a
// record of another type gives 0.
uint32_t index_root(const Db &db, uint32_t dict) {
  Rec r;
  if (!db.rec(dict, &r) || r.type != 1) return 0;
  size_t nul = 12;
  while (nul < r.bytes.size() && r.bytes[nul]) ++nul;
  if (nul + 1 + 20 > r.bytes.size()) return 0;
  return rd32(r.bytes.data() + nul + 1 + 16);
}

// Reads the tree twice, from the root down and then along the leaf links, and compares the two
// leaf orders. A layout problem in a leaf can therefore appear twice in problems. Root 0 is an
// empty tree without problems.
IndexTree index_tree(const Db &db, uint32_t root) {
  IndexTree t;
  if (root == 0) return t;
  std::vector<uint32_t> by_tree;
  t.root_count = subtree(db, root, nullptr, nullptr, 0, &t, &by_tree);
  if (by_tree.empty()) return t;
  // The leaf chain from the leftmost leaf.
  std::vector<uint32_t> by_chain;
  std::set<uint32_t> seen;
  for (uint32_t k = by_tree.front(); k;) {
    if (!seen.insert(k).second) {
      t.problems.push_back("leaf chain runs in a circle");
      break;
    }
    NodeView v = read_node(db, k, &t.problems);
    if (!v.ok || !v.leaf) {
      t.problems.push_back("leaf chain reaches a node that is not a leaf");
      break;
    }
    by_chain.push_back(k);
    t.leaves++;
    if (v.keys.empty()) t.empty_leaves++;
    for (size_t i = 0; i < v.keys.size(); ++i) {
      // keys holds all leaves read so far, so this also compares the first key of a leaf with the
      // last key before it.
      if (!t.keys.empty() && !(t.keys.back().first < v.keys[i]))
        t.problems.push_back("leaf chain out of key order at " + v.keys[i]);
      t.keys.emplace_back(v.keys[i], v.recs[i]);
    }
    k = v.next;
  }
  if (by_chain != by_tree) t.problems.push_back("leaf chain differs from the leaves of the tree");
  return t;
}

}  // namespace dbtest
