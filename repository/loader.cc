// Option values and run state of a loader run (see loader.h); all empty, null or 0 at start.
#include "loader.h"

char file_type[257];
char *repository = nullptr;
char *owner = nullptr;
int16_t syntax_only = 0;
int16_t flag_k = 0;
char *program_name = nullptr;

KP_PIB *loader_parser = nullptr;
KP_INPUT *loader_input = nullptr;
KP_SYMBOL *loader_last_token = nullptr;
char loader_source_dir[256];
char loader_source_name[256];
