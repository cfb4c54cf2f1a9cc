/*
 * Checks the file-name functions by running tables of input and expected text through them. The
 * functions that edit or fill a buffer work on local arrays, while the word transforms go through
 * apply, which hands an allocated copy to transform_words and returns the result as a std::string.
 * The double-byte and path-splitting tests need surroundings of their own and get them from
 * fixtures: a character table with lead bytes, and a temporary directory that is the current one.
 */
#include "engine/base/fnxform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/bigset.h"
#include "engine/base/mem.h"
#include "engine/base/sjis_fixture.h"

namespace {

// The value after the transform, applied to every word of an allocated copy.
std::string apply(const char *value, NameTransform xf, int *changed = nullptr) {
  // transform_words takes the address of s because the string may have to be enlarged for a
  // transform. The pointer copied from and freed below is therefore the one it left in s, which
  // need not be the one allocated here.
  char *s = mem_strdup(value);
  int r = transform_words(&s, xf);
  if (changed) *changed = r;
  std::string out = s;
  mem_free(s);
  return out;
}

// The rows show which dot counts: in "a.b.c" only the last extension is replaced, and the dot in
// "dir.d/f" belongs to the directory, so ".c" is appended. ".objx" loses its dot and is cut to
// "obj". An empty suffix still leaves the dot, giving "a.".
TEST(FnXform, Suffixes) {
  struct Case {
    const char *name, *suffix, *want;
  } cases[] = {
      {"a.c", ".objx", "a.obj"}, {"make", "o", "make.o"}, {"dir.d/f", "c", "dir.d/f.c"},
      {"a.b.c", "x", "a.b.x"},   {"a.", "obj", "a.obj"},  {"a", "", "a."},
  };
  for (const Case &c : cases) {
    char buf[32];
    strcpy(buf, c.name);
    EXPECT_EQ(set_suffix(buf, sizeof buf, c.suffix), 0);
    EXPECT_STREQ(buf, c.want) << c.name << " " << c.suffix;
  }
  // "make.obj" takes 9 bytes with its NUL. The text is compared afterwards because a refused
  // change must not leave a half-written name.
  char small[6] = "make";
  EXPECT_EQ(set_suffix(small, sizeof small, "obj"), -1);  // "make.obj" does not fit 6 bytes
  EXPECT_STREQ(small, "make");

  // An extension longer than 3 characters yields "", so "name.text" does not give "tex";
  // set_suffix, by contrast, cuts. A name that starts with its dot, as in "d/.rc", still has an
  // extension.
  struct Ext {
    const char *name, *want;
  } exts[] = {{"dir.x/name", ""}, {"name.text", ""}, {"name.c", "c"}, {"a.b.obj", "obj"},
              {"name", ""},       {"name.", ""},     {"d/.rc", "rc"}};
  for (const Ext &e : exts) {
    // Filled beforehand so that the rows expecting "" fail if ext_of leaves the buffer untouched.
    char buf[4] = "zzz";
    ext_of(e.name, buf);
    EXPECT_STREQ(buf, e.want) << e.name;
  }

  // With exact set, letter case counts: "obj" matches "x.OBJ" only when it is 0. Note that ".o" is
  // expected to match "x.obj", whereas "obj" must not match "x.objx".
  struct Has {
    const char *suffix, *name;
    int exact, want;
  } has[] = {{"obj", "x.OBJ", 0, 1}, {"obj", "x.OBJ", 1, 0}, {"obj", "x.ob", 0, 0},
             {".o", "x.obj", 1, 1},  {"obj", "x.objx", 0, 0}, {"obj", "x", 0, 0}};
  for (const Has &h : has) EXPECT_EQ(has_suffix(h.suffix, h.name, h.exact), h.want) << h.suffix << " " << h.name;
}

// The two limits apply separately to the parts around the dot of the file name: with 2 and 1,
// "abc.def" becomes "ab.d". Directories are neither counted nor cut, even when they contain a dot.
TEST(FnXform, Truncate) {
  struct Case {
    int base, ext;
    const char *in, *out;
  } cases[] = {
      {8, 3, "verylongname.text", "verylong.tex"},
      {8, 3, "longername", "longerna"},
      {8, 3, "dir.long/verylongname.c", "dir.long/verylong.c"},
      {8, 3, "short.c", "short.c"},
      {2, 1, "abc.def", "ab.d"},
  };
  for (const Case &c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    truncate_name(c.base, c.ext, buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(FnXform, MembersAndOffsets) {
  EXPECT_EQ(is_member_ref("lib(m)"), 1);
  EXPECT_EQ(is_member_ref("lib"), 0);
  char buf[16];
  // The inner parentheses are part of the member, so the text ends at the matching ")" and not at
  // the first one. Blanks at both ends go, the two in the middle become one, and the "x" behind is
  // ignored.
  EXPECT_EQ(member_of("lib( a  (b) )x", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "a (b)");
  EXPECT_EQ(member_of("lib", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // A missing ")" counts as no member, not as an error: the result is 0 with an empty text.
  EXPECT_EQ(member_of("lib(unclosed", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  char tiny[4];
  EXPECT_EQ(member_of("lib(member)", tiny, sizeof tiny), -1);  // reported, not cut
  EXPECT_STREQ(tiny, "");

  // In "a/b c/d" the search must stop at the blank; running on to the last '/' of the string would
  // give 6 instead of 2.
  struct Off {
    const char *word;
    size_t want;
  } offs[] = {{"/x", 1}, {"a/b/c", 4}, {"c:x", 0}, {"a/b c/d", 2}, {"name", 0}};
  for (const Off &o : offs) EXPECT_EQ(base_offset(o.word), o.want) << o.word;

  // Both lookups give 3, once as the index of '.' and once as the length of "abc". A caller tells
  // them apart by looking at the character at that index.
  BigSet *set = nullptr;
  bigset_create_list(&set, 2, '.', '/');
  EXPECT_EQ(find_in_set("abc.d", set), 3u);
  EXPECT_EQ(find_in_set("abc", set), 3u);
  bigset_free(&set);

  char word[32] = "x.lib(obj/m.obj) rest";
  char *saved = nullptr;
  EXPECT_EQ(cut_member(word, &saved), 1);
  EXPECT_STREQ(word, "x.lib rest");
  EXPECT_STREQ(saved, "obj/m.obj");
  // The whole remaining string counts, not just the word: "x.lib rest" with "(obj/m.obj)" put in
  // takes 22 bytes including the NUL.
  EXPECT_EQ(paste_member(word, 8, &saved), -1);  // no room: the member is kept
  EXPECT_NE(saved, nullptr);
  EXPECT_EQ(paste_member(word, sizeof word, &saved), 0);
  EXPECT_EQ(saved, nullptr);
  EXPECT_STREQ(word, "x.lib(obj/m.obj) rest");
  char plain[8] = "x.lib";
  // saved is null here because the successful paste cleared it, and a word without a member must
  // leave it so.
  EXPECT_EQ(cut_member(plain, &saved), 0);
  EXPECT_EQ(saved, nullptr);
}

TEST(FnXform, Comparisons) {
  EXPECT_EQ(cmp_base_names("src/A.c", "lib/a.C"), 0);
  EXPECT_EQ(cmp_base_names("a.c", "a.c"), 0);
  EXPECT_NE(cmp_base_names("src/a.c", "src/b.c"), 0);
  EXPECT_EQ(cmp_stem_names("src/a.c", "obj/A.obj"), 0);
  EXPECT_NE(cmp_stem_names("src/a.c", "obj/b.obj"), 0);
  // The sign matters too, not only whether the result is zero.
  EXPECT_LT(cmp_stem_names("a/a.c", "a/b.c"), 0);
}

// The extension transforms work from the first dot of the file name, unlike set_suffix: "a.b.c"
// becomes "a" and "a.tar.gz" becomes "tar.gz". For a library member, xf_strip_dir removes the
// directory on both sides of the "(".
TEST(FnXform, Transforms) {
  struct Case {
    const char *value;
    NameTransform xf;
    const char *want;
  } cases[] = {
      {"/d/src/a.c lib/x.lib(obj/m.obj) b.h", xf_strip_dir, "a.c x.lib(m.obj) b.h"},
      {"  src/a.c   b.h ", xf_strip_dir, "a.c b.h"},
      {"a.b.c", xf_strip_ext, "a"},
      {"src/a.c dir.d/f", xf_strip_ext, "src/a dir.d/f"},
      {"src/a.c", xf_base_name, "a"},
      {"dir.x/name x.y.z", xf_base_name, "name x"},
      {"src/sub/a.c", xf_dir_part, "src/sub"},
      {"a.c", xf_dir_part, ""},
      {"src/a.c b.c lib/c.c", xf_dir_part, "src  lib"},  // an empty word leaves its blanks
      {"/a.c", xf_dir_part, "/"},                        // the root stays
      {"x.lib(m.obj) y", xf_strip_member, "x.lib y"},
      {"src/a.c b", xf_keep_ext, "c b"},
      {"a.tar.gz", xf_keep_ext, "tar.gz"},
      {"src/a.c d.x/y.h", xf_strip_dir_keep_ext, "c h"},
      {"", xf_strip_dir, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(apply(c.value, c.xf), c.want) << c.value;
  // Starts at a value that transform_words does not return, so a result that is never stored shows
  // up.
  int changed = -1;
  apply("a b", xf_strip_dir, &changed);
  EXPECT_EQ(changed, 0);
  apply("a/b", xf_strip_dir, &changed);
  EXPECT_EQ(changed, 1);
}

// A transform that first asks for room: the string is enlarged and the transform called again.
int needs_room_calls = 0;
// For "ab" the first call has len 2, too little for the 3 characters of "ab!", and asks for 2 more
// bytes. The repeated call must bring a len of at least 3, and then the "!" goes in.
int append_bang(size_t len, size_t start, char *s) {
  if (len == 0) return 0;
  ++needs_room_calls;
  size_t end = start;
  while (s[end] != 0 && s[end] != ' ') ++end;
  if (strlen(s) + 1 <= len) {
    // len counts the room given: put "!" after the word.
    memmove(s + end + 1, s + end, strlen(s + end) + 1);
    s[end] = '!';
    return 1;
  }
  // The string is still unedited here, so the repeated call finds the same word.
  return 2;
}

// Two calls are one request and one edit; a third would mean that the finished word was offered
// again.
TEST(FnXform, TransformAsksForRoom) {
  needs_room_calls = 0;
  EXPECT_EQ(apply("ab", append_bang), "ab!");
  EXPECT_EQ(needs_room_calls, 2);
}

class FnXformFs : public ebpath::TempDirFixture {};

// The letter is 'C' for every split that succeeds, whatever the path, so 0 is left to mean
// failure. In "x:y.c" the colon is part of the name.
TEST_F(FnXformFs, SplitPath) {
  char dir[256], name[64];
  int drive = 0;
  EXPECT_EQ(split_path(sizeof dir, sizeof name, name, dir, &drive, "src/sub/a.c"), 'C');
  EXPECT_EQ(drive, 'C');
  EXPECT_STREQ(dir, "src/sub/");
  EXPECT_STREQ(name, "a.c");
  EXPECT_EQ(split_path(sizeof dir, sizeof name, name, dir, &drive, "/abs/*.c"), 'C');
  EXPECT_STREQ(dir, "/abs/");
  EXPECT_STREQ(name, "");  // a wildcard name is not kept
  EXPECT_EQ(split_path(sizeof dir, sizeof name, name, dir, &drive, "x:y.c"), 'C');
  EXPECT_EQ(std::string(dir), root + "/");  // no directory: the current one
  EXPECT_STREQ(name, "x:y.c");
  // "long/dir/" needs 10 bytes and gets 4; in the next call "abc" needs 4 and gets 3.
  EXPECT_EQ(split_path(4, sizeof name, name, dir, &drive, "long/dir/a.c"), 0);
  EXPECT_EQ(split_path(sizeof dir, 3, name, dir, &drive, "d/abc"), 0);
}

TEST(FnXform, NameSets) {
  BigSet *names = nullptr, *seps = nullptr;
  init_name_sets(&names, &seps);
  ASSERT_NE(names, nullptr);
  ASSERT_NE(seps, nullptr);
  std::string members;
  // Members are collected in ascending code order, the order of the expected string, so a missing
  // or an additional character fails the comparison.
  for (int c = 0; c < 256; c++)
    if (bigset_member(c, names)) members.push_back(static_cast<char>(c));
  EXPECT_EQ(members,
            "!#$%&'*-.0123456789?@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz{}~");
  EXPECT_EQ(bigset_member('.', seps), 1);
  EXPECT_EQ(bigset_member('/', seps), 1);
  EXPECT_EQ(bigset_member('\\', seps), 0);  // an ordinary character of a name on this system
  EXPECT_EQ(bigset_member('a', seps), 0);
  bigset_free(&names);
  bigset_free(&seps);
}

class FnXformDbcs : public ebpath::SjisFixture {};

TEST_F(FnXformDbcs, DoubleByteNames) {
  char buf[4] = "zzz";
  ext_of("a.\x81\x41", buf);  // a double-byte character right after the dot
  EXPECT_STREQ(buf, "");
  // 0x81 0x2F: a trail byte that looks like '/' is no separator.
  EXPECT_EQ(base_offset("d/\x81/x"), 2u);
  EXPECT_EQ(apply("d/\x81/x.c", xf_dir_part), "d");
  // Three double-byte characters make 6 bytes. A limit of 5 falls inside the third, so that one
  // goes entirely and 4 bytes remain before ".c".
  char t[32] = "\x81\x41\x81\x41\x81\x41.c";
  truncate_name(5, 3, t);  // never half a character
  EXPECT_STREQ(t, "\x81\x41\x81\x41.c");
}

}  // namespace
