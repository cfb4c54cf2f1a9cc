/*
 * Checks the bit sets through their public functions and, where the layout matters, through the
 * raw bytes of the bit area. Most tests create sets in a SetHolder, change them, and compare the
 * list returned by members with the expected values. Tables of cases cover the range edges and the
 * different paths through the word and combine functions. Tests of memory limits put a set in a
 * caller's block filled with a known byte, so that a stray or missing write shows.
 */
#include "engine/base/bigset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/mem.h"

namespace {

// Lists the members in ascending order. Callers pass limits wider than the set's range to show
// that nothing outside it is reported.
std::vector<int> members(const BigSet *s, int from, int to) {
  std::vector<int> out;
  for (int v = from; v <= to; v++)
    if (bigset_member(v, s)) out.push_back(v);
  return out;
}

// Frees its set when the test leaves scope, also after a failed ASSERT returns early. The
// constructor uses EXPECT because ASSERT contains a return statement, which a constructor does not
// allow.
struct SetHolder {
  BigSet *set = nullptr;
  SetHolder(int lo, int hi) { EXPECT_EQ(bigset_create(lo, hi, &set), 0); }
  ~SetHolder() { bigset_free(&set); }
};

// The range spans 59 values, so 58 / 8 + 1 = 8 bytes are used and the area has 16.
TEST(BigSet, LayoutOverOneToFiftyNine) {
  SetHolder h(1, 59);
  BigSet *s = h.set;
  EXPECT_EQ(s->lo, 1);
  EXPECT_EQ(s->hi, 59);
  EXPECT_EQ(s->bits, reinterpret_cast<uint8_t *>(s + 1));
  EXPECT_EQ(bigset_area_size(1, 59), 16u);
  int bit, byte;
  ASSERT_EQ(bigset_bitpos(1, &bit, &byte, s), 1);
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(byte, 0);
  ASSERT_EQ(bigset_bitpos(59, &bit, &byte, s), 1);
  // Value 59 lies at offset 58, which is bit 2 of byte 7; that is why byte 7 reads 0x04 once it is
  // added.
  EXPECT_EQ(bit, 2);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(bigset_bitpos(0, &bit, &byte, s), 0);
  EXPECT_EQ(bigset_bitpos(60, &bit, &byte, s), 0);

  bigset_add(59, s);
  bigset_add(1, s);
  EXPECT_EQ(s->bits[0], 0x01);
  EXPECT_EQ(s->bits[7], 0x04);
  // The spare half of the area stays zero.
  for (int i = 8; i < 16; i++) EXPECT_EQ(s->bits[i], 0) << i;
}

TEST(BigSet, ValuesOutsideTheRangeChangeNothing) {
  SetHolder h(10, 20);
  BigSet *s = h.set;
  bigset_add(9, s);
  bigset_add(21, s);
  bigset_add(-32768, s);
  EXPECT_TRUE(bigset_is_empty(s));
  EXPECT_EQ(bigset_member(9, s), 0);
  EXPECT_EQ(bigset_member(21, s), 0);
  bigset_add(10, s);
  bigset_add(20, s);
  bigset_remove(9, s);
  bigset_remove(21, s);
  EXPECT_EQ(members(s, 0, 30), (std::vector<int>{10, 20}));
  bigset_remove(10, s);
  EXPECT_EQ(members(s, 0, 30), (std::vector<int>{20}));
}

// bigset_free takes both a pointer to a null set and a null pointer.
TEST(BigSet, NullSetHasNoMembers) {
  EXPECT_EQ(bigset_member(1, nullptr), 0);
  EXPECT_EQ(bigset_is_empty(nullptr), 1);
  bigset_add(1, nullptr);
  bigset_remove(1, nullptr);
  bigset_add_range(1, 5, nullptr);
  BigSet *none = nullptr;
  bigset_free(&none);
  bigset_free(nullptr);
}

TEST(BigSet, WordHoldsTheMembersBelowSixtyFour) {
  // Ranges starting at 0, inside 0..63, below 0, past 63, and short areas; members at both ends,
  // and junk in the unused half of the area, which the word must not show.
  struct Case {
    int16_t lo, hi;
    std::vector<int> members;
  };
  // The ranges reach each branch of bigset_word. 0..44 has a 12-byte area and takes the single
  // load; 0..3 has 2 bytes and takes the byte loop; -8..20 and 70..90 go value by value. For
  // 40..120 the word is shifted left by 40, so 63 lands on the top bit and 64 drops out.
  const Case cases[] = {
      {0, 44, {0, 7, 8, 44}},     {1, 59, {1, 2, 30, 59}}, {0, 3, {0, 3}},
      {5, 9, {5, 9}},             {-8, 20, {-8, -1, 0, 20}}, {0, 99, {0, 63, 64, 99}},
      {40, 120, {40, 63, 64, 120}}, {70, 90, {70, 90}},    {0, 15, {}},
  };
  for (const Case &c : cases) {
    BigSet *s = nullptr;
    ASSERT_EQ(bigset_create(c.lo, c.hi, &s), 0);
    const size_t used = bigset_used_size(c.lo, c.hi);
    // Over 0..44 only 6 bytes are used, so the 8-byte load picks up two of these junk bytes and
    // must mask them off.
    std::memset(s->bits + used, 0xFF, bigset_area_size(c.lo, c.hi) - used);
    uint64_t want = 0;
    for (int v : c.members) {
      bigset_add(v, s);
      // Members outside 0 to 63 are added to the set but must not appear in the word.
      if (v >= 0 && v < 64) want |= uint64_t{1} << v;
    }
    EXPECT_EQ(bigset_word(s), want) << c.lo << ".." << c.hi;
    bigset_free(&s);
  }
  EXPECT_EQ(bigset_word(nullptr), 0u);
}

TEST(BigSet, AddRange) {
  // All cases run over 0..15, so 14..40 is cut at the top and 20..30 has nothing left after
  // clipping.
  struct Case {
    int from, to;
    std::vector<int> want;
  } cases[] = {
      {3, 6, {3, 4, 5, 6}},
      {-5, 2, {0, 1, 2}},  // from below lo adds only from lo up
      {14, 40, {14, 15}},
      {6, 3, {}},          // from > to adds nothing
      {20, 30, {}},
  };
  for (const Case &c : cases) {
    SetHolder h(0, 15);
    bigset_add_range(c.from, c.to, h.set);
    EXPECT_EQ(members(h.set, -10, 40), c.want) << c.from << ".." << c.to;
  }
}

// A negative lo still gives offsets from zero: -77 lies at offset 23, bit 7 of byte 2.
TEST(BigSet, IsEmptyAfterAddAndRemove) {
  SetHolder h(-100, 100);
  EXPECT_EQ(bigset_is_empty(h.set), 1);
  bigset_add(-77, h.set);
  EXPECT_EQ(bigset_is_empty(h.set), 0);
  bigset_remove(-77, h.set);
  EXPECT_EQ(bigset_is_empty(h.set), 1);
}

TEST(BigSet, InitInCallerMemory) {
  alignas(BigSet) unsigned char block[sizeof(BigSet) + 8];
  // The fill is non-zero, so the zero bytes checked below can only come from bigset_init. The
  // range 0..31 uses 4 bytes, which makes the area 8, the size reserved in the block.
  std::memset(block, 0xAB, sizeof block);
  auto *s = reinterpret_cast<BigSet *>(block);
  ASSERT_EQ(sizeof(BigSet) + bigset_area_size(0, 31), sizeof block);
  bigset_init(0, 31, s);
  EXPECT_EQ(s->bits, block + sizeof(BigSet));
  EXPECT_EQ(bigset_is_empty(s), 1);
  for (size_t i = sizeof(BigSet); i < sizeof block; i++) EXPECT_EQ(block[i], 0);
  bigset_add(31, s);
  EXPECT_EQ(bigset_member(31, s), 1);
}

TEST(BigSet, CreateListSpansTheValues) {
  BigSet *s = nullptr;
  // The repeated 7 sets the same bit twice and counts once; the smallest and largest values, -3
  // and 12, become the range.
  ASSERT_EQ(bigset_create_list(&s, 4, 7, -3, 12, 7), 0);
  EXPECT_EQ(s->lo, -3);
  EXPECT_EQ(s->hi, 12);
  EXPECT_EQ(members(s, -20, 20), (std::vector<int>{-3, 7, 12}));
  // Adding to the list does not widen the range, so 100 is dropped.
  bigset_add_list(s, 2, 0, 100);
  EXPECT_EQ(members(s, -20, 200), (std::vector<int>{-3, 0, 7, 12}));
  bigset_free(&s);
  EXPECT_EQ(s, nullptr);

  // With no values the range stays crossed, and even 32767, which equals lo, cannot become a
  // member.
  ASSERT_EQ(bigset_create_list(&s, 0), 0);
  EXPECT_EQ(s->lo, 32767);
  EXPECT_EQ(s->hi, -32766);
  bigset_add(0, s);
  bigset_add(32767, s);
  EXPECT_EQ(bigset_member(32767, s), 0);
  EXPECT_EQ(bigset_is_empty(s), 1);
  bigset_free(&s);
}

// The largest offset is 65535, beyond a 16-bit integer, so this needs the offsets to be computed
// as int. 65536 values use 8192 bytes, and the area doubles that.
TEST(BigSet, WholeSixteenBitRange) {
  SetHolder h(-32768, 32767);
  bigset_add(-32768, h.set);
  bigset_add(32767, h.set);
  bigset_add(0, h.set);
  EXPECT_EQ(bigset_member(-32768, h.set), 1);
  EXPECT_EQ(bigset_member(32767, h.set), 1);
  EXPECT_EQ(bigset_member(0, h.set), 1);
  EXPECT_EQ(bigset_member(1, h.set), 0);
  EXPECT_EQ(bigset_area_size(-32768, 32767), 16384u);
}

// The two lo values differ, so bits must be regrouped: 4 is bit 0 in b but bit 4 in the result.
TEST(BigSet, UnionWithSmallerRange) {
  SetHolder a(0, 15), b(4, 11);
  bigset_add(0, a.set);
  bigset_add(9, a.set);
  bigset_add(15, a.set);
  bigset_add(4, b.set);
  bigset_add(11, b.set);
  SetHolder r(0, 15);
  bigset_union(a.set, b.set, r.set);
  EXPECT_EQ(members(r.set, -5, 20), (std::vector<int>{0, 4, 9, 11, 15}));
}

// Combining sets with equal and with different lo, and the result covering a's range only.
TEST(BigSet, CombineOperations) {
  // The set a always holds 1, 2 and 9 over 0..10. The values 11, 19 and -1 lie outside that range,
  // so they are missing even from the unions. Over 3..4 the set b keeps only 3, hence the empty
  // intersection.
  struct Case {
    const char *name;
    uint16_t (*op)(const BigSet *, const BigSet *, BigSet *);
    int b_lo, b_hi;
    std::vector<int> want;
  } cases[] = {
      {"union same lo", bigset_union, 0, 20, {1, 2, 3, 5, 9}},
      {"union other lo", bigset_union, -8, 40, {1, 2, 3, 5, 9}},
      {"difference same lo", bigset_difference, 0, 20, {1, 9}},
      {"difference other lo", bigset_difference, -8, 40, {1, 9}},
      {"intersection same lo", bigset_intersection, 0, 20, {2}},
      {"intersection other lo", bigset_intersection, 3, 4, {}},
      {"neither", bigset_neither, -8, 40, {0, 4, 6, 7, 8, 10}},
  };
  for (const Case &c : cases) {
    SetHolder a(0, 10), b(c.b_lo, c.b_hi), r(0, 10);
    bigset_add_list(a.set, 3, 1, 2, 9);
    bigset_add_list(b.set, 6, 2, 3, 5, 11, 19, -1);
    EXPECT_EQ(c.op(a.set, b.set, r.set), 0) << c.name;
    EXPECT_EQ(members(r.set, -20, 50), c.want) << c.name;
    // No bit beyond the result's range is set.
    EXPECT_EQ(r.set->bits[1] & ~0x07, 0) << c.name;
  }
}

// A result set whose range is not a's is refused and left as it was; no byte behind its bit
// area is touched (the result lies in caller memory followed by guard bytes).
TEST(BigSet, CombineRefusesAResultOverAnotherRange) {
  using Op = uint16_t (*)(const BigSet *, const BigSet *, BigSet *);
  const Op ops[] = {bigset_union, bigset_difference, bigset_intersection, bigset_neither};
  // Each range differs from 0..200 in at least one bound. The larger -1..200 is refused as well,
  // because the check wants equal bounds, not just enough room.
  struct Range {
    int lo, hi;
  } ranges[] = {{0, 7}, {8, 200}, {0, 199}, {-1, 200}};
  SetHolder a(0, 200);
  bigset_add_range(0, 200, a.set);
  for (Op op : ops) {
    for (const Range &rg : ranges) {
      const size_t area = sizeof(BigSet) + bigset_area_size(rg.lo, rg.hi);
      // The 64 extra bytes are the guard that is checked after the call.
      std::vector<unsigned char> block(area + 64, 0xAA);
      BigSet *r = reinterpret_cast<BigSet *>(block.data());
      bigset_init(static_cast<int16_t>(rg.lo), static_cast<int16_t>(rg.hi), r);
      // One known member serves as the witness: if the refused call wrote anything into the set,
      // the list below would change.
      bigset_add(rg.hi, r);
      // A null b is allowed, so the refusal here comes from the result's range alone.
      EXPECT_EQ(op(a.set, nullptr, r), BIGSET_BAD_RESULT) << rg.lo << ".." << rg.hi;
      EXPECT_EQ(members(r, -5, 205), std::vector<int>{rg.hi});
      for (size_t i = area; i < block.size(); i++) ASSERT_EQ(block[i], 0xAA) << "byte " << i - area << " behind";
    }
    // The ranges match in these two calls, so only the null a and the null result can cause the
    // refusal.
    EXPECT_EQ(op(nullptr, a.set, a.set), BIGSET_BAD_RESULT);
    EXPECT_EQ(op(a.set, a.set, nullptr), BIGSET_BAD_RESULT);
  }
}

TEST(BigSet, DifferenceInPlaceAndNullB) {
  SetHolder a(0, 31), b(0, 31);
  bigset_add_range(0, 31, a.set);
  bigset_add_range(8, 23, b.set);
  // The result is a itself; removing 8 to 23 must leave both outer parts intact.
  bigset_difference(a.set, b.set, a.set);
  std::vector<int> want;
  for (int v = 0; v < 8; v++) want.push_back(v);
  for (int v = 24; v < 32; v++) want.push_back(v);
  EXPECT_EQ(members(a.set, 0, 31), want);

  bigset_union(a.set, nullptr, a.set);  // a null b is the empty set
  EXPECT_EQ(members(a.set, 0, 31), want);
  // Intersecting with the empty set clears every member.
  bigset_intersection(a.set, nullptr, a.set);
  EXPECT_EQ(bigset_is_empty(a.set), 1);
}

// Only the header is allocated here and bits points to a second block, so bigset_free has to
// release two blocks.
TEST(BigSet, FreeReleasesASeparateBitArea) {
  BigSet *s = static_cast<BigSet *>(mem_alloc(sizeof(BigSet)));
  ASSERT_NE(s, nullptr);
  s->lo = 0;
  s->hi = 63;
  s->bits = static_cast<uint8_t *>(mem_calloc(1, bigset_area_size(0, 63)));
  bigset_add(63, s);
  EXPECT_EQ(bigset_member(63, s), 1);
  bigset_free(&s);  // the sanitizer build reports the area if it were left behind
  EXPECT_EQ(s, nullptr);
}

}  // namespace
