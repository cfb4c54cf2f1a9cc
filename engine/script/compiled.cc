// Compiled build scripts: writing the script block behind a program copy and finding it again.
#include "engine/script/compiled.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "platform/plat_file.h"

namespace {

// Builds a runnable copy of a program with script text appended, and later extracts that text into
// a temporary stream. OPENCOMPILEDMAKEFILE copies the program and writes the leading tag, script
// lines then go to ctx->compiled_stream, and CLOSECOMPILEDMAKEFILE uses the offset from the open
// call to finish the block. SeekCompiledScript walks the same layout backwards from the end of the
// file. The writing side reports errors through CompiledScriptError and carries on without a
// return after it, so that call must not come back.
constexpr char kTag[] = "RK40";
constexpr size_t kTagSize = 4;
constexpr char kSignature[] = "QarnTrevaloner";
constexpr char kCompiledMark[] = "Compiled_Build";
constexpr size_t kSignatureSize = sizeof kSignature - 1;
// Equal sizes (14 characters and the NUL) let the mark overwrite the signature in place, so no
// offset or block length moves.
static_assert(sizeof kSignature == sizeof kCompiledMark);

// Block trailer: the tag and the u32 length, 8 bytes at the block's end.
constexpr long kTrailerSize = 8;
// The smallest block: both tags and the length.
constexpr long kMinBlock = 12;

void put_u32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get_u32(const unsigned char *p) {
  // Each byte is widened before the shift, because a top byte of 128 or more shifted by 24 would
  // overflow an int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_at(FILE *f, long pos, void *buf, size_t n) {
  return std::fseek(f, pos, SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

// Overwrites every signature in the file with the compiled mark; the size stays the same.
bool replace_signatures(const char *name) {
  FILE *f = std::fopen(name, "r+b");
  if (f == nullptr) return false;
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool ok = true;
  for (size_t pos = bytes.find(kSignature, 0, kSignatureSize); pos != std::string::npos;
       pos = bytes.find(kSignature, pos + kSignatureSize, kSignatureSize)) {
    // The search runs on the copy in memory, so these writes cannot disturb it. The seek is also
    // what allows an update stream to switch from reading to writing.
    ok = ok && std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0 &&
         std::fwrite(kCompiledMark, 1, kSignatureSize, f) == kSignatureSize;
  }
  // fclose comes first in the test so that the file is closed even after a failed write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void CompiledScriptError(GlobalSymTab *ctx, int status, const char *source,
                         const char *destination) {
  char text[256];
  switch (status) {
    case 1:
      std::snprintf(text, sizeof text, MSGCAT_GETS(1, 438, "Could not open \"%s\""), source);
      break;
    case 2:
      std::snprintf(text, sizeof text, MSGCAT_GETS(1, 438, "Could not open \"%s\""), destination);
      break;
    case 3:
      std::snprintf(text, sizeof text, MSGCAT_GETS(1, 439, "Error reading \"%s\""), source);
      break;
    case 4:
      std::snprintf(text, sizeof text, MSGCAT_GETS(1, 440, "Error writing \"%s\""), destination);
      break;
    default:
      std::snprintf(text, sizeof text,
                    MSGCAT_GETS(1, 435, "Unexpected error creating compiled script (error=%d)"),
                    status);
  }
  // The finished text goes in as an argument, so a percent sign in a file name is not taken as a
  // format.
  _CRASH(ctx, 5, "%s", text);
  MK_EXIT(ctx, 5);
}

FILE *OPENCOMPILEDMAKEFILE(GlobalSymTab *ctx, const char *program, const char *output,
                           uint32_t *block_start) {
  int16_t status = 0;
  // A copy that fails without setting a status is reported as 5, which selects the default
  // message.
  if (fcopy_names(program, output, &status) != 0 || status != 0)
    CompiledScriptError(ctx, status != 0 ? status : 5, program, output);
  FILE *f = std::fopen(output, "ab");
  if (f == nullptr) CompiledScriptError(ctx, 2, program, output);
  if (std::fwrite(kTag, 1, kTagSize, f) != kTagSize) {
    std::fclose(f);
    CompiledScriptError(ctx, 4, program, output);
  }
  *block_start = static_cast<uint32_t>(std::ftell(f) - 5);
  // Closing here flushes the tag, so a write failure shows before any script line is echoed.
  if (std::fclose(f) != 0) CompiledScriptError(ctx, 4, program, output);
  f = std::fopen(output, "ab");
  if (f == nullptr) CompiledScriptError(ctx, 2, program, output);
  // This is the same stream as the return value, and CLOSECOMPILEDMAKEFILE closes it through ctx,
  // so the caller must not.
  ctx->compiled_stream = f;
  return f;
}

void CLOSECOMPILEDMAKEFILE(GlobalSymTab *ctx, const char *, const char *output,
                           uint32_t block_start) {
  // The echoed lines must be flushed before the file size is taken below; stdout is left open.
  if (ctx->compiled_stream != nullptr && ctx->compiled_stream != stdout)
    std::fclose(ctx->compiled_stream);
  ctx->compiled_stream = stdout;
  FILE *f = std::fopen(output, "r+b");
  if (f == nullptr) CompiledScriptError(ctx, 2, nullptr, output);
  std::fseek(f, 0, SEEK_END);
  long end = std::ftell(f);
  unsigned char trailer[kTrailerSize];
  std::memcpy(trailer, kTag, kTagSize);
  // block_start lies one byte before the leading tag, hence the 7. With a 51-byte program and 100
  // bytes of lines, block_start is 50 and end is 155, giving 112: 100 data bytes plus 12.
  put_u32(trailer + kTagSize, static_cast<uint32_t>(end - static_cast<long>(block_start) + 7));
  bool ok = std::fwrite(trailer, 1, sizeof trailer, f) == sizeof trailer;
  if (std::fclose(f) != 0 || !ok) CompiledScriptError(ctx, 4, nullptr, output);
  if (!replace_signatures(output)) CompiledScriptError(ctx, 4, nullptr, output);
  if (plat_file_set_exec(output) != 0)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 437, "unable to modify execute permissions of \"%s\""), output);
}

uint16_t FIXDUALMODEEXENAME(char *name, char **saved) {
  if (name == nullptr) return 0;
  size_t n = std::strlen(name);
  // The length test keeps name + n - 4 inside the string. The match ignores case, and the new
  // extension has the same length, so the NUL stays in place.
  if (n < 4 || strcasecmp(name + n - 4, ".ovl") != 0) return 0;
  // Set only on a match; the caller owns the copy and releases it with mem_free.
  if (saved != nullptr) *saved = mem_strdup(name);
  std::memcpy(name + n - 4, ".EXE", 4);
  return 1;
}

// *stream must be null or an open stream, since it is closed first. When several blocks carry the
// tag, the one nearest the end wins.
int SeekCompiledScript(GlobalSymTab *, const char *name, FILE **stream, const char *tag) {
  if (*stream != nullptr) std::fclose(*stream);
  *stream = nullptr;
  FILE *f = std::fopen(name, "rb");
  FILE *text = std::tmpfile();
  if (f == nullptr || text == nullptr) {
    if (f != nullptr) std::fclose(f);
    *stream = text;
    return 0;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  long passed = 0;
  bool found = false;
  long start = 0, length = 0;
  // passed counts the bytes of the blocks already skipped. In a 100-byte file ending in a 32-byte
  // script block and a 17-byte block, the second trailer is read at 100 - 17 - 8 = 75 and its
  // block starts at 51.
  while (size - passed >= kMinBlock) {
    unsigned char trailer[kTrailerSize];
    if (!read_at(f, size - passed - kTrailerSize, trailer, sizeof trailer)) break;
    long len = static_cast<long>(get_u32(trailer + kTagSize));
    // The lower bound makes every skip advance, and the upper bound keeps the block's start inside
    // the file.
    if (len < kMinBlock || len > size - passed) break;
    char lead[kTagSize];
    if (!read_at(f, size - passed - len, lead, sizeof lead)) break;
    // Differing tags mean these bytes are not a block, so the walk ends there.
    if (std::memcmp(lead, trailer, kTagSize) != 0) break;
    if (std::memcmp(lead, tag, kTagSize) == 0) {
      found = true;
      start = size - passed - len + static_cast<long>(kTagSize);
      length = len - static_cast<long>(kTagSize) - kTrailerSize;
      break;
    }
    passed += len;
  }
  if (found && std::fseek(f, start, SEEK_SET) == 0) {
    char buf[4096];
    while (length > 0) {
      size_t want = length < static_cast<long>(sizeof buf) ? static_cast<size_t>(length) : sizeof buf;
      size_t got = std::fread(buf, 1, want, f);
      if (got == 0) break;
      std::fwrite(buf, 1, got, text);
      length -= static_cast<long>(got);
    }
  }
  std::fclose(f);
  std::rewind(text);
  *stream = text;
  return found ? 1 : 0;
}
