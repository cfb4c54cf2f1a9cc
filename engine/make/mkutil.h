// Small text helpers of the engine and the default build script's name.
//
//   int  StripQuotes(char *text)        in place: the first word without its ' and " quoting
//        (inside quotes a backslash keeps a following backslash or the same quote); the word ends
//        at the first white space outside quotes; non-zero when a quote is left open
//   void SqueezeBlanks(char *text)      in place: each run of white space becomes one character
//        (the character itself when the run is one long, else a blank)
//   int  CutInvalidNameChars(char *name)   cuts the name at the first character that is not a
//        letter, digit, double-byte character or one of these 18: . : $ & # @ ! % ' ` ( ) - { } _
//        slash, backslash; 0 when it cut
//   char *DefaultBuildScriptName(ctx)   allocated name, or null when DEFAULT_SUFFIXES lists the
//        name's extension
//   char *GetBaseEnvValue(ctx, name)    the value of the first entry of the saved base
//        environment whose name matches (letter case aside), allocated; null when none does
//   char ***QARNRK_GET_ENVIRON()        the address of the task's environment cell (exported)
//   char *QARNRKGETINSTANCEENVVAR(name) the value of a variable of the task's environment, or
//        null (exported)
#ifndef TEV_ENGINE_MAKE_MKUTIL_H
#define TEV_ENGINE_MAKE_MKUTIL_H

#include "engine/make/globsym.h"

int StripQuotes(char *text);
void SqueezeBlanks(char *text);
int CutInvalidNameChars(char *name);
char *DefaultBuildScriptName(GlobalSymTab *ctx);
char *GetBaseEnvValue(GlobalSymTab *ctx, const char *name);
extern "C" {
char ***QARNRK_GET_ENVIRON(void);
char *QARNRKGETINSTANCEENVVAR(const char *name);
}

#endif
