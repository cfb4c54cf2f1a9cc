// Writing the footprint comment into an object file and reading it back from an object or from
// one module of an object library.
#include "engine/make/omffp.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/make/fprec.h"
#include "engine/make/globsym.h"
#include "engine/make/omf.h"
#include "engine/make/output.h"
#include "platform/plat_ftime.h"

namespace {

// Footprint comment fields.
constexpr int kCommentType = 0;  // 0xB0
constexpr int kCommentClass = 1; // 0x80
// The u32 is stored low byte first by put32 and read back by get32, and a reader compares it
// without touching the text that follows.
constexpr int kStampTime = 2;    // u32
// This offset is also the size of the fixed part: type, class and four stamp bytes. comment_record
// starts its body with this many bytes and appends the rest.
constexpr int kStampText = 6;    // NUL-terminated

uint32_t get32(const uint8_t *p) {
  // The top byte is widened before the shift because a byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds a complete record: three header bytes, then the body. The text form of the stamp is
// copied with its NUL, which FootprintCommentItems later uses to find where the items start.
std::vector<uint8_t> comment_record(uint32_t stamp, const char *text, HashTable *defs,
                                    HashTable *refs, HashTable *srcs) {
  std::vector<uint8_t> body(kStampText);
  body[kCommentType] = 0xB0;
  body[kCommentClass] = 0x80;
  put32(body.data() + kStampTime, stamp);
  DosTime t = stamp;
  const char *when = dostime_text(&t);
  body.insert(body.end(), when, when + std::strlen(when) + 1);
  uint8_t *rec = nullptr;
  uint16_t len = 0;
  BuildFootprintRecord(text, defs, refs, srcs, &rec, &len);
  // Drops the first five and the last eight bytes of the built record. With no record the comment
  // still carries the stamp and its text.
  if (rec != nullptr) body.insert(body.end(), rec + 5, rec + len - 8);  // items only
  mem_free(rec);
  // The checksum byte is added before the length is taken because the length counts it.
  body.push_back(0);  // checksum
  uint16_t length = static_cast<uint16_t>(body.size());
  // The length goes low byte first: a body of 300 bytes (0x012C) gives 2C 01.
  std::vector<uint8_t> out = {OMF_COMENT, static_cast<uint8_t>(length & 0xFF),
                              static_cast<uint8_t>(length >> 8)};
  OmfSetChecksum(OMF_COMENT, length, body.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// State of one walk over an object. The new file image grows in out, so the object on disk stays
// untouched until StampObject replaces it.
struct StampCtx {
  bool header_seen = false;
  bool pending = false;
  uint32_t stamp = 0;
  const char *text;
  HashTable *defs, *refs, *srcs;
  std::vector<uint8_t> out;
};

// Copies records to out and puts the new footprint between the first module header and the record
// after it. The insertion waits for that next record, which is the one place where an old
// footprint is looked for and dropped.
int stamp_record(uint8_t type, uint16_t length, uint8_t *body, void *user) {
  auto *c = static_cast<StampCtx *>(user);
  bool copy = true;
  if (c->pending) {
    std::vector<uint8_t> fp = comment_record(c->stamp, c->text, c->defs, c->refs, c->srcs);
    c->out.insert(c->out.end(), fp.begin(), fp.end());
    uint32_t old = 0;
    if (IsFootprintComment(type, length, body, &old)) copy = false;  // the old footprint goes
    c->pending = false;
  }
  // Tested after the pending block, so the header itself is copied first. header_seen keeps a
  // later header from getting a second footprint.
  if (type == OMF_THEADR && !c->header_seen) {
    c->header_seen = true;
    c->pending = true;
  }
  if (copy) {
    c->out.push_back(type);
    c->out.push_back(static_cast<uint8_t>(length & 0xFF));
    c->out.push_back(static_cast<uint8_t>(length >> 8));
    OmfSetChecksum(type, length, body);
    c->out.insert(c->out.end(), body, body + length);
  }
  // The callback owns the body, so it is freed whether or not the record was copied.
  mem_free(body);
  return 1;
}

// When ok comes back false after a read error, the returned bytes may be just the first part of
// the file.
std::vector<uint8_t> read_all(const char *path, bool *ok) {
  std::vector<uint8_t> data;
  FILE *f = std::fopen(path, "rb");
  *ok = f != nullptr;
  if (f == nullptr) return data;
  uint8_t buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  *ok = !std::ferror(f);
  std::fclose(f);
  return data;
}

// The slash is kept so that a name can be appended directly: "out/a.obj" gives "out/", and "a.obj"
// gives an empty string.
std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string file_part(const std::string &n) {
  size_t slash = n.find_last_of("/\\");
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

// Meant for names that went through file_part: a dot in a directory name would otherwise be taken
// for the extension.
std::string without_ext(const std::string &n) {
  size_t dot = n.rfind('.');
  return dot == std::string::npos ? n : n.substr(0, dot);
}

// The text and tables belong to this context during the walk. ReadObjectFootprint then hands them
// to its caller or frees them.
struct ReadCtx {
  std::string member;  // empty: every module
  bool selected = false;
  uint32_t stamp = 0;
  char *text = nullptr;
  HashTable *defs = nullptr, *refs = nullptr, *srcs = nullptr;
};

// Compares file names without directory or case. The extension is ignored only when the member has
// none or has ".obj": module "src\foo.c" matches "foo" and "foo.obj", but not "foo.asm".
bool module_matches(const std::string &module, const std::string &member) {
  std::string a = file_part(module), b = file_part(member);
  if (strcasecmp(a.c_str(), b.c_str()) == 0) return true;
  size_t dot = b.rfind('.');
  bool ignore_ext = dot == std::string::npos || strcasecmp(b.c_str() + dot, ".obj") == 0;
  return ignore_ext && strcasecmp(without_ext(a).c_str(), without_ext(b).c_str()) == 0;
}

// A module is selected by its header or by a comment of class 0xA3 that names it. While it is
// selected, a footprint is accepted up to the first segment definition or the module's end.
int read_record(uint8_t type, uint16_t length, uint8_t *body, void *user) {
  auto *c = static_cast<ReadCtx *>(user);
  int answer = 1;
  bool names_module = type == OMF_THEADR || CommentClass(type, length, body) == 0xA3;
  if (names_module && !c->selected) {
    if (c->member.empty()) {
      c->selected = true;
    } else {
      // In the comment form the name follows the type and class bytes, hence the offset of two and
      // the length test before it.
      std::string name = type == OMF_THEADR ? CopyLengthPrefixed(length, body)
                                            : (length > 2 ? CopyLengthPrefixed(length - 2, body + 2) : "");
      c->selected = module_matches(name, c->member);
    }
  } else if (type == OMF_SEGDEF || type == OMF_SEGDEF32) {
    if (c->selected) c->selected = false;
    answer = 2;
  } else if (type == OMF_MODEND || type == OMF_MODEND32) {
    // Clearing the selection here makes the next module of a library pass the name test again.
    c->selected = false;
  } else if (c->selected) {
    uint32_t stamp = 0;
    if (IsFootprintComment(type, length, body, &stamp)) {
      c->stamp = stamp;
      FootprintCommentItems(length, body, &c->text, &c->defs, &c->refs, &c->srcs);
    }
  }
  mem_free(body);
  return answer;
}

}  // namespace

// Seven is the least length: six fixed bytes and the checksum. It is tested before the body is
// read, and stamp is written only on a match.
int IsFootprintComment(uint8_t type, uint16_t length, const uint8_t *body, uint32_t *stamp) {
  if (type != OMF_COMENT || length < 7 || body[kCommentType] != 0xB0 || body[kCommentClass] != 0x80)
    return 0;
  if (stamp != nullptr) *stamp = get32(body + kStampTime);
  return 1;
}

void FootprintCommentItems(uint16_t length, const uint8_t *body, char **text, HashTable **defs,
                           HashTable **refs, HashTable **srcs) {
  long end = length - 1;  // the checksum byte is no item
  long pos = kStampText;
  while (pos < end && body[pos] != 0) ++pos;
  // Steps over the NUL. For "05 Mar 1994 07:03:08" (20 characters) it stands at 26, so items begin
  // at 27. Without a NUL, pos ends beyond end and nothing is parsed.
  ++pos;
  if (pos < end) ParseFootprintRecord(body + pos, end - pos, text, defs, refs, srcs);
}

int IsOmfObjectFile(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  int r = IsOmfObject(f);
  std::fclose(f);
  return r;
}

int IsOmfLibraryFile(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  int r = IsOmfLibrary(f);
  std::fclose(f);
  return r;
}

// Builds the stamped image in memory, writes it to a scratch file, moves the original aside and
// moves the new file in, so that a failure at any step leaves a copy to go back to.
int StampObject(const char *path, const char *text, HashTable *defs, HashTable *refs,
                HashTable *srcs) {
  if (!IsOmfObjectFile(path)) return 0;
  time_t old_time = 0;
  bool have_time = plat_file_mtime(path, &old_time) == 0;
  StampCtx c;
  // The stamp is the file's time before the change. That time is put back at the end, so stamping
  // again with the same data produces the same bytes.
  c.stamp = mtime(path, nullptr);
  c.text = text;
  c.defs = defs;
  c.refs = refs;
  c.srcs = srcs;
  int r = OmfWalkFile(path, stamp_record, &c);
  if (r != 0) return r;
  bool ok = false;
  std::vector<uint8_t> old = read_all(path, &ok);
  if (ok && old == c.out) return 0;  // restamping the same data changes nothing
  // The new copy and the moved original live beside the object, under names of this build.
  std::string dir = dir_of(path);
  std::string fresh = MakeScratchName(dir, "os%04x.tmp");
  if (fresh.empty()) return 1;
  FILE *f = std::fopen(fresh.c_str(), "wb");
  if (f == nullptr) {
    std::remove(fresh.c_str());
    return 1;
  }
  bool written = std::fwrite(c.out.data(), 1, c.out.size(), f) == c.out.size();
  // Closing can fail when buffered data is flushed, so its result counts too. It comes first in
  // the expression so that the file is closed even after a short write.
  written = std::fclose(f) == 0 && written;
  if (!written) {
    std::remove(fresh.c_str());
    return 3;
  }
  std::string saved = MakeScratchName(dir, "os%04x.tmp");
  if (saved.empty()) {
    std::remove(fresh.c_str());
    return 1;
  }
  r = RenameOrCopy(path, saved.c_str());
  if (r != 0) {
    std::remove(fresh.c_str());
    std::remove(saved.c_str());
    return r;
  }
  r = RenameOrCopy(fresh.c_str(), path);
  if (r == 0) {
    std::remove(saved.c_str());
  } else {
    GlobalSymTab *ctx = GETGLOBALSYMTABPTR();
    // Puts the original back. If that fails as well, the saved copy is kept and the warning names
    // it.
    r = RenameOrCopy(saved.c_str(), path);
    if (r == 0) ShowAlways(ctx, "WARNING: Unable to modify %s\n", path);
    else ShowAlways(ctx, "WARNING: Unable to modify %s; contents preserved in %s.\n", path, saved.c_str());
    std::remove(fresh.c_str());
  }
  if (have_time) plat_file_set_mtime(path, old_time);
  return r;
}

// On success the caller owns the text and tables; on failure the outputs are not written. A result
// of 0 does not mean a footprint was found: without one the stamp is 0 and the pointers are null.
int ReadObjectFootprint(const char *path_in, uint32_t *stamp, char **text, HashTable **defs,
                        HashTable **refs, HashTable **srcs) {
  std::string path = path_in, member;
  size_t open = path.find('(');
  if (open != std::string::npos) {
    size_t close = path.find(')', open);
    // "m.lib(foo.obj)" gives the path "m.lib" and the member "foo.obj". Without a closing
    // parenthesis the rest of the string is the member.
    member = path.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    path.resize(open);
  }
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  ReadCtx c;
  c.member = member;
  int r;
  if (IsOmfObject(f)) {
    r = OmfWalkModule(f, 0, read_record, &c);
  } else if (!member.empty()) {
    uint32_t offset = 0;
    int found = FindLibraryModule(f, member.c_str(), 1, &offset);
    // A lookup that succeeds with offset 0 gives an empty result. If the lookup itself fails, the
    // whole library is walked and read_record picks the module by name.
    if (found == 0) r = offset != 0 ? OmfWalkModule(f, offset, read_record, &c) : 0;
    else r = OmfWalk(f, read_record, &c);
  } else {
    r = OmfWalk(f, read_record, &c);
  }
  std::fclose(f);
  if (r != 0) {
    mem_free(c.text);
    FreeFootprintTable(&c.defs);
    FreeFootprintTable(&c.refs);
    FreeFootprintTable(&c.srcs);
    return r;
  }
  *stamp = c.stamp;
  *text = c.text;
  *defs = c.defs;
  *refs = c.refs;
  *srcs = c.srcs;
  return 0;
}
