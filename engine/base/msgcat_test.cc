/*
 * Builds message catalogs in memory in both layouts, writes them under the fixture's directory and
 * checks what opening, fetching, preloading and closing make of them, whole and damaged. A test
 * fills in sets of messages, encodes them to bytes, may spoil chosen bytes by means of the offsets
 * noted while encoding, writes the result and then opens it. The current catalog is shared by all
 * the tests, so the fixture closes it before and after each one. Where a fetch must fall back, the
 * tests compare pointers, which proves that the caller's own default came back and not an equal
 * text.
 */
#include "engine/base/msgcat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/locale_fixture.h"
#include "engine/base/mem.h"

namespace {

using eblocale::LocaleFixture;

// One message to encode. The number has 32 bits so that a test can set the high half, which
// lookups ignore. With has_text false a catalog file gets text offset 0 for the message and no
// text bytes.
struct TestMsg {
  uint32_t number;
  std::string text;
  bool has_text = true;
};

// One set to encode. Its messages are written in the order given here, which need not be
// ascending, and neither set numbers nor message numbers have to be unique.
struct TestSet {
  uint32_t number;
  std::vector<TestMsg> msgs;
};

// Writes a catalog file: header, set index, each set's message index, then the texts. Keeps
// the offsets of what it wrote so that tests can damage chosen fields.
struct CatalogFile {
  std::vector<TestSet> sets;
  // Encode fills in set_count from sets and writes the other fields as they stand here.
  MsgCatHeader header{MSGCAT_MAGIC1, MSGCAT_MAGIC2, MSGCAT_VERSION, 0, 0, MSGCAT_KIND_FILE};
  std::vector<size_t> index_at;               // offset of each set's message index
  std::vector<std::vector<size_t>> text_at;   // offset of each message's text (0: none)
  std::vector<uint8_t> bytes;

  // Works in two passes, because the indexes at the front hold offsets of texts that come later:
  // the first pass only adds up sizes, the second writes. With the fixture's three sets the set
  // index ends at 84 + 30 = 114, the message indexes start at 114, 164 and 174, the first text is
  // at 184, and the file is 250 bytes long. The returned reference is to the member, so the next
  // Encode changes it.
  std::vector<uint8_t> &Encode() {
    header.set_count = static_cast<uint16_t>(sets.size());
    size_t pos = MSGCAT_HEADER_SIZE + MSGCAT_SET_ENTRY_SIZE * sets.size();
    index_at.clear();
    text_at.assign(sets.size(), {});
    for (const TestSet &s : sets) {
      index_at.push_back(pos);
      pos += MSGCAT_INDEX_ENTRY_SIZE * s.msgs.size();
    }
    for (size_t i = 0; i < sets.size(); i++) {
      for (const TestMsg &m : sets[i].msgs) {
        // Offset 0 can mark a missing text because the header is there, so no real text can start
        // at 0.
        text_at[i].push_back(m.has_text ? pos : 0);
        if (m.has_text) pos += m.text.size() + 1;
      }
    }
    // The buffer gets its full size before anything is written; PutIndex and the copies below
    // write in place and do not grow it.
    bytes.assign(pos, 0xEE);  // the bytes that are not read hold noise
    msgcat_put_header(bytes.data(), header);
    for (size_t i = 0; i < sets.size(); i++) {
      const TestSet &s = sets[i];
      msgcat_put_set_entry(bytes.data() + MSGCAT_HEADER_SIZE + MSGCAT_SET_ENTRY_SIZE * i,
                           MsgCatSetEntry{s.number, static_cast<uint16_t>(s.msgs.size()),
                                          static_cast<uint32_t>(index_at[i])});
      for (size_t k = 0; k < s.msgs.size(); k++) {
        const TestMsg &m = s.msgs[k];
        PutIndex(i, k, MsgCatIndexEntry{m.number, static_cast<uint32_t>(text_at[i][k]),
                                        static_cast<uint16_t>(m.text.size())});
        // The size written in the index leaves out the NUL, while the first pass reserved one byte
        // more for it.
        if (m.has_text) {
          std::copy(m.text.begin(), m.text.end(), bytes.begin() + static_cast<long>(text_at[i][k]));
          bytes[text_at[i][k] + m.text.size()] = 0;
        }
      }
    }
    return bytes;
  }

  // This and the three accessors below find their record through index_at or the fixed set index,
  // so they work only after Encode. They do not check set or msg against the counts. A test
  // changes a record by getting it, altering one field and putting it back, which leaves the other
  // fields valid.
  void PutIndex(size_t set, size_t msg, const MsgCatIndexEntry &e) {
    msgcat_put_index_entry(bytes.data() + index_at[set] + MSGCAT_INDEX_ENTRY_SIZE * msg, e);
  }
  MsgCatIndexEntry GetIndex(size_t set, size_t msg) const {
    return msgcat_get_index_entry(bytes.data() + index_at[set] + MSGCAT_INDEX_ENTRY_SIZE * msg);
  }
  void PutSetEntry(size_t set, const MsgCatSetEntry &e) {
    msgcat_put_set_entry(bytes.data() + MSGCAT_HEADER_SIZE + MSGCAT_SET_ENTRY_SIZE * set, e);
  }
  MsgCatSetEntry GetSetEntry(size_t set) const {
    return msgcat_get_set_entry(bytes.data() + MSGCAT_HEADER_SIZE + MSGCAT_SET_ENTRY_SIZE * set);
  }
};

// Writes a catalog image: header with kind 1, then each set block and its message records.
struct CatalogImage {
  std::vector<TestSet> sets;
  std::vector<uint8_t> bytes;
  // Offset of each message's 22-byte head. The head of the set block lies MSGCAT_IMAGE_SET_SIZE
  // bytes before the set's first record, which is how the tests reach it.
  std::vector<std::vector<size_t>> record_at;

  // Needs one pass only, since an image holds no offsets: each block or record is added at the
  // current end. The buffer may move whenever it grows, so the code keeps the offset in at and
  // takes bytes.data() again after each resize.
  std::vector<uint8_t> &Encode() {
    bytes.assign(MSGCAT_HEADER_SIZE, 0xEE);
    msgcat_put_header(bytes.data(), MsgCatHeader{MSGCAT_MAGIC1, MSGCAT_MAGIC2, MSGCAT_VERSION, 0,
                                                 static_cast<uint16_t>(sets.size()), MSGCAT_KIND_IMAGE});
    record_at.assign(sets.size(), {});
    for (size_t i = 0; i < sets.size(); i++) {
      size_t at = bytes.size();
      bytes.resize(at + MSGCAT_IMAGE_SET_SIZE, 0xEE);
      msgcat_put_image_set(bytes.data() + at, MsgCatImageSetHead{static_cast<uint16_t>(sets[i].msgs.size()), sets[i].number});
      // has_text is not looked at here: an image record always carries a text, if only an empty
      // one with its NUL.
      for (const TestMsg &m : sets[i].msgs) {
        at = bytes.size();
        record_at[i].push_back(at);
        size_t len = m.text.size();
        // Text, NUL and padding together make a multiple of 4, and there is at least one padding
        // byte. "abc" takes 3 + 1 + 4 = 8 bytes, "image five" 10 + 1 + 1 = 12, and the empty text
        // 0 + 1 + 3 = 4.
        bytes.resize(at + MSGCAT_IMAGE_MSG_HEAD_SIZE + len + 1 + msgcat_image_padding(len), 0xEE);
        msgcat_put_image_msg(bytes.data() + at, MsgCatImageMsgHead{sets[i].number, m.number, static_cast<uint16_t>(len)});
        std::copy(m.text.begin(), m.text.end(), bytes.begin() + static_cast<long>(at + MSGCAT_IMAGE_MSG_HEAD_SIZE));
        bytes[at + MSGCAT_IMAGE_MSG_HEAD_SIZE + len] = 0;
      }
    }
    return bytes;
  }
};

// Fixture for both kinds of catalog. It provides a standard catalog file that many tests use as it
// is and others replace by assigning cat.sets.
class MsgCat : public LocaleFixture {
 protected:
  void SetUp() override {
    LocaleFixture::SetUp();
    // Drops whatever catalog is still current, so that a test starts with none open.
    MSGCAT_CLOSE();
    // The numbers are chosen to exercise the lookup. Messages 5 and 261 share a chain (261 & 255 =
    // 5), 300 does not fit in 8 bits, 2 comes after 5 although it is smaller, and 7 has an entry
    // but no text. Number 5 occurs in sets 1 and 2, so a lookup that ignored the set would show.
    cat.sets = {
        {1, {{5, "Make: no target"}, {2, "YES "}, {300, "%s not found"}, {7, "", false}, {261, "chain 261"}}},
        {2, {{5, "set two"}}},
        {17, {{1, "set seventeen"}}},  // shares bucket 1 with set 1
    };
  }
  void TearDown() override {
    // The catalog goes first, while the fixture it was opened under is still set up.
    MSGCAT_CLOSE();
    LocaleFixture::TearDown();
  }

  void Write(const std::string &path, const std::vector<uint8_t> &b) {
    // The string is built from a range, so the zero bytes of the catalog are kept and do not end
    // it.
    WriteFile(path, std::string(b.begin(), b.end()));
  }

  // Encodes the catalog file or image afresh, does the damage and writes the result to path.
  template <class File>
  void WriteDamaged(const std::string &path, File *file, void (*damage)(File *)) {
    file->Encode();
    // The damage is done to finished bytes, so the offsets noted by Encode are valid for it. It
    // may also change the size of the buffer.
    damage(file);
    Write(path, file->bytes);
  }

  CatalogFile cat;
};

TEST_F(MsgCat, TextsThroughNlspath) {
  Write(dir + "/qarnrk.cat", cat.Encode());
  // The first element names a file that does not exist, so the catalog is found only if the search
  // goes on to the second one.
  UseEnv({"NLSPATH=" + dir + "/nowhere/%N:" + dir + "/%N"});
  ASSERT_NE(MSGCAT_OPEN("qarnrk.cat", 0), nullptr);
  EXPECT_EQ(msgcat_current->set_count, 3);
  EXPECT_STREQ(MSGCAT_GETS(1, 5, "no target"), "Make: no target");
  // The text differs from the default just by its trailing space, which shows that the catalog's
  // text came back and was not trimmed.
  EXPECT_STREQ(MSGCAT_GETS(1, 2, "YES"), "YES ");
  EXPECT_STREQ(MSGCAT_GETS(1, 300, "%s: not found"), "%s not found");
  EXPECT_STREQ(MSGCAT_GETS(1, 261, "x"), "chain 261");
  EXPECT_STREQ(MSGCAT_GETS(2, 5, "x"), "set two");
  EXPECT_STREQ(MSGCAT_GETS(17, 1, "x"), "set seventeen");
  // Held in a variable so that EXPECT_EQ can compare the pointer itself; EXPECT_STREQ would also
  // pass for a copy.
  const char *def = "built in";
  EXPECT_EQ(MSGCAT_GETS(1, 7, def), def);   // an entry without text
  EXPECT_EQ(MSGCAT_GETS(1, 99, def), def);  // no such message
  EXPECT_EQ(MSGCAT_GETS(3, 5, def), def);   // no such set
  EXPECT_EQ(MSGCAT_GETS(-1, 5, def), def);
  EXPECT_STREQ(MSGCAT_GETS(2, 5, nullptr), "set two");  // nothing to check it against
  EXPECT_EQ(MSGCAT_GETS(2, 6, nullptr), nullptr);
  EXPECT_EQ(MSGCAT_CLOSE(), 0);
  EXPECT_EQ(msgcat_current, nullptr);
  EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
}

TEST_F(MsgCat, NlspathElements) {
  // Each directory gets a catalog with a different text under the same message number, so the text
  // fetched tells which file was opened.
  std::filesystem::create_directories(dir + "/C");
  std::filesystem::create_directories(dir + "/de");
  cat.sets = {{1, {{1, "neutral"}}}};
  Write(dir + "/C/qarnrk.cat", cat.Encode());
  cat.sets = {{1, {{1, "deutsch"}}}};
  Write(dir + "/de/qarnrk.cat", cat.Encode());
  cat.sets = {{1, {{1, "plain"}}}};
  Write(dir + "/fixed.cat", cat.Encode());
  struct Case {
    std::vector<std::string> env;
    const char *name;
    const char *want;  // null: no catalog
  } cases[] = {
      {{"NLSPATH=" + dir + "/%L/%N"}, "qarnrk.cat", "neutral"},  // LANG unset counts as C
      {{"NLSPATH=" + dir + "/%L/%N", "LANG="}, "qarnrk.cat", "neutral"},
      {{"NLSPATH=" + dir + "/%L/%N", "LANG=de"}, "qarnrk.cat", "deutsch"},
      {{"NLSPATH=" + dir + "/%L", "LANG=de"}, "qarnrk.cat", "deutsch"},  // a directory holding it
      {{"NLSPATH=" + dir + "/fixed.cat"}, "qarnrk.cat", "plain"},        // an element that is a file
      {{"NLSPATH=" + dir + "/%L/%N", "LANG=fr"}, "qarnrk.cat", nullptr},
      {{"NLSPATH=" + dir + "/%L/%N"}, "other.cat", nullptr},
      {{"NLSPATH=" + dir + "/%L/%N"}, "", nullptr},
      {{"NLSPATH=/nowhere/%N", "LANG=de"}, nullptr, nullptr},
  };
  std::string absolute = dir + "/de/qarnrk.cat";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env[0] + " " + (c.name ? c.name : "(null)"));
    UseEnv(c.env);
    MsgCatalog *m = MSGCAT_OPEN(c.name, 0);
    // Holds for failures too. From the second case on, the catalog opened by absolute name in the
    // round before is still current here, so a failed open must have dropped it.
    EXPECT_EQ(m, msgcat_current);
    if (c.want == nullptr) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(MSGCAT_GETS(1, 1, "default"), c.want);
    }
    // A name that starts with '/' ignores NLSPATH.
    ASSERT_NE(MSGCAT_OPEN(absolute.c_str(), 0), nullptr);
    EXPECT_STREQ(MSGCAT_GETS(1, 1, "default"), "deutsch");
  }
}

TEST_F(MsgCat, NoNlspathMeansTheCurrentDirectory) {
  Write(dir + "/qarnrk.cat", cat.Encode());
  UseEnv({"LANG=de"});
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  MsgCatalog *m = MSGCAT_OPEN("qarnrk.cat", 0);
  const char *text = MSGCAT_GETS(1, 2, "x");
  // The working directory belongs to the whole process, so it is put back before anything is
  // asserted about m. An ASSERT that failed earlier would leave the function and strand later
  // tests in this directory.
  ASSERT_EQ(chdir(here), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(text, "YES ");
}

// Checks the expansion alone, without any files. In "%%L" the first % is followed by neither L nor
// N and is copied as it is, then "%L" becomes "de", which gives "%de". A % at the very end is
// copied as well.
TEST_F(MsgCat, ExpandNlspath) {
  struct Case {
    const char *nlspath, *lang, *name, *want;
  } cases[] = {
      {"/nls/%L/%N", nullptr, "qarnrk.cat", "/nls/C/qarnrk.cat"},
      {"/nls/%L/%N", "", "q.cat", "/nls/C/q.cat"},
      {"/nls/%L/%N:/x/%N", "de", "q.cat", "/nls/de/q.cat:/x/q.cat"},
      {"%%L", "de", "q", "%de"},
      {"%x%l%n%", "de", "q", "%x%l%n%"},  // only upper-case L and N are recognised
      {"%N", "de", "%L", "%L"},           // inserted text is not expanded again
      {"%L%N", "%N", "x", "%Nx"},
      {"", "de", "q", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nlspath);
    char *got = cat_expand_nlspath(c.nlspath, c.lang, c.name);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.want);
    // The result is a fresh block that the caller owns.
    mem_free(got);
  }
  EXPECT_EQ(cat_expand_nlspath(nullptr, "de", "q"), nullptr);
}

TEST_F(MsgCat, TextsAreReadOnceAndOnFirstUse) {
  std::string path = dir + "/qarnrk.cat";
  Write(path, cat.Encode());
  ASSERT_NE(MSGCAT_OPEN(path.c_str(), 0), nullptr);
  const char *first = MSGCAT_GETS(1, 5, "x");
  ASSERT_STREQ(first, "Make: no target");
  // The open file loses its contents: cached texts stay, texts never read are gone.
  std::filesystem::resize_file(path, 0);
  // The same pointer, not just the same text: the second fetch must come from the cache.
  EXPECT_EQ(MSGCAT_GETS(1, 5, "x"), first);
  const char *def = "default";
  // Set 1's index was loaded by the first fetch, so here the entry is found and it is the text
  // that can no longer be read.
  EXPECT_EQ(MSGCAT_GETS(1, 2, def), def);
  EXPECT_EQ(MSGCAT_GETS(2, 5, def), def);  // that set's index was never loaded
}

TEST_F(MsgCat, PreloadReadsEverything) {
  std::string path = dir + "/qarnrk.cat";
  Write(path, cat.Encode());
  MsgCatalog *m = MSGCAT_OPEN(path.c_str(), 0);
  ASSERT_NE(m, nullptr);
  // One text is read before the preload, to check further down that preloading keeps it and does
  // not replace the block already handed out.
  const char *first = MSGCAT_GETS(1, 5, "x");
  ASSERT_EQ(cat_preload(m), 1);
  std::filesystem::resize_file(path, 0);
  EXPECT_EQ(MSGCAT_GETS(1, 5, "x"), first);
  EXPECT_STREQ(MSGCAT_GETS(1, 2, "x"), "YES ");
  EXPECT_STREQ(MSGCAT_GETS(2, 5, "x"), "set two");
  EXPECT_STREQ(MSGCAT_GETS(17, 1, "x"), "set seventeen");
  // Set 1 has five entries but four texts, as message 7 has none.
  EXPECT_EQ(cat_find_set(m, 1, 0)->count, 5);  // the index's entries, not the texts read
}

TEST_F(MsgCat, BadCatalogsOpenNothing) {
  struct Case {
    const char *what;
    void (*damage)(CatalogFile *c);
  } cases[] = {
      {"magic 1", [](CatalogFile *c) { c->bytes[0] = 0x33; }},
      {"magic 2", [](CatalogFile *c) { c->bytes[3] = 0x35; }},
      {"version 2",
       [](CatalogFile *c) {
         c->header.version = 2;
         msgcat_put_header(c->bytes.data(), c->header);
       }},
      {"reserved word",
       [](CatalogFile *c) {
         c->header.reserved = 1;
         msgcat_put_header(c->bytes.data(), c->header);
       }},
      {"image kind",
       [](CatalogFile *c) {
         c->header.kind = MSGCAT_KIND_IMAGE;
         msgcat_put_header(c->bytes.data(), c->header);
       }},
      {"short header", [](CatalogFile *c) { c->bytes.resize(MSGCAT_HEADER_SIZE - 1); }},
      {"set index cut", [](CatalogFile *c) { c->bytes.resize(MSGCAT_HEADER_SIZE + 2 * MSGCAT_SET_ENTRY_SIZE + 3); }},
      {"more sets than written",
       [](CatalogFile *c) {
         c->header.set_count = 60000;
         msgcat_put_header(c->bytes.data(), c->header);
       }},
  };
  std::string path = dir + "/qarnrk.cat";
  std::string good = dir + "/good.cat";
  // Written before any damage is done, so every round has an intact catalog to open first.
  Write(good, cat.Encode());
  const char *def = "default";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteDamaged(path, &cat, c.damage);
    ASSERT_NE(MSGCAT_OPEN(good.c_str(), 0), nullptr);  // a failed open still drops the current one
    EXPECT_EQ(MSGCAT_OPEN(path.c_str(), 0), nullptr);
    EXPECT_EQ(msgcat_current, nullptr);
    EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
  }
  EXPECT_EQ(MSGCAT_OPEN((dir + "/missing.cat").c_str(), 0), nullptr);
  EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
  EXPECT_EQ(MSGCAT_OPEN(path.c_str(), 5), nullptr);  // no such kind
  EXPECT_EQ(MSGCAT_OPEN(path.c_str(), MSGCAT_KIND_RESOURCE), nullptr);
  EXPECT_EQ(cat_close(nullptr), -1);
}

// Damage that leaves the catalog open: the damaged fetch gives the default, the rest still work.
TEST_F(MsgCat, BadOffsetsGiveTheDefault) {
  struct Case {
    const char *what;
    void (*damage)(CatalogFile *c);
  } cases[] = {
      {"text past the end",
       [](CatalogFile *c) {
         MsgCatIndexEntry e = c->GetIndex(0, 0);
         // Starts 100 bytes after the end, so not even the first byte can be read.
         e.text_offset = static_cast<uint32_t>(c->bytes.size() + 100);
         c->PutIndex(0, 0, e);
       }},
      {"text runs past the end",
       [](CatalogFile *c) {
         MsgCatIndexEntry e = c->GetIndex(0, 0);
         // Starts inside the file, but only 3 bytes are left for a text of 15 and its NUL.
         e.text_offset = static_cast<uint32_t>(c->bytes.size() - 3);
         c->PutIndex(0, 0, e);
       }},
      {"offset far away",
       [](CatalogFile *c) {
         MsgCatIndexEntry e = c->GetIndex(0, 0);
         // Offset plus length is more than 32 bits can hold, so a bounds check that adds them in
         // 32 bits would work with a wrapped sum.
         e.text_offset = 0xFFFFFFF0u;
         e.length = 0xFFFF;
         c->PutIndex(0, 0, e);
       }},
      {"missing NUL", [](CatalogFile *c) { c->bytes[c->text_at[0][0] + 15] = 'x'; }},
      {"length too long",
       [](CatalogFile *c) {
         MsgCatIndexEntry e = c->GetIndex(0, 0);
         e.length = 40;  // the byte at the new length is not a NUL
         c->PutIndex(0, 0, e);
       }},
      {"text offset 0",
       [](CatalogFile *c) {
         MsgCatIndexEntry e = c->GetIndex(0, 0);
         e.text_offset = 0;
         c->PutIndex(0, 0, e);
       }},
  };
  std::string path = dir + "/qarnrk.cat";
  const char *def = "default";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteDamaged(path, &cat, c.damage);
    ASSERT_NE(MSGCAT_OPEN(path.c_str(), 0), nullptr);
    EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
    // Fetched again to check that the first failure left nothing behind in the cache that a second
    // fetch would take for a text.
    EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
    // Message 2 is in the same index as the damaged entry and set 2 has its own, so neither may
    // suffer from it.
    EXPECT_STREQ(MSGCAT_GETS(1, 2, def), "YES ");
    EXPECT_STREQ(MSGCAT_GETS(2, 5, def), "set two");
  }
}

TEST_F(MsgCat, BadMessageIndexesGiveTheDefault) {
  struct Case {
    const char *what;
    void (*damage)(CatalogFile *c);
  } cases[] = {
      {"index past the end",
       [](CatalogFile *c) {
         MsgCatSetEntry e = c->GetSetEntry(0);
         e.index_offset = static_cast<uint32_t>(c->bytes.size() + 1);
         c->PutSetEntry(0, e);
       }},
      {"index runs past the end",
       [](CatalogFile *c) {
         MsgCatSetEntry e = c->GetSetEntry(0);
         // Set 1 needs 5 entries of 10 bytes, and only 15 bytes are left in the file.
         e.index_offset = static_cast<uint32_t>(c->bytes.size() - 15);
         c->PutSetEntry(0, e);
       }},
      {"index larger than 16 bits can hold",
       [](CatalogFile *c) {
         MsgCatSetEntry e = c->GetSetEntry(0);
         // 6554 entries of 10 bytes are 65540 bytes, just over the limit of 65535; 6553 entries
         // would still fit.
         e.count = 6554;
         c->PutSetEntry(0, e);
         // The file grows by the size of the whole index, so the index lies within the data and
         // the size limit is the only reason to refuse it.
         c->bytes.resize(c->bytes.size() + 6554 * MSGCAT_INDEX_ENTRY_SIZE, 0);
       }},
  };
  std::string path = dir + "/qarnrk.cat";
  const char *def = "default";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteDamaged(path, &cat, c.damage);
    ASSERT_NE(MSGCAT_OPEN(path.c_str(), 0), nullptr);
    EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
    EXPECT_EQ(MSGCAT_GETS(1, 2, def), def);
    EXPECT_STREQ(MSGCAT_GETS(2, 5, def), "set two");
    // Sets 2 and 17 are intact, yet one index that cannot be loaded makes the preload as a whole
    // report failure.
    EXPECT_EQ(cat_preload(msgcat_current), 0);
  }
}

TEST_F(MsgCat, IndexLookup) {
  // Only the low 16 bits of an entry's number are compared; the first match in index order wins.
  cat.sets = {{1, {{0x10007, "high bits"}, {7, "exact"}, {8, "eight"}}},
              {4, {{1, "first entry"}}},
              {4, {{1, "later entry"}, {2, "two"}}}};  // the later set entry replaces the earlier
  std::string path = dir + "/qarnrk.cat";
  Write(path, cat.Encode());
  MsgCatalog *m = MSGCAT_OPEN(path.c_str(), 0);
  ASSERT_NE(m, nullptr);
  // Three set entries but two distinct numbers: the repeated set 4 is counted once.
  EXPECT_EQ(m->set_count, 2);
  // 0x10007 and 7 agree in their low 16 bits, and the entry that stands first in the index is
  // taken although the second matches exactly.
  EXPECT_STREQ(MSGCAT_GETS(1, 7, "x"), "high bits");
  EXPECT_STREQ(MSGCAT_GETS(1, 8, "x"), "eight");
  EXPECT_STREQ(MSGCAT_GETS(4, 1, "x"), "later entry");
  EXPECT_STREQ(MSGCAT_GETS(4, 2, "x"), "two");
}

TEST_F(MsgCat, TextsTakeTheDefaultsArguments) {
  cat.sets = {{1, {{1, "%d Dateien"}, {2, "%s Dateien"}, {3, "%s"}, {4, "100%"}}}};
  std::string path = dir + "/qarnrk.cat";
  Write(path, cat.Encode());
  ASSERT_NE(MSGCAT_OPEN(path.c_str(), 0), nullptr);
  const char *files = "%s files";
  EXPECT_EQ(MSGCAT_GETS(1, 1, files), files);  // would read a number where a text is passed
  EXPECT_STREQ(MSGCAT_GETS(1, 2, files), "%s Dateien");
  // A text may use fewer arguments than the default, as long as those it uses have the same types
  // in the same order.
  EXPECT_STREQ(MSGCAT_GETS(1, 3, "%s %d"), "%s");  // may leave arguments unused
  const char *plain = "YES ";
  EXPECT_EQ(MSGCAT_GETS(1, 3, plain), plain);  // would read an argument that is not passed
}

TEST_F(MsgCat, TextsWithHugeFieldsGiveTheDefault) {
  cat.sets = {{1, {{713, "%.999999999f"}, {714, "%999999999s"}, {715, "%.1024s"}}}};
  std::string path = dir + "/qarnrk.cat";
  Write(path, cat.Encode());
  ASSERT_NE(MSGCAT_OPEN(path.c_str(), 0), nullptr);
  const char *def = "%s";
  EXPECT_EQ(MSGCAT_GETS(1, 713, def), def);
  EXPECT_EQ(MSGCAT_GETS(1, 714, def), def);
  EXPECT_STREQ(MSGCAT_GETS(1, 715, def), "%.1024s");  // the largest field allowed
}

TEST_F(MsgCat, LinkingMessages) {
  // A zeroed catalog made by hand, with no file behind it and not made current, so the linking
  // functions can be tried directly and the test must close it itself.
  MsgCatalog *m = static_cast<MsgCatalog *>(mem_calloc(1, sizeof(MsgCatalog)));
  m->kind = MSGCAT_KIND_FILE;
  // Each number & 255 is 44: 300 = 256 + 44, 556 = 512 + 44 and 812 = 768 + 44. The order makes
  // the code insert at the head, at the tail and, last, on a number already present.
  const uint32_t numbers[] = {300, 44, 556, 812, 44};  // all in chain 44
  const char *texts[] = {"a", "b", "c", "d", "e"};
  const char *held = nullptr;
  for (int i = 0; i < 5; i++) {
    MsgCatMsg *msg = cat_new_msg(9, numbers[i], mem_strdup(texts[i]));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->length, 1);
    // Set 9 is not created beforehand; the first insertion makes it. The catalog takes over the
    // record and its text, so the test does not free them.
    EXPECT_EQ(cat_insert_msg(m, msg, 1), 1);
    // Fetched before the last insertion replaces the text of message 44, to find out whether the
    // old text outlives that.
    if (i == 1) held = cat_find_msg(cat_find_set(m, 9, 0), 44)->text;
  }
  MsgCatSet *set = cat_find_set(m, 9, 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(m->set_count, 1);
  EXPECT_EQ(set->count, 4);  // the second 44 replaced the text of the first
  EXPECT_STREQ(cat_find_msg(set, 44)->text, "e");
  EXPECT_STREQ(held, "b");  // a text handed out earlier stays valid until close
  // The chain is kept in ascending order.
  std::vector<uint32_t> chain;
  for (MsgCatMsg *p = set->chain[44]; p != nullptr; p = p->next) chain.push_back(p->number);
  EXPECT_EQ(chain, (std::vector<uint32_t>{44, 300, 556, 812}));
  // Sets of one bucket are kept in ascending order; a number already present is refused.
  ASSERT_NE(cat_find_set(m, 25, 1), nullptr);
  ASSERT_NE(cat_find_set(m, 41, 1), nullptr);
  std::vector<uint32_t> sets;
  for (MsgCatSet *p = m->sets[9]; p != nullptr; p = p->next) sets.push_back(p->number);
  EXPECT_EQ(sets, (std::vector<uint32_t>{9, 25, 41}));
  MsgCatSet *dup = static_cast<MsgCatSet *>(mem_calloc(1, sizeof(MsgCatSet)));
  dup->number = 25;
  EXPECT_EQ(cat_insert_set(m, dup), 0);
  // A refused set is not linked, so it still belongs to the caller.
  mem_free(dup);
  EXPECT_EQ(m->set_count, 3);
  EXPECT_EQ(cat_close(m), 0);
}

class MsgCatImage : public MsgCat {
 protected:
  void SetUp() override {
    MsgCat::SetUp();
    // The lengths 10, 3, 0 and 9 need 1, 4, 3 and 2 padding bytes, so each possible padding occurs
    // once and a wrong step would misplace the records after it.
    img.sets = {{1, {{5, "image five"}, {6, "abc"}, {2, ""}}}, {3, {{7, "set three"}}}};
  }
  CatalogImage img;
};

TEST_F(MsgCatImage, TextsFromTheImage) {
  std::string path = dir + "/qarnrk.img";
  Write(path, img.Encode());
  MsgCatalog *m = MSGCAT_OPEN(path.c_str(), 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->image, nullptr);  // nothing is read at open
  EXPECT_STREQ(MSGCAT_GETS(1, 5, "x"), "image five");
  EXPECT_STREQ(MSGCAT_GETS(1, 6, "x"), "abc");  // a text whose NUL ends a 4-byte group
  EXPECT_STREQ(MSGCAT_GETS(1, 2, "x"), "");
  EXPECT_STREQ(MSGCAT_GETS(3, 7, "x"), "set three");
  const char *def = "default";
  EXPECT_EQ(MSGCAT_GETS(3, 8, def), def);
  EXPECT_EQ(cat_find_set(m, 1, 0)->count, 3);
}

TEST_F(MsgCatImage, ImageReadOnFirstUseAndRetried) {
  std::string path = dir + "/qarnrk.img";
  Write(path, img.Encode());
  ASSERT_NE(MSGCAT_OPEN(path.c_str(), 1), nullptr);
  // An image is not held open as a catalog file is; only its path is kept until the first use, so
  // moving the file makes that first read fail.
  std::filesystem::rename(path, path + ".away");
  const char *def = "default";
  EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
  std::filesystem::rename(path + ".away", path);
  // A file that cannot be opened does not mark the image as bad; the path is kept and the next
  // fetch tries again.
  EXPECT_STREQ(MSGCAT_GETS(1, 5, def), "image five");
}

TEST_F(MsgCatImage, BadImages) {
  struct Case {
    const char *what;
    void (*damage)(CatalogImage *c);
  } cases[] = {
      {"file kind in the header",
       [](CatalogImage *c) {
         msgcat_put_header(c->bytes.data(), MsgCatHeader{MSGCAT_MAGIC1, MSGCAT_MAGIC2, 1, 0, 2, MSGCAT_KIND_FILE});
       }},
      {"version 2",
       [](CatalogImage *c) {
         msgcat_put_header(c->bytes.data(), MsgCatHeader{MSGCAT_MAGIC1, MSGCAT_MAGIC2, 2, 0, 2, MSGCAT_KIND_IMAGE});
       }},
      {"missing NUL", [](CatalogImage *c) { c->bytes[c->record_at[1][0] + MSGCAT_IMAGE_MSG_HEAD_SIZE + 9] = 'x'; }},
      {"text past the end",
       [](CatalogImage *c) {
         // The record starts at 2258 in an image of 2292 bytes, so a text of 200 bytes cannot fit.
         MsgCatImageMsgHead h = msgcat_get_image_msg(c->bytes.data() + c->record_at[1][0]);
         h.length = 200;
         msgcat_put_image_msg(c->bytes.data() + c->record_at[1][0], h);
       }},
      {"more messages than written",
       [](CatalogImage *c) {
         // Steps back from the first record of the second set to the head of its block, at 2258 -
         // 1042 = 1216.
         size_t block = c->record_at[1][0] - MSGCAT_IMAGE_SET_SIZE;
         msgcat_put_image_set(c->bytes.data() + block, MsgCatImageSetHead{2, 3});
       }},
      {"more sets than written",
       [](CatalogImage *c) {
         msgcat_put_header(c->bytes.data(), MsgCatHeader{MSGCAT_MAGIC1, MSGCAT_MAGIC2, 1, 0, 3, MSGCAT_KIND_IMAGE});
       }},
      {"a set twice",
       [](CatalogImage *c) {
         size_t block = c->record_at[1][0] - MSGCAT_IMAGE_SET_SIZE;
         msgcat_put_image_set(c->bytes.data() + block, MsgCatImageSetHead{1, 1});
       }},
  };
  std::string path = dir + "/qarnrk.img";
  const char *def = "default";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteDamaged(path, &img, c.damage);
    // The open succeeds although the contents are bad, since nothing but the size can be refused
    // before the image is read.
    ASSERT_NE(MSGCAT_OPEN(path.c_str(), 1), nullptr);
    // The damage to the image's second set costs set 1 its texts too: an image is accepted or
    // rejected as a whole, unlike a catalog file, where the other sets go on working.
    EXPECT_EQ(MSGCAT_GETS(1, 5, def), def);
    EXPECT_EQ(MSGCAT_GETS(3, 7, def), def);
  }
  // Sizes outside 84 to 65535 bytes open nothing.
  Write(path, std::vector<uint8_t>(MSGCAT_HEADER_SIZE - 1, 0));
  EXPECT_EQ(MSGCAT_OPEN(path.c_str(), 1), nullptr);
  // Both lengths fit the 16-bit field, but the image comes to 84 + 1042 + 65026 + 1026 = 67178
  // bytes, so it is the total that is too large.
  img.sets = {{1, {{1, std::string(65000, 'y')}, {2, std::string(1000, 'z')}}}};
  Write(path, img.Encode());
  EXPECT_EQ(MSGCAT_OPEN(path.c_str(), 1), nullptr);
}

}  // namespace
