// Loader driver (see commonml.h).
#include "commonml.h"

#include <cctype>
#include <cstring>
#include <string>

#include "commonld.h"
#include "commonlx.h"
#include "commonst.h"
#include "loader.h"
#include "platform/plat_env.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_proc.h"
#include "runtime/kpfile.h"
#include "runtime/kpinput.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptoken.h"
#include "runtime/kptrace.h"

namespace {

// Message numbers of the driver.
enum : int16_t {
  kMsgLoaded = 47,
  kMsgNoSuchOption = 50,
  kMsgTwice = 52,
  kMsgRefused = 53,
  kMsgNoValue = 54,
  kMsgFileAndNames = 55,
  kMsgNoSources = 56,
  kMsgNoType = 57,
  kMsgNoSpec = 58,
  kMsgOutputIgnored = 59,
  kMsgUsage = 61,
  kMsgBadLevel = 63,
  kMsgBadSpec = 152,
  kMsgListOrder = 153,
  kMsgNoParser = 630,
  kMsgCannotOpen = 987,  // a source, list file or wildcard of the run (633 is a copybook's)
  kMsgNameTooLong = 980,
  kMsgTooManyNames = 983,
  kMsgTypeTooLong = 984,
  kMsgNotAFile = 985,
  kMsgNotLoaded = 988,
  kMsgEmpty = 989,
  kMsgParseStopped = 990,
};

// Severity of an option error: it ends the run, which then fails.
constexpr int16_t kSevOption = 8;
// Severity of a source or list that cannot be loaded: the run fails, the loop goes on.
constexpr int16_t kSevCannotLoad = 8;

// Option table rows; row 0 is not used, a row of compare length 0 ends the table.
enum OptionRow { kDebug = 1, kType, kFile, kLog, kOutput, kSyntax, kVer, kRepos, kHelp, kUser, kQ, kK, kM };
struct OptionName {
  const char *name;
  uint16_t length;
};
constexpr OptionName kOptions[] = {
    {"", 0},     {"DEBUG", 1}, {"TYPE", 1}, {"FILE", 1}, {"LOG", 1}, {"OUTPUT", 1}, {"SYNTAX", 1},
    {"VER", 1},  {"REPOS", 1}, {"HELP", 1}, {"USER", 1}, {"Q", 1},   {"K", 1},      {"M", 1},
    {nullptr, 0},
};

uint16_t generation = 1;     // run-wide counter of wildcard lists
int16_t run_maxsev = 0;      // highest severity of the whole run: loaders clear kp_maxsev per source
bool repository_owned = false;  // repository is a zone copy (not the environment's text)

int find_option(const std::string &text) {
  for (int row = 1; kOptions[row].length != 0; ++row)
    if (text.compare(0, kOptions[row].length, kOptions[row].name, kOptions[row].length) == 0) return row;
  return 0;
}

bool has_wildcard(const char *name) { return strpbrk(name, "?*") != nullptr; }

// loader_source_dir = the name up to and with its last '/'; false when that does not fit.
bool set_source_dir(const char *name) {
  const char *slash = strrchr(name, '/');
  size_t n = slash ? static_cast<size_t>(slash - name + 1) : 0;
  if (n >= sizeof loader_source_dir) {
    kp_msg(nullptr, 0, kMsgNameTooLong, 5, static_cast<int>(sizeof loader_source_dir - 1), name);
    return false;
  }
  memcpy(loader_source_dir, name, n);
  loader_source_dir[n] = '\0';
  return true;
}

bool name_fits(const char *name) {
  if (strlen(name) <= COMMONML_NAME_MAX) return true;
  kp_msg(nullptr, 0, kMsgNameTooLong, 5, COMMONML_NAME_MAX, name);
  return false;
}

struct Loop {
  int16_t mode;
  FileStartFn fn;
  KP_LEXFN lex;
  KP_ACTFN act;
};

void note_severity() {
  if (kp_maxsev > run_maxsev) run_maxsev = kp_maxsev;
}

// Processes one name; false when the run is to stop (severity 10).
bool process(const Loop &loop, const char *name) {
  note_severity();  // messages about earlier names, before a start callback clears kp_maxsev
  if (loop.mode == COMMONML_LOAD)
    commonml_load_file(name, loop.fn, loop.lex, loop.act);
  else if (loop.mode == COMMONML_CALL && loop.fn)
    loop.fn(name);
  note_severity();
  return kp_maxsev != 10;
}

void free_list(FoundName *head) {
  while (head) {
    FoundName *next = head->next;
    kp_freemem(head->name);
    kp_freemem(head);
    head = next;
  }
}

// Expands a pattern and processes each match with loader_source_dir in front; false when the loop
// is to end (severity 10). A pattern that matches nothing fails the run, and the names after it
// are still taken.
bool process_pattern(const Loop &loop, const char *pattern) {
  FoundName *head = nullptr;
  const char *found = commonml_find_first(pattern, &head);
  if (!found) {
    kp_msg(nullptr, 0, kMsgCannotOpen, kSevCannotLoad, pattern);
    note_severity();
    return kp_maxsev != 10;
  }
  while (found) {
    std::string full = std::string(loader_source_dir) + found;
    if (name_fits(full.c_str()) && !process(loop, full.c_str())) {
      free_list(head);
      return false;
    }
    found = commonml_find_next(&head);
  }
  return true;
}

// True when the name is a regular file, or does not exist (opening it then reports it);
// anything else is refused with message 985.
bool regular_or_missing(const char *name) {
  int attr = plat_file_attr(name);
  if (attr < 0 || !(attr & (PLAT_A_SUBDIR | PLAT_A_SYSTEM))) return true;
  kp_msg(nullptr, 0, kMsgNotAFile, kSevCannotLoad, name);
  note_severity();
  return false;
}

void list_loop(const Loop &loop, const char *path) {
  if (!regular_or_missing(path)) return;
  FILE *fp = fopen(path, "r");
  if (!fp) {
    kp_msg(nullptr, 0, kMsgCannotOpen, kSevCannotLoad, path);
    note_severity();
    return;
  }
  char name[COMMONML_NAME_MAX + 1];
  while (commonml_read_list_name(fp, name, sizeof name)) {
    if (!set_source_dir(name)) continue;
    if (!has_wildcard(name) || strchr(name, '/')) {
      if (!process(loop, name)) break;
    } else if (!process_pattern(loop, name)) {
      break;
    }
  }
  fclose(fp);
}

void names_loop(const Loop &loop, const FileListSpec *spec, char **argv) {
  for (const uint8_t *p = spec + 1; *p; ++p) {
    const char *name = argv[*p];
    if (!name_fits(name) || !set_source_dir(name)) continue;
    if (has_wildcard(name)) {
      if (!process_pattern(loop, name)) break;
    } else if (!process(loop, name)) {
      break;
    }
  }
}

// A fatal stop during the run: says why on stderr (the log may be a file) and clears the in-use
// marker that the load holds.
void fatal_stop(const char *reason, const char *detail) {
  fflush(stdout);
  if (kp_logfp) fflush(kp_logfp);
  std::string text = std::string(program_name ? program_name : "loader") + ": fatal stop";
  if (loader_source_name[0]) text += std::string(" during the load of ") + loader_source_name;
  text += std::string(": ") + (reason && *reason ? reason : "internal error");
  if (detail && *detail) text += std::string(" (") + detail + ")";
  if (commonst_fatal_release()) text += "; the repository's in-use mark is cleared";
  fprintf(stderr, "%s\n", text.c_str());
}

// Copy of a C-heap string.
char *heap_copy(const char *text, size_t n) {
  char *s = static_cast<char *>(malloc(n + 1));
  memcpy(s, text, n);
  s[n] = '\0';
  return s;
}

}  // namespace

int16_t commonml_split_command_line(void *, const char *cmdline, char ***argv, int *argc) {
  const char *line = cmdline ? cmdline : "";
  char *copy = heap_copy(line, strlen(line));
  char *start[COMMONML_MAX_WORDS];
  char *end[COMMONML_MAX_WORDS];
  int words = 0;
  char *p = copy;
  for (;;) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char *s, *e;
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      s = p;
      while (*p && *p != quote) ++p;
      e = p;
      if (*p) ++p;
    } else {
      s = p;
      while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
      e = p;
    }
    if (words < COMMONML_MAX_WORDS) {
      start[words] = s;
      end[words] = e;
      ++words;
    }
  }
  // Ends are overwritten only now: a closing quote directly followed by a word must still be seen.
  for (int i = 0; i < words; ++i) *end[i] = '\0';
  // The vector ends with a null entry, and behind it the copy the words point into.
  char **v = static_cast<char **>(malloc(sizeof(char *) * (words + 3)));
  char module[4096];
  int n = plat_exepath(module, sizeof module);
  v[0] = heap_copy(module, n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < words; ++i) v[i + 1] = start[i];
  v[words + 1] = nullptr;
  v[words + 2] = copy;
  *argv = v;
  *argc = words + 1;
  return 1;
}

FileListSpec *commonml_parse_options(int argc, char **argv) {
  const char *argv0 = argc > 0 && argv ? argv[0] : nullptr;
  kp_msglevel = 3;
  kp_pdfdir = commonld_program_dir(argv0);
  program_name = commonld_program_name(argv0);
  if (kp_pdfdir)
    kp_msgload((std::string(kp_pdfdir) + "loader.msg").c_str());
  else
    kp_print("Error: cannot open message file\n");
  kp_debug = 0;
  kp_logfp = stdout;
  file_type[0] = '\0';
  syntax_only = 0;
  repository = nullptr;
  repository_owned = false;
  flag_k = 0;

  std::string names;  // argument indexes of the source names
  const char *list = nullptr;
  if (argc == 1) {
    commonml_usage(program_name);
    return nullptr;
  }
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      if (list) {
        kp_msg(nullptr, 0, kMsgFileAndNames, kSevOption);
        return nullptr;
      }
      if (i > 255) {
        kp_msg(nullptr, 0, kMsgTooManyNames, kSevOption, arg, 255);
        return nullptr;
      }
      names.push_back(static_cast<char>(i));
      continue;
    }
    std::string option(arg);
    for (char &c : option) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string text = option.substr(1);
    int row = find_option(text);
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    switch (row) {
      case 0:
        kp_msg(nullptr, 0, kMsgNoSuchOption, kSevOption, text);
        return nullptr;
      case kType:
        if (!value) {
          kp_msg(nullptr, 0, kMsgNoType, kSevOption, option);
          return nullptr;
        }
        if (file_type[0]) {
          kp_msg(nullptr, 0, kMsgTwice, kSevOption, option);
          return nullptr;
        }
        if (strlen(value) > COMMONML_TYPE_MAX) {
          kp_msg(nullptr, 0, kMsgTypeTooLong, kSevOption, COMMONML_TYPE_MAX, value);
          return nullptr;
        }
        strcpy(file_type, value);
        ++i;
        break;
      case kFile:
        if (!names.empty()) {
          kp_msg(nullptr, 0, kMsgFileAndNames, kSevOption, option);
          return nullptr;
        }
        if (list) {
          kp_msg(nullptr, 0, kMsgTwice, kSevOption, option);
          return nullptr;
        }
        if (!value) {
          kp_msg(nullptr, 0, kMsgNoValue, kSevOption, "file", option);
          return nullptr;
        }
        list = value;
        ++i;
        break;
      case kLog:
        if (!value) {
          kp_msg(nullptr, 0, kMsgNoValue, kSevOption, "file", option);
          return nullptr;
        }
        if (kp_logfp != stdout) {
          kp_msg(nullptr, 0, kMsgTwice, kSevOption, option);
          return nullptr;
        }
        if (FILE *fp = fopen(value, "a")) kp_logfp = fp;
        ++i;
        break;
      case kOutput:
        if (!value) {
          kp_msg(nullptr, 0, kMsgNoValue, kSevOption, "file", option);
          return nullptr;
        }
        kp_msg(nullptr, 0, kMsgOutputIgnored, 3, value);
        ++i;
        break;
      case kSyntax:
        syntax_only = 1;
        break;
      case kRepos:
        if (!value) {
          kp_msg(nullptr, 0, kMsgNoValue, kSevOption, "file", option);
          return nullptr;
        }
        if (repository) {
          kp_msg(nullptr, 0, kMsgTwice, kSevOption, option);
          return nullptr;
        }
        repository = kp_strdup(value);
        repository_owned = true;
        ++i;
        break;
      case kHelp:
        commonml_usage(program_name);
        return nullptr;
      case kUser:
        if (!value) {
          kp_msg(nullptr, 0, kMsgNoValue, kSevOption, "owner", option);
          return nullptr;
        }
        if (owner) {
          kp_msg(nullptr, 0, kMsgTwice, kSevOption, option);
          return nullptr;
        }
        owner = kp_strdup(value);
        ++i;
        break;
      case kK:
        if (flag_k) {
          kp_msg(nullptr, 0, kMsgTwice, kSevOption, option);
          return nullptr;
        }
        flag_k = 1;
        break;
      case kM: {
        kp_msglevel = 0;
        size_t at = 2;
        while (at < option.size() && isdigit(static_cast<unsigned char>(option[at])))
          kp_msglevel = static_cast<int16_t>(kp_msglevel * 10 + (option[at++] - '0'));
        if (at < option.size()) {
          kp_msg(nullptr, 0, kMsgBadLevel, kSevOption, option);
          return nullptr;
        }
        break;
      }
      default:  // DEBUG, VER, Q
        kp_msg(nullptr, 0, kMsgRefused, kSevOption, arg);
        return nullptr;
    }
  }
  if (argc == 0) {
    // Only the repository default below applies; there is nothing to do.
  } else if (names.empty() && !list) {
    kp_msg(nullptr, 0, kMsgNoSources, kSevOption);
    return nullptr;
  } else if (!file_type[0] && !syntax_only) {
    kp_msg(nullptr, 0, kMsgNoType, kSevOption);
    return nullptr;
  }
  if (!repository) {
    const char *ztr = plat_getenv("ZTR");
    repository_owned = !ztr;
    repository = ztr ? const_cast<char *>(ztr) : kp_strdup("ZTR");
  }
  if (argc == 0) return nullptr;
  kp_seterrfn(commonlx_syntax_error);

  size_t size = list ? strlen(list) + 2 : names.size() + 2;
  if (size > 0xFFFF) return nullptr;
  FileListSpec *spec = static_cast<FileListSpec *>(kp_getmem(static_cast<uint16_t>(size)));
  if (!spec) return nullptr;
  if (list) {
    spec[0] = COMMONML_LIST;
    memcpy(spec + 1, list, strlen(list) + 1);
  } else {
    spec[0] = COMMONML_NAMES;
    memcpy(spec + 1, names.data(), names.size());
    spec[names.size() + 1] = 0;
  }
  return spec;
}

int16_t commonml_load_files(int16_t mode, FileListSpec *spec, char **argv, FileStartFn fn, KP_LEXFN lex,
                            KP_ACTFN act) {
  Loop loop{mode, fn, lex, act};
  run_maxsev = 0;
  KP_FATALFN old_fatal = kp_setfatal(fatal_stop);
  if (!spec)
    kp_msg(nullptr, 0, kMsgNoSpec, 10);
  else if (spec[0] == COMMONML_NAMES)
    names_loop(loop, spec, argv);
  else if (spec[0] == COMMONML_LIST)
    list_loop(loop, reinterpret_cast<const char *>(spec + 1));
  else
    kp_msg(nullptr, 0, kMsgBadSpec, 5, 460);

  commonst_end_update();
  note_severity();
  kp_setfatal(old_fatal);
  // The exit code follows the whole run: a source that failed is not hidden by a later one.
  int16_t result = run_maxsev > 7;
  if (kp_pdfdir) kp_msgunload("loader.msg");
  if (kp_logfp) {
    // Standard output is flushed rather than closed: the program may still print after the run.
    if (kp_logfp == stdout || kp_logfp == stderr)
      fflush(kp_logfp);
    else
      fclose(kp_logfp);
    kp_logfp = nullptr;
  }
  kp_freemem(program_name);
  program_name = nullptr;
  kp_freemem(kp_pdfdir);
  kp_pdfdir = nullptr;
  return result;
}

int16_t commonml_load_file(const char *name, FileStartFn fn, KP_LEXFN lex, KP_ACTFN act) {
  // A token of an earlier source must not count the lines of this one.
  loader_last_token = nullptr;
  if (!name || !regular_or_missing(name)) return 0;
  KP_INPUT *in = kp_open(loader_input, name, 0);
  if (!in) {
    kp_msg(nullptr, 0, kMsgCannotOpen, kSevCannotLoad, name);
    return 0;
  }
  loader_input = in;
  snprintf(loader_source_name, sizeof loader_source_name, "%s", name);
  int16_t result = 0;
  KP_PIB *parser = kp_pushparser(loader_parser, program_name, lex, act);
  if (!parser) {
    std::string table = std::string(kp_pdfdir ? kp_pdfdir : "") + "p_" + (program_name ? program_name : "") + ".pdf";
    kp_msg(nullptr, 0, kMsgNoParser, 10, program_name ? program_name : "", table);
  } else {
    loader_parser = parser;
    if (fn && fn(name) == 1) {
      // An aborted parse (error recovery found no way on, or the parser stack overflowed) never
      // reached the source's end processing: what it stored is incomplete, so the load fails.
      // A stop at severity 10 has said why already.
      if (kp_parse(&loader_parser) == 1 && kp_maxsev < 10) {
        int32_t line = loader_last_token ? loader_last_token->line : 0;
        kp_msg(nullptr, 0, kMsgParseStopped, kSevCannotLoad, name, static_cast<long>(line));
      }
      result = 1;
    }
  }
  while (loader_parser) loader_parser = kp_popparser(loader_parser);
  while (loader_input) loader_input = kp_close(loader_input);
  loader_source_name[0] = '\0';
  if (!parser) return 0;
  if (kp_maxsev <= 7) {
    int32_t lines = loader_last_token ? loader_last_token->line - 1 : 0;
    if (!result)
      kp_msg(nullptr, 0, kMsgNotLoaded, 3, name);
    else if (lines > 0)
      kp_msg(nullptr, 0, kMsgLoaded, 3, lines, name);
    else
      kp_msg(nullptr, 0, kMsgEmpty, 3, name);
  }
  return result;
}

char *commonml_read_list_name(FILE *fp, char *buf, int16_t size) {
  if (!fp || !buf || size < 2) return nullptr;
  if (size > COMMONML_NAME_MAX + 1) size = COMMONML_NAME_MAX + 1;
  for (;;) {
    std::string line;
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) return nullptr;
    size_t s = 0;
    while (s < line.size() && isspace(static_cast<unsigned char>(line[s]))) ++s;
    size_t e = s;
    while (e < line.size() && !isspace(static_cast<unsigned char>(line[e]))) ++e;
    if (e > s) {
      std::string word = line.substr(s, e - s);
      if (word.size() < static_cast<size_t>(size)) {
        memcpy(buf, word.c_str(), word.size() + 1);
        return buf;
      }
      kp_msg(nullptr, 0, kMsgNameTooLong, 5, size - 1, word);
    }
    if (c == EOF) return nullptr;
  }
}

int16_t commonml_usage(char *name) {
  if (name)
    for (char *p = name; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  kp_msg(nullptr, 0, kMsgUsage, 3, name);
  return 0;
}

const char *commonml_find_first(const char *pattern, FoundName **head) {
  FoundName *first = nullptr;
  FoundName **tail = &first;
  for (const char *name = kp_findfirst(pattern); name; name = kp_findnext()) {
    FoundName *node = static_cast<FoundName *>(kp_getmem(sizeof(FoundName)));
    if (!node) break;
    node->generation = generation;
    node->next = nullptr;
    node->name = kp_strdup(name);
    *tail = node;
    tail = &node->next;
  }
  kp_findclose();
  ++generation;
  if (head) *head = first;
  else free_list(first);
  return first && head ? first->name : nullptr;
}

const char *commonml_find_next(FoundName **head) {
  if (!head || !*head) return nullptr;
  FoundName *node = *head;
  FoundName *next = node->next;
  if (next && next->generation != node->generation) {
    kp_msg(nullptr, 0, kMsgListOrder, 5, 643);
    // An internal error: the run has failed.
    kp_exit(1);
  }
  kp_freemem(node->name);
  kp_freemem(node);
  *head = next;
  return next ? next->name : nullptr;
}

void commonml_free_command_line(char **argv, int argc) {
  if (!argv) return;
  free(argv[0]);
  free(argv[argc + 1]);
  free(argv);
}

void commonml_reset() {
  if (kp_msgmax) kp_msgunload("loader.msg");
  if (kp_logfp && kp_logfp != stdout && kp_logfp != stderr) fclose(kp_logfp);
  kp_logfp = nullptr;
  kp_freemem(program_name);
  program_name = nullptr;
  kp_freemem(kp_pdfdir);
  kp_pdfdir = nullptr;
  if (repository_owned) kp_freemem(repository);
  repository = nullptr;
  repository_owned = false;
  kp_freemem(owner);
  owner = nullptr;
  file_type[0] = '\0';
  syntax_only = 0;
  flag_k = 0;
  loader_source_dir[0] = '\0';
  loader_last_token = nullptr;
  kp_maxsev = 0;
  kp_msglevel = 3;
  kp_clrerrfn();
}
