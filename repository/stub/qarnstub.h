// Stand-in for the build engine library's exported build functions, used by the command runner's
// tests: it records each call and answers with results the test chooses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct QarnStubCall {
  std::string name;    // "SAVE", "READ", "BUILD", "CLOSE", "UNSAVE"
  std::string text;    // READ: the script name; BUILD: the targets; SAVE: the command line
  uint32_t flags = 0;  // READ: option flags
  std::string macros;  // READ: macro text
  std::string script;  // READ: the script's content at the time of the call
};

struct QarnStub {
  std::vector<QarnStubCall> calls;
  uint16_t read_result = 0;
  uint16_t build_result = 0;
  uint16_t build_status = 0;  // what BUILD stores as the last command's exit status
};

QarnStub &qarnstub();
void qarnstub_reset();
