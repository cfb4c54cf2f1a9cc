// The dependency scanner: reads source files, finds the files they include by matching each line
// against the regular expressions declared per extension (.Hdr for quoted includes, .Sys for
// system includes), follows the includes recursively and collects one dependency list per
// source file. C-like sources named by .Preprocess first go through the line preprocessor
// (ppline.h), so includes in comments and inactive sections are not taken.
//
// Result list: one record per source file whose dependency list is not empty, in scan order:
// the dependency list's first and last node positions (u32 each, little-endian), 4 spare bytes,
// then the target name and its NUL. Dependency lists hold distinct names in the order they were
// completed (an include's own dependencies before it); they live in the context's swap file.
// Names compare as written: on this system letter case distinguishes files.
//
//   void DLLINITVLIST(VmFile *vf, VList *list)                      (exported)
//   void PROCESS_EXPR(ctx, expr, VList *result, uint16_t *processed, uint16_t *called)
//        (exported) expr: words joined by "+", "^word" excludes; a word with "*" or "?" gives the
//        matching files in name order, another word itself when it exists; no file at all: the
//        expression is taken as one file name. processed is set to 1 when a source file (class
//        SRC) was processed; called always.
//   int  ScanResultRecord(VList *result, VListNode *node, VList *deps, std::string *target)
//        decodes the record at node (the data just read) into its list and target name
//   std::vector<std::string> ExpandScanList(ctx, expr)
//   int  IsExcludedFile(ctx, pattern, file)          1 when the exclude word names the file
//   int  ScanFileClass(ctx, name)                    28 DMY .. 34 VCS: by name, else extension
//   std::string adjustPathPart(ctx, mode, root_dir, path)   modes 1 and 2 canonical, 4 as given,
//        3 canonical and relative to root_dir; another mode ends the build (exit code 9,
//        message 330)
#ifndef TEV_ENGINE_SCRIPT_SCANDEPS_H
#define TEV_ENGINE_SCRIPT_SCANDEPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"

constexpr size_t SCAN_RECORD_HEADER = 12;
constexpr int SCAN_LINE_MAX = 511;

extern "C" {
void DLLINITVLIST(VmFile *vf, VList *list);
void PROCESS_EXPR(GlobalSymTab *ctx, const char *expr, VList *result, uint16_t *processed,
                  uint16_t *called);
}
int ScanResultRecord(VList *result, VListNode *node, VList *deps, std::string *target);
std::vector<std::string> ExpandScanList(GlobalSymTab *ctx, const char *expr);
int IsExcludedFile(GlobalSymTab *ctx, const char *pattern, const char *file);
int ScanFileClass(GlobalSymTab *ctx, const char *name);
std::string adjustPathPart(GlobalSymTab *ctx, int mode, const std::string &root_dir,
                           const std::string &path);

#endif
