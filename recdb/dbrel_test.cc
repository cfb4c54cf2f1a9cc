// Relationships: entry growth, removal, searches and result arrays, checked through the
// library and the test-side decoder (every entry (r, b) in a has (-r, a) in b).
#include <cstring>
#include <string>
#include <vector>

#include "recdb.h"
#include "runtime/kpmem.h"
#include "tests/decoder.h"
#include "tests/relcheck.h"

using namespace dbtest;

namespace {

std::vector<uint32_t> list(uint32_t *a) {
  std::vector<uint32_t> v;
  for (size_t i = 0; a && a[i]; ++i) v.push_back(a[i]);
  db_freeresult(a);
  return v;
}

int free_bytes_of(DB_HANDLE *h, uint32_t dbkey) {
  DB_EXTENT *f = db_getpage(h, dbkey, nullptr);
  return f ? pg_free_bytes(f->page) : -1;
}

struct Piece {
  int16_t length;
  uint32_t cont;
};
Piece piece_of(DB_HANDLE *h, uint32_t dbkey) {
  uint8_t hdr[12];
  db_state = 0;
  if (!db_getslot(h, dbkey, hdr, 12)) return {0, 0};
  return {rec_length(hdr), rec_cont(hdr)};
}

void expect_sound(const std::string &base) {
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  std::map<std::string, uint32_t> keys;
  std::vector<std::string> bad = check(db, &keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
  bad = check_relations(db, keys);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

}  // namespace

using Relations = DbTest;

// A record with 2 reserved entries related a third time, with X free bytes left in its page.
struct GrowthCase {
  int free_left;
  int grown_by;      // bytes added in place, 0 for an entry piece
};

class Growth : public DbTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(Growth, ThirdRelationGrowsByThePagesFreeBytes) {
  const GrowthCase c = GetParam();
  const std::string base = path("grow");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  DB_TYPE *ta = db_defentity(h, "A", 2, 0);
  DB_TYPE *tb = db_defentity(h, "B", 10, 0);
  DB_TYPE *tf = db_defentity(h, "F", 0, 0);
  DB_TYPE *r = db_defrel(h, "r", "r-1");
  uint32_t b = db_store(h, tb, "b", nullptr, 0);
  uint32_t a = db_store(h, ta, "a", "data", 4);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  int fb = free_bytes_of(h, a);
  int filler = fb - c.free_left - 2;  // record bytes of the filler
  ASSERT_GT(filler, 14);
  std::string fd(static_cast<size_t>(filler - 14), 'f');
  uint32_t f = db_store(h, tf, "f", fd.data(), static_cast<int16_t>(fd.size()));
  ASSERT_EQ(db_pagekey(f, 100), db_pagekey(a, 100));
  ASSERT_EQ(free_bytes_of(h, a), c.free_left);
  Piece before = piece_of(h, a);
  ASSERT_EQ(before.length, 12 + 2 + 4 + 16);
  ASSERT_EQ(db_relate(h, r, a, b), 1) << db_state;
  Piece after = piece_of(h, a);
  if (c.grown_by) {
    EXPECT_EQ(after.length, before.length + c.grown_by);
    EXPECT_EQ(after.cont, 0u);
    EXPECT_EQ(free_bytes_of(h, a), c.free_left - c.grown_by);
  } else {
    EXPECT_EQ(after.length, before.length);
    ASSERT_NE(after.cont, 0u);
    EXPECT_NE(db_pagekey(after.cont, 100), db_pagekey(a, 100));
    EXPECT_EQ(piece_of(h, after.cont).length, -(12 + 16));
  }
  EXPECT_EQ(list(db_findrel(h, r, a)), (std::vector<uint32_t>{b, b, b}));
  EXPECT_EQ(list(db_findrel(h, r->inverse, b)), (std::vector<uint32_t>{a, a, a}));
  // The fourth relation fills the grown room or the entry piece.
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(list(db_findrel(h, r, a)).size(), 4u);
  ASSERT_EQ(db_close(h), 1);
  expect_sound(base);
}

INSTANTIATE_TEST_SUITE_P(FreeBytes, Growth,
                         ::testing::Values(GrowthCase{40, 16}, GrowthCase{16, 16},
                                           GrowthCase{15, 8}, GrowthCase{9, 8},
                                           GrowthCase{8, 0}, GrowthCase{0, 0}));

TEST_F(Relations, TypeWithoutReservedEntriesGrowsByAHundred) {
  const std::string base = path("zero");
  DB_HANDLE *h = db_create(base.c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 0, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  uint32_t a = db_store(h, t, "a", nullptr, 0), b = db_store(h, t, "b", nullptr, 0);
  ASSERT_EQ(piece_of(h, a).length, 14);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(piece_of(h, a).length, 14 + 800);
  EXPECT_EQ(piece_of(h, b).length, 14 + 800);
  ASSERT_EQ(db_close(h), 1);

  // In a small page the growth takes what the page has.
  ASSERT_EQ(db_setparam(2, 400), 1);
  h = db_create(path("zero400").c_str(), 1);
  t = db_defentity(h, "T", 0, 0);
  r = db_defrel(h, "r", "ri");
  a = db_store(h, t, "a", nullptr, 0);
  b = db_store(h, t, "b", nullptr, 0);
  int fb = free_bytes_of(h, a);
  ASSERT_GT(fb, 16);
  ASSERT_LT(fb, 800);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(piece_of(h, a).length, 14 + fb / 8 * 8);
  EXPECT_NE(piece_of(h, b).cont, 0u);  // nothing left in the page for b
  EXPECT_EQ(list(db_findrel(h, r->inverse, b)), std::vector<uint32_t>{a});
  ASSERT_EQ(db_close(h), 1);
  expect_sound(path("zero400"));
}

TEST_F(Relations, UnrelateRemovesEntriesAndEmptyEntryPieces) {
  const std::string base = path("unrel");
  DB_HANDLE *h = db_create(base.c_str(), 1);
  DB_TYPE *t = db_defentity(h, "T", 1, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  uint32_t a = db_store(h, t, "a", nullptr, 0);
  std::vector<uint32_t> o;
  for (int i = 0; i < 4; ++i) o.push_back(db_store(h, t, ("o" + std::to_string(i)).c_str(), nullptr, 0));
  // Fill a's page, then the page of its first entry piece, so that a's entries lie in three
  // pieces: a [o0], p1 [o1], p2 [o2, o3].
  DB_TYPE *f = db_defentity(h, "F", 0, 0);
  auto fill = [&](uint32_t at, const char *key) {
    int fb = free_bytes_of(h, at);
    std::string fd(static_cast<size_t>(fb - 2 - 12 - strlen(key) - 1), 'f');
    ASSERT_NE(db_store(h, f, key, fd.data(), static_cast<int16_t>(fd.size())), 0u);
    ASSERT_EQ(free_bytes_of(h, at), 0);
  };
  fill(a, "f1");
  ASSERT_EQ(db_relate(h, r, a, o[0]), 1);
  ASSERT_EQ(db_relate(h, r, a, o[1]), 1);
  uint32_t p1 = piece_of(h, a).cont;
  ASSERT_NE(p1, 0u);
  fill(p1, "f2");
  ASSERT_EQ(db_relate(h, r, a, o[2]), 1);
  ASSERT_EQ(db_relate(h, r, a, o[3]), 1);
  uint32_t p2 = piece_of(h, p1).cont;
  ASSERT_NE(p2, 0u);
  EXPECT_EQ(piece_of(h, p2).length, -(12 + 16));
  EXPECT_EQ(list(db_findrel(h, r, a)), o);
  // Removing the only entry of the middle piece links its predecessor to its successor.
  ASSERT_EQ(db_unrel(h, r, a, o[1]), 1);
  EXPECT_EQ(db_state, 0);
  EXPECT_EQ(piece_of(h, a).cont, p2);
  EXPECT_EQ(piece_of(h, p1).length, 0);  // gone
  EXPECT_EQ(list(db_findrel(h, r, a)), (std::vector<uint32_t>{o[0], o[2], o[3]}));
  EXPECT_EQ(list(db_findrel(h, r->inverse, o[1])), std::vector<uint32_t>{});
  // Not related: success, nothing changes.
  ASSERT_EQ(db_unrel(h, r, a, o[1]), 1);
  EXPECT_EQ(db_state, 0);
  // The first free entry of the first piece that has one takes the next relation.
  ASSERT_EQ(db_unrel(h, r, a, o[0]), 1);
  ASSERT_EQ(db_relate(h, r, a, o[1]), 1);
  EXPECT_EQ(list(db_findrel(h, r, a)), (std::vector<uint32_t>{o[1], o[2], o[3]}));
  EXPECT_EQ(db_isrel(h, r, a, o[1]), 2);
  EXPECT_EQ(db_isrel(h, r, a, o[0]), 1);
  EXPECT_EQ(db_isrel(h, r->inverse, o[1], a), 2);
  EXPECT_EQ(db_isrel(h, r, o[1], a), 1);  // only a's side is searched, with the given id
  EXPECT_EQ(db_manyrels(h, a, 1), 0);  // no piece holds more than two
  ASSERT_EQ(db_close(h), 1);
  expect_sound(base);
}

TEST_F(Relations, HalfRelationIsSeenFromOneSide) {
  DB_HANDLE *h = db_create(path("half").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 4, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  uint32_t a = db_store(h, t, "a", nullptr, 0), b = db_store(h, t, "b", nullptr, 0);
  ASSERT_EQ(db_addentry(h, a, b, r->type_id, 1), 1);
  EXPECT_EQ(db_isrel(h, r, a, b), 2);
  EXPECT_EQ(db_isrel(h, r->inverse, b, a), 1);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  EXPECT_EQ(db_manyrels(h, a, 1), 1);
  EXPECT_EQ(db_manyrels(h, b, 1), 0);
  db_close(h);
}

TEST_F(Relations, FindAllWithAndWithoutTypes) {
  const std::string base = path("all");
  DB_HANDLE *h = db_create(base.c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 2, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  DB_TYPE *s = db_defrel(h, "s", "si");
  uint32_t a = db_store(h, t, "a", nullptr, 0), b = db_store(h, t, "b", nullptr, 0),
           c = db_store(h, t, "c", nullptr, 0);
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  ASSERT_EQ(db_relate(h, s, c, a), 1);
  ASSERT_EQ(db_relate(h, r, a, a), 1);  // to itself: two entries in a
  DB_TYPE **types = nullptr;
  std::vector<uint32_t> all = list(db_findall(h, a, &types));
  EXPECT_EQ(all, (std::vector<uint32_t>{b, c, a, a}));
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types[0], r);
  EXPECT_EQ(types[1], s->inverse);
  EXPECT_EQ(types[2], r);
  EXPECT_EQ(types[3], r->inverse);
  EXPECT_EQ(types[4], nullptr);
  db_freeresult(types);
  EXPECT_EQ(list(db_findrel(h, r, a)), (std::vector<uint32_t>{b, a}));
  EXPECT_EQ(list(db_findrel(h, r->inverse, a)), std::vector<uint32_t>{a});
  ASSERT_EQ(db_close(h), 1);

  // On a new handle only looked-up types are reported with a cell.
  h = db_open(base.c_str());
  r = db_gettype(h, "r");
  types = nullptr;
  all = list(db_findall(h, a, &types));
  EXPECT_EQ(all, (std::vector<uint32_t>{b, a, a}));
  EXPECT_EQ(types[3], nullptr);
  db_freeresult(types);
  EXPECT_EQ(list(db_findall(h, a, nullptr)).size(), 4u);
  uint32_t d = db_store(h, db_gettype(h, "T"), "d", nullptr, 0);
  types = nullptr;
  uint32_t *none = db_findall(h, d, &types);
  ASSERT_TRUE(none && types);
  EXPECT_EQ(none[0], 0u);
  EXPECT_EQ(types[0], nullptr);
  db_freeresult(none);
  db_freeresult(types);
  db_close(h);
}

TEST_F(Relations, ResultsOfAnySize) {
  const std::string base = path("big");
  DB_HANDLE *h = db_create(base.c_str(), 20000);
  DB_TYPE *t = db_defentity(h, "File", 2, 0);
  DB_TYPE *r = db_defrel(h, "of type", "has file");
  uint32_t owner = db_store(h, t, "owner", nullptr, 0);
  const int N = 12000;  // more than one zone request holds
  std::vector<uint32_t> want;
  for (int i = 0; i < N; ++i) {
    uint32_t k = db_store(h, t, ("f" + std::to_string(i)).c_str(), nullptr, 0);
    ASSERT_NE(k, 0u);
    ASSERT_EQ(db_relate(h, r, k, owner), 1);
    want.push_back(k);
  }
  EXPECT_EQ(list(db_findrel(h, r->inverse, owner)), want);
  DB_TYPE **types = nullptr;
  uint32_t *all = db_findall(h, owner, &types);
  ASSERT_NE(all, nullptr);
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(all[i], want[i]);
    ASSERT_EQ(types[i], r->inverse);
  }
  EXPECT_EQ(all[N], 0u);
  EXPECT_EQ(types[N], nullptr);
  db_freeresult(all);
  db_freeresult(types);
  // Small results come from the zone allocator and may be freed with kp_freemem too.
  uint32_t *one = db_findrel(h, r, want[0]);
  EXPECT_GT(kp_freemem(one), 0);
  // Deleting the owner removes every inverse entry.
  ASSERT_EQ(db_deleteat(h, owner), 1);
  EXPECT_EQ(list(db_findall(h, want[5], nullptr)).size(), 0u);
  ASSERT_EQ(db_close(h), 1);
  expect_sound(base);
}

TEST_F(Relations, ArgumentChecks) {
  DB_HANDLE *h = db_create(path("args").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 2, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  uint32_t a = db_store(h, t, "a", nullptr, 0);
  DB_TYPE bad = *r;
  bad.magic = 1;
  db_state = 0;
  EXPECT_EQ(db_relate(h, r, a, 0), 0);
  EXPECT_EQ(db_state, 11);
  db_state = 0;
  EXPECT_EQ(db_relate(h, &bad, a, a), 0);
  EXPECT_EQ(db_state, 34);
  db_state = 0;
  EXPECT_EQ(db_findrel(h, nullptr, a), nullptr);
  EXPECT_EQ(db_state, 11);
  db_state = 0;
  EXPECT_EQ(db_isrel(h, r, 0, a), 0);
  EXPECT_EQ(db_state, 11);
  EXPECT_EQ(db_relate(h, r, a, a + 7), 0);  // b is an empty slot
  EXPECT_EQ(db_state, 10);
  EXPECT_EQ(db_findrel(h, r, a + 7), nullptr);
  EXPECT_EQ(db_state, 10);
  db_close(h);
}

// A record is the one a key search finds for a type and key only as a first piece of that type
// whose key is the whole key: not another type, a key that begins or ends the same, a piece that
// continues a record, or an empty slot.
TEST_F(Relations, HasKeyOnlyForTheRecordASearchFinds) {
  db_testmapping(1);
  DB_HANDLE *h = db_create(path("haskey").c_str(), 10);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "T", 2, 0), *u = db_defentity(h, "U", 0, 0);
  uint32_t a = db_store(h, t, "KEY", "data", 4), b = db_store(h, u, "KEY", nullptr, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const std::string big(20000, 'd');  // its data continues in other pieces
  uint32_t c = db_store(h, t, "BIG", big.data(), static_cast<int16_t>(big.size()));
  const uint32_t cont = piece_of(h, c).cont;
  ASSERT_NE(cont, 0u);
  uint32_t gone = db_store(h, t, "GONE", nullptr, 0);
  ASSERT_EQ(db_deleteat(h, gone), 1);
  struct Case {
    uint32_t dbkey;
    DB_TYPE *type;
    const char *key;
    int is;
  } cases[] = {{a, t, "KEY", 1}, {b, u, "KEY", 1}, {a, u, "KEY", 0},   {b, t, "KEY", 0},
               {a, t, "KE", 0},  {a, t, "KEYS", 0}, {a, t, "", 0},     {c, t, "BIG", 1},
               {cont, t, "BIG", 0}, {cont, t, "", 0}, {gone, t, "GONE", 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(db_haskey(h, c.dbkey, c.type->type_id, c.key), c.is) << c.dbkey << " " << c.key;
    EXPECT_EQ(db_state, 0) << c.dbkey << " " << c.key;
  }
  db_close(h);
}

TEST_F(Relations, IoLogLines) {
  const std::string log = path("io.log");
  DB_HANDLE *h = db_create(path("log").c_str(), 10);
  DB_TYPE *t = db_defentity(h, "T", 2, 0);
  DB_TYPE *r = db_defrel(h, "r", "ri");
  uint32_t a = db_store(h, t, "a", nullptr, 0), b = db_store(h, t, "b", nullptr, 0);
  db_iolog_open(log.c_str());
  db_freeresult(db_findall(h, a, nullptr));  // nothing related: no line
  db_freeresult(db_findrel(h, r, a));         // a line even for an empty result
  ASSERT_EQ(db_relate(h, r, a, b), 1);
  db_freeresult(db_findall(h, a, nullptr));
  ASSERT_NE(db_find(h, t, "b", nullptr, 0), 0u);
  uint32_t c = db_store(h, t, "c", nullptr, 0);
  ASSERT_NE(c, 0u);
  db_close(h);
  db_iolog_forget();
  FILE *fp = fopen(log.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::vector<std::string> ops;
  char line[256];
  ASSERT_NE(fgets(line, sizeof line, fp), nullptr);  // the column heads
  while (fgets(line, sizeof line, fp)) {
    if (line[0] == '\n') continue;
    char op[16] = {};
    long key = 0;
    ASSERT_EQ(sscanf(line, "%ld %15s", &key, op), 2) << line;
    ops.push_back(std::string(op) + " " + std::to_string(key));
  }
  fclose(fp);
  EXPECT_EQ(ops, (std::vector<std::string>{"findrel " + std::to_string(a), "relate " + std::to_string(a),
                                           "findall " + std::to_string(a), "find " + std::to_string(b),
                                           "store " + std::to_string(c)}));
}
