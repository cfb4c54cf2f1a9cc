// The test loader: statements of words and numbers ended by a period, one Construct per
// statement (its type is the first word), one LineNo per source line.
#pragma once
#include <cstdint>

int16_t testldr_lex();
int16_t testldr_action(void *parser_or_stamp, int16_t rule);
int16_t testldr_file_start(const char *name);
// Releases what the last source left (token records, an open repository).
void testldr_finish();
// The loader's main on an argument vector whose first entry is the program's path: the exit
// code of the run.
int testldr_main(int argc, char **argv);
