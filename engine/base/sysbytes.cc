// The system's name and version, and little-endian fields of binary files.
#include "engine/base/dllio.h"
#include "engine/base/filesys.h"

namespace {
// The window system's version (3.10); the library's start routine sets the major byte to 5.
uint8_t os_major = 3;
uint8_t os_minor = 10;
char version_buf[16];
}  // namespace

// Hands out the live variable, so a write through the pointer changes the next version text.
uint8_t *os_major_ptr() { return &os_major; }
uint8_t *os_minor_ptr() { return &os_minor; }

// Builds the text in a shared static buffer that the next call overwrites. A major number of 10 or
// more is reduced to one digit, so 31 gives 3; the minor number always has two digits.
const char *os_version_text() {
  int major = os_major >= 10 ? os_major / 10 : os_major;
  dll_sprintf(version_buf, "%d.%02d", major % 10, static_cast<int>(os_minor % 100));
  return version_buf;
}

const char *os_name() { return "MSDOS"; }
const char *os_family() { return "DOS"; }

// Reads byte by byte, so alignment and host byte order do not matter: bytes 34 12 give 0x1234.
uint16_t intel_get16(const void *p) {
  const auto *b = static_cast<const uint8_t *>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t intel_get32(const void *p) {
  const auto *b = static_cast<const uint8_t *>(p);
  // Widening before the shift keeps the top byte out of an int's sign bit.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void intel_put16(void *p, uint16_t v) {
  auto *b = static_cast<uint8_t *>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

void intel_put32(void *p, uint32_t v) {
  auto *b = static_cast<uint8_t *>(p);
  for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t bldlong(uint16_t high, uint16_t low) { return static_cast<uint32_t>(high) << 16 | low; }

// The count is taken modulo 16, so -1 rotates left by 15.
void rotl16(uint16_t *w, int count) {
  unsigned n = static_cast<unsigned>(count) & 15;
  if (n) *w = static_cast<uint16_t>(*w << n | *w >> (16 - n));
}

void rotr16(uint16_t *w, int count) {
  unsigned n = static_cast<unsigned>(count) & 15;
  if (n) *w = static_cast<uint16_t>(*w >> n | *w << (16 - n));
}
