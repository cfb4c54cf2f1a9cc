// Where the build looks for a name: a leading brace list of directories ("{src;lib}x.c"), else the
// directories of the .SOURCE declaration of the name, of its extension or of .SOURCE itself.
//
//   bool ParseBraceList(std::string *text, std::vector<std::string> *dirs)   a closed leading
//        "{...}" (a "}" after "^" does not close it; an option word -c, -ref or -def ends the
//        directories) is removed from the text; its directories split at blanks and ";"
//   NameList FindSourcePaths(ctx, name)      the directory list of the first declaration found
//   bool SearchSourcePaths(name, dirs, std::string *hit)   the first directory holding the name
//        (or the name without a trailing "~")
//   std::string ResolveName(ctx, name, std::string *bare)   the path the name stands for: found
//        along the directories, else in the first one; a name with a directory part or without
//        directories to search stays as it is. A member reference container(member) of a
//        declared archive or library is resolved by its container (exit 6 for a member over 256
//        characters). bare gets the name without its brace list.
//   bool NameStandsForItself(ctx, name)   true when ResolveName gives the name itself, and bare
//        the same, without a look along directories: no brace list or parenthesis in the name,
//        and no search path declared
//   bool PlainNamesStandForThemselves(ctx)   NameStandsForItself for any name without a brace
//        list and parentheses: no search path declared
//   bool HasBraceOrParen(name)            the name holds a '{' or a '('
#ifndef TEV_ENGINE_MAKE_SRCPATH_H
#define TEV_ENGINE_MAKE_SRCPATH_H

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"
#include "engine/make/symrows.h"

bool ParseBraceList(std::string *text, std::vector<std::string> *dirs);
NameList FindSourcePaths(GlobalSymTab *ctx, const char *name);
bool SearchSourcePaths(const std::string &name, const std::vector<std::string> &dirs,
                       std::string *hit);
std::string ResolveName(GlobalSymTab *ctx, const char *name, std::string *bare);
bool NameStandsForItself(GlobalSymTab *ctx, const char *name);
// Inline: the walk asks it of every dependent. No search path is declared (type 22).
inline bool PlainNamesStandForThemselves(GlobalSymTab *ctx) { return hashed_type_empty(ctx, 22); }
inline bool HasBraceOrParen(const char *name) { return std::strpbrk(name, "{(") != nullptr; }

#endif
