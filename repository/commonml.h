// The loader driver every loader program runs: command-line splitting, option parsing, and the
// per-file loop over the sources named on the command line, expanded from wildcards or listed in
// a list file. For each source it opens the input stream, pushes the main parser (the grammar of
// the program's base name), asks the loader's file-start callback and runs the parse.
//
// Options start with '-' and are recognised by their first letter. Diagnostics are numbered
// messages (loader.msg, loaded from the program's directory before the options are parsed).
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/kpparse.h"

// The sources of a run, in zone memory: COMMONML_NAMES, the argument index of each source name
// (1-255) and a 0 byte; or COMMONML_LIST and the NUL-terminated path of the list file.
using FileListSpec = uint8_t;
constexpr uint8_t COMMONML_NAMES = 0xFC;
constexpr uint8_t COMMONML_LIST = 0xFD;

// Modes of commonml_load_files.
constexpr int16_t COMMONML_LOAD = 333;  // load every file through commonml_load_file
constexpr int16_t COMMONML_CALL = 444;  // call the callback with every name instead

// Called once per source after the file is open and the main parser pushed; 1 has it parsed.
typedef int16_t (*FileStartFn)(const char *name);

// A node of a wildcard expansion list; every node of one list carries the same generation.
struct FoundName {
  uint16_t generation;
  FoundName *next;
  char *name;  // zone copy
};

// Limits of the names the driver keeps.
constexpr int COMMONML_NAME_MAX = 255;      // a source name, a list-file line's name
constexpr int COMMONML_TYPE_MAX = 256;      // the -TYPE value
constexpr int COMMONML_MAX_WORDS = 99;      // words taken from a command line

// Splits a command line into an argument vector (C heap, never freed); argv[0] is the running
// program's path. Quotes (" or ') group a word. Returns 1.
int16_t commonml_split_command_line(void *instance, const char *cmdline, char ***argv, int *argc);
// Sets the options, the message level, the log and the program directory, loads loader.msg;
// the run's sources, or null when the run is to stop.
FileListSpec *commonml_parse_options(int argc, char **argv);
// The per-file loop and the end of the run; 1 when kp_maxsev ended above 7, else 0.
int16_t commonml_load_files(int16_t mode, FileListSpec *spec, char **argv, FileStartFn fn,
                            KP_LEXFN lex, KP_ACTFN act);
// Loads one source; 1 when the parse was run.
int16_t commonml_load_file(const char *name, FileStartFn fn, KP_LEXFN lex, KP_ACTFN act);
// Next source name of a list file (first word of the next non-blank line), or null at the end.
char *commonml_read_list_name(FILE *fp, char *buf, int16_t size);
// Usage message; the name is lower-cased in place. Returns 0.
int16_t commonml_usage(char *name);
// Wildcard expansion: the whole list is built first; the first name, or null when none matches.
const char *commonml_find_first(const char *pattern, FoundName **head);
// Releases the consumed node; the next name, or null at the end.
const char *commonml_find_next(FoundName **head);

// Test support: frees a vector made by commonml_split_command_line.
void commonml_free_command_line(char **argv, int argc);
// Test support: frees what a run or a stopped option parse left (log file, message index,
// program directory and name, repository and owner copies) and empties every option value.
void commonml_reset();
