// Key texts: the same bytes as snprintf for the formats the loader uses, cut alike when the
// buffer is short.
#include "cobkey.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// Checks KeyText against snprintf by writing the same values into two buffers of equal size and
// comparing the strings, over number formats, widths and sizes, and then for chains of calls.
TEST(KeyText, AsSnprintfWritesThem) {
  const long values[] = {0, 1, 7, 9, 10, 42, 99, 100, 12345, -1, -5, -42, -100, 2147483647L, -2147483647L - 1,
                         LONG_MAX, LONG_MIN};
  // The size counts the terminating zero: size 1 leaves only an empty string, while the 23
  // characters of the layout key below are cut at 16 and fit in 40.
  for (size_t size : {1, 2, 3, 5, 8, 16, 40}) {
    for (long v : values) {
      for (int width : {0, 2, 3, 8, 10}) {
        char want[64], got[64];
        snprintf(want, size, "%0*ld", width, v);
        KeyText(got, size).num(v, width);
        EXPECT_STREQ(got, want) << v << " width " << width << " size " << size;
        // A negative value wraps to a large unsigned one, so -1 exercises the longest decimal and
        // hex texts.
        unsigned long u = static_cast<unsigned long>(v);
        snprintf(want, size, "%0*lu#", width, u);
        KeyText(got, size).unum(u, width).chr('#');
        EXPECT_STREQ(got, want) << u << " width " << width << " size " << size;
        snprintf(want, size, "%0*lx", width, u);
        KeyText(got, size).hex(u, width);
        EXPECT_STREQ(got, want) << u << " width " << width << " size " << size;
      }
      char want[64], got[64];
      snprintf(want, size, "%s %ld %d %d", "WS-NAME", v, 3, -12);
      KeyText(got, size).str("WS-NAME").chr(' ').num(v).chr(' ').num(3).chr(' ').num(-12);
      EXPECT_STREQ(got, want) << v << " size " << size;
      snprintf(want, size, "%010d-%03d-%08x", 1234, 5, 0xBEEFu);
      KeyText(got, size).num(1234, 10).chr('-').num(5, 3).chr('-').hex(0xBEEFu, 8);
      EXPECT_STREQ(got, want) << "layout key, size " << size;
    }
  }
  char got[16];
  EXPECT_STREQ(KeyText(got, sizeof got).str(nullptr).num(7).text(), "(null)7");  // as the C library prints it
}

}  // namespace
