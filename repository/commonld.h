// Where a workbench program lives: its directory (where loader.msg and the grammar table files
// lie) and its base name (the grammar name of a loader's main parser).
#pragma once

// The directory of argv0 as a zone string ending in '/', or null. A name without a directory is
// looked for in the current directory and along PATH.
char *commonld_program_dir(const char *argv0);
// The base name of argv0 (a final ".exe" in any case cut) as a zone string, or null.
char *commonld_program_name(const char *argv0);
