// Randomized model test: stores, deletes, relations and reopenings checked against std::map
// models, over page sizes, slots per page, fill factors and page cache sizes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "recdb.h"
#include "tests/decoder.h"
#include "tests/relcheck.h"

using namespace dbtest;

namespace {

// One combination of settings; a buffers value of 0 means that the cache parameter is left
// untouched.
struct Config {
  int page_size, slots, fill, buffers;
};

// Googletest allows only letters, digits and underscores in these names; the first configuration
// becomes P400_S1_F0_B0.
std::string describe(const ::testing::TestParamInfo<Config> &i) {
  const Config &c = i.param;
  return "P" + std::to_string(c.page_size) + "_S" + std::to_string(c.slots) + "_F" +
         std::to_string(c.fill) + "_B" + std::to_string(c.buffers);
}

// Every combination of 2 page sizes, 3 slot counts, 3 fill factors and 2 cache sizes, 36 in all.
std::vector<Config> configs() {
  std::vector<Config> v;
  for (int p : {400, 4096})
    for (int s : {1, 2, 100})
      for (int f : {0, 50, 100})
        for (int b : {0, 2}) v.push_back({p, s, f, b});
  return v;
}

// A relation as the model keeps it: a related to b through type index 0 or 1.
using Rel = std::tuple<std::string, std::string, int>;

class Model : public DbTest, public ::testing::WithParamInterface<Config> {
 protected:
  // The settings have to be in place before the test body creates the database. A failed assertion
  // here keeps the body from running.
  void SetUp() override {
    DbTest::SetUp();
    const Config &c = GetParam();
    ASSERT_EQ(db_setparam(2, static_cast<int16_t>(c.page_size)), 1);
    ASSERT_EQ(db_setparam(1, static_cast<int16_t>(c.slots)), 1);
    if (c.buffers) {
      ASSERT_EQ(db_setparam(7, static_cast<int16_t>(c.buffers)), 1);
    }
    setenv("FILLFACTOR", std::to_string(c.fill).c_str(), 1);
    base_ = path("model");
  }

  // Descriptors belong to the open handle, so they are fetched again after each opening; the old
  // pointers must not be used once the handle is closed. Index 0 stands for Item and contains, 1
  // for Other and uses, and the model stores these indexes instead of pointers.
  void open_types() {
    for (int i = 0; i < 2; ++i) {
      types_[i] = db_gettype(h_, i ? "Other" : "Item");
      rels_[i] = db_gettype(h_, i ? "uses" : "contains");
      ASSERT_TRUE(types_[i] && rels_[i]) << db_state;
    }
  }

  // Closes and opens the database again; the files are checked at the first reopening (and at
  // the end of the test).
  void reopen() {
    // Closing comes first because verify_files reads the files themselves, and a page cache may
    // still hold changes until then.
    ASSERT_EQ(db_close(h_), 1);
    if (reopened_++ == 0) verify_files();
    h_ = db_open(base_.c_str());
    ASSERT_NE(h_, nullptr) << db_state;
    open_types();
  }

  // About one record in ten gets up to twice the page size less one byte, 799 for a page of 400,
  // so that it has to be split into pieces. The rest have 0 to 39 bytes, so empty data is covered
  // too.
  std::string data_for(std::mt19937 &rng) {
    int P = GetParam().page_size;
    int len = rng() % 10 == 0 ? static_cast<int>(rng() % (2 * P)) : static_cast<int>(rng() % 40);
    std::string s(static_cast<size_t>(len), '\0');
    for (char &ch : s) ch = static_cast<char>('a' + rng() % 26);
    return s;
  }

  // Every modelled record is found by key and read back; its relations match the model.
  void verify_library() {
    for (const auto &[key, rec] : records_) {
      DB_TYPE *t = types_[rec.type];
      ASSERT_EQ(db_find(h_, t, key.c_str(), nullptr, 0), rec.dbkey) << key << " " << db_state;
      // One byte more than the data, because db_read stores a single 0 when there is nothing to
      // copy; empty data therefore still needs room for one byte.
      std::vector<char> k(key.size() + 1), d(rec.data.size() + 1);
      ASSERT_EQ(db_read(h_, rec.dbkey, k.data(), d.data(), static_cast<int16_t>(rec.data.size())), t);
      ASSERT_EQ(std::string(k.data()), key);
      if (!rec.data.empty()) {
        ASSERT_EQ(std::string(d.data(), rec.data.size()), rec.data) << key;
      }
      for (int r = 0; r < 2; ++r) {
        // Multisets, because a pair may be related more than once and each relation must come
        // back, while the order of the results is left open.
        std::multiset<uint32_t> want_out, want_in, got_out, got_in;
        for (const Rel &x : rels_model_) {
          if (std::get<2>(x) != r) continue;
          // at() throws if a relation names a record the model no longer has, so deleting a record
          // must remove its relations from the model as well.
          if (std::get<0>(x) == key) want_out.insert(records_.at(std::get<1>(x)).dbkey);
          if (std::get<1>(x) == key) want_in.insert(records_.at(std::get<0>(x)).dbkey);
        }
        uint32_t *o = db_findrel(h_, rels_[r], rec.dbkey);
        uint32_t *in = db_findrel(h_, rels_[r]->inverse, rec.dbkey);
        ASSERT_TRUE(o && in) << db_state;
        // A result list ends with a dbkey of 0.
        for (size_t i = 0; o[i]; ++i) got_out.insert(o[i]);
        for (size_t i = 0; in[i]; ++i) got_in.insert(in[i]);
        db_freeresult(o);
        db_freeresult(in);
        ASSERT_EQ(got_out, want_out) << key << " rel " << r;
        ASSERT_EQ(got_in, want_in) << key << " rel " << r;
      }
    }
  }

  // Needs the database closed. It checks the structure of the files and their relations first,
  // then compares the records with the model.
  void verify_files() {
    Db db;
    std::string err;
    ASSERT_TRUE(load(base_, &db, &err)) << err;
    std::map<std::string, uint32_t> keys;
    std::vector<std::string> bad = check(db, &keys);
    ASSERT_TRUE(bad.empty()) << bad.front();
    bad = check_relations(db, keys);
    ASSERT_TRUE(bad.empty()) << bad.front();
    size_t data_records = 0;
    for (const auto &[key, dbkey] : keys) {
      Rec r;
      ASSERT_TRUE(db.rec(dbkey, &r));
      // Types 1 and 2 are not in the model. Each other key must be, and the count at the end
      // catches a modelled record that is missing from the files.
      if (r.type == 1 || r.type == 2) continue;
      ++data_records;
      auto it = records_.find(key);
      ASSERT_NE(it, records_.end()) << key;
      EXPECT_EQ(it->second.dbkey, dbkey);
    }
    EXPECT_EQ(data_records, records_.size());
  }

  struct Record {
    // Stays valid for the life of the record, across modifications and reopenings.
    uint32_t dbkey;
    int type;
    std::string data;
  };
  std::string base_;
  DB_HANDLE *h_ = nullptr;
  DB_TYPE *types_[2] = {};
  DB_TYPE *rels_[2] = {};
  std::map<std::string, Record> records_;
  // Holds keys, not dbkeys, and keeps duplicates as separate entries.
  std::vector<Rel> rels_model_;
  int reopened_ = 0;
};

}  // namespace

TEST_P(Model, RandomOperationsAgreeWithTheModel) {
  const Config &c = GetParam();
  // The seed depends only on the configuration, so a failure repeats on the next run; 400, 1, 0
  // and 0 give 52417.
  std::mt19937 rng(static_cast<unsigned>(c.page_size * 131 + c.slots * 17 + c.fill * 3 + c.buffers));
  h_ = db_create(base_.c_str(), 200);
  ASSERT_NE(h_, nullptr) << db_state;
  ASSERT_NE(db_defentity(h_, "Item", 2, 0), nullptr);
  ASSERT_NE(db_defrel(h_, "contains", "contained in"), nullptr);
  ASSERT_NE(db_defentity(h_, "Other", 0, 0), nullptr);
  ASSERT_NE(db_defrel(h_, "uses", "used by"), nullptr);
  open_types();

  // Needs at least one record, as it divides by their number; the loop ensures this by storing
  // whenever fewer than five exist. The key is returned as a copy and survives the erasure of its
  // record.
  auto random_key = [&]() -> std::string {
    auto it = records_.begin();
    std::advance(it, static_cast<long>(rng() % records_.size()));
    return it->first;
  };
  // Keys are numbered upwards and not reused, so a deleted key stays absent.
  int next = 0;
  const int ops = 1200;
  for (int op = 0; op < ops; ++op) {
    // Out of 100 draws 30 store, 5 store a duplicate, 12 delete, 33 relate, 12 unrelate, 5 modify
    // and 3 reopen.
    unsigned what = rng() % 100;
    if (records_.size() < 5 || what < 30) {
      std::string key = "k" + std::to_string(next++);
      int type = static_cast<int>(rng() % 2);
      std::string data = data_for(rng);
      uint32_t k = db_store(h_, types_[type], key.c_str(), data.data(), static_cast<int16_t>(data.size()));
      ASSERT_NE(k, 0u) << key << " state " << db_state;
      records_[key] = {k, type, data};
    } else if (what < 35) {
      std::string key = random_key();
      const Record &r = records_[key];
      // The refused store must leave the old record alone, so the model does not change.
      ASSERT_EQ(db_store(h_, types_[r.type], key.c_str(), "dup", 3), 0u);
      ASSERT_EQ(db_state, 22);
    } else if (what < 47) {
      std::string key = random_key();
      // A copy, since the type is still needed after the model's entry is erased.
      Record r = records_[key];
      if (rng() % 2) {
        ASSERT_EQ(db_delete(h_, types_[r.type], key.c_str()), 1) << key << " " << db_state;
      } else {
        ASSERT_EQ(db_deleteat(h_, r.dbkey), 1) << key << " " << db_state;
      }
      records_.erase(key);
      // Deleting a record also unlinks it from its partners, so relations go whichever side it was
      // on.
      rels_model_.erase(std::remove_if(rels_model_.begin(), rels_model_.end(),
                                       [&](const Rel &x) {
                                         return std::get<0>(x) == key || std::get<1>(x) == key;
                                       }),
                        rels_model_.end());
      ASSERT_EQ(db_find(h_, types_[r.type], key.c_str(), nullptr, 0), 0u);
    } else if (what < 80) {
      // One time in twenty the record is deliberately related to itself.
      std::string a = random_key(), b = rng() % 20 ? random_key() : a;
      int r = static_cast<int>(rng() % 2);
      // Relating b to a through the inverse type must give the same relation as a to b through the
      // type itself, so both forms add the same model entry.
      int ok = rng() % 2 ? db_relate(h_, rels_[r], records_[a].dbkey, records_[b].dbkey)
                         : db_relate(h_, rels_[r]->inverse, records_[b].dbkey, records_[a].dbkey);
      ASSERT_EQ(ok, 1) << db_state;
      rels_model_.emplace_back(a, b, r);
    } else if (what < 92) {
      if (rels_model_.empty()) continue;
      size_t i = rng() % rels_model_.size();
      auto [a, b, r] = rels_model_[i];
      ASSERT_EQ(db_unrel(h_, rels_[r], records_[a].dbkey, records_[b].dbkey), 1) << db_state;
      // Exactly one entry goes, as one call removes one relation; an equal duplicate stays in
      // both.
      rels_model_.erase(rels_model_.begin() + static_cast<long>(i));
      // Not related (any more, perhaps): still a success.
      std::string x = random_key(), y = random_key();
      ASSERT_EQ(db_unrel(h_, rels_[1], records_[x].dbkey, records_[y].dbkey), 1);
      auto at = std::find(rels_model_.begin(), rels_model_.end(), Rel{x, y, 1});
      if (at != rels_model_.end()) rels_model_.erase(at);
    } else if (what < 97) {
      std::string key = random_key();
      // A reference, so that assigning the new data below updates the model.
      Record &r = records_[key];
      // db_modify takes no length and copies as many bytes as the record already holds, so the new
      // data must have the old size. Capitals make it differ from what was stored.
      std::string d(r.data.size(), '\0');
      for (char &ch : d) ch = static_cast<char>('A' + rng() % 26);
      ASSERT_EQ(db_modify(h_, r.dbkey, d.data()), r.dbkey) << db_state;
      r.data = d;
    } else {
      reopen();
    }
  }
  // Checked once on the handle that made the changes and again after a reopening, when the records
  // must come from the files.
  verify_library();
  reopen();
  verify_library();
  ASSERT_EQ(db_close(h_), 1);
  verify_files();
}

INSTANTIATE_TEST_SUITE_P(Configurations, Model, ::testing::ValuesIn(configs()), describe);
