// Test support of the BMS and CICS-table loader tests: a repository made by tevcrtdb, loader
// runs, record and relationship look-ups.
#pragma once
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recdb/dbrecord.h"
#include "recdb/dbrel.h"
#include "repository/access.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"

// TEV_BIN_DIR must be defined by the build; the loader programs and tevcrtdb are run from this
// directory.
inline const std::string kBin = TEV_BIN_DIR;

// Keeps everything under the fixture's dir_: sources in src, the repository in rep, program output
// in log files.
class AsmRepoTest : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
  }
  // Call before the first run() or open(), since both use the repository made here under rep.
  void create_repository() {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Runs from src, so args can name sources without a path, and hands the repository over in ZTR.
  // Each run overwrites run.log; out gets stdout and stderr together.
  int run(const std::string &program, const std::string &args, std::string *out) {
    std::string cmd = "cd " + dir_ + "/src && ZTR=" + dir_ + "/rep " + kBin + "/" + program + " " + args + " > " +
                      dir_ + "/run.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir_ + "/run.log");
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    // The program's own exit status, or -1 when the shell did not exit normally.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  void source(const std::string &name, const std::string &text) { write_file(dir_ + "/src/" + name, text); }
  // The caller closes the session with access_close.
  RepoSession *open() { return access_open((dir_ + "/rep").c_str()); }
};

inline std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

// Copies the zero-terminated result list and frees it, so callers own a plain vector; a null list
// gives an empty one.
inline std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

inline std::vector<std::string> related_keys(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<std::string> v;
  for (uint32_t r : related(db, rel, rec)) v.push_back(key_of(db, r));
  return v;
}

inline std::string construct_type(DB_HANDLE *db, uint32_t construct) {
  // The ConstructType key is the type name and the file code.
  for (uint32_t t : related(db, ConstructModel.identifies->inverse, construct)) {
    std::string k = key_of(db, t);
    // Returns on the first related type; without one the result is empty.
    return k.substr(0, k.find(' '));
  }
  return "";
}

// Number of constructs of the type in the source of the file code.
inline size_t construct_count(DB_HANDLE *db, const std::string &type, const std::string &code = "1") {
  uint32_t t = db_find(db, ConstructModel.ConstructType, (type + " " + code).c_str(), nullptr, 0);
  return t ? related(db, ConstructModel.identifies, t).size() : 0;
}

inline size_t count_of(DB_HANDLE *db, const char *type) {
  size_t n = 0;
  if (uint32_t *recs = access_records_of_type(db, type)) {
    while (recs[n]) ++n;
    db_freeresult(recs);
  }
  return n;
}

inline std::vector<uint8_t> data_of(DB_HANDLE *db, DB_TYPE *type, const std::string &key, int length) {
  // The 0xEE fill makes bytes that the read leaves untouched differ from stored zeros.
  std::vector<uint8_t> data(length, 0xEE);
  if (!db_find(db, type, key.c_str(), data.data(), static_cast<int16_t>(length))) return {};
  return data;
}

// A line whose column 72 holds a continuation mark.
inline std::string marked(std::string text) {
  // Pads or cuts to 71 characters, so the X falls in column 72.
  text.resize(71, ' ');
  return text + "X\n";
}
