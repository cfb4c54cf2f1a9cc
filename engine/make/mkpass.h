// Steps of a build that the exported functions and the exit path call and that belong to the
// engine's later passes: environments and predefined macros, the end-of-build steps, the sign-on
// banner, the build command line, the run driver, the dependency scanner and distributed builds.
// Each has its final interface here; until its pass is built it does the least its callers rely
// on (said at each one), so that the exported functions run whole.
#ifndef TEV_ENGINE_MAKE_MKPASS_H
#define TEV_ENGINE_MAKE_MKPASS_H

#include <cstdint>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

extern "C" {
// Predefined macros of a build (CWD, MAKEDIR, MAKE, MAKEVER, SYSVER, SYSTEM...).
void SETPREDEFINEDMACROS(GlobalSymTab *ctx, const char *progpath);
// Removes every variable of the environment but the count names that follow.
void _WIPEENVIRONMENT(char ***env, int count, ...);
// The build's own sets of characters (file-name characters and separators).
void INITIALIZEBIGSETS(GlobalSymTab *ctx);
// 49 blanks and a NUL; the indentation pointer at its end.
void INITDEBUGINDENTARRAY(GlobalSymTab *ctx);
// Runs the build of the targets: one yield point, then the walk of the targets (a test may stand
// in for it with mkpass_set_walk), ending with FINISH_MAKE.
void DORUNTIME(GlobalSymTab *ctx, NameList targets);
// Sign-on banner when GS_SIGNON is on (and option flag bit 2 is off); then both streams flushed.
void SIGNON(GlobalSymTab *ctx);
// Closing steps of a build run: EndOfBuild, the batch file, "build complete.", elapsed times.
void FINISH_MAKE(GlobalSymTab *ctx);
// The absolute path of argv[0] (allocated).
char *EXPAND_ARGV0(const char *argv0);
// Inserts the words of text after argv[0]: blanks, tabs, CR, LF and form feeds separate, double
// quotes group, a backslash keeps a following double quote or backslash. The new array and its
// new words are allocated.
void ADD_ARGV(uint16_t *argc, char ***argv, const char *text);
// Frees what ADD_ARGV made: the array and the words not taken from the original array.
void FreeAddedArgv(char **argv, char **original, uint16_t original_argc);
void INHERITPARENTENVIRONMENT(GlobalSymTab *ctx);
void SAVEBASEENVIRONMENT(GlobalSymTab *ctx);
void RESTOREBASEENVIRONMENT(GlobalSymTab *ctx);
void *ATTACHDISTQ(GlobalSymTab *ctx);
int DETACHDISTQ(void *handle);
// The queue handle a released context leaves for the next build cycle of a slave (KeepJobQueue),
// and taking it (TakeKeptJobQueue gives it once, then null).
void KeepJobQueue(void *handle);
void *TakeKeptJobQueue();
// Scanner passes: the option pass (pass 1) and the scan-list words (pass 2).
NameList PROCESSQUORIXARGUMENTS(uint16_t argc, char **argv, GlobalSymTab *ctx, int pass);
void PROCESS_EXPR(GlobalSymTab *ctx, const char *expr, VList *result, uint16_t *processed,
                  uint16_t *called);
void INSERT_MAKE(GlobalSymTab *ctx, VList *result);
}
typedef void (*TargetWalkFn)(GlobalSymTab *ctx, NameList targets);
TargetWalkFn mkpass_set_walk(TargetWalkFn fn);
// End-of-build steps (.DEINIT, .EPILOG, "%abort" to the DOS box).
void EndOfBuild(GlobalSymTab *ctx);
// Every wait of the engine: a yield, where a recorded Ctrl-Break is delivered.
void BuildYield(GlobalSymTab *ctx);
// Caches the memory handler's first attempt drops (footprint.cc, memtime.cc).
void DropAllCachedFootprints(GlobalSymTab *ctx);
void FreeLibraryCaches(GlobalSymTab *ctx);
// Reads the scanner's TOOLS.INI sections and its configuration scripts.
void ReadScannerIniFile(GlobalSymTab *ctx);
void ReadScannerConfigScripts(GlobalSymTab *ctx);

#endif
