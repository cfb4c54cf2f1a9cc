// Usage and help screens of the build program and the dependency scanner.
//
// All texts are catalog messages (set 1) with the built-in text as default and are printed on the
// always-shown output, so they appear in quiet mode too. The builder's help is a box of 79 lines
// drawn with code page 437 box characters; PrintHelpBox turns the line characters into "-" and
// "|" before printing, so only ASCII reaches the console. The Make and Nmake emulations print
// option lists in the style of those programs.
//
//   void ShowUsage(ctx, flag)       once per run (GS_USAGE_SHOWN): "Unknown flag" for a flag
//                                   text, then the usage line of the build program or scanner
//   void ShowHelp(ctx)              the help of the current builder type
//   void PrintHelpBox(ctx, lines)   a null-ended table of lines, converted and printed
//   void RunQuickHelp(ctx)          the help viewer of the emulation; on failure the sign-on and
//                                   ShowHelp
//   const char *const *help_box_lines()   the 79 lines as drawn (null-ended)
#ifndef TEV_ENGINE_SCRIPT_USAGE_H
#define TEV_ENGINE_SCRIPT_USAGE_H

#include "engine/make/globsym.h"

void ShowUsage(GlobalSymTab *ctx, const char *flag);
void ShowHelp(GlobalSymTab *ctx);
void PrintHelpBox(GlobalSymTab *ctx, const char *const *lines);
void RunQuickHelp(GlobalSymTab *ctx);
const char *const *help_box_lines();

#endif
