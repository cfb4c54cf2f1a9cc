// Test-side reader of database files, written from the file format alone (it shares no code
// with the library), and the common fixture of the record database tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dbtest {

struct FileImage {
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t first_dbkey = 0, last_dbkey = 0, planned = 0, dir_bytes = 0, free_head = 0,
           reserved20 = 0;
  uint16_t code = 0, page_size = 0, slots = 0;
  std::string next_file;
  uint8_t magic = 0;
  uint32_t pages = 0;  // data pages
};

struct Rec {
  uint32_t dbkey;
  int16_t length, type, data_length;
  uint32_t cont;
  std::vector<uint8_t> bytes;  // the piece, header included
};

struct Db {
  std::vector<FileImage> files;
  uint32_t P = 0, S = 0, B = 0;
  std::vector<uint32_t> directory;
  // Page bytes by global page number (from 1), null when outside every file.
  const uint8_t *page(uint32_t g) const;
  bool rec(uint32_t dbkey, Rec *out) const;
  uint32_t total_pages() const;
};

// Reads "<base>.mdb" and its extension files; false with a message on a broken layout.
bool load(const std::string &base, Db *db, std::string *err);
// Checks page invariants, the free chain, the root record and bucket reachability of every
// live keyed record; returns the problems found (empty when sound). keys receives every live
// keyed record's reassembled key with its dbkey.
std::vector<std::string> check(const Db &db, std::map<std::string, uint32_t> *keys = nullptr,
                               std::vector<uint32_t> *free_pages = nullptr);
// An index tree as read from the files: every key in leaf-chain order with its record dbkeys,
// and the problems found (empty when sound): node layout, key order along the chain and
// against the separators, every inner count against the keys of its subtree, the leaves
// reached from the root against the chain.
struct IndexTree {
  std::vector<std::pair<std::string, std::vector<uint32_t>>> keys;
  std::vector<std::string> problems;
  uint32_t leaves = 0, empty_leaves = 0, inner = 0, height = 0, root_count = 0;
};
IndexTree index_tree(const Db &db, uint32_t root);
// The index root kept in the dictionary record at dbkey dict (0 when none).
uint32_t index_root(const Db &db, uint32_t dict);

// Bucket hash of a key for b buckets.
uint32_t hash(const std::string &key, uint32_t b);

uint16_t rd16(const uint8_t *p);
uint32_t rd32(const uint8_t *p);

// Fixture: a fresh temporary directory, default settings and a clean environment.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// A keyed record as the record layer composes it: header, key, NUL, data, zeroed entries.
std::vector<uint8_t> keyed(const std::string &key, int16_t type, const std::string &data,
                           int entries = 0);

}  // namespace dbtest
