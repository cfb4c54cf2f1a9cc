// Directives: script lines that begin with "." and whose first word names one. They run while
// the script is read and switch settings (marked as set by a directive), choose the emulation,
// and declare suffix lists, precious targets, libraries and archives, search paths, file types,
// build mappings, include-scanning patterns, distribution markers and job time-outs.
//
//   int ExecuteDirective(ctx, line, ScriptStream *)   non-zero when the line was a directive
//   int FileClassOf(const char *name)               28 DMY .. 34 VCS; other names DMY
//   const char *FileClassName(int cls)
//   void RejectInitFile(ctx)                        drops what TOOLS.INI and the built-ins defined
//   void LocaleDirective(ctx, text)
//   void NlsPathDirective(ctx, directive, variable, text)
//   void SetDefaultLabel(ctx, text)
//   void SUPPLYDEFAULTVERSIONLABELS(ctx)   with a default version label that is not blank, every
//        version-control archive declaration whose option is blank, "-V" or "-R" takes the label
//
// A declaration (type 21) value: DeclRecord with its texts in the same block.
#ifndef TEV_ENGINE_SCRIPT_DIRECTIVES_H
#define TEV_ENGINE_SCRIPT_DIRECTIVES_H

#include <cstdint>

#include "engine/make/globsym.h"

struct ScriptStream;

struct DeclRecord {
  uint16_t kind;    // 1 .FILE, 2 .Archive, 4 .LIBRARY, 8 .ARCFILE, 16 .ZIPFILE
  uint16_t nocase;  // member names without case
  char *one;
  char *two;
};

int ExecuteDirective(GlobalSymTab *ctx, const char *line, ScriptStream *in);
int FileClassOf(const char *name);
const char *FileClassName(int cls);
void RejectInitFile(GlobalSymTab *ctx);
void LocaleDirective(GlobalSymTab *ctx, const char *text);
void NlsPathDirective(GlobalSymTab *ctx, const char *directive, const char *variable,
                      const char *text);
void SetDefaultLabel(GlobalSymTab *ctx, const char *text);
extern "C" void SUPPLYDEFAULTVERSIONLABELS(GlobalSymTab *ctx);

#endif
