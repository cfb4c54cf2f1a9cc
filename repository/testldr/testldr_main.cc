// The test loader program.
#include "testldr.h"

int main(int argc, char **argv) { return testldr_main(argc, argv); }
