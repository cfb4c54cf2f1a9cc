// Compiled build scripts: the block behind the program copy, the signature, reading it back, and
// the build driver run from its compiled copy.
#include "engine/script/compiled.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/script/reader_fixture.h"

namespace {

std::string slurp(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string u32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// A tagged block as the file format lays it out.
std::string block(const std::string &tag, const std::string &data) {
  return tag + data + tag + u32(static_cast<uint32_t>(data.size() + 12));
}

class Compiled : public reader_test::Reader {
 protected:
  const std::string program_ = std::string("\x7f" "ELF head QarnTrevaloner mid RK40 QarnTrevaloner end", 51);
  const std::string script_ = "X = 5\n# comment\nall : a.o\n\tcc $@\n!if 1\nY = 6\n!endif\n";

  // Compiles script_ behind program_ into name; the lines echoed while reading go into it.
  void compile(const std::string &name) {
    write("prog", program_);
    write("src.bld", script_);
    ctx_->output_cb = nullptr;
    uint32_t start = 0;
    ctx_->option_flags |= 1;
    OPENCOMPILEDMAKEFILE(ctx_, "prog", name.c_str(), &start);
    ASSERT_EQ(READMF(ctx_, "src.bld", 1, 1, 0), 1);
    CLOSECOMPILEDMAKEFILE(ctx_, "prog", name.c_str(), start);
    ctx_->option_flags &= ~1u;
    ctx_->output_cb = reader_test::capture;
  }
  // The symbols made, without the macros that name the file read.
  std::string symbols() {
    std::istringstream in(dump());
    std::string out;
    for (std::string l; std::getline(in, l);)
      if (l.find("_InputFile") == std::string::npos && l.find("INPUTFILE") == std::string::npos &&
          l.find("_Script") == std::string::npos && l.find("MAKEFILE") == std::string::npos)
        out += l + "\n";
    return out;
  }
  void renew() {
    FreeSymTab(ctx_);
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
    ctx_->output_cb = reader_test::capture;
    GLOBALSETTING(ctx_, GS_SIGNON, 0);
  }
};

TEST_F(Compiled, BlockFollowsTheProgramWithTheSignatureReplaced) {
  compile("out.mak");
  std::string bytes = slurp("out.mak");  // the name stays as given
  std::string head = bytes.substr(0, program_.size());
  EXPECT_EQ(head, std::string("\x7f" "ELF head Compiled_Build mid RK40 Compiled_Build end", 51));
  std::string echoed = bytes.substr(program_.size() + 4, bytes.size() - program_.size() - 12);
  // The reading traces land in the block as comment lines.
  EXPECT_EQ(echoed.rfind("### Reading \"src.bld\"\nX = 5\n", 0), 0u) << echoed;
  EXPECT_EQ(echoed.find("# comment"), std::string::npos);  // comments are stripped
  EXPECT_NE(echoed.find("all : a.o\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(program_.size()), block("RK40", echoed));
  struct stat st {};
  ASSERT_EQ(stat("out.mak", &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

TEST_F(Compiled, ReadsBackIntoTheSameSymbolsAlsoBehindMoreBlocks) {
  write("orig.bld", script_);
  ASSERT_EQ(READMF(ctx_, "orig.bld", 1, 1, 0), 1);
  std::string want = symbols();
  renew();
  compile("out");
  for (int appended = 0; appended < 3; ++appended) {
    renew();
    ASSERT_EQ(READMF(ctx_, "out", 2, 0, 0), 1);
    EXPECT_EQ(symbols(), want) << appended;
    // Further tagged blocks behind the script block (footprints, for example).
    std::ofstream("out", std::ios::binary | std::ios::app)
        << block(appended == 0 ? "FP01" : "FP02", std::string(appended + 5, 'z'));
  }
}

TEST_F(Compiled, FileWithoutABlockGivesAnEmptyScript) {
  write("plain", "no block here RK40");
  FILE *f = nullptr;
  EXPECT_EQ(SeekCompiledScript(ctx_, "plain", &f, "RK40"), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
}

TEST_F(Compiled, CopyErrorsEndTheBuild) {
  int code = exit_code([](GlobalSymTab *ctx) {
    uint32_t start = 0;
    OPENCOMPILEDMAKEFILE(ctx, "no-such-program", "out", &start);
  });
  EXPECT_EQ(code, 5);
  EXPECT_NE(reader_test::g_output.find("Could not open \"no-such-program\""), std::string::npos)
      << reader_test::g_output;
}

TEST_F(Compiled, DualModeNameGetsExe) {
  char name[] = "dir/prog.ovl";
  char *saved = nullptr;
  EXPECT_EQ(FIXDUALMODEEXENAME(name, &saved), 1);
  EXPECT_STREQ(name, "dir/prog.EXE");
  EXPECT_STREQ(saved, "dir/prog.ovl");
  mem_free(saved);
  char other[] = "prog";
  EXPECT_EQ(FIXDUALMODEEXENAME(other, &saved), 0);
}

// The driver compiles a script into a copy of itself; the copy builds without the script.
TEST_F(Compiled, DriverRunsFromItsCompiledCopy) {
  write("makefile", "X = 5\nall : part\n\t%echo never\npart :\n");
  auto run = [](const std::string &cmd) {
    int st = std::system((cmd + " > run.out 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  ASSERT_EQ(run(std::string(TEV_QARNMAKE_DRV) + " -NoLogo -Compile mybuild"), 0) << slurp("run.out");
  std::remove("makefile");
  ASSERT_EQ(run(std::string(TEV_QARNMAKE_DRV) + " -NoLogo part"), 5);  // no script any more
  EXPECT_EQ(run("./mybuild -NoLogo -p part"), 0) << slurp("run.out");
  std::string out = slurp("run.out");
  EXPECT_NE(out.find("\tX = 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"part\" is up to date."), std::string::npos) << out;
}

}  // namespace
