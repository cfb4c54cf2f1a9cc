// Tests of the zone memory allocator: zone choice, zero fill, alignment, Small-zone areas and
// their boundary tags, rejected frees, block reuse, release of all zones, report and exits.
#include "kpmem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kptrace.h"
#include "platform/plat_heap.h"

namespace {

const KpMemStats &stats() { return kp_memcounters(); }

uint16_t ld16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Allocates objects of size until the zone takes a new block; the returned object lies in that
// block. The fillers are kept in *fill for the caller to free.
uint8_t *in_fresh_block(uint16_t size, std::vector<void *> *fill) {
  int zone = kp_zoneof(size);
  uint32_t taken = stats().zone[zone].blocks_taken;
  for (;;) {
    auto *p = static_cast<uint8_t *>(kp_getmem(size));
    if (stats().zone[zone].blocks_taken != taken) return p;
    fill->push_back(p);
  }
}

void free_all(std::vector<void *> &v) {
  for (void *p : v) kp_freemem(p);
  v.clear();
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary directory that is the current directory while it lives.
struct TempCwd {
  std::string dir, old;
  TempCwd() {
    char tmpl[] = "/tmp/kpmemXXXXXX";
    dir = mkdtemp(tmpl);
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~TempCwd() {
    kp_tracereset();
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

struct ZoneCase {
  uint16_t size;
  int zone;
};

// 24 bytes go to the Small zone: a 26-byte slot cannot hold them 8-aligned.
const ZoneCase kZoneCases[] = {
    {1, KP_ZONE_DEUCE},   {2, KP_ZONE_DEUCE},   {3, KP_ZONE_QUAD},     {4, KP_ZONE_QUAD},
    {5, KP_ZONE_OCTAL},   {8, KP_ZONE_OCTAL},   {9, KP_ZONE_SMALL},    {23, KP_ZONE_SMALL},
    {24, KP_ZONE_SMALL},  {25, KP_ZONE_SYMBOL}, {26, KP_ZONE_SYMBOL},  {27, KP_ZONE_SMALL},
    {254, KP_ZONE_SMALL}, {255, KP_ZONE_LARGE}, {31744, KP_ZONE_LARGE},
};

TEST(KpMem, EachSizeComesFromItsZoneAndFreesItsRequestedSize) {
  for (const ZoneCase &c : kZoneCases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(kp_zoneof(c.size), c.zone);
    KpZoneStats before = stats().zone[c.zone];
    auto *p = static_cast<uint8_t *>(kp_getmem(c.size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stats().zone[c.zone].objects, before.objects + 1);
    EXPECT_EQ(stats().zone[c.zone].bytes, before.bytes + c.size);
    for (unsigned i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0) << i;
    memset(p, 0xA5, c.size);
    uint32_t frees = stats().frees;
    EXPECT_EQ(kp_freemem(p), c.size);
    EXPECT_EQ(stats().frees, frees + 1);
    EXPECT_EQ(stats().zone[c.zone].objects, before.objects);
    EXPECT_EQ(stats().zone[c.zone].bytes, before.bytes);
  }
}

TEST(KpMem, ReusedMemoryIsZeroFilled) {
  for (uint16_t size : {1, 3, 7, 8, 17, 25, 26, 100, 254, 300}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t *> v;
    for (int i = 0; i < 50; ++i) {
      auto *p = static_cast<uint8_t *>(kp_getmem(size));
      memset(p, 0xFF, size);
      v.push_back(p);
    }
    for (uint8_t *p : v) kp_freemem(p);
    for (int i = 0; i < 50; ++i) {
      auto *p = static_cast<uint8_t *>(kp_getmem(size));
      for (unsigned k = 0; k < size; ++k) ASSERT_EQ(p[k], 0);
      v[i] = p;
    }
    for (uint8_t *p : v) EXPECT_EQ(kp_freemem(p), size);
  }
}

TEST(KpMem, ObjectsAreAlignedForTheirSize) {
  std::vector<void *> v;
  for (unsigned size = 1; size <= 300; ++size) {
    unsigned need = size & -size;
    if (need > 16) need = 16;
    for (int i = 0; i < 9; ++i) {
      void *p = kp_getmem(static_cast<uint16_t>(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % need, 0u) << size;
      v.push_back(p);
    }
  }
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(kp_freemem(v[i]), i / 9 + 1);
}

TEST(KpMem, SizeZeroAndNullAreCountedOnly) {
  uint32_t zero = stats().zero_size, nulls = stats().null_frees, calls = stats().calls;
  EXPECT_EQ(kp_getmem(0), nullptr);
  EXPECT_EQ(kp_freemem(nullptr), 0);
  EXPECT_EQ(stats().zero_size, zero + 1);
  EXPECT_EQ(stats().null_frees, nulls + 1);
  EXPECT_EQ(stats().calls, calls + 1);
}

// A fresh Small block: one free area of 31732 bytes at payload offset 10, edges 0xFF.
struct FreshSmall : ::testing::Test {
  std::vector<void *> fill;
  uint8_t *payload = nullptr;  // the fresh block's payload
  void SetUp() override {
    uint8_t *p = in_fresh_block(202, &fill);
    kp_freemem(p);
    // The free area is whole again; its start is 10 bytes into the payload.
    uint8_t *area = p + 202 - 31732;  // p was cut from the end of the area
    payload = area - 10;
    ASSERT_EQ(ld16(payload + 10 + 8), 31732);
  }
  void TearDown() override { free_all(fill); }
  uint8_t *area() { return payload + 10; }
  std::vector<uint8_t> snapshot() { return std::vector<uint8_t>(payload - 12, payload + 31744); }
};

TEST_F(FreshSmall, BlockLayout) {
  uint8_t *hdr = payload - 12;
  EXPECT_EQ(ld16(hdr), 0xABC4);  // zone 4 - 0x5440
  EXPECT_EQ(ld16(hdr + 2), 31744);
  EXPECT_EQ(payload[8], 0xFF);
  EXPECT_EQ(payload[9], 2);
  EXPECT_EQ(payload[10 + 31732], 2);
  EXPECT_EQ(payload[10 + 31732 + 1], 0xFF);
  EXPECT_EQ(ld16(payload + 10 + 31732 - 2), 31732);
  EXPECT_EQ(ld16(payload), 0);  // objects in use
}

TEST_F(FreshSmall, TenBytesCutFromTheEndAndMergedBack) {
  auto *p = static_cast<uint8_t *>(kp_getmem(10));
  EXPECT_EQ(p, area() + 31732 - 10);
  EXPECT_EQ(static_cast<int8_t>(p[-1]), -5);
  EXPECT_EQ(static_cast<int8_t>(p[10]), -5);
  EXPECT_EQ(p[-2], 2);                         // trailing tag of the free area
  EXPECT_EQ(ld16(area() + 8), 31720);          // FreeArea size
  EXPECT_EQ(ld16(area() + 31720 - 2), 31720);  // its last 2 bytes
  EXPECT_EQ(ld16(payload), 1);
  EXPECT_EQ(ld16(payload + 2), 10);
  EXPECT_EQ(kp_freemem(p), 10);
  EXPECT_EQ(ld16(area() + 8), 31732);
  EXPECT_EQ(ld16(area() + 31732 - 2), 31732);
  EXPECT_EQ(area()[31732], 2);
  EXPECT_EQ(ld16(payload), 0);
}

TEST_F(FreshSmall, OddSizeGetsPadByte) {
  auto *p = static_cast<uint8_t *>(kp_getmem(11));
  EXPECT_EQ(p, area() + 31732 - 11);
  EXPECT_EQ(p[-1], 1);  // pad
  EXPECT_EQ(static_cast<int8_t>(p[-2]), -6);
  EXPECT_EQ(kp_freemem(p), 11);
  EXPECT_EQ(ld16(area() + 8), 31732);
}

TEST_F(FreshSmall, MisalignedEndCutsFromTheStart) {
  // The area's end (payload + 31742) leaves a 16-byte object misaligned: it is cut from the
  // start of the free area, and the free area moves up behind it.
  auto *p = static_cast<uint8_t *>(kp_getmem(16));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_LT(p, area() + 16);
  EXPECT_EQ(kp_freemem(p), 16);
  EXPECT_EQ(ld16(area() + 8), 31732);
  EXPECT_EQ(area()[-1], 2);
}

TEST_F(FreshSmall, MergesWithBothNeighbours) {
  void *a = kp_getmem(10), *b = kp_getmem(20), *c = kp_getmem(30);
  EXPECT_EQ(kp_freemem(a), 10);
  EXPECT_EQ(kp_freemem(c), 30);
  EXPECT_EQ(kp_freemem(b), 20);
  EXPECT_EQ(ld16(area() + 8), 31732);
  EXPECT_EQ(ld16(area() + 31730), 31732);
  // A later large request still finds the whole area.
  void *d = kp_getmem(254);
  EXPECT_EQ(d, area() + 31732 - 254);
  EXPECT_EQ(kp_freemem(d), 254);
}

TEST_F(FreshSmall, SecondFreeIsRefused) {
  void *a = kp_getmem(10), *b = kp_getmem(12), *c = kp_getmem(14);
  kp_freemem(c);
  kp_freemem(a);
  kp_freemem(b);
  uint32_t bad = stats().bad_frees;
  std::vector<uint8_t> before = snapshot();
  for (void *p : {a, b, c}) EXPECT_EQ(kp_freemem(p), 0);
  EXPECT_EQ(stats().bad_frees, bad + 3);
  EXPECT_EQ(snapshot(), before);
}

struct Corruption {
  const char *name;
  int target;  // 0: trailing tag of the object, 1: size word of the free area below, 2: of the area above
};

TEST_F(FreshSmall, CorruptTagsFreeNothingAndChangeNoByte) {
  const Corruption cases[] = {{"user area", 0}, {"lower area", 1}, {"upper area", 2}};
  // 22 bytes need only even addresses: each area is cut from the end of the free area.
  for (const Corruption &c : cases) {
    SCOPED_TRACE(c.name);
    auto *top = static_cast<uint8_t *>(kp_getmem(22));
    auto *mid = static_cast<uint8_t *>(kp_getmem(22));
    auto *low = static_cast<uint8_t *>(kp_getmem(22));
    uint8_t *victim, *spot;
    uint8_t saved;
    if (c.target == 0) {
      victim = mid;
      spot = mid + 22;  // trailing tag
    } else if (c.target == 1) {
      kp_freemem(low);  // merges into the big free area below mid
      victim = mid;
      spot = mid - 4;  // size word of the free area below
    } else {
      kp_freemem(top);  // a free area of its own above mid
      victim = mid;
      spot = top + 8;  // its FreeArea size
    }
    saved = *spot;
    *spot ^= 0x40;
    uint32_t bad = stats().bad_frees;
    std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(kp_freemem(victim), 0);
    EXPECT_EQ(stats().bad_frees, bad + 1);
    EXPECT_EQ(snapshot(), before);
    *spot = saved;
    EXPECT_EQ(kp_freemem(mid), 22);
    if (c.target != 2) kp_freemem(top);
    if (c.target != 1) kp_freemem(low);
    EXPECT_EQ(ld16(area() + 8), 31732);
  }
}

TEST(KpMem, PointerInNoBlockIsRefusedWithoutReadingNearIt) {
  // ASan reports any read before the start of this heap block.
  auto *heap = static_cast<uint8_t *>(malloc(4));
  memcpy(heap, "abc", 4);
  uint8_t stack[64];
  memset(stack, 0x5A, sizeof stack);
  uint32_t bad = stats().bad_frees, frees = stats().frees;
  EXPECT_EQ(kp_freemem(heap), 0);
  EXPECT_EQ(kp_freemem(stack + 32), 0);
  EXPECT_EQ(stats().bad_frees, bad + 2);
  EXPECT_EQ(stats().frees, frees);
  EXPECT_STREQ(reinterpret_cast<char *>(heap), "abc");
  for (uint8_t b : stack) EXPECT_EQ(b, 0x5A);
  free(heap);
}

TEST(KpMem, LargeObjectsFreeOnlyAtTheirStartAndOnce) {
  auto *p = static_cast<uint8_t *>(kp_getmem(1000));
  uint32_t blocks = stats().zone[KP_ZONE_LARGE].blocks, bad = stats().bad_frees;
  EXPECT_EQ(kp_freemem(p + 16), 0);  // inside the object: warned, not counted
  EXPECT_EQ(stats().bad_frees, bad);
  EXPECT_EQ(kp_freemem(p), 1000);
  EXPECT_EQ(stats().zone[KP_ZONE_LARGE].blocks, blocks - 1);
  EXPECT_EQ(kp_freemem(p), 0);  // its block is gone: a pointer in no block
  EXPECT_EQ(stats().bad_frees, bad + 1);
}

TEST(KpMem, EmptyBlocksStayWithKeepZonesAndGoWithout) {
  for (int keep : {1, 0}) {
    SCOPED_TRACE(keep);
    std::vector<void *> fill, mine;
    mine.push_back(in_fresh_block(8, &fill));
    for (int i = 0; i < 100; ++i) mine.push_back(kp_getmem(8));
    uint32_t blocks = stats().zone[KP_ZONE_OCTAL].blocks;
    uint32_t taken = stats().zone[KP_ZONE_OCTAL].blocks_taken;
    keepZones = static_cast<int16_t>(keep);
    free_all(mine);
    keepZones = 1;
    EXPECT_EQ(stats().zone[KP_ZONE_OCTAL].blocks, keep ? blocks : blocks - 1);
    if (keep) {
      // The empty block is reused: no new block for the next objects.
      for (int i = 0; i < 100; ++i) mine.push_back(kp_getmem(8));
      EXPECT_EQ(stats().zone[KP_ZONE_OCTAL].blocks_taken, taken);
      free_all(mine);
    }
    free_all(fill);
  }
}

TEST(KpMem, ManyObjectsInRandomOrder) {
  // Mixed sizes over several blocks, freed in a scrambled order; every object keeps its bytes.
  std::vector<std::pair<uint8_t *, uint16_t>> v;
  unsigned seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 20000; ++i) {
    auto size = static_cast<uint16_t>(1 + rnd() % (i % 50 == 0 ? 2000 : 260));
    auto *p = static_cast<uint8_t *>(kp_getmem(size));
    memset(p, static_cast<int>(i & 0xFF), size);
    v.emplace_back(p, size);
    if (rnd() % 3 == 0) {
      size_t k = rnd() % v.size();
      uint8_t *q = v[k].first;
      for (unsigned b = 0; b < v[k].second; ++b) ASSERT_EQ(q[b], q[0]);
      ASSERT_EQ(kp_freemem(q), v[k].second);
      v[k] = v.back();
      v.pop_back();
    }
  }
  for (auto &e : v) ASSERT_EQ(kp_freemem(e.first), e.second);
}

TEST(KpMem, SmallSearchChoosesTheBlockAndAreaOfTheFullWalk) {
  // A load that fragments many Small blocks: long-lived objects among short-lived ones of mixed
  // sizes and alignments, freed in bursts so that areas merge and blocks regain room. Every
  // search is made by the block index and by the walk over all blocks; they must agree.
  kp_testsmallwalk(1);
  uint32_t diffs = kp_testwalkdiffs();
  uint32_t blocks = stats().zone[KP_ZONE_SMALL].blocks_taken;
  std::vector<std::pair<void *, uint16_t>> keep, brief;
  unsigned seed = 4242;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 60000; ++i) {
    auto size = static_cast<uint16_t>(9 + rnd() % 246);
    if (size >= 24 && size <= 26) size = 27;
    void *p = kp_getmem(size);
    (rnd() % 4 == 0 ? keep : brief).emplace_back(p, size);
    if (brief.size() > 3000 || rnd() % 500 == 0) {
      for (size_t k = 0; k < brief.size(); k += 1 + rnd() % 3) {
        ASSERT_EQ(kp_freemem(brief[k].first), brief[k].second);
        brief[k].first = nullptr;
      }
      std::vector<std::pair<void *, uint16_t>> left;
      for (auto &e : brief)
        if (e.first) left.push_back(e);
      brief.swap(left);
    }
  }
  EXPECT_GT(stats().zone[KP_ZONE_SMALL].blocks_taken - blocks, 20u);
  EXPECT_EQ(kp_testwalkdiffs(), diffs);
  for (auto *v : {&keep, &brief})
    for (auto &e : *v) ASSERT_EQ(kp_freemem(e.first), e.second);
  kp_testsmallwalk(0);
}

// Loads that keep many free areas in few Small blocks, so that a block's free list is long and
// its search goes around it, uses areas whole, cuts them at either end and merges on both sides.
struct AreaLoad {
  const char *name;
  std::vector<uint16_t> sizes;  // drawn from at random
  size_t live;                  // live objects kept about this many
  unsigned seed;
};

const AreaLoad kAreaLoads[] = {
    {"short", {9, 10, 12, 14, 16, 18, 20, 22, 23}, 2500, 11},
    {"long, used whole", {200, 210, 230, 240, 248, 254}, 300, 12},
    {"alignment classes", {9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 127, 128, 129}, 1500, 13},
    {"around the split limit", {40, 41, 43, 46, 48, 50, 52, 53}, 1500, 14},
    {"mixed over many blocks", {9, 11, 23, 27, 28, 60, 99, 100, 160, 254}, 20000, 15},
};

TEST(KpMem, SmallSearchInsideBlocksChoosesTheAreaOfTheWalk) {
  kp_testsmallwalk(1);
  for (const AreaLoad &load : kAreaLoads) {
    SCOPED_TRACE(load.name);
    uint32_t diffs = kp_testwalkdiffs();
    struct Obj {
      uint8_t *p;
      uint16_t size;
      uint8_t mark;
    };
    std::vector<Obj> live;
    unsigned seed = load.seed;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    auto release = [&](size_t k) {
      const Obj &o = live[k];
      for (unsigned b = 0; b < o.size; ++b) ASSERT_EQ(o.p[b], o.mark) << "object overwritten";
      ASSERT_EQ(kp_freemem(o.p), o.size);
      live[k] = live.back();
      live.pop_back();
    };
    for (int i = 0; i < 40000; ++i) {
      bool grow = live.size() < load.live ? rnd() % 8 < 5 : rnd() % 8 < 3;
      if (grow || live.empty()) {
        uint16_t size = load.sizes[rnd() % load.sizes.size()];
        auto *p = static_cast<uint8_t *>(kp_getmem(size));
        auto mark = static_cast<uint8_t>(1 + i % 250);
        for (unsigned b = 0; b < size; ++b) ASSERT_EQ(p[b], 0) << "not zero-filled";
        memset(p, mark, size);
        live.push_back({p, size, mark});
      } else if (rnd() % 64 == 0) {
        // A burst of frees, so that neighbouring areas merge.
        for (size_t n = live.size() / 3; n > 0 && !live.empty(); --n) release(rnd() % live.size());
      } else {
        release(rnd() % live.size());
      }
    }
    EXPECT_EQ(kp_testwalkdiffs(), diffs);
    while (!live.empty()) release(live.size() - 1);
  }
  kp_testsmallwalk(0);
}

// Run in a child process: the release also takes the objects of everything else in the process.
void freezones_child() {
  for (uint16_t size : {1, 4, 8, 26, 100, 5000}) kp_getmem(size);
  uint32_t bytes = 0, objects = 0;
  for (const KpZoneStats &z : stats().zone) bytes += z.bytes, objects += z.objects;
  uint32_t released = stats().released;
  bool ok = kp_freezones() == bytes && stats().released == released + objects;
  for (const KpZoneStats &z : stats().zone) ok = ok && z.blocks == 0 && z.objects == 0 && z.bytes == 0;
  // The allocator works on afterwards.
  ok = ok && kp_freemem(kp_getmem(26)) == 26;
  exit(ok ? 0 : 3);
}

TEST(KpMem, FreezonesReleasesEverything) {
  EXPECT_EXIT(freezones_child(), ::testing::ExitedWithCode(0), "");
}

TEST(KpMem, ReportShowsZonesCountersAndConstants) {
  void *p = kp_getmem(26);
  char path[] = "/tmp/kpmemreportXXXXXX";
  int fd = mkstemp(path);
  FILE *fp = fdopen(fd, "w");
  EXPECT_EQ(kp_memstats(fp), 0);
  fclose(fp);
  std::string text = slurp(path);
  unlink(path);
  kp_freemem(p);
  for (const char *want : {
           "\nTalvex memory allocator statistics:\n\n",
           "STORAGE...        BLOCKS      OBJECTS    TOT. SIZE    AVG. SIZE    MAX. SIZE\n",
           "Deuce Zone   ...........", "Symbol Zone", "Large Zone ", "HIGHEST:", "IN USE:", "USED:",
           "(totals)     ===========", "+get(len=0)", "COMBINED:", " DIRECT:", " INDIRECT:",
           "\nOBJECTS USED: number of calls to kp_getmem(by size)\n",
           "size    number (scale: '*' = approximately ", "\n 26:", "\n > :",
           "\nSIZING & TUNING FACTS (System Dependent)...\n\n",
           "\tMAX_BLOCK_SIZE = 31756, MAX_USER_SIZE = 31744, MAX_ZONED_SIZE = 31736\n",
           "\tsizeof(KP_MEMORY) = 12, sizeof(ZoneHead) = 8, sizeof(FreeArea) = 10\n",
           "\tsizeof(KP_SYMBOL) = 26, sizeof(KP_TNODE) = 26, MaxSmallSize = 254\n", "\tkeepZones = 1\n",
           "\nZone Vector (kp_freemem search order)...\n\t[0]\tDeuce Zone\n\t[2]\tOctal Zone\n\t[4]\tSmall "
           "Zone\n\t[3]\tSymbol Zone\n\t[1]\tQuad Zone\n\n\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  EXPECT_EQ(kp_memstats(nullptr), 0);
}

// The IN USE row that follows the row of a zone's name in a report.
std::string in_use_row(const std::string &report, const char *zone) {
  size_t at = report.find(zone);
  if (at == std::string::npos) return "";
  at = report.find("IN USE:", at);
  return report.substr(at, report.find('\n', at) - at);
}

// Run in a child process: after kp_freezones the in-use counters hold only these objects.
void report_child(const char *path) {
  kp_freezones();
  for (int i = 0; i < 3; ++i) kp_getmem(26);
  kp_getmem(9);
  kp_getmem(10);
  kp_getmem(1000);
  FILE *fp = fopen(path, "w");
  exit(fp && kp_memstats(fp) == 0 && fclose(fp) == 0 ? 0 : 3);
}

TEST(KpMem, ReportCountsObjectsInUse) {
  char path[] = "/tmp/kpmemreportXXXXXX";
  close(mkstemp(path));
  EXPECT_EXIT(report_child(path), ::testing::ExitedWithCode(0), "");
  std::string text = slurp(path);
  unlink(path);
  EXPECT_EQ(in_use_row(text, "Symbol Zone"), "IN USE:                1            3           78           26");
  // 19 bytes in 2 objects: the average rounds to nearest.
  EXPECT_EQ(in_use_row(text, "Small Zone"), "IN USE:                1            2           19           10");
  EXPECT_EQ(in_use_row(text, "Large Zone"), "IN USE:                1            1         1000         1000");
  EXPECT_EQ(in_use_row(text, "Deuce Zone"), "IN USE:                0            0            0            0");
}

// Run in a child process: the error file is looked up once per program.
void errstream_child(const char *path) {
  setenv("ERROR FILE", path, 1);
  FILE *fp = kp_errstream(stderr);
  bool ok = fp != stderr && fp != nullptr && kp_errstream(stdout) == stdout && kp_errstream(stderr) == fp;
  if (ok) fputs("reported\n", fp);
  exit(ok ? 0 : 3);
}

TEST(KpMem, ErrorFileReplacesStandardError) {
  char path[] = "/tmp/kpmemerrXXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  close(fd);
  EXPECT_EXIT(errstream_child(path), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(path), "old\nreported\n");  // appended
  unlink(path);
}

TEST(KpMem, NomemEndsTheProgram) {
  EXPECT_EXIT(kp_nomem(40), ::testing::ExitedWithCode(1),
              "ERROR insufficient memory -- aborting program\n\\.\\.\\.dynamic memory used: [0-9]+ bytes, requested: 40");
  EXPECT_EQ(kp_memnop(1, 2, 3), 0);
}

TEST(KpMem, ReportStopsAtAFailedPrint) {
  FILE *fp = fopen("/dev/null", "r");  // every write fails
  ASSERT_NE(fp, nullptr);
  EXPECT_LT(kp_memstats(fp), 0);
  fclose(fp);
}

TEST(KpMem, BadFreeIsReportedOnTheDebugStream) {
  TempCwd cwd;
  ASSERT_NE(kp_opendebug(), nullptr);
  uint8_t buf[16];
  kp_freemem(buf + 4);
  kp_badmem("freeing area", " (user area is corrupt)", nullptr, 4, 1);
  fflush(kp_debugfp());
  std::string text = slurp("KP_DEBUG");
  EXPECT_NE(text.find("\nWARNING: invalid memory container block (corrupt signature) at location "),
            std::string::npos);
  EXPECT_NE(text.find(" in zone 5.\n"), std::string::npos);
  EXPECT_NE(text.find("\nERROR: invalid memory freeing area (user area is corrupt) at location "),
            std::string::npos);
}

TEST(KpMem, TooBigRequestEndsTheProgram) {
  TempCwd cwd;
  EXPECT_EXIT(
      {
        kp_opendebug();
        kp_getmem(31745);
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = slurp("KP_DEBUG");
  EXPECT_NE(text.find("ERROR: size larger than 31744 while allocating 31745 bytes.\n"), std::string::npos);
  EXPECT_NE(text.find("kp_abort: Cannot allocate!\n"), std::string::npos);
}

TEST(KpMem, HeapExhaustionEndsTheProgram) {
  TempCwd cwd;
  EXPECT_EXIT(
      {
        kp_opendebug();
        plat_heap_set_hook([](void *, size_t) { return 1; }, nullptr);
        kp_getmem(1000);
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = slurp("KP_DEBUG");
  EXPECT_NE(text.find("ERROR: insufficient memory while requesting 1000 more bytes.\n"), std::string::npos);
  EXPECT_NE(text.find("Talvex memory allocator statistics"), std::string::npos);
  EXPECT_NE(text.find("kp_abort: No more memory!\n"), std::string::npos);
  // Without a debug stream the stop shows only as the exit code.
  EXPECT_EXIT(
      {
        plat_heap_set_hook([](void *, size_t) { return 1; }, nullptr);
        kp_getmem(1000);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace

TEST(KpMem, ArraysOfAnySizeAreFreedByFreemem) {
  // Fits one request: an ordinary zone object.
  auto *small = static_cast<uint32_t *>(kp_getarray(100, sizeof(uint32_t)));
  EXPECT_EQ(kp_freemem(small), 400);
  // Past one request: a heap block of its own, still zero-filled and freed by kp_freemem.
  const size_t n = 100000;
  auto *big = static_cast<uint64_t *>(kp_getarray(n, sizeof(uint64_t)));
  ASSERT_NE(big, nullptr);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(big[i], 0u);
  big[n - 1] = 7;
  uint32_t frees = stats().frees;
  EXPECT_EQ(kp_freemem(big), 0xFFFF);
  EXPECT_EQ(stats().frees, frees + 1);
  // Once freed it is no longer known: a second free is a rejected pointer, and reads nothing.
  EXPECT_EQ(kp_freemem(big), 0);
}
