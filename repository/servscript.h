// Service scripts and parameters: a service script is a text file of command lines found along
// the ';'-separated directories of the SERVICEPATH parameter. Reading it expands every ~NAME~
// with the session's parameter value, follows "@name" include lines, and collects the command
// lines into a CommandList; preparing a service first puts the facts of the file it works on
// (FILENAME, LOADPATH, FILEROOT, FILEEXT, FILETYPE, LINENO, PGMNAME, ZTR) into the parameter
// tree for the time of the read, and for a script that moves files appends the state-move
// command of the TEVSTATE program.
//
// A parameter value holding CR or LF is refused like a missing parameter, so an expansion never
// adds lines to a command list or a build script. Includes nest at most SERV_INCLUDE_DEPTH deep.
// The state-move command carries the user's password to TEVSTATE; whatever shows or logs such
// a line uses serv_mask_password first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "repository/access.h"
#include "repository/admlogin.h"

constexpr size_t SERV_LINE_BYTES = 256;
constexpr int SERV_INCLUDE_DEPTH = 16;

struct CommandNode {
  CommandNode *next;
  char text[SERV_LINE_BYTES];
};

struct CommandList {
  CommandNode *first;
  CommandNode *last;
  char *first_text;   // owned; never set here
  char *second_text;  // owned; never set here
};

// The holder that serv_free_name_array releases: a null-terminated array of entries, each
// naming a block of its own.
struct ServNameEntry {
  char *name;
  void *block;
};
struct ServNameArray {
  ServNameEntry **entries;
};

// Result of serv_session_scripts: script-tree nodes, null-terminated, and their count.
struct ScriptArray {
  KP_TNODE **nodes;
  int16_t count;
};

CommandList *serv_new_command_list();
CommandList *serv_copy_command_list(const CommandList *list);
int serv_free_command_node(CommandNode *node);
int serv_free_command_list(CommandList *list);
int serv_free_name_array(ServNameArray *holder);
// Appends a node with the text (cut to SERV_LINE_BYTES - 1); the new node, or null.
CommandNode *serv_append_command(CommandList *list, const char *text);

int serv_expand_parameters(RepoSession *repo, char *line);
int serv_expand_command(RepoSession *repo, char *line, const char *file, const char *type,
                        const char *program, int32_t line_number);
int serv_read_script(RepoSession *repo, CommandList *list, const char *script);
int serv_prepare_service(RepoSession *repo, CommandList *list, KP_TNODE *script,
                         const char *path, const char *type, const char *program,
                         int32_t line_number);

char *serv_find_on_path(RepoSession *repo, const char *parameter, const char *file);
char *serv_find_source(RepoSession *repo, const char *file);
int serv_find_service(RepoSession *repo, KP_TNODE *script);
ScriptArray *serv_session_scripts(RepoSession *repo);
int serv_status_field(KP_TNODE *script);
int serv_reserved(void *a, void *b, void *c);
void serv_trim_right(char *text);
int serv_copy_text_file(const char *source, const char *destination);

// The line with the value of every "PW:" word replaced by asterisks, for showing or logging.
void serv_mask_password(const char *line, char *out, size_t size);
