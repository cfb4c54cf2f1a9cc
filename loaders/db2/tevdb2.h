// tevdb2, the DB2 loader: the loader framework run with the SQL lexer in free form with the
// column-72 cut, the db2 grammar's actions and the DB2 file start.
#pragma once

// The program on an argument vector whose first entry is the program's path: the exit code,
// 1 when option handling ended the run or a source of the run reached severity 8 or more.
int tevdb2_main(int argc, char **argv);
