// Names of the ordinary files of one directory that match a DOS wildcard pattern, without the
// attributes, sizes and times a full directory search reads: the quick form for directories of many
// small files that are scanned often (the job queue's).
#pragma once
#include <string>
#include <vector>

// Appends the names of the regular files in dir that match the pattern (plat_wildmatch); hidden
// names (a leading '.') are left out. 0, or -1 when the directory cannot be read.
int plat_dir_names(const char *dir, const char *pattern, std::vector<std::string> *out);
