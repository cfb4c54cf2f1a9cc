// Compiled build scripts: a copy of the build program with the build scripts appended in their
// read form, so that the copy can run the build without them.
//
// Layout of the file (numbers little-endian): the program's bytes; then the script block: the
// tag "RK40", the echoed logical lines (every line read, after joining, comment stripping and
// conditional filtering, before macro expansion; include lines as "#  " comments), the tag again
// and a u32 length counting from the first byte of the leading tag up to and including the
// length. Further blocks of the same shape (a tag, data, the tag, a u32 length) may follow; they
// are walked from the end of the file. Every "QarnTrevaloner" in the file becomes
// "Compiled_Build", which tells the program that it carries a compiled script. On Linux the
// output keeps the name the user gave (no ".exe" and no overlay file).
//
//   FILE *OPENCOMPILEDMAKEFILE(ctx, program, output, uint32_t *block_start)   (exported)
//        the program copied to output, the leading tag written; the stream that gets the lines
//   void CLOSECOMPILEDMAKEFILE(ctx, program, output, block_start)            (exported)
//        trailer, signatures replaced, execute permission
//   uint16_t FIXDUALMODEEXENAME(char *name, char **saved)                    (exported)
//        a name with the extension ".ovl" is saved and gets ".EXE": 1; otherwise 0
//   void CompiledScriptError(ctx, status, source, destination)   ends the build (exit 5)
//   int  SeekCompiledScript(ctx, name, FILE **stream, tag)   *stream replaced by a stream of the
//        script text (empty when the file has no such block): 1 when a block was found
#ifndef TEV_ENGINE_SCRIPT_COMPILED_H
#define TEV_ENGINE_SCRIPT_COMPILED_H

#include <cstdint>
#include <cstdio>

#include "engine/make/globsym.h"

extern "C" {
FILE *OPENCOMPILEDMAKEFILE(GlobalSymTab *ctx, const char *program, const char *output,
                           uint32_t *block_start);
void CLOSECOMPILEDMAKEFILE(GlobalSymTab *ctx, const char *program, const char *output,
                           uint32_t block_start);
uint16_t FIXDUALMODEEXENAME(char *name, char **saved);
}
void CompiledScriptError(GlobalSymTab *ctx, int status, const char *source,
                         const char *destination);
int SeekCompiledScript(GlobalSymTab *ctx, const char *name, FILE **stream, const char *tag);

#endif
