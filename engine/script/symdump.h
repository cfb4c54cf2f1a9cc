// Symbol-table listing: what the build scripts declared, printed after they are read when
// GS_SUMMARY is on (option -Summary or -p). Six sections, each under its title: macros, archive
// and library declarations, path declarations, explicit rules, suffix dependencies and
// generalized rules. The hashed types are listed sorted by name in byte order (upper case before
// lower case); generalized rules in the order they were declared. Explicit rules break their
// dependent lists before column 80 with a backslash and two tabs.
//
//   void DumpSymbolTable(ctx)          the whole listing, on the normal output
//   void DumpRule(ctx, target)         one explicit rule and its operation lines
//   int  DumpOperationList(ctx, ops, indent)   the operation lines as script text (the
//        operation-list printer on the normal output)
#ifndef TEV_ENGINE_SCRIPT_SYMDUMP_H
#define TEV_ENGINE_SCRIPT_SYMDUMP_H

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

struct Symbol;

void DumpSymbolTable(GlobalSymTab *ctx);
void DumpRule(GlobalSymTab *ctx, Symbol *target);
int DumpOperationList(GlobalSymTab *ctx, VList *ops, const char *indent);

#endif
