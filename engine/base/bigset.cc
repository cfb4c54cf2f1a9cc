// Bit sets over a signed 16-bit range (see bigset.h for the layout).
#include "engine/base/bigset.h"

#include <cstdarg>
#include <cstring>

#include "engine/base/mem.h"

namespace {

// Adding 1 to the typed pointer steps over the whole header to the byte right after it.
uint8_t *area_behind(BigSet *set) { return reinterpret_cast<uint8_t *>(set + 1); }

size_t used_size(const BigSet *set) { return bigset_used_size(set->lo, set->hi); }
size_t area_size(const BigSet *set) { return bigset_area_size(set->lo, set->hi); }

// A null set counts as out of range, which is what lets the add and remove functions accept null.
bool in_range(int v, const BigSet *set) { return set != nullptr && v >= set->lo && v <= set->hi; }

// Byte i of the set's bit area; bytes beyond the area read as 0.
uint8_t byte_at(const BigSet *set, size_t i) {
  // The limit is the whole area, not the used half. A set over 0..7 has 2 bytes, so asking it for
  // byte 5 gives 0 instead of a read past its end.
  if (set == nullptr || set->bits == nullptr || i >= area_size(set)) return 0;
  return set->bits[i];
}

// Byte of b that holds the values of byte i of a.
uint8_t matching_byte(const BigSet *a, const BigSet *b, size_t i) {
  if (b == nullptr) return 0;
  // With equal lo the bytes line up and can be taken whole; otherwise each of the eight values is
  // looked up singly.
  if (a->lo == b->lo) return byte_at(b, i);
  uint8_t out = 0;
  // With a->lo 0 and i 1, the bits stand for values 8 to 15, wherever b keeps them.
  int first = a->lo + static_cast<int>(i) * 8;
  for (int bit = 0; bit < 8; bit++)
    if (bigset_member(first + bit, b)) out |= static_cast<uint8_t>(1u << bit);
  return out;
}

// Mask of the bits of byte i that stand for values inside lo..hi.
uint8_t range_mask(const BigSet *set, size_t i) {
  if (set->hi < set->lo) return 0;
  int first = set->lo + static_cast<int>(i) * 8;
  int last_bit = set->hi - first;  // bits 0..last_bit are in range
  // Over 0..10, byte 1 starts at value 8, so last_bit is 2 and the mask is 0x07.
  if (last_bit >= 7) return 0xFF;
  return static_cast<uint8_t>((1u << (last_bit + 1)) - 1);
}

enum class Op { Union, Difference, Intersection, Neither };

// Both input bytes are read before the result byte is written, so the result may be a or b itself,
// provided its range is a's.
uint16_t combine(const BigSet *a, const BigSet *b, BigSet *result, Op op) {
  // The result covers a's range: the caller gives a set over the same lo and hi (or a itself).
  // Any other result could have a smaller bit area than the bytes written.
  if (a == nullptr || result == nullptr || result->bits == nullptr || result->lo != a->lo || result->hi != a->hi)
    return BIGSET_BAD_RESULT;
  // Only the used half is written; the spare half of the result keeps its contents.
  size_t n = used_size(a);
  for (size_t i = 0; i < n; i++) {
    uint8_t x = byte_at(a, i);
    uint8_t y = matching_byte(a, b, i);
    uint8_t r = 0;
    switch (op) {
      case Op::Union: r = x | y; break;
      case Op::Difference: r = x & static_cast<uint8_t>(~y); break;
      case Op::Intersection: r = x & y; break;
      case Op::Neither: r = static_cast<uint8_t>(~(x | y)); break;
    }
    // The complement in Neither sets bits past hi. Over 0..10, if only 9 is in a or b, byte 1
    // becomes 0xFD and the mask leaves 0x05, the values 8 and 10.
    result->bits[i] = r & range_mask(a, i);
  }
  return 0;
}

// The caller starts and ends ap. The values arrive as int because variadic arguments are promoted.
void add_values(BigSet *set, int count, va_list ap) {
  for (int k = 0; k < count; k++) bigset_add(static_cast<int16_t>(va_arg(ap, int)), set);
}

}  // namespace

void bigset_init(int16_t lo, int16_t hi, BigSet *set) {
  std::memset(set, 0, sizeof *set);
  set->lo = lo;
  set->hi = hi;
  set->bits = area_behind(set);
  // lo and hi must be stored first, since area_size reads them from the set.
  std::memset(set->bits, 0, area_size(set));
}

uint16_t bigset_create(int16_t lo, int16_t hi, BigSet **out) {
  auto *set = static_cast<BigSet *>(mem_alloc(sizeof(BigSet) + bigset_area_size(lo, hi)));
  *out = set;
  if (set == nullptr) return 8;
  bigset_init(lo, hi, set);
  return 0;
}

uint16_t bigset_create_list(BigSet **out, int count, ...) {
  // The limits start crossed so that the values pull them into place. With count 0 they stay
  // crossed, giving an empty range that can hold nothing.
  int lo = 32767, hi = -32766;
  va_list ap;
  va_start(ap, count);
  for (int k = 0; k < count; k++) {
    int v = static_cast<int16_t>(va_arg(ap, int));
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  va_end(ap);
  uint16_t rc = bigset_create(static_cast<int16_t>(lo), static_cast<int16_t>(hi), out);
  if (rc != 0) return rc;
  // The first pass used up the arguments, so the list is started again to add them.
  va_start(ap, count);
  add_values(*out, count, ap);
  va_end(ap);
  return 0;
}

void bigset_add_list(BigSet *set, int count, ...) {
  va_list ap;
  va_start(ap, count);
  add_values(set, count, ap);
  va_end(ap);
}

int bigset_bitpos(int v, int *bit, int *byte, const BigSet *set) {
  // On a 0 result bit and byte are left unset, so callers must test the result first.
  if (!in_range(v, set)) return 0;
  int off = v - set->lo;
  *bit = off % 8;
  *byte = off / 8;
  return 1;
}

void bigset_add(int v, BigSet *set) {
  int bit, byte;
  if (bigset_bitpos(v, &bit, &byte, set)) set->bits[byte] |= static_cast<uint8_t>(1u << bit);
}

void bigset_add_range(int from, int to, BigSet *set) {
  if (set == nullptr || from > to) return;
  // Clipping keeps the loop short. A range wholly outside ends up crossed: 20..30 over 0..15
  // becomes 20..15 and adds nothing.
  if (from < set->lo) from = set->lo;
  if (to > set->hi) to = set->hi;
  for (int v = from; v <= to; v++) bigset_add(v, set);
}

void bigset_remove(int v, BigSet *set) {
  int bit, byte;
  if (bigset_bitpos(v, &bit, &byte, set)) set->bits[byte] &= static_cast<uint8_t>(~(1u << bit));
}

int bigset_is_empty(const BigSet *set) {
  if (set == nullptr) return 1;
  size_t n = used_size(set);
  for (size_t i = 0; i < n; i++)
    if (byte_at(set, i) != 0) return 0;
  return 1;
}

uint16_t bigset_union(const BigSet *a, const BigSet *b, BigSet *result) {
  return combine(a, b, result, Op::Union);
}
uint16_t bigset_difference(const BigSet *a, const BigSet *b, BigSet *result) {
  return combine(a, b, result, Op::Difference);
}
uint16_t bigset_intersection(const BigSet *a, const BigSet *b, BigSet *result) {
  return combine(a, b, result, Op::Intersection);
}
uint16_t bigset_neither(const BigSet *a, const BigSet *b, BigSet *result) {
  return combine(a, b, result, Op::Neither);
}

void bigset_free(BigSet **pp) {
  if (pp == nullptr || *pp == nullptr) return;
  BigSet *set = *pp;
  // A separate area goes first, while the header still holds its address. An area behind the
  // header is part of the same block and must not be freed by itself.
  if (set->bits != nullptr && set->bits != area_behind(set)) mem_free(set->bits);
  mem_free_null(pp);
}
