// Zone memory allocator of the workbench runtime library.
//
// All workbench code allocates with kp_getmem and frees with kp_freemem. Memory is taken from the
// C heap in blocks of at most MAX_BLOCK_SIZE bytes and carved into six zones by object size: four
// zones of fixed slots (2, 4, 8 and 26 bytes), one zone of boundary-tagged variable areas up to
// 254 bytes and one zone in which every larger object is a block of its own. Every allocation is
// zero-filled; a pointer that is not a live object is reported on the debug stream and ignored.
// Running out of memory ends the program (exit code 1).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint16_t MAX_USER_SIZE = 31744;   // largest request; payload of every zone block
constexpr uint16_t MAX_ZONED_SIZE = 31736;  // zone-block payload after its zone head
constexpr uint16_t MAX_BLOCK_SIZE = 31756;  // a zone block with its header

// Zone numbers.
enum : uint16_t { KP_ZONE_DEUCE, KP_ZONE_QUAD, KP_ZONE_OCTAL, KP_ZONE_SYMBOL, KP_ZONE_SMALL, KP_ZONE_LARGE };
constexpr int KP_NZONES = 6;

// Empty zone blocks stay in their zone for reuse when 1; 0 returns them to the heap.
extern int16_t keepZones;

// size zero bytes, or null (and a warning) for size 0.
void *kp_getmem(uint16_t size);
// Bytes freed (the size once requested); 0 for null or a rejected pointer. An array from
// kp_getarray that did not fit one request gives 0xFFFF.
uint16_t kp_freemem(void *p);
// Zero-filled array of count elements of size bytes, of any total size: from the zones when it
// fits one request, else a heap block of its own. Freed with kp_freemem either way; the program
// ends when memory runs out.
void *kp_getarray(size_t count, size_t size);
// Releases every block of every zone, objects still in use included; returns the bytes released.
uint32_t kp_freezones();
// Statistics report to fp (flushed); 0, or the negative result of the print that failed.
int kp_memstats(FILE *fp);
// The stream for allocator reports: the "ERROR FILE" file instead of stderr when that is set.
FILE *kp_errstream(FILE *fp);
// Writes "<ERROR|WARNING>: invalid memory <what><detail> at location <address> in zone <zone>."
// to the debug stream.
void kp_badmem(const char *what, const char *detail, const void *address, int zone, int error);
[[noreturn]] void kp_heapfail(uint16_t size);
[[noreturn]] void kp_toobig(uint32_t size, uint16_t limit);
[[noreturn]] void kp_nomem(uint16_t size);
int kp_memnop(uint16_t a, uint16_t b, uint16_t c);

// Zone that serves a request of size bytes (1..MAX_USER_SIZE).
int kp_zoneof(uint16_t size);

// Allocator counters, as the report prints them.
struct KpZoneStats {
  uint32_t blocks, blocks_high, blocks_taken;
  uint32_t objects, objects_high, objects_total;
  uint32_t bytes, bytes_high, bytes_total;
  uint32_t largest;
};
struct KpMemStats {
  KpZoneStats zone[KP_NZONES];
  uint32_t by_size[34];  // kp_getmem calls by size 0..32, then above 32
  uint32_t calls;  // kp_getmem calls
  uint32_t zero_size, frees, null_frees, bad_frees, released, blocks_taken;
};
const KpMemStats &kp_memcounters();

// Test switch: with 1, every Small-zone search is made twice, by the block index and by the walk
// over every block, and each disagreement on the block or area chosen is counted. Every block
// searched meanwhile keeps the index of its free areas, however short its walks are.
void kp_testsmallwalk(int on);
uint32_t kp_testwalkdiffs();
