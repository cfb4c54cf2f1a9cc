#include "engine/base/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/sjis_fixture.h"

namespace {

std::string take(char *p) {
  std::string s = p ? p : "<null>";
  mem_free(p);
  return s;
}

TEST(Paths, NameParts) {
  struct Case {
    const char *path;
    uint16_t root;
    int ext, has_dir;
  } cases[] = {
      {"a/b/c.x", 4, 1, 1}, {"name", 0, 0, 0},  {"/x", 1, 0, 1},    {"x:y", 0, 0, 0},
      {"dir.d/f", 6, 0, 1}, {".profile", 0, 1, 0}, {"a\\b.c", 0, 1, 0}, {"d/", 2, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rootloc(c.path), c.root) << c.path;
    EXPECT_EQ(has_ext(c.path), c.ext) << c.path;
    EXPECT_EQ(has_path(c.path), c.has_dir) << c.path;
    EXPECT_EQ(has_drv(c.path), 0) << c.path;  // POSIX paths carry no drive
  }
  EXPECT_EQ(rootloc(nullptr), 0);
  EXPECT_EQ(is_wild("a*.c"), 1);
  EXPECT_EQ(is_wild("a?"), 1);
  EXPECT_EQ(is_wild("a.c"), 0);
  EXPECT_EQ(is_wild(nullptr), 0);
}

TEST(Paths, DirectoryPartAndJoin) {
  struct Case {
    const char *path, *dir;
  } of[] = {{"dir/sub/f.c", "dir/sub"}, {"/f.c", "/"}, {"f.c", ""}, {"dir/", "dir"}, {"/", "/"},
            {"/usr/lib/x", "/usr/lib"}};
  for (const Case &c : of) EXPECT_EQ(take(path_of(c.path)), c.dir) << c.path;
  EXPECT_EQ(path_of(nullptr), nullptr);

  struct Join {
    const char *dir, *file, *want;
  } joins[] = {{"dir", "f", "dir/f"}, {"dir/", "f", "dir/f"}, {"dir", "/f", "dir/f"},
               {"", "f", "f"},        {"dir", "", "dir"},     {"/", "f", "/f"}};
  for (const Join &j : joins) EXPECT_EQ(take(path_join(j.dir, j.file)), j.want) << j.dir << "+" << j.file;
}

TEST(Paths, Canonicalise) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a/./b", "a/b"},     {"a/b/../c", "a/c"}, {"../../x", "../../x"}, {"a/..", "."},
      {"/..", "/"},         {"/a/..", "/"},      {"/a/../..", "/"},      {"/../x", "/x"},
      {"x//y", "x/y"},      {"a./b", "a./b"},    {"./", "."},            {"", ""},
      {"a/../../b", "../b"}, {"//a", "/a"},      {"a/b/", "a/b"},        {"/", "/"},
      {"./x/./", "x"},      {"../a/../b", "../b"}, {"/usr/./lib/../bin", "/usr/bin"},
  };
  for (const Case &c : cases) {
    std::string buf = c.in;
    EXPECT_EQ(std::string(can_path(buf.data())).c_str(), std::string(c.out)) << c.in;
  }
  EXPECT_EQ(can_path(nullptr), nullptr);
  char one[] = "a";
  EXPECT_EQ(norm_seps(one), one);
  EXPECT_EQ(norm_seps(nullptr), nullptr);
}

TEST(Paths, AssembleName) {
  struct Case {
    const char *dir, *name, *ext, *want;
  } cases[] = {
      {nullptr, "src/a.c", "obj", "src/a.obj"},
      {nullptr, ".profile", nullptr, ".profile"},
      {"out", "src/a.c", ".obj", "out/a.obj"},   // leading dots of the extension are skipped
      {"out/", "a.c", "", "out/a"},
      {nullptr, "a.b.c", nullptr, "a.b.c"},
      {"d/./e/..", "x.y", "z", "d/x.z"},
      {"/", "a", "o", "/a.o"},
  };
  for (const Case &c : cases) {
    char buf[64];
    EXPECT_EQ(asm_fnam(c.dir, c.name, c.ext, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, c.want) << c.name;
  }
  // The room is size - 1: the name is cut and nothing beyond the buffer is written.
  char buf[12];
  memset(buf, 'Z', sizeof buf);
  asm_fnam("dir", "abcdef.c", "obj", buf, 8);
  EXPECT_STREQ(buf, "dir/abc");
  EXPECT_EQ(buf[8], 'Z');
}

TEST(Paths, BuildName) {
  struct Case {
    const char *dir, *name, *ext, *want;
  } cases[] = {
      {nullptr, "a.c", ".obj", "a..obj"},  // the extension is used as given
      {nullptr, "a.c", "obj", "a.obj"},
      {"d", "x/a.c", nullptr, "d/a.c"},
      {"d/../e", "a", "o", "e/a.o"},
      {"", "*.c", nullptr, "*.c"},
      {"lib", "*.c", nullptr, "lib/*.c"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(bld_fnam(c.dir, c.name, c.ext)), c.want) << c.name;
  EXPECT_EQ(bld_fnam(nullptr, nullptr, nullptr), nullptr);
}

TEST(Paths, Numbers) {
  struct Case {
    uint32_t (*read)(const char **cursor);
    const char *text;
    uint32_t value;
    char rest;  // where the cursor is left
  } cases[] = {
      {getval_hex, "  1fG", 31u, 'G'},
      {getval_oct, "178", 15u, '8'},
      {getval_hex, "\tFFz", 255u, 'z'},
      {getval_dec, " 42x", 42u, 'x'},
      {getval_oct, "x", 0u, 'x'},
  };
  for (const Case &c : cases) {
    const char *s = c.text;
    EXPECT_EQ(c.read(&s), c.value) << c.text;
    EXPECT_EQ(*s, c.rest) << c.text;
  }
}

TEST(Paths, Drive) {
  EXPECT_EQ(chdrv('C'), 0);
  EXPECT_EQ(chdrv('c'), 0);
  EXPECT_EQ(chdrv('D'), -1);
}

std::vector<std::string> argv_of(const char *text) {
  char **argv = nullptr;
  uint16_t n = bld_argv(text, &argv);
  std::vector<std::string> out;
  EXPECT_NE(argv, nullptr);
  if (argv == nullptr) return out;
  for (uint16_t i = 0; i < n; i++) out.push_back(argv[i]);
  EXPECT_EQ(argv[n], nullptr);
  mem_free(argv);
  return out;
}

TEST(Paths, ArgumentVector) {
  using V = std::vector<std::string>;
  struct Case {
    const char *text;
    V want;
  } cases[] = {
      {"a \"b c\" 'd e'f", V{"a", "b c", "d ef"}},
      {"x \"\" y", V{"x", "y"}},           // an empty word is no argument
      {"a\\\"b", V{"a\"b"}},               // an escaped quote is literal
      {"'a\\'b'", V{"a'b"}},
      {"a\\\\b", V{"a\\b"}},
      {"a\\nb", V{"a\\nb"}},               // other escapes are kept whole
      {"a\\ b", V{"a\\ b"}},
      {"abc\\", V{"abc"}},                 // a final backslash is dropped
      {"  \t\r\n ", V{}},
      {"", V{}},
      {"a \r\n b", V{"a", "b"}},
      {"a\nb", V{"a\nb"}},                 // inside a word only blanks and tabs end it
      {"\"a b", V{"a b"}},                 // an unclosed quote runs to the end
      {"'say \"hi\"' x", V{"say \"hi\"", "x"}},
      {"-o out.o  -c\tf.c", V{"-o", "out.o", "-c", "f.c"}},
  };
  for (const Case &c : cases) EXPECT_EQ(argv_of(c.text), c.want) << c.text;

  const char *cur = "  word rest";
  EXPECT_EQ(bld_argv_word(&cur, nullptr), 4);
  EXPECT_STREQ(cur, " rest");
  char w[8];
  EXPECT_EQ(bld_argv_word(&cur, w), 4);
  EXPECT_STREQ(w, "rest");
  EXPECT_EQ(*cur, 0);
}

class PathsDbcs : public ebpath::SjisFixture {};

TEST_F(PathsDbcs, TrailBytesAreNoSeparators) {
  // 0x81 0x20: a double-byte character whose second byte looks like a blank.
  EXPECT_EQ(argv_of("\x81\x20x y"), (std::vector<std::string>{"\x81\x20x", "y"}));
  // A trail byte that looks like a quote does not open one.
  EXPECT_EQ(argv_of("\x81\x22 y"), (std::vector<std::string>{"\x81\x22", "y"}));
  char buf[32];
  asm_fnam(nullptr, "d/\x81\x2e" "x", "o", buf, sizeof buf);  // the '.'-like trail byte is no dot
  EXPECT_STREQ(buf, "d/\x81\x2ex.o");
  // 0x81 0x2F is one character, not a separator: "\x81/.." is one component, not a parent step.
  std::string p = "a/\x81/../b/./c";
  EXPECT_STREQ(can_path(p.data()), "a/\x81/../b/c");
  EXPECT_EQ(has_ext("d/\x81\x2e"), 0);
}

class PathsFs : public ebpath::TempDirFixture {};

TEST_F(PathsFs, FullPath) {
  EXPECT_EQ(take(full_path("f.c")), root + "/f.c");
  EXPECT_EQ(take(full_path(nullptr)), root);
  EXPECT_EQ(take(full_path("")), root);
  EXPECT_EQ(take(full_path("/x/../y")), "/y");
  EXPECT_EQ(take(full_path("/..")), "/");
  std::string parent = root.substr(0, root.rfind('/'));
  EXPECT_EQ(take(full_path("../z")), (parent.empty() ? "" : parent) + "/z");
  EXPECT_EQ(take(full_path("./a/./b/..")), root + "/a");
  // No fixed buffer: a long relative path comes back whole.
  std::string longname(600, 'n');
  EXPECT_EQ(take(full_path(longname.c_str())), root + "/" + longname);
}

TEST_F(PathsFs, SearchPathList) {
  Touch("A/tool");
  Touch("B/tool");
  Touch("B/only");
  Touch("plain");
  MkDir("C");
  struct Case {
    const char *name, *list, *want;
  } cases[] = {
      {"tool", "A:B", "A/tool"},
      {"only", "A:B", "B/only"},
      {"only", "A:B/", "B/only"},
      {"tool", "plain:A", "plain"},        // an element that is itself a file wins
      {"only", "A:C:missing", nullptr},    // a missing last element ends the search
      {"only", "A:", nullptr},             // so does an empty one
      {"only", "missing:B", "B/only"},
      {"nothing", "A:B", nullptr},
      {"C", "missing:.", "./C"},           // directories count as found
  };
  for (const Case &c : cases) {
    char *got = srchpath(c.name, c.list);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr) << c.name << " in " << c.list;
    else
      EXPECT_EQ(take(got), c.want) << c.name << " in " << c.list;
    if (c.want == nullptr) mem_free(got);
  }
}

}  // namespace
