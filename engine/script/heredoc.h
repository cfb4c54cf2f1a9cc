// Here-documents of operation lines, as the script reader collects them: "<<" or "<c<" markers
// (c stays in the command before the file name), the block lines up to the terminator line
// ("<<" or "<"), and KEEP or NOKEEP written right after the terminator. Writing the files and
// putting their names into the command belong to the operation-line runner.
//
//   const char *FindLocalScriptMarker(const char *text)   the next marker, or null
//   void ReadLocalInputScripts(ctx, VList *ops, line, marker, ScriptStream *, flags)
//        appends the line as one record with flag OP_SCRIPTS whose scripts field is the chain
//   void FreeLocalScripts(LocalScript *)
//
// End of input before a terminator ends the build (exit 6, "Unexpected EOF encountered in
// command script").
#ifndef TEV_ENGINE_SCRIPT_HEREDOC_H
#define TEV_ENGINE_SCRIPT_HEREDOC_H

#include <cstdint>

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

struct ScriptStream;

struct LocalScript {
  uint16_t keep;      // 0 default, 1 KEEP, 2 NOKEEP
  char *text;         // the command text after the marker's file name, and after the terminator
  char *name;         // the file name given after the marker, null when none
  char *used;         // the file actually written (run time)
  VList lines;        // OpLine records; groups (OP_GROUP) and %foreach blocks (OP_FOREACH) nest
  LocalScript *next;
};

const char *FindLocalScriptMarker(const char *text);
void ReadLocalInputScripts(GlobalSymTab *ctx, VList *ops, const char *line, const char *marker,
                           ScriptStream *in, uint32_t flags);
void FreeLocalScripts(LocalScript *s);

#endif
