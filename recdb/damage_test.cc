// Damaged database files: a sound database is damaged field by field and at random, and every
// operation of the record database is run on the result. A damaged file must be refused with a
// state code; no operation may loop, crash or touch memory outside its buffers (the asan build
// runs the same cases).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbbtree.h"
#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

constexpr uint32_t P = 400, S = 100;
constexpr int kRecords = 40;

std::vector<uint8_t> read_bytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &name, const std::vector<uint8_t> &b) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string key_of(int i) { return "K" + std::to_string(i); }

// The sound database: an indexed entity type, records of every size up to three pieces, a
// record related to twenty others (its entries spill into entry pieces), deleted records (free
// pages) and an extension file. Base names all have the same length so that a copy's first
// file can be made to name its own extension file.
void make_sound(const std::string &base) {
  db_settings = DbSettings{};
  ASSERT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
  DB_HANDLE *h = db_create(base.c_str(), 50);
  ASSERT_NE(h, nullptr);
  DB_TYPE *t = db_defentity(h, "Thing", 2, 1);
  ASSERT_NE(t, nullptr);
  DB_TYPE *r = db_defrel(h, "Rel", "RelOf");
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> k(kRecords + 4);
  for (int i = 0; i < kRecords + 4; ++i) {
    if (i == kRecords / 2) {
      ASSERT_EQ(db_addextent(h, (base + "x").c_str(), 10), 1) << db_state;
    }
    std::string data(static_cast<size_t>(i == 7 ? 900 : 5 + (i * 37) % 120), static_cast<char>('a' + i % 26));
    k[i] = db_store(h, t, key_of(i).c_str(), data.data(), static_cast<int16_t>(data.size()));
    ASSERT_NE(k[i], 0u) << i << " " << db_state;
  }
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(db_relate(h, r, k[0], k[i]), 1) << db_state;
  for (int i = kRecords; i < kRecords + 4; ++i) ASSERT_EQ(db_delete(h, t, key_of(i).c_str()), 1);
  ASSERT_EQ(db_close(h), 1);
}

// Runs every operation on the database and returns the first state code that was not 0 (0
// when all succeeded). Runs on in spite of failures, so that damage meets as much code as
// possible.
uint16_t exercise(const std::string &base) {
  uint16_t first = 0;
  auto note = [&]() {
    // 37 (key present) is what index searches may leave after success.
    if (!first && db_state && db_state != 37) first = db_state;
    db_state = 0;
  };
  db_state = 0;
  DB_HANDLE *h = db_open(base.c_str());
  note();
  if (!h) return first;
  DB_TYPE *t = db_gettype(h, "Thing");
  note();
  DB_TYPE *r = db_gettype(h, "Rel");
  note();
  std::vector<uint32_t> k;
  char data[1000], key[300];
  for (int i = 0; t && i < kRecords; ++i) {
    k.push_back(db_find(h, t, key_of(i).c_str(), data, sizeof data));
    note();
    if (k.back()) {
      db_read(h, k.back(), key, data, sizeof data);
      note();
    }
  }
  if (r && !k.empty() && k[0]) {
    if (uint32_t *a = db_findrel(h, r, k[0])) db_freeresult(a);
    note();
    DB_TYPE **types = nullptr;
    if (uint32_t *a = db_findall(h, k[0], &types)) db_freeresult(a);
    if (types) db_freeresult(types);
    note();
    if (k.size() > 5 && k[5]) db_isrel(h, r, k[0], k[5]);
    note();
    db_manyrels(h, k[0], 1);
    note();
  }
  if (t) {
    if (uint32_t *a = db_findidx(h, "Thing")) db_freeresult(a);
    note();
    if (uint32_t *a = db_findmatch(h, "Thing", "K1*", 0)) db_freeresult(a);
    note();
    db_idxcount(h, t);
    note();
    if (uint32_t *a = db_idxrange(h, t, 3, 10)) db_freeresult(a);
    note();
    db_idxfirst(h, t);
    note();
    db_idxnext(h, t, "K2");
    note();
    db_idxprior(h, t, "K2");
    note();
    db_idxlast(h, t);
    note();
  }
  // Changes: new records related to the first one, a rewrite, removals.
  for (int i = 0; t && i < 6; ++i) {
    std::string nk = "N" + std::to_string(i), d(static_cast<size_t>(30 + 150 * i), 'n');
    uint32_t n = db_store(h, t, nk.c_str(), d.data(), static_cast<int16_t>(d.size()));
    note();
    if (n && r && !k.empty() && k[0]) {
      db_relate(h, r, k[0], n);
      note();
    }
  }
  if (k.size() > 7 && k[7]) {
    std::string d(900, 'z');
    db_modify(h, k[7], d.data());
    note();
  }
  if (r && k.size() > 3 && k[0] && k[3]) {
    db_unrel(h, r, k[0], k[3]);
    note();
  }
  for (int i = 1; t && i < kRecords; i += 3) {
    db_delete(h, t, key_of(i).c_str());
    note();
  }
  if (k.size() > 2 && k[2]) {
    db_deleteat(h, k[2]);
    note();
  }
  db_close(h);
  note();
  return first;
}

class Damage : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    sound_ = path("s0000");
    make_sound(sound_);
    main_ = read_bytes(sound_ + ".mdb");
    ext_ = read_bytes(sound_ + "x");
    ASSERT_TRUE(load(sound_, &db_, &err_)) << err_;
    db_settings = DbSettings{};
  }

  // Writes a copy under base (its first file naming its own extension file).
  void place(const std::string &base, std::vector<uint8_t> main, const std::vector<uint8_t> &ext) {
    std::string next = base + "x";
    if (main.size() >= 286 && memcmp(main.data() + 30, (sound_ + "x").c_str(), next.size()) == 0)
      memcpy(main.data() + 30, next.c_str(), next.size());
    write_bytes(base + ".mdb", main);
    write_bytes(next, ext);
  }

  // Runs exercise() on a copy in a child process; its first state code, or -1 when the child
  // was killed (a loop, stopped by the alarm, or a crash) or ended with a failure of its own
  // (a sanitizer report).
  int run(const std::string &base, std::string *how) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      alarm(20);  // far beyond any sound run: only a loop gets here
      uint16_t st = exercise(base);
      if (write(fds[1], &st, sizeof st) != static_cast<ssize_t>(sizeof st)) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    uint16_t st = 0;
    ssize_t got = read(fds[0], &st, sizeof st);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      *how = WTERMSIG(status) == SIGALRM ? "looped" : "killed by signal " + std::to_string(WTERMSIG(status));
      return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof st)) {
      *how = "ended with " + std::to_string(WEXITSTATUS(status));
      return -1;
    }
    return st;
  }

  // The file (0 first, 1 extension) and offset of global page g.
  std::pair<int, size_t> page_at(uint32_t g) const {
    const uint8_t *pg = db_.page(g);
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> &b = db_.files[i].bytes;
      if (pg >= b.data() && pg < b.data() + b.size()) return {i, static_cast<size_t>(pg - b.data())};
    }
    ADD_FAILURE() << "no page " << g;
    return {0, 0};
  }
  // The page of a dbkey in the files being damaged.
  uint8_t *page_in(std::vector<uint8_t> &m, std::vector<uint8_t> &e, uint32_t dbkey) const {
    auto [i, off] = page_at(dbkey / S + 1);
    return (i == 0 ? m : e).data() + off;
  }
  // The record of a dbkey in the files being damaged.
  uint8_t *record_in(std::vector<uint8_t> &m, std::vector<uint8_t> &e, uint32_t dbkey) const {
    uint8_t *pg = page_in(m, e, dbkey);
    return pg + rd16(pg + P - 6 - 2 * (dbkey % S));
  }
  // The dbkey of a stored key's record (in the first file).
  uint32_t dbkey_of(const std::string &key) {
    std::map<std::string, uint32_t> keys;
    check(db_, &keys);
    return keys.at(key);
  }

  std::string sound_, err_;
  std::vector<uint8_t> main_, ext_;
  Db db_;
};

TEST_F(Damage, SoundFileRunsCleanAndTheSameEveryTime) {
  std::string how;
  place(path("a0000"), main_, ext_);
  place(path("b0000"), main_, ext_);
  EXPECT_EQ(run(path("a0000"), &how), 0) << how;
  EXPECT_EQ(run(path("b0000"), &how), 0) << how;
  std::vector<uint8_t> a = read_bytes(path("a0000.mdb")), b = read_bytes(path("b0000.mdb"));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(memcmp(a.data() + 286, b.data() + 286, a.size() - 286), 0);  // past next_file
  EXPECT_EQ(read_bytes(path("a0000x")), read_bytes(path("b0000x")));
  Db db;
  ASSERT_TRUE(load(path("a0000"), &db, &err_)) << err_;
  std::vector<std::string> bad = check(db);
  std::string all;
  for (const std::string &b : bad) all += b + "\n";
  EXPECT_TRUE(bad.empty()) << all;
}

TEST_F(Damage, EachDamagedFieldIsRefusedWithAStateCode) {
  // Page 2 is a data page with records; the record K7 is split into pieces; K0 holds the
  // relations.
  uint32_t k0 = dbkey_of("K0"), k7 = dbkey_of("K7");
  Rec r7;
  ASSERT_TRUE(db_.rec(k7, &r7));
  ASSERT_NE(r7.cont, 0u);
  Rec r0;
  ASSERT_TRUE(db_.rec(k0, &r0));
  ASSERT_NE(r0.cont, 0u);
  uint32_t root = index_root(db_, dbkey_of("Thing"));
  ASSERT_NE(root, 0u);
  struct Case {
    const char *name;
    std::function<void(std::vector<uint8_t> &main, std::vector<uint8_t> &ext)> damage;
    uint16_t state;
  };
  auto w16 = [](uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  };
  auto w32 = [](uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The page holding K0, its slot entry and its record.
  auto pg0 = [&](auto &m, auto &e) { return page_in(m, e, k0); };
  auto slot0 = [&](auto &m, auto &e) { return pg0(m, e) + P - 6 - 2 * (k0 % S); };
  std::vector<Case> cases = {
      {"page size 31745", [&](auto &m, auto &) { put16(m, 26, 31745); }, DB_DAMAGED},
      {"page size 65535", [&](auto &m, auto &) { put16(m, 26, 65535); }, DB_DAMAGED},
      {"page size 399", [&](auto &m, auto &) { put16(m, 26, 399); }, DB_DAMAGED},
      {"page size 800", [&](auto &m, auto &) { put16(m, 26, 800); }, DB_DAMAGED},
      {"slots per page 0", [&](auto &m, auto &) { put16(m, 28, 0); }, DB_DAMAGED},
      {"slots per page 50", [&](auto &m, auto &) { put16(m, 28, 50); }, DB_DAMAGED},
      {"slots per page 200", [&](auto &m, auto &) { put16(m, 28, 200); }, DB_DAMAGED},
      {"extension with other slots", [&](auto &, auto &e) { put16(e, 28, 50); }, DB_DAMAGED},
      {"directory bytes 3", [&](auto &m, auto &) { put32(m, 12, 3); }, DB_DAMAGED},
      {"directory beyond the file", [&](auto &m, auto &) { put32(m, 12, 1u << 30); }, DB_DAMAGED},
      {"first file's first dbkey", [&](auto &m, auto &) { put32(m, 0, S); }, DB_DAMAGED},
      {"extension overlapping the first file", [&](auto &, auto &e) { put32(e, 0, S); }, DB_DAMAGED},
      {"extension naming itself",
       [&](auto &, auto &e) {
         std::string self = path("d0000x");
         memcpy(e.data() + 30, self.c_str(), self.size() + 1);
       },
       DB_DAMAGED},
      {"free_offset beyond the page", [&](auto &m, auto &e) { w16(pg0(m, e) + 6, 0xFFF0); }, DB_DAMAGED},
      {"free_offset into the header", [&](auto &m, auto &e) { w16(pg0(m, e) + 6, 10); }, DB_DAMAGED},
      {"free_offset into the slots", [&](auto &m, auto &e) { w16(pg0(m, e) + 6, P - 8); }, DB_DAMAGED},
      {"free_bytes beyond the page", [&](auto &m, auto &e) { w16(pg0(m, e) + 8, 30000); }, DB_DAMAGED},
      {"slot_count above S", [&](auto &m, auto &e) { w32(pg0(m, e) + 12, 1000); }, DB_DAMAGED},
      {"slot_count 2^32 - 1", [&](auto &m, auto &e) { w32(pg0(m, e) + 12, 0xFFFFFFFF); }, DB_DAMAGED},
      {"slot offset beyond the page", [&](auto &m, auto &e) { w16(slot0(m, e), 0xFFF0); }, DB_DAMAGED},
      {"slot offset into the header", [&](auto &m, auto &e) { w16(slot0(m, e), 4); }, DB_DAMAGED},
      {"slot offset inside another record",
       [&](auto &m, auto &e) { w16(slot0(m, e), static_cast<uint16_t>(rd16(slot0(m, e)) + 3)); },
       DB_DAMAGED},
      {"rec_length beyond the page", [&](auto &m, auto &e) { w16(record_in(m, e, k0), 0x7FFF); }, DB_DAMAGED},
      {"rec_length below a header", [&](auto &m, auto &e) { w16(record_in(m, e, k0), 5); }, DB_DAMAGED},
      {"rec_length -32768", [&](auto &m, auto &e) { w16(record_in(m, e, k0), 0x8000); }, DB_DAMAGED},
      {"continuation naming its own piece",
       [&](auto &m, auto &e) { w32(record_in(m, e, k7) + 8, k7); }, DB_DAMAGED},
      {"relation chain back to its first piece",
       [&](auto &m, auto &e) {
         uint32_t c = r0.cont;
         for (;;) {  // the last piece of K0's chain
           Rec p;
           ASSERT_TRUE(db_.rec(c, &p));
           if (!p.cont) break;
           c = p.cont;
         }
         w32(record_in(m, e, c) + 8, k0);
       },
       DB_DAMAGED},
      {"bucket chain naming its own page",
       [&](auto &m, auto &e) {
         uint32_t g = db_.directory[hash("K0", db_.B)];
         w32(page_in(m, e, (g - 1) * S) + P - 4, (g - 1) * S);
       },
       DB_DAMAGED},
      {"free chain head on a page in use", [&](auto &m, auto &) { put32(m, 16, k0 - k0 % S); }, DB_DAMAGED},
      {"index root naming itself as its child",
       [&](auto &m, auto &e) {
         uint8_t *pg = page_in(m, e, root);
         ASSERT_EQ(rd32(pg + P - 4), 2u) << "the root is an inner node";
         w32(pg + rd16(pg + P - 6), root);
       },
       DB_DAMAGED},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m = main_, e = ext_;
    c.damage(m, e);
    std::string base = path("d" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i));
    if (std::string(c.name) == "extension naming itself") base = path("d0000");
    ++i;
    place(base, m, e);
    std::string how;
    int st = run(base, &how);
    EXPECT_EQ(st, c.state) << how;
  }
}

TEST_F(Damage, RandomDamageIsRefusedOrHarmlessNeverALoopOrAFault) {
  std::mt19937 rng(20261227);
  int refused = 0;
  const int kFiles = 300;
  for (int n = 0; n < kFiles; ++n) {
    std::vector<uint8_t> m = main_, e = ext_;
    int changes = 1 + static_cast<int>(rng() % 6);
    for (int c = 0; c < changes; ++c) {
      std::vector<uint8_t> &f = rng() % 4 == 0 ? e : m;
      size_t at;
      uint32_t pick = rng() % 4;
      size_t pages = f.size() / P;
      if (pick == 0) {
        at = rng() % 32;  // header fields
      } else if (pick == 1 && pages > 1) {
        at = f.size() - P * (1 + rng() % (pages - 1)) + rng() % 24;  // a page header
      } else if (pick == 2 && pages > 1) {
        at = f.size() - P * (1 + rng() % (pages - 1)) + P - 1 - rng() % 40;  // slots, next_page
      } else {
        at = rng() % f.size();
      }
      static const uint8_t values[] = {0, 1, 2, 0xFF, 0x7F, 0x80, 24, 100};
      f[at] = rng() % 2 ? values[rng() % 8] : static_cast<uint8_t>(rng());
    }
    std::string base = path("r" + std::string(4 - std::to_string(n % 1000).size(), '0') + std::to_string(n % 1000));
    place(base, m, e);
    std::string how;
    int st = run(base, &how);
    ASSERT_GE(st, 0) << "file " << n << ": " << how;
    if (st) ++refused;
    unlink((base + ".mdb").c_str());
    unlink((base + "x").c_str());
  }
  EXPECT_GT(refused, kFiles / 4);  // most damage meets a check
}

TEST_F(Damage, PageSizeSettingBeyondWhatCanBeAllocatedIsRefused) {
  db_state = 0;
  EXPECT_EQ(db_setparam(2, static_cast<int16_t>(DB_MAXPAGESIZE + 1)), 0);
  EXPECT_EQ(db_state, 17);
  EXPECT_EQ(db_setparam(2, static_cast<int16_t>(DB_MAXPAGESIZE)), 1);
  DB_HANDLE *h = db_create(path("big").c_str(), 10);
  ASSERT_NE(h, nullptr) << db_state;
  EXPECT_EQ(h->files->page_size, DB_MAXPAGESIZE);
  ASSERT_EQ(db_close(h), 1);
  h = db_open(path("big").c_str());
  ASSERT_NE(h, nullptr) << db_state;
  ASSERT_EQ(db_close(h), 1);
}

}  // namespace
