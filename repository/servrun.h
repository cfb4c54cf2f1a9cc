// Command runner: runs a list of command lines through the build engine library.
//
// The commands become the operation lines of one target in a temporary build script SCRIPTn.BLD in the
// current directory; the engine reads and builds it, and the script is deleted again. The runner marks
// "(NoShell)" the lines whose program it finds, so the engine starts those directly.
#pragma once
#include <cstddef>
#include <cstdint>

// Longest operation-line text (the escaped command, without the five blanks and "(NoShell)").
constexpr size_t SERV_MAX_LINE = 255;

// Runs the null-terminated array of commands. The script tells the engine to ignore exit codes, so
// every command runs. 1 when the commands failed: the script cannot be written (it cannot be created,
// or a command would not stand as one operation line of its own), the engine cannot read it, the
// build fails or ends early with a non-zero exit code, or the last command exits non-zero; else 0.
uint16_t serv_run_commands(const char *const *commands, uint16_t hInstance, uint16_t hPrevInstance,
                           const char *lpCmdLine, uint16_t nCmdShow);

// The operation-line text of one command: every '$' and '#' gets a '^' in front. Returns 0 when the
// result is longer than SERV_MAX_LINE or would not stay one line of the script (CR or LF in it, or a
// final '^' or '\' that the script reader takes as a line continuation); the buffer holds
// SERV_MAX_LINE + 1 bytes.
int serv_escape_command(const char *command, char *out);

// 1 when the program named by the escaped command's first word is found in the current directory or
// along PATH; the directory the command itself names is not searched.
int serv_program_found(const char *escaped);
