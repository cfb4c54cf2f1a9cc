// Keyed records stored and found straight through the bucket layer (hash, then put or get),
// for the tests that check the file and page layers beneath the record calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recdb.h"
#include "tests/decoder.h"

namespace dbtest {

// A record type that passes the handle checks and names no dictionary entry.
inline DB_TYPE any_type() {
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  return t;
}

// Stores a keyed record of the type in the key's bucket; its dbkey, or 0 with db_state set.
inline uint32_t put_keyed(DB_HANDLE *h, const std::string &key, const std::string &data,
                          int16_t type, int entries = 0) {
  DB_TYPE t = any_type();
  uint32_t b = db_hash(h, &t, key.c_str());
  std::vector<uint8_t> r = keyed(key, type, data, entries);
  db_state = 0;
  return db_putrec(h, b, r.data(), static_cast<uint16_t>(r.size()), static_cast<uint16_t>(entries),
                   type, 0, 1);
}

// Reads the keyed record of the type into buf; its dbkey, or 0 with db_state set.
inline uint32_t get_keyed(DB_HANDLE *h, const std::string &key, int16_t type, uint8_t *buf,
                          uint16_t size) {
  DB_TYPE t = any_type();
  uint32_t b = db_hash(h, &t, key.c_str());
  db_state = 0;
  return db_getrec(h, b, key.c_str(), buf, size, type);
}

}  // namespace dbtest
