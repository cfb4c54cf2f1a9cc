// qarnwxec: the DOS-box command executor that the make engine starts for its shell commands.
#include "executor/wxexec.h"

int main(int argc, char **argv) { return wx_main(argc, argv); }
