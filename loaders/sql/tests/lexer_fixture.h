// Test support of the lexer tests that drive a real parse of a small test grammar (the SQL and
// assembler-macro lexers): a temporary directory, the parse tables and messages of the build,
// the SQL core's binding, and the reset of the shared loader state afterwards.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "loaders/sql/sqlbind.h"
#include "loaders/sql/sqlst.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "runtime/kpinput.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"

class LoaderLexerTest : public ::testing::Test {
 protected:
  // binding: the SQL core's callbacks for the test; reset_lexer: the lexer's own reset.
  LoaderLexerTest(const SqlBinding *binding, void (*reset_lexer)()) : binding_(binding), reset_lexer_(reset_lexer) {}
  void SetUp() override {
    char tmpl[] = "/tmp/lexerXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    pdfdir_ = std::string(TEV_BIN_DIR) + "/";
    kp_pdfdir = pdfdir_.data();
    kp_msgload((pdfdir_ + "loader.msg").c_str());
    kp_maxsev = 0;
    sqlbind_set(binding_);
  }
  void TearDown() override {
    if (loader_parser) kp_freeparser(loader_parser);
    loader_parser = nullptr;
    if (loader_input) kp_close(loader_input);
    loader_input = nullptr;
    reset_lexer_();
    sqlst_reset();
    commonlx_reset();
    commonst_reset();
    sqlbind_set(nullptr);
    kp_pdfdir = nullptr;
    kp_msgunload("loader.msg");
    kp_maxsev = 0;
    std::filesystem::remove_all(dir_);
  }
  // Writes the text to the file name in the test directory, opens it as the loader's input and
  // pushes the grammar's parser; false (with a test failure) when no parser could be made.
  bool open_source(const std::string &name, const std::string &text, const char *grammar, KP_LEXFN lex,
                   KP_ACTFN action) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    loader_input = kp_open(nullptr, path.c_str(), 0);
    loader_parser = kp_pushparser(nullptr, grammar, lex, action);
    EXPECT_NE(loader_parser, nullptr);
    return loader_parser != nullptr;
  }
  std::string dir_, pdfdir_;

 private:
  const SqlBinding *binding_;
  void (*reset_lexer_)();
};
