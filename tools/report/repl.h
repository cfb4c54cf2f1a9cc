// Copybook replacing report (tevrepl): which programs copy which copybooks with COPY ... REPLACING,
// read from the construct database of a loaded repository.
//
// The program/copybook pass walks the UnqualifiedProgram index, takes each program instance's code
// (the ProgramCode it isGranted) and lists the records it includes that some COPY construct of that
// program (a Construct whose key's next-to-last word is the code) includes with a replace
// relationship. The copybook/program pass walks the SourceFile index, keeps the names whose text
// from the first '.' is ".CPY", and lists for each COPY construct with a replace relationship that
// includes it the program its code belongs to, one row per such construct.
//
// Command line: -L log (required; the usage message goes there), -O report, -R repository
// (default "admin"), -S PROG (program/copybook, the default) or any other value, -U user.
#pragma once
#include <cstdint>
#include <cstdio>

#include "recdb/recdb.h"

// The Windows entry: returns the exit code (0 after a written report, else 1).
int repl_main(void *instance, void *prev_instance, const char *command_line, int show);

// The passes: 1, or 0 when the program/copybook pass met a program without a code and ended early.
int repl_program_copybooks(DB_HANDLE *db, FILE *report);
int repl_copybook_programs(DB_HANDLE *db, FILE *report);

int repl_includes_with_replace(DB_HANDLE *db, const char *code, uint32_t copybook);
char *repl_program_code(DB_HANDLE *db, uint32_t program);
char *repl_construct_code(const char *key);
char *repl_program_of_code(DB_HANDLE *db, const char *code);
int repl_is_copybook_name(const char *name);
int repl_has_replace(DB_HANDLE *db, uint32_t record);
// The local time as "Mon  7-25-94 9:20am" (the buffer holds at least 40 bytes).
void repl_timestamp(char *buffer);
// The header (header 1) or the footer; program_pass chooses the column titles.
void repl_box(FILE *report, const char *user, const char *date, const char *repository, int header,
              int program_pass);
// Frees the zone block held in the variable and clears the variable.
void repl_free_and_clear(char **block);
