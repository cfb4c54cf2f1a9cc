// Copybooks end to end through tevcob: COPY, -INC and ++INCLUDE, the COPY grammar with REPLACING
// and pseudo-text, the include stack's records and relationships, the member lookup through
// SOURCEPATH and beside the main source, and the copies made into the source directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cobcopy.h"
#include "recdb/dbrecord.h"
#include "repository/access.h"
#include "repository/commonst.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "repository/ztr.h"

namespace {

const std::string kBin = TEV_BIN_DIR;

std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

std::vector<std::string> program(const std::vector<std::string> &body) {
  std::vector<std::string> v = {"       IDENTIFICATION DIVISION.", "       PROGRAM-ID. P1."};
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

class Copybooks : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
  }

  // The repository "rep"; SOURCEPATH is the given text (the lib directory unless told).
  void create_repository(const std::string &sourcepath = "") {
    std::string cmd = "cd " + dir_ + " && TEVCRTDB_PASSWORD=secret " + kBin + "/tevcrtdb -USER admin -REPOS " + dir_ +
                      "/rep > crt.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    RepoSession *s = access_open((dir_ + "/rep").c_str());
    ASSERT_NE(s, nullptr);
    uint8_t data[256] = {};
    uint32_t rec = db_find(s->admin, AdminModel.GlobalParameter, "SOURCEPATH", data, sizeof data);
    ASSERT_NE(rec, 0u);
    memset(data, 0, sizeof data);
    std::string value = sourcepath.empty() ? dir_ + "/lib" : sourcepath;
    memcpy(data, value.c_str(), value.size());
    ASSERT_NE(db_modify(s->admin, rec, data), 0u);
    access_close(s);
  }

  int run(const std::string &args, std::string *out) {
    std::string cmd = "cd " + dir_ + "/src && ZTR=" + dir_ + "/rep " + kBin + "/tevcob " + (args.find("-SYNTAX") == std::string::npos ? "-TYPE COBOL " : "") + args + " > " + dir_ +
                      "/run.log 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(dir_ + "/run.log");
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  void file(const std::string &where, const std::string &name, const std::string &text) {
    write_file(dir_ + "/" + where + "/" + name, text);
  }
  bool exists(const std::string &path) { return access((dir_ + "/" + path).c_str(), F_OK) == 0; }

  RepoSession *open() { return access_open((dir_ + "/rep").c_str()); }
};

std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[1024] = {};
  db_read(db, rec, key, nullptr, 0);
  return key;
}

std::vector<uint32_t> related(DB_HANDLE *db, DB_TYPE *rel, uint32_t rec) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(db, rel, rec)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

std::string type_of(DB_HANDLE *db, uint32_t construct) {
  for (uint32_t t : related(db, ConstructModel.identifies->inverse, construct)) {
    std::string k = key_of(db, t);
    return k.substr(0, k.rfind(' '));
  }
  return "";
}

std::string text_of(DB_HANDLE *db, uint32_t construct) {
  uint8_t data[1100] = {};
  db_read(db, construct, nullptr, data, sizeof data);
  return reinterpret_cast<char *>(data + CONSTRUCT_TEXT);
}

// The constructs along the hasNext chain from a record: "TYPE|key|text".
std::vector<std::string> chain(DB_HANDLE *db, uint32_t from) {
  std::vector<std::string> v;
  for (int guard = 0; from && guard < 200; ++guard) {
    std::vector<uint32_t> next = related(db, ConstructModel.hasNext, from);
    if (next.empty()) break;
    from = next[0];
    v.push_back(type_of(db, from) + "|" + key_of(db, from) + "|" + text_of(db, from));
  }
  return v;
}

std::string dump(DB_HANDLE *db) {
  std::string s;
  for (const char *t : {"SourceFile", "Program"})
    if (uint32_t *recs = access_records_of_type(db, t)) {
      for (uint32_t *r = recs; *r; ++r) {
        s += std::string(t) + " " + key_of(db, *r) + "\n";
        for (auto &c : chain(db, *r)) s += "  " + c + "\n";
      }
      db_freeresult(recs);
    }
  for (const char *k : {"P1 1", "P1 2", "P1 3"})
    if (uint32_t p = db_find(db, ConstructModel.Program, k, nullptr, 0)) {
      s += std::string("Program ") + k + "\n";
      for (auto &c : chain(db, p)) s += "  " + c + "\n";
    }
  return s;
}

TEST_F(Copybooks, Probe) {
  create_repository();
  file("lib", "CB1.CPY", join({"      * IN CB1", "           EJECT"}));
  file("src", "p1.cbl", join(program({"       COPY CB1.", "       AUTHOR. ME.", "       COPY CB1."})));
  file("src", "p0.cbl", join(program({"       AUTHOR. ME."})));
  std::string out;
  EXPECT_EQ(run("p0.cbl", &out), 0) << out;
  std::cout << out;
  EXPECT_EQ(run("p1.cbl", &out), 0) << out;
  RepoSession *s = open();
  ASSERT_NE(s, nullptr);
  std::cout << out << dump(s->construct);
  for (const char *k : {"4 8 1 2 2", "5 8 1 2 2", "1 7 2 2 3", "2 12 2 2 3"}) {
    uint32_t c = db_find(s->construct, ConstructModel.Construct, k, nullptr, 0);
    std::cout << k << " -> " << c << " " << (c ? type_of(s->construct, c) + "|" + text_of(s->construct, c) : "") << "\n";
    for (uint32_t x : related(s->construct, ConstructModel.skipsTo->inverse, c)) std::cout << "  skipped from " << key_of(s->construct, x) << "\n";
    for (uint32_t x : related(s->construct, ConstructModel.hasNext->inverse, c)) std::cout << "  after " << key_of(s->construct, x) << "\n";
  }
  access_close(s);
}

}  // namespace
