// Services of the engine's later passes that the script readers call, with their final
// interfaces. Until the pass that owns one is built, its body does what is sound for a script
// that does not use it (said at each one).
//
//   Symbol *FindArchiveDecl(ctx, name, mask)   the type-21 declaration of the name (the part
//        before "(") or of its extension, when its kind has a bit of mask; else null
//   char *RevisionOptionText(ctx, name)        the revision option of $& and $&& (allocated):
//        "-" + the revision letter + its value, the value in double quotes when it holds a
//        blank; null when neither the name nor the name with "~" has a version-control archive
//   void ParseMemberReference(ctx, ref, std::string *container, std::string *member, kind, decl)
//        kinds 1, 0x40, 4, 8, 16: the container is the reference, no member. Kind 2 and the
//        member kinds 0x24, 0x28, 0x30: the container is the text before "(", the member the
//        text inside; kind 2 without "(" takes the declaration's option (macros expanded,
//        blanks and one "-" skipped) when it starts with r, v or g in either case, else "r".
//        A member over 256 characters ends the build (exit 6, message 470)
//   std::string FormatMemberName(container, member, decl, kind)   the name shown for a name of
//        the kind: kind 2 "file(archive -r)", "file(archive -rN.N)" or "file(archive -v"LABEL")",
//        the member kinds "container(member)", the others the container
//   std::string VcsArchivePath(file, decl)     the archive of a working file: the declaration's
//        archive name; one that starts with "." is an extension that replaces the file's own
//   int  ParseFootprintMethod(ctx, text)       1 when the .Footprint body was understood
//        (engine/make/footprint.cc)
//   void SlaveStartup(ctx, void **out)         a distributed slave waits for a job and reads its
//        build script (engine/script/readmf.cc)
#ifndef TEV_ENGINE_SCRIPT_RDHOOKS_H
#define TEV_ENGINE_SCRIPT_RDHOOKS_H

#include <cstdint>
#include <string>

#include "engine/make/globsym.h"

struct Symbol;
struct DeclRecord;

Symbol *FindArchiveDecl(GlobalSymTab *ctx, const char *name, uint16_t mask);
char *RevisionOptionText(GlobalSymTab *ctx, const char *name);
void ParseMemberReference(GlobalSymTab *ctx, const char *ref, std::string *container,
                          std::string *member, int kind, const DeclRecord *decl);
std::string FormatMemberName(const std::string &container, const std::string &member,
                             const DeclRecord *decl, int kind);
std::string VcsArchivePath(const std::string &file, const DeclRecord *decl);
int ParseFootprintMethod(GlobalSymTab *ctx, const char *text);
void SlaveStartup(GlobalSymTab *ctx, void **out);

#endif
