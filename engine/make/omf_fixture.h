// Test-side writers of the containers the footprint and member-time tests read: OMF records,
// object modules and Microsoft-format libraries, ARC archives and version-control archives,
// plus small file helpers.
#ifndef TEV_ENGINE_MAKE_OMF_FIXTURE_H
#define TEV_ENGINE_MAKE_OMF_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/make/omf.h"

namespace omf_test {

using Bytes = std::vector<uint8_t>;

inline Bytes record(uint8_t type, const Bytes &content) {
  // The length counts the checksum byte, hence the + 1: one content byte 0 under type 0x8A gives
  // 8A 02 00 00 74. The content can have at most 65534 bytes.
  uint16_t len = static_cast<uint16_t>(content.size() + 1);
  Bytes r = {type, static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)};
  r.insert(r.end(), content.begin(), content.end());
  unsigned sum = 0;
  for (uint8_t b : r) sum += b;
  r.push_back(static_cast<uint8_t>(-static_cast<int>(sum & 0xFF)));
  return r;
}

inline Bytes lp(const std::string &s) {
  Bytes b = {static_cast<uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

inline void add(Bytes *to, const Bytes &b) { to->insert(to->end(), b.begin(), b.end()); }

// An object module: THEADR, a translator comment, LNAMES, SEGDEF, LEDATA, MODEND.
inline Bytes object(const std::string &name, const Bytes &extra_after_header = {}) {
  Bytes o = record(0x80, lp(name));
  add(&o, extra_after_header);
  add(&o, record(0x88, {0x00, 0x00, 't', 'e', 's', 't'}));
  add(&o, record(0x96, lp("CODE")));
  add(&o, record(0x98, {0x60, 0x04, 0x00, 0x01, 0x01, 0x01}));
  add(&o, record(0xA0, {0x01, 0x00, 0x00, 0x90, 0x90, 0x90, 0xC3}));
  add(&o, record(0x8A, {0x00}));
  return o;
}

inline void put16(Bytes *b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v & 0xFF);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A Microsoft-format library of the modules (dictionary names "NAME!"), page size and
// dictionary block count as given; entries are placed by the dictionary hash.
inline Bytes library(const std::vector<std::pair<std::string, Bytes>> &modules, uint16_t page,
                     uint16_t blocks) {
  // The header record fills the whole first page, so its length is page - 3 and the reader's
  // length + 3 gives the page size back. The page needs room for the 9 bytes of header fields.
  Bytes lib(page, 0);
  lib[0] = 0xF0;
  put16(&lib, 1, static_cast<uint16_t>(page - 3));
  std::vector<uint16_t> pages;
  for (const auto &m : modules) {
    // Modules start on page boundaries because the dictionary gives their place as a page number
    // alone: with page 16, a module at offset 64 is page 4.
    lib.resize((lib.size() + page - 1) / page * page, 0);
    pages.push_back(static_cast<uint16_t>(lib.size() / page));
    add(&lib, m.second);
  }
  lib.resize((lib.size() + page - 1) / page * page, 0);
  add(&lib, record(0xF1, {}));
  lib.resize((lib.size() + 511) / 512 * 512, 0);
  uint32_t dict = static_cast<uint32_t>(lib.size());
  for (int i = 0; i < 4; ++i) lib[3 + i] = static_cast<uint8_t>(dict >> (8 * i));
  put16(&lib, 7, blocks);
  Bytes d(512u * blocks, 0);
  // 38 is the first even offset past the 37 buckets and the flag byte. Offsets must be even
  // because a bucket stores half of them.
  std::vector<int> next_free(blocks, 38);
  // A block count that the reader rejects still goes into the header and sizes the dictionary;
  // placement then uses block 0 alone.
  uint16_t hash_blocks = OmfValidBlockCount(blocks) ? blocks : 1;
  for (size_t k = 0; k < modules.size(); ++k) {
    std::string base = modules[k].first;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    Bytes key = lp(base + "!");
    uint16_t h[4];
    OmfDictHash(key.data(), hash_blocks, h);
    uint16_t blk = h[0];
    bool placed = false;
    for (int tries = 0; tries < hash_blocks && !placed; ++tries) {
      uint8_t *b = d.data() + 512u * blk;
      uint16_t bucket = h[2];
      int off = next_free[blk];
      bool room = b[37] != 0xFF && off + static_cast<int>(key.size()) + 2 <= 512;
      // Steps through the buckets in the order FindLibraryModule probes them. 37 tries reach each
      // bucket, as 37 is prime and OmfDictHash makes h[3] at least 1.
      for (int j = 0; j < 37 && room && b[bucket] != 0; ++j) bucket = static_cast<uint16_t>((bucket + h[3]) % 37);
      if (!room || b[bucket] != 0) {
        // The reader's probe goes past an empty bucket to another block only if this byte is 0xFF;
        // without it, the probe could stop before reaching the moved entry.
        b[37] = 0xFF;  // full: the entry goes on to the next block of its probe sequence
        blk = static_cast<uint16_t>((blk + h[1]) % hash_blocks);
        continue;
      }
      // For example, "FOO!" with its length byte takes offsets 38 to 42 and the page number 43 and
      // 44. The bucket gets 19, the next free offset is rounded from 45 to 46, and byte 37 becomes
      // 23.
      b[bucket] = static_cast<uint8_t>(off / 2);
      std::copy(key.begin(), key.end(), b + off);
      b[off + key.size()] = static_cast<uint8_t>(pages[k] & 0xFF);
      b[off + key.size() + 1] = static_cast<uint8_t>(pages[k] >> 8);
      off += static_cast<int>(key.size()) + 2;
      next_free[blk] = off + (off & 1);
      b[37] = static_cast<uint8_t>(next_free[blk] / 2);
      placed = true;
    }
  }
  add(&lib, d);
  return lib;
}

inline void write_file(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
}

inline Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Rec {
  uint8_t type;
  Bytes body;  // with the checksum byte
  bool checksum_ok;
};

// Every record of an object file, in order.
inline std::vector<Rec> records(const Bytes &b) {
  std::vector<Rec> out;
  size_t k = 0;
  while (k + 3 <= b.size()) {
    uint16_t len = static_cast<uint16_t>(b[k + 1] | (b[k + 2] << 8));
    // A record that runs past the end of the data ends the list and is left out of it.
    if (k + 3 + len > b.size()) break;
    unsigned sum = 0;
    for (size_t j = k; j < k + 3 + len; ++j) sum += b[j];
    out.push_back({b[k], Bytes(b.begin() + k + 3, b.begin() + k + 3 + len), (sum & 0xFF) == 0});
    k += 3 + len;
  }
  return out;
}

// ARC archive: one 0x1A marker and 28-byte header per member, then the data; 0x1A 0x00 ends it.
inline Bytes arc(const std::vector<std::tuple<std::string, uint16_t, uint16_t, std::string>> &members) {
  Bytes a;
  for (const auto &[name, date, time, data] : members) {
    a.push_back(0x1A);
    a.push_back(2);  // stored
    // The field has 13 bytes including the ending zero, so a name can have at most 12 characters.
    Bytes n(13, 0);
    std::copy(name.begin(), name.end(), n.begin());
    add(&a, n);
    uint32_t size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(size >> (8 * i)));
    a.push_back(static_cast<uint8_t>(date & 0xFF));
    a.push_back(static_cast<uint8_t>(date >> 8));
    a.push_back(static_cast<uint8_t>(time & 0xFF));
    a.push_back(static_cast<uint8_t>(time >> 8));
    a.push_back(0);
    a.push_back(0);
    // Stored data has the same size packed and unpacked, so both size fields get the same value.
    // The checksum field before this one stays zero.
    for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(size >> (8 * i)));
    a.insert(a.end(), data.begin(), data.end());
  }
  a.push_back(0x1A);
  a.push_back(0);
  return a;
}

// Version-control archive writer (big-endian numbers).
struct Revision {
  std::string number;  // "1.2"
  uint32_t time;
};
struct Name {
  char type;  // 'S' label, '^' group
  std::string name;
  std::string number;
};

inline void be16(Bytes *b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v & 0xFF));
}
inline void be32(Bytes *b, uint32_t v) {
  be16(b, static_cast<uint16_t>(v >> 16));
  be16(b, static_cast<uint16_t>(v & 0xFFFF));
}
inline Bytes encoded(const std::string &number) {
  Bytes comps;
  size_t k = 0;
  while (true) {
    size_t dot = number.find('.', k);
    // On the last component dot is npos and substr runs to the end. "1.2" gives {4, 0, 1, 0, 2}:
    // the prefix counts bytes, not components. An empty component makes stoi throw.
    be16(&comps, static_cast<uint16_t>(std::stoi(number.substr(k, dot - k))));
    if (dot == std::string::npos) break;
    k = dot + 1;
  }
  Bytes e = {static_cast<uint8_t>(comps.size())};
  add(&e, comps);
  return e;
}
inline void item(Bytes *b, char type, const Bytes &data) {
  b->push_back(static_cast<uint8_t>(type));
  be16(b, static_cast<uint16_t>(data.size()));
  add(b, data);
}

// Revisions oldest first; the newest record sits right before the area, which holds the names.
inline Bytes vcs_archive(const std::vector<Revision> &revs, const std::vector<Name> &names,
                         uint8_t first = 0xE1) {
  Bytes a = {first, 0x00, 0x16, 0x15};
  std::string sig = "Kelmaris VCS logfile";
  a.insert(a.end(), sig.begin(), sig.end());
  a.push_back(0);
  long prev = -1;
  for (const Revision &r : revs) {
    // items first, then the 9-byte record that points back to them
    long items = static_cast<long>(a.size());
    item(&a, 'X', {1, 2, 3});
    item(&a, 'B', encoded(r.number));
    item(&a, 'C', [&] { Bytes t; be32(&t, r.time); return t; }());
    a.push_back('@');
    long pos = static_cast<long>(a.size());
    a.push_back(2);
    // Both offsets are relative to the record's own position and negative, stored in two's
    // complement. For a first revision "1.2" the items start at 25 and the record at 47, giving
    // -47, which leads to offset 0 as there is no earlier record, and -22.
    be32(&a, static_cast<uint32_t>(prev < 0 ? -pos : prev - pos));
    be32(&a, static_cast<uint32_t>(items - pos));
    prev = pos;
  }
  long area = static_cast<long>(a.size());
  for (const Name &n : names) {
    // The prefix counts the ending zero byte too, so a name of three letters starts with 4.
    Bytes data = {static_cast<uint8_t>(n.name.size() + 1)};
    data.insert(data.end(), n.name.begin(), n.name.end());
    data.push_back(0);
    add(&data, encoded(n.number));
    item(&a, n.type, data);
  }
  a.push_back('@');
  // The trailer is the last 9 bytes, so it can be found from the file's size. Its second offset
  // leads back to the start of the names.
  long trailer = static_cast<long>(a.size());
  a.push_back(1);
  be32(&a, 0);
  be32(&a, static_cast<uint32_t>(area - trailer));
  return a;
}

}  // namespace omf_test

#endif
