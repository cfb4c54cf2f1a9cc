// Tests of the ordered key lists: order, replacement, trims, range deletes, the dump's checks
// and the numbered messages of refusals.
#include "kplist.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kpmem.h"
#include "kpmsg.h"

namespace {

// Message texts that show each message's arguments.
constexpr const char *kMessages =
    "165 [7] order list argument refused (%d)\n"
    "166 [3] order list is not sorted (%d)\n"
    "167 [3] order list has last %s but no first (%d)\n"
    "168 [3] first entry has a prior %s (%d)\n"
    "169 [3] last entry has a next %s (%d)\n";

// Each test runs with a message file whose texts print the message arguments, and with the log
// stream redirected to a temporary file, so that log() can be compared with the exact expected
// output. The log stream and the highest severity are globals, so TearDown puts back the former
// stream and resets the severity to 0. The list in list_ belongs to the fixture and is freed there
// as well.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kplist_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    msgfile_ = dir_ + "/loader.msg";
    FILE *fp = fopen(msgfile_.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fputs(kMessages, fp);
    fclose(fp);
    ASSERT_EQ(kp_msgload(msgfile_.c_str()), 1);
    // The former stream has to be saved before it is replaced, as TearDown restores it from here.
    saved_log_ = kp_logfp;
    log_ = tmpfile();
    ASSERT_NE(log_, nullptr);
    kp_logfp = log_;
    kp_maxsev = 0;
  }
  void TearDown() override {
    kp_ofree(&list_);
    kp_msgunload(msgfile_.c_str());
    // The global stream is restored before the temporary file is closed, so it never points to a
    // closed file.
    kp_logfp = saved_log_;
    fclose(log_);
    unlink(msgfile_.c_str());
    rmdir(dir_.c_str());
    kp_maxsev = 0;
  }

  // What the messages wrote since the last call.
  std::string log() {
    // Buffered output must reach the file before it is read back.
    fflush(log_);
    std::string s;
    rewind(log_);
    int c;
    while ((c = fgetc(log_)) != EOF) s += static_cast<char>(c);
    // The position goes back to 0 together with the truncation; otherwise the next message would
    // be written at the old offset, after a gap of zero bytes.
    rewind(log_);
    EXPECT_EQ(ftruncate(fileno(log_), 0), 0);
    return s;
  }

  // Builds a sorted list of the keys, each with its key text as data.
  KP_OLIST *make(std::initializer_list<const char *> keys) {
    // Freeing the former list first lets a test call make repeatedly, and each new list starts
    // without a current key.
    kp_ofree(&list_);
    list_ = kp_ocreate(1);
    // The size includes the terminator, so the data can be read as a C string by the tests and by
    // kp_odump.
    for (const char *k : keys) kp_oinsert(list_, k, k, static_cast<uint16_t>(strlen(k) + 1));
    return list_;
  }

  std::string dir_, msgfile_;
  FILE *saved_log_ = nullptr;
  FILE *log_ = nullptr;
  KP_OLIST *list_ = nullptr;
};

// Keys from first to last, after checking the links both ways and the order.
std::vector<std::string> keys_of(KP_OLIST *l) {
  std::vector<std::string> out;
  const KP_ONODE *prev = nullptr;
  for (const KP_ONODE *n = l->first; n; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    if (prev) {
      EXPECT_LT(strcmp(prev->key, n->key), 0);
    }
    out.push_back(n->key);
    prev = n;
  }
  // The last node reached must be the list's last; for an empty list both are null.
  EXPECT_EQ(l->last, prev);
  return out;
}

using Keys = std::vector<std::string>;

TEST_F(ListTest, InsertKeepsOrderAndReplacesDataOfAPresentKey) {
  // The keys take the different paths of an insertion: 05 into an empty list, 03 in front of it,
  // 07 at the end.
  KP_OLIST *l = make({"05", "03", "07"});
  EXPECT_STREQ(l->first->key, "03");
  EXPECT_STREQ(l->last->key, "07");
  EXPECT_EQ(keys_of(l), (Keys{"03", "05", "07"}));
  KP_ONODE *five = kp_ofind(l, "05");
  ASSERT_NE(five, nullptr);
  EXPECT_STREQ(static_cast<char *>(five->data), "05");

  char fresh[] = "new data";
  // A present key keeps its node and only its data are replaced, so the pointer found earlier
  // stays valid.
  EXPECT_EQ(kp_oinsert(l, "05", fresh, sizeof fresh), five);
  // Changing the caller's buffer afterwards shows that the list holds a copy.
  fresh[0] = 'X';
  EXPECT_STREQ(static_cast<char *>(five->data), "new data");
  EXPECT_EQ(keys_of(l), (Keys{"03", "05", "07"}));
  EXPECT_EQ(log(), "");
}

TEST_F(ListTest, InsertAtBothEndsAndInTheMiddleMatchesASortedSet) {
  list_ = kp_ocreate(1);
  std::set<std::string> want;
  // The fixed start value gives the same key sequence in every run.
  uint32_t s = 9;
  for (int i = 0; i < 500; i++) {
    s = s * 1664525u + 1013904223u;
    char key[8];
    // Four digits with leading zeros make byte order equal to numeric order. Only 300 different
    // keys are possible for 500 insertions, so at least 200 of them replace data.
    snprintf(key, sizeof key, "%04u", (s >> 8) % 300);
    KP_ONODE *n = kp_oinsert(list_, key, &i, sizeof i);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->key, key);
    EXPECT_EQ(*static_cast<int *>(n->data), i);
    want.insert(key);
  }
  EXPECT_EQ(keys_of(list_), Keys(want.begin(), want.end()));
  EXPECT_EQ(kp_odump(list_), 1);
}

TEST_F(ListTest, RefusedArgumentsIssueMessage165) {
  list_ = kp_ocreate(1);
  EXPECT_EQ(kp_oinsert(list_, "", "x", 2), nullptr);
  EXPECT_EQ(log(), "ERROR 165: order list argument refused (34)\n");
  EXPECT_EQ(kp_maxsev, 7);
  EXPECT_EQ(kp_oinsert(list_, nullptr, "x", 2), nullptr);
  EXPECT_EQ(kp_oinsert(nullptr, "k", "x", 2), nullptr);
  // log() empties the file at each call, so only the two latest refusals appear here.
  EXPECT_EQ(log(), "ERROR 165: order list argument refused (34)\n"
                   "ERROR 165: order list argument refused (34)\n");
  EXPECT_EQ(list_->first, nullptr);
  EXPECT_EQ(list_->last, nullptr);
}

TEST_F(ListTest, UnsortedListsAreRefusedWithMessage166) {
  KP_OLIST *l = make({"01", "02"});
  // The flag is cleared only after the list is built, because insertion refuses a list without it.
  l->sorted = 0;
  EXPECT_EQ(kp_oinsert(l, "03", "x", 2), nullptr);
  EXPECT_EQ(log(), "INFO 166: order list is not sorted (93)\n");
  // The key 02 is present, yet the first node comes back: without the sorted flag no search takes
  // place.
  EXPECT_EQ(kp_ofind(l, "02"), l->first);
  EXPECT_EQ(log(), "INFO 166: order list is not sorted (131)\n");
  // An unsorted list loses no entries in a trim, but the key still becomes current and the result
  // is still 1.
  EXPECT_EQ(kp_otrim(l, "05"), 1);
  EXPECT_EQ(log(), "INFO 166: order list is not sorted (185)\n");
  EXPECT_EQ(keys_of(l), (Keys{"01", "02"}));
  EXPECT_EQ(kp_oiscurrent(l, "05"), 1);
  // The bounds are reversed, but they are compared only for sorted lists, so the call returns 1
  // and makes 02 current.
  EXPECT_EQ(kp_odelrange(l, "02", "01"), 1);
  EXPECT_EQ(log(), "INFO 166: order list is not sorted (399)\n");
  EXPECT_EQ(keys_of(l), (Keys{"01", "02"}));
  EXPECT_EQ(kp_oiscurrent(l, "02"), 1);
  EXPECT_EQ(kp_maxsev, 3);
}

TEST_F(ListTest, FindStopsAtTheFirstGreaterKey) {
  KP_OLIST *l = make({"01", "03"});
  // The three misses differ in where the search ends: 02 falls between two keys, 00 lies before
  // the first, and 04 runs off the end.
  EXPECT_EQ(kp_ofind(l, "02"), nullptr);
  EXPECT_EQ(kp_ofind(l, "00"), nullptr);
  EXPECT_EQ(kp_ofind(l, "04"), nullptr);
  EXPECT_EQ(kp_ofind(l, "03"), l->last);
  EXPECT_EQ(kp_ofind(l, "01"), l->first);
  EXPECT_EQ(kp_ofind(nullptr, "01"), nullptr);
}

struct TrimCase {
  const char *key;
  Keys left;
};

TEST_F(ListTest, TrimDropsKeysUpToTheGivenOneAndMakesItCurrent) {
  // The keys cover a match in the middle and on the first entry, a gap (06), a key below all
  // entries, which removes nothing, and one above all, which empties the list.
  const TrimCase cases[] = {
      {"05", {"07"}}, {"99", {}}, {"00", {"03", "05", "07"}}, {"03", {"05", "07"}}, {"06", {"07"}},
  };
  for (const TrimCase &c : cases) {
    SCOPED_TRACE(c.key);
    KP_OLIST *l = make({"03", "05", "07"});
    EXPECT_EQ(kp_oiscurrent(l, c.key), 0);
    EXPECT_EQ(kp_otrim(l, c.key), 1);
    EXPECT_EQ(keys_of(l), c.left);
    if (c.left.empty()) {
      EXPECT_EQ(l->first, nullptr);
    }
    EXPECT_EQ(kp_oiscurrent(l, c.key), 1);
    EXPECT_EQ(kp_oiscurrent(l, "07x"), 0);
  }
  EXPECT_EQ(kp_otrim(nullptr, "05"), 0);
  // A second trim replaces the current key.
  KP_OLIST *l = make({"03", "05"});
  kp_otrim(l, "01");
  kp_otrim(l, "04");
  EXPECT_EQ(kp_oiscurrent(l, "01"), 0);
  EXPECT_EQ(kp_oiscurrent(l, "04"), 1);
  // Longer and shorter keys than the current one, and the current key itself.
  for (const char *key : {"0400", "1", "1"}) {
    // The current key is 04 at first. 0400 does not fit its room and gets a new copy, while 1 is
    // written over the longer key in place.
    kp_otrim(l, key);
    EXPECT_STREQ(l->current, key);
  }
  // Passing the current key itself must leave it intact, so the copy is skipped when both pointers
  // are equal.
  kp_otrim(l, l->current);
  EXPECT_STREQ(l->current, "1");
  // The argument points into the current key, at its terminator. Source and target overlap, which
  // is why the list code uses memmove.
  kp_otrim(l, l->current + 1);
  EXPECT_STREQ(l->current, "");
  EXPECT_EQ(log(), "");
}

// Zone objects in use, all zones together.
uint32_t zone_objects() {
  uint32_t n = 0;
  for (const KpZoneStats &z : kp_memcounters().zone) n += z.objects;
  return n;
}

TEST_F(ListTest, DataCopiesAreAlignedForTheirSizeAndEveryCopyIsReleased) {
  // Counted before the list exists, so the list, its current key and all replaced data must be
  // gone at the end. Nodes with their first data are heap blocks and do not enter this count.
  const uint32_t before = zone_objects();
  list_ = kp_ocreate(1);
  unsigned char bytes[64];
  for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  for (uint16_t size = 1; size <= 40; ++size) {
    SCOPED_TRACE(size);
    char key[8];
    snprintf(key, sizeof key, "k%02u", unsigned{size});
    // The source start shifts by 0 to 2 bytes, so the copy's alignment cannot come from the
    // source.
    KP_ONODE *n = kp_oinsert(list_, key, bytes + size % 3, size);
    ASSERT_NE(n, nullptr);
    // This is the lowest set bit of the size, the largest power of two dividing it: 24 gives 8, 7
    // gives 1. Size 32 gives 32, which the check caps at 16.
    unsigned align = size & -size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n->data) % (align > 16 ? 16 : align), 0u);
    EXPECT_EQ(memcmp(n->data, bytes + size % 3, size), 0);
    EXPECT_STREQ(n->key, key);
  }
  // Data replaced by longer and by shorter data, twice over.
  for (const char *key : {"k03", "k40", "k03"}) {
    SCOPED_TRACE(key);
    // The first replacement moves the data out of the node's block into an object of their own;
    // the later ones must free that object. The key stays in the node's block and must survive.
    for (uint16_t size : {uint16_t{33}, uint16_t{2}}) {
      KP_ONODE *n = kp_oinsert(list_, key, bytes, size);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(memcmp(n->data, bytes, size), 0);
      EXPECT_STREQ(n->key, key);
    }
  }
  // This frees k03 with its replaced data, while k40 keeps its own until kp_ofree, so both ways of
  // releasing are covered.
  EXPECT_EQ(kp_otrim(list_, "k20"), 1);
  EXPECT_STREQ(list_->first->key, "k21");
  EXPECT_EQ(memcmp(list_->first->data, bytes + 21 % 3, 21), 0);
  kp_ofree(&list_);
  EXPECT_EQ(zone_objects(), before);
  EXPECT_EQ(log(), "");
}

struct RangeCase {
  const char *from, *to;
  int result;
  Keys left;
  const char *current;  // null: no current key
};

TEST_F(ListTest, DeleteRangeRemovesTheInclusiveRun) {
  // Bounds need not be keys of the list: 015 to 035 removes 02 and 03. A range that matches
  // nothing, such as 05 to 09, still returns 1 and sets the current key; only the reversed range
  // is refused and leaves it null.
  const RangeCase cases[] = {
      {"02", nullptr, 1, {"01"}, "02"},
      {nullptr, nullptr, 1, {}, "01"},
      {"03", "02", 0, {"01", "02", "03", "04"}, nullptr},
      {"05", "09", 1, {"01", "02", "03", "04"}, "05"},
      {"02", "03", 1, {"01", "04"}, "02"},
      {nullptr, "02", 1, {"03", "04"}, "01"},
      {"00", "01", 1, {"02", "03", "04"}, "00"},
      {"015", "035", 1, {"01", "04"}, "015"},
      {"04", "04", 1, {"01", "02", "03"}, "04"},
      {"025", "026", 1, {"01", "02", "03", "04"}, "025"},
  };
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(std::string(c.from ? c.from : "null") + ".." + (c.to ? c.to : "null"));
    KP_OLIST *l = make({"01", "02", "03", "04"});
    EXPECT_EQ(kp_odelrange(l, c.from, c.to), c.result);
    EXPECT_EQ(keys_of(l), c.left);
    if (c.current) {
      ASSERT_NE(l->current, nullptr);
      EXPECT_STREQ(l->current, c.current);
    } else {
      EXPECT_EQ(l->current, nullptr);
    }
  }
  EXPECT_EQ(log(), "");
}

TEST_F(ListTest, DeleteRangeWithoutBoundsOnAnEmptyList) {
  list_ = kp_ocreate(1);
  // An empty list has no key to stand in for a missing bound, so this call and the next return 0.
  // With both bounds given, the call succeeds although nothing is removed.
  EXPECT_EQ(kp_odelrange(list_, nullptr, nullptr), 0);
  EXPECT_EQ(kp_odelrange(list_, "01", nullptr), 0);
  EXPECT_EQ(kp_odelrange(list_, "01", "02"), 1);
  EXPECT_TRUE(kp_oiscurrent(list_, "01"));
  EXPECT_EQ(kp_odelrange(nullptr, "01", "02"), 0);
}

TEST_F(ListTest, DeleteRangeBoundsMayBeKeysOfTheList) {
  KP_OLIST *l = make({"01", "02", "03", "04"});
  // Both bounds point into nodes that this call frees. It works because from is copied first and
  // to is compared before its node is released.
  EXPECT_EQ(kp_odelrange(l, l->first->next->key, l->last->key), 1);
  EXPECT_EQ(keys_of(l), (Keys{"01"}));
  EXPECT_STREQ(l->current, "02");
  // The current key itself as the bound.
  EXPECT_EQ(kp_odelrange(l, nullptr, l->current), 1);
  // The upper bound was the current key's own text, so the old current key may be freed only after
  // the range is gone.
  EXPECT_EQ(keys_of(l), Keys{});
  EXPECT_STREQ(l->current, "01");
}

TEST_F(ListTest, DumpChecksTheEnds) {
  EXPECT_EQ(kp_odump(nullptr), 0);
  list_ = kp_ocreate(1);
  EXPECT_EQ(kp_odump(list_), 1);
  KP_OLIST *l = make({"01", "02", "03"});
  EXPECT_EQ(kp_odump(l), 1);
  EXPECT_EQ(log(), "");  // the listing itself goes to the silent trace

  // The pointer is kept to repair the list later, since kp_ofree walks from first and would
  // otherwise miss the nodes.
  KP_ONODE *first = l->first;
  l->first = nullptr;
  EXPECT_EQ(kp_odump(l), 0);
  EXPECT_EQ(log(), "INFO 167: order list has last 03 but no first (230)\n");
  l->first = first;

  // A stray neighbour outside the list at either end.
  char stray_key[] = "zz";
  // This node lives on the stack and must be unlinked again before the list is freed: kp_ofree
  // follows next and would try to free it.
  KP_ONODE stray{nullptr, nullptr, stray_key, nullptr};
  first->prev = &stray;
  EXPECT_EQ(kp_odump(l), 0);
  EXPECT_EQ(log(), "INFO 168: first entry has a prior zz (249)\n");
  first->prev = nullptr;

  l->last->next = &stray;
  EXPECT_EQ(kp_odump(l), 0);
  EXPECT_EQ(log(), "INFO 169: last entry has a next zz (253)\n");
  l->last->next = nullptr;
  EXPECT_EQ(kp_odump(l), 1);
}

TEST_F(ListTest, WalkersAndFree) {
  KP_OLIST *l = make({"a", "b"});
  EXPECT_EQ(kp_ofirst(l), l->first);
  EXPECT_EQ(kp_olast(l), l->last);
  EXPECT_EQ(kp_onext(kp_ofirst(l)), l->last);
  EXPECT_EQ(kp_oprev(kp_olast(l)), l->first);
  EXPECT_EQ(kp_onext(kp_olast(l)), nullptr);
  EXPECT_EQ(kp_oprev(kp_ofirst(l)), nullptr);
  EXPECT_EQ(kp_ofirst(nullptr), nullptr);
  EXPECT_EQ(kp_olast(nullptr), nullptr);
  EXPECT_EQ(kp_onext(nullptr), nullptr);
  EXPECT_EQ(kp_oprev(nullptr), nullptr);

  // The key 0 sorts before both entries, so the trim only sets a current key, giving kp_ofree one
  // more object to release.
  kp_otrim(l, "0");
  EXPECT_EQ(kp_ofree(&list_), 1);
  // The cleared cell makes a second call return 0, which also covers the kp_ofree in TearDown.
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(kp_ofree(&list_), 0);
  EXPECT_EQ(kp_ofree(nullptr), 0);
}

}  // namespace
