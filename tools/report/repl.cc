// Copybook replacing report: command line, the report's box and the two passes.
#include "repl.h"

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/plat_ftime.h"
#include "recdb/dbbtree.h"
#include "platform/plat_yield.h"
#include "repository/access.h"
#include "repository/commonld.h"
#include "repository/commonml.h"
#include "repository/velt.h"
#include "runtime/kpmatch.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptoken.h"

namespace {

// Turns a command line into a boxed report whose rows pair programs with the copybooks they copy
// with replacement. repl_main drives it: it opens the report and then the repository, prints the
// box header, runs one of the two passes and prints the footer. Both passes walk an index of the
// construct database, follow relationships from each record, and use the program code in a COPY
// construct's key to connect that construct with its program. They work on the session's construct
// handle, so they run between access_open and access_close. Strings returned as char * are blocks
// the caller releases with repl_free_and_clear.
constexpr size_t kLogMax = 100;
constexpr size_t kReportMax = 100;
constexpr size_t kRepositoryMax = 256;
constexpr size_t kUserMax = 40;
constexpr int kMaxArguments = 11;  // the program and five option/value pairs
constexpr int16_t kUsage = 186;
constexpr size_t kKeyBytes = 0x8000;  // a record piece holds less

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The record's key, or false when it cannot be read; type receives its descriptor.
bool read_key(DB_HANDLE *db, uint32_t dbkey, std::string &key, DB_TYPE **type = nullptr) {
  // The calls share this static buffer, so the text is copied into key before returning and the
  // function must not run concurrently. Clearing the first byte keeps an earlier record's key from
  // showing through when a read stores nothing.
  static std::vector<char> buffer(kKeyBytes);
  buffer[0] = 0;
  DB_TYPE *t = db_read(db, dbkey, buffer.data(), nullptr, 0);
  if (type) *type = t;
  if (!t) return false;
  key = buffer.data();
  return true;
}

// Descriptors are compared by name, not by address. A null on either side matches nothing, so a
// model without the wanted type selects no records.
bool is_type(const DB_TYPE *type, const DB_TYPE *wanted) {
  return type && wanted && strcmp(type->name, wanted->name) == 0;
}

// A key without a space is taken whole, because find then gives npos: "PROGA 1" becomes "PROGA",
// while "COPYB.CPY" stays as it is.
std::string first_word(const std::string &key) { return key.substr(0, key.find(' ')); }

// The related records, in relationship order (empty when there are none or the type is missing).
std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t dbkey) {
  std::vector<uint32_t> out;
  if (!rel) return out;
  // The list ends with a zero key and has to be freed. Copying it into a vector settles that here,
  // so callers can leave their loops early.
  uint32_t *list = db_findrel(db, rel, dbkey);
  if (!list) return out;
  for (uint32_t *p = list; *p; ++p) out.push_back(*p);
  kp_freemem(list);
  return out;
}

// The widths 5 + 20 + 8 + 20 + 5 add up to the 58 characters of the box lines.
void row(FILE *report, const std::string &left, const std::string &right) {
  fprintf(report, "|    %-20s        %-20s    |\n", left.c_str(), right.c_str());
}

void no_rows(FILE *report) { fputs("|        N/A                         N/A                 |\n", report); }

// A value longer than the limit is cut, not refused, and a second use of the same option replaces
// the first.
void copy_value(std::string &field, const char *value, size_t limit) {
  field.assign(value, strnlen(value, limit));
}

void usage(const std::string &log) { kp_msg(log.c_str(), 0, kUsage, 3, "TEVREPL"); }

}  // namespace

void repl_free_and_clear(char **block) {
  if (!block) return;
  kp_freemem(*block);
  *block = nullptr;
}

// strchr stops at the first dot and the comparison ignores case: "a.cpy" passes, but "X.B.CPY"
// fails because ".B.CPY" is what gets compared.
int repl_is_copybook_name(const char *name) {
  const char *dot = name ? strchr(name, '.') : nullptr;
  return dot && kp_stricmp(dot, ".CPY") == 0 ? 1 : 0;
}

// One related record is enough. A null list, an empty list and a model without the replace type
// all give 0.
int repl_has_replace(DB_HANDLE *db, uint32_t record) {
  if (!ConstructModel.replace) return 0;
  uint32_t *list = db_findrel(db, ConstructModel.replace, record);
  int has = list && list[0] ? 1 : 0;
  kp_freemem(list);
  return has;
}

char *repl_construct_code(const char *key) {
  std::vector<std::string> words;
  std::string k = key ? key : "";
  // Runs of spaces count as one separator and add no empty words, which would shift the position
  // counted from the end.
  for (size_t at = 0; at < k.size();) {
    size_t start = k.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = k.find(' ', start);
    if (end == std::string::npos) end = k.size();
    words.push_back(k.substr(start, end - start));
    at = end;
  }
  // The code is the next-to-last word, so "12 8 1 7 3" gives "7" and a key of fewer than two words
  // has none.
  if (words.size() < 2) return nullptr;
  return kp_strdup(words[words.size() - 2].c_str());
}

// Takes the first related code. The result is null when the program has none or its record cannot
// be read.
char *repl_program_code(DB_HANDLE *db, uint32_t program) {
  std::vector<uint32_t> codes = related(db, ConstructModel.isGranted, program);
  std::string key;
  if (codes.empty() || !read_key(db, codes[0], key)) return nullptr;
  return kp_strdup(key.c_str());
}

char *repl_program_of_code(DB_HANDLE *db, const char *code) {
  if (!code || !ConstructModel.ProgramCode || !ConstructModel.isGranted) return nullptr;
  uint32_t pc = db_find(db, ConstructModel.ProgramCode, code, nullptr, 0);
  if (!pc) return nullptr;
  // isGranted leads from a program to its code, so the inverse is followed here. The first program
  // found is used and its whole key returned, "PROGA 1" and not "PROGA"; the caller cuts it.
  std::vector<uint32_t> programs = related(db, ConstructModel.isGranted->inverse, pc);
  std::string key;
  if (programs.empty() || !read_key(db, programs[0], key)) return nullptr;
  return kp_strdup(key.c_str());
}

int repl_includes_with_replace(DB_HANDLE *db, const char *code, uint32_t copybook) {
  for (uint32_t by : related(db, ConstructModel.isIncludedBy, copybook)) {
    std::string key;
    DB_TYPE *type = nullptr;
    // isIncludedBy leads to Program records as well as COPY constructs, and their keys are laid
    // out differently, so other types are skipped before the key is split.
    if (!read_key(db, by, key, &type) || !is_type(type, ConstructModel.Construct)) continue;
    char *c = repl_construct_code(key.c_str());
    bool same = c && code && strcmp(c, code) == 0;
    repl_free_and_clear(&c);
    if (same && repl_has_replace(db, by)) return 1;
  }
  return 0;
}

namespace {

// The codes of the programs whose COPY constructs include the copybook with a replace relationship,
// collected once per copybook: the pass asks for every program that includes it.
class ReplacingCodes {
 public:
  explicit ReplacingCodes(DB_HANDLE *db) : db_(db) {}
  // The first question about a copybook scans all records that include it; later ones are a set
  // lookup. Answers are not refreshed, so the object should live no longer than one pass over an
  // unchanging database.
  bool has(uint32_t copybook, const char *code) {
    auto it = codes_.find(copybook);
    if (it == codes_.end()) it = codes_.emplace(copybook, collect(copybook)).first;
    return code && it->second.count(code) > 0;
  }

 private:
  std::set<std::string> collect(uint32_t copybook) {
    std::set<std::string> codes;
    for (uint32_t by : related(db_, ConstructModel.isIncludedBy, copybook)) {
      std::string key;
      DB_TYPE *type = nullptr;
      if (!read_key(db_, by, key, &type) || !is_type(type, ConstructModel.Construct)) continue;
      char *c = repl_construct_code(key.c_str());
      if (c && repl_has_replace(db_, by)) codes.insert(c);
      repl_free_and_clear(&c);
    }
    return codes;
  }
  DB_HANDLE *db_;
  // Keyed by copybook record. Empty sets are kept too, so a copybook without replacing constructs
  // is not scanned again for the next program.
  std::unordered_map<uint32_t, std::set<std::string>> codes_;
};

}  // namespace

int repl_program_copybooks(DB_HANDLE *db, FILE *report) {
  DB_TYPE *uqp = ConstructModel.UnqualifiedProgram;
  ReplacingCodes replacing(db);
  int rows = 0;
  std::string name;
  // db_idxnext continues from the text in name, so the loop body must leave the current key there.
  for (uint32_t k = uqp ? db_idxfirst(db, uqp) : 0; k; k = db_idxnext(db, uqp, name.c_str())) {
    if (!read_key(db, k, name)) break;
    for (uint32_t program : related(db, ConstructModel.hasInstances, k)) {
      char *code = repl_program_code(db, program);
      // This return also skips the N/A row; rows already printed stay in the report.
      if (!code) return 0;
      std::string program_key;
      if (read_key(db, program, program_key)) {
        bool first = true;
        // isIncludedBy runs from the copybook to what includes it; its inverse gives the copybooks
        // of a program.
        DB_TYPE *includes = ConstructModel.isIncludedBy ? ConstructModel.isIncludedBy->inverse : nullptr;
        for (uint32_t copybook : related(db, includes, program)) {
          std::string copybook_key;
          if (!replacing.has(copybook, code) || !read_key(db, copybook, copybook_key)) continue;
          // The program's name appears on its first row, and the rows below it leave that column
          // blank.
          row(report, first ? first_word(program_key) : "", first_word(copybook_key));
          first = false;
          ++rows;
        }
      }
      repl_free_and_clear(&code);
    }
  }
  if (rows == 0) no_rows(report);
  return 1;
}

int repl_copybook_programs(DB_HANDLE *db, FILE *report) {
  DB_TYPE *sf = ConstructModel.SourceFile;
  int rows = 0;
  std::string name;
  for (uint32_t k = sf ? db_idxfirst(db, sf) : 0; k; k = db_idxnext(db, sf, name.c_str())) {
    if (!read_key(db, k, name)) break;
    if (!repl_is_copybook_name(name.c_str())) continue;
    bool first = true;
    for (uint32_t by : related(db, ConstructModel.isIncludedBy, k)) {
      std::string key;
      DB_TYPE *type = nullptr;
      if (!read_key(db, by, key, &type) || !is_type(type, ConstructModel.Construct) || !repl_has_replace(db, by))
        continue;
      char *code = repl_construct_code(key.c_str());
      // A null code gives a null program, so a construct with too short a key is dropped together
      // with one whose code belongs to no program.
      char *program = repl_program_of_code(db, code);
      repl_free_and_clear(&code);
      if (!program) continue;
      row(report, first ? name : "", first_word(program));
      repl_free_and_clear(&program);
      first = false;
      ++rows;
    }
  }
  if (rows == 0) no_rows(report);
  return 1;
}

void repl_timestamp(char *buffer) {
  struct tm tm {};
  plat_local_tm(plat_time_now(), &tm);
  // Maps 0-23 to a 12-hour clock without a zero hour: 0 gives 11 % 12 + 1 = 12, 12 gives 12, and
  // 13 gives 1.
  int hour = (tm.tm_hour + 11) % 12 + 1;
  // tm_mon counts from 0 and tm_year from 1900, so the year 2000 is 100 % 100, printed as "00".
  snprintf(buffer, 40, "%s  %d%c%d%c%02d %d%s%02d%cm", kDays[tm.tm_wday % 7], tm.tm_mon + 1, '-', tm.tm_mday, '-',
           tm.tm_year % 100, hour, ":", tm.tm_min, tm.tm_hour >= 12 ? 'p' : 'a');
}

void repl_box(FILE *report, const char *user, const char *date, const char *repository, int header,
              int program_pass) {
  // The footer is the closing line alone; the other arguments are not used for it.
  if (!header) {
    fputs("+--------------------------------------------------------+\n\n", report);
    return;
  }
  fputs("\n\n+--------------------------------------------------------+\n", report);
  fputs("|               Copybook Replacing Report                |\n", report);
  fputs("|                                                        |\n", report);
  fprintf(report, "|    Generated on:  %-36s |\n", date);
  fprintf(report, "|    By user:       %-36s |\n", user);
  fprintf(report, "|    For MDB:       %-36s |\n", repository);
  fputs("|========================================================|\n", report);
  fputs(program_pass ? "|      Program                     Copybook              |\n"
                     : "|      Copybook                    Program               |\n",
        report);
  fputs("|========================================================|\n", report);
}

int repl_main(void *instance, void *, const char *command_line, int) {
  char **argv = nullptr;
  int argc = 0;
  commonml_split_command_line(instance, command_line, &argv, &argc);
  int result = 1;
  char *dir = commonld_program_dir(argv[0]);
  if (dir) {
    // The messages are loaded before the arguments are examined, because usage prints one of them.
    kp_msgload((std::string(dir) + "loader.msg").c_str());
    repl_free_and_clear(&dir);
    // The work sits in a lambda so that its early returns still reach the release of argv below.
    result = [&]() {
      std::string log;
      bool have_log = false;
      // The log is looked for first, at any position, since the usage message needs it even when
      // the options are not properly paired. An -L without a value is not found, and without a log
      // the run ends silently with 1.
      for (int i = 1; i + 1 < argc && !have_log; ++i)
        if (kp_stricmp(argv[i], "-L") == 0) copy_value(log, argv[i + 1], kLogMax), have_log = true;
      if (!have_log) return 1;
      // argc includes the program, so complete pairs make it odd: "-L log.txt -O out.txt -R" gives
      // 6 and is refused.
      if (argc % 2 == 0 || argc > kMaxArguments) {
        usage(log);
        return 1;
      }
      std::string report_name, repository = "admin", user;
      bool program_pass = true;
      for (int i = 1; i + 1 < argc; i += 2) {
        const char *option = argv[i], *value = argv[i + 1];
        if (kp_stricmp(option, "-L") == 0) copy_value(log, value, kLogMax);
        else if (kp_stricmp(option, "-O") == 0) copy_value(report_name, value, kReportMax);
        else if (kp_stricmp(option, "-R") == 0) copy_value(repository, value, kRepositoryMax);
        else if (kp_stricmp(option, "-S") == 0) program_pass = kp_stricmp(value, "PROG") == 0;
        else if (kp_stricmp(option, "-U") == 0) copy_value(user, value, kUserMax);
        else {
          usage(log);
          return 1;
        }
      }
      // The report is opened before the repository so that an open failure can be written into it.
      FILE *report = report_name.empty() ? nullptr : fopen(report_name.c_str(), "w");
      if (!report) {
        usage(log);
        return 1;
      }
      RepoSession *session = access_open(repository.c_str());
      if (!session) {
        fputs("\nRepository open failure.\n", report);
        fclose(report);
        return 1;
      }
      char date[40];
      repl_timestamp(date);
      // The name is copied into user, so it does not depend on the session after access_close.
      if (user.empty() && session->user_name) user = session->user_name;
      repl_box(report, user.c_str(), date, repository.c_str(), 1, program_pass);
      // The pass's result is not used: one that ends early still gets its footer and can exit with
      // 0.
      if (program_pass)
        repl_program_copybooks(session->construct, report);
      else
        repl_copybook_programs(session->construct, report);
      repl_box(report, user.c_str(), date, repository.c_str(), 0, program_pass);
      access_close(session);
      // fclose writes out what is still buffered, so its failure has to become exit code 1.
      bool written = fclose(report) == 0;
      plat_yield();
      return written ? 0 : 1;
    }();
  }
  commonml_free_command_line(argv, argc);
  return result;
}
