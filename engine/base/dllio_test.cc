// Library standard output and the make-engine stand-in: windows, keys, exit path, file sizes and
// the removable-drive warning.
#include "engine/base/dllio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/cvtf.h"
#include "engine/base/fakes/mkstub.h"
#include "platform/plat_task.h"

namespace {

class DllioTest : public ::testing::Test {
 protected:
  // Every test begins with a reset stub and task 7 as the current one, so windows opened by an
  // earlier test do not carry over. The directory is new as well.
  void SetUp() override {
    mkstub_reset();
    plat_task_set_hook(7);
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/ebmem-dllio-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    mkstub_reset();
    plat_task_set_hook(0);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }
  static std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(DllioTest, PrintfNeedsTheTasksOpenWindow) {
  EXPECT_EQ(dll_printf("x%d", 1), -1);
  EXPECT_EQ(dll_fprintf(stdout, "x"), -1);
  EXPECT_EQ(mkstub_window_text(), "");
  mkstub_open_window(1);
  // The result counts characters: "n=" is 2 and 42 padded to width 5 is 5, so 7.
  EXPECT_EQ(dll_printf("%s=%5d", "n", 42), 7);
  // The positional references swap the arguments: "%2$s" prints "a" first, then "%1$s" prints "b".
  // With the bar that makes 3 characters.
  EXPECT_EQ(dll_fprintf(stderr, "|%2$s%1$s", "b", "a"), 3);
  EXPECT_EQ(mkstub_window_text(), "n=   42|ab");
  plat_task_set_hook(8);  // another task's window is closed and empty
  EXPECT_EQ(dll_printf("y"), -1);
  EXPECT_EQ(mkstub_window_text(), "");
}

TEST_F(DllioTest, WindowTextIsCutAtTheLargestBuffer) {
  mkstub_open_window(1);
  std::string big(40000, 'z');
  // The result is the full length, 40000, although the window keeps only 32767 characters; a
  // caller cannot detect the cut from a negative result.
  EXPECT_EQ(dll_printf("%s", big.c_str()), 40000);
  EXPECT_EQ(mkstub_window_text().size(), 32767u);
  mkstub_clear_window_text();
  std::string mid(1500, 'm');  // needs two doublings
  EXPECT_EQ(dll_printf("%s!", mid.c_str()), 1501);
  EXPECT_EQ(mkstub_window_text(), mid + "!");
}

TEST_F(DllioTest, FilesGetTheCStyleText) {
  FILE *f = std::fopen(path("out.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Width 5 gives " 3.14", so the count is 1 + 1 + 5 + 1 + 9 + 1 = 18.
  EXPECT_EQ(dll_fprintf(f, "%s %5.2f %ld|", "v", 3.14159, 123456789L), 18);
  EXPECT_EQ(dll_fprintf(f, "%2$s-%1$d\n", 9, "p"), 4);
  // The stream is closed before the file is read back, since buffered text may not have reached
  // the file until then.
  std::fclose(f);
  EXPECT_EQ(slurp(path("out.txt")), "v  3.14 123456789|p-9\n");
}

// dll_vsprintf without the compiler's format check, for formats the C library would refuse.
int unchecked_sprintf(char *out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dll_vsprintf(out, fmt, ap);
  va_end(ap);
  return r;
}

TEST_F(DllioTest, SprintfKeepsAtMost1023Characters) {
  char out[POSARG_OUTPUT_ROOM];
  int slot = 0;
  // The count is 4 for the padded "ab", 4 for the bars, 1 each for the percent sign and "q", 2 for
  // "ff" and 5 for "(nil)": 17 in all.
  EXPECT_EQ(dll_sprintf(out, "%-4s|%%|%c|%x|%p", "ab", 'q', 255, (void *)nullptr), 17);
  EXPECT_STREQ(out, "ab  |%|q|ff|(nil)");
  std::string big(2000, 'b');
  // The 1023 characters kept and their terminator fill 1024 bytes.
  EXPECT_EQ(dll_sprintf(out, "%s", big.c_str()), 1023);
  EXPECT_EQ(std::string(out), big.substr(0, 1023));
  EXPECT_EQ(unchecked_sprintf(out, "%n%q", &slot), 4);  // unknown conversions print as they stand
  EXPECT_STREQ(out, "%n%q");
  EXPECT_EQ(slot, 0);  // nothing is ever written through an argument
  // The padding comes before the digit, so the cut leaves spaces only; the 1 and the bar lie far
  // beyond it.
  EXPECT_EQ(unchecked_sprintf(out, "%99999d|", 1), 1023);
  EXPECT_EQ(std::string(out), std::string(1023, ' '));
}

TEST_F(DllioTest, CatalogTextIsCheckedAgainstTheBuiltInText) {
  mkstub_open_window(1);
  // This translation changes the order but still reads argument 1 as a string and argument 2 as an
  // int, so it is used.
  const char *good = "%2$d: fichier %1$s\n";
  // Without positions the first conversion would read the string as an int. The check falls back
  // to the built-in text, which is why the second output line is in English.
  const char *bad = "%d: fichier %s\n";
  dll_printf(cvtf_checked_format(good, "%s: line %d\n"), "a.mak", 7);
  dll_printf(cvtf_checked_format(bad, "%s: line %d\n"), "b.mak", 8);
  EXPECT_EQ(mkstub_window_text(), "7: fichier a.mak\nb.mak: line 8\n");
}

TEST_F(DllioTest, KeysComeFromTheWindowWithoutEcho) {
  EXPECT_EQ(dll_kbhit(), 0);
  // Keys typed while the window is closed stay queued: none is reported until it opens, and then
  // "a" is still the first one read.
  mkstub_type_keys("ab");
  EXPECT_EQ(dll_kbhit(), 0);  // window closed
  EXPECT_EQ(OutputWindowGetChar(), 0);
  mkstub_open_window(1);
  // The setter returns the previous setting, 0. Echo is left on so that dll_getch has something to
  // switch off and restore.
  EXPECT_EQ(OutputWindowSetEcho(1), 0);
  EXPECT_EQ(dll_kbhit(), 1);
  EXPECT_EQ(dll_getch(), 'a');
  EXPECT_EQ(mkstub_window_text(), "");
  EXPECT_EQ(OutputWindowSetEcho(1), 1);  // the old setting came back
  EXPECT_EQ(OutputWindowGetChar(), 'b');
  EXPECT_EQ(mkstub_window_text(), "b");
  EXPECT_EQ(dll_kbhit(), 0);
}

TEST_F(DllioTest, ExitCurrentBuildEndsOnlyABuild) {
  EXPECT_EQ(ExitCurrentBuild(3), 0);
  mkstub_set_build_context(1);
  try {
    ExitCurrentBuild(3);
    // Reached only when the call returns; inside a build it has to leave by throwing MkExit with
    // the exit code.
    FAIL();
  } catch (const MkExit &e) {
    EXPECT_EQ(e.code, 3);
  }
}

TEST_F(DllioTest, ChangeFileSizeSetsTheLength) {
  FILE *f = std::fopen(path("len").c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ChangeFileSize(fileno(f), 100), 0);
  EXPECT_EQ(mkstub_last_size_handle(), fileno(f));
  EXPECT_EQ(mkstub_last_size_length(), 100);
  // The length is read from the file itself too, as the stub's record alone would only prove that
  // the call was made.
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_size, 100);
  std::fclose(f);
  EXPECT_EQ(ChangeFileSize(-1, 10), -1);
}

// The comparison is with a capital letter, so "a:" in the paths below has to reach this hook as
// 'A'.
int removable_a(int letter) { return letter == 'A'; }

TEST_F(DllioTest, RemovableDriveWarningIsGivenOnce) {
  mkstub_open_window(1);
  WarnVmOnRemovableDrive("/tmp/x.vm");  // the current drive, C:, is fixed
  EXPECT_EQ(mkstub_window_text(), "");
  mkstub_set_removable(removable_a);
  WarnVmOnRemovableDrive("c:x.vm");
  EXPECT_EQ(mkstub_window_text(), "");
  WarnVmOnRemovableDrive("a:x.vm");
  EXPECT_EQ(mkstub_window_text(), "A VCS virtual file has been opened on drive A:\nDo not remove diskette.\n");
  // A second file on the same drive adds nothing. The window is not cleared in between, so a
  // repeated warning would show up as longer text.
  WarnVmOnRemovableDrive("a:y.vm");
  EXPECT_EQ(mkstub_window_text(), "A VCS virtual file has been opened on drive A:\nDo not remove diskette.\n");
}

}  // namespace
