// The dependency scanner's command line: options, NAME=value macros, "@" argument files and the
// scan-list words. Read twice by the scanner's main, before and after its configuration script,
// so that the command line has the last word over what the script declared.
//
// Options start with "-" (a word starting with "/" is a path) and are matched against the
// scanner's table, ignoring case, first row whose name starts the option text; the word must end
// after the name (no stacking), except that "-c" and "-f" take the rest of their own word as the
// name. An unknown option prints the usage text and ends the run with exit code 1.
//
//   NameList PROCESSQUORIXARGUMENTS(argc, argv, ctx, pass)   (mkpass.h) the scan-list words;
//        pass 1 shows no warnings (pass 2 repeats them)
//   void HandleQuorixOption(ctx, ScanArgs *, code, matched, option, text)
//   void DefineScanSymbol(ctx, ScanArgs *, option)
//   int  FindScanOption(const char *text, uint16_t *length, const char **name)   the code, -1
//   void ShowScannerHelp(ctx)
#ifndef TEV_ENGINE_SCRIPT_SCANARGS_H
#define TEV_ENGINE_SCRIPT_SCANARGS_H

#include <cstdint>
#include <deque>
#include <string>

#include "engine/make/globsym.h"

// The words still to be read: the command line's, with argument files' words put in front.
struct ScanArgs {
  std::deque<std::string> words;
  int pass;
};

int FindScanOption(const char *text, uint16_t *length, const char **name);
void HandleQuorixOption(GlobalSymTab *ctx, ScanArgs *args, int code, uint16_t matched,
                        const char *option, const char *text);
void DefineScanSymbol(GlobalSymTab *ctx, ScanArgs *args, const char *option);
void ShowScannerHelp(GlobalSymTab *ctx);

#endif
