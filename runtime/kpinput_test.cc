// Tests of the source input streams: reading, TAB columns, push-back, offsets, seeking, nesting.
#include "kpinput.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each test gets its own temporary directory. make_file writes the input files there and records
// their paths, because TearDown has to unlink them before rmdir, which removes only an empty
// directory.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kpinput_test.XXXXXX";
    // mkdtemp replaces the X's in place, so the template is a writable array and is copied to dir_
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const auto &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string make_file(const std::string &name, const std::string &bytes) {
    std::string path = dir_ + "/" + name;
    // Binary mode and an explicit length keep CR, LF and zero bytes exactly as the test gave them.
    FILE *fp = fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// Takes a character as a lexer does: counts the column, and starts a new line at LF.
int take(KP_INPUT *in) {
  int c = kp_getc(in);
  if (c == '\n') {
    in->column = 0;
    in->line++;
  } else if (c >= 0) {
    // The column moves only after kp_getc returns, so while a TAB is expanded it holds the number
    // of characters already taken on the line. Padding blanks count here like other characters; a
    // negative result changes nothing.
    in->column++;
  }
  return c;
}

TEST_F(InputTest, ReadsEveryByteAsItIsAcrossBufferRefills) {
  std::string bytes;
  // The bytes run through 0 to 250, with 9 replaced by 'x' because a TAB would come back as
  // several blanks. With the final CR LF the file has 3002 bytes, so the 1024-byte buffer must be
  // filled at least three times. As 251 does not divide 1024, a buffer delivered twice would show
  // up as wrong bytes.
  for (int i = 0; i < 3000; i++) bytes += static_cast<char>(i % 251 == 9 ? 'x' : i % 251);
  bytes += "\r\n";
  KP_INPUT *in = kp_open(nullptr, make_file("big", bytes).c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->offset, 0);
  EXPECT_EQ(in->curchar, 0);
  for (size_t i = 0; i < bytes.size(); i++) {
    // kp_getc returns 0-255, while a plain char above 127 may be negative, hence the cast.
    ASSERT_EQ(kp_getc(in), static_cast<unsigned char>(bytes[i])) << "byte " << i;
    ASSERT_EQ(kp_tell(in), static_cast<int32_t>(i + 1));
  }
  EXPECT_EQ(in->curchar, '\n');
  EXPECT_EQ(kp_close(in), nullptr);
}

TEST_F(InputTest, EndOfFileRepeatsAndKeepsOffset) {
  KP_INPUT *in = kp_open(nullptr, make_file("ab", "ab").c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(kp_getc(in), 'a');
  EXPECT_EQ(kp_getc(in), 'b');
  // Reading on past the end must neither change the answer nor move the offset beyond the two
  // bytes of the file.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(kp_getc(in), -1);
    EXPECT_EQ(in->curchar, -1);
    EXPECT_EQ(kp_tell(in), 2);
  }
  kp_close(in);
}

struct TabCase {
  int column;    // column the TAB stands in, counted from 1
  int blanks;    // blanks it becomes
};

TEST_F(InputTest, TabExpandsToTheColumnStops) {
  // The sums of each pair give the stops 8, 12, 20, 28 and 36. The cases take a TAB just before a
  // stop and one standing on it: column 11 needs 1 blank to reach 12, column 12 needs 8 to reach
  // 20.
  const TabCase cases[] = {{1, 7}, {2, 6}, {7, 1}, {8, 4}, {10, 2}, {11, 1},
                           {12, 8}, {19, 1}, {20, 8}, {27, 1}, {28, 8}, {35, 1}};
  for (const TabCase &tc : cases) {
    SCOPED_TRACE("TAB in column " + std::to_string(tc.column));
    // For column 10 this gives nine x's, so the TAB is the tenth character. It becomes 2 blanks
    // and B lands in column 12, with 11 file bytes consumed.
    std::string text(tc.column - 1, 'x');
    text += "\tB";
    KP_INPUT *in = kp_open(nullptr, make_file("tab" + std::to_string(tc.column), text).c_str(), 0);
    ASSERT_NE(in, nullptr);
    for (int i = 1; i < tc.column; i++) ASSERT_EQ(take(in), 'x');
    int blanks = 0;
    int c;
    while ((c = take(in)) == ' ') blanks++;
    EXPECT_EQ(blanks, tc.blanks);
    EXPECT_EQ(c, 'B');
    EXPECT_EQ(in->column, tc.column + tc.blanks);  // the column B lands in
    // The TAB counts once in the offset; its padding does not.
    EXPECT_EQ(kp_tell(in), tc.column + 1);
    EXPECT_EQ(take(in), -1);
    kp_close(in);
  }
}

TEST_F(InputTest, OffsetCountsFileBytesNotReturnedCharacters) {
  KP_INPUT *in = kp_open(nullptr, make_file("atb", "A\tB").c_str(), 0);
  ASSERT_NE(in, nullptr);
  int returned = 0;
  while (take(in) >= 0) returned++;
  // A stands in column 1 and the TAB in column 2, which gives 6 blanks up to column 8: 1 + 6 + 1 =
  // 8 characters from 3 bytes.
  EXPECT_EQ(returned, 8);
  EXPECT_EQ(kp_tell(in), 3);
  kp_close(in);
}

TEST_F(InputTest, TabsOnLaterLinesCountFromTheLineStart) {
  KP_INPUT *in = kp_open(nullptr, make_file("lines", "abc\n\tX\r\n\tY").c_str(), 0);
  ASSERT_NE(in, nullptr);
  std::string got;
  int c;
  while ((c = take(in)) >= 0) got += static_cast<char>(c);
  // Both TABs become 7 blanks because take sets the column back to 0 at LF; otherwise the first
  // one would be expanded as if it stood further right. The CR comes back unchanged.
  EXPECT_EQ(got, "abc\n       X\r\n       Y");
  EXPECT_EQ(in->line, 2);
  EXPECT_EQ(kp_tell(in), 10);
  kp_close(in);
}

TEST_F(InputTest, UngetcIsLastInFirstOutAndAdjustsOffset) {
  KP_INPUT *in = kp_open(nullptr, make_file("xyz", "xyz").c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(kp_getc(in), 'x');
  EXPECT_EQ(kp_getc(in), 'y');
  EXPECT_EQ(kp_ungetc('y', in), 'y');
  EXPECT_EQ(kp_ungetc('q', in), 'q');
  // Each push-back lowers the offset by one, even for 'q', which is not in the file: 2 - 2 = 0.
  // Taking both values again brings it back to 2.
  EXPECT_EQ(kp_tell(in), 0);
  EXPECT_EQ(kp_getc(in), 'q');
  EXPECT_EQ(kp_getc(in), 'y');
  EXPECT_EQ(kp_tell(in), 2);
  EXPECT_EQ(kp_getc(in), 'z');
  EXPECT_EQ(kp_getc(in), -1);
  kp_close(in);
}

TEST_F(InputTest, UngetcValuesComeBackAsTheirLowByte) {
  KP_INPUT *in = kp_open(nullptr, make_file("e", "").c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(kp_getc(in), -1);
  // The call returns the value as given, but only the low 8 bits come back: -1 becomes 255 and
  // 0x141 becomes 0x41. A pushed-back -1 therefore does not read as the end of the file.
  EXPECT_EQ(kp_ungetc(-1, in), -1);
  EXPECT_EQ(kp_ungetc(0x141, in), 0x141);
  EXPECT_EQ(kp_getc(in), 0x41);
  EXPECT_EQ(kp_getc(in), 255);
  EXPECT_EQ(in->curchar, 255);
  EXPECT_EQ(kp_tell(in), 0);
  EXPECT_EQ(kp_getc(in), -1);
  kp_close(in);
}

TEST_F(InputTest, PushedBackTabIsABlankThatDoesNotCount) {
  KP_INPUT *in = kp_open(nullptr, make_file("a", "a").c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(kp_getc(in), 'a');
  EXPECT_EQ(kp_ungetc('\t', in), '\t');
  // The push-back lowers the offset from 1 to 0, and taking the blank does not raise it again,
  // unlike other pushed-back characters.
  EXPECT_EQ(kp_tell(in), 0);
  EXPECT_EQ(kp_getc(in), ' ');
  EXPECT_EQ(kp_tell(in), 0);
  kp_close(in);
}

TEST_F(InputTest, PushBackStackHolds88Values) {
  KP_INPUT *in = kp_open(nullptr, make_file("p", "").c_str(), 0);
  ASSERT_NE(in, nullptr);
  for (int i = 0; i < KP_INPUSHMAX; i++) ASSERT_EQ(kp_ungetc('a' + i % 26, in), 'a' + i % 26);
  EXPECT_EQ(kp_ungetc('!', in), -2);
  // The refused 89th push leaves the offset alone, so it stands at -88 and returns to 0 once the
  // 88 values are taken.
  EXPECT_EQ(kp_tell(in), -KP_INPUSHMAX);
  for (int i = KP_INPUSHMAX - 1; i >= 0; i--) ASSERT_EQ(kp_getc(in), 'a' + i % 26);
  EXPECT_EQ(kp_getc(in), -1);
  EXPECT_EQ(kp_tell(in), 0);
  kp_close(in);
}

TEST_F(InputTest, TabPaddingNeverOverrunsThePushBackStack) {
  // A lexer column far below 0 would ask for more padding than the stack holds.
  KP_INPUT *in = kp_open(nullptr, make_file("neg", "\tZ").c_str(), 0);
  ASSERT_NE(in, nullptr);
  in->column = -200;
  int blanks = 0;
  int c;
  while ((c = kp_getc(in)) == ' ') blanks++;
  // The first blank is the TAB's own result, and the full stack supplies the other 88.
  EXPECT_EQ(blanks, KP_INPUSHMAX + 1);
  EXPECT_EQ(c, 'Z');
  EXPECT_EQ(kp_tell(in), 2);
  kp_close(in);
}

TEST_F(InputTest, SeekReturnsTheSavedCharacterAgain) {
  std::string bytes;
  for (int i = 0; i < 2500; i++) bytes += static_cast<char>('A' + i % 26);
  KP_INPUT *in = kp_open(nullptr, make_file("seek", bytes).c_str(), 0);
  ASSERT_NE(in, nullptr);
  // Position 1500 lies beyond the first 1024-byte buffer, so the seek is tested away from the
  // start of the file.
  for (int i = 0; i < 1500; i++) take(in);
  in->line = 7;
  in->lexdata = 11;
  // KP_INPUT derives from KP_INPOS, so this assignment copies only the position part, not the name
  // or the state.
  in->saved = *in;  // saved right after taking a character
  const int16_t saved_char = in->curchar;
  const int16_t saved_col = in->column;
  while (take(in) >= 0) {
  }
  in->line = 99;
  in->lexdata = 42;
  EXPECT_EQ(kp_seek(in, &in->saved), 0);
  // The saved character will be taken again and counted again, so column and offset both go back
  // by one: 1500 becomes 1499, and the next take restores 1500.
  EXPECT_EQ(in->column, saved_col - 1);
  EXPECT_EQ(in->line, 7);
  EXPECT_EQ(in->lexdata, 42);  // not restored
  EXPECT_EQ(kp_tell(in), 1499);
  EXPECT_EQ(take(in), saved_char);
  EXPECT_EQ(in->column, saved_col);
  EXPECT_EQ(kp_tell(in), 1500);
  EXPECT_EQ(take(in), bytes[1500]);
  kp_close(in);
}

TEST_F(InputTest, SeekEmptiesThePushBackStack) {
  KP_INPUT *in = kp_open(nullptr, make_file("s", "abc").c_str(), 0);
  ASSERT_NE(in, nullptr);
  take(in);
  take(in);
  KP_INPOS at_b = *in;
  // Were these values kept, the next kp_getc would return the pushed-back blank instead of 'b'.
  kp_ungetc('z', in);
  kp_ungetc('\t', in);
  EXPECT_EQ(kp_seek(in, &at_b), 0);
  EXPECT_EQ(kp_getc(in), 'b');
  EXPECT_EQ(kp_getc(in), 'c');
  kp_close(in);
}

TEST_F(InputTest, SeekFailures) {
  KP_INPUT *in = kp_open(nullptr, make_file("f", "abc").c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(kp_seek(in, nullptr), 1);
  EXPECT_EQ(kp_seek(nullptr, &in->saved), 1);
  KP_INPOS start{};  // offset 0: byte -1 cannot be reached
  // The value is whatever repositioning the file reports, so the test asks only for a nonzero
  // result.
  EXPECT_NE(kp_seek(in, &start), 0);
  kp_close(in);
}

TEST_F(InputTest, BadStreamsAreRefused) {
  KP_INPUT *in = kp_open(nullptr, make_file("bad", "abc").c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(kp_getc(nullptr), -2);
  EXPECT_EQ(kp_ungetc('a', nullptr), -2);
  EXPECT_EQ(kp_tell(nullptr), -1);
  EXPECT_EQ(kp_close(nullptr), nullptr);

  // Spoiling the magic value makes an open stream a bad one without closing it, so each function's
  // refusal can be checked.
  in->state->magic = 0x1234;
  EXPECT_EQ(kp_getc(in), -2);
  EXPECT_EQ(in->curchar, 0);
  EXPECT_EQ(kp_ungetc('a', in), -2);
  EXPECT_EQ(kp_tell(in), -1);
  EXPECT_EQ(kp_seek(in, &in->saved), 1);
  // The file exists and could be opened; the bad outer stream alone causes the refusal.
  EXPECT_EQ(kp_open(in, files_.back().c_str(), 0), nullptr);
  EXPECT_EQ(kp_close(in), nullptr);  // nothing done
  EXPECT_NE(in->state, nullptr);
  // With the magic value back, reading starts at the first byte, which shows that the refused
  // calls consumed nothing. It also lets the final kp_close release the stream.
  in->state->magic = KP_INMAGIC;
  EXPECT_EQ(kp_getc(in), 'a');
  kp_close(in);
}

TEST_F(InputTest, OpenFailures) {
  EXPECT_EQ(kp_open(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(kp_open(nullptr, (dir_ + "/missing").c_str(), 0), nullptr);
}

TEST_F(InputTest, OpenKeepsACopyOfTheNameAndTheFlag) {
  std::string path = make_file("n", "x");
  KP_INPUT *in = kp_open(nullptr, path.c_str(), 5);
  ASSERT_NE(in, nullptr);
  // This compares addresses and the next line compares contents; together they show that the
  // stream holds its own copy.
  EXPECT_NE(in->name, path.c_str());
  EXPECT_STREQ(in->name, path.c_str());
  EXPECT_EQ(in->state->flag, 5);
  EXPECT_EQ(in->state->outer, nullptr);
  EXPECT_EQ(in->state->inner, nullptr);
  kp_close(in);
}

TEST_F(InputTest, NestedStreamsChainAndResume) {
  KP_INPUT *prog = kp_open(nullptr, make_file("main", "AB").c_str(), 0);
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(kp_getc(prog), 'A');
  KP_INPUT *copy = kp_open(prog, make_file("copy", "c").c_str(), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->state->outer, prog);
  EXPECT_EQ(prog->state->inner, copy);
  EXPECT_EQ(copy->offset, 0);
  EXPECT_EQ(kp_getc(copy), 'c');
  EXPECT_EQ(kp_getc(copy), -1);
  // kp_close hands back the including stream, so a lexer can go on reading there. The position of
  // prog is its own: it stays after 'A' while copy is read.
  EXPECT_EQ(kp_close(copy), prog);
  EXPECT_EQ(prog->state->inner, nullptr);
  EXPECT_EQ(kp_getc(prog), 'B');
  EXPECT_EQ(kp_tell(prog), 2);
  EXPECT_EQ(kp_close(prog), nullptr);
}

TEST_F(InputTest, ClosingAnOuterStreamFirstLeavesTheInnerOneWithoutOuter) {
  KP_INPUT *outer = kp_open(nullptr, make_file("o", "o").c_str(), 0);
  KP_INPUT *inner = kp_open(outer, make_file("i", "i").c_str(), 0);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(kp_close(outer), nullptr);
  // The link must be cleared when the outer stream goes, or closing the inner one later would
  // follow a pointer to freed memory.
  EXPECT_EQ(inner->state->outer, nullptr);
  EXPECT_EQ(kp_getc(inner), 'i');
  EXPECT_EQ(kp_close(inner), nullptr);
}

}  // namespace
