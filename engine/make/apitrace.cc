// API trace file and the end-of-build statistics report.
#include "engine/make/apitrace.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/dllio.h"
#include "engine/base/filesys.h"
#include "engine/base/getval.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/base/vfile.h"
#include "engine/base/vmlist.h"
#include "engine/make/outwin.h"

namespace {

// Appends one record per traced call to a log file, and gathers benchmark options and times that
// are printed when a build ends. BNCHINIT reads the options into mem_stats and vm_swap_params and
// takes the start time, STOPINITTIMER marks the end of set-up, and StatisticsReport takes the end
// time and prints the groups whose flags are set. The program name and three time stamps are
// file-wide state shared by those steps, so BNCHINIT has to run first. Tracing uses none of that
// state.
struct Stamp {
  bool taken = false;
  long long sec = 0;
  unsigned ms = 0;
};

std::string g_program;  // the report's program name, at most 256 characters
Stamp g_start, g_end, g_setup;

void take(Stamp *s) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  s->taken = true;
  s->sec = ms / 1000;
  s->ms = static_cast<unsigned>(ms % 1000);
}

// Seconds and hundredths from a to b; a millisecond borrow takes one second.
void span(const Stamp &a, const Stamp &b, unsigned long *sec, unsigned *hundredths) {
  // The difference stays signed so that an end before the start can be cut to 0 instead of turning
  // into a huge unsigned number.
  long long s = b.sec - a.sec;
  int ms = static_cast<int>(b.ms) - static_cast<int>(a.ms);
  // From 10 s 900 ms to 12 s 150 ms, ms is -750 and s is 2; the borrow makes them 250 and 1,
  // giving 1.25.
  if (ms < 0) {
    ms += 1000;
    --s;
  }
  *sec = static_cast<unsigned long>(s < 0 ? 0 : s);
  *hundredths = static_cast<unsigned>(ms / 10);
}

const char *now_text() {
  DosTime d;
  dostime_now(&d);
  return dostime_text(&d);
}

void set_program(const char *rest) {
  // The first non-empty name wins; later options leave it alone.
  if (*rest == ':' && g_program.empty()) g_program.assign(rest + 1, 0, 256);
}

// Reads ":n" after a memory option; the value is stored and never read.
void take_break(const char *rest) {
  if (*rest == ':') {
    const char *p = rest + 1;
    mem_stats.mem_break = getval_dec(&p);
  }
}

}  // namespace

// Only the variable's presence counts; its value is not looked at.
int TraceWanted() { return dll_getenv("QARN_DEBUG_TRACE") != nullptr ? 1 : 0; }

// The arguments must match types in number, order and width, because va_arg cannot check them. The
// file is opened and closed within each call, and if it cannot be opened the record is silently
// dropped.
void TraceApiCall(const char *name, const int16_t *types, ...) {
  const char *file = dll_getenv("QARN_TRACE_FILE");
  FILE *f = std::fopen(file != nullptr ? file : "qarnzel.log", "a");
  if (f == nullptr) return;
  if (name != nullptr && *name != 0) std::fprintf(f, "%s, %s\n", name, now_text());
  va_list ap;
  va_start(ap, types);
  for (int i = 0; types[i] != 0; ++i) {
    int n = i + 1;
    int t = types[i];
    switch (t) {
      case 1: case 3: case 5:
        // A 16-bit argument arrives promoted to int, so it is cut back before printing: 65535
        // shows as -1 here and as 65535 under codes 6 and 7.
        std::fprintf(f, "%2d: %d\n", n, static_cast<int16_t>(va_arg(ap, int)));
        break;
      case 2: case 4:
        std::fprintf(f, "%2d: %ld\n", n, va_arg(ap, long));
        break;
      case 6: case 7:
        std::fprintf(f, "%2d: %u\n", n, static_cast<uint16_t>(va_arg(ap, int)));
        break;
      case 24: {
        const char *s = va_arg(ap, const char *);
        // A null string is printed as a pointer, since %s needs a real string.
        if (s != nullptr)
          std::fprintf(f, "%2d: \"%s\"\n", n, s);
        else
          std::fprintf(f, "%2d: %p\n", n, static_cast<const void *>(s));
        break;
      }
      case 26: {
        const uint16_t *p = va_arg(ap, const uint16_t *);
        if (p != nullptr)
          std::fprintf(f, "%2d: %d\n", n, *p);
        else
          std::fprintf(f, "%2d: %p\n", n, static_cast<const void *>(p));
        break;
      }
      case 9: case 11: case 12: case 13: case 14: case 17: case 19: case 21: case 23: case 25:
      case 27: case 28: case 30: case 31: case 32: case 33:
        std::fprintf(f, "%2d: %p\n", n, va_arg(ap, void *));
        break;
      default:
        // No argument is fetched here, so a caller that passed one would shift all the later
        // values.
        std::fprintf(f, "%2d: %s\n", n, "unrecognized data type");
    }
  }
  va_end(ap);
  std::fclose(f);
}

int BNCHINIT(uint16_t argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    char *w = argv[i];
    if (w == nullptr || std::strncmp(w, "-x", 2) != 0) continue;
    const char *o = w + 2;
    // Matches by prefix and moves rest past the option name only on success.
    auto is = [&](const char *opt, const char **rest) {
      size_t n = std::strlen(opt);
      if (std::strncmp(o, opt, n) != 0) return false;
      *rest = o + n;
      return true;
    };
    const char *rest;
    if (is("vmaxblks", &rest)) {
      vm_swap_params.maxblks = static_cast<uint16_t>(getval_dec(&rest));
    } else if (is("vblksize", &rest)) {
      vm_swap_params.blksize = static_cast<uint16_t>(getval_dec(&rest));
    } else if (is("bmall", &rest)) {
      mem_stats.flags |= MEM_FLAG_TIMING | MEM_FLAG_MEMSTATS | MEM_FLAG_IOSTATS;
      set_program(rest);
    } else if (is("bmmembreak", &rest)) {
      // The longer bmmem names must be tested before plain bmmem, which is a prefix of them and
      // would take them first.
      mem_stats.flags |= MEM_FLAG_MEMSTATS;
      take_break(rest);
    } else if (is("bmmemtrace", &rest)) {
      mem_stats.flags |= MEM_FLAG_TRACE | MEM_FLAG_MEMSTATS;
      take_break(rest);
    } else if (is("bmmemlimit", &rest)) {
      // Given in kilobytes and kept in bytes: 512 becomes 524288. No flag is set, so a limit alone
      // brings no report.
      mem_stats.limit = getval_dec(&rest) * 1024ul;
    } else if (is("bmmem", &rest)) {
      mem_stats.flags |= MEM_FLAG_MEMSTATS;
      set_program(rest);
    } else if (is("bmtm", &rest)) {
      mem_stats.flags |= MEM_FLAG_TIMING;
      set_program(rest);
    } else if (is("bmio", &rest)) {
      mem_stats.flags |= MEM_FLAG_IOSTATS;
      set_program(rest);
    } else {
      continue;
    }
    // Only recognised options get here and become empty strings; unknown -x words keep their text.
    w[0] = 0;
  }
  // A repeated call keeps the first start time.
  if (!g_start.taken) take(&g_start);
  return 1;
}

void STOPINITTIMER() {
  if (!g_setup.taken) take(&g_setup);
}

void StatisticsReport() {
  uint16_t flags = mem_stats.flags;
  if (flags == 0) return;
  std::fflush(stdout);
  ReportPrintf(MSGCAT_GETS(1, 300, "|** %s %s %s\n"), g_program.c_str(), now_text(), "TEV_551.2");
  if (flags & MEM_FLAG_TIMING) {
    take(&g_end);
    unsigned long s;
    unsigned h;
    span(g_start, g_end, &s, &h);
    ReportPrintf(MSGCAT_GETS(1, 301, "|**\tElapsed time: %lu.%02u\n"), s, h);
    // Without a STOPINITTIMER call the set-up time prints as 0.00.
    if (g_setup.taken)
      span(g_start, g_setup, &s, &h);
    else
      s = h = 0;
    ReportPrintf(MSGCAT_GETS(1, 302, "|**\tSet up  time: %lu.%02u\n"), s, h);
  }
  if (flags & MEM_FLAG_MEMSTATS) {
    ReportPrintf(MSGCAT_GETS(1, 303, "|**\tMemory HWM  : %lu\n"), mem_stats.peak);
    ReportPrintf(MSGCAT_GETS(1, 304, "|**\tVMFM   HWM  : %lu\n"),
               static_cast<unsigned long>(v_stat_mem_hwm()));
  }
  if (flags & MEM_FLAG_IOSTATS) {
    ReportPrintf(MSGCAT_GETS(1, 306, "|**\tIO perm  in : %lu\n"), mem_stats.io_perm_in);
    ReportPrintf(MSGCAT_GETS(1, 308, "|**\tIO temp  in : %lu\n"), mem_stats.io_temp_in);
    ReportPrintf(MSGCAT_GETS(1, 309, "|**\tIO temp out : %lu\n"), mem_stats.io_temp_out);
    ReportPrintf(MSGCAT_GETS(1, 310, "|**\tVIO perm  in: %lu\n"),
               static_cast<unsigned long>(v_stat_perm_in()));
    ReportPrintf(MSGCAT_GETS(1, 311, "|**\tVIO perm out: %lu\n"),
               static_cast<unsigned long>(v_stat_perm_out()));
    ReportPrintf(MSGCAT_GETS(1, 312, "|**\tVIO temp  in: %lu\n"),
               static_cast<unsigned long>(v_stat_temp_in()));
    ReportPrintf(MSGCAT_GETS(1, 313, "|**\tVIO temp out: %lu\n"),
               static_cast<unsigned long>(v_stat_temp_out()));
  }
  if (mem_stats.limit != 0)
    ReportPrintf(MSGCAT_GETS(1, 316, "|**\tMemory limit: %dK\n"),
               static_cast<int>(mem_stats.limit / 1024));
}

// Emptying the name and the taken marks lets the next BNCHINIT and STOPINITTIMER set them again.
void apitrace_reset() {
  g_program.clear();
  g_start = g_end = g_setup = Stamp{};
}
