// Test-side checks of relation entries, read from the files through the test decoder.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/decoder.h"

namespace dbtest {

using Entries = std::multiset<std::pair<int16_t, uint32_t>>;

// The used relation entries of the record whose first piece is dbkey, along its chain.
bool entries_of(const Db &db, uint32_t dbkey, std::vector<std::pair<int16_t, uint32_t>> *out,
                std::string *err);
// Every entry (r, b) of every keyed data record a has its inverse (-r, a) in b, as often;
// returns the problems found. all receives each record's entries.
std::vector<std::string> check_relations(const Db &db, const std::map<std::string, uint32_t> &keys,
                                         std::map<uint32_t, Entries> *all = nullptr);

}  // namespace dbtest
