// Interrupted writers: a child process storing records is killed at random points, and every
// operation that rewrites several pages is stopped after each of its writes in turn; the
// database must open and keep every record whose store had returned, and the test-side
// decoder says exactly what an interruption left behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "recdb.h"
#include "runtime/kpmem.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

DB_TYPE any_type() {
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  return t;
}

uint32_t store(DB_HANDLE *h, const std::string &key, const std::string &data) {
  DB_TYPE t = any_type();
  uint32_t b = db_hash(h, &t, key.c_str());
  std::vector<uint8_t> r = keyed(key, 5, data);
  db_state = 0;
  return db_putrec(h, b, r.data(), static_cast<uint16_t>(r.size()), 0, 5, 0, 1);
}

// The data of a stored key, reassembled; "<absent>" when it cannot be found.
std::string fetch(DB_HANDLE *h, const std::string &key) {
  DB_TYPE t = any_type();
  uint32_t b = db_hash(h, &t, key.c_str());
  std::vector<uint8_t> buf(8000, 0);
  db_state = 0;
  uint32_t k = db_getrec(h, b, key.c_str(), buf.data(), static_cast<uint16_t>(buf.size()), 5);
  if (!k) return "<absent>";
  int16_t dl = 0;
  std::vector<uint8_t> first(static_cast<size_t>(std::abs(rec_length(buf.data()))));
  db_state = 0;
  if (!db_getslot(h, k, first.data(), static_cast<uint16_t>(first.size()))) return "<unreadable>";
  uint8_t *g = db_gather(h, k, first.data(), &dl);
  if (!g) return "<unassembled>";
  std::string data(reinterpret_cast<char *>(g) + 12 + key.size() + 1, static_cast<size_t>(dl));
  kp_freemem(g);
  return data;
}

std::string data_of(const std::string &key, size_t n) {
  std::string s;
  while (s.size() < n) s += key + ":";
  s.resize(n);
  return s;
}

size_t size_for(int i) { return i % 9 == 0 ? 500 + static_cast<size_t>(i % 300) : 10 + i % 50; }

int writes_left = -1;
int writes_done = 0;
void stop_at_write() {
  if (writes_left == 0) _exit(0);
  if (writes_left > 0) writes_left--;
  writes_done++;
}

}  // namespace

using Crash = DbTest;

TEST_F(Crash, KilledWriterLosesNoReturnedStore) {
  ASSERT_EQ(db_setparam(2, 400), 1);
  const std::string base = path("crash");
  DB_HANDLE *h = db_create(base.c_str(), 50);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_close(h), 1);
  std::mt19937 rng(20261221);
  std::vector<std::string> acked;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      DB_HANDLE *c = db_open(base.c_str());
      if (!c) _exit(2);
      for (int i = 0; i < 3000; ++i) {
        std::string key = "r" + std::to_string(round) + "k" + std::to_string(i);
        if (!store(c, key, data_of(key, size_for(i)))) _exit(3);
        if (write(fds[1], &i, sizeof i) != sizeof i) _exit(4);
      }
      db_close(c);
      _exit(0);
    }
    close(fds[1]);
    int target = 1 + static_cast<int>(rng() % 400), got = 0, i = 0;
    while (got < target && read(fds[0], &i, sizeof i) == sizeof i) {
      acked.push_back("r" + std::to_string(round) + "k" + std::to_string(i));
      ++got;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (read(fds[0], &i, sizeof i) == sizeof i)  // acknowledged before the kill
      acked.push_back("r" + std::to_string(round) + "k" + std::to_string(i));
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);

    DB_HANDLE *o = db_open(base.c_str());
    ASSERT_NE(o, nullptr) << db_state;
    for (const std::string &key : acked) {
      int n = std::stoi(key.substr(key.find('k') + 1));
      ASSERT_EQ(fetch(o, key), data_of(key, size_for(n))) << key;
    }
    ASSERT_EQ(db_close(o), 1);
    Db db;
    std::string err;
    ASSERT_TRUE(load(base, &db, &err)) << err;
    std::vector<std::string> bad = check(db);
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
  EXPECT_GT(acked.size(), 12u);
}

TEST_F(Crash, WithAPageCacheReturnedStoresWaitInMemory) {
  // A page cache writes changed pages only when they are evicted or at close: a writer killed
  // before that loses stores that had returned, though the file stays consistent.
  const std::string base = path("cached");
  DB_HANDLE *h = db_create(base.c_str(), 500);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(db_close(h), 1);
  int acks[2], go[2];
  ASSERT_EQ(pipe(acks), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(acks[0]);
    close(go[1]);
    setenv("BUFFERCOUNT", "50", 1);
    DB_HANDLE *c = db_open(base.c_str());
    if (!c || !c->cache) _exit(2);
    for (int i = 0; i < 200; ++i) {
      std::string key = "c" + std::to_string(i);
      if (!store(c, key, data_of(key, 30))) _exit(3);
    }
    int n = 200;
    if (write(acks[1], &n, sizeof n) != sizeof n) _exit(4);
    char x;
    if (read(go[0], &x, 1) < 0) _exit(5);  // stays until killed
    _exit(0);
  }
  close(acks[1]);
  close(go[0]);
  int n = 0;
  ASSERT_EQ(read(acks[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(acks[0]);
  close(go[1]);
  DB_HANDLE *o = db_open(base.c_str());
  ASSERT_NE(o, nullptr);
  int found = 0;
  for (int i = 0; i < n; ++i) found += fetch(o, "c" + std::to_string(i)) != "<absent>";
  ASSERT_EQ(db_close(o), 1);
  EXPECT_EQ(found, 0);  // all 200 returned stores are gone
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err));
  std::vector<std::string> bad = check(db);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

namespace {

// One operation that rewrites several pages, with the database it starts from.
struct MultiWrite {
  const char *name;
  std::function<void(DB_HANDLE *, std::vector<std::string> *)> setup;  // keys stored before
  std::function<void(DB_HANDLE *)> run;
  std::vector<std::string> outcome;  // what the decoder reports after n writes, n = 0, 1, ...
  std::function<std::string(DB_HANDLE *)> probe = nullptr;  // a later use of the database
};

// Allocates three pages and tells whether one was handed out twice or an allocation was
// refused.
std::string allocate_three(DB_HANDLE *h) {
  std::set<uint32_t> got;
  for (int i = 0; i < 3; ++i) {
    db_state = 0;
    uint32_t g = db_newpage(h, nullptr, 0, 1);
    if (!g) return " / allocation refused with state " + std::to_string(db_state);
    if (!got.insert(g).second) return " / page " + std::to_string(g) + " handed out twice";
  }
  return "";
}

// Empties the page holding dbkey k by hand, as the record layer's deletion leaves it.
void empty_page(DB_HANDLE *h, uint32_t k) {
  DB_EXTENT *f = db_getpage(h, k, nullptr);
  uint32_t P = f->page_size;
  for (uint32_t i = 0; i < pg_slot_count(f->page); ++i) pg_set_slot(f->page, P, i, 0);
  pg_set_slot_count(f->page, 0);
  pg_set_free_offset(f->page, 24);
  pg_set_free_bytes(f->page, static_cast<int>(P) - 28);
  db_writeback(h, k, f);
}

uint32_t next_of(DB_HANDLE *h, uint32_t k) {
  DB_EXTENT *f = db_getpage(h, k, nullptr);
  uint32_t n = pg_next_page(f->page, f->page_size);
  return n - n % f->slots;
}

// Small records into the one bucket until its chain has `pages` pages.
void grow_chain(DB_HANDLE *h, std::vector<std::string> *keys, int pages) {
  for (int i = 0;; ++i) {
    uint32_t k = 0;
    int n = 1;
    for (k = 0; next_of(h, k); k = next_of(h, k)) ++n;
    if (n >= pages) {
      // fill the last page too, so that the next store needs a new page
      DB_EXTENT *f = db_getpage(h, k, nullptr);
      if (pg_free_bytes(f->page) < 40) return;
    }
    std::string key = "s" + std::to_string(i);
    ASSERT_NE(store(h, key, "small data"), 0u);
    keys->push_back(key);
  }
}

std::string describe(const std::vector<std::string> &problems, int lost) {
  std::string s = lost ? "lost " + std::to_string(lost) : "";
  for (const std::string &p : problems) s += (s.empty() ? "" : "; ") + p;
  return s.empty() ? "sound" : s;
}

}  // namespace

TEST_F(Crash, InterruptionBetweenThePagesOfOneOperation) {
  std::vector<MultiWrite> ops = {
      {"chain grows a page",
       [](DB_HANDLE *h, std::vector<std::string> *keys) { grow_chain(h, keys, 1); },
       [](DB_HANDLE *h) { store(h, "NEW", "record on a new page"); },
       // A new page appended but not yet linked is only wasted space.
       {"sound", "sound", "sound", "sound", "sound"}},
      {"split into the middle of a chain",
       [](DB_HANDLE *h, std::vector<std::string> *keys) {
         grow_chain(h, keys, 1);
         // A second page with a medium record, then one too big for the room it leaves: that
         // goes to a third page, and the second page keeps room enough for a split.
         ASSERT_NE(store(h, "M1", std::string(90, 'm')), 0u);
         ASSERT_NE(store(h, "M2", std::string(300, 'm')), 0u);
         keys->push_back("M1");
         keys->push_back("M2");
       },
       [](DB_HANDLE *h) { store(h, "BIG", std::string(600, 'b')); },
       // After the split page points at the new page and before the old successor names the
       // new page as its predecessor, that successor's predecessor link is stale: harmless
       // for finding, but freeing the successor later would unlink the new page instead.
       {"sound", "sound", "sound", "sound", "sound", "page 4 names page 3 as predecessor instead of 5",
        "sound", "sound", "sound"}},
      {"free a page of a chain",
       [](DB_HANDLE *h, std::vector<std::string> *keys) {
         grow_chain(h, keys, 3);
         empty_page(h, next_of(h, 0));
       },
       [](DB_HANDLE *h) {
         DB_EXTENT *f = db_getpage(h, next_of(h, 0), nullptr);
         db_freepage(h, f);
       },
       // 1: the page after the freed one still names it as predecessor (stale, as after a
       // split); 3: the freed page is linked to itself but not yet the head: lost to reuse.
       {"sound", "page 3 names page 2 as predecessor instead of 1", "sound",
        "page 2: page in use with free_prev", "sound"}},
      {"free a page onto a free chain",
       [](DB_HANDLE *h, std::vector<std::string> *keys) {
         grow_chain(h, keys, 4);
         uint32_t d = next_of(h, 0);
         empty_page(h, d);
         db_freepage(h, db_getpage(h, d, nullptr));
         empty_page(h, next_of(h, 0));
       },
       [](DB_HANDLE *h) {
         DB_EXTENT *f = db_getpage(h, next_of(h, 0), nullptr);
         db_freepage(h, f);
       },
       // 4: the head already leads to the new page but does not name it as its predecessor;
       // the next allocation hands out the head and leaves it the head; the one after finds
       // the head in use and refuses it as damage instead of handing it out twice.
       {"sound", "page 4 names page 3 as predecessor instead of 1", "sound",
        "page 3: page in use with free_prev",
        "free_prev of the head mismatch / allocation refused with state 42", "sound"},
       allocate_three},
      {"take a page off a free chain of two",
       [](DB_HANDLE *h, std::vector<std::string> *keys) {
         grow_chain(h, keys, 4);
         for (int n = 0; n < 2; ++n) {
           uint32_t d = next_of(h, 0);
           empty_page(h, d);
           db_freepage(h, db_getpage(h, d, nullptr));
         }
       },
       [](DB_HANDLE *h) { db_newpage(h, nullptr, 0, 1); },
       // 1, 2: the chain's links are half rewired; the next allocation rewires them again and
       // gets the same page. 3: the page taken is off the chain but not yet reset: lost.
       {"sound", "free chain not circular", "free_prev mismatch; free chain not circular",
        "page 2: page in use with free_prev", "sound"}},
  };
  for (const MultiWrite &op : ops) {
    SCOPED_TRACE(op.name);
    db_settings = DbSettings{};
    ASSERT_EQ(db_setparam(2, 400), 1);
    const std::string base = path("mw");
    DB_HANDLE *h = db_create(base.c_str(), 1);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> keys;
    op.setup(h, &keys);
    ASSERT_EQ(db_close(h), 1);
    h = db_open(base.c_str());  // the keys the operation must not lose
    ASSERT_NE(h, nullptr);
    std::vector<std::string> before;
    for (const std::string &k : keys)
      if (fetch(h, k) != "<absent>") before.push_back(k);
    keys = before;
    ASSERT_EQ(db_close(h), 1);
    std::vector<uint8_t> pristine;
    {
      std::ifstream in(base + ".mdb", std::ios::binary);
      pristine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> outcome;
    for (int n = 0;; ++n) {
      {
        std::ofstream out(base + ".mdb", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
      }
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        DB_HANDLE *c = db_open(base.c_str());
        if (!c) _exit(2);
        writes_left = n;
        writes_done = 0;
        db_testwrites(stop_at_write);
        op.run(c);
        db_testwrites(nullptr);
        // Completed without being stopped: report how many writes the operation made.
        if (write(fds[1], &writes_done, sizeof writes_done) != sizeof writes_done) _exit(4);
        _exit(1);
      }
      close(fds[1]);
      int done = -1;
      bool completed = read(fds[0], &done, sizeof done) == sizeof done;
      close(fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      DB_HANDLE *o = db_open(base.c_str());
      ASSERT_NE(o, nullptr) << db_state;
      int lost = 0;
      for (const std::string &k : keys) lost += fetch(o, k) == "<absent>";
      Db db;
      std::string err;
      ASSERT_TRUE(load(base, &db, &err)) << err;
      outcome.push_back(describe(check(db), lost));
      if (op.probe) outcome.back() += op.probe(o);
      ASSERT_EQ(db_close(o), 1);
      if (completed) break;
    }
    EXPECT_EQ(outcome, op.outcome);
    for (size_t i = 0; i < outcome.size(); ++i) printf("  %s, after %zu writes: %s\n", op.name, i, outcome[i].c_str());
  }
}
