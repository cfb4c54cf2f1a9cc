// Zone allocator against malloc/free: 10^6 allocations of 26-byte objects, freed in random order,
// and the same count of allocations and frees interleaved at random; then a Small-zone load of
// mixed sizes over many blocks: 100,000 live objects, each step freeing one at random and
// allocating another. Prints times and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/kpmem.h"

namespace {

constexpr size_t kCount = 1000000;
constexpr uint16_t kSize = 26;
constexpr int kRounds = 5;

struct ZoneHeap {
  static void *get() { return kp_getmem(kSize); }
  static void put(void *p) { kp_freemem(p); }
};

struct CHeap {
  // calloc: the zone allocator zero-fills too.
  static void *get() { return calloc(1, kSize); }
  static void put(void *p) { free(p); }
};

// All objects first, then freed in the order of perm.
template <typename H>
double all_then_free(const std::vector<size_t> &perm) {
  std::vector<void *> v(kCount);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < kCount; ++i) {
    v[i] = H::get();
    static_cast<char *>(v[i])[0] = 1;
  }
  for (size_t i : perm) H::put(v[i]);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

// ops[i] true: allocate; false: free the live object at index pick[i] % live.
template <typename H>
double interleaved(const std::vector<bool> &ops, const std::vector<uint32_t> &pick) {
  std::vector<void *> live;
  live.reserve(kCount);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i] || live.empty()) {
      live.push_back(H::get());
    } else {
      size_t k = pick[i] % live.size();
      H::put(live[k]);
      live[k] = live.back();
      live.pop_back();
    }
  }
  for (void *p : live) H::put(p);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

template <typename F>
double best(F f) {
  double b = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    double t = f();
    if (t < b) b = t;
  }
  return b;
}

void print(const char *what, double zone, double heap) {
  printf("%-34s zone %8.2f ms   malloc %8.2f ms   zone/malloc %.2f\n", what, zone * 1e3, heap * 1e3,
         zone / heap);
}

// Small-zone sizes (9..254 but the Symbol zone's 25 and 26), mostly short ones as in the loaders.
std::vector<uint16_t> small_sizes(std::mt19937_64 &rng, size_t n) {
  std::vector<uint16_t> v(n);
  for (auto &s : v) {
    uint16_t z;
    do {
      z = static_cast<uint16_t>(rng() % 4 == 0 ? 9 + rng() % 246 : 9 + rng() % 60);
    } while (z == 25 || z == 26);
    s = z;
  }
  return v;
}

constexpr size_t kLive = 100000;
constexpr size_t kSteps = 1000000;

// kLive objects of sizes[0..kLive), then kSteps steps: free the live object at pick[i] % kLive and
// allocate one of sizes[kLive + i] in its place; finally everything is freed.
template <typename H>
double mixed_live(const std::vector<uint16_t> &sizes, const std::vector<uint32_t> &pick) {
  std::vector<void *> live(kLive);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < kLive; ++i) live[i] = H::get(sizes[i]);
  for (size_t i = 0; i < kSteps; ++i) {
    size_t k = pick[i] % kLive;
    H::put(live[k]);
    live[k] = H::get(sizes[kLive + i]);
  }
  for (void *p : live) H::put(p);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

struct ZoneSized {
  static void *get(uint16_t n) { return kp_getmem(n); }
  static void put(void *p) { kp_freemem(p); }
};

struct CSized {
  static void *get(uint16_t n) { return calloc(1, n); }
  static void put(void *p) { free(p); }
};

}  // namespace

// With the argument "mixed", only the mixed-size load runs (for profiles).
int main(int argc, char **argv) {
  bool only_mixed = argc > 1 && strcmp(argv[1], "mixed") == 0;
  std::mt19937_64 rng(20261221);
  std::vector<size_t> perm(kCount);
  for (size_t i = 0; i < kCount; ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  // 10^6 allocations and 10^6 frees, the frees drawn at random among the live objects.
  std::vector<bool> ops;
  std::vector<uint32_t> pick;
  size_t allocs = 0, live = 0;
  while (allocs < kCount) {
    bool a = live == 0 || rng() % 2 == 0;
    ops.push_back(a);
    pick.push_back(static_cast<uint32_t>(rng()));
    if (a) ++allocs, ++live;
    else --live;
  }

  if (!only_mixed) {
    printf("%zu allocations and frees of %u-byte objects, best of %d rounds\n", kCount, unsigned{kSize}, kRounds);
    double z1 = best([&] { return all_then_free<ZoneHeap>(perm); });
    double h1 = best([&] { return all_then_free<CHeap>(perm); });
    print("allocate all, free in random order", z1, h1);
    double z2 = best([&] { return interleaved<ZoneHeap>(ops, pick); });
    double h2 = best([&] { return interleaved<CHeap>(ops, pick); });
    print("random interleaving", z2, h2);
  }

  std::vector<uint16_t> sizes = small_sizes(rng, kLive + kSteps);
  std::vector<uint32_t> kpick(kSteps);
  for (auto &k : kpick) k = static_cast<uint32_t>(rng());
  printf("%zu live Small-zone objects of mixed sizes, %zu steps of one free and one allocation\n", kLive,
         kSteps);
  double z3 = best([&] { return mixed_live<ZoneSized>(sizes, kpick); });
  double h3 = best([&] { return mixed_live<CSized>(sizes, kpick); });
  print("mixed sizes, many blocks", z3, h3);
  return 0;
}
