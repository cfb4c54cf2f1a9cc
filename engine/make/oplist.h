// Writers of build-script text: the operation-list printer (the symbol-table listing and job
// build scripts use it) turns an operation list back into script lines that read back into the
// same list: groups in "{" and "}" lines, %ForEach blocks closed by %EndFor, here-documents with
// their blocks and terminators, a tab per nesting level.
//
//   int PrintOperationList(ctx, out, list, indent)
//        ctx: the build context, or null for the current build's; out: null prints on the
//        context's output unless quiet (the result is then 0), else each piece of text goes to
//        out(ctx, format, arguments) as a printf format, which returns the count of characters it
//        wrote or -1; indent: put before every line, null for "". Returns the count of characters
//        the callback reported.
//   int PrintOperationListWith(ctx, emit, arg, list, indent)   the same with a callback that takes
//        an argument of its own: emit(arg, format, arguments)
#ifndef TEV_ENGINE_MAKE_OPLIST_H
#define TEV_ENGINE_MAKE_OPLIST_H

#include <cstdarg>

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

typedef int (*OpListOutputFn)(GlobalSymTab *ctx, const char *fmt, va_list ap);

typedef int (*OpListEmitFn)(void *arg, const char *fmt, va_list ap);

int PrintOperationList(GlobalSymTab *ctx, OpListOutputFn out, VList *list, const char *indent);
int PrintOperationListWith(GlobalSymTab *ctx, OpListEmitFn emit, void *arg, VList *list,
                           const char *indent);

#endif
