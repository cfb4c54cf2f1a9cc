// Test support for the admin tests: a new repository in a temporary directory, opened, with
// the administrator ADMIN (password SECRET) and record look-ups by type and key.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "repository/access.h"
#include "repository/adm.h"
#include "repository/repo_testutil.h"
#include "repository/velt.h"
#include "repository/ztr.h"
#include "runtime/kpmem.h"

class AdminRepoTest : public RepoDirTest {
 protected:
  void SetUp() override {
    RepoDirTest::SetUp();
    s_ = access_create("ADM", "CON", 1000);
    ASSERT_NE(s_, nullptr);
    adm_result = 0;
  }

 public:
  void TearDown() override {
    if (s_) access_close(s_);
    s_ = nullptr;
    ConstructModel = {};
    AdminModel = {};
    RepoDirTest::TearDown();
  }
  DB_HANDLE *db() { return s_->admin; }
  uint32_t find(DB_TYPE *type, const char *key) { return db_find(db(), type, key, nullptr, 0); }
  // Keys of the records related to the record through the relationship (or its inverse).
  std::vector<std::string> related(DB_TYPE *type, const char *key, DB_TYPE *rel) {
    uint32_t k = find(type, key);
    if (!k || !rel) return {};
    return keys_of(db(), db_findrel(db(), rel, k));
  }
  // Adds a user with the level and password; the texts are copied first.
  int add_user(const char *name, const char *password, const char *level,
               const char *devpath = "/dev/work") {
    UserRecordData u{};
    snprintf(u.description, sizeof u.description, "%s", "a user");
    snprintf(u.password, sizeof u.password, "%s", password);
    snprintf(u.level, sizeof u.level, "%s", level);
    snprintf(u.devpath, sizeof u.devpath, "%s", devpath);
    std::string n = name;
    return adm_user(s_, 'A', n.data(), &u);
  }
  int add_level(const char *name) {
    std::string n = name;
    char d[51] = "a level";
    return adm_security_level(s_, 'A', n.data(), d);
  }
  int add_state(const char *name) {
    std::string n = name;
    return adm_state(s_, 'A', n.data(), nullptr);
  }
  int add_parameter(const char *user, const char *name, const char *value) {
    std::string u = user, n = name;
    char v[51] = {};
    snprintf(v, sizeof v, "%s", value);
    return adm_user_parameter(s_, 'A', u.data(), n.data(), v);
  }
  int add_global(const char *name, const char *value) {
    std::string n = name;
    char v[51] = {};
    snprintf(v, sizeof v, "%s", value);
    return adm_global_parameter(s_, 'A', n.data(), v);
  }
  // Stores an admin SourceFile record of the file type.
  uint32_t store_source(const char *key, const char *type) {
    uint8_t data[54] = {};
    snprintf(reinterpret_cast<char *>(data) + 2, sizeof data - 2, "%s", type);
    return db_store(db(), AdminModel.SourceFile, key, data, sizeof data);
  }
  RepoSession *s_ = nullptr;
};
