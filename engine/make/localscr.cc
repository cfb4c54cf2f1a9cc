// Here-documents at run time: naming their files, writing (or listing) the blocks and
// registering the files for removal at the end of the build.
#include "engine/make/localscr.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/make/intcmd.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkfile.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/sidefx.h"
#include "engine/script/heredoc.h"
#include "engine/script/symtab.h"

namespace {

// Files made here with a fresh name, still open until their block is written: the descriptor
// and the name, so that an exit in between can close and remove them after the records are gone.
struct Pending {
  int fd;
  std::string name;
};
// An entry lives from the moment PutLocalScriptNames creates a file until its block is written,
// until close_pending drops it, or until ReleaseLocalScriptFiles runs. The key is the address of
// the script node, so the entry must go before that node does.
std::map<const LocalScript *, Pending> g_open;

struct MemFree {
  void operator()(void *p) const { mem_free(p); }
};

// Null from the expansion becomes an empty string, and the allocated result is freed here, so
// callers deal with std::string alone.
std::string expand(GlobalSymTab *ctx, const std::string &text, const SpecialMacros *sp) {
  char *e = ExpandMacrosFor(ctx, text.c_str(), 1, sp);
  std::string out = e != nullptr ? e : "";
  mem_free(e);
  return out;
}

// A fresh file from the pattern, created exclusively; its descriptor in *fd.
std::string create_fresh(GlobalSymTab *ctx, const std::string &pattern, int *fd) {
  std::string name;
  *fd = CreateTempFile(ctx, pattern.c_str(), &name);
  if (*fd < 0) _CRASH(ctx, 6, MSGCAT_GETS(1, 0, "can't open %s"), name.c_str());
  return name;
}

// The dependents a block line iterates over: both lists advance together.
struct Pass {
  NameListNode *newer;
  NameListNode *all;
};

// Declared ahead because write_record and write_list call each other for nested blocks.
void write_list(GlobalSymTab *ctx, VList *lines, FILE *out, const SpecialMacros *sp);

// A null out means listing: the line goes to the message output instead of a file. Both paths
// yield to the build after the line, so a long block does not hold it up.
void put_line(GlobalSymTab *ctx, FILE *out, const std::string &text) {
  if (out != nullptr) std::fprintf(out, "%s\n", text.c_str());
  else ShowMessage(ctx, "%s\n", text.c_str());
  BuildYield(ctx);
}

// Strips a leading "!" or "(Iterate)"; true when there was one.
bool iterated_line(std::string *text) {
  if (!text->empty() && (*text)[0] == '!') {
    text->erase(0, 1);
    return true;
  }
  if (strncasecmp(text->c_str(), "(Iterate)", 9) == 0) {
    text->erase(0, 9);
    return true;
  }
  return false;
}

// The earliest reference in the line decides which list drives the iteration: 0 for the newer
// dependents, 1 for all of them. In "copy $? $**" the "$?" at index 5 sets best to 5, so "$**" at
// index 8 is not considered and the answer is 0. A line with no reference also gives 0.
int all_mode(const std::string &text) {
  struct Ref {
    const char *text;
    int all;
  };
  constexpr Ref refs[] = {{"$?", 0}, {"$(_newsources)", 0}, {"$**", 1}, {"$(_sources)", 1}};
  size_t best = std::string::npos;
  int mode = 0;
  for (const Ref &r : refs) {
    size_t n = std::strlen(r.text);
    for (size_t k = 0; k + n <= text.size() && k < best; ++k)
      if (strncasecmp(text.c_str() + k, r.text, n) == 0) {
        best = k;
        mode = r.all;
        break;
      }
  }
  return mode;
}

// Handles one record in one of four ways: a %ForEach body repeated per item, a group repeated per
// dependent, a single line repeated per dependent, or a plain line expanded once.
void write_record(GlobalSymTab *ctx, OpLine *rec, FILE *out, const SpecialMacros *sp) {
  const char *t = OpLineText(rec);
  std::string text = t != nullptr ? t : "";
  bool group = (rec->flags & OP_GROUP) != 0, foreach = (rec->flags & OP_FOREACH) != 0;
  if (foreach) {
    ForEachState st;
    // When the loop has no first item, nothing of the nested block is written.
    if (!StartForEach(ctx, text.c_str(), sp, &st)) return;
    do {
      write_list(ctx, &rec->nested, out, sp);
    } while (NextForEach(ctx, &st));
    return;
  }
  bool iterate = iterated_line(&text);
  if (!group && !iterate) {
    put_line(ctx, out, expand(ctx, text, sp));
    return;
  }
  std::string mode_text = text;
  // A group takes its mode from its first nested line alone; references in later lines do not
  // change which list is walked. An empty group keeps its own text for this test.
  if (group) {
    VListNode node{};
    auto *first = static_cast<OpLine *>(vl_first(&rec->nested, &node));
    if (first != nullptr) {
      std::unique_ptr<OpLine, MemFree> copy(CopyOpLine(first));
      const char *ft = OpLineText(copy.get());
      mode_text = ft != nullptr ? ft : "";
    }
  }
  int all = all_mode(mode_text);
  Pass pass{sp->newer_list, sp->all_list};
  if (pass.newer == nullptr && pass.all == nullptr) return;
  // Works on a copy so that the caller's current dependents are unchanged for the records that
  // follow.
  SpecialMacros cur = *sp;
  // The chosen list sets the number of passes, and the other one may run out earlier. With newer =
  // a.c and all = a.c, b.c in mode 1, the second pass has cur.all = "b.c" and cur.newer = "".
  while ((all ? pass.all : pass.newer) != nullptr) {
    cur.newer = pass.newer != nullptr ? pass.newer->text : const_cast<char *>("");
    cur.all = pass.all != nullptr ? pass.all->text : const_cast<char *>("");
    if (group) write_list(ctx, &rec->nested, out, &cur);
    else put_line(ctx, out, expand(ctx, text, &cur));
    if (pass.newer != nullptr) pass.newer = pass.newer->next;
    if (pass.all != nullptr) pass.all = pass.all->next;
  }
}

void write_list(GlobalSymTab *ctx, VList *lines, FILE *out, const SpecialMacros *sp) {
  VListNode node{};
  for (void *data = vl_first(lines, &node); data != nullptr; data = vl_next(lines, &node)) {
    std::unique_ptr<OpLine, MemFree> rec(CopyOpLine(static_cast<OpLine *>(data)));
    write_record(ctx, rec.get(), out, sp);
  }
}

void register_removal(GlobalSymTab *ctx, const LocalScript *s) {
  // A keep value of 2 removes the file whatever the setting, 0 leaves the decision to GS_KEEPTEMP,
  // and other values keep the file.
  bool remove = s->keep == 2 || (s->keep == 0 && !QUERYGLOBALSETTING(ctx, GS_KEEPTEMP));
  if (!remove) return;
  char *full = full_path(s->used);
  std::string path = full != nullptr ? full : s->used;
  mem_free(full);
  // A slave reports the removal as a side effect line, such as ".RemoveOnExit /tmp/a.tmp", while
  // other roles enter the path in their own symbol table under kind 17.
  if (ctx->role == ROLE_SLAVE) RecordSideEffect(ctx, (".RemoveOnExit " + path).c_str());
  else defsym(ctx, path.c_str(), 17);
}

void close_pending(const LocalScript *s) {
  auto it = g_open.find(s);
  if (it == g_open.end()) return;
  ::close(it->second.fd);
  ::unlink(it->second.name.c_str());
  g_open.erase(it);
}

}  // namespace

// Builds the command piece by piece: the text before the first marker, then for each script its
// file name and the text that follows it. "link @" with the name lis_1.tmp and the tail " /v"
// gives "link @lis_1.tmp /v", which is then expanded as a whole.
void PutLocalScriptNames(GlobalSymTab *ctx, const SpecialMacros *sp, OpLine *rec,
                         std::string *text) {
  std::string out = *text;
  for (auto *s = static_cast<LocalScript *>(rec->scripts); s != nullptr; s = s->next) {
    // Naming the same record again drops the file left from the earlier call, which would
    // otherwise lose its map entry and stay open.
    close_pending(s);
    std::string name = s->name != nullptr ? expand(ctx, s->name, sp) : std::string();
    std::string used;
    if (!name.empty()) {
      used = name;
    } else {
      std::string pattern = ctx->lis_pattern != nullptr ? ctx->lis_pattern : "lis_%04x.tmp";
      std::string probe;
      // Only the result of this trial matters; probe itself is not used. Failure means that the
      // pattern cannot produce numbered names.
      if (FormatTempPattern(pattern, 0, &probe)) {
        int fd = -1;
        used = create_fresh(ctx, pattern, &fd);
        g_open[s] = Pending{fd, used};
      } else {
        used = pattern;  // a fixed name: replaced like a name the user gives
      }
    }
    mem_free(s->used);
    // WriteLocalScripts finds its file through this copy, so the names must be put before the
    // blocks are written.
    s->used = mem_strdup(used.c_str());
    out += used;
    out += s->text != nullptr ? s->text : "";
  }
  *text = expand(ctx, out, sp);
}

void WriteLocalScripts(GlobalSymTab *ctx, OpLine *rec, int list_only, const SpecialMacros *sp) {
  for (auto *s = static_cast<LocalScript *>(rec->scripts); s != nullptr; s = s->next) {
    if (s->used == nullptr) continue;
    if (list_only) {
      // A listing writes no file, so one already created for the name is closed and removed first.
      close_pending(s);
      ShowMessage(ctx, MSGCAT_GETS(1, 36, "-- Contents of %s:\n"), s->used);
      write_list(ctx, &s->lines, nullptr, sp);
      ShowMessage(ctx, MSGCAT_GETS(1, 37, "-- End of %s:\n"), s->used);
      continue;
    }
    int fd = -1;
    auto it = g_open.find(s);
    if (it != g_open.end()) {
      fd = it->second.fd;
      // From here this function owns the descriptor. Leaving the entry in place would let
      // ReleaseLocalScriptFiles close and unlink a file that is already written.
      g_open.erase(it);
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        fd = -1;
      }
    } else {
      ::unlink(s->used);
      // With the old file unlinked, O_EXCL makes the open fail if something else has taken the
      // name in the meantime, instead of writing into it.
      fd = ::open(s->used, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    FILE *out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
      // A failed fdopen does not take over the descriptor, so it has to be closed separately.
      if (fd >= 0) ::close(fd);
      _CRASH(ctx, 6, MSGCAT_GETS(1, 0, "can't open %s"), s->used);
      return;
    }
    try {
      write_list(ctx, &s->lines, out, sp);
    } catch (...) {
      std::fclose(out);
      throw;
    }
    // The error flag must be read while the stream still exists. fclose flushes the last buffer,
    // so its own result is needed as well to catch a late write failure.
    bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed)
      _CRASH(ctx, 6, MSGCAT_GETS(1, 19, "error on closing %s"), s->used);
    register_removal(ctx, s);
  }
}

void ReleaseLocalScriptFiles() {
  for (auto &p : g_open) {
    ::close(p.second.fd);
    ::unlink(p.second.name.c_str());
  }
  // Emptying the map makes a second call do nothing.
  g_open.clear();
}
