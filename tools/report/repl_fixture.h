// Test and benchmark support for the report: records of a construct database as the COBOL loader
// leaves them for programs that copy copybooks, stored directly through the record database.
//
// A program NAME gets an UnqualifiedProgram "NAME" that hasInstances the Program "NAME <code>",
// which isGranted the ProgramCode "<code>". A COPY statement of a program is a Construct keyed
// "<line> 8 1 <program code> <file code>" that the copybook's SourceFile isIncludedBy; with
// REPLACING the construct has a replace relationship to the replaced Text, which replaceBy the new
// Text. The copybook's SourceFile isIncludedBy the Program once per program.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "recdb/recdb.h"
#include "repository/velt.h"

class ReplFixture {
 public:
  explicit ReplFixture(DB_HANDLE *db) : db_(db) {}

  uint32_t source(const std::string &name) {
    uint32_t k = db_find(db_, ConstructModel.SourceFile, name.c_str(), nullptr, 0);
    return k ? k : store(ConstructModel.SourceFile, name);
  }

  // Returns the Program record; its code is code_of(program).
  uint32_t program(const std::string &name) {
    std::string code = std::to_string(next_code_++);
    uint32_t uqp = store(ConstructModel.UnqualifiedProgram, name);
    uint32_t program = store(ConstructModel.Program, name + " " + code);
    uint32_t pc = store(ConstructModel.ProgramCode, code);
    relate(ConstructModel.hasInstances, uqp, program);
    relate(ConstructModel.isGranted, program, pc);
    codes_[program] = code;
    return program;
  }
  const std::string &code_of(uint32_t program) { return codes_[program]; }

  void copy(uint32_t program, uint32_t copybook, bool replacing) {
    std::string key = std::to_string(++line_) + " 8 1 " + codes_[program] + " 1";
    uint32_t construct = store(ConstructModel.Construct, key);
    relate(ConstructModel.isIncludedBy, copybook, construct);
    if (replacing) {
      uint32_t from = text("==FROM" + std::to_string(line_) + "==");
      uint32_t to = text("==TO" + std::to_string(line_) + "==");
      relate(ConstructModel.replaceBy, from, to);
      relate(ConstructModel.replace, construct, from);
    }
    if (included_.insert({program, copybook}).second) relate(ConstructModel.isIncludedBy, copybook, program);
  }

  bool ok() const { return ok_; }

 private:
  uint32_t store(DB_TYPE *type, const std::string &key) {
    uint32_t k = db_store(db_, type, key.c_str(), nullptr, 0);
    if (!k) ok_ = false;
    return k;
  }
  uint32_t text(const std::string &t) { return store(ConstructModel.Text, t); }
  void relate(DB_TYPE *rel, uint32_t a, uint32_t b) {
    if (!db_relate(db_, rel, a, b)) ok_ = false;
  }

  DB_HANDLE *db_;
  int next_code_ = 1;
  int line_ = 0;
  bool ok_ = true;
  std::map<uint32_t, std::string> codes_;
  std::set<std::pair<uint32_t, uint32_t>> included_;
};
