// Service scripts: reading with includes and ~NAME~ parameters, temporary file parameters,
// the state-move command, path search and small text helpers.
#include "servscript.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kpfile.h"
#include "runtime/kpmatch.h"
#include "runtime/kpmem.h"
#include "runtime/kptoken.h"
#include "runtime/kptrace.h"
#include "servfile.h"
#include "ztr.h"

namespace {

// Size of the work buffer for one database read, apart from the extra byte that read_key adds for
// the terminator.
constexpr size_t kKeyWork = 65536;
// Size of one copy step, not a limit on line length: a longer line passes through in several
// pieces.
constexpr size_t kCopyLine = 200;
// The mask has a fixed length, so it does not show how long the password is.
constexpr const char *kMask = "********";

// Parameters put into the session's tree for one operation; only those actually inserted are
// removed again.
class TempParameters {
 public:
  // A session without a parameter tree gets an empty one, which stays after this object is gone.
  // Only the nodes put into it are temporary.
  explicit TempParameters(RepoSession *repo) : repo_(repo) {
    if (!repo_->parameters) repo_->parameters = kp_tinit();
  }
  ~TempParameters() {
    for (KP_TNODE *n : inserted_) kp_tdelete(repo_->parameters, n);
  }
  // The stored size counts the terminating zero, because readers take the data as a C string. A
  // name set twice through the same object keeps its first value too.
  void set(const char *name, const std::string &value) {
    if (kp_tfind(repo_->parameters, name)) return;  // a stored parameter keeps its value
    if (KP_TNODE *n = kp_tstore(repo_->parameters, name, value.c_str(),
                                static_cast<uint16_t>(value.size() + 1), 0))
      inserted_.push_back(n);
  }
  // FILEROOT and FILEEXT of a name: up to and after its first '.'.
  void set_root_and_ext(const char *name) {
    // The split is at the first dot, not the last: "a.tar.gz" gives root "a" and extension
    // "tar.gz". Without a dot the whole name is the root. For "NAME." no FILEEXT is set, so a
    // script that uses it fails as with any missing parameter.
    const char *dot = strchr(name, '.');
    set("FILEROOT", dot ? std::string(name, static_cast<size_t>(dot - name)) : name);
    if (dot && dot[1]) set("FILEEXT", dot + 1);
  }
  // A null type or program sets nothing, so ~FILETYPE~ or ~PGMNAME~ then counts as missing unless
  // the session stores one. Line numbers below 1 become 1.
  void set_common(const char *type, const char *program, int32_t line_number) {
    if (type) set("FILETYPE", type);
    set("LINENO", std::to_string(line_number > 0 ? line_number : 1));
    if (program) set("PGMNAME", program);
    set("ZTR", access_repository_name());
  }

 private:
  RepoSession *repo_;
  std::vector<KP_TNODE *> inserted_;
};

// The buffer starts zeroed and has one byte beyond kKeyWork, so the key can be taken as a C
// string. On a failed read *key is unchanged.
bool read_key(DB_HANDLE *db, uint32_t dbkey, std::string *key) {
  std::vector<char> work(kKeyWork + 1, 0);
  if (!db_read(db, dbkey, work.data(), nullptr, 0)) return false;
  *key = work.data();
  return true;
}

// Owns a key list from the database and releases it when the scope ends, which covers the early
// returns of serv_prepare_service. The list ends with key 0, so a first key of 0 means no
// relation. A copy of this object would release the same list twice.
struct Keys {
  uint32_t *keys = nullptr;
  ~Keys() {
    if (keys) db_freeresult(keys);
  }
  bool empty() const { return !keys || !keys[0]; }
};

// Commands go straight into the list, so a failure at any depth leaves the ones read before it,
// and the caller has to heed the 0. An including file stays open while its include is read, and
// the included commands land at the place of the '@' line.
int read_script(RepoSession *repo, CommandList *list, const char *script, int depth) {
  // The outermost script has depth 0, so with a limit of 16 up to 17 files are open at once. This
  // check is also what ends a script that includes itself.
  if (depth > SERV_INCLUDE_DEPTH) {
    serv_trace("Service script %s not read: includes nested deeper than %d\n", script,
               SERV_INCLUDE_DEPTH);
    return 0;
  }
  char *path = serv_find_on_path(repo, "SERVICEPATH", script);
  if (!path) return 0;
  FILE *f = fopen(path, "r");
  kp_freemem(path);
  if (!f) return 0;
  char line[SERV_LINE_BYTES];
  while (fgets(line, sizeof line, f)) {
    // Only a '!' in the first column marks a comment; after a blank it is part of a command.
    if (line[0] == '!' || line[0] == '\n' || line[0] == '\r') continue;
    // A CR that ends the line goes with its LF.
    size_t n = strlen(line);
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') line[n - 2] = '\n', line[n - 1] = 0;
    // Expansion runs before the '@' test, so the name of an include may itself contain parameters.
    if (!serv_expand_parameters(repo, line)) {
      fclose(f);
      return 0;
    }
    line[strcspn(line, "\r\n")] = 0;
    // Blanks are skipped only to look for '@'. An ordinary command is appended with its
    // indentation.
    const char *p = line + strspn(line, " \t");
    if (*p == '@') {
      ++p;
      // The name ends at the first blank or tab, and words after it are ignored.
      std::string name(p, strcspn(p, " \t"));
      if (!read_script(repo, list, name.c_str(), depth + 1)) {
        fclose(f);
        return 0;
      }
      continue;
    }
    serv_append_command(list, line);
  }
  fclose(f);
  return 1;
}

}  // namespace

// No field is set here, yet serv_append_command reads last and first is walked as a
// null-terminated chain. Both rely on zeroed memory from kp_getmem, as does the next pointer of a
// new node.
CommandList *serv_new_command_list() {
  return static_cast<CommandList *>(kp_getmem(sizeof(CommandList)));
}

CommandNode *serv_append_command(CommandList *list, const char *text) {
  if (!list || !text) return nullptr;
  auto *node = static_cast<CommandNode *>(kp_getmem(sizeof(CommandNode)));
  snprintf(node->text, sizeof node->text, "%s", text);
  if (list->last) list->last->next = node;
  else list->first = node;
  list->last = node;
  return node;
}

// The copy has nodes and texts of its own, so the two lists are changed and freed independently.
CommandList *serv_copy_command_list(const CommandList *list) {
  if (!list) return nullptr;
  CommandList *copy = serv_new_command_list();
  for (const CommandNode *n = list->first; n; n = n->next) serv_append_command(copy, n->text);
  if (list->first_text) copy->first_text = kp_strdup(list->first_text);
  if (list->second_text) copy->second_text = kp_strdup(list->second_text);
  return copy;
}

// The node is not unlinked, so a caller that frees a single node must first take it out of its
// list.
int serv_free_command_node(CommandNode *node) {
  if (!node) return 0;
  kp_freemem(node);
  return 1;
}

int serv_free_command_list(CommandList *list) {
  if (!list) return 0;
  for (CommandNode *n = list->first; n;) {
    // The successor is read before the node is freed, as the node's memory is no longer valid
    // afterwards.
    CommandNode *next = n->next;
    serv_free_command_node(n);
    n = next;
  }
  if (list->first_text) kp_freemem(list->first_text);
  if (list->second_text) kp_freemem(list->second_text);
  kp_freemem(list);
  return 1;
}

// Releases the blocks, the pointer array and the holder. The entry structures and their names are
// not freed and stay with whoever made them.
int serv_free_name_array(ServNameArray *holder) {
  if (!holder) return 0;
  if (holder->entries) {
    for (ServNameEntry **e = holder->entries; *e; ++e) {
      if ((*e)->block) kp_freemem((*e)->block);
    }
    kp_freemem(holder->entries);
  }
  kp_freemem(holder);
  return 1;
}

// The result replaces the text in place and may be longer than the input, so line must have room
// for SERV_LINE_BYTES. The input is also altered on the way: names are cut at their closing '~'
// and put in upper case, which makes the lookup ignore the case used in the script.
int serv_expand_parameters(RepoSession *repo, char *line) {
  if (!line) return 0;
  char out[SERV_LINE_BYTES];
  size_t pos = 0;
  bool missing = false;
  auto put = [&](const char *text) {
    size_t n = strlen(text);
    // Text goes in whole or not at all. With 250 characters written, a value of 50 is skipped and
    // the expansion goes on without failing, while one of 5 still fits.
    if (pos + n < SERV_LINE_BYTES) {
      memcpy(out + pos, text, n);
      pos += n;
    }
  };
  for (char *p = line; *p && pos < SERV_LINE_BYTES;) {
    if (*p == '\n') {
      ++p;
      continue;
    }
    // A '~' without a partner later in the line is ordinary text, as in "cost ~5".
    char *close = *p == '~' ? strchr(p + 1, '~') : nullptr;
    if (!close) {
      out[pos++] = *p++;
      continue;
    }
    *close = 0;
    char *name = p + 1;
    kp_strupr(name);
    const char *value = adm_parameter_value(repo, name);
    // A value that would break the line into several is refused like a missing one.
    if (value && !strpbrk(value, "\r\n")) {
      put(value);
    } else {
      missing = true;
      std::string text = std::string("(Parm ") + name + " is missing)";
      put(text.c_str());
    }
    // Reading continues behind the closing '~' and never looks into the inserted value, so a '~'
    // inside a value is not expanded again.
    p = close + 1;
  }
  int ok = 1;
  if (pos >= SERV_LINE_BYTES || missing) {
    // A line that filled the buffer has pos 256, one past its end, so the terminator takes the
    // place of the last character and 255 remain. After a missing parameter the last character
    // gives way too: "~NOPE~ now" ends in "no".
    out[pos ? pos - 1 : 0] = 0;
    ok = 0;
  } else {
    out[pos] = 0;
  }
  memcpy(line, out, strlen(out) + 1);
  return ok;
}

int serv_expand_command(RepoSession *repo, char *line, const char *file, const char *type,
                        const char *program, int32_t line_number) {
  if (!repo || !line) return 0;
  // The parameters live until this function returns. The expansion is finished before the
  // destructor removes them.
  TempParameters temp(repo);
  if (file) {
    temp.set("FILENAME", file);
    temp.set_root_and_ext(file);
  }
  temp.set_common(type, program, line_number);
  return serv_expand_parameters(repo, line);
}

int serv_read_script(RepoSession *repo, CommandList *list, const char *script) {
  if (!repo || !list || !script) return 0;
  return read_script(repo, list, script, 0);
}

// Returning 0 does not mean the list is unchanged: script lines may already be in it, and for a
// script that moves files also the state-move command. Callers must not run the list after a 0.
int serv_prepare_service(RepoSession *repo, CommandList *list, KP_TNODE *script,
                         const char *path, const char *type, const char *program,
                         int32_t line_number) {
  if (!repo || !repo->admin || !list || !script || !script->data || !script->key) return 0;
  const auto *info = static_cast<const ScriptInfo *>(script->data);
  DB_HANDLE *db = repo->admin;
  uint32_t record = db_find(db, AdminModel.Script, script->key, nullptr, 0);
  if (!record) return 0;
  std::string target;
  bool moves = false;
  {
    Keys targets;
    // A script with a transformsTo relation moves files, and the key of the first related record
    // becomes the TO: value. Without one, no state-move command is added.
    targets.keys = db_findrel(db, AdminModel.transformsTo, record);
    if (!targets.empty()) {
      if (!read_key(db, targets.keys[0], &target)) return 0;
      moves = true;
    }
  }
  TempParameters temp(repo);
  if (path) {
    // "/src/PROG.CBL" gives FILENAME "PROG.CBL" and LOADPATH "/src", while "/A" gives LOADPATH
    // "/". A path without a slash sets no LOADPATH.
    if (const char *slash = strrchr(path, '/')) {
      temp.set("FILENAME", slash + 1);
      temp.set("LOADPATH", slash == path ? std::string("/")
                                         : std::string(path, static_cast<size_t>(slash - path)));
    } else {
      temp.set("FILENAME", path);
    }
    // The root is taken from the full path, so FILEROOT keeps the directory: "/src/PROG" for
    // "/src/PROG.CBL".
    temp.set_root_and_ext(path);
  }
  temp.set_common(type, program, line_number);

  // A failed read does not return here: the state-move step still runs, and ok carries the failure
  // to the end.
  int ok = serv_read_script(repo, list, info->file_name);
  if (moves && path) {
    // A path the database does not know skips this check. A known one needs a collection with a
    // non-empty key; the key is only tested and does not go into the command.
    if (uint32_t source = db_find(db, AdminModel.SourceFile, path, nullptr, 0)) {
      Keys views;
      views.keys = db_findrel(db, AdminModel.hasCollection, source);
      std::string view;
      if (views.empty() || !read_key(db, views.keys[0], &view) || view.empty()) return 0;
    }
    char command[SERV_LINE_BYTES];
    int n = snprintf(command, sizeof command, "TEVSTATE DB:%s UR:%s PW:%s FR:%s TO:%s FL:%s LG:%s",
                     access_repository_name(), repo->user_name ? repo->user_name : "",
                     repo->user_record ? repo->user_record->password : "", "NUL",
                     target.c_str(), path, "NUL");
    // A cut line would hand the state program a wrong file or log name: none is added.
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) ok = 0;
    else serv_append_command(list, command);
    memset(command, 0, sizeof command);
  }
  return ok;
}

// Returns the first match in directory order as a new string, which the caller releases with
// kp_freemem. Null stands for a missing parameter as well as for a file found nowhere.
char *serv_find_on_path(RepoSession *repo, const char *parameter, const char *file) {
  if (!repo || !parameter || !file) return nullptr;
  const char *value = adm_parameter_value(repo, parameter);
  if (!value) return nullptr;
  char dirs[SERV_LINE_BYTES];
  snprintf(dirs, sizeof dirs, "%s", value);
  char *save = nullptr;
  // strtok_r writes into its text, hence the copy of the value. It also skips empty elements, so
  // "a;;b" gives two directories and full.back() always has a character to look at.
  for (char *dir = strtok_r(dirs, ";", &save); dir; dir = strtok_r(nullptr, ";", &save)) {
    std::string full = dir;
    if (full.back() != '/') full += '/';
    full += file;
    // The answer is kept in found so that the search can be closed on both outcomes before the
    // next directory starts one.
    bool found = kp_findfirst(full.c_str()) != nullptr;
    kp_findclose();
    if (found) return kp_strdup(full.c_str());
  }
  return nullptr;
}

// serv_error is set only for missing arguments. A file that is not found returns null and leaves
// the earlier error value in place.
char *serv_find_source(RepoSession *repo, const char *file) {
  if (!repo) {
    serv_error = SERV_NO_REPOSITORY;
    return nullptr;
  }
  if (!file) {
    serv_error = SERV_NO_FILE;
    return nullptr;
  }
  return serv_find_on_path(repo, "SOURCEPATH", file);
}

int serv_find_service(RepoSession *repo, KP_TNODE *script) {
  if (!repo || !script || !script->data) return 0;
  char *path = serv_find_on_path(repo, "SERVICEPATH",
                                 static_cast<const ScriptInfo *>(script->data)->file_name);
  if (!path) return 0;
  kp_freemem(path);
  return 1;
}

// The nodes still belong to the session's tree; the caller frees only the pointer array and the
// holder, each with its own kp_freemem. The array is valid while the tree is unchanged.
ScriptArray *serv_session_scripts(RepoSession *repo) {
  if (!repo) {
    serv_error = SERV_NO_REPOSITORY;
    return nullptr;
  }
  if (!repo->scripts) {
    serv_error = SERV_NO_SCRIPTS;
    return nullptr;
  }
  int32_t count = kp_tcount(repo->scripts);
  auto *array = static_cast<ScriptArray *>(kp_getmem(sizeof(ScriptArray)));
  array->nodes = static_cast<KP_TNODE **>(
      kp_getmem(static_cast<uint16_t>((count + 1) * sizeof(KP_TNODE *))));
  int16_t at = 0;
  // Reserved scripts first, then the others, each group in key order.
  for (int reserved = 1; reserved >= 0; --reserved)
    for (KP_TNODE *n = kp_tfirst(repo->scripts); n; n = n->next) {
      // Nodes without data are left out of both passes, so count can be lower than the tree's own
      // count.
      auto *info = static_cast<const ScriptInfo *>(n->data);
      if (info && (info->reserved != 0) == (reserved != 0)) array->nodes[at++] = n;
    }
  array->nodes[at] = nullptr;
  array->count = at;
  return array;
}

int serv_status_field(KP_TNODE *script) {
  if (!script || !script->data) return ADM_KIND_RESERVED;
  return static_cast<const ScriptInfo *>(script->data)->kind;
}

int serv_reserved(void *, void *, void *) { return 0; }

void serv_trim_right(char *text) {
  if (!text) return;
  for (size_t n = strlen(text); n > 0; --n) {
    char c = text[n - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    text[n - 1] = 0;
  }
}

// An existing directory as destination receives the file under the source's base name, with or
// without a final slash. The source is opened first, so a missing source does not empty an
// existing destination.
int serv_copy_text_file(const char *source, const char *destination) {
  if (!source || !destination) return 0;
  std::string target = destination;
  std::string dir = target;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (kp_dirfirst(dir.c_str())) {
    if (target.empty() || target.back() != '/') target += '/';
    target += serv_base_name(source);
  }
  FILE *in = fopen(source, "r");
  if (!in) return 0;
  FILE *out = fopen(target.c_str(), "w");
  if (!out) {
    fclose(in);
    return 0;
  }
  char line[kCopyLine];
  while (fgets(line, sizeof line, in)) fputs(line, out);
  fclose(in);
  fclose(out);
  return 1;
}

void serv_mask_password(const char *line, char *out, size_t size) {
  if (!out || !size) return;
  std::string masked;
  for (const char *p = line ? line : ""; *p;) {
    // "PW:" counts only at the start of a word, so "XPW:1" stays readable. Testing p == line first
    // keeps p[-1] from reading before the text.
    bool word_start = p == line || p[-1] == ' ' || p[-1] == '\t';
    if (word_start && strncmp(p, "PW:", 3) == 0) {
      masked += "PW:";
      masked += kMask;
      p += 3;
      p += strcspn(p, " \t");
      continue;
    }
    masked += *p++;
  }
  // Masking is complete before the text is cut to size, so a small buffer can shorten the
  // asterisks but not bring the password back.
  snprintf(out, size, "%s", masked.c_str());
}
