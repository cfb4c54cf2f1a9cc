// Build command line: the option table and the two passes over the argument reader.
//
// The first pass runs before the predefined and environment macros exist: it acts on what must
// take effect before anything is read (help, emulation, debug, distribution, redirection, quiet,
// the environment switches) and defines the NAME=value macros. The second pass handles every
// option again, reads TOOLS.INI when it meets the first word that is neither an option nor an
// "@file", collects the targets (value 0) and the scripts named with -Script (value 1) in one
// list, and builds the flags, macros and arguments texts of the flag and argument macros.
//
// Words: empty ones are skipped; "@name" pushes an argument file; a word starting with "-" holds
// one or more options ("-dn" is -d then -n, with a flag-stacking warning for each); a word with
// "=" is a macro definition (origin level 6); anything else is a target. A word starting with
// "/" is a path, never an option. Long option names are matched before short ones, ignoring case.
//
//   void FIRSTCMDLINEPASS(ctx, &builtins, &toolsini, &question, &envmacros, &keepenv)  (exported)
//        the five flags start as 1 (question 0) and are switched off by the options
//   void SECONDCMDLINEPASS(ctx, compiled, &compile, &compile_name, &ini_pending, &toolsini,
//        &builtins, &arguments, &flags, &macros, &builtins_file, &targets, &question,
//        &envmacros, &keepenv)                                                   (exported)
//        ini_pending stays 1 when the pass did not read TOOLS.INI; texts are allocated
//   void DEFINEFLAGANDARGUMENTMACROS(ctx, flags, macros, arguments)   _Flags, MAKEFLAGS,
//        _FlagsMacros, _Macros, _Arguments at level 7 (nothing on a slave; null defines nothing)
//   void CmdSwitchesDirective(ctx, text)       the cmdswitches conditional keyword
//   void SetFirstTarget(ctx, name)             FIRSTTARGET for the first ordinary target
//   void SetEmulationMode(ctx, arg)            "Make", "Nmake", "Builder" (exit 5, message 320)
//   void SetDebugFlags(ctx, code, digits)      option flags from hex digits (exit 5, message 319)
//   void SetRedirection(ctx, code, file)       the three redirection options
//   void HandleDistributeFlag(ctx, code)       Distribute, NoDistribute (else exit 9, 578)
//   const KeywordRow *build_option_table()     the 63 rows and the end row
//
// Errors end the build through _CRASH with exit code 5 (messages 0, 230, 231, 318, 319, 320,
// 572, 573, 577) or 9 (578); an unknown option shows the usage and exits with code 1.
#ifndef TEV_ENGINE_SCRIPT_CMDLINE_H
#define TEV_ENGINE_SCRIPT_CMDLINE_H

#include <cstdint>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"
#include "engine/script/keywords.h"

// Option codes of the build command line.
enum : uint16_t {
  OPT_ALL = 1, OPT_BATCH, OPT_BUILTINS, OPT_COMPILE, OPT_CLOSE, OPT_DEBUG, OPT_NODEBUG, OPT_DIAG,
  OPT_DISTRIBUTE, OPT_EMULATE, OPT_MAKE, OPT_NMAKE, OPT_HELP, OPT_IGNORE, OPT_INCLUDE, OPT_INIT,
  OPT_JUSTDOIT, OPT_KEEPWORKING, OPT_MSHELP, OPT_NODISTRIBUTE, OPT_NOENVINHERIT, OPT_NOENVMACROS,
  OPT_NOEXECUTE, OPT_NOLOGO, OPT_NOREDEFINE, OPT_QUEUEDIR, OPT_QUIET, OPT_REBUILD, OPT_DIRECTALL,
  OPT_DIRECTERRORS, OPT_DIRECTOUTPUT, OPT_REJECT, OPT_SCRIPT, OPT_SHOWRULES, OPT_SLAVE,
  OPT_SILENT, OPT_SUMMARY, OPT_TOUCH, OPT_VIEW, OPT_Z,
};

extern "C" {
void FIRSTCMDLINEPASS(GlobalSymTab *ctx, uint16_t *builtins, uint16_t *toolsini,
                      uint16_t *question, uint16_t *envmacros, uint16_t *keepenv);
void SECONDCMDLINEPASS(GlobalSymTab *ctx, uint16_t compiled, uint16_t *compile,
                       char **compile_name, uint16_t *ini_pending, uint16_t *toolsini,
                       uint16_t *builtins, char **arguments, char **flags, char **macros,
                       char **builtins_file, NameList *targets, uint16_t *question,
                       uint16_t *envmacros, uint16_t *keepenv);
void DEFINEFLAGANDARGUMENTMACROS(GlobalSymTab *ctx, const char *flags, const char *macros,
                                 const char *arguments);
}
void CmdSwitchesDirective(GlobalSymTab *ctx, const char *text);
void SetFirstTarget(GlobalSymTab *ctx, const char *name);
void SetEmulationMode(GlobalSymTab *ctx, const char *arg);
void SetDebugFlags(GlobalSymTab *ctx, uint16_t code, const char *digits);
void SetRedirection(GlobalSymTab *ctx, uint16_t code, const char *file);
void HandleDistributeFlag(GlobalSymTab *ctx, uint16_t code);
const KeywordRow *build_option_table();

#endif
