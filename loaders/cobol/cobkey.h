// Key texts for the loader's stores and lists, built as snprintf(buf, size, ...) would build them
// from %s, %c, %d/%ld with an optional zero-padded width, %lu and %0Nx, without reading a format
// at each call (the loader builds keys for every data item, statement, paragraph and link).
#pragma once
#include <cstddef>

class KeyText {
 public:
  // Writes into buf of size bytes (size >= 1), always NUL-terminated; what does not fit is cut
  // as snprintf cuts it.
  KeyText(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  KeyText &str(const char *s) {
    if (!s) s = "(null)";  // as the C library prints a null %s
    while (*s) put(*s++);
    return end();
  }
  KeyText &chr(char c) {
    put(c);
    return end();
  }
  // %ld, or %0<width>ld when width > 0 (the sign counts in the width).
  KeyText &num(long v, int width = 0) {
    unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    if (v < 0) {
      put('-');
      --width;
    }
    return digits(magnitude, 10, width);
  }
  // %lu or %0<width>lu.
  KeyText &unum(unsigned long v, int width = 0) { return digits(v, 10, width); }
  // %lx or %0<width>lx.
  KeyText &hex(unsigned long v, int width = 0) { return digits(v, 16, width); }
  const char *text() const { return buf_; }

 private:
  void put(char c) {
    if (len_ + 1 < size_) buf_[len_] = c;
    ++len_;
  }
  KeyText &end() {
    buf_[len_ < size_ ? len_ : size_ - 1] = '\0';
    return *this;
  }
  KeyText &digits(unsigned long v, unsigned base, int width) {
    char d[24];
    int n = 0;
    do {
      d[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(d[--n]);
    return end();
  }
  char *buf_;
  size_t size_;
  size_t len_ = 0;
};
