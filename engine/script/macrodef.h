// Macro definition and configuration lines: NAME = value, NAME += value (append), NAME =+ value
// (prepend), "alias NAME value", and the version-control configuration keywords (share, login,
// vcsdir...), each of which also defines a macro named after the keyword. A macro whose name
// begins ".path." sets the search path of the extension behind it.
//
//   int IsMacroLine(const char *line)
//   int ConfigKeywordLine(ctx, raw, expanded, type, int *rules_started, file)   1 when defined
//   int ReadMacroLine(ctx, rules_started, type, name, value)   0 for an invalid macro name
//   void AddPathDecl(ctx, ext, dirs, type, append)   type-22 search path from a ";" list; a piece
//        with "*" adds the whole tree of directories below it
//   void AddPathList(NameList *list, dirs, subdirs)
//   void ShareKeyword(ctx, form, value), LoginKeyword(ctx, value)
#ifndef TEV_ENGINE_SCRIPT_MACRODEF_H
#define TEV_ENGINE_SCRIPT_MACRODEF_H

#include <cstdint>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

int IsMacroLine(const char *line);
int ConfigKeywordLine(GlobalSymTab *ctx, const char *raw, const char *expanded, uint16_t type,
                      int *rules_started, const char *file);
int ReadMacroLine(GlobalSymTab *ctx, int rules_started, uint16_t type, const char *name,
                  const char *value);
void AddPathDecl(GlobalSymTab *ctx, const char *ext, const char *dirs, int type, int append);
void AddPathList(NameList *list, const char *dirs, int subdirs);
void ShareKeyword(GlobalSymTab *ctx, int form, const char *value);
void LoginKeyword(GlobalSymTab *ctx, const char *value);

#endif
