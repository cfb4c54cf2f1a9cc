// Here-documents of operation lines at run time: the file names go into the command, and the
// blocks are written to those files (expanded line by line, with iteration over dependents and
// %ForEach inside a block) or listed when commands are only shown.
//
//   void PutLocalScriptNames(ctx, sp, OpLine *rec, std::string *text)   the command text with
//        the file names in place of the markers, expanded with the target's special macros. A
//        name given after the marker is used as given; otherwise a fresh name is made from the
//        rename-temp pattern and created exclusively, and the block is later written through
//        that same descriptor.
//   void WriteLocalScripts(ctx, OpLine *rec, int list_only, sp)   writes every file of the line
//        and registers its removal at the end of the build (KEEP keeps it; NOKEEP removes it
//        even with KeepTemp; the default removes it unless KeepTemp); list_only prints the
//        contents between "-- Contents of" and "-- End of" lines and writes no file
//   void ReleaseLocalScriptFiles()
#ifndef TEV_ENGINE_MAKE_LOCALSCR_H
#define TEV_ENGINE_MAKE_LOCALSCR_H

#include <string>

#include "engine/make/globsym.h"
#include "engine/script/macros.h"

struct OpLine;

void PutLocalScriptNames(GlobalSymTab *ctx, const SpecialMacros *sp, OpLine *rec,
                         std::string *text);
void WriteLocalScripts(GlobalSymTab *ctx, OpLine *rec, int list_only, const SpecialMacros *sp);
// Closes and removes the files that were named but whose block was not written (the line did
// not run, or the build ended in between).
void ReleaseLocalScriptFiles();

#endif
