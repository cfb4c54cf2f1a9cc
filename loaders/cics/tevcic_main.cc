// The CICS-table loader program.
#include <vector>

#include "platform/plat_proc.h"
#include "tevcic.h"

int main(int argc, char **argv) {
  // loader.msg and the grammar table are found beside the program's own file.
  std::vector<char *> args(argv, argv + argc);
  char self[4096];
  if (!args.empty() && plat_exepath(self, sizeof self) > 0) args[0] = self;
  args.push_back(nullptr);
  return tevcic_main(argc, args.data());
}
