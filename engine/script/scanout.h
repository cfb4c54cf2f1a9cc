// The scanner's result as dependency lines of the build-script language: written to the output,
// or into the block between the lines "#UPDATE#" and "#ENDUPDATE#" of a build script (markers
// recognised by their start, ignoring case), which later builds read as ordinary lines.
//
// A line: "target:\t" and the names separated by blanks ("[" and "]" around them with
// GS_DEPSOURCES); past column 78 it goes on after a backslash on a new line starting with two
// tabs. A target with no dependencies gets no line.
//
// The script is rewritten whole: the new text goes to a temporary file beside it, which is then
// renamed over it, so an interrupted scan leaves the old script or the new one, never a cut one.
// The block replaces the old block (text after "#ENDUPDATE#" kept); a script without a block gets
// it at its text end (before a Ctrl-Z, which is dropped with what follows it), after a line end;
// "#UPDATE#" without "#ENDUPDATE#" loses everything after it. The block's lines end as the
// script's first line does (CR LF or LF); a new script gets LF.
//
//   void INSERT_MAKE(ctx, VList *result)                          (exported)
//   void WriteDependencyLines(ctx, VList *result, const char *eol, std::string *out)
//   std::string UpdateScriptText(ctx, const std::string &old, bool existed, VList *result)
//   void UpdateBuildScript(ctx, VList *result, const char *script)   exit code 5 (message 332)
//        when the script can be neither read nor written
#ifndef TEV_ENGINE_SCRIPT_SCANOUT_H
#define TEV_ENGINE_SCRIPT_SCANOUT_H

#include <string>

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

extern "C" void INSERT_MAKE(GlobalSymTab *ctx, VList *result);
void WriteDependencyLines(GlobalSymTab *ctx, VList *result, const char *eol, std::string *out);
std::string UpdateScriptText(GlobalSymTab *ctx, const std::string &old, bool existed,
                             VList *result);
void UpdateBuildScript(GlobalSymTab *ctx, VList *result, const char *script);

#endif
