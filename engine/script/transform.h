// Transformation macros: $[Function,arguments] inside an expanded text.
//
//   bool EvalTransform(ctx, inner, &result, &normalize)   inner is the text between "$[" and
//        "]" (already expanded); false for an unknown function (the reference stays); normalize
//        is set by Normalize, after which the whole text's backslashes become "/"
//   int  EvalTransformMacro(ctx, char **text, size_t dollar, size_t close)   evaluates the
//        reference at [dollar, close] of an allocated text in place; 0 when it stays
//
// Functions (names and letters case folded): Base R, BaseEnv, Clip C, Directory D, DirList X,
// Drive V, Extension E, Filelist W, Filename F, Include @, Lower L, Match M, Normalize N, Path P,
// Root, Separators S, Translate T, Upper U, Volume. Include of a file that cannot be opened ends
// the build (exit 6, message 6) while the lines are active.
#ifndef TEV_ENGINE_SCRIPT_TRANSFORM_H
#define TEV_ENGINE_SCRIPT_TRANSFORM_H

#include <cstddef>
#include <string>

#include "engine/make/globsym.h"

bool EvalTransform(GlobalSymTab *ctx, const std::string &inner, std::string *result,
                   bool *normalize);
int EvalTransformMacro(GlobalSymTab *ctx, char **text, size_t dollar, size_t close);

#endif
