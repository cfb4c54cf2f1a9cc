// Grammar table files: encoder, block-wise decoder and consistency check (layout in kppdf.h).
#include "kppdf.h"

#include <algorithm>
#include <cstring>

namespace {

// The cast back to int16_t on decoding undoes this for signed table words: -97 goes in as 0xFF9F
// and is stored as FF 9F.
void put16be(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t get16be(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put32le(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32le(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Returns false in every case, so a caller can report and leave in one statement; why may be null.
bool fail(std::string *why, const std::string &text) {
  if (why) *why = text;
  return false;
}

const char *const table_names[KP_NTABLES] = {"exca", "act", "pact", "pgo", "r1", "r2", "chk", "def"};

// Appends one zero-filled block and returns its start.
uint8_t *new_block(std::vector<uint8_t> &out) {
  // Growing the vector may move its storage, so the returned pointer, and any taken earlier, holds
  // only until the next call.
  out.resize(out.size() + KP_PDF_BLOCK, 0);
  return out.data() + out.size() - KP_PDF_BLOCK;
}

}  // namespace

bool kp_pdf_encode(const KpPdfTables &t, std::vector<uint8_t> &out, std::string *why) {
  out.clear();
  // Every refusal comes before the first block is appended, so a failed call leaves out empty. The
  // limits follow from the field widths: counts have 16 bits, a text length has 8, and bit 15 of a
  // code is taken by the keyword flag.
  for (int i = 0; i < KP_NTABLES; i++)
    if (t.tables[i].size() > 0xFFFF) return fail(why, std::string("table too large: ") + table_names[i]);
  if (t.names.size() > 0xFFFF) return fail(why, "too many names");
  size_t nkeywords = 0;
  for (const KpPdfName &n : t.names) {
    if (n.text.size() > 255) return fail(why, "name longer than 255 bytes: " + n.text.substr(0, 32));
    if (n.code > 0x7FFF) return fail(why, "name code above 0x7FFF: " + n.text);
    if (n.keyword) nkeywords++;
  }

  // All header fields must be written through h before the name loop, because the next new_block
  // may move the buffer.
  uint8_t *h = new_block(out);
  h[KP_PDF_OFF_MAGIC0] = KP_PDF_MAGIC0;
  h[KP_PDF_OFF_MAGIC1] = KP_PDF_MAGIC1;
  static const size_t count_off[KP_NTABLES] = {KP_PDF_OFF_NEXCA, KP_PDF_OFF_NACT, KP_PDF_OFF_NPACT,
                                                KP_PDF_OFF_NPGO,  KP_PDF_OFF_NR1,  KP_PDF_OFF_NR2,
                                                KP_PDF_OFF_NCHK,  KP_PDF_OFF_NDEF};
  for (int i = 0; i < KP_NTABLES; i++)
    put16be(h + count_off[i], static_cast<uint16_t>(t.tables[i].size()));
  put16be(h + KP_PDF_OFF_NNAMES, static_cast<uint16_t>(t.names.size()));
  put16be(h + KP_PDF_OFF_NKEYWORDS, static_cast<uint16_t>(nkeywords));
  put16be(h + KP_PDF_OFF_NTOKNAMES, static_cast<uint16_t>(t.names.size() - nkeywords));
  put16be(h + KP_PDF_OFF_LAST, t.last);
  put32le(h + KP_PDF_OFF_STAMP, t.stamp);

  // Name blocks: as many whole entries as fit, at most 255 to a block.
  size_t i = 0;
  // An entry takes at most 3 + 255 = 258 bytes and an empty block offers 1023, so each new block
  // takes at least one entry and the loop ends. The 255 limit matters for very short names: 341
  // entries with empty text would fit by space, but the count is a single byte.
  while (i < t.names.size()) {
    size_t base = new_block(out) - out.data();
    size_t pos = 1, n = 0;
    while (i < t.names.size() && n < 255) {
      const KpPdfName &e = t.names[i];
      size_t len = KP_PDF_NAME_HEAD + e.text.size();
      // The entry is not consumed here: i stays put, so the same name opens the next block and the
      // rest of this one remains zero.
      if (pos + len > KP_PDF_BLOCK) break;
      uint8_t *p = out.data() + base + pos;
      put16be(p, static_cast<uint16_t>(e.code | (e.keyword ? KP_PDF_KEYWORD_BIT : 0)));
      p[2] = static_cast<uint8_t>(e.text.size());
      memcpy(p + KP_PDF_NAME_HEAD, e.text.data(), e.text.size());
      pos += len;
      n++;
      i++;
    }
    out[base] = static_cast<uint8_t>(n);
  }

  for (int k = 0; k < KP_NTABLES; k++) {
    const std::vector<int16_t> &v = t.tables[k];
    for (size_t w = 0; w < v.size(); w++) {
      // Word 0 opens a block as well, so a table never shares one with its predecessor and an
      // empty table adds none. Word 512 is the first to need a second block.
      if (w % KP_PDF_WORDS_PER_BLOCK == 0) new_block(out);
      uint8_t *p = out.data() + out.size() - KP_PDF_BLOCK + 2 * (w % KP_PDF_WORDS_PER_BLOCK);
      put16be(p, static_cast<uint16_t>(v[w]));
    }
  }
  return true;
}

void kp_pdf_read_header(const uint8_t *b, KpPdfHeader &h) {
  h.magic[0] = b[KP_PDF_OFF_MAGIC0];
  h.magic[1] = b[KP_PDF_OFF_MAGIC1];
  // Relies on the eight count fields lying next to each other in the order of KpPdfTable: i = 7
  // gives 2 + 14 = 16, which is KP_PDF_OFF_NDEF.
  for (int i = 0; i < KP_NTABLES; i++) h.count[i] = get16be(b + KP_PDF_OFF_NEXCA + 2 * i);
  h.nnames = get16be(b + KP_PDF_OFF_NNAMES);
  h.nkeywords = get16be(b + KP_PDF_OFF_NKEYWORDS);
  h.ntoknames = get16be(b + KP_PDF_OFF_NTOKNAMES);
  h.last = get16be(b + KP_PDF_OFF_LAST);
  h.stamp = get32le(b + KP_PDF_OFF_STAMP);
}

bool kp_pdf_magic_ok(const KpPdfHeader &h) {
  return h.magic[0] == KP_PDF_MAGIC0 && h.magic[1] == KP_PDF_MAGIC1;
}

bool kp_pdf_read_names(KpPdfBlockFn next, void *ctx, const KpPdfHeader &h,
                       std::vector<KpPdfName> &names) {
  names.clear();
  // Summed in 32 bits, so counts of 65535 and 1 give 65536 and cannot pass for a total of 0.
  if (uint32_t{h.nkeywords} + h.ntoknames != h.nnames) return false;
  uint8_t block[KP_PDF_BLOCK];
  size_t nkw = 0, ntok = 0;
  // A block with no entries just leads to another read; a run of them ends when the source has no
  // more blocks.
  while (names.size() < h.nnames) {
    if (!next(ctx, block)) return false;
    size_t n = block[0], pos = 1;
    for (size_t k = 0; k < n; k++) {
      // The head must fit before the length byte is read, and the text before it is copied. An
      // entry may end exactly at byte 1024.
      if (pos + KP_PDF_NAME_HEAD > KP_PDF_BLOCK) return false;
      uint16_t code = get16be(block + pos);
      size_t len = block[pos + 2];
      if (pos + KP_PDF_NAME_HEAD + len > KP_PDF_BLOCK) return false;
      KpPdfName e;
      e.keyword = (code & KP_PDF_KEYWORD_BIT) != 0;
      e.code = code & 0x7FFF;
      e.text.assign(reinterpret_cast<const char *>(block + pos + KP_PDF_NAME_HEAD), len);
      // Only the counter of the entry's own kind moves. As the two limits add up to nnames, this
      // also stops a block that holds more entries than the total.
      if (e.keyword ? ++nkw > h.nkeywords : ++ntok > h.ntoknames) return false;
      names.push_back(std::move(e));
      pos += KP_PDF_NAME_HEAD + len;
    }
  }
  return nkw == h.nkeywords && ntok == h.ntoknames;
}

bool kp_pdf_read_table(KpPdfBlockFn next, void *ctx, uint16_t count, std::vector<int16_t> &out) {
  // Sized up front, so after a failed read the table has its full length with zeros where no block
  // arrived.
  out.assign(count, 0);
  uint8_t block[KP_PDF_BLOCK];
  for (size_t w = 0; w < count; w++) {
    size_t k = w % KP_PDF_WORDS_PER_BLOCK;
    if (k == 0 && !next(ctx, block)) return false;
    out[w] = static_cast<int16_t>(get16be(block + 2 * k));
  }
  return true;
}

std::vector<int> kp_pdf_exca_groups(const KpPdfTables &t) {
  const auto &exca = t.tables[KP_EXCA];
  std::vector<int> group(t.tables[KP_PACT].size(), -1);
  // The first heading wins, since a filled slot is not overwritten. With exca {-1, 1, 0, -1, -2,
  // 0} the pair at 0 names state 1, so group[1] becomes 2. The index may equal exca.size() when a
  // heading is the last pair, so test it before reading there.
  for (size_t i = 0; i + 1 < exca.size(); i += 2)
    if (exca[i] == -1 && exca[i + 1] >= 0 && static_cast<size_t>(exca[i + 1]) < group.size() &&
        group[exca[i + 1]] < 0)
      group[exca[i + 1]] = static_cast<int>(i + 2);
  return group;
}

bool kp_pdf_check(const KpPdfTables &t, std::string *why) {
  const auto &exca = t.tables[KP_EXCA], &act = t.tables[KP_ACT], &pact = t.tables[KP_PACT],
             &pgo = t.tables[KP_PGO], &r1 = t.tables[KP_R1], &r2 = t.tables[KP_R2],
             &chk = t.tables[KP_CHK], &def = t.tables[KP_DEF];
  // Starts after KP_EXCA because a grammar may need no exca groups. With the others non-empty,
  // nstates and nrules are at least 1.
  for (int i = KP_ACT; i < KP_NTABLES; i++)
    if (t.tables[i].empty()) return fail(why, std::string("empty table ") + table_names[i]);
  if (t.last > act.size()) return fail(why, "last beyond act");
  // A state number indexes pact, def and chk.
  const int nstates = static_cast<int>(std::min({pact.size(), def.size(), chk.size()}));
  const int nrules = static_cast<int>(std::min(r1.size(), r2.size()));
  const int nnonterms = static_cast<int>(pgo.size());
  for (size_t i = 0; i < act.size(); i++)
    if (act[i] < 0 || act[i] >= nstates) return fail(why, "act entry " + std::to_string(i) + " is no state");
  for (size_t a = 0; a < pgo.size(); a++)
    if (pgo[a] < 0 || static_cast<size_t>(pgo[a]) >= act.size())
      return fail(why, "pgo entry " + std::to_string(a) + " outside act");
  // Entry 0 is left unchecked because action 0 means an error, not a rule to reduce by.
  for (int r = 1; r < nrules; r++) {
    if (r1[r] < 0 || r1[r] >= nnonterms) return fail(why, "r1 entry " + std::to_string(r) + " is no nonterminal");
    if (r2[r] < 0) return fail(why, "r2 entry " + std::to_string(r) + " negative");
  }
  // Zero and negative values carry other meanings (error, exca, accept) and pass; a positive one
  // must index r1 and r2. With two rule entries, 1 passes and 2 fails.
  auto rule_ok = [&](int n) { return n <= 0 || n < nrules; };
  // Must precede the walk below: with an even length, i, which is even too, lands exactly on
  // exca.size() instead of stepping over it.
  if (exca.size() % 2) return fail(why, "exca of odd length");
  const std::vector<int> group = kp_pdf_exca_groups(t);
  for (int s = 0; s < nstates; s++) {
    if (!rule_ok(def[s])) return fail(why, "def entry " + std::to_string(s) + " is no rule");
    // Such a state could only report an error without reading a token; error recovery, which
    // discards tokens until one fits, would wait there for ever.
    if (s < static_cast<int>(pact.size()) && pact[s] <= KP_PDF_FLAG && def[s] == 0)
      return fail(why, "state " + std::to_string(s) + " reads no token and has no action");
    if (def[s] != KP_PDF_DEF_EXCA) continue;
    if (s >= static_cast<int>(group.size()) || group[s] < 0)
      return fail(why, "no exca group for state " + std::to_string(s));
    // The end test comes before the pair is read, and the closing pair's action is checked before
    // the break, because it is an action too.
    for (size_t i = group[s];; i += 2) {
      if (i == exca.size()) return fail(why, "exca group of state " + std::to_string(s) + " not ended");
      if (!rule_ok(exca[i + 1])) return fail(why, "exca action of state " + std::to_string(s) + " is no rule");
      if (exca[i] < 0) break;
    }
  }
  return true;
}

namespace {
// Borrows the caller's bytes. pos grows only by whole blocks known to be there, so it stays at or
// below size and size - pos cannot wrap.
struct MemSource {
  const uint8_t *data;
  size_t size, pos;
};
bool mem_block(void *ctx, uint8_t *block) {
  auto *m = static_cast<MemSource *>(ctx);
  if (m->size - m->pos < KP_PDF_BLOCK) return false;
  memcpy(block, m->data + m->pos, KP_PDF_BLOCK);
  m->pos += KP_PDF_BLOCK;
  return true;
}
}  // namespace

// Fields of t are overwritten as decoding proceeds, so after a false return it may hold a mix of
// new and old contents; use it only on true.
bool kp_pdf_decode(const uint8_t *data, size_t size, KpPdfTables &t, std::string *why) {
  MemSource m{data, size, 0};
  uint8_t block[KP_PDF_BLOCK];
  if (!mem_block(&m, block)) return fail(why, "short header block");
  KpPdfHeader h;
  kp_pdf_read_header(block, h);
  if (!kp_pdf_magic_ok(h)) return fail(why, "wrong magic bytes");
  t.last = h.last;
  t.stamp = h.stamp;
  // Names and tables share the position in m, so they must be read in file order; no block is
  // located by offset.
  if (!kp_pdf_read_names(mem_block, &m, h, t.names)) return fail(why, "bad name blocks");
  for (int i = 0; i < KP_NTABLES; i++)
    if (!kp_pdf_read_table(mem_block, &m, h.count[i], t.tables[i]))
      return fail(why, std::string("short table ") + table_names[i]);
  return kp_pdf_check(t, why);
}
