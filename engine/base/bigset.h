// Bit sets: sets of small integers over a fixed signed 16-bit range lo..hi, one bit per value.
//
// The engine keeps symbol and macro attribute bits, the numbered global settings (globalset.h),
// character classes and similar flag groups in BigSets and combines them with union, difference
// and intersection.
//
// Layout: a BigSet header followed in memory by its bit area. Value v (lo <= v <= hi) is a member
// when bit (v - lo) % 8 of byte (v - lo) / 8 is set. The bit area has bigset_area_size(lo, hi)
// bytes, twice the bytes that cover the range; the operations use the first
// bigset_used_size(lo, hi) of them and read any byte beyond the area as 0. Bits outside lo..hi
// are never set. A set made by bigset_create is one block (header plus area, from mem_alloc); a
// caller that uses bigset_init provides a block of sizeof(BigSet) + bigset_area_size(lo, hi).
//
// Signatures:
//   uint16_t bigset_create(int16_t lo, int16_t hi, BigSet **out)   0 done, 8 out of memory (*out null)
//   void bigset_init(int16_t lo, int16_t hi, BigSet *set)          caller memory, cleared
//   uint16_t bigset_create_list(BigSet **out, int count, ...)      values passed as int; 0 or 8
//   void bigset_add_list(BigSet *set, int count, ...)
//   void bigset_add(int v, BigSet *set)          values outside lo..hi change nothing
//   void bigset_add_range(int from, int to, BigSet *set)
//   void bigset_remove(int v, BigSet *set)
//   int  bigset_member(int v, const BigSet *set)        1 or 0 (0 for a null set)
//   int  bigset_is_empty(const BigSet *set)             1 or 0 (1 for a null set)
//   uint64_t bigset_word(const BigSet *set)             members 0..63 as bits (bit v: v is a member)
//   int  bigset_bitpos(int v, int *bit, int *byte, const BigSet *set)   1 inside lo..hi, else 0
//   uint16_t bigset_union(a, b, result)          result = a | b    (result covers a's range; it
//   uint16_t bigset_difference(a, b, result)     result = a & ~b    has a's lo and hi and may be a
//   uint16_t bigset_intersection(a, b, result)   result = a & b     itself; a null b is the empty
//   uint16_t bigset_neither(a, b, result)        result = ~(a | b)  set)
//        0 done; BIGSET_BAD_RESULT, with nothing written, when a or the result is null or the
//        result's range is not a's (its bit area could be too small for a's)
//   void bigset_free(BigSet **pp)            frees the set (and a separate bit area), *pp = null
#ifndef TEV_ENGINE_BASE_BIGSET_H
#define TEV_ENGINE_BASE_BIGSET_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct BigSet {
  int16_t lo;     // smallest value the set can hold
  int16_t hi;     // largest value the set can hold
  uint8_t *bits;  // the bit area; normally the bytes right behind the header
};

// Bytes of the bit area that the operations use: (hi - lo) / 8 + 1, and 1 for an empty range
// (hi < lo), where nothing is ever a member.
inline size_t bigset_used_size(int lo, int hi) {
  return hi < lo ? 1 : static_cast<size_t>((hi - lo) / 8 + 1);
}
// Bytes of the whole bit area: twice the used part.
inline size_t bigset_area_size(int lo, int hi) { return 2 * bigset_used_size(lo, hi); }

// Result of a combination whose result set cannot take a's range (the invalid-data code).
constexpr uint16_t BIGSET_BAD_RESULT = 13;

uint16_t bigset_create(int16_t lo, int16_t hi, BigSet **out);
void bigset_init(int16_t lo, int16_t hi, BigSet *set);
uint16_t bigset_create_list(BigSet **out, int count, ...);
void bigset_add_list(BigSet *set, int count, ...);
void bigset_add(int v, BigSet *set);
void bigset_add_range(int from, int to, BigSet *set);
void bigset_remove(int v, BigSet *set);
// Inline: the symbol table asks it on every look-up.
inline int bigset_member(int v, const BigSet *set) {
  if (set == nullptr || v < set->lo || v > set->hi) return 0;
  int off = v - set->lo;
  return (set->bits[off / 8] >> (off % 8)) & 1;
}
int bigset_is_empty(const BigSet *set);
// The members 0 to 63 as the bits of one word (bit v for member v; 0 for a null set), for a caller
// that asks several members at once. Inline: the build walk and the symbol table ask it per name.
inline uint64_t bigset_word(const BigSet *set) {
  if (set == nullptr) return 0;
  uint64_t w = 0;
  if (set->lo >= 0 && set->lo < 64 && set->hi >= set->lo) {
    // Bytes 0 to 7 of the used area hold values lo .. lo + 63.
    const size_t used = bigset_used_size(set->lo, set->hi);
    if (std::endian::native == std::endian::little && bigset_area_size(set->lo, set->hi) >= 8) {
      std::memcpy(&w, set->bits, sizeof w);  // one load, within the area
      if (used < 8) w &= (uint64_t{1} << (8 * used)) - 1;
    } else {
      for (size_t i = 0; i < used && i < 8; ++i) w |= static_cast<uint64_t>(set->bits[i]) << (8 * i);
    }
    return w << set->lo;
  }
  for (int v = 0; v < 64; ++v)
    if (bigset_member(v, set)) w |= uint64_t{1} << v;
  return w;
}
int bigset_bitpos(int v, int *bit, int *byte, const BigSet *set);
uint16_t bigset_union(const BigSet *a, const BigSet *b, BigSet *result);
uint16_t bigset_difference(const BigSet *a, const BigSet *b, BigSet *result);
uint16_t bigset_intersection(const BigSet *a, const BigSet *b, BigSet *result);
uint16_t bigset_neither(const BigSet *a, const BigSet *b, BigSet *result);
void bigset_free(BigSet **pp);

#endif
