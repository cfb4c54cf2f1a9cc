// Slave side of distributed builds: taking and accepting a job (description sections, the master's
// directories, selection criteria), the master's environment, the visibility check, and sending the
// job's output and completion when the build ends.
//
//   int SlaveTakeJob(ctx, FILE **script, char **script_name)   0: a job was taken and accepted and
//        its build script copied into a new temporary file (its stream and name go to the caller;
//        the build's output is redirected to a new listing file); 1: no job this time
//   int LoadMasterEnvironment(ctx)     1 when the environment is the master's (but COMSPEC, SHELL, TZ)
//   char *FindLocalOnlyFile(ctx, sp)   the first file of $@, $**, $? not on a network drive, or null
//   int RejectJobNotVisible(ctx)       1 when the job was given back and the build ended
//   void FinishSlaveJob(ctx, status), SendJobResults(ctx, status), StopJobClock(ctx)
//   void EndSlaveJob(ctx)              the end of a slave build: the job's side effects, output and
//                                      status go to the master, or the job goes back to the queue
//                                      when the output was never redirected
#ifndef TEV_ENGINE_MAKE_DISTSLAVE_H
#define TEV_ENGINE_MAKE_DISTSLAVE_H

#include <cstdint>
#include <cstdio>

#include "engine/make/globsym.h"

struct SpecialMacros;

constexpr uint16_t kSlaveQueueVersion = 1;

int SlaveTakeJob(GlobalSymTab *ctx, FILE **script, char **script_name);
int LoadMasterEnvironment(GlobalSymTab *ctx);
char *FindLocalOnlyFile(GlobalSymTab *ctx, const SpecialMacros *sp);
int RejectJobNotVisible(GlobalSymTab *ctx);
void FinishSlaveJob(GlobalSymTab *ctx, uint16_t status);
void SendJobResults(GlobalSymTab *ctx, uint16_t status);
void StopJobClock(GlobalSymTab *ctx);
void EndSlaveJob(GlobalSymTab *ctx);

#endif
