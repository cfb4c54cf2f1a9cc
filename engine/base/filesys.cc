// Drives, directory searches, existence and attributes, file search, copying and executable kinds.
#include "engine/base/filesys.h"

#include <cstring>
#include <string>

#include "engine/base/locales.h"
#include "engine/base/mem.h"
#include "engine/base/mkserv.h"
#include "engine/base/paths.h"
#include "platform/plat_drive.h"
#include "platform/plat_file.h"

namespace {

// Kind of each drive A to Z as drv_type answers it; 0 = not asked yet.
int8_t drive_kinds[26];

// Copies exactly n bytes and adds the terminator, so the source may be a piece of a longer string,
// such as one item of a ';' list. The caller frees the result with mem_free.
char *copy_text(const char *s, size_t n) {
  char *p = static_cast<char *>(mem_alloc(n + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// Drive number 1 (A) to 26 (Z) of a letter, the current drive for 0; 0 for anything else.
int drive_number(int letter) {
  if (letter == 0) return plat_getdrive();
  int up = ct_toupper(letter);
  if (up < 'A' || up > 'Z') return 0;
  return up - 'A' + 1;
}

void copy_found(FindRecord *f) {
  f->attr = f->search.attr;
  // One packed value carries both fields: the low 16 bits are the time and the high 16 bits the
  // date.
  DosTime t = dostime_from_time(f->search.mtime);
  f->time = static_cast<uint16_t>(t & 0xFFFF);
  f->date = static_cast<uint16_t>(t >> 16);
  // Sizes beyond 32 bits are pinned to 0xFFFFFFFF, since a plain cast would wrap and make a 4 GB
  // file look empty.
  f->size = f->search.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(f->search.size);
  std::memcpy(f->name, f->search.name, sizeof f->name);
}

// Ends a search step: with rc 0 the entry found is copied into f and 0 returned; otherwise f's
// name is emptied and 1 returned.
int take_found(int rc, FindRecord *f) {
  if (rc != 0) {
    f->name[0] = 0;
    return 1;
  }
  copy_found(f);
  return 0;
}

}  // namespace

// ---- drives and directories ------------------------------------------------------------------

int curdrv() { return 'A' + plat_getdrive() - 1; }

char *curdir(int letter) {
  // Only the current drive has a directory to report. A character that is no letter becomes drive
  // number 0 and is turned away here too.
  if (drive_number(letter) != plat_getdrive()) return nullptr;
  char buf[4096];
  if (plat_getcwd(buf, sizeof buf) != 0) return nullptr;
  return copy_text(buf, std::strlen(buf));
}

int drv_index(int letter) {
  if (letter == 0) return plat_getdrive() - 1;
  return ct_toupper(letter) - 'A';
}

int drv_of(const char *) { return 0; }

int drv_type(int letter) {
  int drive = drive_number(letter);
  if (drive == 0) return -1;
  // A reference into the cache, so the assignments below store the answer. Absent drives are
  // stored as -1, not 0, and are therefore not queried again.
  int8_t &cached = drive_kinds[drive - 1];
  if (cached == 0) {
    switch (plat_drive_kind(drive)) {
      case PLAT_DRIVE_FIXED:
      case PLAT_DRIVE_REMOVABLE: cached = 1; break;
      case PLAT_DRIVE_REMOTE: cached = 2; break;
      default: cached = -1; break;
    }
  }
  return cached;
}

int drv_is_net(int letter) { return drv_type(letter) == 2 ? 1 : 0; }

int isremov(int letter) {
  int drive = drive_number(letter);
  if (drive == 0) return 1;
  // Asks the platform on every call instead of using the cache of drv_type, which folds fixed and
  // removable drives into one kind and could not answer this.
  int kind = plat_drive_kind(drive);
  return kind == PLAT_DRIVE_FIXED || kind == PLAT_DRIVE_REMOTE ? 0 : 1;
}

int dir_first(const char *pattern, unsigned attr, FindRecord *f) {
  return take_found(plat_findfirst(pattern, attr, &f->search), f);
}

int dir_next(FindRecord *f) {
  return take_found(plat_findnext(&f->search), f);
}

int dir_scan(const char *dir, unsigned attr, FindRecord *f) {
  // The name doubles as the search state. take_found empties it at the end, so calling again after
  // a result of 1 starts a new search; the caller must not alter the name between steps.
  if (f->name[0] != 0) return dir_next(f);
  char *pattern = bld_fnam(dir, "*.*", nullptr);
  if (pattern == nullptr) return -1;
  int r = dir_first(pattern, attr, f);
  mem_free(pattern);
  return r;
}

FileNameNode *expand(const char *pattern, int keep_dir) {
  if (pattern == nullptr) return nullptr;
  size_t dir_len = keep_dir ? rootloc(pattern) : 0;
  FileNameNode *head = nullptr;
  // tail points at the link to fill next, first head and then the last node's next, so nodes are
  // appended in search order without a special case for the first.
  FileNameNode **tail = &head;
  PlatFind f;
  for (int r = plat_findfirst(pattern, PLAT_A_NORMAL, &f); r == 0; r = plat_findnext(&f)) {
    size_t name_len = std::strlen(f.name);
    // One block holds the link, the directory prefix, the name and its terminator. With a prefix
    // of 4 bytes and the name "a.c", that is the node size plus 4 + 3 + 1.
    auto *node = static_cast<FileNameNode *>(mem_alloc(sizeof(FileNameNode) + dir_len + name_len + 1));
    if (node == nullptr) {  // a partial list would pass for the whole answer
      while (head != nullptr) {
        // The link is read before the node is freed, because it lives inside that block.
        FileNameNode *next = head->next;
        mem_free(head);
        head = next;
      }
      plat_findclose(&f);
      return nullptr;
    }
    node->next = nullptr;
    std::memcpy(node->name, pattern, dir_len);
    std::memcpy(node->name + dir_len, f.name, name_len + 1);
    *tail = node;
    tail = &node->next;
  }
  plat_findclose(&f);
  return head;
}

// ---- files -------------------------------------------------------------------------------------

int exists(const char *path) { return plat_file_kind(path) != 0 ? 1 : 0; }

int is_dir(const char *path) {
  if (path == nullptr) return 0;
  size_t n = std::strlen(path);
  // The empty path and the root count as directories without asking the system.
  if (n == 0 || (n == 1 && path[0] == '/')) return 1;
  std::string p(path, n);
  // One trailing separator is ignored, unless it is the trail byte of a double-byte character.
  if (p.back() == '/' && !(p.size() >= 2 && ct_is_lead(p[p.size() - 2]))) p.pop_back();
  if (p.empty()) return 1;
  return plat_file_kind(p.c_str()) == 2 ? 1 : 0;
}

int getmod(const char *path) {
  if (path == nullptr || *path == 0) return -1;
  return plat_file_attr(path);
}

int setmod(const char *path, int attr) {
  if (path == nullptr || *path == 0) return -1;
  // Only the read-only bit of attr has an effect; the other attribute bits are ignored.
  return plat_file_set_rdonly(path, (attr & PLAT_A_RDONLY) != 0);
}

int priv_get(const char *path, uint16_t *mode) {
  int attr = getmod(path);
  if (attr == -1) return -1;
  *mode = (attr & PLAT_A_RDONLY) ? 0x550 : 0xFF0;
  return 0;
}

int priv_set(const char *path, uint16_t mode) {
  int attr = getmod(path);
  if (attr == -1) return -1;
  // Starts from the present attributes and changes just the read-only bit. Mode 0xFF0 contains
  // 0x20 and makes the file writable; 0x550 lacks it and makes the file read-only.
  attr = (mode & 0x20) ? (attr & ~PLAT_A_RDONLY) : (attr | PLAT_A_RDONLY);
  return setmod(path, attr);
}

int priv_change(const char *path, uint16_t set, uint16_t clear) {
  uint16_t mode;
  if (priv_get(path, &mode) != 0) return -1;
  // Bits outside 0x330 are dropped, so requests about other permissions neither fail nor cause a
  // write.
  set &= 0x330;
  clear &= 0x330;
  // The file is touched only if a requested bit is missing or a bit to clear is present. Clearing
  // 0x20 from 0xFF0 gives 0xFD0, which priv_set turns into read-only; setting 0x20 on 0x550 gives
  // 0x570, which makes it writable. If both ask for 0x20, clearing wins.
  if ((mode & set) != set || (mode & clear) != 0)
    return priv_set(path, static_cast<uint16_t>((mode | set) & ~(clear & 0x30)));
  return 0;
}

int priv_get_owner(const char *, long *) { return -1; }

int priv_set_owner(const char *, long, long) { return -1; }

char *findf_dir(const char *dir, const char *name, const char *exts) {
  if (name == nullptr) return nullptr;
  // An extension list is used whenever one is given, even if the name already has an extension.
  // Without a list, a name lacking an extension gets one pass with an empty extension.
  if (!has_ext(name) || exts != nullptr) {
    const char *list = exts ? exts : "";
    for (;;) {
      const char *end = std::strchr(list, ';');
      // An item ends at the next ';' or at the end of the string. For "exe;com" the first pass
      // takes 3 characters, and the second starts after the ';' and is the last.
      size_t len = end ? static_cast<size_t>(end - list) : std::strlen(list);
      char *ext = copy_text(list, len);
      if (ext == nullptr) return nullptr;
      char *cand = bld_fnam(dir, name, ext);
      mem_free(ext);
      if (cand == nullptr) return nullptr;
      // The first existing candidate wins, so list order is priority. The path goes to the caller,
      // who frees it; failed candidates are freed here.
      if (exists(cand)) return cand;
      mem_free(cand);
      if (end == nullptr) return nullptr;
      list = end + 1;
    }
  }
  char *cand = bld_fnam(dir, name, nullptr);
  if (cand != nullptr && exists(cand)) return cand;
  mem_free(cand);
  return nullptr;
}

char *findf(const char *name, const char *dirs, const char *exts) {
  // The name is tried without a directory before the list is looked at, so such a match takes
  // precedence over every listed directory.
  char *found = findf_dir(nullptr, name, exts);
  if (found != nullptr || dirs == nullptr) return found;
  const char *list = dirs;
  for (;;) {
    const char *end = std::strchr(list, ';');
    size_t len = end ? static_cast<size_t>(end - list) : std::strlen(list);
    char *dir = copy_text(list, len);
    if (dir == nullptr) return nullptr;
    found = findf_dir(dir, name, exts);
    mem_free(dir);
    // Stops at the first match or after the last item, where found is null and reports the
    // failure.
    if (found != nullptr || end == nullptr) return found;
    list = end + 1;
  }
}

int fcopy(const char *src, int src_handle, const char *dst, int dst_handle, int16_t *status,
          FcopyProgress progress) {
  constexpr size_t kBufSize = 4096;
  int16_t st = 0;
  bool own_src = false, own_dst = false;
  char *buf = static_cast<char *>(mem_alloc(kBufSize));
  if (buf == nullptr) {
    st = 3;
  } else {
    // A handle of -1 asks for the file to be opened by name. A handle passed in is used from its
    // current position and stays open afterwards; the own_ flags record which ones must be closed
    // here.
    if (src_handle == -1) {
      src_handle = plat_file_open_read(src);
      own_src = src_handle != -1;
      if (src_handle == -1) st = 1;
    }
    if (st == 0 && dst_handle == -1) {
      dst_handle = plat_file_create(dst);
      own_dst = dst_handle != -1;
      if (dst_handle == -1) st = 2;
    }
    while (st == 0) {
      long n = plat_file_read(src_handle, buf, kBufSize);
      if (n < 0) {
        st = 3;
        break;
      }
      // End of input. An empty source thus yields an empty destination with status 0 and no
      // progress calls.
      if (n == 0) break;
      if (progress) progress(src, src_handle, dst, dst_handle);
      // A short write counts as an error just like a failed one, and is not retried.
      if (plat_file_write(dst_handle, buf, static_cast<size_t>(n)) != n) {
        st = 4;
        break;
      }
      if (progress) progress(src, src_handle, dst, dst_handle);
    }
  }
  if (own_src) plat_file_close(src_handle);
  // Closing can reveal a delayed write error, so it turns a successful copy into status 4. The
  // close comes before the st test so that it happens even after an earlier error, whose status is
  // then kept.
  if (own_dst && plat_file_close(dst_handle) != 0 && st == 0) st = 4;
  mem_free(buf);
  if (status) *status = st;
  return st;
}

int fcopy_names(const char *src, const char *dst, int16_t *status) {
  return fcopy(src, -1, dst, -1, status, nullptr);
}

int fsize(const char *, int handle, long length) {
  // The path is not used; the open handle alone selects the file.
  return ChangeFileSize(handle, length) == 0 ? handle : -1;
}

namespace {

// Executable header fields.
constexpr long kNewHeaderOffset = 0x3C;  // 32-bit offset of the new header in an MZ file
constexpr long kNeTargetSystem = 0x36;   // NE header: target operating system
constexpr long kNeAppFlags = 0x0D;       // NE header: application flags
constexpr int kNeTargetOs2 = 1;
constexpr int kNeTargetWindows = 2;

// Reads n bytes at the offset: true when they were all there.
bool read_at(int fd, long offset, unsigned char *out, size_t n) {
  if (plat_file_seek(fd, offset) != 0) return false;
  size_t done = 0;
  while (done < n) {
    // A read may deliver fewer bytes than asked, so the loop continues until n have arrived. End
    // of file or an error before that gives false.
    long r = plat_file_read(fd, out + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int exe_type(const char *path) {
  int fd = plat_file_open_read(path);
  if (fd == -1) return 0;
  unsigned char sig[4];
  // kind always holds the best answer so far, so a failed read further on leaves the more general
  // kind standing. A file shorter than two bytes stays at 1.
  int kind = 1;
  if (read_at(fd, 0, sig, 2)) {
    if (sig[0] == 'M' && sig[1] == 'Z') {
      kind = 2;
      unsigned char off[4], ne[2], b;
      if (read_at(fd, kNewHeaderOffset, off, 4)) {
        // The MZ header stores where the newer header begins. With 0x80 there, the signature is
        // read at 0x80 and the NE target system at 0xB6.
        long hdr = static_cast<long>(intel_get32(off));
        if (read_at(fd, hdr, ne, 2)) {
          if (ne[0] == 'L' && ne[1] == 'X') {
            kind = 7;
          } else if (ne[0] == 'P' && ne[1] == 'E') {
            kind = 8;
          } else if (ne[0] == 'N' && ne[1] == 'E' && read_at(fd, hdr + kNeTargetSystem, &b, 1)) {
            if (b == kNeTargetWindows) {
              kind = 3;
            } else if (b == kNeTargetOs2) {
              kind = 4;
              if (read_at(fd, hdr + kNeAppFlags, &b, 1)) {
                // The low two flag bits split the OS/2 kinds: both set gives 6, only bit 2 gives
                // 5, and otherwise 4 remains. The test for both must come first, since 3 would
                // also pass the test for bit 2.
                if ((b & 3) == 3)
                  kind = 6;
                else if (b & 2)
                  kind = 5;
              }
            }
          }
        }
      }
    } else if (sig[0] == '#' && sig[1] == '!') {
      kind = 3;  // a script: Linux starts it directly
    } else if (sig[0] == 0x7F && sig[1] == 'E' && read_at(fd, 2, sig + 2, 2) && sig[2] == 'L' &&
               sig[3] == 'F') {
      kind = 3;  // an ELF program: started directly
    }
  }
  plat_file_close(fd);
  return kind;
}
