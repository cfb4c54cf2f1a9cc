#include "engine/base/vfile.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "platform/plat_rafile.h"
#include "platform/plat_task.h"

namespace {

namespace fs = std::filesystem;

class VfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfc_reset_all();
    plat_task_set_hook(0);
    std::string tmpl = (fs::temp_directory_path() / "ebvf.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    plat_ra_set_write_fail(nullptr);
    plat_task_set_hook(0);
    vfc_reset_all();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  static std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Spit(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string dir;
};

TEST_F(VfileTest, CreatedFileIsEmptyPermanentAtOnceTemporaryAtFirstWriteBack) {
  std::string perm = Path("perm.dat"), temp = Path("temp.dat");
  int16_t hp = v_open(perm.c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(hp, 0);
  EXPECT_EQ(v_size(hp), 0);
  EXPECT_TRUE(fs::exists(perm));
  ASSERT_EQ(v_init(512, 0, 1), -1);  // files open: refused, nothing changes
  EXPECT_EQ(v_errno(), VE_REINIT);

  int16_t ht = v_open(temp.c_str(), V_CREAT | V_RDWR | V_TEMP);
  ASSERT_GE(ht, 0);
  EXPECT_FALSE(fs::exists(temp));
  std::string block(512, 't');
  ASSERT_EQ(v_write(ht, block.data(), 512), 512);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(v_release(100), 0);  // writes the dirty block back
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(v_close(ht), 0);
  EXPECT_FALSE(fs::exists(temp));  // removed at close
  EXPECT_EQ(v_close(hp), 0);
}

TEST_F(VfileTest, SizesPositionsAndWholeBlocks) {
  int16_t h = v_open(Path("a").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  ASSERT_EQ(v_write(h, "0123456789", 10), 10);
  EXPECT_EQ(v_size(h), 10);
  EXPECT_EQ(v_seek(h, 0, 2), 10);
  char buf[16];
  EXPECT_EQ(v_read(h, buf, sizeof buf), 0);
  EXPECT_EQ(v_seek(h, 3, 0), 3);
  EXPECT_EQ(v_read(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(v_tell(h), 7);
  EXPECT_EQ(v_seek(h, -2, 1), 5);
  EXPECT_STREQ(v_name(h), Path("a").c_str());

  // Exactly one block: 1 whole block and 0 bytes in the last, and block 1 is never read.
  std::string block(512, 'x');
  ASSERT_EQ(v_seek(h, 0, 0), 0);
  ASSERT_EQ(v_write(h, block.data(), 512), 512);
  const VfcFile *f = vfc_peek_state()->files[h];
  EXPECT_EQ(f->whole_blocks, 1);
  EXPECT_EQ(f->last_bytes, 0);
  v_statflags(V_STAT_IO);
  EXPECT_EQ(v_read(h, buf, sizeof buf), 0);
  EXPECT_EQ(v_stat_perm_in(), 0u);
  v_statflags(0);
  EXPECT_EQ(v_close(h), 0);
  EXPECT_EQ(Slurp(Path("a")), block);
}

TEST_F(VfileTest, ReadAndWriteAtAPositionAreASeekAndATransfer) {
  ASSERT_EQ(v_init(512, 0, 4), 0);
  int16_t h = v_open(Path("at").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  // Across the first block's end, then past the end of the file (the gap reads as zeros).
  ASSERT_EQ(v_write_at(h, 510, "abcde", 5), 5);
  EXPECT_EQ(v_tell(h), 515);
  ASSERT_EQ(v_write_at(h, 2000, "z", 1), 1);
  EXPECT_EQ(v_size(h), 2001);
  char buf[8] = {};
  EXPECT_EQ(v_read_at(h, 509, buf, 7), 7);
  EXPECT_EQ(std::string(buf, 7), std::string("\0abcde\0", 7));
  EXPECT_EQ(v_tell(h), 516);
  EXPECT_EQ(v_read_at(h, 1999, buf, 8), 2);  // short at the end
  EXPECT_EQ(v_read_at(h, 5000, buf, 8), 0);
  EXPECT_EQ(v_read_at(h, 0xFFFFFFFFu, buf, 1), -1);
  EXPECT_EQ(v_errno(), VE_SEEK);
  EXPECT_EQ(v_write_at(h + 1, 0, "x", 1), -1);
  EXPECT_EQ(v_errno(), VE_BADFILE);
  EXPECT_EQ(v_close(h), 0);
  std::string want(2001, '\0');
  want.replace(510, 5, "abcde");
  want[2000] = 'z';
  EXPECT_EQ(Slurp(Path("at")), want);
}

TEST_F(VfileTest, TransfersWithinOneBlockLeaveThePositionBehindThem) {
  ASSERT_EQ(v_init(512, 0, 4), 0);
  int16_t h = v_open(Path("one").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  ASSERT_EQ(v_write_at(h, 100, "abc", 3), 3);
  EXPECT_EQ(v_tell(h), 103);
  EXPECT_EQ(v_size(h), 103);
  ASSERT_EQ(v_write(h, "de", 2), 2);  // goes on where the last one ended
  ASSERT_EQ(v_write_at(h, 509, "xyz", 3), 3);  // up to the block's end
  EXPECT_EQ(v_tell(h), 512);
  ASSERT_EQ(v_write(h, "w", 1), 1);  // and on into the next block
  EXPECT_EQ(v_size(h), 513);
  ASSERT_EQ(v_write_at(h, 50, "q", 1), 1);  // inside the file: its size stays
  EXPECT_EQ(v_size(h), 513);
  EXPECT_EQ(v_write_at(h, 60, "", 0), 0);
  EXPECT_EQ(v_tell(h), 60);
  char buf[8] = {};
  EXPECT_EQ(v_read_at(h, 101, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(v_tell(h), 103);
  EXPECT_EQ(v_read(h, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "de");
  EXPECT_EQ(v_read_at(h, 510, buf, 2), 2);
  EXPECT_EQ(v_read(h, buf + 2, 2), 1);  // the last byte of the file, in the next block
  EXPECT_EQ(std::string(buf, 3), "yzw");
  EXPECT_EQ(v_read_at(h, 512, buf, 1), 1);
  EXPECT_EQ(v_read_at(h, 513, buf, 1), 0);  // at the end
  EXPECT_EQ(v_close(h), 0);
  std::string want(513, '\0');
  want.replace(100, 5, "abcde");
  want.replace(509, 4, "xyzw");
  want[50] = 'q';
  EXPECT_EQ(Slurp(Path("one")), want);
  // A file opened for reading takes no write, in a block or across blocks.
  h = v_open(Path("one").c_str(), V_RDONLY);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v_write_at(h, 10, "x", 1), -1);
  EXPECT_EQ(v_errno(), VE_NOWRITE);
  EXPECT_EQ(v_read_at(h, 100, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(v_close(h), 0);
}

TEST_F(VfileTest, SpansLieInOneBlockWithinTheFileAndChangeItInPlace) {
  ASSERT_EQ(v_init(64, 0, 2), 0);
  int16_t h = v_open(Path("span").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  ASSERT_EQ(v_write_at(h, 0, bytes.data(), 100), 100);
  uint8_t *p = nullptr;
  uint16_t avail = 0;
  ASSERT_EQ(v_span_at(h, 10, 4, 0, &p, &avail), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 4), bytes.substr(10, 4));
  EXPECT_EQ(avail, 54);  // to the end of the block
  EXPECT_EQ(v_tell(h), 14);
  ASSERT_EQ(v_span_at(h, 90, 2, 0, &p, &avail), 1);
  EXPECT_EQ(avail, 10);  // to the end of the file
  struct Refused {
    uint32_t pos;
    uint16_t count;
  };
  for (Refused r : {Refused{62, 4}, Refused{98, 4}, Refused{100, 1}, Refused{20, 0}})
    EXPECT_EQ(v_span_at(h, r.pos, r.count, 0, &p, &avail), 0) << r.pos << " " << r.count;
  ASSERT_GE(v_release(100), 0);  // the blocks written so far go back and leave the cache
  ASSERT_EQ(v_span_at(h, 70, 3, 1, &p, &avail), 1);
  std::memcpy(p, "xyz", 3);
  char buf[4] = {};
  EXPECT_EQ(v_read_at(h, 0, buf, 1), 1);  // another block in between
  EXPECT_EQ(v_read_at(h, 69, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), bytes.substr(69, 1) + "xyz");
  EXPECT_EQ(v_size(h), 100);
  EXPECT_EQ(v_close(h), 0);
  bytes.replace(70, 3, "xyz");
  EXPECT_EQ(Slurp(Path("span")), bytes);
  h = v_open(Path("span").c_str(), V_RDONLY);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v_span_at(h, 70, 3, 1, &p, &avail), 0);  // no writing into a file read only
  EXPECT_EQ(v_span_at(h, 70, 3, 0, &p, &avail), 1);
  EXPECT_EQ(v_close(h), 0);
  EXPECT_EQ(v_span_at(h, 70, 3, 0, &p, &avail), -1);  // a closed handle
  EXPECT_EQ(v_errno(), VE_BADFILE);
}

TEST_F(VfileTest, GrowingSpansWriteInPlaceAndMoveTheEndAsAWriteWould) {
  ASSERT_EQ(v_init(64, 0, 2), 0);
  int16_t h = v_open(Path("grow").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  std::string bytes(100, 'q');
  ASSERT_EQ(v_write_at(h, 0, bytes.data(), 100), 100);
  ASSERT_GE(v_release(100), 0);  // the spans below change blocks the disk is up to date with
  uint8_t *p = nullptr;
  uint32_t before = 0;
  struct Refused {
    uint32_t pos;
    uint16_t count, within;
  };
  // Across a block, empty, the first bytes past the end, within longer than the span, past the
  // largest size.
  for (Refused r : {Refused{60, 8, 0}, Refused{96, 0, 0}, Refused{96, 8, 5}, Refused{96, 4, 8},
                    Refused{V_MAX_BLOCKS * 64 - 4, 4, 0}})
    EXPECT_EQ(v_span_grow(h, r.pos, r.count, r.within, &p, &before), 0) << r.pos << " " << r.count;
  EXPECT_EQ(v_size(h), 100);
  ASSERT_EQ(v_span_grow(h, 96, 20, 4, &p, &before), 1);
  EXPECT_EQ(before, 100u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 4), "qqqq");
  std::memcpy(p, "0123456789abcdefghij", 20);
  EXPECT_EQ(v_size(h), 116);
  EXPECT_EQ(v_tell(h), 116);
  ASSERT_GE(v_release(100), 0);
  ASSERT_EQ(v_span_grow(h, 10, 3, 3, &p, &before), 1);  // within the file: the size stays
  std::memcpy(p, "xyz", 3);
  EXPECT_EQ(v_size(h), 116);
  ASSERT_GE(v_release(100), 0);  // written back, then read again
  char buf[20] = {};
  EXPECT_EQ(v_read_at(h, 96, buf, 20), 20);
  EXPECT_EQ(std::string(buf, 20), "0123456789abcdefghij");
  EXPECT_EQ(v_close(h), 0);
  bytes.replace(96, 4, "0123456789abcdefghij");
  bytes.replace(10, 3, "xyz");
  EXPECT_EQ(Slurp(Path("grow")), bytes);
  h = v_open(Path("grow").c_str(), V_RDONLY);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v_span_grow(h, 70, 3, 0, &p, &before), 0);  // no writing into a file read only
  EXPECT_EQ(v_close(h), 0);
  EXPECT_EQ(v_span_grow(h, 70, 3, 0, &p, &before), -1);  // a closed handle
  EXPECT_EQ(v_errno(), VE_BADFILE);
}

struct ErrorCase {
  const char *what;
  int16_t code;
};

TEST_F(VfileTest, FailuresLeaveTheirCodes) {
  std::string ro = Path("ro.dat");
  Spit(ro, "abc");
  int16_t h = v_open(ro.c_str(), V_RDONLY);
  ASSERT_GE(h, 0);
  char c = 'z';
  EXPECT_EQ(v_seek(h, 0, 3), -1);
  EXPECT_EQ(v_errno(), VE_SEEKMODE);
  EXPECT_EQ(v_write(h, &c, 1), -1);
  EXPECT_EQ(v_errno(), VE_NOWRITE);
  for (int16_t bad : {int16_t(-1), int16_t(16), int16_t(5)}) {
    EXPECT_EQ(v_read(bad, &c, 1), -1) << bad;
    EXPECT_EQ(v_errno(), VE_BADFILE) << bad;
    EXPECT_EQ(v_name(bad), nullptr);
  }
  EXPECT_EQ(v_close(9), -1);
  EXPECT_EQ(v_errno(), VE_BADFILE);
  EXPECT_EQ(v_open(Path("missing").c_str(), V_RDWR), -1);
  EXPECT_EQ(v_errno(), VE_CREATE);
  EXPECT_EQ(v_find(h, "a", 1, -1, 3), -1);
  EXPECT_EQ(v_close(h), 0);
}

TEST_F(VfileTest, SixteenSlotsPerTask) {
  std::vector<int16_t> mine;
  for (int i = 0; i < 16; i++) {
    int16_t h = v_open(Path("f" + std::to_string(i)).c_str(), V_CREAT | V_RDWR);
    ASSERT_EQ(h, i);
    mine.push_back(h);
  }
  EXPECT_EQ(v_open(Path("f16").c_str(), V_CREAT | V_RDWR), -1);
  EXPECT_EQ(v_errno(), VE_TABLEFULL);

  plat_task_set_hook(0x4321);
  for (int i = 0; i < 16; i++)
    ASSERT_EQ(v_open(Path("g" + std::to_string(i)).c_str(), V_CREAT | V_RDWR), i);
  for (int i = 0; i < 16; i++) EXPECT_EQ(v_close(static_cast<int16_t>(i)), 0);
  EXPECT_EQ(vfc_peek_state(), nullptr);
  plat_task_set_hook(0);
  EXPECT_EQ(vfc_peek_state()->open_count, 16);
  for (int16_t h : mine) EXPECT_EQ(v_close(h), 0);
}

TEST_F(VfileTest, ClosingTheLastFileReleasesTheStateAndItsGeometry) {
  ASSERT_EQ(v_init(64, 2, 8), 0);
  EXPECT_EQ(vfc_peek_state()->resident, 2);
  int16_t h = v_open(Path("x").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v_seek(h, 0, 3), -1);
  EXPECT_EQ(v_close(h), 0);
  EXPECT_EQ(vfc_peek_state(), nullptr);
  EXPECT_EQ(v_errno(), 0);
  EXPECT_EQ(vfc_peek_state()->blksize, 512);
  EXPECT_EQ(vfc_peek_state()->maxblks, 65535);
}

TEST_F(VfileTest, GeometryRefusals) {
  EXPECT_EQ(v_init(512, 5, 4), -1);
  EXPECT_EQ(v_errno(), VE_REINIT);
  EXPECT_EQ(v_init(0, 1, 4), -1);  // a block size of 0 would divide by zero
  EXPECT_EQ(v_errno(), VE_BLKSIZE);
  EXPECT_EQ(vfc_peek_state()->blksize, 512);
  ASSERT_EQ(v_init(128, 3, 3), 0);
  ASSERT_EQ(v_init(256, 1, 2), 0);  // old-size blocks go, the new minimum is made
  EXPECT_EQ(vfc_peek_state()->resident, 1);
  EXPECT_EQ(vfc_peek_state()->blksize, 256);
}

TEST_F(VfileTest, EvictionWritesBackOnlyDirtyBlocks) {
  std::string path = Path("three");
  Spit(path, std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c'));
  ASSERT_EQ(v_init(512, 0, 2), 0);
  int16_t h = v_open(path.c_str(), V_RDWR);
  ASSERT_GE(h, 0);
  v_statflags(V_STAT_IO);
  char buf[512];
  ASSERT_EQ(v_read(h, buf, 512), 512);
  ASSERT_EQ(v_read(h, buf, 512), 512);
  ASSERT_EQ(v_read(h, buf, 512), 512);  // evicts block 0, clean: nothing written
  EXPECT_EQ(v_stat_perm_in(), 1536u);
  EXPECT_EQ(v_stat_perm_out(), 0u);
  EXPECT_EQ(vfc_peek_state()->resident, 2);

  ASSERT_EQ(v_seek(h, 512, 0), 512);
  ASSERT_EQ(v_write(h, "B", 1), 1);     // block 1 (resident) dirty
  ASSERT_EQ(v_seek(h, 0, 0), 0);
  ASSERT_EQ(v_read(h, buf, 1), 1);      // block 0 back in: evicts block 2 (clean)
  EXPECT_EQ(v_stat_perm_out(), 0u);
  ASSERT_EQ(v_seek(h, 1024, 0), 1024);
  ASSERT_EQ(v_read(h, buf, 1), 1);      // evicts block 1, dirty: written back
  EXPECT_EQ(v_stat_perm_out(), 512u);
  EXPECT_EQ(Slurp(path).substr(512, 2), "Bb");
  v_statflags(0);
  EXPECT_EQ(v_close(h), 0);
}

// Blocks read from disk in turn may be taken from bytes read ahead. Whatever a write-back put on
// disk since is read as it is there, and a block counts the bytes the disk holds for it then.
TEST_F(VfileTest, BlocksReadInTurnShowWhatTheDiskHoldsThen) {
  std::string disk;
  for (int i = 0; i < 40; i++) disk += std::string(64, static_cast<char>('A' + i % 26));
  std::string path = Path("inturn");
  Spit(path, disk);
  ASSERT_EQ(v_init(64, 0, 2), 0);
  int16_t h = v_open(path.c_str(), V_RDWR);
  ASSERT_GE(h, 0);
  v_statflags(V_STAT_IO);
  char buf[64];
  auto block = [&](uint32_t n) {
    EXPECT_GT(v_read_at(h, n * 64, buf, 64), 0) << n;
    return std::string(buf, 64);
  };
  EXPECT_EQ(block(0), disk.substr(0, 64));
  EXPECT_EQ(block(1), disk.substr(64, 64));
  ASSERT_EQ(v_write_at(h, 320, std::string(64, 'x').data(), 64), 64);  // block 5 read, changed
  EXPECT_EQ(block(2), disk.substr(128, 64));
  EXPECT_EQ(block(3), disk.substr(192, 64));  // block 5 written back
  EXPECT_EQ(v_stat_perm_in(), 320u);
  EXPECT_EQ(block(5), std::string(64, 'x'));
  ASSERT_EQ(v_write_at(h, 2560, "yyyyyyyyyy", 10), 10);  // block 40, past the end: not read
  EXPECT_EQ(block(6), disk.substr(384, 64));
  EXPECT_EQ(block(7), disk.substr(448, 64));  // block 40 written back: the file is longer
  ASSERT_EQ(v_read_at(h, 2560, buf, 64), 10);
  EXPECT_EQ(v_stat_perm_in(), 522u);  // block 40: the 10 bytes on disk
  v_statflags(0);
  EXPECT_EQ(v_close(h), 0);
  disk.replace(320, 64, std::string(64, 'x'));
  disk += "yyyyyyyyyy";
  EXPECT_EQ(Slurp(path), disk);

  // The file ends within block 40 when the blocks are read; a block written back behind it makes
  // block 40 whole on disk.
  ASSERT_EQ(v_init(64, 0, 2), 0);
  h = v_open(path.c_str(), V_RDWR);
  ASSERT_GE(h, 0);
  v_statflags(V_STAT_IO);
  EXPECT_EQ(block(0), disk.substr(0, 64));
  EXPECT_EQ(block(1), disk.substr(64, 64));
  ASSERT_EQ(v_write_at(h, 2624, "z", 1), 1);  // block 41, past the end: not read
  EXPECT_EQ(block(2), disk.substr(128, 64));
  EXPECT_EQ(block(3), disk.substr(192, 64));  // block 41 written back
  ASSERT_EQ(v_read_at(h, 2560, buf, 64), 64);
  EXPECT_EQ(std::string(buf, 64), "yyyyyyyyyy" + std::string(54, '\0'));
  EXPECT_EQ(v_stat_perm_in(), 320u);  // block 40 whole
  v_statflags(0);
  EXPECT_EQ(v_close(h), 0);
  EXPECT_EQ(Slurp(path), disk + std::string(54, '\0') + "z");
}

// An evicted whole block may take the dirty whole blocks behind it to disk in one write. Each
// block is still written back, and counted, once per change: a block changed after it went along
// reaches the disk changed, and one that did not change is not counted twice. When such a write
// fails, the evicted block alone is written.
TEST_F(VfileTest, BlocksWrittenAlongReachTheDiskAsLastChangedAndCountOnce) {
  for (bool fail_runs : {false, true}) {
    SCOPED_TRACE(fail_runs ? "writes of more than one block fail" : "all writes go");
    vfc_reset_all();
    std::string path = Path(fail_runs ? "along-failing" : "along");
    ASSERT_EQ(v_init(64, 0, 4), 0);
    int16_t h = v_open(path.c_str(), V_CREAT | V_RDWR);
    ASSERT_GE(h, 0);
    v_statflags(V_STAT_IO);
    if (fail_runs) plat_ra_set_write_fail([](int, size_t size) { return size > 64 ? 1 : 0; });
    std::string want;
    for (char c = 'a'; c <= 'e'; c++) {  // the fifth block evicts block 0
      std::string blk(64, c);
      ASSERT_EQ(v_write(h, blk.data(), 64), 64);
      want += blk;
    }
    EXPECT_EQ(v_stat_perm_out(), 64u);
    EXPECT_EQ(Slurp(path).substr(0, 64), want.substr(0, 64));
    ASSERT_EQ(v_write_at(h, 130, "CC", 2), 2);  // block 2 changes after block 0 went
    want.replace(130, 2, "CC");
    char buf[64];
    ASSERT_EQ(v_read_at(h, 0, buf, 64), 64);  // block 0 back in: block 1 evicted
    EXPECT_EQ(std::string(buf, 64), want.substr(0, 64));
    EXPECT_EQ(v_stat_perm_out(), 128u);
    EXPECT_EQ(v_release(10), 0);  // blocks 2, 3, 4 and 0 (clean)
    EXPECT_EQ(v_stat_perm_out(), 320u);
    EXPECT_EQ(Slurp(path), want);
    ASSERT_EQ(v_read_at(h, 128, buf, 64), 64);
    EXPECT_EQ(std::string(buf, 64), want.substr(128, 64));
    plat_ra_set_write_fail(nullptr);
    v_statflags(0);
    EXPECT_EQ(v_close(h), 0);
    EXPECT_EQ(Slurp(path), want);
  }
}

// Blocks written back in turn go in runs: with a block size that is a power of two a run ends at
// a multiple of 64 KB (of 16 blocks when that is more), so that the runs after it start there, and
// otherwise at 64 blocks. Whatever the runs, the file holds every block as written, and each is
// counted once.
std::vector<size_t> write_sizes;
TEST_F(VfileTest, RunsOfBlocksEndAtTheirEdgeAndHoldEveryBlockOnce) {
  struct Case {
    uint16_t blksize;
    uint16_t first;  // the block written first; the ones before it are a gap
    uint16_t blocks;
    std::vector<size_t> writes;  // sizes of the writes, in turn
  };
  const Case cases[] = {
      {1024, 0, 200, {65536, 65536, 65536, 8192}},
      {1024, 3, 200, {62464, 65536, 65536, 11264}},
      {1000, 3, 200, {64000, 64000, 64000, 8000}},
      {4096, 0, 40, {65536, 65536, 32768}},
      {8192, 0, 40, {131072, 131072, 65536}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.blksize << " from block " << c.first);
    vfc_reset_all();
    std::string path = Path("runs");
    ASSERT_EQ(v_init(c.blksize, 0, 90), 0);
    int16_t h = v_open(path.c_str(), V_CREAT | V_TRUNC | V_RDWR);
    ASSERT_GE(h, 0);
    v_statflags(V_STAT_IO);
    write_sizes.clear();
    plat_ra_set_write_fail([](int, size_t size) {
      write_sizes.push_back(size);
      return 0;
    });
    std::string want(static_cast<size_t>(c.first) * c.blksize, '\0');
    ASSERT_EQ(v_seek(h, static_cast<int32_t>(want.size()), 0), static_cast<int32_t>(want.size()));
    for (int i = 0; i < c.blocks; i++) {
      std::string blk(c.blksize, static_cast<char>('A' + i % 26));
      blk[0] = static_cast<char>(i);
      ASSERT_EQ(v_write(h, blk.data(), c.blksize), c.blksize);
      want += blk;
    }
    EXPECT_EQ(v_release(0xFFFF), 0);
    plat_ra_set_write_fail(nullptr);
    EXPECT_EQ(write_sizes, c.writes);
    EXPECT_EQ(v_stat_perm_out(), static_cast<uint32_t>(c.blocks) * c.blksize);
    v_statflags(0);
    EXPECT_EQ(v_close(h), 0);
    EXPECT_EQ(Slurp(path), want);
  }
}

TEST_F(VfileTest, FailedWriteBackFailsTheRequestAndTheClose) {
  ASSERT_EQ(v_init(64, 0, 1), 0);
  int16_t h = v_open(Path("wb").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  std::string data(64, 'd');
  ASSERT_EQ(v_write(h, data.data(), 64), 64);
  plat_ra_set_write_fail([](int, size_t) { return 1; });
  char c;
  EXPECT_EQ(v_write(h, "e", 1), -1);  // block 1 needs block 0's room: its write-back fails
  EXPECT_EQ(v_errno(), VE_WRITE);
  EXPECT_EQ(v_seek(h, 0, 0), 0);
  EXPECT_EQ(v_read(h, &c, 1), 1);     // block 0 kept its dirty data
  EXPECT_EQ(c, 'd');
  EXPECT_EQ(v_close(h), -1);
  plat_ra_set_write_fail(nullptr);
  EXPECT_EQ(vfc_peek_state(), nullptr);
}

TEST_F(VfileTest, UnreadBytesNeverShowAnotherFilesData) {
  ASSERT_EQ(v_init(64, 0, 1), 0);
  int16_t a = v_open(Path("a").c_str(), V_CREAT | V_RDWR);
  int16_t b = v_open(Path("b").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  std::string secret(64, '\xAA');
  ASSERT_EQ(v_write(a, secret.data(), 64), 64);
  ASSERT_EQ(v_seek(b, 40, 0), 40);  // a gap, then one byte, in the block a just used
  ASSERT_EQ(v_write(b, "z", 1), 1);
  ASSERT_EQ(v_seek(b, 0, 0), 0);
  char buf[41];
  ASSERT_EQ(v_read(b, buf, 41), 41);
  EXPECT_EQ(std::string(buf, 40), std::string(40, '\0'));
  EXPECT_EQ(buf[40], 'z');
  EXPECT_EQ(v_close(b), 0);
  EXPECT_EQ(v_close(a), 0);
  EXPECT_EQ(Slurp(Path("b")), std::string(40, '\0') + "z");
}

TEST_F(VfileTest, BlockNumbersStayBelowTheLimit) {
  ASSERT_EQ(v_init(16, 0, 4), 0);
  const int32_t max = static_cast<int32_t>(V_MAX_BLOCKS * 16 - 1);
  int16_t h = v_open(Path("big").c_str(), V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v_seek(h, max + 1, 0), -1);
  EXPECT_EQ(v_errno(), VE_SEEK);
  EXPECT_EQ(v_seek(h, -1, 0), -1);
  ASSERT_EQ(v_seek(h, max - 2, 0), max - 2);
  EXPECT_EQ(v_write(h, "abc", 3), -1);  // would end past the limit: nothing written
  EXPECT_EQ(v_errno(), VE_WRITE);
  EXPECT_EQ(v_size(h), 0);
  ASSERT_EQ(v_write(h, "ab", 2), 2);
  EXPECT_EQ(v_size(h), max);
  EXPECT_EQ(vfc_peek_state()->files[h]->whole_blocks, V_MAX_BLOCKS - 1);
  EXPECT_EQ(v_close(h), 0);

  // A file too long to number its blocks is refused.
  Spit(Path("long"), std::string(static_cast<size_t>(max) + 1, 'l'));
  ASSERT_EQ(v_init(16, 0, 4), 0);
  EXPECT_EQ(v_open(Path("long").c_str(), V_RDONLY), -1);
  EXPECT_EQ(v_errno(), VE_OPEN);
}

// Block sizes that are a power of two and one that is not; every other write goes through
// v_write_at.
TEST_F(VfileTest, RandomWritesReadBackAfterReopen) {
  for (uint16_t blksize : {uint16_t(128), uint16_t(90)}) {
    SCOPED_TRACE("block size " + std::to_string(blksize));
    constexpr uint32_t kSize = 300000;
    std::mt19937 rng(1234);
    std::vector<uint8_t> model(kSize, 0);
    std::string path = Path("random" + std::to_string(blksize));
    ASSERT_EQ(v_init(blksize, 2, 6), 0);
    int16_t h = v_open(path.c_str(), V_CREAT | V_RDWR);
    ASSERT_GE(h, 0);
    uint32_t size = 0;
    for (int i = 0; i < 100000; i++) {
      uint32_t len = 1 + rng() % 300;
      uint32_t at = rng() % (kSize - len);
      uint8_t buf[300];
      for (uint32_t k = 0; k < len; k++) buf[k] = static_cast<uint8_t>(rng());
      if (i % 2 == 0) {
        ASSERT_EQ(v_seek(h, static_cast<int32_t>(at), 0), static_cast<int32_t>(at));
        ASSERT_EQ(v_write(h, buf, static_cast<uint16_t>(len)), static_cast<int32_t>(len));
      } else {
        ASSERT_EQ(v_write_at(h, at, buf, static_cast<uint16_t>(len)), static_cast<int32_t>(len));
      }
      std::copy(buf, buf + len, model.begin() + at);
      size = std::max(size, at + len);
      if (i % 1000 == 0) {  // spot check through the cache
        uint32_t p = rng() % size;
        uint8_t c;
        ASSERT_EQ(v_seek(h, static_cast<int32_t>(p), 0), static_cast<int32_t>(p));
        ASSERT_EQ(v_read(h, &c, 1), 1);
        ASSERT_EQ(c, model[p]) << p;
      }
    }
    ASSERT_EQ(v_size(h), static_cast<int32_t>(size));
    ASSERT_EQ(v_close(h), 0);
    model.resize(size);
    std::string disk = Slurp(path);
    ASSERT_EQ(disk.size(), size);
    EXPECT_TRUE(std::equal(model.begin(), model.end(), reinterpret_cast<const uint8_t *>(disk.data())));

    ASSERT_EQ(v_init(blksize, 2, 6), 0);
    h = v_open(path.c_str(), V_RDONLY);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> back(size);
    uint32_t got = 0;
    while (got < size) {
      int32_t r = v_read(h, back.data() + got, 1000);
      ASSERT_GT(r, 0);
      got += static_cast<uint32_t>(r);
    }
    EXPECT_EQ(back, model);
    EXPECT_EQ(v_close(h), 0);
  }
}

// Blocks whose numbers differ by 256 share the cache's hint: a block wanted again after another
// took its hint is still found in the cache, never read in a second time beside its changes. A
// second file opened and closed now and then leaves free blocks behind in the cache.
// What a cache leaves behind a step: the resident blocks from the least recently used end with
// their flags, the file's position and size, and the disk-byte counters.
std::string CacheTrace(int16_t h) {
  std::string out;
  const VfcTaskState *st = vfc_peek_state();
  for (const VfcBlock *b = st->lru_head.next; b != &st->lru_tail; b = b->next)
    out += std::to_string(b->slot) + ":" + std::to_string(b->blkno) + "/" + std::to_string(b->flags) + " ";
  out += "@" + std::to_string(v_tell(h)) + " size " + std::to_string(v_size(h)) + " in " +
         std::to_string(v_stat_perm_in()) + " out " + std::to_string(v_stat_perm_out());
  return out;
}

TEST_F(VfileTest, SpansLeaveTheCacheAsReadsAndWritesOfTheirBytes) {
  // Spans taking turns between blocks (the one used last, the one before, others out of the
  // cache), reads, writes and growth at the end, in a cache of three blocks: every step done by
  // spans leaves the cache, the position, the size and the counters as the read or write of the
  // same bytes, and the disk the same bytes.
  enum Kind { kRead, kChange, kGrow };
  struct Step {
    Kind kind;
    uint32_t pos;
    uint16_t count;
    uint16_t within;
  };
  const Step steps[] = {
      {kGrow, 0, 40, 0},    {kGrow, 40, 24, 0},   {kGrow, 64, 30, 0},  {kRead, 10, 8, 0},
      {kChange, 70, 4, 0},  {kRead, 12, 4, 0},    {kGrow, 94, 20, 0},  {kChange, 2, 6, 0},
      {kGrow, 114, 14, 0},  {kGrow, 128, 50, 0},  {kRead, 100, 5, 0},  {kRead, 20, 3, 0},
      {kGrow, 178, 14, 0},  {kGrow, 192, 40, 0},  {kChange, 66, 2, 0}, {kRead, 130, 8, 0},
      {kGrow, 230, 8, 2},   {kRead, 0, 64, 0},    {kChange, 200, 9, 0}, {kGrow, 236, 20, 2},
      {kRead, 64, 60, 0},   {kChange, 5, 1, 0},   {kGrow, 10, 20, 20}, {kRead, 140, 30, 0},
  };
  std::vector<std::string> traces[2];
  std::string disk[2];
  for (int by_spans = 0; by_spans < 2; by_spans++) {
    SCOPED_TRACE(by_spans ? "spans" : "reads and writes");
    vfc_reset_all();
    v_statflags(V_STAT_IO);
    ASSERT_EQ(v_init(64, 0, 3), 0);
    const std::string path = Path(by_spans ? "spans" : "plain");
    int16_t h = v_open(path.c_str(), V_CREAT | V_RDWR);
    ASSERT_GE(h, 0);
    uint8_t n = 0;
    for (const Step &s : steps) {
      uint8_t bytes[64];
      for (uint16_t i = 0; i < s.count; i++) bytes[i] = static_cast<uint8_t>('a' + n++ % 26);
      uint8_t *span = nullptr;
      uint16_t avail = 0;
      uint32_t before = 0;
      uint8_t got[64];
      if (s.kind == kRead) {
        if (by_spans) {
          ASSERT_EQ(v_span_at(h, s.pos, s.count, 0, &span, &avail), 1) << s.pos;
          std::memcpy(got, span, s.count);
        } else {
          ASSERT_EQ(v_read_at(h, s.pos, got, s.count), s.count);
        }
      } else if (!by_spans) {
        ASSERT_EQ(v_write_at(h, s.pos, bytes, s.count), s.count);
      } else if (s.kind == kChange) {
        ASSERT_EQ(v_span_at(h, s.pos, s.count, 1, &span, &avail), 1) << s.pos;
        std::memcpy(span, bytes, s.count);
      } else {
        ASSERT_EQ(v_span_grow(h, s.pos, s.count, s.within, &span, &before), 1) << s.pos;
        std::memcpy(span, bytes, s.count);
      }
      traces[by_spans].push_back(CacheTrace(h) +
                                 (s.kind == kRead ? " read " + std::string(got, got + s.count) : ""));
    }
    ASSERT_EQ(v_close(h), 0);
    disk[by_spans] = Slurp(path);
  }
  ASSERT_EQ(traces[0].size(), traces[1].size());
  for (size_t i = 0; i < traces[0].size(); i++) EXPECT_EQ(traces[1][i], traces[0][i]) << "step " << i;
  EXPECT_EQ(disk[1], disk[0]);
  EXPECT_EQ(disk[0].size(), 256u);
}

TEST_F(VfileTest, BlocksSharingAHintAreFoundInTheCacheWithFreeBlocksAround) {
  constexpr uint16_t kBlk = 64;
  const uint32_t blocks[] = {0, 1, 256, 257, 512, 768};
  for (uint16_t maxblks : {uint16_t(3), uint16_t(5)}) {
    SCOPED_TRACE("cache of " + std::to_string(maxblks));
    std::mt19937 rng(99);
    std::string path = Path("hint" + std::to_string(maxblks));
    std::vector<uint8_t> model(769 * kBlk, 0);
    ASSERT_EQ(v_init(kBlk, 0, maxblks), 0);
    int16_t h = v_open(path.c_str(), V_CREAT | V_RDWR);
    ASSERT_GE(h, 0);
    int16_t other = -1;
    uint32_t size = 0;
    for (int i = 0; i < 4000; i++) {
      uint32_t at = blocks[rng() % 6] * kBlk + rng() % (kBlk / 2);
      uint16_t len = static_cast<uint16_t>(1 + rng() % (kBlk / 2));
      if (rng() % 3 != 0) {
        uint8_t buf[kBlk];
        for (uint16_t k = 0; k < len; k++) buf[k] = static_cast<uint8_t>(rng());
        ASSERT_EQ(v_write_at(h, at, buf, len), len);
        std::copy(buf, buf + len, model.begin() + at);
        size = std::max(size, at + len);
      } else if (at + len <= size) {
        uint8_t buf[kBlk];
        ASSERT_EQ(v_read_at(h, at, buf, len), len);
        ASSERT_TRUE(std::equal(buf, buf + len, model.begin() + at)) << "at " << at;
      }
      if (i % 50 == 0) {
        if (other < 0) {
          other = v_open(Path("other").c_str(), V_CREAT | V_RDWR);
          ASSERT_GE(other, 0);
          ASSERT_EQ(v_write_at(other, 0, "x", 1), 1);
        } else {
          ASSERT_EQ(v_close(other), 0);
          other = -1;
        }
      }
    }
    if (other >= 0) {
      ASSERT_EQ(v_close(other), 0);
    }
    ASSERT_EQ(v_close(h), 0);
    model.resize(size);
    std::string disk = Slurp(path);
    ASSERT_EQ(disk.size(), size);
    EXPECT_TRUE(std::equal(model.begin(), model.end(), reinterpret_cast<const uint8_t *>(disk.data())));
  }
}

TEST_F(VfileTest, FindAcrossBlocksWithModesAndLimits) {
  ASSERT_EQ(v_init(64, 0, 2), 0);
  std::string text(200, '.');
  text.replace(62, 5, "Hello");   // starts at the last bytes of block 0
  text.replace(150, 5, "hELLO");
  std::string path = Path("find");
  Spit(path, text);
  int16_t h = v_open(path.c_str(), V_RDONLY);
  ASSERT_GE(h, 0);
  struct Case {
    const char *pat;
    int32_t start, limit;
    int16_t mode;
    int32_t found;
  } cases[] = {
      {"Hello", 0, -1, 2, 62},   {"Hello", 0, -1, 0, 62},   {"hello", 0, -1, 0, 150},
      {"hello", 0, -1, 2, -1},   {"HELLO", 0, -1, 1, -1},   {"Hello", 63, -1, 0, -1},
      {"hELLO", 100, -1, 2, 50}, {"Hello", 0, 66, 2, -1},   {"Hello", 0, 67, 2, 62},
      {"..", 198, -1, 2, 0},     {"...", 198, -1, 2, -1},   {"", 10, -1, 2, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(v_seek(h, c.start, 0), c.start);
    EXPECT_EQ(v_find(h, c.pat, static_cast<uint16_t>(strlen(c.pat)), c.limit, c.mode), c.found)
        << c.pat << " from " << c.start << " mode " << c.mode;
    EXPECT_EQ(v_tell(h), c.start);
  }
  EXPECT_EQ(v_close(h), 0);
}

TEST_F(VfileTest, UniqueNamesFromPatterns) {
  Spit(Path("virt0000.tmp"), "");
  std::string pattern = Path("virt%04x.tmp");
  int16_t h = v_mkfile(pattern.c_str(), V_BINARY | V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(v_name(h), Path("virt0001.tmp").c_str());
  EXPECT_EQ(v_close(h), 0);

  // A '%' in a directory name is taken literally; only the last component is a pattern.
  fs::create_directory(Path("odd%s%n"));
  std::string odd = Path("odd%s%n") + "/sw%d";
  h = v_mkfile(odd.c_str(), V_BINARY | V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(v_name(h), (Path("odd%s%n") + "/sw0").c_str());
  EXPECT_EQ(v_close(h), 0);
  // A component that takes anything but one integer is no pattern.
  EXPECT_EQ(v_mkfile(Path("bad%s").c_str(), V_BINARY | V_CREAT | V_RDWR), -1);
  EXPECT_EQ(v_errno(), VE_CREATE);
  EXPECT_EQ(v_mkfile(Path("bad%d%d").c_str(), V_BINARY | V_CREAT | V_RDWR), -1);

  // Without '%' an existing file is removed first.
  Spit(Path("plain"), "old");
  h = v_mkfile(Path("plain").c_str(), V_BINARY | V_CREAT | V_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v_size(h), 0);
  EXPECT_EQ(v_close(h), 0);
}

TEST_F(VfileTest, StatisticsCountMemoryAndBytes) {
  EXPECT_EQ(v_statflags(V_STAT_MEM | V_STAT_IO), 0);
  int16_t h = v_open(Path("t").c_str(), V_CREAT | V_RDWR | V_TEMP);
  ASSERT_GE(h, 0);
  std::string data(700, 'q');
  ASSERT_EQ(v_write(h, data.data(), 700), 700);
  ASSERT_EQ(v_release(10), 0);
  EXPECT_EQ(v_stat_temp_out(), 1024u);  // whole blocks for a temporary file
  EXPECT_EQ(v_stat_perm_out(), 0u);
  EXPECT_GT(v_stat_mem_hwm(), 1024u);
  EXPECT_EQ(v_statflags(0), V_STAT_MEM | V_STAT_IO);
  EXPECT_EQ(v_close(h), 0);
}

TEST_F(VfileTest, ErrorTexts) {
  struct {
    int16_t code;
    const char *text;
  } cases[] = {{0, "succesful operation"},  {13, "non-existent virtual file"},
               {19, "no blocks able to be swapped out"}, {28, "sharing violation on open/create"},
               {-1, "non-specific error code"}, {29, "unknown cause"}, {-7, "unknown cause"}};
  for (const auto &c : cases) {
    char *t = vm_errtext(c.code);
    EXPECT_STREQ(t, c.text) << c.code;
    mem_free(t);
  }
}

TEST_F(VfileTest, FullTaskTableRefusesWithoutTouchingState) {
  for (int i = 0; i < V_TASK_ROWS; i++) {
    plat_task_set_hook(static_cast<uint16_t>(0x1000 + i));
    ASSERT_EQ(v_errno(), 0);
  }
  plat_task_set_hook(0x2000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(v_open(Path("n").c_str(), V_CREAT | V_RDWR), -1);
  std::string box = testing::internal::GetCapturedStderr();
  EXPECT_NE(box.find("Internal Error"), std::string::npos);
  EXPECT_NE(box.find("firstEmptySlot is 65.\n"), std::string::npos);
  EXPECT_NE(box.find(" 001000|"), std::string::npos);
  EXPECT_NE(box.find(" 001006\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("n")));
  EXPECT_EQ(vfc_peek_state(), nullptr);
}

}  // namespace
