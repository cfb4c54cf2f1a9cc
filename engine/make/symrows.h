// Whether a hashed symbol type has no symbols at all, read in place as looksym reads it.
//
// The walk asks for every name whether a search path, an archive declaration or a footprint
// method is declared for it; most builds declare none, and then one look at the type's table
// answers. A table not made yet answers false: getsymtab makes it, and the callers' own checks
// go on to ask it.
#ifndef TEV_ENGINE_MAKE_SYMROWS_H
#define TEV_ENGINE_MAKE_SYMROWS_H

#include "engine/base/hashtab.h"
#include "engine/make/globsym.h"
#include "engine/script/symtab.h"

inline bool hashed_type_empty(const GlobalSymTab *ctx, int type) {
  const TypeRow *row = ctx->type_table != nullptr ? ctx->type_table[type] : nullptr;
  return row != nullptr && row->table != nullptr && row->table->count == 0;
}

#endif
