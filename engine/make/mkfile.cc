// Shared opens, temporary names and files, and the temporary and swap directories.
#include "engine/make/mkfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/paths.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "platform/plat_file.h"
#include "platform/plat_rafile.h"
#include "platform/plat_share.h"

namespace {

// The variable's value, canonicalised, when it names a directory (allocated), else null.
char *dir_of_variable(const char *var) {
  // An unset variable, an empty one and one naming no directory all give null, which lets callers
  // move on to the next variable. The path is canonicalised in a private copy, so the
  // environment's string stays untouched; the caller frees the copy that is returned.
  const char *v = dll_getenv(var);
  if (v == nullptr || *v == 0) return nullptr;
  char *copy = mem_strdup(v);
  can_path(copy);
  if (DIREXISTS(copy)) return copy;
  mem_free(copy);
  return nullptr;
}

}  // namespace

int ShareByDrive(GlobalSymTab *ctx, const char *path) {
  int local = QUERYGLOBALSETTING(ctx, GS_SHARE_LOCAL);
  int network = QUERYGLOBALSETTING(ctx, GS_SHARE_NETWORK);
  if (!local && !network) return 0;
  // A path without a drive, or a null path, is judged by the current drive. With only
  // GS_SHARE_NETWORK on, a file on a local drive gives 0 and is opened without a lock.
  int drive = path != nullptr ? drv_of(path) : 0;
  if (drive == 0) drive = curdrv();
  return drv_is_net(drive) ? (network != 0) : (local != 0);
}

int OpenFileShared(GlobalSymTab *ctx, const char *path, uint16_t flags, int) {
  int fd = plat_ra_open(path, flags);
  if (fd < 0 || !ShareByDrive(ctx, path)) return fd;
  bool read_only = (flags & PLAT_RA_ACCESS) == PLAT_RA_READ;
  // The lock is taken on the open handle, so a conflict is discovered after the open succeeded.
  // The handle is closed here because the caller receives only -1.
  if (plat_share(fd, read_only ? PLAT_DENY_WRITE : PLAT_DENY_RW) != 0) {
    plat_ra_close(fd);
    return -1;
  }
  return fd;
}

FILE *OpenStreamShared(GlobalSymTab *ctx, const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  std::string m;
  int kinds = 0;
  bool plus = false;
  for (const char *p = mode; *p != 0; ++p) {
    char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
    if (c == 'r' || c == 'w' || c == 'a') {
      ++kinds;
      // The kind letter goes to the front and "+" is added after the open, so "B+R" becomes "r+".
      // "b" is dropped, since Linux streams make no text or binary distinction.
      m.insert(m.begin(), c);
    } else if (c == '+') {
      plus = true;
    } else if (c != 'b') {
      return nullptr;
    }
  }
  // Rejects modes with no kind letter, such as "" or "b+", and those with several, such as "rw".
  // It also guarantees that m[0] exists for the switch.
  if (kinds != 1) return nullptr;
  uint16_t flags;
  switch (m[0]) {
    case 'r':
      flags = plus ? PLAT_RA_RDWR : PLAT_RA_READ;
      break;
    case 'w':
      // Removing the name first means a process that still has the old file open keeps its
      // contents.
      std::remove(path);
      flags = PLAT_RA_CREATE | PLAT_RA_TRUNC | PLAT_RA_RDWR;
      break;
    default:
      flags = PLAT_RA_CREATE | PLAT_RA_RDWR;
      break;
  }
  int fd = OpenFileShared(ctx, path, flags, 0);
  if (fd < 0) return nullptr;
  if (plus) m += '+';
  // An "a" stream appends: the stream sets the handle's append mode.
  FILE *f = fdopen(fd, m.c_str());
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  if (f == nullptr) plat_ra_close(fd);
  return f;
}

int DIREXISTS(const char *path) {
  if (path == nullptr) return 0;
  // Trimming works on a copy, so "/tmp; " is tested as "/tmp" and the caller's string is
  // unchanged.
  std::string p = path;
  while (!p.empty() && std::strchr(" \t\r\n;", p.back()) != nullptr) p.pop_back();
  if (p.empty()) return 0;
  return plat_file_kind(p.c_str()) == 2 ? 1 : 0;
}

char *GetTempDir() {
  for (const char *var : {"TMP", "TEMP", "WORK"})
    if (char *d = dir_of_variable(var)) return d;
  return nullptr;
}

char *GetSwapDir() {
  if (char *d = dir_of_variable("TMPSWAP")) return d;
  return GetTempDir();
}

// For "lis_%04x.tmp" and n = 26, the zero flag, width 4 and "x" are parsed into the format "%04x",
// giving "lis_001a.tmp". Only the first conversion counts: "%x%x" with 10 gives "a%x".
bool FormatTempPattern(const std::string &pattern, unsigned n, std::string *out) {
  out->clear();
  bool converted = false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '%') {
      out->push_back(pattern[k]);
      continue;
    }
    if (k + 1 < pattern.size() && pattern[k + 1] == '%') {
      out->push_back('%');
      ++k;
      continue;
    }
    size_t j = k + 1;
    bool zero = j < pattern.size() && pattern[j] == '0';
    if (zero) ++j;
    int width = 0;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
      width = width * 10 + (pattern[j++] - '0');
    char conv = j < pattern.size() ? pattern[j] : 0;
    // The test for 0 is needed because strchr also finds the terminating null. Only the "%" is
    // emitted here; the characters after it are copied by the following rounds.
    if (converted || std::strchr("dxXuo", conv) == nullptr || conv == 0) {
      out->push_back('%');
      continue;
    }
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, zero ? "%%0%d%c" : "%%%d%c", width, conv);
    char num[128];
    // The width can reach 999, but the buffer limits the digits to 127 characters.
    std::snprintf(num, sizeof num, fmt, n);
    out->append(num);
    converted = true;
    k = j;
  }
  return converted;
}

int CreateTempFile(GlobalSymTab *ctx, const char *pattern, std::string *name) {
  std::string pat = pattern != nullptr ? pattern : "lis_%04x.tmp";
  std::string n;
  for (unsigned k = 0; k <= 0xFFFF; ++k) {
    bool numbered = FormatTempPattern(pat, k, &n);
    if (!numbered) n = pat;
    // Exclusive creation makes the test for a free name and the claim on it one step, so two
    // builds can't get the same file.
    int fd = OpenFileShared(ctx, n.c_str(), PLAT_RA_CREATE | PLAT_RA_EXCL | PLAT_RA_RDWR, 0);
    if (fd >= 0) {
      if (name != nullptr) *name = n;
      return fd;
    }
    // A directory that refuses the file: the next numbers go to the current directory.
    bool taken = errno == EEXIST;
    if (!taken) pat = "lis_%04x.tmp";
    // Without a counter the next round would try the same taken name again. If the directory
    // refused the name instead, the pattern is already replaced and the count goes on, so the next
    // try is "lis_0001.tmp".
    if (!numbered && taken) break;
    BuildYield(ctx);
  }
  if (name != nullptr) *name = n;
  return -1;
}

char *MakeTempName(GlobalSymTab *ctx, const char *pattern) {
  std::string name;
  int fd = CreateTempFile(ctx, pattern, &name);
  // The empty file stays on disk to reserve the name. A failure isn't reported: the last name
  // tried is returned.
  if (fd >= 0) plat_ra_close(fd);
  return mem_strdup(name.c_str());
}

char *TempFileName(GlobalSymTab *ctx, const char *pattern) {
  char *name = MakeTempName(ctx, pattern);
  char *full = full_path(name);
  // If no full path can be made, the relative name is returned; either way the caller frees one
  // string.
  if (full == nullptr) return name;
  mem_free(name);
  return full;
}

FILE *OpenTempFile(GlobalSymTab *ctx, char **name_out) {
  std::string name;
  int fd = CreateTempFile(ctx, ctx->temp_pattern, &name);
  FILE *f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      // The cleanup precedes _CRASH because that call leaves by an exception.
      plat_ra_close(fd);
      std::remove(name.c_str());
    }
    _CRASH(ctx, 5, MSGCAT_GETS(1, 480, "Can't open temporary file \"%s\""), name.c_str());
    return nullptr;
  }
  if (name_out != nullptr) *name_out = mem_strdup(name.c_str());
  return f;
}
