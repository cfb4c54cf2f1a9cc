// Service runner: start-up, the service-file interpreter, logs, batch working copies and the abort
// marker.
#include "kpsp.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "kpspscr.h"
#include "platform/plat_fs.h"
#include "platform/plat_ftime.h"
#include "platform/plat_task.h"
#include "repository/commonld.h"
#include "repository/servrun.h"
#include "repository/servscript.h"
#include "runtime/kpfile.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptoken.h"

KpspState kpsp_state;

namespace {

namespace fs = std::filesystem;

constexpr int kLineBytes = 256;      // a service-file line: at most 255 characters
constexpr size_t kSetMax = 199;      // a set text after expansion
constexpr int kSetExpansions = 256;  // references replaced in one set text at most
constexpr char kAbortMarker[] = "abort.$$$";
constexpr int16_t kDisplayMode = 5;

KpspRunFn g_runner = serv_run_commands;

const char *const kToolNames[] = {"TEVCANCL", "TEVCKIN",  "TEVCKOUT", "TEVDEL",  "TEVINLD",
                                  "TEVMISSC", "TEVUNKNO", "TEVUNREF", "TEVUNRSL"};

// Replaces the zone text held in *field by a copy of text (null: none).
void set_text(char *&field, const char *text) {
  kp_freemem(field);
  field = text ? kp_strdup(text) : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char *skip_blanks(const char *p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Start of the name part of a path (after its last '/').
const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Offset of the first '.' of the path's base name, or npos.
size_t extension_at(const std::string &path) {
  size_t base = path.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = path.find('.', base);
  return dot;
}

// The path made absolute against the current directory: a later cd line must not move the logs,
// the batch copies or the service file.
std::string absolute(const char *path) {
  if (path[0] == '/' || path[0] == '\0') return path;
  char cwd[4096];
  if (plat_getcwd(cwd, sizeof cwd) != 0) return path;
  std::string dir = cwd;
  if (dir.back() != '/') dir += '/';
  return dir + path;
}

// A directory setting: absolute, ending in '/'.
std::string directory_setting(const char *value) {
  std::string d = absolute(value);
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

bool file_exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A name is taken when the file exists under it or under the same name in another letter case
// in its directory (the batch copies of other runs may have been stored by any of them).
bool name_taken(const std::string &path) {
  if (file_exists(path)) return true;
  fs::path p(path);
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string want = p.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (strcasecmp(it->path().filename().c_str(), want.c_str()) == 0) return true;
  return false;
}

void append_text(const char *path, const char *text) {
  if (!path) return;
  if (FILE *f = fopen(path, "a")) {
    fputs(text, f);
    fclose(f);
  }
}

// Runs one command through the command runner; its result.
int16_t run_command(const char *command) {
  const char *commands[] = {command, nullptr};
  return static_cast<int16_t>(g_runner(commands, kpsp_state.instance, kpsp_state.prev_instance,
                                       kpsp_state.command_line ? kpsp_state.command_line : "",
                                       kpsp_state.display_mode));
}

void show(const char *text) { kpspscr_show_line(kpsp_state.window, text); }

// ---- logs ------------------------------------------------------------------------------------

void take_date_time(ServiceRun *run) {
  struct tm tm {};
  plat_local_tm(plat_time_now(), &tm);
  char date[40], time[40];
  snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  snprintf(time, sizeof time, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  set_text(run->date_text, date);
  set_text(run->time_text, time);
}

// Opens the logs once per program run: the service log's name and a fresh temporary log in
// DEVPATH with its date and time header.
void open_logs(ServiceRun *run) {
  if (kpsp_state.log_opened || !run->devpath) return;
  std::string base = base_name(run->service_file_name);
  base = base.substr(0, base.find('.'));
  bool digits = !base.empty() && base.find_first_not_of("0123456789") == std::string::npos;
  if (digits && base.size() > 6) base.resize(6);
  set_text(run->log_base_name, (base + ".LOG").c_str());
  set_text(run->service_log_name, (std::string(run->devpath) + base + ".LOG").c_str());

  // The first free name, created exclusively so that two runs never share a temporary log.
  FILE *f = nullptr;
  std::string name;
  for (unsigned n = 0; n <= 0xFFFF; ++n) {
    name = std::string(run->devpath) + "tmp" + std::to_string(n) + ".log";
    f = fopen(name.c_str(), "wx");
    if (f || errno != EEXIST) break;
  }
  set_text(run->temp_log_name, name.c_str());
  if (!f) {
    kp_msg(nullptr, 0, 103, 7, name);
    set_text(run->temp_log_name, nullptr);
    set_text(run->service_log_name, nullptr);
    return;
  }
  run->temp_log_stream = f;
  take_date_time(run);
  fprintf(f, "\nDate={%s} Time={%s}\n\n", run->date_text, run->time_text);
  fclose(f);
  run->temp_log_stream = nullptr;
  kpsp_state.log_opened = 1;
}

void abort_marker(const ServiceRun *run) {
  std::string path = run->devpath ? std::string(run->devpath) + kAbortMarker : kAbortMarker;
  if (file_exists(path)) return;
  if (FILE *f = fopen(path.c_str(), "w+")) fclose(f);
}

// ---- batch working copy ----------------------------------------------------------------------

bool start_batch_copy(ServiceRun *run) {
  if (!run->batchpath || !run->working_copy_name) return false;
  std::string dir = run->batchpath;
  if (dir.size() > 1) dir.pop_back();
  std::error_code ec;
  if (!fs::is_directory(dir, ec) && !fs::create_directory(dir, ec)) {
    kp_msg(run->temp_log_name, 0, 101, 7, dir);
    return false;
  }
  set_text(run->batch_copy_name, (std::string(run->batchpath) + base_name(run->service_file_name)).c_str());
  FILE *f = fopen(run->working_copy_name, "w");
  if (!f) return false;
  run->batch_copy_stream = f;
  if (run->repository_name) fprintf(f, "#ZTR=%s\n", run->repository_name);
  std::string header;
  if (run->devpath) header += std::string("#DevPath=") + run->devpath + "\n";
  if (run->date_text) header += std::string("#Date={") + run->date_text + "} ";
  if (run->time_text) header += std::string("Time={") + run->time_text + "} ";
  if (!header.empty()) header += "\n";
  fputs(header.c_str(), f);
  bool ok = fclose(f) == 0;
  run->batch_copy_stream = nullptr;
  return ok;
}

// Appends a line to the batch working copy, starting the copy on the first batch line of the
// program run: 0, or 1 when the line could not be written.
int16_t batch_line(ServiceRun *run, const char *line) {
  if (kpsp_state.batch_started) {
    open_logs(run);
    if (!kpsp_state.log_opened) return 1;
    if (line[0] == '$') return 0;
    if (!start_batch_copy(run)) {
      kp_msg(run->temp_log_name, 0, 117, 3);
      return 1;
    }
    char text[kLineBytes];
    kp_msg(text, kLineBytes, 118, 3);
    show(text);
    kp_msg(run->temp_log_name, 0, 118, 3);
    kpsp_state.batch_started = 0;
  }
  FILE *f = fopen(run->working_copy_name, "a");
  if (!f) return 1;
  run->batch_copy_stream = f;
  fprintf(f, "%s\n", line);
  bool ok = fclose(f) == 0;
  run->batch_copy_stream = nullptr;
  return ok ? 0 : 1;
}

// Stores the working copy under the batch copy name, or the next free numbered name beside it
// ("LOAD01.SVC" taken: "LOAD02.svc", ...): 1 when it was stored.
bool store_batch_copy(ServiceRun *run) {
  std::string name = run->batch_copy_name;
  if (!name_taken(name)) return kpsp_copy_file(run->working_copy_name, name.c_str()) == 0;
  size_t dot = extension_at(name);
  if (dot == std::string::npos) return false;
  size_t base = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
  std::string stem = name.substr(0, dot);
  int n = 0;
  if (dot - base >= 2 && isdigit(static_cast<unsigned char>(name[dot - 2])) &&
      isdigit(static_cast<unsigned char>(name[dot - 1]))) {
    n = (name[dot - 2] - '0') * 10 + (name[dot - 1] - '0');
    stem.resize(stem.size() - 2);
  }
  int stop = n == 0 ? 99 : n - 1;
  for (int k = n; k != stop; k = (k + 1) % 100) {
    char number[16];
    snprintf(number, sizeof number, "%02d.svc", k);
    std::string candidate = stem + number;
    if (!name_taken(candidate)) {
      set_text(run->batch_copy_name, candidate.c_str());
      return kpsp_copy_file(run->working_copy_name, candidate.c_str()) == 0;
    }
  }
  return false;
}

// ---- lines -----------------------------------------------------------------------------------

// Expands the %NAME% references after the first '=' of a set text. A '%' directly after a
// backslash is passed over; an unknown name removes its reference; an inserted value is scanned
// again. A replacement that would make the text longer than kSetMax characters is not made, and
// at most kSetExpansions references are replaced, so a value that refers to itself cannot loop.
std::string expand_set_text(const std::string &text) {
  std::string s = text;
  size_t pos = s.find('=');
  if (pos == std::string::npos) return s;
  ++pos;
  int replaced = 0;
  size_t open = std::string::npos;
  size_t scan = pos;  // where the scan (re)started: a '%' there counts whatever precedes it
  for (size_t i = pos; i < s.size(); ++i) {
    if (s[i] != '%' || (i != scan && s[i - 1] == '\\')) continue;
    if (open == std::string::npos) {
      open = i;
      continue;
    }
    std::string name = s.substr(open + 1, i - open - 1);
    const char *value = getenv(name.c_str());
    std::string with = value ? value : "";
    if (replaced >= kSetExpansions || s.size() - (i + 1 - open) + with.size() > kSetMax) {
      open = std::string::npos;  // left as written; the scan goes on after it
      continue;
    }
    s.replace(open, i + 1 - open, with);
    ++replaced;
    scan = open;  // resume where the reference began
    i = open - 1;
    open = std::string::npos;
  }
  return s;
}

void handle_set(ServiceRun *run, const char *text) {
  std::string expanded = expand_set_text(text);
  KpspSetNode *node = static_cast<KpspSetNode *>(kp_getmem(sizeof(KpspSetNode)));
  node->text = kp_strdup(expanded.c_str());
  node->next = run->set_variables;
  run->set_variables = node;
  size_t eq = expanded.find('=');
  std::string name = expanded.substr(0, eq);
  if (!name.empty()) setenv(name.c_str(), expanded.c_str() + eq + 1, 1);
}

void handle_directive(ServiceRun *run, const char *line) {
  const char *word = skip_blanks(line + 1);
  std::string w(word, strcspn(word, " \t"));
  const char *d = w.c_str();
  if (strcasecmp(d, "NOLOG") == 0) run->log_setting = 0;
  else if (strcasecmp(d, "LOG") == 0) run->log_setting = 1;
  else if (strcasecmp(d, "ABORTONERROR") == 0) run->abort_on_error = 1;
  else if (strcasecmp(d, "NOABORT") == 0) run->abort_on_error = 0;
  else if (strcasecmp(d, "ECHO_SUCCESS") == 0) run->echo_success = 1;
  else if (strcasecmp(d, "NOECHO_SUCCESS") == 0) run->echo_success = 0;
}

// The value after the first '=' of a setting, leading blanks skipped; null without '='.
const char *setting_value(const char *text) {
  const char *eq = strchr(text, '=');
  return eq ? skip_blanks(eq + 1) : nullptr;
}

// A "#" line. The line may be cut before its "-B" (the caller's buffer is changed); batch is the
// file's batch mode.
void handle_setting(ServiceRun *run, char *line, bool &batch) {
  std::string copy = skip_blanks(line + 1);
  const char *c = copy.c_str();
  if (strncasecmp(c, "ZTR", 3) == 0) {
    if (const char *v = setting_value(c)) set_text(run->repository_name, v);
  } else if (strncasecmp(c, "DEVPATH", 7) == 0) {
    if (const char *v = setting_value(c)) set_text(run->devpath, directory_setting(v).c_str());
  } else if (strncasecmp(c, "BATCHPATH", 9) == 0) {
    if (const char *v = setting_value(c)) {
      set_text(run->batchpath, directory_setting(v).c_str());
      // A name without an extension gets one too: the working copy must never be the service file
      // itself, which is still being read.
      std::string working = run->service_file_name;
      working = working.substr(0, extension_at(working)) + ".TMP";
      set_text(run->working_copy_name, working.c_str());
    }
  } else if (run->batchpath) {
    if (copy.find_first_not_of("# 0123456789") != std::string::npos) {
      size_t b = std::string::npos;
      for (size_t i = 0; i + 1 < copy.size() && b == std::string::npos; ++i)
        if (copy[i] == '-' && (copy[i + 1] == 'B' || copy[i + 1] == 'b')) b = i;
      if (b != std::string::npos) {
        snprintf(line, kLineBytes, "%s", copy.substr(0, b).c_str());
        batch = true;
      } else {
        batch = false;
      }
    }
  }
  if (batch && batch_line(run, line) != 0) run->any_failure = 1;
}

bool is_tool_line(const char *line) {
  std::string word(line, strcspn(line, " \t"));
  for (const char *tool : kToolNames)
    if (strcasecmp(word.c_str(), tool) == 0) return true;
  return false;
}

// A command line that is not skipped: its result.
int16_t handle_command(ServiceRun *run, const char *line) {
  if (is_tool_line(line)) {
    std::string command = std::string(line) + " -L " + (run->temp_log_name ? run->temp_log_name : "");
    int16_t result = run_command(command.c_str());
    append_text(run->temp_log_name, "\n");
    return result;
  }
  size_t n = strcspn(line, " \t");
  std::string word(line, n);
  const char *rest = skip_blanks(line + n);
  if (word.size() >= 2 && isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':') {
    kp_setdrive(static_cast<int16_t>(toupper(static_cast<unsigned char>(word[0])) - 'A' + 1));
    return 0;
  }
  if (strcasecmp(word.c_str(), "cd") == 0 || strcasecmp(word.c_str(), "chdir") == 0) {
    if (*rest) kp_chdir(rest);
    return 0;
  }
  if (strcasecmp(word.c_str(), "call") == 0) {
    if (!*rest) return 0;
    std::string name = rest;
    if (strchr(base_name(name.c_str()), '.') == nullptr) name += ".bat";
    std::string path = name;
    if (name[0] != '/') {
      if (char *dir = kp_pathfind(name.c_str(), "PATH", 1)) {
        path = std::string(dir) + name;
        kp_freemem(dir);
      }
    }
    kpsp_run_service_file(run, path.c_str(), 1);
    return 0;
  }
  if (strcasecmp(word.c_str(), "set") == 0 && strchr(rest, '=')) {
    handle_set(run, rest);
    return 0;
  }
  int16_t result = run_command(line);
  append_text(run->temp_log_name, "\n");
  return result;
}

// The end of the program's service file: the batch copy, the service log, the record.
int16_t end_of_run(ServiceRun *run) {
  int16_t result = run->any_failure ? 1 : 0;
  if (file_exists(run->service_file_name)) remove(run->service_file_name);
  if (run->working_copy_name) {
    bool keep = false;
    if (run->batch_copy_name && file_exists(run->working_copy_name) && !store_batch_copy(run)) {
      // The batch lines would be lost: the working copy stays, and the run fails.
      keep = true;
      result = 1;
    }
    if (!keep) remove(run->working_copy_name);
  }
  if (run->service_log_name && run->temp_log_name) {
    run->service_log_stream = fopen(run->service_log_name, "a");
    run->temp_log_stream = fopen(run->temp_log_name, "r");
    if (run->service_log_stream && run->temp_log_stream) {
      for (int c; (c = fgetc(run->temp_log_stream)) != EOF;) fputc(c, run->service_log_stream);
      bool written = fclose(run->service_log_stream) == 0;
      fclose(run->temp_log_stream);
      // The temporary log goes only once its text is safely in the service log.
      if (written) remove(run->temp_log_name);
    } else {
      if (run->service_log_stream) fclose(run->service_log_stream);
      if (run->temp_log_stream) fclose(run->temp_log_stream);
    }
    run->service_log_stream = run->temp_log_stream = nullptr;
  }
  if (kpsp_state.current == run) kpsp_state.current = nullptr;
  kpsp_free_service(run);
  return result;
}

}  // namespace

void kpsp_mask_line(const char *line, char *out, size_t size) {
  // The password word may be written in any case; it is masked in the "PW:" form.
  std::string normal = line ? line : "";
  for (size_t i = 0; i + 3 <= normal.size(); ++i) {
    bool word_start = i == 0 || is_blank(normal[i - 1]);
    if (word_start && strncasecmp(normal.c_str() + i, "PW:", 3) == 0) normal.replace(i, 3, "PW:");
  }
  serv_mask_password(normal.c_str(), out, size);
}

ServiceRun *kpsp_new_service(int argc, char **argv) {
  if (argc != 2 || !argv || !argv[1]) return nullptr;
  ServiceRun *run = static_cast<ServiceRun *>(kp_getmem(sizeof(ServiceRun)));
  if (!run) return nullptr;
  run->log_setting = 1;
  run->service_file_name = kp_strdup(absolute(argv[1]).c_str());
  return run;
}

void kpsp_free_service(ServiceRun *run) {
  if (!run) return;
  char **texts[] = {&run->batch_copy_name, &run->working_copy_name, &run->service_file_name,
                    &run->temp_log_name,   &run->service_log_name,  &run->date_text,
                    &run->time_text,       &run->log_base_name,     &run->devpath,
                    &run->batchpath,       &run->repository_name};
  for (char **t : texts) set_text(*t, nullptr);
  for (KpspSetNode *n = run->set_variables; n;) {
    KpspSetNode *next = n->next;
    kp_freemem(n->text);
    kp_freemem(n);
    n = next;
  }
  kp_freemem(run);
}

int16_t kpsp_copy_file(const char *from, const char *to) {
  if (!from || !to) return 1;
  FILE *in = fopen(from, "rb");
  if (!in) return 1;
  FILE *out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return 1;
  }
  for (int c; (c = fgetc(in)) != EOF;) fputc(c, out);
  fclose(in);
  return fclose(out) == 0 ? 0 : 1;
}

int16_t kpsp_run_service_file(ServiceRun *run, const char *name, int nested) {
  FILE *f = fopen(name, "r");
  if (!f) {
    // Names the file that is missing, which for a call line is not the program's own file.
    kp_msg(run->temp_log_name, 0, 102, 7, name);
    if (!nested) run->any_failure = 1;
    return 1;
  }
  bool batch = false;
  int16_t result = 1;
  char line[kLineBytes];
  while (fgets(line, sizeof line, f)) {
    result = 1;
    serv_trim_right(line);
    if (line[0] == '\0' || line[0] == '!') continue;
    if (line[0] == '$') {
      if (batch && batch_line(run, line) != 0) run->any_failure = 1;
      handle_directive(run, line);
      result = 0;
      continue;
    }
    if (line[0] == '#') {
      handle_setting(run, line, batch);
      continue;
    }

    open_logs(run);
    if (!kpsp_state.log_opened) {
      // Without a log nothing may run: the rest of the file is not read.
      fclose(f);
      run->any_failure = 1;
      return 1;
    }
    if (!batch) {
      char shown[4 * kLineBytes];
      kpsp_mask_line(line, shown, sizeof shown);
      if (run->log_setting && line[0] != '@') kp_msg(run->temp_log_name, 0, 112, 3, shown);
      show(shown);
    }
    if (run->failure_state == 1) {
      if (!kpsp_state.abort_notice_shown) {
        kp_msg(run->temp_log_name, 0, 116, 3);
        kpsp_state.abort_notice_shown = 1;
      }
      run->any_failure = 1;
      continue;
    }
    result = batch ? batch_line(run, line) : handle_command(run, line);
    if (result != 0) {
      abort_marker(run);
      run->any_failure = 1;
      if (run->abort_on_error) {
        kp_msg(run->temp_log_name, 0, 120, 7, static_cast<int>(result));
        run->failure_state = 1;
      } else {
        run->failure_state = 0;
      }
    } else {
      run->failure_state = 0;
    }
  }
  fclose(f);
  if (nested) return result;
  return end_of_run(run);
}

KpspRunFn kpsp_set_runner(KpspRunFn fn) {
  KpspRunFn old = g_runner;
  g_runner = fn ? fn : serv_run_commands;
  return old;
}

void kpsp_reset() {
  if (kpsp_state.current) kpsp_free_service(kpsp_state.current);
  kp_freemem(kpsp_state.command_line);
  kpsp_state = KpspState{};
  kpsp_state.batch_started = 1;
  kpsp_state.display_mode = kDisplayMode;
  kpsp_state.run_result = 1;
}

int kpsp_main(int argc, char **argv) {
  kpsp_reset();
  kpspscr_reset();
  char *dir = commonld_program_dir(argc > 0 && argv ? argv[0] : nullptr);
  if (!dir) return 1;
  kp_msgload((std::string(dir) + "loader.msg").c_str());
  kp_freemem(dir);

  kpsp_state.instance = plat_current_task();
  kpsp_state.prev_instance = 0;
  std::string command_line;
  for (int i = 1; i < argc; ++i) command_line += (i > 1 ? " " : "") + std::string(argv[i]);
  kpsp_state.command_line = kp_strdup(command_line.c_str());

  kpsp_state.current = kpsp_new_service(argc, argv);
  if (!kpsp_state.current) return 1;

  kpspscr_start();
  // A run that never started (no window) still holds its record.
  if (kpsp_state.current) {
    kpsp_free_service(kpsp_state.current);
    kpsp_state.current = nullptr;
  }
  return kpsp_state.run_result;
}
