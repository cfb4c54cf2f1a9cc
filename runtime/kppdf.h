// Grammar table files "p_<grammar>.pdf": the byte layout, written and read in one place.
//
// The grammar generator builds a KpPdfTables in memory and calls kp_pdf_encode to get the
// file's bytes; the parser engine's loader (kp_loadpdf, kpparse.h) reads a file back through
// kp_pdf_read_header, kp_pdf_read_names and kp_pdf_read_table and checks the result with
// kp_pdf_check before any table is used.
//
// Layout: a sequence of 1024-byte blocks; every number is a big-endian 16-bit word except the
// stamp (32-bit little-endian).
//   block 0       header (offsets below)
//   blocks 1..    name blocks: byte 0 = entries in the block (0-255), then packed entries
//                 {code:2 (bit 15 = keyword), length:1, text:length}; an entry never crosses a
//                 block; blocks are read until the entries read reach the header's total
//   then          the tables exca, act, pact, pgo, r1, r2, chk, def, each starting on a new
//                 block, 512 signed words to a block; a table of 0 words takes no block
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t KP_PDF_BLOCK = 1024;
constexpr size_t KP_PDF_WORDS_PER_BLOCK = KP_PDF_BLOCK / 2;

// Header field offsets.
constexpr size_t KP_PDF_OFF_MAGIC0 = 0;
constexpr size_t KP_PDF_OFF_MAGIC1 = 1;
constexpr size_t KP_PDF_OFF_NEXCA = 2;
constexpr size_t KP_PDF_OFF_NACT = 4;
constexpr size_t KP_PDF_OFF_NPACT = 6;
constexpr size_t KP_PDF_OFF_NPGO = 8;
constexpr size_t KP_PDF_OFF_NR1 = 10;
constexpr size_t KP_PDF_OFF_NR2 = 12;
constexpr size_t KP_PDF_OFF_NCHK = 14;
constexpr size_t KP_PDF_OFF_NDEF = 16;
constexpr size_t KP_PDF_OFF_NNAMES = 18;
constexpr size_t KP_PDF_OFF_NKEYWORDS = 20;
constexpr size_t KP_PDF_OFF_NTOKNAMES = 22;
constexpr size_t KP_PDF_OFF_LAST = 24;
constexpr size_t KP_PDF_OFF_STAMP = 26;

constexpr uint8_t KP_PDF_MAGIC0 = 0xCD;
constexpr uint8_t KP_PDF_MAGIC1 = 0x34;

// Name entry layout inside a name block.
constexpr size_t KP_PDF_NAME_HEAD = 3;       // code (2) + length (1)
constexpr uint16_t KP_PDF_KEYWORD_BIT = 0x8000;

// Table values with a fixed meaning.
constexpr int16_t KP_PDF_FLAG = -1000;       // pact: the state always takes its default
constexpr int16_t KP_PDF_DEF_EXCA = -2;      // def: look the state up in exca
constexpr int16_t KP_PDF_ERRTOKEN = 256;     // the error token's code
constexpr int KP_PDF_MAXDEPTH = 300;         // parse stack entries

// The eight tables, in file order.
enum KpPdfTable { KP_EXCA, KP_ACT, KP_PACT, KP_PGO, KP_R1, KP_R2, KP_CHK, KP_DEF, KP_NTABLES };

struct KpPdfName {
  bool keyword = false;   // reserved word (kp_keyword) or token class name (kp_tokcode)
  uint16_t code = 0;      // token code, 0..0x7FFF
  std::string text;       // 0..255 bytes
};

// A grammar's complete table set, in memory.
//   pact[state]: base into act for terminals, <= KP_PDF_FLAG: always take the default
//   act[pact[s]+tok] is a shift to that state when chk[it] == tok; act[pgo[A]+s+1] is the goto
//     when chk[it] == -A, else act[pgo[A]]; every act entry must be a state number
//   def[state]: default rule; 0 error; -2 exca; other negatives accept
//   exca: groups (-1, state) (tok, action)... ending with a pair whose first element is negative
//   r1[rule]: left-hand nonterminal (index of pgo); r2[rule]: right-hand side length
//   last: the bound 0 <= index < last of act for the lookups above
struct KpPdfTables {
  std::vector<int16_t> tables[KP_NTABLES];
  uint16_t last = 0;
  uint32_t stamp = 0;                  // 0 = no stamp
  std::vector<KpPdfName> names;        // written in this order
};

// The header's fields, decoded.
struct KpPdfHeader {
  uint8_t magic[2] = {0, 0};
  uint16_t count[KP_NTABLES] = {};
  uint16_t nnames = 0, nkeywords = 0, ntoknames = 0;
  uint16_t last = 0;
  uint32_t stamp = 0;
};

// Encoding. Returns false (with a reason in *why when given) when the tables do not fit the
// format: more than 65535 entries of a table or of names, a name longer than 255 bytes, a code
// above 0x7FFF. The result is deterministic for equal input; padding bytes are 0.
bool kp_pdf_encode(const KpPdfTables &t, std::vector<uint8_t> &out, std::string *why = nullptr);

// Decoding. A block source delivers the file's blocks in order; it returns false when it
// cannot deliver a whole block.
using KpPdfBlockFn = bool (*)(void *ctx, uint8_t *block);

// Header from block 0 (no check is made; kp_pdf_magic_ok tests the magic bytes).
void kp_pdf_read_header(const uint8_t *block, KpPdfHeader &h);
bool kp_pdf_magic_ok(const KpPdfHeader &h);

// Name blocks: false when a block cannot be read, an entry runs past its block, or the entries of
// a kind do not number exactly the header's count for that kind, or the header's total is not
// the sum of the two counts.
bool kp_pdf_read_names(KpPdfBlockFn next, void *ctx, const KpPdfHeader &h,
                       std::vector<KpPdfName> &names);

// One table of count words; false when a block cannot be read.
bool kp_pdf_read_table(KpPdfBlockFn next, void *ctx, uint16_t count, std::vector<int16_t> &out);

// Consistency of a table set: every index the parse loop can form stays inside its table, and no
// state reads no token while its default is an error. false with a reason when a check fails.
bool kp_pdf_check(const KpPdfTables &t, std::string *why = nullptr);

// Per state (index of pact): the index in exca of the first pair after the state's group heading
// (-1, state), the first one from the start of exca; -1 when it has none.
std::vector<int> kp_pdf_exca_groups(const KpPdfTables &t);

// Whole file from memory: header, magic, names, tables and kp_pdf_check.
bool kp_pdf_decode(const uint8_t *data, size_t size, KpPdfTables &t, std::string *why = nullptr);
