// tevexec: the service runner program.
#include "kpsp.h"

int main(int argc, char **argv) { return kpsp_main(argc, argv); }
