// Dependency lines: targets, ":" or "::", dependents, and the operation lines that follow.
// They declare explicit rules (type 10; dependents with mark 1 for names in square brackets),
// generalized rules {attrs}.src{attrs}.tgt (type 14), .SOURCE search paths (type 22), suffix
// dependencies (type 40) and the special targets .SILENT, .IGNORE and .PRECIOUS.
//
//   int  ReadDependencyLine(ctx, ScriptStream *, line, type, int *rules_started)
//   const char *FindDependencySeparator(const char *line, int *double_colon)
//   NameList ExpandLibMembers(const char *text)       lib(a b) gives lib(a) lib(b)
//   void ParseAttributeList(const char *text, NameList *list)
//   int  IsGeneralizedRule(ctx, const char *targets)
//   int  IsSpecialTarget(const char *name)
//   int  IsPathStart(const char *text)
//   Symbol *FindRuleOfName(ctx, name)   the explicit rule of the name; for a name of generalized-
//        rule form ({dir}.src{dir}.tgt) the generalized rule of those extensions and directory
//        lists; else null
#ifndef TEV_ENGINE_SCRIPT_DEPLINES_H
#define TEV_ENGINE_SCRIPT_DEPLINES_H

#include <cstdint>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

struct ScriptStream;
struct Symbol;

int ReadDependencyLine(GlobalSymTab *ctx, ScriptStream *in, const char *line, uint16_t type,
                       int *rules_started);
const char *FindDependencySeparator(const char *line, int *double_colon);
NameList ExpandLibMembers(const char *text);
void ParseAttributeList(const char *text, NameList *list);
int IsGeneralizedRule(GlobalSymTab *ctx, const char *targets);
int IsSpecialTarget(const char *name);
int IsPathStart(const char *text);
Symbol *FindRuleOfName(GlobalSymTab *ctx, const char *name);

#endif
