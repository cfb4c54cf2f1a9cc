#include "engine/base/vmlist.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/fakes/mkstub.h"
#include "engine/base/taskenv.h"
#include "engine/base/vfile.h"
#include "platform/plat_rafile.h"
#include "platform/plat_task.h"

namespace {

namespace fs = std::filesystem;

struct Report {
  int16_t code;
  std::string name;
  std::string text;
};
std::vector<Report> reports;

void record_report(int16_t code, const char *name, const char *text) {
  reports.push_back({code, name != nullptr ? name : "(null)", text != nullptr ? text : "(null)"});
}

// Test-side reader of the swap file's layout.
struct RawNode {
  uint32_t prev, self, next, value;
  uint16_t len;
  std::string data;
};

uint32_t le32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

RawNode raw_node(const std::string &file, uint32_t pos) {
  RawNode n{};
  if (pos + 18 > file.size()) {
    ADD_FAILURE() << "no node at " << pos;
    return n;
  }
  n.prev = le32(file, pos);
  n.self = le32(file, pos + 4);
  n.next = le32(file, pos + 8);
  n.value = le32(file, pos + 12);
  n.len = static_cast<uint16_t>(static_cast<uint8_t>(file[pos + 16]) | static_cast<uint8_t>(file[pos + 17]) << 8);
  n.data = file.substr(pos + 18, n.len);
  return n;
}

// The free list as (area position, size) pairs after the end record.
std::vector<std::pair<uint32_t, uint32_t>> raw_free_records(const std::string &file) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  RawNode end = raw_node(file, 0);
  for (uint32_t p = end.next; p != 0 && out.size() < 1000;) {
    RawNode r = raw_node(file, p);
    out.push_back({le32(r.data, 0), le32(r.data, 4)});
    p = r.next;
  }
  return out;
}

class VmListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfc_reset_all();
    vm_reset_library();
    taskenv_reset_tables();
    reports.clear();
    std::string tmpl = (fs::temp_directory_path() / "ebvm.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (vf.handle >= 0 || vf.name != nullptr) vm_close(&vf);
    vfc_reset_all();
    vm_reset_library();
    taskenv_reset_tables();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void Open() {
    std::string pattern = dir + "/swap%04x.tmp";
    ASSERT_EQ(vm_open(pattern.c_str(), &vf, record_report), 0);
  }
  // The swap file's bytes, after every dirty block was written back.
  std::string Raw() {
    EXPECT_GE(v_release(16384), 0);
    std::ifstream in(vf.name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void AppendText(VList *l, const std::string &s) {
    ASSERT_EQ(vl_append(l, static_cast<uint16_t>(s.size() + 1), s.c_str()), 0);
  }
  static std::vector<std::string> Texts(VList *l) {
    std::vector<std::string> out;
    VListNode n;
    for (void *d = vl_first(l, &n); d != nullptr; d = vl_next(l, &n)) out.emplace_back(static_cast<char *>(d));
    return out;
  }
  std::string dir;
  VmFile vf{-1, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, nullptr, 0, false};
};

TEST_F(VmListTest, FirstNodesLieWhereTheLayoutPutsThem) {
  Open();
  EXPECT_STREQ(vf.name, (dir + "/swap0000.tmp").c_str());
  VList l;
  vl_init(&vf, &l);
  EXPECT_EQ(vl_is_empty(&l), 1);
  std::string ten(10, 'a'), twenty(20, 'b');
  ASSERT_EQ(vl_append(&l, 10, ten.data()), 0);
  std::string raw = Raw();
  RawNode end = raw_node(raw, 0);
  EXPECT_EQ(end.len, 8);
  EXPECT_EQ(le32(end.data, 0), 26u + 18u + 10u);
  EXPECT_EQ(le32(end.data, 4), 0xFFFFFFFFu);

  ASSERT_EQ(vl_append_value(&l, 0xCAFE, 20, twenty.data()), 0);
  EXPECT_EQ(l.first, 26u);
  EXPECT_EQ(l.last, 54u);
  raw = Raw();
  RawNode a = raw_node(raw, 26), b = raw_node(raw, 54);
  EXPECT_EQ(a.prev, 0u);
  EXPECT_EQ(a.self, 26u);
  EXPECT_EQ(a.next, 54u);
  EXPECT_EQ(a.data, ten);
  EXPECT_EQ(b.prev, 26u);
  EXPECT_EQ(b.self, 54u);
  EXPECT_EQ(b.next, 0u);
  EXPECT_EQ(b.value, 0xCAFEu);
  EXPECT_EQ(b.data, twenty);
  EXPECT_EQ(le32(raw_node(raw, 0).data, 0), 54u + 18u + 20u);
  EXPECT_EQ(raw.size(), 92u);

  VListNode n;
  ASSERT_NE(vl_last(&l, &n), nullptr);
  EXPECT_EQ(vl_get_value(&n), 0xCAFEu);
  EXPECT_EQ(vl_next(&l, &n), nullptr);  // past the last node: an all-zero record
  EXPECT_EQ(n.prev | n.self | n.next | n.value | n.len, 0u);
  EXPECT_EQ(n.data, nullptr);
  ASSERT_NE(vl_first(&l, &n), nullptr);
  EXPECT_EQ(vl_prev(&l, &n), nullptr);
  EXPECT_TRUE(reports.empty());
}

// Lists appended to in turn and in runs, with nodes that share a block with the one before them,
// straddle blocks or start a new one, in a cache small enough to write blocks back on the way: the
// file holds each node at the used end, linked to its list's previous node, and nothing else,
// also where a node is linked in a block already written back.
TEST_F(VmListTest, AppendsLinkEachListsNodesWhereverTheyLie) {
  InstanceSetenv("VMTEST_BLKSIZE", "128");
  InstanceSetenv("VMTEST_MAXBLKS", "6");
  Open();
  struct Step {
    int list;
    uint16_t len;
  };
  const Step steps[] = {{0, 5},  {0, 3},  {0, 0},  {1, 7},  {1, 20}, {0, 1},  {2, 30}, {2, 2},
                        {2, 4},  {1, 46}, {1, 45}, {0, 12}, {0, 9},  {2, 0},  {1, 1},  {0, 40},
                        {0, 3},  {0, 3},  {2, 60}, {2, 5},  {1, 10}, {1, 10}, {1, 10}, {0, 2}};
  VList lists[3];
  uint32_t model_last[3] = {0, 0, 0};
  for (VList &l : lists) vl_init(&vf, &l);
  // The expected file: the end record, then each node as the model places it.
  std::string want(26, '\0');
  auto put32 = [&want](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) want[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::vector<std::string> texts[3];
  uint32_t end = 26;
  char fill = 'a';
  for (const Step &s : steps) {
    if ((&s - steps) % 2 == 1) Raw();  // blocks written back: the next append finds them clean
    std::string data(s.len, fill);
    fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
    const uint32_t value = 1000u + end;
    ASSERT_EQ(vl_append_value(&lists[s.list], value, s.len, data.data()), 0) << end;
    EXPECT_EQ(lists[s.list].last, end);
    want.resize(end + 18 + s.len, '\0');
    put32(end, model_last[s.list]);
    put32(end + 4, end);
    put32(end + 12, value);
    want[end + 16] = static_cast<char>(s.len);
    want.replace(end + 18, s.len, data);
    if (model_last[s.list] != 0) put32(model_last[s.list] + 8, end);
    model_last[s.list] = end;
    texts[s.list].push_back(data);
    end += 18 + s.len;
  }
  want[16] = 8;  // the end record: the used end, no area size
  put32(18, end);
  put32(22, 0xFFFFFFFFu);
  std::string raw = Raw();
  ASSERT_EQ(raw.size(), want.size());
  for (size_t i = 0; i < raw.size(); i++) ASSERT_EQ(raw[i], want[i]) << "byte " << i;
  for (int k = 0; k < 3; k++) {
    std::vector<std::string> got;
    VListNode n;
    for (void *d = vl_first(&lists[k], &n); d != nullptr; d = vl_next(&lists[k], &n))
      got.emplace_back(static_cast<char *>(d), n.len);
    EXPECT_EQ(got, texts[k]) << "list " << k;
  }
  EXPECT_TRUE(reports.empty());
}

// Runs of nodes leave the file as the appends of their nodes one by one do: on a new file, on
// empty lists and behind nodes in blocks written back, in one block, across blocks and longer
// than a block, behind given-back areas, in a cache that writes blocks back on the way.
TEST_F(VmListTest, RunsOfNodesLeaveTheFileAsTheirAppendsDo) {
  InstanceSetenv("VMTEST_BLKSIZE", "128");
  InstanceSetenv("VMTEST_MAXBLKS", "6");
  struct Step {
    int list;
    std::vector<uint16_t> lens;  // a run, or with free set the list is freed
    bool flush = false;          // blocks written back before the step
    bool free = false;
  };
  const std::vector<Step> steps = {
      {0, {5, 3}},           {0, {0}},      {1, {7, 20, 1}},    {2, {30, 2, 4}, true},
      {1, {46, 45}},         {0, {12, 9}},  {2, {0, 0, 0}},     {0, {100, 3, 3}, true},
      {2, {60, 5}},          {1, {1}},      {1, {10, 10, 10, 10, 10, 10}},
      {0, {}, false, true},  {3, {2, 2}},   {3, {150, 1}, true}, {1, {3, 4}, true},
      {0, {8, 8, 8, 8}},     {2, {70, 70}},
  };
  auto build = [&](bool runs) {
    Open();
    VList lists[4];
    for (VList &l : lists) vl_init(&vf, &l);
    char fill = 'a';
    uint32_t value = 7;
    for (const Step &s : steps) {
      if (s.flush) Raw();
      if (s.free) {
        vl_free(&lists[s.list]);
        continue;
      }
      std::vector<std::string> texts;
      for (uint16_t len : s.lens) {
        texts.emplace_back(len, fill);
        fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
      }
      if (runs) {
        std::vector<const void *> data;
        for (const std::string &t : texts) data.push_back(t.data());
        EXPECT_EQ(vl_append_run(&lists[s.list], value, s.lens.size(), s.lens.data(), data.data()), 0);
      } else {
        for (size_t i = 0; i < texts.size(); i++)
          EXPECT_EQ(vl_append_value(&lists[s.list], value, s.lens[i], texts[i].data()), 0);
      }
      value += 3;
    }
    std::string raw = Raw();
    std::vector<VList> kept(lists, lists + 4);
    vm_close(&vf);
    return std::make_pair(raw, kept);
  };
  const auto by_runs = build(true);
  const auto one_by_one = build(false);
  ASSERT_EQ(by_runs.first.size(), one_by_one.first.size());
  for (size_t i = 0; i < by_runs.first.size(); i++)
    ASSERT_EQ(by_runs.first[i], one_by_one.first[i]) << "byte " << i;
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(by_runs.second[k].first, one_by_one.second[k].first) << "list " << k;
    EXPECT_EQ(by_runs.second[k].last, one_by_one.second[k].last) << "list " << k;
  }
  EXPECT_GT(by_runs.first.size(), 1000u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(VmListTest, FreeingAListBuiltInOneGoGivesBackOneArea) {
  Open();
  VList l;
  vl_init(&vf, &l);
  AppendText(&l, "one");    // 26, 22 bytes
  AppendText(&l, "two");    // 48
  AppendText(&l, "three");  // 70, 24 bytes
  vl_free(&l);
  EXPECT_EQ(vl_is_empty(&l), 1);
  std::string raw = Raw();
  auto recs = raw_free_records(raw);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].first, 26u);
  EXPECT_EQ(recs[0].second, 3u * 18u + 4u + 4u + 6u);
  EXPECT_EQ(raw_node(raw, 26).len, 3u * 18u + 4u + 4u + 6u - 18u);  // the run's first header covers it
  // The free-space record went to the end; the next ordinary node goes behind it.
  const uint32_t free_rec = 94;
  EXPECT_EQ(vf.free_last, free_rec);
  VList m;
  vl_init(&vf, &m);
  AppendText(&m, "next");
  EXPECT_EQ(m.first, free_rec + 26u);
}

TEST_F(VmListTest, ListsFreedWhileTheFileIsDiscardedLeaveItAsItWas) {
  Open();
  VList l, m;
  vl_init(&vf, &l);
  vl_init(&vf, &m);
  for (const char *s : {"one", "two", "three"}) AppendText(&l, s);
  AppendText(&m, "kept");
  const std::string before = Raw();
  const uint32_t free_last = vf.free_last;
  vf.discarding = true;
  vl_free(&l);
  EXPECT_EQ(vl_is_empty(&l), 1);
  EXPECT_EQ(Raw(), before);  // no free-space record, no header rewritten
  EXPECT_EQ(vf.free_last, free_last);
  EXPECT_EQ((Texts(&m)), (std::vector<std::string>{"kept"}));
  vm_close(&vf);
  EXPECT_FALSE(vf.discarding);
  EXPECT_TRUE(reports.empty());
}

TEST_F(VmListTest, DeletedRoomHoldsLaterFreeRecords) {
  Open();
  VList l;
  vl_init(&vf, &l);
  // 26: 36 bytes, 62: 23, 85: 24, 109: 24; the used part ends at 133.
  for (const char *s : {"alpha-alpha-alpha", "beta", "gamma", "delta"}) AppendText(&l, s);
  VListNode n;
  ASSERT_NE(vl_first(&l, &n), nullptr);
  vl_delete(&l, &n);
  EXPECT_EQ(l.first, 62u);
  ASSERT_NE(vl_first(&l, &n), nullptr);
  EXPECT_STREQ(static_cast<char *>(n.data), "beta");
  EXPECT_EQ(n.prev, 0u);
  ASSERT_NE(vl_next(&l, &n), nullptr);  // gamma
  vl_delete(&l, &n);
  EXPECT_EQ((Texts(&l)), (std::vector<std::string>{"beta", "delta"}));
  std::string raw = Raw();
  // The first free record went to the end of the file (133); the second into alpha's given-back
  // room, which then starts 26 bytes later and is 26 bytes smaller.
  auto recs = raw_free_records(raw);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], (std::pair<uint32_t, uint32_t>{52u, 10u}));
  EXPECT_EQ(recs[1], (std::pair<uint32_t, uint32_t>{85u, 24u}));
  EXPECT_EQ(vf.free_last, 26u);
  EXPECT_EQ(raw_node(raw, 26).prev, 133u);
  EXPECT_EQ(le32(raw_node(raw, 0).data, 0), 159u);
  // Neighbours were relinked on disk.
  EXPECT_EQ(l.last, 109u);
  EXPECT_EQ(raw_node(raw, 62).next, 109u);
  EXPECT_EQ(raw_node(raw, 109).prev, 62u);
}

TEST_F(VmListTest, EachFreeRecordTakesTheFirstGivenBackAreaWithRoom) {
  // Many small areas are used up by free records; each later free record must still go to the
  // first area (in list order) that has room for it, else to the end of the file.
  Open();
  VList l;
  vl_init(&vf, &l);
  for (int i = 0; i < 300; i++) AppendText(&l, std::string(static_cast<size_t>(1 + (i * 7) % 40), 'x'));
  for (int step = 0; step < 250; step++) {
    VListNode n;
    ASSERT_NE(vl_first(&l, &n), nullptr);
    for (int k = (step * 13) % 5; k > 0 && vl_next(&l, &n) != nullptr;) k--;
    std::string raw = Raw();
    uint32_t expected = le32(raw_node(raw, 0).data, 0);
    for (auto &rec : raw_free_records(raw))
      if (rec.second >= 18u + 8u) {
        expected = rec.first;
        break;
      }
    vl_delete(&l, &n);
    ASSERT_EQ(vf.free_last, expected) << "step " << step;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(VmListTest, InsertRewriteFindAndConcat) {
  Open();
  VList l, m;
  vl_init(&vf, &l);
  vl_init(&vf, &m);
  ASSERT_EQ(vl_insert_first(&l, 4, "mid"), 0);  // into an empty list
  EXPECT_EQ(l.first, l.last);
  ASSERT_EQ(vl_insert_first(&l, 6, "first"), 0);
  VListNode n;
  ASSERT_NE(vl_last(&l, &n), nullptr);
  ASSERT_EQ(vl_insert_before(&l, &n, 7, "before"), 0);
  AppendText(&l, "Last");
  EXPECT_EQ((Texts(&l)), (std::vector<std::string>{"first", "before", "mid", "Last"}));

  ASSERT_NE(vl_first(&l, &n), nullptr);
  vl_set_value(&n, 77);
  ASSERT_EQ(vl_rewrite(&l, &n, "FIRST"), 0);
  ASSERT_NE(vl_first(&l, &n), nullptr);
  EXPECT_STREQ(static_cast<char *>(n.data), "FIRST");
  EXPECT_EQ(vl_get_value(&n), 77u);

  EXPECT_EQ(vl_find_string("mid", &l, 0), 1);
  EXPECT_EQ(vl_find_string("LAST", &l, 0), 0);
  EXPECT_EQ(vl_find_string("LAST", &l, 1), 1);
  EXPECT_EQ(vl_find_string("mi", &l, 1), 0);

  AppendText(&m, "m1");
  AppendText(&m, "m2");
  vl_concat(&l, &m);
  EXPECT_EQ(vl_is_empty(&m), 1);
  EXPECT_EQ(m.vf, nullptr);
  EXPECT_EQ((Texts(&l)), (std::vector<std::string>{"FIRST", "before", "mid", "Last", "m1", "m2"}));
  ASSERT_NE(vl_last(&l, &n), nullptr);
  ASSERT_NE(vl_prev(&l, &n), nullptr);
  EXPECT_STREQ(static_cast<char *>(n.data), "m1");
  ASSERT_NE(vl_prev(&l, &n), nullptr);
  EXPECT_STREQ(static_cast<char *>(n.data), "Last");

  VList empty;
  vl_init(&vf, &empty);
  vl_concat(&empty, &l);  // an empty target takes the source over
  EXPECT_EQ(empty.vf, &vf);
  EXPECT_EQ(Texts(&empty).size(), 6u);
  EXPECT_EQ(vl_is_empty(&l), 1);
}

// vl_each gives the nodes vl_first and vl_next give, with the same headers and data: for lists
// whose nodes lie together in a block, run across blocks, lie before one another (inserted
// first), are longer than a block, sit among another list's nodes, and for an empty list.
TEST_F(VmListTest, EachNodeIsGivenAsTheNodeByNodeReadGivesIt) {
  InstanceSetenv("VMTEST_BLKSIZE", "128");
  InstanceSetenv("VMTEST_MAXBLKS", "6");
  Open();
  struct Step {
    int list;
    int how;  // 0 append, 1 insert first
    uint16_t len;
  };
  const Step steps[] = {{0, 0, 5},  {0, 0, 3},  {1, 0, 40}, {0, 0, 0},   {1, 1, 7},  {2, 0, 9},
                        {1, 0, 60}, {0, 0, 30}, {2, 1, 4},  {2, 1, 150}, {0, 0, 12}, {1, 1, 1},
                        {0, 0, 70}, {2, 0, 2},  {0, 0, 3},  {0, 0, 3},   {1, 0, 45}, {2, 1, 20}};
  VList lists[4];
  for (VList &l : lists) vl_init(&vf, &l);
  char fill = 'a';
  for (const Step &st : steps) {
    std::string data(st.len, fill);
    fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
    if (st.how == 0)
      ASSERT_EQ(vl_append_value(&lists[st.list], 7u * st.len, st.len, data.data()), 0);
    else
      ASSERT_EQ(vl_insert_first(&lists[st.list], st.len, data.data()), 0);
    if (&st - steps == 8) Raw();  // some blocks written back and read again on the way
  }
  struct Seen {
    uint32_t prev, self, next, value;
    uint16_t len;
    std::string data;
    bool operator==(const Seen &) const = default;
  };
  for (int k = 0; k < 4; k++) {
    std::vector<Seen> want, got;
    VListNode n;
    for (void *d = vl_first(&lists[k], &n); d != nullptr; d = vl_next(&lists[k], &n))
      want.push_back({n.prev, n.self, n.next, n.value, n.len, std::string(static_cast<char *>(d), n.len + 1)});
    vl_each(
        &lists[k],
        [](void *arg, void *d, const VListNode &node) {
          EXPECT_EQ(node.data, d);
          static_cast<std::vector<Seen> *>(arg)->push_back(
              {node.prev, node.self, node.next, node.value, node.len,
               std::string(static_cast<char *>(d), node.len + 1)});
        },
        &got);
    EXPECT_EQ(got, want) << "list " << k;
    EXPECT_EQ(want.empty(), k == 3);
  }
  EXPECT_TRUE(reports.empty());
}

// A node that runs past the file's end ends vl_each there, as it ends a node-by-node read.
TEST_F(VmListTest, EachStopsAtANodeThatRunsPastTheFileEnd) {
  Open();
  VList l;
  vl_init(&vf, &l);
  AppendText(&l, "one");
  AppendText(&l, "two");
  AppendText(&l, "three");
  VListNode n;
  ASSERT_NE(vl_first(&l, &n), nullptr);
  const uint32_t second = n.next;
  const uint8_t len[2] = {0xE8, 0x03};
  ASSERT_EQ(v_seek(vf.handle, static_cast<int32_t>(second + 16), 0), static_cast<int32_t>(second + 16));
  ASSERT_EQ(v_write(vf.handle, len, 2), 2);
  std::vector<std::string> got;
  vl_each(
      &l,
      [](void *arg, void *d, const VListNode &) {
        static_cast<std::vector<std::string> *>(arg)->emplace_back(static_cast<char *>(d));
      },
      &got);
  EXPECT_EQ(got, (std::vector<std::string>{"one"}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(VmListTest, ReadDataLiveInOneSharedBuffer) {
  Open();
  VList a, b;
  vl_init(&vf, &a);
  vl_init(&vf, &b);
  AppendText(&a, "from a");
  AppendText(&b, "b");
  VListNode na, nb;
  char *da = static_cast<char *>(vl_first(&a, &na));
  ASSERT_STREQ(da, "from a");
  char *db = static_cast<char *>(vl_first(&b, &nb));
  EXPECT_EQ(da, db);
  EXPECT_STREQ(da, "b");
}

TEST_F(VmListTest, DataWithoutTerminatorIsStillReadAsABoundedText) {
  Open();
  VList l;
  vl_init(&vf, &l);
  ASSERT_EQ(vl_append(&l, 3, "abcdef"), 0);  // three bytes, no NUL among them
  EXPECT_EQ(vl_find_string("abc", &l, 0), 1);
  EXPECT_EQ(vl_find_string("ABC", &l, 1), 1);
  EXPECT_EQ(vl_find_string("abcd", &l, 0), 0);
}

TEST_F(VmListTest, NodeThatRunsPastTheFileEndReadsAsNone) {
  Open();
  VList l;
  vl_init(&vf, &l);
  AppendText(&l, "one");
  AppendText(&l, "two");
  uint32_t second = l.last;
  // The second node's length, as a damaged file might give it, reaches past the end.
  const uint8_t len[2] = {0xE8, 0x03};
  ASSERT_EQ(v_seek(vf.handle, static_cast<int32_t>(second + 16), 0), static_cast<int32_t>(second + 16));
  ASSERT_EQ(v_write(vf.handle, len, 2), 2);
  VListNode n;
  ASSERT_STREQ(static_cast<char *>(vl_first(&l, &n)), "one");
  EXPECT_EQ(vl_next(&l, &n), nullptr);
  // A position past the end holds no node either.
  VList beyond = l;
  beyond.first = static_cast<uint32_t>(v_size(vf.handle)) + 5;
  EXPECT_EQ(vl_first(&beyond, &n), nullptr);
  EXPECT_TRUE(reports.empty());
}

TEST_F(VmListTest, LongRunsAreGivenBackInPiecesThatFitAHeader) {
  Open();
  VList l;
  vl_init(&vf, &l);
  std::string big(30000, 'x');
  for (int i = 0; i < 3; i++) ASSERT_EQ(vl_append(&l, 30000, big.data()), 0);
  vl_free(&l);
  auto recs = raw_free_records(Raw());
  ASSERT_EQ(recs.size(), 2u);
  // The second record took its room from the first area.
  EXPECT_EQ(recs[0], (std::pair<uint32_t, uint32_t>{26u + 26u, 2u * 30018u - 26u}));
  EXPECT_EQ(recs[1], (std::pair<uint32_t, uint32_t>{26u + 2u * 30018u, 30018u}));
}

TEST_F(VmListTest, UnusableSwapFileReadsEmptyAndReports) {
  std::string pattern = dir + "/no/such/dir/swap%04x.tmp";
  EXPECT_EQ(vm_open(pattern.c_str(), &vf, record_report), 1);
  EXPECT_EQ(vf.handle, -1);
  EXPECT_EQ(vf.free_first, 0xFFFFFFFFu);
  EXPECT_EQ(vf.name, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, VE_CREATE);
  EXPECT_EQ(reports[0].name, pattern);
  VList l;
  vl_init(&vf, &l);
  EXPECT_EQ(vl_is_empty(&l), 1);
  EXPECT_NE(vl_append(&l, 2, "x"), 0);
  VListNode n;
  n.next = 26;
  EXPECT_EQ(vl_first(&l, &n), nullptr);
  EXPECT_EQ(n.next, 0u);
  EXPECT_EQ(vl_is_empty(nullptr), 1);
}

TEST_F(VmListTest, GeometryComesFromTheTestVariablesOnlyOnce) {
  InstanceSetenv("VMTEST_BLKSIZE", "2048");
  Open();
  EXPECT_EQ(vfc_peek_state()->blksize, 2048);
  EXPECT_EQ(vfc_peek_state()->minblks, 5);
  EXPECT_EQ(vfc_peek_state()->maxblks, 90);
  vm_close(&vf);
  EXPECT_EQ(vfc_peek_state(), nullptr);
  Open();  // the second build runs with the cache's fresh-state geometry
  EXPECT_EQ(vfc_peek_state()->blksize, 512);
  EXPECT_EQ(vfc_peek_state()->maxblks, 65535);
}

TEST_F(VmListTest, ZeroBlockSizeIsRefused) {
  InstanceSetenv("VMTEST_BLKSIZE", "0");
  std::string pattern = dir + "/swap%04x.tmp";
  EXPECT_EQ(vm_open(pattern.c_str(), &vf, record_report), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, VE_BLKSIZE);
  EXPECT_EQ(reports[0].name, pattern);
  EXPECT_EQ(reports[0].text, "illegal block size requested");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(VmListTest, FlushReopenKeepsTheListsAndCloseRemovesTheFile) {
  InstanceSetenv("VMTEST_MAXBLKS", "6");
  Open();
  EXPECT_EQ(vfc_peek_state()->maxblks, 6);
  VList l;
  vl_init(&vf, &l);
  for (int i = 0; i < 200; i++) AppendText(&l, "line " + std::to_string(i));
  std::string name = vf.name;
  EXPECT_EQ(vm_flush(&vf), 0);
  EXPECT_EQ(vf.handle, -1);
  EXPECT_TRUE(fs::exists(name));
  vm_reopen(&vf);
  ASSERT_GE(vf.handle, 0);
  auto texts = Texts(&l);
  ASSERT_EQ(texts.size(), 200u);
  EXPECT_EQ(texts[199], "line 199");
  vm_close(&vf);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(vf.handle, -1);
  EXPECT_EQ(vf.name, nullptr);

  vm_reopen(&vf);  // nothing left to reopen: reported, handle -1
  EXPECT_EQ(vf.handle, -1);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(VmListTest, ReportNamesTheSwapFileAndTheCodesText) {
  Open();
  vm_report(&vf, 4, nullptr);
  vm_report(&vf, 3, "other");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, 4);
  EXPECT_EQ(reports[0].name, vf.name);
  EXPECT_EQ(reports[0].text, "error on writing file");
  EXPECT_EQ(reports[1].name, "other");
  vf.callback = nullptr;
  vm_report(&vf, 4, nullptr);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(vm_set_busy(3), 0);
  EXPECT_EQ(vm_set_busy(0), 3);
}

TEST_F(VmListTest, FailedWriteBackIsReportedWithTheSwapFilesName) {
  InstanceSetenv("VMTEST_BLKSIZE", "64");
  InstanceSetenv("VMTEST_MINBLKS", "1");
  InstanceSetenv("VMTEST_MAXBLKS", "1");
  Open();
  VList l;
  vl_init(&vf, &l);
  AppendText(&l, std::string(40, 'a'));
  plat_ra_set_write_fail([](int, size_t) { return 1; });
  EXPECT_NE(vl_append(&l, 41, std::string(40, 'b').c_str()), 0);
  plat_ra_set_write_fail(nullptr);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].code, VE_WRITE);
  EXPECT_EQ(reports[0].name, vf.name);
  EXPECT_EQ(reports[0].text, "error on writing file");
}

// The build context's callback ends the build by the engine's exit path and never returns.
void exit_build(int16_t, const char *, const char *) { throw MkExit{9}; }

TEST_F(VmListTest, CallbackThatEndsTheBuildLeavesTheFileUnusable) {
  std::string pattern = dir + "/missing/swap%04x.tmp";
  bool ended = false;
  try {
    vm_open(pattern.c_str(), &vf, exit_build);
  } catch (const MkExit &e) {
    ended = e.code == 9;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(vf.handle, -1);
  EXPECT_EQ(vf.name, nullptr);
  VList l;
  vl_init(&vf, &l);
  EXPECT_EQ(vl_is_empty(&l), 1);
}

TEST_F(VmListTest, BuildCallbackPrintsTheFileAndEndsTheBuild) {
  mkstub_reset();
  mkstub_open_window(1);
  mkstub_set_build_context(1);
  std::string pattern = dir + "/no%s/swap%04x.tmp";
  int code = -1;
  try {
    vm_open(pattern.c_str(), &vf, vm_build_error);
  } catch (const MkExit &e) {
    code = e.code;
  }
  EXPECT_EQ(code, 9);
  EXPECT_EQ(mkstub_window_text(), "Virtual File " + pattern + ":  error on creating file\n");
  mkstub_clear_window_text();
  mkstub_set_build_context(0);
  vm_build_error(4, nullptr, "error on writing file");  // no build: it returns
  EXPECT_EQ(mkstub_window_text(), "Virtual File:  error on writing file\n");
  mkstub_reset();
}

TEST(VmLayout, HeaderEncodingIsLittleEndianByField) {
  VListNode n{0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du, 0x1211, nullptr};
  uint8_t out[VMH_SIZE];
  vm_encode_header(out, n);
  for (int i = 0; i < 18; i++) EXPECT_EQ(out[i], i + 1) << i;
  VListNode back{};
  vm_decode_header(out, &back);
  EXPECT_EQ(back.prev, n.prev);
  EXPECT_EQ(back.self, n.self);
  EXPECT_EQ(back.next, n.next);
  EXPECT_EQ(back.value, n.value);
  EXPECT_EQ(back.len, n.len);
  uint8_t rec[VMF_DATA];
  vm_encode_free(rec, 26, VM_END_SIZE);
  uint32_t p, s;
  vm_decode_free(rec, &p, &s);
  EXPECT_EQ(p, 26u);
  EXPECT_EQ(s, VM_END_SIZE);
  EXPECT_EQ(rec[0], 26);
  EXPECT_EQ(rec[4], 0xFF);
}

}  // namespace
