// Copybooks. Include statements are not processed yet: every word is an ordinary token and no
// member is ever opened. The member table and the source directory with its copies serve the
// end of a source that has no Program (a copybook loaded on its own).
#include "cobcopy.h"

#include <cstring>
#include <string>

#include "cobolst1.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_ftime.h"
#include "platform/plat_rafile.h"
#include "repository/access.h"
#include "repository/loader.h"
#include "repository/ztr.h"
#include "runtime/kpmsg.h"

namespace {

constexpr int16_t kMsgCannotOpen = 633;
constexpr int16_t kMsgCopyFailed = 609;
constexpr int kParameterBytes = 51;
KP_TREE members = nullptr;

// Size and modification time of a file; false when it cannot be examined.
bool file_times(const char *path, uint64_t *size, time_t *mtime) {
  if (plat_file_kind(path) != 1) return false;
  PlatFind f;
  if (plat_findfirst(path, 0, &f) != 0) return false;
  *size = f.size;
  *mtime = f.mtime;
  plat_findclose(&f);
  return true;
}

// A plain file name: no directory part, not "." or "..".
bool plain_name(const char *name) {
  return name && *name && !strpbrk(name, "/\\:") && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

int16_t cobcopy_include_word(const char *, int16_t, bool) { return 0; }
bool cobcopy_take_text(StatementText *) { return false; }
int16_t cobcopy_in_member() { return 0; }
int16_t copy10lx_next_token() { return -1; }
int16_t p_copy10_action(void *, int16_t) { return 0; }
int16_t cobolst1_include(const char *) { return 1; }
int16_t cobolst1_replacing(int16_t, KP_SYMBOL *) { return 1; }

int16_t cobolst1_member_enter(const char *base_name, uint32_t source, uint8_t division, uint8_t existed) {
  if (!base_name) return 0;
  if (!members) members = kp_tinit();
  if (!members) return 0;
  if (KP_TNODE *n = kp_tfind(members, base_name)) {
    auto *e = static_cast<MemberEntry *>(n->data);
    if (e->occurrences < 255) ++e->occurrences;
    return 1;
  }
  MemberEntry e{source, 1, division, 0, existed};
  return kp_tstore(members, base_name, &e, sizeof e, 0) ? 1 : 0;
}

KP_TREE cobolst1_member_table() { return members; }

void cobolst1_member_reset() {
  if (members) kp_tdestroy(members);
  members = nullptr;
}

char *cobolst1_source_path(char *buf, int size) {
  if (!buf || size < 3) return nullptr;
  strcpy(buf, "./");
  char value[kParameterBytes + 1] = {};
  if (!cob.session || !cob.session->admin ||
      !db_find(cob.session->admin, AdminModel.GlobalParameter, "SOURCEPATH", value, kParameterBytes))
    return nullptr;
  value[kParameterBytes] = '\0';
  std::string dir(value, strcspn(value, ";"));
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.empty()) return nullptr;
  dir += '/';
  if (static_cast<int>(dir.size()) >= size) return nullptr;
  strcpy(buf, dir.c_str());
  return buf;
}

int16_t cobolst1_copy_source(const char *file, const char *directory) {
  // Only a plain file name is copied: a name from a source must not reach outside either directory.
  if (!plain_name(file) || !directory) return 0;
  std::string from = std::string(loader_source_dir) + file;
  std::string to = std::string(directory) + file;
  uint64_t size_from, size_to;
  time_t time_from, time_to;
  if (!file_times(from.c_str(), &size_from, &time_from)) return 0;
  bool have_copy = file_times(to.c_str(), &size_to, &time_to);
  // Size and modification time decide: Linux changes access and status times on every read.
  if (have_copy && size_to == size_from && time_to == time_from) return 0;
  int h = plat_file_open_read(from.c_str());
  if (h < 0) return 0;
  plat_file_close(h);
  cobolst1_copy_file(from.c_str(), to.c_str());
  return 1;
}

int16_t cobolst1_copy_file(const char *from, const char *to) {
  if (!from || !to) return 0;
  int in = plat_file_open_read(from);
  if (in < 0) {
    kp_msg(nullptr, 0, kMsgCannotOpen, 7, from);
    return 0;
  }
  int out = plat_file_create(to);
  if (out < 0) {
    kp_msg(nullptr, 0, kMsgCannotOpen, 7, to);
    plat_file_close(in);
    return 0;
  }
  char buf[2048];
  bool ok = true;
  for (;;) {
    long got = plat_file_read(in, buf, sizeof buf);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got > 0 && plat_file_write(out, buf, static_cast<size_t>(got)) != got) {
      ok = false;
      break;
    }
    if (got < static_cast<long>(sizeof buf)) break;
  }
  plat_file_close(in);
  if (plat_file_close(out) != 0) ok = false;
  if (!ok) {
    // A partial copy would later pass for a current one.
    plat_ra_remove(to);
    kp_msg(nullptr, 0, kMsgCopyFailed, 7, to);
    return 0;
  }
  time_t t;
  if (plat_file_mtime(from, &t) != 0 || plat_file_set_mtime(to, t) != 0) return 0;
  return 1;
}
