// Table-file layout: encoding, decoding and the consistency checks that guard the parse loop.
#include "kppdf.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// S : 'a' ;  state 0 --'a'--> 2 (reduce 1), goto S --> 1 (accept at end of input).
KpPdfTables tiny_tables() {
  // Parsing "a" with these tables: in state 0, pact[0] + 97 = 0, act[0] = 2 and chk[2] = 97, so
  // the token shifts to state 2. def[2] = 1 reduces by rule 1, which pops r2[1] = 1 entry and
  // yields nonterminal r1[1] = 1. Back in state 0 the goto index pgo[1] + 0 + 1 = 2 is not below
  // last, so act[pgo[1]] = 1 is taken. State 1 has def -2, and its exca group accepts on token 0.
  KpPdfTables t;
  t.tables[KP_EXCA] = {-1, 1, 0, -1, -2, 0};
  t.tables[KP_ACT] = {2, 1};
  t.tables[KP_PACT] = {-97, -1000, -1000};
  t.tables[KP_PGO] = {0, 1};
  t.tables[KP_R1] = {0, 1};
  t.tables[KP_R2] = {2, 1};
  t.tables[KP_CHK] = {-1000, -1, 97};
  t.tables[KP_DEF] = {0, -2, 1};
  t.last = 2;
  t.stamp = 0x12345678;
  // Codes and kinds are mixed on purpose of order: two keywords around one token name give the
  // header counts 3, 2 and 1.
  t.names = {{true, 300, "IF"}, {false, 301, "ident"}, {true, 302, "Then"}};
  return t;
}

uint16_t be16(const std::vector<uint8_t> &b, size_t off) { return uint16_t(b[off] << 8 | b[off + 1]); }

void set16(std::vector<uint8_t> &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}

// Reports only the verdict. That includes kp_pdf_check, so a file with a sound layout but
// inconsistent tables counts as not decoding.
bool decodes(const std::vector<uint8_t> &b, std::string *why = nullptr) {
  KpPdfTables out;
  return kp_pdf_decode(b.data(), b.size(), out, why);
}

std::vector<uint8_t> encoded(const KpPdfTables &t) {
  std::vector<uint8_t> b;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(kp_pdf_encode(t, b));
  return b;
}

TEST(KpPdf, EncodesHeaderFieldByField) {
  std::vector<uint8_t> b = encoded(tiny_tables());
  // header, one name block, one block per non-empty table
  ASSERT_EQ(b.size(), 10 * KP_PDF_BLOCK);
  EXPECT_EQ(b[0], 0xCD);
  EXPECT_EQ(b[1], 0x34);
  // The eight table lengths in file order, then names, keywords, token names and last, in the
  // words at offsets 2 to 24.
  const uint16_t counts[] = {6, 2, 3, 2, 2, 2, 3, 3, 3, 2, 1, 2};
  for (size_t i = 0; i < 12; i++) EXPECT_EQ(be16(b, 2 + 2 * i), counts[i]) << "field " << i;
  EXPECT_EQ(b[26], 0x78);  // stamp little-endian
  EXPECT_EQ(b[29], 0x12);
  // name block: count, then {code|0x8000, len, text}
  const uint8_t *n = b.data() + KP_PDF_BLOCK;
  EXPECT_EQ(n[0], 3);
  // 300 is 0x012C; with the keyword bit it becomes 0x812C.
  EXPECT_EQ(n[1], 0x81);
  EXPECT_EQ(n[2], 0x2C);
  EXPECT_EQ(n[3], 2);
  EXPECT_EQ(n[4], 'I');
  // The first entry takes 3 + 2 bytes after the count byte, so the second starts at byte 6.
  EXPECT_EQ(n[6], 0x01);  // token name: bit 15 clear
  // exca in block 2, big-endian signed words
  EXPECT_EQ(be16(b, 2 * KP_PDF_BLOCK), 0xFFFF);
  EXPECT_EQ(be16(b, 2 * KP_PDF_BLOCK + 2), 1);
  // pact in block 4
  EXPECT_EQ(be16(b, 4 * KP_PDF_BLOCK), uint16_t(-97));
}

TEST(KpPdf, RoundTripsNamesAcrossBlocks) {
  KpPdfTables t = tiny_tables();
  t.names.clear();
  // Text lengths vary with i, so blocks fill up at different points, and both kinds are
  // interleaved to show that the order survives.
  for (int i = 0; i < 700; i++)
    t.names.push_back({i % 3 != 0, uint16_t(257 + i), "NAME-" + std::to_string(i) + std::string(i % 40, 'x')});
  // The largest code and the longest text the format holds, followed by an entry with no text,
  // which is a bare 3-byte head.
  t.names.push_back({true, 0x7FFF, std::string(255, 'L')});
  t.names.push_back({false, 5, ""});
  std::vector<uint8_t> b = encoded(t);
  EXPECT_EQ(b.size() % KP_PDF_BLOCK, 0u);
  KpPdfTables out;
  std::string why;
  ASSERT_TRUE(kp_pdf_decode(b.data(), b.size(), out, &why)) << why;
  // Must stop the test on a mismatch, because the loop indexes both lists by the expected size.
  ASSERT_EQ(out.names.size(), t.names.size());
  for (size_t i = 0; i < t.names.size(); i++) {
    EXPECT_EQ(out.names[i].keyword, t.names[i].keyword);
    EXPECT_EQ(out.names[i].code, t.names[i].code);
    EXPECT_EQ(out.names[i].text, t.names[i].text);
  }
  for (int i = 0; i < KP_NTABLES; i++) EXPECT_EQ(out.tables[i], t.tables[i]);
  EXPECT_EQ(out.last, t.last);
  EXPECT_EQ(out.stamp, t.stamp);
}

TEST(KpPdf, TableOf513WordsTakesTwoBlocks) {
  KpPdfTables t = tiny_tables();
  t.names.clear();
  t.tables[KP_EXCA].clear();
  // With exca emptied, state 1 can no longer use -2, or the check would find no group for it. Rule
  // 1 is a valid default instead.
  t.tables[KP_DEF] = {0, 1, 1};
  t.tables[KP_ACT].assign(513, 1);
  // The last word differs from the other 512, so the test can tell it from its neighbours and from
  // padding. Both values are valid state numbers.
  t.tables[KP_ACT][512] = 2;
  std::vector<uint8_t> b = encoded(t);
  // header, act (2 blocks), pact, pgo, r1, r2, chk, def; no name or exca block
  ASSERT_EQ(b.size(), 9 * KP_PDF_BLOCK);
  EXPECT_EQ(be16(b, 2 * KP_PDF_BLOCK), 2);      // act[512] opens the second block
  EXPECT_EQ(be16(b, 2 * KP_PDF_BLOCK + 2), 0);  // padding
  EXPECT_EQ(be16(b, 3 * KP_PDF_BLOCK), uint16_t(-97));  // pact in the block after
  EXPECT_TRUE(decodes(b));
}

TEST(KpPdf, NameBlockWithNoEntriesIsSkipped) {
  std::vector<uint8_t> b = encoded(tiny_tables());
  // The extra block pushes every table back by one, which the decoder does not notice because it
  // reads in sequence. The 0xEE filler shows that bytes beyond the entry count are ignored.
  b.insert(b.begin() + KP_PDF_BLOCK, KP_PDF_BLOCK, 0xEE);
  b[KP_PDF_BLOCK] = 0;
  KpPdfTables out;
  std::string why;
  ASSERT_TRUE(kp_pdf_decode(b.data(), b.size(), out, &why)) << why;
  ASSERT_EQ(out.names.size(), 3u);
  EXPECT_EQ(out.names[2].text, "Then");
}

TEST(KpPdf, EncodeRefusesWhatTheFormatCannotHold) {
  KpPdfTables t = tiny_tables();
  std::vector<uint8_t> b;
  t.names.push_back({true, 400, std::string(256, 'x')});
  EXPECT_FALSE(kp_pdf_encode(t, b));
  // Starting afresh matters: the oversized name from the previous case would make the encoder
  // refuse by itself and hide the limit under test.
  t = tiny_tables();
  t.names.push_back({true, 0x8000, "X"});
  EXPECT_FALSE(kp_pdf_encode(t, b));
  t = tiny_tables();
  t.tables[KP_EXCA].assign(70000, 0);
  EXPECT_FALSE(kp_pdf_encode(t, b));
}

TEST(KpPdf, EncodingIsDeterministic) {
  // Compares whole files, so padding bytes must match as well as the data.
  EXPECT_EQ(encoded(tiny_tables()), encoded(tiny_tables()));
}

// Malformed files built by editing a good one: each must fail the decode.
struct Malformed {
  // The text labels a failing case; edit is a plain function pointer, so the lambdas in the list
  // cannot capture anything.
  const char *what;
  void (*edit)(std::vector<uint8_t> &b);
};

// Offsets follow the block order of the tiny file: 0 header, 1 names, 2 exca, 3 act, 4 pact, 5
// pgo, 6 r1, 7 r2, 8 chk, 9 def, with word w at byte 2 * w. So 9 * KP_PDF_BLOCK + 4 is def[2].
// Some cases fail through a knock-on effect: 600 pact words take two blocks, which leaves none for
// def, and a chk of 2 words lowers the state count to 2, so act[0] = 2 is no state.
const Malformed malformed[] = {
    {"magic", [](std::vector<uint8_t> &b) { b[1] = 0x35; }},
    {"total names above the two counts", [](std::vector<uint8_t> &b) { set16(b, 18, 4); }},
    {"total names below the two counts", [](std::vector<uint8_t> &b) { set16(b, 18, 2); }},
    {"more keywords than counted",
     [](std::vector<uint8_t> &b) { set16(b, 20, 1), set16(b, 22, 2); }},
    {"fewer keywords than counted",
     [](std::vector<uint8_t> &b) { set16(b, 20, 3), set16(b, 22, 0); }},
    {"name entry running past its block",
     [](std::vector<uint8_t> &b) { b[KP_PDF_BLOCK] = 255; std::fill(b.begin() + KP_PDF_BLOCK + 1, b.begin() + 2 * KP_PDF_BLOCK, 0xFF); }},
    {"name block count 0 everywhere", [](std::vector<uint8_t> &b) { b[KP_PDF_BLOCK] = 0; }},
    {"last beyond act", [](std::vector<uint8_t> &b) { set16(b, 24, 3); }},
    {"act count 0", [](std::vector<uint8_t> &b) { set16(b, 4, 0); }},
    {"def count 0", [](std::vector<uint8_t> &b) { set16(b, 16, 0); }},
    {"act names no state", [](std::vector<uint8_t> &b) { set16(b, 3 * KP_PDF_BLOCK, 3); }},
    {"act negative", [](std::vector<uint8_t> &b) { set16(b, 3 * KP_PDF_BLOCK + 2, 0xFFFF); }},
    {"pgo outside act", [](std::vector<uint8_t> &b) { set16(b, 5 * KP_PDF_BLOCK + 2, 2); }},
    {"pgo negative", [](std::vector<uint8_t> &b) { set16(b, 5 * KP_PDF_BLOCK, 0xFFFE); }},
    {"r1 no nonterminal", [](std::vector<uint8_t> &b) { set16(b, 6 * KP_PDF_BLOCK + 2, 2); }},
    {"r2 negative", [](std::vector<uint8_t> &b) { set16(b, 7 * KP_PDF_BLOCK + 2, 0xFFFF); }},
    {"def names no rule", [](std::vector<uint8_t> &b) { set16(b, 9 * KP_PDF_BLOCK + 4, 2); }},
    {"exca group missing", [](std::vector<uint8_t> &b) { set16(b, 2 * KP_PDF_BLOCK + 2, 7); }},
    {"exca group not ended", [](std::vector<uint8_t> &b) { set16(b, 2 * KP_PDF_BLOCK + 8, 5); }},
    {"exca odd length", [](std::vector<uint8_t> &b) { set16(b, 2, 5); }},
    {"exca action no rule", [](std::vector<uint8_t> &b) { set16(b, 2 * KP_PDF_BLOCK + 6, 9); }},
    {"state count larger than the file",
     [](std::vector<uint8_t> &b) { set16(b, 6, 600); }},
    {"chk shorter than the states", [](std::vector<uint8_t> &b) { set16(b, 14, 2); }},
};

TEST(KpPdf, MalformedFilesFail) {
  std::vector<uint8_t> good = encoded(tiny_tables());
  // Shows that the unedited file decodes, so each failure below comes from its edit.
  ASSERT_TRUE(decodes(good));
  for (const Malformed &m : malformed) {
    std::vector<uint8_t> b = good;
    m.edit(b);
    EXPECT_FALSE(decodes(b)) << m.what;
  }
}

TEST(KpPdf, TruncatedFilesFail) {
  std::vector<uint8_t> good = encoded(tiny_tables());
  // The counts call for all ten blocks, so any cut fails, whether it falls inside a block or, as
  // at 0 bytes, before the first.
  for (size_t n = 0; n < good.size(); n += 100) {
    std::vector<uint8_t> b(good.begin(), good.begin() + n);
    EXPECT_FALSE(decodes(b)) << n << " bytes";
  }
  // the last table block one byte short
  std::vector<uint8_t> b(good.begin(), good.end() - 1);
  EXPECT_FALSE(decodes(b));
  // bytes after the last table block are never read
  b = good;
  b.resize(b.size() + 10, 0xAB);
  EXPECT_TRUE(decodes(b));
}

TEST(KpPdf, RandomDamageNeverReadsOutside) {
  std::vector<uint8_t> good = encoded(tiny_tables());
  // A fixed seed and plain remainders give the same damage on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; round++) {
    std::vector<uint8_t> b = good;
    int flips = 1 + rng() % 4;
    for (int i = 0; i < flips; i++) {
      size_t blk = rng() % (b.size() / KP_PDF_BLOCK);
      // Aims at bytes in use: the header fields end at byte 29, and the longest table here, exca,
      // takes 12 bytes. Hits spread over whole blocks would mostly land in padding.
      size_t off = blk * KP_PDF_BLOCK + (blk == 0 ? rng() % 30 : rng() % 16);
      b[off] = uint8_t(rng());
    }
    if (rng() % 4 == 0) b.resize(rng() % b.size());
    KpPdfTables out;
    // Damage may leave a valid file, for instance when only the stamp changes, so success is
    // allowed; the tables must then pass the check on their own.
    if (kp_pdf_decode(b.data(), b.size(), out)) {
      EXPECT_TRUE(kp_pdf_check(out));
    }
  }
}

}  // namespace
