// Argument reader: the words of the build and scanner command lines, one at a time, from a stack
// of sources: the program's argument vector, argument files named with "@file" (nested; only the
// innermost one is open) and the words of a macro-valued command-line word.
//
// An argument file is read in logical lines: a Ctrl-Z ends the file, CR and LF end a line, a final
// backslash joins the next line, empty lines are skipped; with expansion on, each line is
// macro-expanded (mode 1) before it is split into words. Splitting: white space separates; single
// or double quotes group (removed); inside quotes "\\" and a backslash before the quote keep the
// character after it; outside quotes a backslash before a quote keeps the quote; any other
// backslash stays.
//
//   void StartArgReader(ctx, argc, argv)    a command-line source of argv[1..argc-1]; the sources
//                                           of an earlier reader are dropped
//   char *NextArg(ctx, expand)              the next word (owned by its source) or null at the end
//   void UngetArg(ctx)                      the last word comes back (a macro-valued list is
//                                           dropped instead)
//   void PushArgSource(ctx, name_or_text, kind)   kind 1 argument file, 2 macro-valued list
//   void PopArgSource(ctx)
//   int  ArgSourceIsFile(ctx)               the kind of the current source (1 argument file)
//   void OpenArgFile(ctx, word)             "@name": an empty name ends the build (exit 5, 318)
//   void StopArgReader(ctx)                 frees every source (the context's clean-up)
//   std::vector<char *> SplitArgLine(char *line)   words cut in place
//
// Errors end the build: nesting over 25 (exit 6, message 426), a missing or unopenable argument
// file (exit 5, messages 427, 428).
#ifndef TEV_ENGINE_SCRIPT_ARGREAD_H
#define TEV_ENGINE_SCRIPT_ARGREAD_H

#include <cstdint>
#include <vector>

#include "engine/make/globsym.h"

enum : uint16_t { ARG_CMDLINE = 0, ARG_FILE = 1, ARG_MACRO = 2 };

void StartArgReader(GlobalSymTab *ctx, uint16_t argc, char **argv);
char *NextArg(GlobalSymTab *ctx, int expand);
void UngetArg(GlobalSymTab *ctx);
void PushArgSource(GlobalSymTab *ctx, const char *name, uint16_t kind);
void PopArgSource(GlobalSymTab *ctx);
int ArgSourceIsFile(GlobalSymTab *ctx);
void OpenArgFile(GlobalSymTab *ctx, const char *word);
void StopArgReader(GlobalSymTab *ctx);
std::vector<char *> SplitArgLine(char *line);

#endif
