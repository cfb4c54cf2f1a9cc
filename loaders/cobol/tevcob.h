// tevcob, the COBOL loader: the loader framework run with the COBOL lexer, the main grammar's
// actions and the COBOL file start.
#pragma once
#include <cstdint>

// The file-start callback: 1 when the source is to be parsed.
int16_t cob232ml_file_start(const char *name);
// The program on an argument vector whose first entry is the program's path: the exit code,
// 1 when option handling ended the run or any source of the run reached severity 8 or more.
int tevcob_main(int argc, char **argv);
