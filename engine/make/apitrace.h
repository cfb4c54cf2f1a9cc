// API trace and statistics report.
//
// With QARN_DEBUG_TRACE set in the calling task's environment, every traced call of an exported
// build function appends one record to the trace file (QARN_TRACE_FILE, else "qarnzel.log" in
// the current directory): "<name>, <date and time>" and one numbered line per argument, by the
// argument's type code. Arguments are passed as: 16-bit codes (1, 3, 5, 6, 7) int; 32-bit codes
// (2, 4) long; 24 const char *; 26 a pointer to a 16-bit value; the other pointer codes a
// pointer; codes that take no argument print "unrecognized data type".
//
// The statistics report prints timing, memory and input/output counters at the end of a build
// when the hidden "-x" benchmark options of the command-line mains asked for them.
//
//   void TraceApiCall(const char *name, const int16_t *types, ...)   types end with 0
//   int  TraceWanted()                      1 when QARN_DEBUG_TRACE is set
//   int  BNCHINIT(uint16_t argc, char **argv)   blanks the recognised options; 1
//   void STOPINITTIMER()
//   void StatisticsReport()
//   void apitrace_reset()                    test hook: flags, name and times as at load
#ifndef TEV_ENGINE_MAKE_APITRACE_H
#define TEV_ENGINE_MAKE_APITRACE_H

#include <cstdint>

void TraceApiCall(const char *name, const int16_t *types, ...);
int TraceWanted();
extern "C" int BNCHINIT(uint16_t argc, char **argv);
extern "C" void STOPINITTIMER();
void StatisticsReport();
void apitrace_reset();

#endif
