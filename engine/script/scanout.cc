// Dependency lines of the scanner's result and the rewrite of a build script's update block
// (scanout.h).
#include "engine/script/scanout.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <vector>

#include "engine/base/dllio.h"
#include "engine/base/globalset.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/output.h"
#include "engine/script/scandeps.h"

namespace {

// Turns the scanner's result into dependency lines, sent to the output stream or into the update
// block of a build script, as ctx->scan_output decides in INSERT_MAKE. For a script,
// UpdateBuildScript reads the old text, UpdateScriptText builds the whole new text in memory
// around the lines from WriteDependencyLines, and a temporary file with it is renamed over the
// script. A failed read, write or rename ends in cannot_update with the old script still in place.
constexpr int kMaxColumn = 78;
constexpr char kBegin[] = "#UPDATE#";
constexpr char kEnd[] = "#ENDUPDATE#";
constexpr char kCtrlZ = 26;

// Callers keep at below text.size(), since the unsigned subtraction would wrap beyond it. They
// pass line starts, so an indented marker is not found, while "#update#x" is.
bool starts_with_nocase(const std::string &text, size_t at, const char *marker) {
  size_t n = std::strlen(marker);
  return text.size() - at >= n && strncasecmp(text.c_str() + at, marker, n) == 0;
}

// The line end of the script's first line; LF when it has none.
const char *line_end_of(const std::string &text) {
  // The nl > 0 test keeps text[nl - 1] in range when the script opens with an empty line.
  size_t nl = text.find('\n');
  return nl != std::string::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Where the line that starts at pos ends, its line end included.
size_t next_line(const std::string &text, size_t pos) {
  size_t nl = text.find('\n', pos);
  return nl == std::string::npos ? text.size() : nl + 1;
}

bool read_file(const char *name, std::string *out) {
  FILE *f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread gives 0 both at the end of the file and on an error; without ferror a half-read script
  // would pass as whole.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

[[noreturn]] void cannot_update(GlobalSymTab *ctx, const char *script) {
  _CRASH(ctx, 5, MSGCAT_GETS(1, 332, "Can't update build script \"%s\""), script);
  MK_EXIT(ctx, 5);
}

}  // namespace

void WriteDependencyLines(GlobalSymTab *ctx, VList *result, const char *eol, std::string *out) {
  bool brackets = QUERYGLOBALSETTING(ctx, GS_DEPSOURCES) != 0;
  // Record data lives in the list's shared read buffer: take each record before its names.
  std::vector<std::pair<VList, std::string>> records;
  VListNode node{};
  for (void *d = vl_first(result, &node); d != nullptr; d = vl_next(result, &node)) {
    VList deps{};
    std::string target;
    if (ScanResultRecord(result, &node, &deps, &target)) records.emplace_back(deps, target);
  }
  for (auto &[deps, target] : records) {
    if (vl_is_empty(&deps)) continue;
    *out += target + ":\t";
    if (brackets) *out += "[";
    // Counts the target, its colon and a tab of eight columns. For "a.obj" c starts at 14: a first
    // name of 63 characters gives 63 + 14 + 1 = 78 and stays, one of 64 is moved to a new line.
    size_t c = target.size() + 9;
    VListNode dn{};
    bool first = true;
    for (void *d = vl_first(&deps, &dn); d != nullptr; d = vl_next(&deps, &dn)) {
      std::string name = static_cast<const char *>(d);
      size_t n = name.size();
      if (!first) *out += " ";
      first = false;
      if (n + c + 1 > kMaxColumn) {
        *out += std::string("\\") + eol + "\t\t" + name;
        c = n + 17;
      } else {
        *out += name;
        c += n + 1;
      }
    }
    if (brackets) *out += "]";
    *out += eol;
  }
}

std::string UpdateScriptText(GlobalSymTab *ctx, const std::string &old, bool existed,
                             VList *result) {
  const char *eol = existed ? line_end_of(old) : "\n";
  std::string block;
  WriteDependencyLines(ctx, result, eol, &block);
  // The block brings its own end marker but no begin marker, which is kept from the old text or
  // added in front.
  block += std::string(kEnd) + eol;
  size_t begin = std::string::npos;
  for (size_t pos = 0; pos < old.size(); pos = next_line(old, pos))
    if (starts_with_nocase(old, pos, kBegin)) {
      begin = pos;
      break;
    }
  if (begin == std::string::npos) {
    // Without a Ctrl-Z, end is npos and the whole text is kept. An existing script gets a line end
    // even after a complete last line, so "a\n" is followed by an empty line before the marker.
    size_t end = old.find(kCtrlZ);
    std::string text = old.substr(0, end);
    if (existed) text += eol;
    return text + kBegin + eol + block;
  }
  size_t after = next_line(old, begin);
  std::string text = old.substr(0, after);
  if (after == old.size() && (text.empty() || text.back() != '\n')) text += eol;
  for (size_t pos = after; pos < old.size(); pos = next_line(old, pos)) {
    if (!starts_with_nocase(old, pos, kEnd)) continue;
    std::string tail = old.substr(next_line(old, pos));
    if (!tail.empty() && tail.back() != '\n' && tail.find(kCtrlZ) == std::string::npos)
      tail += eol;
    return text + block + tail;
  }
  return text + block;
}

void UpdateBuildScript(GlobalSymTab *ctx, VList *result, const char *script) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string old;
  bool existed = fs::exists(script, ec);
  if (existed && !read_file(script, &old)) cannot_update(ctx, script);
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 547, "%s build script \"%s\".\n"),
             existed ? MSGCAT_GETS(1, 548, "Updating") : MSGCAT_GETS(1, 549, "Creating"), script);
  std::string text = UpdateScriptText(ctx, old, existed, result);
  // The script itself is replaced, also when it is reached through a symbolic link.
  fs::path target = existed ? fs::canonical(script, ec) : fs::path(script);
  if (ec) target = script;
  std::string temp;
  FILE *f = nullptr;
  // Mode "x" fails on an existing file, so the tries from .000$$$ to .999$$$ overwrite nothing.
  // Building on the target's path keeps both files in one directory for the rename.
  for (int k = 0; k < 1000 && f == nullptr; ++k) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d$$$", k);
    temp = target.string() + suffix;
    f = std::fopen(temp.c_str(), "wbx");
  }
  if (f == nullptr) cannot_update(ctx, script);
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 550, "Creating temporary file \"%s\".\n"), temp.c_str());
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands left of && so that it runs even after a failed write; the same order makes
  // sure the stream is closed.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && existed) {
    fs::perms mode = fs::status(target, ec).permissions();
    if (!ec) fs::permissions(temp, mode, ec);
  }
  // After a failed write the rename is not tried. The temporary file is removed first because
  // cannot_update does not return.
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
    std::remove(temp.c_str());
    cannot_update(ctx, script);
  }
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 551, "Done %s build script \"%s\".\n"),
             existed ? "updating" : "creating", script);
}

extern "C" void INSERT_MAKE(GlobalSymTab *ctx, VList *result) {
  if (ctx->scan_output != nullptr) {
    UpdateBuildScript(ctx, result, ctx->scan_output);
    return;
  }
  std::string text;
  WriteDependencyLines(ctx, result, "\n", &text);
  int opened = 0;
  FILE *out = GetOutputStream(ctx, 1, &opened);
  if (out == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  if (opened) std::fclose(out);
}
