// Indexed stores killed part-way: a writer killed at random points, and a node write stopped
// half-way through its copy into the file; the next open must find every store that had
// returned, in the records and in the index, and a sound tree.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbbtree.h"
#include "dbio.h"
#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

namespace {

std::vector<uint8_t> file_bytes(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_file(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The writers' i-th step: a record under a key of a run of ascending keys (leaves fill at
// their end and shift left) or a random key, or, every seventh step, a record of another type
// added to the index under a key stored before (a chain grows).
bool chained(int i) { return i % 7 == 6; }
std::string key_of(int i) {
  if (chained(i)) return key_of(i / 2 - (chained(i / 2) ? 1 : 0));
  char b[32];
  if (i % 3 == 0) snprintf(b, sizeof b, "A%07d", i);
  else snprintf(b, sizeof b, "R%08u.%d", static_cast<unsigned>((i * 2654435761u) % 100000000u), i);
  return b;
}
std::string other_key(int i) { return "m" + std::to_string(i); }

// Makes the steps and reports each stored dbkey on fd; ends with exit 1 when all are made.
// before_step, when given, is called before each step.
[[noreturn]] void writer(const std::string &base, int fd, int count, void (*before_step)(int) = nullptr) {
  DB_HANDLE *c = db_open(base.c_str());
  if (!c) _exit(2);
  DB_TYPE *t = db_gettype(c, "PROG");
  DB_TYPE *m = db_gettype(c, "MORE");
  if (!t || !m) _exit(3);
  for (int i = 0; i < count; ++i) {
    if (before_step) before_step(i);
    uint32_t k;
    if (chained(i)) {
      k = db_store(c, m, other_key(i).c_str(), "more", 4);
      if (k && !db_btinsert(c, t, k, key_of(i).c_str())) k = 0;
    } else {
      k = db_store(c, t, key_of(i).c_str(), "data", 4);
    }
    if (!k) _exit(4);
    if (write(fd, &k, sizeof k) != sizeof k) _exit(5);
  }
  _exit(1);
}

std::vector<uint32_t> acked_from(int fd) {
  std::vector<uint32_t> v;
  uint32_t k;
  while (read(fd, &k, sizeof k) == sizeof k) v.push_back(k);
  return v;
}

// Opens the database and checks that each acknowledged store (but those of the steps in
// gone, which were deleted) is found by key and lies in the index, and that the files are sound.
void expect_kept(const std::string &base, const std::vector<uint32_t> &acked,
                 const std::set<int> &gone = {}) {
  DB_HANDLE *o = db_open(base.c_str());
  ASSERT_NE(o, nullptr) << db_state;
  DB_TYPE *t = db_gettype(o, "PROG");
  DB_TYPE *m = db_gettype(o, "MORE");
  ASSERT_TRUE(t && m);
  std::set<uint32_t> listed;
  if (uint32_t *a = db_findidx(o, "PROG")) {
    for (uint32_t *p = a; *p; ++p) listed.insert(*p);
    db_freeresult(a);
  }
  for (size_t i = 0; i < acked.size(); ++i) {
    db_state = 0;
    int n = static_cast<int>(i);
    if (gone.count(n)) continue;
    ASSERT_EQ(chained(n) ? db_find(o, m, other_key(n).c_str(), nullptr, 0)
                         : db_find(o, t, key_of(n).c_str(), nullptr, 0),
              acked[i])
        << i;
    ASSERT_TRUE(listed.count(acked[i])) << "store " << i << " of " << acked.size() << " not in the index";
  }
  uint32_t dict = t->dict_dbkey;
  ASSERT_EQ(db_close(o), 1);
  Db db;
  std::string err;
  ASSERT_TRUE(load(base, &db, &err)) << err;
  IndexTree it = index_tree(db, index_root(db, dict));
  EXPECT_TRUE(it.problems.empty()) << it.problems.front();
  for (const std::string &p : check(db)) {
    unsigned g = 0;  // index entries are not records
    if (sscanf(p.c_str(), "page %u: record outside", &g) == 1 && db.page(g) &&
        (rd32(db.page(g) + db.P - 4) == 1 || rd32(db.page(g) + db.P - 4) == 2))
      continue;
    ADD_FAILURE() << p;
  }
}

std::string make_db(const std::string &name, int P) {
  db_settings = DbSettings{};
  EXPECT_EQ(db_setparam(2, static_cast<int16_t>(P)), 1);
  DB_HANDLE *h = db_create(name.c_str(), 500);
  EXPECT_NE(h, nullptr);
  EXPECT_NE(db_defentity(h, "PROG", 0, 1), nullptr);
  EXPECT_NE(db_defentity(h, "MORE", 0, 0), nullptr);
  EXPECT_EQ(db_close(h), 1);
  return name;
}

int spans_left = 0;
int pause_fd = -1, resume_fd = -1;
void exit_at_span() {
  if (spans_left-- == 0) _exit(0);
}
// Tells the parent and waits for its byte.
void pause_here() {
  char x = 1;
  if (write(pause_fd, &x, 1) != 1) _exit(8);
  if (read(resume_fd, &x, 1) != 1) _exit(9);
}
void pause_at_span() {
  if (spans_left-- != 0) return;
  pause_here();
  _exit(0);
}
// At step 400: pauses, then stops in the first journaled node write from there on.
void arm_at_400(int i) {
  if (i != 400) return;
  pause_here();
  spans_left = 0;
  db_testchangestep(pause_at_span);
}

int writes_left = -1;
void stop_at_write() {
  if (writes_left-- == 0) _exit(0);
}

// Step `step` of the writers in a child process on the database as it stands, or with del the
// deletion of that step's key and record; with stop >= 0 the child ends before its stop-th
// page write. The step's dbkey (1 for a deletion) when the operation returned, else 0.
uint32_t op_in_child(const std::string &base, int step, bool del, int stop) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    DB_HANDLE *c = db_open(base.c_str());
    DB_TYPE *t = c ? db_gettype(c, "PROG") : nullptr;
    DB_TYPE *m = c ? db_gettype(c, "MORE") : nullptr;
    if (!t || !m) _exit(3);
    writes_left = stop;
    db_testwrites(stop_at_write);
    uint32_t k;
    if (del) {
      k = db_delete(c, t, key_of(step).c_str()) == 1 ? 1 : 0;
    } else if (chained(step)) {
      k = db_store(c, m, other_key(step).c_str(), "more", 4);
      if (k && !db_btinsert(c, t, k, key_of(step).c_str())) k = 0;
    } else {
      k = db_store(c, t, key_of(step).c_str(), "data", 4);
    }
    db_testwrites(nullptr);
    if (!k || db_close(c) != 1) _exit(4);
    if (write(fds[1], &k, sizeof k) != sizeof k) _exit(5);
    _exit(1);
  }
  close(fds[1]);
  std::vector<uint32_t> got = acked_from(fds[0]);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got.empty() ? 0 : got[0];
}

}  // namespace

using IndexKill = DbTest;

TEST_F(IndexKill, KilledWriterLosesNoReturnedIndexedStore) {
  for (int P : {400, 4096}) {
    SCOPED_TRACE(P);
    const std::string base = make_db(path("kill" + std::to_string(P)), P);
    const std::vector<uint8_t> pristine = file_bytes(base + ".mdb");
    std::mt19937 rng(static_cast<unsigned>(P));
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      put_file(base + ".mdb", pristine);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        writer(base, fds[1], 1000000);
      }
      close(fds[1]);
      std::vector<uint32_t> acked;
      size_t target = 200 + rng() % 6000;
      uint32_t k;
      while (acked.size() < target && read(fds[0], &k, sizeof k) == sizeof k) acked.push_back(k);
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      for (uint32_t more : acked_from(fds[0])) acked.push_back(more);
      close(fds[0]);
      ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
      expect_kept(base, acked);
    }
  }
}

TEST_F(IndexKill, ANodeWriteStoppedHalfWayIsFinishedByTheNextOpen) {
  // A writer stops in its n-th node write that goes through the journal, with the journal
  // record complete and half of the first changed range copied into the file: the next open
  // completes the write. Without the journal the half-written node stays behind.
  const std::string base = make_db(path("half"), 4096);
  const std::vector<uint8_t> pristine = file_bytes(base + ".mdb");
  int damaged_without = 0;
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE("stopped in journaled node write " + std::to_string(n));
    put_file(base + ".mdb", pristine);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      spans_left = n;
      db_testchangestep(exit_at_span);
      writer(base, fds[1], 3000);
    }
    close(fds[1]);
    std::vector<uint32_t> acked = acked_from(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with " << WEXITSTATUS(status);
    ASSERT_TRUE(std::ifstream(base + ".mdb.jnl").good());
    // The same file without its journal.
    const std::string bare = path("bare");
    put_file(bare + ".mdb", file_bytes(base + ".mdb"));
    {
      Db db;
      std::string err;
      ASSERT_TRUE(load(bare, &db, &err)) << err;
      DB_HANDLE *o = db_open(base.c_str());  // finishes the write in the original
      ASSERT_NE(o, nullptr);
      uint32_t dict = db_gettype(o, "PROG")->dict_dbkey;
      ASSERT_EQ(db_close(o), 1);
      if (!index_tree(db, index_root(db, dict)).problems.empty()) ++damaged_without;
    }
    expect_kept(base, acked);
  }
  EXPECT_GT(damaged_without, 0);
}

TEST_F(IndexKill, AStoppedNodeWriteIsFinishedOnlyOnceItsWriterEndedAndOnlyOnItsFile) {
  // The writer pauses in its first journaled node write after its 400th step, half-way. While
  // it lives an open leaves the file alone; after it ended, an open finishes the write on the
  // file as left, and leaves alone the file put back to its copy made at step 400.
  const std::string base = make_db(path("resume"), 4096);
  const std::vector<uint8_t> pristine = file_bytes(base + ".mdb");
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "file replaced" : "file as left");
    put_file(base + ".mdb", pristine);
    int acks[2], paused[2], resume[2];
    ASSERT_EQ(pipe(acks), 0);
    ASSERT_EQ(pipe(paused), 0);
    ASSERT_EQ(pipe(resume), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(acks[0]);
      close(paused[0]);
      close(resume[1]);
      pause_fd = paused[1];
      resume_fd = resume[0];
      writer(base, acks[1], 3000, arm_at_400);
    }
    close(acks[1]);
    close(paused[1]);
    close(resume[0]);
    char x = 0;
    ASSERT_EQ(read(paused[0], &x, 1), 1);
    const std::vector<uint8_t> earlier = file_bytes(base + ".mdb");
    ASSERT_EQ(write(resume[1], "x", 1), 1);
    ASSERT_EQ(read(paused[0], &x, 1), 1);
    const std::vector<uint8_t> torn = file_bytes(base + ".mdb");
    DB_HANDLE *o = db_open(base.c_str());
    ASSERT_NE(o, nullptr) << db_state;
    ASSERT_EQ(db_close(o), 1);
    EXPECT_TRUE(file_bytes(base + ".mdb") == torn);  // the living writer's record is not used
    ASSERT_EQ(write(resume[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<uint32_t> acked = acked_from(acks[0]);
    close(acks[0]);
    close(paused[0]);
    close(resume[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    if (replaced) put_file(base + ".mdb", earlier);
    o = db_open(base.c_str());
    ASSERT_NE(o, nullptr) << db_state;
    ASSERT_EQ(db_close(o), 1);
    std::vector<uint8_t> after = file_bytes(base + ".mdb");
    if (replaced) {
      EXPECT_TRUE(after == earlier);
    } else {
      EXPECT_FALSE(after == torn);
      expect_kept(base, acked);
    }
  }
}

TEST_F(IndexKill, AnIndexChangeStoppedBeforeAnyOfItsPageWritesLeavesASoundTree) {
  // Stores made one by one on small pages, through leaf splits in a tree of three levels and a
  // split of the root, then deletions from that tree; each operation is stopped before each of
  // its page writes in turn, and the next open must find every store made (and not deleted)
  // before it and a sound tree.
  const std::string base = make_db(path("steps"), 400);
  std::vector<uint32_t> acked;
  uint32_t dict = 0;
  {
    DB_HANDLE *o = db_open(base.c_str());
    ASSERT_NE(o, nullptr);
    dict = db_gettype(o, "PROG")->dict_dbkey;
    ASSERT_EQ(db_close(o), 1);
  }
  auto root_now = [&]() {
    Db db;
    std::string err;
    EXPECT_TRUE(load(base, &db, &err)) << err;
    return index_root(db, dict);
  };
  // The stores before the range, made by one writer.
  const int from = 215, to = 245;
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer(base, fds[1], from);
    }
    close(fds[1]);
    acked = acked_from(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(acked.size(), static_cast<size_t>(from));
  }
  struct Op {
    int step;
    bool del;
  };
  std::vector<Op> ops;
  for (int step = from; step < to; ++step) ops.push_back({step, false});
  // Deletions of keys that hold no record of another type (whose key differs from the index
  // key, so that deleting the key drops it from the index too).
  std::set<std::string> shared;
  for (int step = 0; step < to; ++step)
    if (chained(step)) shared.insert(key_of(step));
  for (int step = 100; step < 130; ++step)
    if (!chained(step) && !shared.count(key_of(step))) ops.push_back({step, true});
  std::set<int> gone;
  int root_changes = 0;
  for (const Op &op : ops) {
    SCOPED_TRACE((op.del ? "deletion of store " : "store ") + std::to_string(op.step));
    const std::vector<uint8_t> before = file_bytes(base + ".mdb");
    const uint32_t root = root_now();
    std::set<int> may_go = gone;
    if (op.del) may_go.insert(op.step);
    for (int n = 0;; ++n) {
      SCOPED_TRACE("stopped before page write " + std::to_string(n));
      ASSERT_LT(n, 100);
      put_file(base + ".mdb", before);
      if (op_in_child(base, op.step, op.del, n)) break;
      expect_kept(base, acked, may_go);
      if (HasFailure()) return;
    }
    put_file(base + ".mdb", before);
    uint32_t k = op_in_child(base, op.step, op.del, -1);
    ASSERT_NE(k, 0u);
    if (op.del) gone.insert(op.step);
    else acked.push_back(k);
    if (root_now() != root) ++root_changes;
  }
  expect_kept(base, acked, gone);
  EXPECT_GT(root_changes, 0);
}
