// Relation entry checks over decoded database files (see relcheck.h).
#include "tests/relcheck.h"

#include <cstdlib>
#include <cstring>

namespace dbtest {

// Collects the relation entries of decoded records and checks that they pair up across a whole
// database. entries_of walks one record's chain of pieces and gathers the entries that follow each
// piece's key and data. check_relations first gathers the entries of the readable data records and
// only then compares them, because an entry may name a record that comes later in the map.
// Problems come back as texts, so an empty list means that none were found.
bool entries_of(const Db &db, uint32_t dbkey, std::vector<std::pair<int16_t, uint32_t>> *out,
                std::string *err) {
  out->clear();
  bool first = true;
  int steps = 0;
  for (uint32_t k = dbkey;;) {
    Rec r;
    if (!db.rec(k, &r)) {
      *err = "piece " + std::to_string(k) + " of " + std::to_string(dbkey) + " unreadable";
      return false;
    }
    size_t len = r.bytes.size(), at = 12;
    // The first piece has a NUL-terminated key from byte 12; a later piece has one only when its
    // data length is negative, so the sign is dropped when the length is added.
    bool has_key = first || r.data_length < 0;
    if (has_key) {
      const void *nul = memchr(r.bytes.data() + 12, 0, len - 12);
      at = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - r.bytes.data()) + 1 : len;
    }
    at += static_cast<size_t>(std::abs(r.data_length));
    if (at > len) {
      *err = "piece " + std::to_string(k) + " lengths do not add up";
      return false;
    }
    // An entry takes 8 bytes, the type in the first two and the dbkey from byte 4; a zero type
    // ends the used entries of this piece.
    for (size_t e = at; e + 8 <= len; e += 8) {
      int16_t t = static_cast<int16_t>(rd16(r.bytes.data() + e));
      if (t == 0) break;
      out->emplace_back(t, rd32(r.bytes.data() + e + 4));
    }
    if (r.cont == 0) return true;
    if (++steps > 100000) {
      *err = "continuation loop at " + std::to_string(dbkey);
      return false;
    }
    k = r.cont;
    first = false;
  }
}

std::vector<std::string> check_relations(const Db &db, const std::map<std::string, uint32_t> &keys,
                                         std::map<uint32_t, Entries> *all) {
  std::vector<std::string> bad;
  std::map<uint32_t, Entries> ents;
  for (const auto &[key, dbkey] : keys) {
    Rec r;
    if (!db.rec(dbkey, &r)) continue;
    if (r.type == 1 || r.type == 2 || r.type == 3) continue;  // dictionary records
    std::vector<std::pair<int16_t, uint32_t>> v;
    std::string err;
    if (!entries_of(db, dbkey, &v, &err)) {
      bad.push_back(err);
      continue;
    }
    ents[dbkey].insert(v.begin(), v.end());
  }
  for (const auto &[a, set] : ents) {
    for (const auto &[r, b] : set) {
      auto it = ents.find(b);
      if (it == ents.end()) {
        bad.push_back("entry of " + std::to_string(a) + " names missing record " + std::to_string(b));
        continue;
      }
      if (a == b && r < 0) continue;  // counted from the positive side
      // Counts must match, not mere presence: if a holds (5, b) twice, b must hold (-5, a) twice.
      size_t want = set.count({r, b});
      size_t have = it->second.count({static_cast<int16_t>(-r), a});
      if (want != have)
        bad.push_back("entry (" + std::to_string(r) + "," + std::to_string(b) + ") of " +
                      std::to_string(a) + " has " + std::to_string(have) + " inverses, wants " +
                      std::to_string(want));
    }
  }
  if (all) *all = std::move(ents);
  return bad;
}

}  // namespace dbtest
