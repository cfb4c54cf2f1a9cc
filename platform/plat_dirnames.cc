// Matching file names of a directory from readdir; an entry whose type the file system does not
// report is asked with stat.
#include "platform/plat_dirnames.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/plat_fs.h"

int plat_dir_names(const char *dir, const char *pattern, std::vector<std::string> *out) {
  if (dir == nullptr || pattern == nullptr || out == nullptr) return -1;
  DIR *d = opendir(*dir ? dir : ".");
  if (d == nullptr) return -1;
  std::string base = *dir ? dir : ".";
  if (base.back() != '/') base += '/';
  while (struct dirent *de = readdir(d)) {
    if (de->d_name[0] == '.' || !plat_wildmatch(de->d_name, pattern)) continue;
    bool regular = de->d_type == DT_REG;
    if (de->d_type == DT_UNKNOWN || de->d_type == DT_LNK) {
      struct stat st;
      regular = stat((base + de->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) out->emplace_back(de->d_name);
  }
  closedir(d);
  return 0;
}
