// File format: bucket count, bucket hash, header and page encoding, checked against the
// test-side decoder's own reading of the bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "recdb.h"
#include "tests/decoder.h"

using namespace dbtest;

TEST(Format, BucketCount) {
  struct Case {
    uint32_t n, b;
  } cases[] = {{1, 1}, {2, 41}, {37, 41}, {41, 41}, {42, 43}, {100, 101}, {1000, 1009}, {5000, 5003}};
  for (const Case &c : cases) EXPECT_EQ(db_bucketcount(c.n), c.b) << c.n;
}

TEST(Format, HashSums) {
  EXPECT_EQ(db_hashsum("AB"), 33922u);
  EXPECT_EQ(db_hashsum("PAYROLL"), 2775662949u);
  EXPECT_EQ(db_hashsum("AB") % 1009, 625u);
  EXPECT_EQ(db_hashsum("PAYROLL") % 1009, 813u);
  // Keys that agree in their first 256 bytes share a bucket whatever follows.
  std::string a(256, 'q'), b(256, 'q');
  a += "tail one";
  b += "another tail";
  EXPECT_EQ(db_hashsum(a.c_str()), db_hashsum(b.c_str()));
  for (const char *k : {"A", "AB", "ABC", "ABCD", "ABCDE", "PAYROLL", "x y z"})
    EXPECT_EQ(db_hashsum(k) % 1009, hash(k, 1009)) << k;
  // Keys of every length up to past the hashed part, with bytes up to 0xFF (words near 2^32
  // divided by each word's position), agree with the decoder's whole sum (taken modulo 2^32 - 1).
  uint32_t seed = 99;
  for (size_t len = 1; len <= 270; ++len) {
    for (int rep = 0; rep < 4; ++rep) {
      std::string k;
      for (size_t i = 0; i < len; ++i) {
        seed = seed * 1103515245u + 12345u;
        k += static_cast<char>(rep == 0 ? 0xFF : 1 + (seed >> 16) % 255);
      }
      ASSERT_EQ(db_hashsum(k.c_str()) % 0xFFFFFFFFu, hash(k, 0xFFFFFFFFu)) << len << " " << rep;
    }
  }
}

// A key's sum from its given length is its sum from its bytes, for every length up to past
// the hashed part (a longer length than 256 hashes the first 256 bytes).
TEST(Format, HashSumOfGivenLength) {
  uint32_t seed = 7;
  for (size_t len = 1; len <= 270; ++len) {
    std::string k;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      k += static_cast<char>(1 + (seed >> 16) % 255);
    }
    ASSERT_EQ(db_hashsum(k.c_str(), k.size()) % 0xFFFFFFFFu, hash(k, 0xFFFFFFFFu)) << len;
    ASSERT_EQ(db_hashsum(k.c_str(), k.size()), db_hashsum(k.c_str())) << len;
  }
}

using HashCall = DbTest;

TEST_F(HashCall, ArgumentsAndMagic) {
  DB_HANDLE *h = db_create(path("h").c_str(), 1000);
  ASSERT_NE(h, nullptr);
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  db_state = 0;
  EXPECT_EQ(db_hash(h, &t, "AB"), 625u);
  EXPECT_EQ(db_hash(h, &t, "PAYROLL"), 813u);
  EXPECT_EQ(db_state, 0);
  struct Case {
    DB_HANDLE *h;
    DB_TYPE *t;
    const char *key;
    uint16_t state;
  };
  DB_TYPE bad = {};
  Case cases[] = {{nullptr, &t, "AB", 11}, {h, nullptr, "AB", 11}, {h, &t, nullptr, 11},
                  {h, &t, "", 11},         {h, &bad, "AB", 34}};
  for (const Case &c : cases) {
    db_state = 0;
    EXPECT_EQ(db_hash(c.h, c.t, c.key), 0u);
    EXPECT_EQ(db_state, c.state);
    db_state = 9;  // an earlier code survives
    EXPECT_EQ(db_hash(c.h, c.t, c.key), 0u);
    EXPECT_EQ(db_state, 9);
  }
  db_close(h);
}

// Handles of several bucket counts in turn: each key goes to its hash's remainder by the
// handle's own count, whichever handle hashed before.
TEST_F(HashCall, BucketIsTheRemainderByEachHandlesCount) {
  const uint32_t sizes[] = {1, 2, 3, 10, 1000, 65536, 100000, 250000};
  std::vector<DB_HANDLE *> hs;
  for (uint32_t n : sizes) {
    hs.push_back(db_create(path("b" + std::to_string(n)).c_str(), n));
    ASSERT_NE(hs.back(), nullptr) << n;
  }
  DB_TYPE t = {};
  t.magic = DB_MAGIC;
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    std::string key;
    for (int j = 0, len = 1 + i % 40; j < len; ++j) {
      seed = seed * 1103515245u + 12345u;
      key += static_cast<char>(1 + (seed >> 16) % 255);
    }
    DB_HANDLE *h = hs[(seed >> 8) % hs.size()];
    ASSERT_EQ(db_hash(h, &t, key.c_str()), db_hashsum(key.c_str()) % h->buckets)
        << h->buckets << " " << i;
  }
  for (DB_HANDLE *h : hs) db_close(h);
}

TEST(Format, HeaderBytes) {
  DbHeader h;
  h.first_dbkey = 0x01020304;
  h.last_dbkey = 0x0A0B0C0D;
  h.planned_pages = 7;
  h.directory_bytes = 4036;
  h.free_head = 300;
  h.reserved_20 = 9;
  h.page_size = 4096;
  h.slots = 100;
  strcpy(h.next_file, "PART2");
  uint8_t b[HDR_SIZE];
  memset(b, 0xEE, sizeof b);
  db_hdr_encode(h, b);
  EXPECT_EQ(rd32(b + 0), 0x01020304u);
  EXPECT_EQ(b[0], 0x04);  // little-endian
  EXPECT_EQ(rd32(b + 4), 0x0A0B0C0Du);
  EXPECT_EQ(rd32(b + 8), 7u);
  EXPECT_EQ(rd32(b + 12), 4036u);
  EXPECT_EQ(rd32(b + 16), 300u);
  EXPECT_EQ(rd32(b + 20), 9u);
  EXPECT_EQ(rd16(b + 24), 20);
  EXPECT_EQ(rd16(b + 26), 4096);
  EXPECT_EQ(rd16(b + 28), 100);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 30)), "PART2");
  for (int i = 30 + 5; i < 286; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[286], 0xDB);
  EXPECT_EQ(b[287], 0);
  DbHeader back;
  db_hdr_decode(b, back);
  EXPECT_EQ(back.first_dbkey, h.first_dbkey);
  EXPECT_EQ(back.free_head, 300u);
  EXPECT_EQ(back.slots, 100);
  EXPECT_STREQ(back.next_file, "PART2");
}

TEST(Format, FormattedPage) {
  std::vector<uint8_t> pg(400, 0xEE);
  pg_format(pg.data(), 400, 1200, 400 - 28, 77, PG_LEAF);
  EXPECT_EQ(rd32(pg.data()), 1200u);
  EXPECT_EQ(pg[4], 0xDB);
  EXPECT_EQ(pg[5], 0);
  EXPECT_EQ(rd16(pg.data() + 6), 24);
  EXPECT_EQ(rd16(pg.data() + 8), 372);
  EXPECT_EQ(rd16(pg.data() + 10), 0);
  EXPECT_EQ(rd32(pg.data() + 12), 0u);
  EXPECT_EQ(rd32(pg.data() + 16), 0u);
  EXPECT_EQ(rd32(pg.data() + 20), 77u);
  EXPECT_EQ(rd32(pg.data() + 396), 1u);
  for (int i = 24; i < 396; ++i) ASSERT_EQ(pg[i], 0) << i;
  pg_set_slot(pg.data(), 400, 3, 0x1234);
  EXPECT_EQ(rd16(pg.data() + 400 - 6 - 6), 0x1234);
}

TEST(Format, Dbkeys) {
  EXPECT_EQ(db_pageno(0, 100), 1u);
  EXPECT_EQ(db_pageno(99, 100), 1u);
  EXPECT_EQ(db_pageno(100, 100), 2u);
  EXPECT_EQ(db_pagekey(257, 100), 200u);
  EXPECT_EQ(db_pageoffset(1, 4096, 4036), 8132u);
}

// A page whose records lie out of slot order is sound exactly when no two records share a byte.
TEST(Format, RecordsOutOfSlotOrder) {
  struct Case {
    const char *what;
    std::vector<std::pair<uint16_t, uint16_t>> recs;  // offset and length, by slot
    bool sound;
  } cases[] = {
      {"in slot order, adjacent", {{24, 40}, {64, 30}, {94, 12}}, true},
      {"reversed, adjacent", {{94, 12}, {64, 30}, {24, 40}}, true},
      {"out of order, with gaps and an empty slot", {{200, 100}, {0, 0}, {24, 50}, {120, 64}}, true},
      {"one byte shared", {{64, 30}, {24, 41}}, false},
      {"the same record twice", {{64, 30}, {24, 20}, {64, 30}}, false},
      {"one inside another", {{100, 12}, {24, 300}}, false},
      {"long records across many words", {{1000, 900}, {24, 976}, {1900, 12}}, true},
      {"long records overlapping at the far end", {{1000, 900}, {24, 977}}, false},
      {"in order but overlapping", {{24, 40}, {63, 30}}, false},
      {"first records moved behind the rest", {{300, 40}, {36, 50}, {86, 30}, {24, 12}, {340, 20}}, true},
      {"two starts two bytes apart", {{100, 12}, {24, 12}, {102, 12}}, false},
      {"two starts in one 4-byte unit, the later first", {{202, 12}, {24, 12}, {200, 30}}, false},
  };
  const uint32_t P = 4096, S = 100;
  for (const Case &c : cases) {
    std::vector<uint8_t> pg(P, 0);
    pg_format(pg.data(), P, 0, P - 28, 0, 0);
    uint32_t end = 24;
    for (size_t i = 0; i < c.recs.size(); ++i) {
      auto [off, len] = c.recs[i];
      db_wr16(pg.data() + P - 6 - 2 * i, off);
      if (off) end = std::max<uint32_t>(end, off + len);
    }
    // Lengths written after all offsets, so that an overlapping record's header stays its own
    // where the headers do not collide.
    for (size_t i = 0; i < c.recs.size(); ++i)
      if (c.recs[i].first) rec_set_length(pg.data() + c.recs[i].first, c.recs[i].second);
    pg_set_slot_count(pg.data(), static_cast<uint32_t>(c.recs.size()));
    pg_set_free_offset(pg.data(), static_cast<uint16_t>(end));
    pg_set_free_bytes(pg.data(), static_cast<int>(P - 4 - end - 2 * c.recs.size()));
    EXPECT_EQ(pg_sound(pg.data(), P, S), c.sound) << c.what;
  }
}

// Whether every slot of a sound page is in use, told alongside its soundness: pages in slot
// order (blocks of eight slots and the slots after them) and in reverse order, with no empty
// slot or one at each of several places, sound or with the last record too long.
TEST(Format, SoundPageTellsWhetherEverySlotIsInUse) {
  const uint32_t P = 4096, S = 100, len = 20;
  for (uint32_t n : {5u, 41u})
    for (bool reversed : {false, true})
      for (int empty : {-1, 0, 3, 8, 16, 40})
        for (bool damaged : {false, true}) {
          if (empty >= static_cast<int>(n)) continue;
          SCOPED_TRACE(::testing::Message() << n << " slots, reversed " << reversed << ", empty "
                                            << empty << ", damaged " << damaged);
          std::vector<uint8_t> pg(P, 0);
          pg_format(pg.data(), P, 0, P - 28, 0, 0);
          for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = 24 + len * (reversed ? n - 1 - i : i);
            db_wr16(pg.data() + P - 6 - 2 * i, static_cast<int>(i) == empty ? 0 : at);
            rec_set_length(pg.data() + at, len);
          }
          const uint32_t fo = 24 + len * n;
          if (damaged) rec_set_length(pg.data() + 24 + len * (n - 1), len + 1);  // past fo
          pg_set_slot_count(pg.data(), n);
          pg_set_free_offset(pg.data(), static_cast<uint16_t>(fo));
          pg_set_free_bytes(pg.data(), static_cast<int>(P - 4 - fo - 2 * n));
          bool all_used = !damaged;
          const bool sound = pg_sound(pg.data(), P, S, &all_used);
          EXPECT_EQ(sound, pg_sound(pg.data(), P, S));
          const bool last_empty = empty == (reversed ? 0 : static_cast<int>(n) - 1);
          EXPECT_EQ(sound, !damaged || last_empty);
          EXPECT_EQ(all_used, sound && empty < 0);
        }
}

// A page of many records in slot order, each damaged in turn at every slot, is judged as a
// byte map of the records judges it: every record's header and bytes inside [24, free_offset),
// no byte shared.
TEST(Format, RecordsInSlotOrderDamagedAtEachSlot) {
  const uint32_t P = 4096, S = 100, n = 41, len = 20;
  auto reference = [&](const std::vector<uint8_t> &pg) {
    uint32_t fo = pg_free_offset(pg.data()), sc = pg_slot_count(pg.data());
    std::vector<int> used(P, 0);
    for (uint32_t i = 0; i < sc; ++i) {
      uint32_t off = pg_slot(pg.data(), P, i);
      if (off == 0) continue;
      if (off < 24 || off + 12 > fo) return false;
      uint32_t l = static_cast<uint32_t>(std::abs(static_cast<int>(rec_length(pg.data() + off))));
      if (l < 12 || off + l > fo) return false;
      for (uint32_t b = off; b < off + l; ++b)
        if (used[b]++) return false;
    }
    return true;
  };
  struct Damage {
    const char *what;
    std::function<void(std::vector<uint8_t> &pg, uint32_t slot)> apply;
  } damages[] = {
      {"none", [](auto &, uint32_t) {}},
      {"slot emptied", [&](auto &pg, uint32_t s) { pg_set_slot(pg.data(), P, s, 0); }},
      {"one byte into the record before",
       [&](auto &pg, uint32_t s) { pg_set_slot(pg.data(), P, s, pg_slot(pg.data(), P, s) - 1); }},
      {"record one byte longer",
       [&](auto &pg, uint32_t s) { rec_set_length(pg.data() + pg_slot(pg.data(), P, s), len + 1); }},
      {"negative length",
       [&](auto &pg, uint32_t s) { rec_set_length(pg.data() + pg_slot(pg.data(), P, s), -int(len)); }},
      {"length -32768",
       [&](auto &pg, uint32_t s) { rec_set_length(pg.data() + pg_slot(pg.data(), P, s), -32768); }},
      {"length below a header",
       [&](auto &pg, uint32_t s) { rec_set_length(pg.data() + pg_slot(pg.data(), P, s), 11); }},
      {"start into the page header", [&](auto &pg, uint32_t s) { pg_set_slot(pg.data(), P, s, 20); }},
      {"start at the free offset",
       [&](auto &pg, uint32_t s) { pg_set_slot(pg.data(), P, s, pg_free_offset(pg.data())); }},
      {"start past the page", [&](auto &pg, uint32_t s) { pg_set_slot(pg.data(), P, s, 0xFFF0); }},
      {"swapped with the next slot",
       [&](auto &pg, uint32_t s) {
         uint16_t a = pg_slot(pg.data(), P, s), b = pg_slot(pg.data(), P, (s + 1) % n);
         pg_set_slot(pg.data(), P, s, b);
         pg_set_slot(pg.data(), P, (s + 1) % n, a);
       }},
      {"the same record as the next slot",
       [&](auto &pg, uint32_t s) { pg_set_slot(pg.data(), P, s, pg_slot(pg.data(), P, (s + 1) % n)); }},
  };
  for (const Damage &d : damages) {
    for (uint32_t s = 0; s < n; ++s) {
      std::vector<uint8_t> pg(P, 0);
      pg_format(pg.data(), P, 0, P - 28, 0, 0);
      for (uint32_t i = 0; i < n; ++i) {
        pg_set_slot(pg.data(), P, i, static_cast<uint16_t>(24 + i * len));
        rec_set_length(pg.data() + 24 + i * len, len);
      }
      pg_set_slot_count(pg.data(), n);
      pg_set_free_offset(pg.data(), static_cast<uint16_t>(24 + n * len));
      pg_set_free_bytes(pg.data(), static_cast<int>(P - 4 - (24 + n * len) - 2 * n));
      d.apply(pg, s);
      EXPECT_EQ(pg_sound(pg.data(), P, S), reference(pg)) << d.what << " at slot " << s;
    }
  }
}
