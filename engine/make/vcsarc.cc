// Reading revision times from version-control archives. Every read is bounded: a short read or
// a failed seek makes the lookup fail.
#include "engine/make/vcsarc.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/msgcat.h"
#include "engine/make/output.h"

namespace {

// Finds one revision's time by checking the signature, locating the revision area through the
// trailer at the end of the file, and walking the record chain from newest to oldest. A label or
// group is first turned into an encoded revision by find_name, so the walk compares only encoded
// numbers. All reads go through one Archive, whose failed flag stays set after an error and is
// tested after groups of reads. The signature size is 4 lead bytes, 20 of text and a NUL: 25.
constexpr long kSignatureSize = 25;
constexpr long kTrailerSize = 9;
constexpr char kSignatureText[] = "Kelmaris VCS logfile";

// Once failed is set, numbers read as 0, bytes gives NULs and seeks do nothing. A caller can
// therefore chain several reads and test the flag once, but must test it before using the values.
// The destructor closes the file on every return path.
struct Archive {
  FILE *f = nullptr;
  bool failed = false;
  ~Archive() {
    if (f != nullptr) std::fclose(f);
  }
  int byte() {
    int c = failed ? EOF : std::fgetc(f);
    if (c == EOF) failed = true;
    return c == EOF ? 0 : c;
  }
  uint16_t word() {
    // The high byte is read in its own statement because C++ doesn't fix the order in which the
    // two operands of | are evaluated.
    uint16_t hi = static_cast<uint16_t>(byte());
    return static_cast<uint16_t>((hi << 8) | byte());
  }
  uint32_t dword() {
    uint32_t hi = word();
    return (hi << 16) | word();
  }
  // The words 0x8001 0x0002 give 1 * 65536 + 2 = 65538; a single word 0x0010 gives 16.
  uint32_t length_value() {
    uint16_t first = word();
    if ((first & 0x8000) == 0) return first;
    return (static_cast<uint32_t>(first & 0x7FFF) << 16) + word();
  }
  void seek(long pos) {
    if (!failed && (pos < 0 || std::fseek(f, pos, SEEK_SET) != 0)) failed = true;
  }
  void skip(uint32_t n) {
    if (!failed && std::fseek(f, static_cast<long>(n), SEEK_CUR) != 0) failed = true;
  }
  long tell() { return std::ftell(f); }
  std::string bytes(size_t n) {
    std::string s(n, '\0');
    if (!failed && std::fread(s.data(), 1, n, f) != n) failed = true;
    return s;
  }
  // Moves to the next item of the type (or "@"), positioned on its type byte; the type found.
  int find_item(int type) {
    // Items that don't match are passed over by their length. After a hit the position is back on
    // the type byte, so callers read that byte and the length again before the data. Callers
    // compare the result with the type they want, since "@" or 0 means it isn't there.
    for (;;) {
      int t = byte();
      if (failed) return 0;
      if (t == type || t == '@') {
        seek(tell() - 1);
        return t;
      }
      skip(length_value());
    }
  }
  // An encoded revision: its length byte and components.
  std::string encoded() {
    int n = byte();
    return std::string(1, static_cast<char>(n)) + bytes(n);
  }
};

// "1.2" as 04 00 01 00 02; false when the text holds other than digits and dots.
bool encode_revision(const std::string &text, std::string *out) {
  std::string comps;
  size_t k = 0;
  // The <= lets a trailing dot produce one more, empty part, so "1." is refused just like "" and
  // "1..2". "1.10" becomes 04 00 01 00 0A.
  while (k <= text.size()) {
    size_t dot = text.find('.', k);
    std::string part = text.substr(k, dot == std::string::npos ? std::string::npos : dot - k);
    if (part.empty()) return false;
    unsigned v = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    comps.push_back(static_cast<char>((v >> 8) & 0xFF));
    comps.push_back(static_cast<char>(v & 0xFF));
    if (dot == std::string::npos) break;
    k = dot + 1;
  }
  *out = std::string(1, static_cast<char>(comps.size())) + comps;
  return true;
}

// A typed number matches itself and its branches one level down ("1.2" finds 1.2.n, "1" the
// newest 1.n); a label's or group's revision matches only itself.
bool revision_matches(const std::string &stored, const std::string &wanted, bool exact) {
  size_t s = static_cast<uint8_t>(stored[0]), w = static_cast<uint8_t>(wanted[0]);
  if (s < w || s > w + (exact ? 0 : 2) || stored.size() < 1 + s) return false;
  return std::memcmp(stored.data() + 1, wanted.data() + 1, w) == 0;
}

const char *program(GlobalSymTab *ctx) {
  return ctx != nullptr && ctx->program_name != nullptr ? ctx->program_name : "Build";
}

// The encoded revision of a label ("S") or group ("^") named name, from the area on.
bool find_name(Archive &a, long area, int type, const std::string &name, std::string *rev) {
  a.seek(area);
  // The stored name counts its NUL, so the wanted name needs one too or the strings would never be
  // equal.
  std::string want = name + '\0';
  for (;;) {
    if (a.find_item(type) != type) return false;
    a.byte();
    uint32_t len = a.length_value();
    // The end is computed before the name is read, so the next search starts at the following item
    // however much of this one was consumed.
    long end = a.tell() + static_cast<long>(len);
    int n = a.byte();
    std::string label = a.bytes(n);
    std::string r = a.encoded();
    if (a.failed) return false;
    if (label == want) {
      *rev = r;
      return true;
    }
    a.seek(end);
  }
}

}  // namespace

int GetRevisionTime(GlobalSymTab *ctx, const char *archive_in, const char *revision, uint32_t *out) {
  *out = 0;
  std::string path = archive_in != nullptr ? archive_in : "";
  if (!path.empty() && path.back() == '~') path.pop_back();
  Archive a;
  a.f = std::fopen(path.c_str(), "rb");
  if (a.f == nullptr) return 1;
  std::string sig = a.bytes(kSignatureSize);
  std::string good = std::string("\xE1\x00\x16\x15", 4) + kSignatureText + std::string(1, '\0');
  std::string good2 = good;
  good2[0] = '\xE2';
  // Either lead byte is accepted. The message depends on a debug setting, but the lookup fails
  // with or without it.
  if (a.failed || (sig != good && sig != good2)) {
    if (QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS))
      _SHOWERROR(ctx, MSGCAT_GETS(1, 415, "%s:  warning, file \"%s\" is not a logfile.\n"), program(ctx),
                 path.c_str());
    return 1;
  }
  if (std::fseek(a.f, 0, SEEK_END) != 0) return 1;
  long trailer = a.tell() - kTrailerSize;
  a.seek(trailer);
  a.byte();
  a.dword();
  // The offset is signed and counts from the trailer. In a 1000-byte file the trailer is at 991;
  // an offset of -91 puts the area at 900 and the newest record at 891.
  long area = trailer + static_cast<int32_t>(a.dword());
  if (a.failed) return 1;

  std::string text = revision != nullptr ? revision : "";
  int letter = text.empty() ? 'r' : std::tolower(static_cast<unsigned char>(text[0]));
  std::string value = text.empty() ? "" : text.substr(1);
  std::string wanted;
  // A missing text, a lone letter and a letter with "-" all select the newest record.
  bool valid = true, newest = value.empty() || value == "-", named = false;
  if (!newest) {
    // "r1.2" is read as a number and "rREL" as a label. After "v" or "g" even a value starting
    // with a digit is looked up as a name.
    if (letter != 'v' && letter != 'g' && std::isdigit(static_cast<unsigned char>(value[0]))) {
      valid = encode_revision(value, &wanted);
    } else {
      std::string name = value;
      // The backslash lets a label that starts with a digit be given after "r": "r\1.2" looks for
      // the label "1.2".
      if (letter != 'v' && name[0] == '\\') name.erase(0, 1);
      valid = find_name(a, area, letter == 'g' ? '^' : 'S', name, &wanted);
      named = true;
      a.failed = false;
    }
  }
  bool found = false;
  if (valid) {
    // A record header is 1 + 4 + 4 = 9 bytes, and the newest one ends where the area begins.
    long pos = area - kTrailerSize;
    while (pos > 0 && !found) {
      a.seek(pos);
      int type = a.byte();
      int32_t back = static_cast<int32_t>(a.dword());
      int32_t items = static_cast<int32_t>(a.dword());
      if (a.failed || (type != 2 && type != 3)) break;
      bool match = newest;
      if (!match) {
        a.seek(pos + static_cast<long>(items));
        // A record without a "B" item is no match, and the walk goes on to the next older one.
        if (a.find_item('B') == 'B') {
          a.byte();
          a.length_value();
          match = revision_matches(a.encoded(), wanted, named);
        }
      }
      if (a.failed) break;
      if (match) {
        // The search restarts at the first item, so "C" is found whether it stands before or after
        // "B".
        a.seek(pos + static_cast<long>(items));
        if (a.find_item('C') == 'C') {
          a.byte();
          a.length_value();
          uint32_t t = a.dword();
          if (!a.failed) {
            *out = t;
            found = true;
          }
        }
        // The first matching record ends the walk, even when it has no time to give.
        break;
      }
      // Each step goes to an older record, earlier in the file; anything else is a broken chain.
      if (back >= 0) break;
      pos += back;
    }
  }
  // A newest-revision lookup that fails also lands here and is reported with its empty or "-"
  // value.
  if (!found) {
    if (letter == 'g')
      _SHOWERROR(ctx, MSGCAT_GETS(1, 417, "%s:  WARNING. Promotion group \"%s\" not found in archive \"%s\".\n"),
                 program(ctx), value.c_str(), path.c_str());
    else if (letter == 'v')
      _SHOWERROR(ctx, MSGCAT_GETS(1, 416, "%s:  WARNING. Version \"%s\" not found in archive \"%s\".\n"),
                 program(ctx), value.c_str(), path.c_str());
    else
      _SHOWERROR(ctx, MSGCAT_GETS(1, 418, "%s:  WARNING. Revision \"%s\" not found in archive \"%s\".\n"),
                 program(ctx), value.c_str(), path.c_str());
    return 1;
  }
  return 0;
}
