// Zone memory allocator.
//
// Blocks come from the platform heap. Every block starts with a 12-byte header; the payload
// (MAX_USER_SIZE bytes for zone blocks, the requested size for Large objects) follows it.
//
//   Block header (12 bytes)          offset  width
//     signature (zone - 0x5440)        0       2
//     payload size                     2       2
//     list links (unused, see below)   4       8
//
//   Zone head (8 bytes, payload start of zones 0..4)
//     objects in use in this block     0       2
//     bytes in use (requested sizes)   2       2
//     free link                        4       4   offset from the payload start, 0 = none
//
//   Slot zones (0..3): slots of s bytes from payload offset 8, MAX_ZONED_SIZE / s of them. A free
//   slot's first bytes hold the offset of the next free slot (16 bits in 2-byte slots, 32 bits in
//   the others), 0 ending the list. An object of n bytes ends at its slot's end.
//
//   Small zone (4): areas, each between a leading and a trailing tag byte. A free area has tags 2
//   and starts with a FreeArea {next 4, prev 4, size 2} (next and prev are payload offsets of a
//   circular list), its last 2 bytes repeating the size. A used area of a bytes has tags -(a/2).
//   The first area starts at payload offset 10 with 31732 bytes; bytes 8 and 31743 are 0xFF so
//   that merging stops at the block's ends. An object lies in its area with its end at the area's
//   end; when it starts past the area's start, the byte before it holds that distance (the pad).
//
// Links inside blocks are offsets. The zones' block lists and the lookup of a pointer's block live
// outside the blocks: a registry of every block ordered by address (so a pointer in no block is
// rejected without reading memory near it, in logarithmic time) and, per zone, its blocks in
// descending address order.
//
// Every object is aligned for any type of its size (the largest power of two dividing the size,
// at most 16): block payloads are 16-aligned, slot ends are aligned by their slot size, and in
// the Small zone an area is cut from the start of a free area when its end would misalign the
// object. A 24-byte request would not be aligned in a 26-byte slot and is served by the Small zone.
#include "kpmem.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "kptrace.h"
#include "platform/plat_heap.h"

int16_t keepZones = 1;

namespace {

// Header.
constexpr unsigned HDR_SIZE = 12;
constexpr unsigned HDR_SIG = 0;
constexpr unsigned HDR_PAYLOAD = 2;
constexpr unsigned HDR_LINKS = 4;
constexpr uint16_t SIG_BIAS = 0x5440;
// Heap request beyond header and payload, room to place the payload on a 16-byte boundary.
constexpr unsigned HEAP_SLACK = 15;
// Zone head.
constexpr unsigned ZH_SIZE = 8;
constexpr unsigned ZH_OBJECTS = 0;
constexpr unsigned ZH_BYTES = 2;
constexpr unsigned ZH_FREE = 4;
// FreeArea.
constexpr unsigned FA_SIZE = 10;
constexpr unsigned FA_NEXT = 0;
constexpr unsigned FA_PREV = 4;
constexpr unsigned FA_LEN = 8;
// Small blocks.
constexpr unsigned SMALL_FIRST = 10;     // payload offset of the first area
constexpr uint16_t SMALL_AREA = 31732;   // its size in a new block
constexpr unsigned SMALL_END = SMALL_FIRST + SMALL_AREA;  // payload offset of the last tag
constexpr unsigned MAX_SMALL = 254;      // MaxSmallSize
constexpr int8_t TAG_FREE = 2;
constexpr uint8_t TAG_EDGE = 0xFF;
constexpr unsigned SPLIT_MIN = 12;       // a free area is split when it keeps this much more

constexpr unsigned SLOT_SIZE[4] = {2, 4, 8, 26};
const char *const ZONE_NAME[KP_NZONES] = {"Deuce Zone", "Quad Zone",   "Octal Zone",
                                          "Symbol Zone", "Small Zone", "Large Zone"};
// kp_freemem search order.
constexpr int ZONE_VECTOR[KP_NZONES] = {KP_ZONE_DEUCE, KP_ZONE_OCTAL,  KP_ZONE_SMALL,
                                        KP_ZONE_SYMBOL, KP_ZONE_QUAD, KP_ZONE_LARGE};

uint16_t ld16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void st16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t ld32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void st32(uint8_t *p, uint32_t v) {
  st16(p, v);
  st16(p + 2, v >> 16);
}
int8_t tag(const uint8_t *p) { return static_cast<int8_t>(*p); }
void settag(uint8_t *p, int v) { *p = static_cast<uint8_t>(v); }

uint16_t signature(int zone) { return static_cast<uint16_t>(zone - SIG_BIAS); }

unsigned align_of(unsigned n) {
  unsigned a = n & -n;
  return a > 16 ? 16 : a;
}

struct Zone {
  std::set<uint8_t *, std::greater<>> blocks;  // headers, highest address first
  uint8_t *current = nullptr;                  // where the next search starts
};

// The free areas of one Small block in the order of the block's circular free list (cut open
// at an arbitrary place), as a treap whose nodes keep the largest area size of their subtree.
// The first area from a given one on, around the circle, that is at least n bytes long is found
// by one descent instead of a walk of the list. The list itself stays in the block; the tree
// follows every insertion, removal, move and size change of an area. Keeping the tree costs
// more than walks that end after a few areas (the roving start of the walk mostly lands near a
// fitting area), so the block is walked until its walks are seen to be long: the tree is built
// when the last kWindow walks visited more than kLongWalk areas each on average and the list
// has more than kBuildAt areas, and dropped when the list shrinks below kDropAt. Without the
// tree only the count of areas is kept.
class AreaTree {
 public:
  static constexpr uint32_t kBuildAt = 48;
  static constexpr uint32_t kDropAt = 16;
  static constexpr uint32_t kWindow = 256;
  static constexpr uint32_t kLongWalk = 32;
  uint32_t slot = 0;  // the block's position in the Small zone's index
  bool built() const { return built_; }
  uint16_t largest() const { return nodes_[root_].max; }
  // Area off joins the list right after area at; alone when the list is empty.
  void insert_after(uint32_t at, uint32_t off, uint16_t size) {
    ++count_;
    if (built_) link_after(at, off, size);
  }
  // A walk of the list visited steps areas; pl is the block's payload, whose list is whole.
  void walked(uint32_t steps, const uint8_t *pl) {
    steps_ += steps;
    if (++walks_ < kWindow) return;
    bool longer = steps_ > kLongWalk * kWindow;
    walks_ = steps_ = 0;
    if (longer && count_ > kBuildAt) build(pl);
  }
  void build(const uint8_t *pl) {
    nodes_.assign(1, Node{});
    node_of_.assign(SMALL_END / 2 + 1, 0);
    root_ = spare_ = 0;
    uint32_t head = ld32(pl + ZH_FREE), a = head, prev = 0;
    for (uint32_t k = 0; k < count_ && area_ok(a); ++k) {
      link_after(prev, a, ld16(pl + a + FA_LEN));
      prev = a;
      a = ld32(pl + a + FA_NEXT);
      if (a == head) break;
    }
    built_ = true;
  }
  void erase(uint32_t off) {
    --count_;
    if (!built_) return;
    if (count_ < kDropAt) {
      built_ = false;
      std::vector<Node>(1).swap(nodes_);
      std::vector<uint16_t>().swap(node_of_);
      root_ = spare_ = 0;
      return;
    }
    unlink(off);
  }
  // Area from (keeping its place in the list) now starts at to, with size bytes.
  void move(uint32_t from, uint32_t to, uint16_t size) {
    if (!built_) return;
    uint16_t x = node_of_[from / 2];
    node_of_[from / 2] = 0;
    node_of_[to / 2] = x;
    nodes_[x].off = static_cast<uint16_t>(to);
    resize(to, size);
  }
  void resize(uint32_t off, uint16_t size) {
    if (!built_) return;
    uint16_t x = node_of_[off / 2];
    nodes_[x].size = size;
    for (; x; x = nodes_[x].p) {
      uint16_t old = nodes_[x].max;
      pull(x);
      if (nodes_[x].max == old) break;  // and so do the nodes above
    }
  }
  // Offers the areas of at least n bytes to take(off), in list order from area from around the
  // circle, until one is taken; false when none is. Only for a built tree.
  template <typename Take>
  bool search(uint32_t from, uint16_t n, Take take) {
    uint16_t x = node_of_[from / 2];
    uint16_t first = nodes_[x].size >= n ? x : after(x, n);
    for (uint16_t c = first; c; c = after(c, n))
      if (take(nodes_[c].off)) return true;
    if (nodes_[root_].max < n) return false;
    for (uint16_t c = descend(root_, n); c && c != first; c = after(c, n))
      if (take(nodes_[c].off)) return true;
    return false;
  }

 private:
  struct Node {
    uint16_t l = 0, r = 0, p = 0;  // children and parent; 0 is none
    uint16_t off = 0, size = 0, max = 0;
    uint32_t prio = 0;
  };
  std::vector<Node> nodes_ = std::vector<Node>(1);  // node 0 stands for none: size and max 0
  std::vector<uint16_t> node_of_;   // node of the area at each even offset
  uint16_t root_ = 0;
  uint16_t spare_ = 0;              // freed nodes, chained through l
  uint32_t seed_ = 0x9E3779B9u;
  uint32_t count_ = 1;              // free areas in the list (a new block has one)
  uint32_t walks_ = 0, steps_ = 0;  // walks in the current window and the areas they visited
  bool built_ = false;

  static bool area_ok(uint32_t a) { return a >= SMALL_FIRST && a + FA_SIZE <= SMALL_END; }

  void link_after(uint32_t at, uint32_t off, uint16_t size) {
    uint16_t x = make(off, size);
    if (!root_) {
      root_ = x;
      return;
    }
    uint16_t a = node_of_[at / 2];
    uint16_t p;
    if (!nodes_[a].r) {
      nodes_[a].r = x;
      p = a;
    } else {
      p = nodes_[a].r;
      while (nodes_[p].l) p = nodes_[p].l;
      nodes_[p].l = x;
    }
    nodes_[x].p = p;
    // A new leaf only raises maxima, up to the first node that already holds its size.
    for (uint16_t k = p; k && nodes_[k].max < size; k = nodes_[k].p) nodes_[k].max = size;
    while (nodes_[x].p && nodes_[x].prio > nodes_[nodes_[x].p].prio) rotate_up(x);
  }
  void unlink(uint32_t off) {
    uint16_t x = node_of_[off / 2];
    node_of_[off / 2] = 0;
    while (nodes_[x].l && nodes_[x].r)
      rotate_up(nodes_[nodes_[x].l].prio > nodes_[nodes_[x].r].prio ? nodes_[x].l : nodes_[x].r);
    uint16_t c = nodes_[x].l ? nodes_[x].l : nodes_[x].r;
    uint16_t p = nodes_[x].p;
    if (c) nodes_[c].p = p;
    if (!p) root_ = c;
    else if (nodes_[p].l == x) nodes_[p].l = c;
    else nodes_[p].r = c;
    for (uint16_t k = p; k; k = nodes_[k].p) {
      uint16_t old = nodes_[k].max;
      pull(k);
      if (nodes_[k].max == old) break;  // and so do the nodes above
    }
    nodes_[x] = Node{};
    nodes_[x].l = spare_;
    spare_ = x;
  }

  uint16_t make(uint32_t off, uint16_t size) {
    uint16_t x;
    if (spare_) {
      x = spare_;
      spare_ = nodes_[x].l;
    } else {
      x = static_cast<uint16_t>(nodes_.size());
      nodes_.emplace_back();
    }
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    nodes_[x] = Node{0, 0, 0, static_cast<uint16_t>(off), size, size, seed_};
    node_of_[off / 2] = x;
    return x;
  }
  void pull(uint16_t x) {
    Node &n = nodes_[x];
    uint16_t l = nodes_[n.l].max, r = nodes_[n.r].max;
    uint16_t m = l > r ? l : r;
    n.max = n.size > m ? n.size : m;
  }
  void rotate_up(uint16_t x) {
    uint16_t p = nodes_[x].p, g = nodes_[p].p;
    if (nodes_[p].l == x) {
      uint16_t b = nodes_[x].r;
      nodes_[p].l = b;
      if (b) nodes_[b].p = p;
      nodes_[x].r = p;
    } else {
      uint16_t b = nodes_[x].l;
      nodes_[p].r = b;
      if (b) nodes_[b].p = p;
      nodes_[x].l = p;
    }
    nodes_[p].p = x;
    nodes_[x].p = g;
    if (!g) root_ = x;
    else if (nodes_[g].l == p) nodes_[g].l = x;
    else nodes_[g].r = x;
    pull(p);
    pull(x);
  }
  // The first node of subtree t with size n or more; t's max is at least n.
  uint16_t descend(uint16_t t, uint16_t n) const {
    for (;;) {
      const Node &k = nodes_[t];
      if (nodes_[k.l].max >= n) t = k.l;
      else if (k.size >= n) return t;
      else t = k.r;
    }
  }
  // The first node after x with size n or more; 0 when there is none.
  uint16_t after(uint16_t x, uint16_t n) const {
    if (nodes_[nodes_[x].r].max >= n) return descend(nodes_[x].r, n);
    for (uint16_t p = nodes_[x].p; p; x = p, p = nodes_[p].p) {
      if (nodes_[p].l != x) continue;
      if (nodes_[p].size >= n) return p;
      if (nodes_[nodes_[p].r].max >= n) return descend(nodes_[p].r, n);
    }
    return 0;
  }
};

// The Small zone's blocks by ascending address (the reverse of the list order), with bounds
// that let a search visit, in list order, only blocks that may take the request, and so choose
// the block that the walk over every block chooses. Whether an area takes a request of n bytes
// depends on n and on the object's alignment (its class: 1, 2, 4, 8 or 16); per class, a
// block's bound is a number that no request of the class above it can be placed under: the
// largest free area's size, lowered to n - 1 when a walk of the block's free list finds no place
// for n. Areas only shrink or go while objects are taken (a free area cut from its start keeps
// its end), so a request of the class and of n bytes or more finds none either until an object
// of the block is freed, which raises the bounds to the merged area's size. Each class keeps its
// bounds in a tree of maxima.
constexpr int kAlignClasses = 5;

int align_class(unsigned align) {
  return align >= 16 ? 4 : align >= 8 ? 3 : align >= 4 ? 2 : align >= 2 ? 1 : 0;
}

struct SmallIndex {
  std::vector<uint8_t *> blocks;
  std::vector<AreaTree *> trees;               // the free areas of each block
  std::unordered_map<uint8_t *, uint32_t> at;  // block -> position
  std::vector<uint16_t> tree[kAlignClasses];   // leaf i at cap + i; unused leaves 0
  uint32_t cap = 0;
  // The block looked up last and its position: frees and requests mostly go to one block
  // many times in a row.
  uint8_t *last_hdr = nullptr;
  uint32_t last_pos = 0;

  // The position of block hdr, or -1 when it is not a Small block.
  int64_t position(uint8_t *hdr) {
    if (hdr && hdr == last_hdr) return last_pos;
    auto it = at.find(hdr);
    if (it == at.end()) return -1;
    last_hdr = hdr;
    last_pos = it->second;
    return last_pos;
  }

  uint16_t bound(int c, uint32_t i) const { return tree[c][cap + i]; }
  void set(int c, uint32_t i, uint16_t v) {
    std::vector<uint16_t> &t = tree[c];
    uint32_t k = cap + i;
    if (t[k] == v) return;
    t[k] = v;
    // Every other node holds its children's maximum: once a node keeps its value, so do
    // the nodes above it.
    for (k /= 2; k; k /= 2) {
      uint16_t m = std::max(t[2 * k], t[2 * k + 1]);
      if (t[k] == m) break;
      t[k] = m;
    }
  }
  using Bounds = std::vector<std::array<uint16_t, kAlignClasses>>;
  Bounds bounds() const {
    Bounds b(blocks.size());
    for (uint32_t i = 0; i < blocks.size(); ++i)
      for (int c = 0; c < kAlignClasses; ++c) b[i][c] = bound(c, i);
    return b;
  }
  void rebuild(const Bounds &b, uint32_t want) {
    cap = 1;
    while (cap < want) cap *= 2;
    at.clear();
    last_hdr = nullptr;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
      at[blocks[i]] = i;
      trees[i]->slot = i;
    }
    for (int c = 0; c < kAlignClasses; ++c) {
      std::vector<uint16_t> &t = tree[c];
      t.assign(2 * static_cast<size_t>(cap), 0);
      for (uint32_t i = 0; i < blocks.size(); ++i) t[cap + i] = b[i][c];
      for (uint32_t k = cap - 1; k; --k) t[k] = std::max(t[2 * k], t[2 * k + 1]);
    }
  }
  void add(uint8_t *hdr, uint16_t v, AreaTree *areas) {
    // New blocks mostly lie above all others: they join at the end.
    if (blocks.empty() || hdr > blocks.back()) {
      if (blocks.size() == cap) rebuild(bounds(), cap ? 2 * cap : 16);
      blocks.push_back(hdr);
      trees.push_back(areas);
      uint32_t i = static_cast<uint32_t>(blocks.size() - 1);
      areas->slot = i;
      at[hdr] = i;
      for (int c = 0; c < kAlignClasses; ++c) set(c, i, v);
      return;
    }
    Bounds b = bounds();
    auto pos = std::lower_bound(blocks.begin(), blocks.end(), hdr);
    std::array<uint16_t, kAlignClasses> all;
    all.fill(v);
    b.insert(b.begin() + (pos - blocks.begin()), all);
    trees.insert(trees.begin() + (pos - blocks.begin()), areas);
    blocks.insert(pos, hdr);
    rebuild(b, static_cast<uint32_t>(blocks.size()));
  }
  void remove(uint8_t *hdr) {
    auto it = at.find(hdr);
    if (it == at.end()) return;
    if (hdr == last_hdr) last_hdr = nullptr;
    if (it->second + 1 == blocks.size()) {  // the highest block (kp_freezones goes this way)
      for (int c = 0; c < kAlignClasses; ++c) set(c, it->second, 0);
      blocks.pop_back();
      trees.pop_back();
      at.erase(it);
      return;
    }
    Bounds b = bounds();
    b.erase(b.begin() + it->second);
    trees.erase(trees.begin() + it->second);
    blocks.erase(blocks.begin() + it->second);
    rebuild(b, static_cast<uint32_t>(blocks.size()));
  }
  // A free area of v bytes appeared in block hdr, which becomes the one looked up last.
  void raise(uint8_t *hdr, const AreaTree *areas, uint16_t v) {
    uint32_t i = areas->slot;
    last_hdr = hdr;
    last_pos = i;
    for (int c = 0; c < kAlignClasses; ++c)
      if (bound(c, i) < v) set(c, i, v);
  }
  // A walk of block i's whole free list found no place for n bytes of class c; largest is the
  // size of its largest free area.
  void failed(uint32_t i, int c, uint16_t n, uint16_t largest) {
    for (int k = 0; k < kAlignClasses; ++k) {
      uint16_t v = std::min(bound(k, i), largest);
      if (k == c) v = std::min<uint16_t>(v, static_cast<uint16_t>(n - 1));
      set(k, i, v);
    }
  }
  // The highest position in [lo, hi] whose class-c bound is at least n; -1 when there is none.
  int64_t last_at_least(int c, int64_t lo, int64_t hi, uint16_t n) const {
    if (lo > hi || cap == 0) return -1;
    return last_in(tree[c], 1, 0, cap - 1, lo, hi, n);
  }
  static int64_t last_in(const std::vector<uint16_t> &t, uint32_t k, int64_t l, int64_t r,
                         int64_t lo, int64_t hi, uint16_t n) {
    if (r < lo || l > hi || t[k] < n) return -1;
    if (l == r) return l;
    int64_t m = (l + r) / 2;
    int64_t x = last_in(t, 2 * k + 1, m + 1, r, lo, hi, n);
    return x >= 0 ? x : last_in(t, 2 * k, l, m, lo, hi, n);
  }
};

struct Registry {
  uint8_t *hdr;
  int zone;
  uint8_t *base;  // the heap block
  AreaTree *areas = nullptr;  // a Small block's free areas
};

// A zone block's address range (header and payload).
struct Span {
  uintptr_t lo, hi;
  uint8_t *hdr;
  int zone;
  uint8_t *base;
  AreaTree *areas = nullptr;  // a Small block's free areas, owned here
};

struct State {
  Zone zones[KP_NZONES];
  SmallIndex small;
  bool check_walk = false;  // test switch: every Small search is compared with the full walk
  uint32_t walk_diffs = 0;
  // Zone blocks (zones 0..4) by address: few and rarely changed, searched by bisection.
  std::vector<Span> zoned;
  // Large blocks by header address: many, taken and returned all the time.
  std::map<uintptr_t, Registry> large;
  // Arrays from kp_getarray too big for one request: plain heap blocks, outside every zone.
  std::set<void *> arrays;
  KpMemStats stats{};
};

// Never destroyed: objects may be freed by other modules' exit-time code.
State &st() {
  static State &s = *new State;
  return s;
}

uint8_t *payload(uint8_t *hdr) { return hdr + HDR_SIZE; }

// Zone of every request size up to MAX_SMALL, built at compile time.
struct ZoneTable {
  uint8_t z[MAX_SMALL + 1];
  constexpr ZoneTable() : z() {
    for (unsigned n = 0; n <= MAX_SMALL; ++n) {
      if (n == 25 || n == 26) z[n] = KP_ZONE_SYMBOL;
      else if (n <= 2) z[n] = KP_ZONE_DEUCE;
      else if (n <= 4) z[n] = KP_ZONE_QUAD;
      else if (n <= 8) z[n] = KP_ZONE_OCTAL;
      else z[n] = KP_ZONE_SMALL;
    }
  }
};
constexpr ZoneTable ZONE_OF;

uint8_t *kp_getblock(uint16_t size, int zone);
void kp_freeblock(uint8_t *hdr, int zone);

// ---- Slot zones -------------------------------------------------------------------------------

unsigned slot_count(unsigned s) { return MAX_ZONED_SIZE / s; }

uint32_t slot_link(const uint8_t *slot, unsigned s) { return s == 2 ? ld16(slot) : ld32(slot); }
void set_slot_link(uint8_t *slot, unsigned s, uint32_t off) {
  if (s == 2) st16(slot, off);
  else st32(slot, off);
}

void new_slot_block(uint8_t *hdr, unsigned s) {
  uint8_t *pl = payload(hdr);
  memset(pl, 0, ZH_SIZE);
  unsigned count = slot_count(s);
  // The list runs from the last slot down to the first.
  for (unsigned i = 0; i < count; ++i)
    set_slot_link(pl + ZH_SIZE + i * s, s, i == 0 ? 0 : ZH_SIZE + (i - 1) * s);
  st32(pl + ZH_FREE, ZH_SIZE + (count - 1) * s);
}

bool slot_free(uint8_t *hdr) { return ld32(payload(hdr) + ZH_FREE) != 0; }

uint8_t *find_block(Zone &z, bool (*fits)(uint8_t *, void *), void *arg) {
  if (z.current && fits(z.current, arg)) return z.current;
  if (z.blocks.empty()) return nullptr;
  auto start = z.current ? z.blocks.find(z.current) : z.blocks.begin();
  if (start == z.blocks.end()) start = z.blocks.begin();
  for (auto it = std::next(start); it != z.blocks.end(); ++it)
    if (fits(*it, arg)) return *it;
  for (auto it = z.blocks.begin(); it != start; ++it)
    if (fits(*it, arg)) return *it;
  if (!z.current && fits(*start, arg)) return *start;
  return nullptr;
}

uint8_t *slot_get(int zone, uint16_t n) {
  unsigned s = SLOT_SIZE[zone];
  if (n > s) {
    kp_dprintf("\nkp_getmem( size = %d ), slot size = %d\n", n, s);
    kp_abort("DESIGN ERROR in kp_getmem (object size)\n");
  }
  Zone &z = st().zones[zone];
  uint8_t *hdr = find_block(z, [](uint8_t *h, void *) { return slot_free(h); }, nullptr);
  if (!hdr) {
    hdr = kp_getblock(MAX_USER_SIZE, zone);
    new_slot_block(hdr, s);
  }
  z.current = hdr;
  uint8_t *pl = payload(hdr);
  uint32_t off = ld32(pl + ZH_FREE);
  uint8_t *slot = pl + off;
  st32(pl + ZH_FREE, slot_link(slot, s));
  return slot + (s - n);
}

// ---- Small zone -------------------------------------------------------------------------------

uint32_t fa_next(uint8_t *pl, uint32_t a) { return ld32(pl + a + FA_NEXT); }
uint32_t fa_prev(uint8_t *pl, uint32_t a) { return ld32(pl + a + FA_PREV); }
void set_fa_next(uint8_t *pl, uint32_t a, uint32_t v) { st32(pl + a + FA_NEXT, v); }
void set_fa_prev(uint8_t *pl, uint32_t a, uint32_t v) { st32(pl + a + FA_PREV, v); }

// Writes size word, FreeArea size and tags 2 of a free area at offset a.
void mark_free(uint8_t *pl, uint32_t a, unsigned size) {
  settag(pl + a - 1, TAG_FREE);
  settag(pl + a + size, TAG_FREE);
  st16(pl + a + FA_LEN, size);
  st16(pl + a + size - 2, size);
}

void new_small_block(uint8_t *hdr) {
  uint8_t *pl = payload(hdr);
  memset(pl, 0, ZH_SIZE);
  pl[SMALL_FIRST - 2] = TAG_EDGE;
  pl[SMALL_END + 1] = TAG_EDGE;
  set_fa_next(pl, SMALL_FIRST, SMALL_FIRST);
  set_fa_prev(pl, SMALL_FIRST, SMALL_FIRST);
  mark_free(pl, SMALL_FIRST, SMALL_AREA);
  st32(pl + ZH_FREE, SMALL_FIRST);
}

bool area_in_block(uint32_t a, uint32_t size) {
  return a >= SMALL_FIRST && size >= FA_SIZE && a + size <= SMALL_END;
}

// How a request is placed in a free area.
struct Placement {
  uint32_t area = 0;   // free area (payload offset)
  unsigned size = 0;   // its size
  unsigned m = 0;      // size of the object's area when split
  bool whole = false;  // the area is used whole
  bool at_start = false;  // split from the area's start instead of its end
};

struct SmallRequest {
  uint16_t n;
  unsigned align;
  Placement place;
  uint16_t largest = 0;  // a block that did not take the request: its largest free area
  uint32_t steps = 0;    // areas visited by the last walk
  AreaTree *areas = nullptr;  // the free areas of the block that took it
};

[[noreturn]] void corrupt_free_area(uint8_t *pl, uint32_t a) {
  kp_badmem("getting area", " (free area is corrupt)", pl + a, KP_ZONE_SMALL, 1);
  kp_abort("cannot allocate\n");
}

// Does the free area at offset a of a block at pl (payload address) take the request?
bool area_fits(uint8_t *pl, uint32_t a, SmallRequest &r) {
  unsigned size = ld16(pl + a + FA_LEN);
  if (!area_in_block(a, size)) corrupt_free_area(pl, a);
  unsigned n = r.n;
  if (size < n) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(pl + a);
  uintptr_t end = start + size;
  bool end_aligned = (end - n) % r.align == 0;
  unsigned m;
  if (end_aligned) {
    m = (n + 1) & ~1u;
  } else {
    // Cut from the start: the object's area ends where the object aligned after it ends.
    m = n + static_cast<unsigned>((r.align - start % r.align) % r.align);
  }
  Placement &p = r.place;
  p.area = a;
  p.size = size;
  p.m = m;
  if (size >= m + SPLIT_MIN) {
    p.whole = false;
    p.at_start = !end_aligned;
    return true;
  }
  if (size <= MAX_SMALL && end_aligned) {
    p.whole = true;
    return true;
  }
  return false;
}

// Does the block take the request? The walk of its free list from its free link, as the
// reference for the indexed search: it changes nothing in the block.
bool small_block_walk(uint8_t *hdr, void *arg) {
  auto &r = *static_cast<SmallRequest *>(arg);
  uint8_t *pl = payload(hdr);
  uint32_t head = ld32(pl + ZH_FREE);
  r.largest = 0;
  if (head == 0) return false;
  uint32_t a = head;
  uint16_t largest = 0;
  r.steps = 0;
  do {
    ++r.steps;
    if (area_fits(pl, a, r)) return true;
    largest = std::max(largest, ld16(pl + a + FA_LEN));
    a = fa_next(pl, a);
    if (!area_in_block(a, FA_SIZE)) corrupt_free_area(pl, a);
  } while (a != head);
  r.largest = largest;  // every area was looked at
  return false;
}

// The choice of small_block_walk, made by the block's area tree when it has one: only areas of
// at least n bytes are looked at. The block's free link is set to the area that takes the request.
bool small_block_fits(uint8_t *hdr, AreaTree *areas, SmallRequest &r) {
  uint8_t *pl = payload(hdr);
  uint32_t head = ld32(pl + ZH_FREE);
  r.largest = 0;
  if (head == 0) return false;
  if (!areas->built() && st().check_walk) areas->build(pl);  // the tree is what is tested
  if (!areas->built()) {
    bool fits = small_block_walk(hdr, &r);
    areas->walked(r.steps, pl);
    if (!fits) return false;
    st32(pl + ZH_FREE, r.place.area);
    r.areas = areas;
    return true;
  }
  if (areas->search(head, r.n, [&](uint32_t a) { return area_fits(pl, a, r); })) {
    st32(pl + ZH_FREE, r.place.area);
    r.areas = areas;
    return true;
  }
  r.largest = areas->largest();
  return false;
}

// The block a Small request goes to, in the order of find_block, visiting only the blocks
// whose bound admits it.
uint8_t *small_find(Zone &z, SmallRequest &r) {
  SmallIndex &ix = st().small;
  const int64_t cur = z.current ? ix.position(z.current) : -1;
  const int c = align_class(r.align);
  // A block that did not take the request was walked whole.
  auto fits = [&](int64_t i) {
    if (small_block_fits(ix.blocks[i], ix.trees[i], r)) return true;
    ix.failed(static_cast<uint32_t>(i), c, r.n, r.largest);
    return false;
  };
  if (cur >= 0 && fits(cur)) return z.current;
  if (z.blocks.empty()) return nullptr;
  const int64_t top = static_cast<int64_t>(ix.blocks.size()) - 1;
  int64_t sp = cur >= 0 ? cur : top;  // the list's start
  auto scan = [&](int64_t lo, int64_t hi) -> uint8_t * {
    for (int64_t i = ix.last_at_least(c, lo, hi, r.n); i >= 0;
         i = ix.last_at_least(c, lo, i - 1, r.n))
      if (fits(i)) return ix.blocks[i];
    return nullptr;
  };
  if (uint8_t *b = scan(0, sp - 1)) return b;  // after the start, down the list
  if (uint8_t *b = scan(sp + 1, top)) return b;  // from the head of the list up to the start
  if (!z.current && fits(sp)) return ix.blocks[sp];
  return nullptr;
}

void fa_unlink(uint8_t *pl, uint32_t a) {
  uint32_t next = fa_next(pl, a), prev = fa_prev(pl, a);
  set_fa_next(pl, prev, next);
  set_fa_prev(pl, next, prev);
}

// Puts free area a into the list after the entry at the block's free link (or alone).
void fa_insert(uint8_t *pl, uint32_t a) {
  uint32_t at = ld32(pl + ZH_FREE);
  if (at == 0) {
    set_fa_next(pl, a, a);
    set_fa_prev(pl, a, a);
    return;
  }
  uint32_t next = fa_next(pl, at);
  set_fa_next(pl, a, next);
  set_fa_prev(pl, a, at);
  set_fa_prev(pl, next, a);
  set_fa_next(pl, at, a);
}

uint8_t *small_get(uint16_t n) {
  Zone &z = st().zones[KP_ZONE_SMALL];
  SmallRequest r{n, align_of(n), {}};
  State &s = st();
  uint8_t *hdr;
  if (s.check_walk) {
    SmallRequest w = r;
    uint8_t *walked = find_block(z, small_block_walk, &w);
    hdr = small_find(z, r);
    const Placement &a = r.place, &b = w.place;
    if (hdr != walked || (hdr && (a.area != b.area || a.size != b.size || a.m != b.m ||
                                  a.whole != b.whole || a.at_start != b.at_start)))
      ++s.walk_diffs;
  } else {
    hdr = small_find(z, r);
  }
  if (!hdr) {
    hdr = kp_getblock(MAX_USER_SIZE, KP_ZONE_SMALL);
    new_small_block(hdr);
    int64_t i = s.small.position(hdr);
    if (i < 0 || !small_block_fits(hdr, s.small.trees[i], r))
      kp_abort("DESIGN ERROR in kp_getmem (object size)\n");
  }
  z.current = hdr;
  uint8_t *pl = payload(hdr);
  const Placement &p = r.place;
  uint32_t a = p.area;
  if (tag(pl + a + p.size) != tag(pl + a - 1) || ld16(pl + a + p.size - 2) != p.size)
    corrupt_free_area(pl, a);
  uint32_t used;      // offset of the object's area
  unsigned used_size;
  if (p.whole) {
    uint32_t prev = fa_prev(pl, a);
    if (prev == a) {
      st32(pl + ZH_FREE, 0);
    } else {
      fa_unlink(pl, a);
      st32(pl + ZH_FREE, prev);
    }
    r.areas->erase(a);
    used = a;
    used_size = p.size;
  } else if (!p.at_start) {
    unsigned rest = p.size - p.m - 2;
    mark_free(pl, a, rest);
    r.areas->resize(a, static_cast<uint16_t>(rest));
    used = a + rest + 2;
    used_size = p.m;
  } else {
    // The free area moves up past the object's area and keeps its place in the list.
    unsigned rest = p.size - p.m - 2;
    uint32_t moved = a + p.m + 2;
    uint32_t next = fa_next(pl, a), prev = fa_prev(pl, a);
    if (next == a) {
      set_fa_next(pl, moved, moved);
      set_fa_prev(pl, moved, moved);
    } else {
      set_fa_next(pl, moved, next);
      set_fa_prev(pl, moved, prev);
      set_fa_prev(pl, next, moved);
      set_fa_next(pl, prev, moved);
    }
    mark_free(pl, moved, rest);
    r.areas->move(a, moved, static_cast<uint16_t>(rest));
    st32(pl + ZH_FREE, moved);
    used = a;
    used_size = p.m;
  }
  int t = -static_cast<int>(used_size / 2);
  settag(pl + used - 1, t);
  settag(pl + used + used_size, t);
  uint8_t *obj = pl + used + used_size - n;
  unsigned pad = used_size - n;
  if (pad) obj[-1] = static_cast<uint8_t>(pad);
  return obj;
}

// ---- Blocks -----------------------------------------------------------------------------------

uint8_t *kp_getblock(uint16_t size, int zone) {
  if (size > MAX_USER_SIZE) kp_toobig(size, MAX_USER_SIZE);
  auto *base = static_cast<uint8_t *>(plat_malloc(HEAP_SLACK + HDR_SIZE + size));
  if (!base) kp_heapfail(size);
  uint8_t *hdr = base + (16 - (reinterpret_cast<uintptr_t>(base) + HDR_SIZE) % 16) % 16;
  st16(hdr + HDR_SIG, signature(zone));
  st16(hdr + HDR_PAYLOAD, size);
  memset(hdr + HDR_LINKS, 0, HDR_SIZE - HDR_LINKS);
  State &s = st();
  auto lo = reinterpret_cast<uintptr_t>(hdr);
  if (zone == KP_ZONE_LARGE) {
    s.large.emplace(lo, Registry{hdr, zone, base});
  } else {
    auto at = std::lower_bound(s.zoned.begin(), s.zoned.end(), lo,
                               [](const Span &a, uintptr_t v) { return a.lo < v; });
    AreaTree *areas = zone == KP_ZONE_SMALL ? new AreaTree : nullptr;
    s.zoned.insert(at, Span{lo, lo + HDR_SIZE + size, hdr, zone, base, areas});
    if (areas) s.small.add(hdr, SMALL_AREA, areas);
  }
  s.zones[zone].blocks.insert(hdr);
  KpZoneStats &zs = s.stats.zone[zone];
  ++zs.blocks;
  ++zs.blocks_taken;
  if (zs.blocks > zs.blocks_high) zs.blocks_high = zs.blocks;
  ++s.stats.blocks_taken;
  return hdr;
}

void kp_freeblock(uint8_t *hdr, int zone) {
  State &s = st();
  Zone &z = s.zones[zone];
  auto it = z.blocks.find(hdr);
  if (it == z.blocks.end()) return;
  if (z.current == hdr) {
    auto next = std::next(it);
    z.current = next != z.blocks.end() ? *next : it != z.blocks.begin() ? *z.blocks.begin() : nullptr;
  }
  z.blocks.erase(it);
  if (zone == KP_ZONE_SMALL) s.small.remove(hdr);
  auto lo = reinterpret_cast<uintptr_t>(hdr);
  uint8_t *base = nullptr;
  if (zone == KP_ZONE_LARGE) {
    auto at = s.large.find(lo);
    if (at != s.large.end()) {
      base = at->second.base;
      s.large.erase(at);
    }
  } else {
    auto at = std::lower_bound(s.zoned.begin(), s.zoned.end(), lo,
                               [](const Span &a, uintptr_t v) { return a.lo < v; });
    if (at != s.zoned.end() && at->lo == lo) {
      base = at->base;
      delete at->areas;
      s.zoned.erase(at);
    }
  }
  st16(hdr + HDR_SIG, 0);
  plat_free(base);
  --s.stats.zone[zone].blocks;
}

// ---- Freeing ----------------------------------------------------------------------------------

// The block whose header or payload holds address p.
bool find_container(uintptr_t p, Registry &out) {
  State &s = st();
  auto at = std::upper_bound(s.zoned.begin(), s.zoned.end(), p,
                             [](uintptr_t v, const Span &a) { return v < a.lo; });
  if (at != s.zoned.begin() && p < (at - 1)->hi) {
    out = Registry{(at - 1)->hdr, (at - 1)->zone, (at - 1)->base, (at - 1)->areas};
    return true;
  }
  auto it = s.large.upper_bound(p);
  if (it == s.large.begin()) return false;
  --it;
  if (p >= it->first + HDR_SIZE + ld16(it->second.hdr + HDR_PAYLOAD)) return false;
  out = it->second;
  return true;
}

uint16_t reject(const char *what, const char *detail, const void *p, int zone, int error) {
  ++st().stats.bad_frees;
  kp_badmem(what, detail, p, zone, error);
  return 0;
}

uint16_t corrupt_signature(const void *p, int zone) {
  return reject("container block", " (corrupt signature)", p, zone, 0);
}

// Lowers the block's counts; false when the block became empty and was released.
bool block_release_if_empty(uint8_t *hdr, int zone, unsigned freed) {
  uint8_t *pl = payload(hdr);
  st16(pl + ZH_OBJECTS, ld16(pl + ZH_OBJECTS) - 1);
  st16(pl + ZH_BYTES, ld16(pl + ZH_BYTES) - freed);
  if (ld16(pl + ZH_OBJECTS) == 0 && keepZones == 0) {
    kp_freeblock(hdr, zone);
    return false;
  }
  st().zones[zone].current = hdr;
  return true;
}

uint16_t slot_free_obj(uint8_t *hdr, int zone, uint8_t *p) {
  unsigned s = SLOT_SIZE[zone];
  uint8_t *slots = payload(hdr) + ZH_SIZE;
  if (p < slots || p >= slots + slot_count(s) * s) return corrupt_signature(p, zone);
  unsigned pad = static_cast<unsigned>(p - slots) % s;
  unsigned freed = s - pad;
  uint8_t *slot = p - pad;
  if (block_release_if_empty(hdr, zone, freed)) {
    uint8_t *pl = payload(hdr);
    set_slot_link(slot, s, ld32(pl + ZH_FREE));
    st32(pl + ZH_FREE, static_cast<uint32_t>(slot - pl));
  }
  return static_cast<uint16_t>(freed);
}

uint16_t small_free_obj(uint8_t *hdr, AreaTree *areas, uint8_t *p) {
  uint8_t *pl = payload(hdr);
  uint32_t off = static_cast<uint32_t>(p - pl);
  auto user_corrupt = [&] {
    return reject("freeing area", " (user area is corrupt)", p, KP_ZONE_SMALL, 1);
  };
  if (off < SMALL_FIRST || off >= SMALL_END) return user_corrupt();
  int b = tag(p - 1);
  unsigned pad = b > 0 ? static_cast<unsigned>(b) : 0;
  if (pad > off - SMALL_FIRST) return user_corrupt();
  uint32_t a = off - pad;
  int lead = tag(pl + a - 1);
  if (lead >= 0) return user_corrupt();
  unsigned size = static_cast<unsigned>(-2 * lead);
  if (pad >= size || a + size > SMALL_END || tag(pl + a + size) != lead) return user_corrupt();
  // The neighbours are tested before anything changes.
  bool lower = tag(pl + a - 2) >= 0;
  uint32_t low = 0;
  unsigned lsize = 0;
  if (lower) {
    lsize = a >= 4 ? ld16(pl + a - 4) : 0;
    low = a - 2 - lsize;
    if (a < 2 + lsize || !area_in_block(low, lsize) || tag(pl + low - 1) != tag(pl + a - 2) ||
        ld16(pl + low + FA_LEN) != lsize)
      return reject("freeing area", " (lower area corrupt)", p, KP_ZONE_SMALL, 1);
  }
  uint32_t up = a + size + 2;
  bool upper = tag(pl + a + size + 1) >= 0;
  unsigned usize = 0;
  if (upper) {
    usize = up + FA_SIZE <= SMALL_END ? ld16(pl + up + FA_LEN) : 0;
    if (!area_in_block(up, usize) || tag(pl + up + usize) != tag(pl + up - 1) ||
        ld16(pl + up + usize - 2) != usize)
      return reject("freeing area", " (upper area corrupt)", p, KP_ZONE_SMALL, 1);
  }
  unsigned freed = size - pad;
  if (!block_release_if_empty(hdr, KP_ZONE_SMALL, freed)) return static_cast<uint16_t>(freed);
  // Tags 2 on the freed area, so that a second free of it is refused also after merging.
  settag(pl + a - 1, TAG_FREE);
  settag(pl + a + size, TAG_FREE);
  uint32_t area;
  unsigned total;
  if (lower) {
    area = low;
    total = lsize + 2 + size;
  } else {
    area = a;
    areas->insert_after(ld32(pl + ZH_FREE), a, static_cast<uint16_t>(size));
    fa_insert(pl, a);
    total = size;
  }
  if (upper) {
    fa_unlink(pl, up);
    areas->erase(up);
    total += 2 + usize;
  }
  mark_free(pl, area, total);
  areas->resize(area, static_cast<uint16_t>(total));
  st32(pl + ZH_FREE, area);
  st().small.raise(hdr, areas, static_cast<uint16_t>(total));
  return static_cast<uint16_t>(freed);
}

}  // namespace

int kp_zoneof(uint16_t size) {
  if (size <= MAX_SMALL) return ZONE_OF.z[size];
  return KP_ZONE_LARGE;
}

void *kp_getmem(uint16_t size) {
  State &s = st();
  ++s.stats.calls;
  ++s.stats.by_size[size > 32 ? 33 : size];
  if (size == 0) {
    ++s.stats.zero_size;
    kp_dprintf("\nWARNING: size 0 memory request (ignored)\n");
    return nullptr;
  }
  int zone = kp_zoneof(size);
  uint8_t *obj;
  uint8_t *hdr = nullptr;
  switch (zone) {
    case KP_ZONE_DEUCE:
    case KP_ZONE_QUAD:
    case KP_ZONE_OCTAL:
    case KP_ZONE_SYMBOL:
      obj = slot_get(zone, size);
      hdr = s.zones[zone].current;
      break;
    case KP_ZONE_SMALL:
      obj = small_get(size);
      hdr = s.zones[zone].current;
      break;
    case KP_ZONE_LARGE:
      if (size > MAX_USER_SIZE) kp_toobig(size, MAX_USER_SIZE);
      obj = payload(kp_getblock(size, KP_ZONE_LARGE));
      break;
    default:
      kp_abort("DESIGN ERROR in kp_getmem (zone default)\n");
  }
  KpZoneStats &zs = s.stats.zone[zone];
  ++zs.objects;
  ++zs.objects_total;
  if (zs.objects > zs.objects_high) zs.objects_high = zs.objects;
  zs.bytes += size;
  zs.bytes_total += size;
  if (zs.bytes > zs.bytes_high) zs.bytes_high = zs.bytes;
  if (size > zs.largest) zs.largest = size;
  if (hdr) {
    uint8_t *pl = payload(hdr);
    st16(pl + ZH_OBJECTS, ld16(pl + ZH_OBJECTS) + 1);
    st16(pl + ZH_BYTES, ld16(pl + ZH_BYTES) + size);
  }
  memset(obj, 0, size);
  return obj;
}

uint16_t kp_freemem(void *ptr) {
  State &s = st();
  if (!ptr) {
    ++s.stats.null_frees;
    return 0;
  }
  if (!s.arrays.empty()) {
    auto it = s.arrays.find(ptr);
    if (it != s.arrays.end()) {
      s.arrays.erase(it);
      plat_free(ptr);
      ++s.stats.frees;
      return 0xFFFF;
    }
  }
  auto *p = static_cast<uint8_t *>(ptr);
  Registry r;
  if (!find_container(reinterpret_cast<uintptr_t>(p), r)) return corrupt_signature(p, KP_ZONE_LARGE);
  uint8_t *pl = payload(r.hdr);
  if (r.zone != KP_ZONE_LARGE && p < pl) return corrupt_signature(p, KP_ZONE_LARGE);
  if (ld16(r.hdr + HDR_SIG) != signature(r.zone)) return corrupt_signature(p, r.zone);
  uint16_t freed;
  switch (r.zone) {
    case KP_ZONE_DEUCE:
    case KP_ZONE_QUAD:
    case KP_ZONE_OCTAL:
    case KP_ZONE_SYMBOL:
      freed = slot_free_obj(r.hdr, r.zone, p);
      break;
    case KP_ZONE_SMALL:
      freed = small_free_obj(r.hdr, r.areas, p);
      break;
    case KP_ZONE_LARGE:
      if (p != pl) {
        kp_badmem("freeing block", " (no signature)", p, KP_ZONE_LARGE, 0);
        return 0;
      }
      freed = ld16(r.hdr + HDR_PAYLOAD);
      kp_freeblock(r.hdr, KP_ZONE_LARGE);
      break;
    default:
      kp_abort("DESIGN ERROR in kp_freemem (default zone)\n");
  }
  if (freed == 0) return 0;  // rejected above
  KpZoneStats &zs = s.stats.zone[r.zone];
  --zs.objects;
  zs.bytes -= freed;
  ++s.stats.frees;
  return freed;
}

void *kp_getarray(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) kp_nomem(0);
  size_t bytes = count * size;
  if (bytes <= MAX_USER_SIZE) return kp_getmem(static_cast<uint16_t>(bytes ? bytes : 1));
  void *p = plat_calloc(1, bytes);
  if (!p) kp_nomem(0);
  st().arrays.insert(p);
  return p;
}

uint32_t kp_freezones() {
  State &s = st();
  uint32_t sum = 0;
  for (int zone = 0; zone < KP_NZONES; ++zone) {
    Zone &z = s.zones[zone];
    KpZoneStats &zs = s.stats.zone[zone];
    while (!z.blocks.empty()) {
      uint8_t *hdr = *z.blocks.begin();
      uint32_t objects, bytes;
      if (zone == KP_ZONE_LARGE) {
        objects = 1;
        bytes = ld16(hdr + HDR_PAYLOAD);
      } else {
        objects = ld16(payload(hdr) + ZH_OBJECTS);
        bytes = ld16(payload(hdr) + ZH_BYTES);
      }
      zs.objects -= objects;
      zs.bytes -= bytes;
      s.stats.released += objects;
      sum += bytes;
      kp_freeblock(hdr, zone);
    }
    z.current = nullptr;
  }
  return sum;
}

const KpMemStats &kp_memcounters() { return st().stats; }

void kp_testsmallwalk(int on) { st().check_walk = on != 0; }
uint32_t kp_testwalkdiffs() { return st().walk_diffs; }

// ---- Reports and failures ---------------------------------------------------------------------

namespace {

constexpr const char *DOTS = "...........";
constexpr const char *EQUALS = "===========";

// Report output; the first failed print is kept and stops the report.
struct Report {
  FILE *fp;
  int rc = 0;
  bool ok() const { return rc >= 0; }
};

void rprintf(Report &r, const char *format, ...) __attribute__((format(printf, 2, 3)));
void rprintf(Report &r, const char *format, ...) {
  if (!r.ok()) return;
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(r.fp, format, ap);
  va_end(ap);
  if (n < 0) r.rc = n;
}

// A row: a label and columns of 11 characters, two blanks apart.
void text_row(Report &r, const char *label, const char *const *cols, int n) {
  rprintf(r, "%-11s", label);
  for (int i = 0; i < n; ++i) rprintf(r, "  %11s", cols[i]);
  rprintf(r, "\n");
}

void num_row(Report &r, const char *label, const uint32_t *vals, int n) {
  rprintf(r, "%-11s", label);
  for (int i = 0; i < n; ++i) rprintf(r, "  %11lu", static_cast<unsigned long>(vals[i]));
  rprintf(r, "\n");
}

uint32_t average(uint32_t bytes, uint32_t objects) {
  return objects ? static_cast<uint32_t>((static_cast<uint64_t>(bytes) * 2 + objects) / (2ull * objects)) : 0;
}

void storage_rows(Report &r, const KpZoneStats &z) {
  uint32_t high[5] = {z.blocks_high, z.objects_high, z.bytes_high, average(z.bytes_high, z.objects_high),
                      z.largest};
  uint32_t inuse[4] = {z.blocks, z.objects, z.bytes, average(z.bytes, z.objects)};
  uint32_t used[4] = {z.blocks_taken, z.objects_total, z.bytes_total, average(z.bytes_total, z.objects_total)};
  num_row(r, "HIGHEST:", high, 5);
  num_row(r, "IN USE:", inuse, 4);
  num_row(r, "USED:", used, 4);
}

}  // namespace

int kp_memstats(FILE *fp) {
  if (!fp) return 0;
  const KpMemStats &s = st().stats;
  Report r{fp};
  rprintf(r, "\nTalvex memory allocator statistics:\n\n");
  const char *storage[5] = {"BLOCKS", "OBJECTS", "TOT. SIZE", "AVG. SIZE", "MAX. SIZE"};
  text_row(r, "STORAGE...", storage, 5);
  const char *dots[5] = {DOTS, DOTS, DOTS, DOTS, DOTS};
  const char *equals[5] = {EQUALS, EQUALS, EQUALS, EQUALS, EQUALS};
  KpZoneStats sum{};
  for (int zone = 0; zone < KP_NZONES; ++zone) {
    const KpZoneStats &z = s.zone[zone];
    text_row(r, ZONE_NAME[zone], dots, 5);
    storage_rows(r, z);
    sum.blocks += z.blocks;
    sum.blocks_high += z.blocks_high;
    sum.blocks_taken += z.blocks_taken;
    sum.objects += z.objects;
    sum.objects_high += z.objects_high;
    sum.objects_total += z.objects_total;
    sum.bytes += z.bytes;
    sum.bytes_high += z.bytes_high;
    sum.bytes_total += z.bytes_total;
    if (z.largest > sum.largest) sum.largest = z.largest;
  }
  text_row(r, "(totals)", equals, 5);
  storage_rows(r, sum);

  rprintf(r, "\n");
  const char *calls[5] = {"kp_allocate", "kp_getmem", "kp_freemem", "+free(BAD?)", "+free(NULL)"};
  text_row(r, "CALLS...", calls, 5);
  uint32_t direct[5] = {0, s.calls, s.frees, s.bad_frees, s.null_frees};
  num_row(r, " DIRECT:", direct, 5);
  uint32_t indirect[3] = {s.blocks_taken, 0, s.released};
  num_row(r, " INDIRECT:", indirect, 3);
  const char *totals[4] = {EQUALS, EQUALS, EQUALS, "+get(len=0)"};
  text_row(r, "(totals)", totals, 4);
  uint32_t combined[4] = {s.blocks_taken, s.calls, s.frees + s.released,
                          s.zero_size};
  num_row(r, "COMBINED:", combined, 4);

  uint32_t top = 0;
  for (uint32_t c : s.by_size) top = c > top ? c : top;
  uint32_t scale = (top + 32) / 65;
  if (scale < 1) scale = 1;
  rprintf(r, "\nOBJECTS USED: number of calls to kp_getmem(by size)\n");
  rprintf(r, "size    number (scale: '*' = approximately %d object%s)", static_cast<int>(scale),
           scale >= 2 ? "s" : "");
  for (int i = 0; i < 34; ++i) {
    char label[12];
    if (i < 33) snprintf(label, sizeof label, "%d", i);
    else snprintf(label, sizeof label, " > ");
    rprintf(r, "\n%3.3s:%10lu ", label, static_cast<unsigned long>(s.by_size[i]));
    for (uint32_t k = (s.by_size[i] + scale / 2) / scale; k > 0 && r.ok(); --k) rprintf(r, "*");
  }
  rprintf(r, "\n");

  rprintf(r, "\nSIZING & TUNING FACTS (System Dependent)...\n\n");
  rprintf(r, "\tMAX_BLOCK_SIZE = %u, MAX_USER_SIZE = %u, MAX_ZONED_SIZE = %u\n", unsigned{MAX_BLOCK_SIZE},
           unsigned{MAX_USER_SIZE}, unsigned{MAX_ZONED_SIZE});
  rprintf(r, "\tsizeof(KP_MEMORY) = %u, sizeof(ZoneHead) = %u, sizeof(FreeArea) = %u\n", HDR_SIZE, ZH_SIZE,
           FA_SIZE);
  rprintf(r, "\tsizeof(KP_SYMBOL) = %u, sizeof(KP_TNODE) = %u, MaxSmallSize = %u\n", 26u, 26u, MAX_SMALL);
  rprintf(r, "\tkeepZones = %d\n", static_cast<int>(keepZones));
  rprintf(r, "\nZone Vector (kp_freemem search order)...\n");
  for (int i = 0; i < 5; ++i)
    rprintf(r, "\t[%u]\t%s\n", static_cast<unsigned>(ZONE_VECTOR[i]), ZONE_NAME[ZONE_VECTOR[i]]);
  rprintf(r, "\n\n");
  if (r.ok()) fflush(fp);
  return r.rc;
}

FILE *kp_errstream(FILE *fp) {
  static bool looked = false;
  static FILE *error_file = nullptr;
  if (!looked) {
    looked = true;
    if (const char *name = getenv("ERROR FILE")) error_file = fopen(name, "a");
  }
  return fp == stderr && error_file ? error_file : fp;
}

void kp_badmem(const char *what, const char *detail, const void *address, int zone, int error) {
  kp_dprintf("\n%s: invalid memory %s%s at location %p in zone %d.\n", error ? "ERROR" : "WARNING", what,
             detail, address, zone);
}

void kp_heapfail(uint16_t size) {
  kp_dprintf("ERROR: insufficient memory while requesting %u more bytes.\n", unsigned{size});
  kp_memstats(kp_errstream(kp_debugfp()));
  kp_abort("No more memory!\n");
}

void kp_toobig(uint32_t size, uint16_t limit) {
  kp_dprintf("ERROR: size larger than %u while allocating %u bytes.\n", unsigned{limit}, size);
  kp_memstats(kp_errstream(kp_debugfp()));
  kp_abort("Cannot allocate!\n");
}

void kp_nomem(uint16_t size) {
  long used = 0;
  for (const KpZoneStats &z : st().stats.zone) used += z.bytes;
  for (FILE *fp : {stderr, stdout}) {
    fprintf(fp, "ERROR insufficient memory -- aborting program\n");
    fprintf(fp, "...dynamic memory used: %ld bytes, requested: %d\n", used, int{size});
  }
  exit(1);
}

int kp_memnop(uint16_t, uint16_t, uint16_t) { return 0; }
