// tevrepl: the copybook replacing report program. The arguments become the command line that the
// report splits again, quoted where a word holds blanks or is empty.
#include <cstring>
#include <string>

#include "repl.h"

int main(int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (i > 1) line += ' ';
    if (word.empty() || word.find_first_of(" \t\n\"'") != std::string::npos) {
      char quote = word.find('"') == std::string::npos ? '"' : '\'';
      line += quote + word + quote;
    } else {
      line += word;
    }
  }
  return repl_main(nullptr, nullptr, line.c_str(), 1);
}
