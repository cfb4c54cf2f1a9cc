// Locales: the six categories, their locale files and the live character table (see locales.h).
//
// Loading and publishing are two steps. While set_locale loads the asked categories, each one
// stages its values: LC_CTYPE its table (the pending table), the .ENV categories the values taken
// from their own file right after it was read, so that categories naming different files each get
// their own values. Only when every category has loaded are the staged values published; after a
// failure they are dropped and every category keeps what it had.
#include "engine/base/locales.h"

#include <array>
#include <cstring>
#include <filesystem>

#include "engine/base/hashtab.h"
#include "engine/base/mem.h"
#include "engine/base/taskenv.h"

namespace {

// ---- built-in "C" values -----------------------------------------------------------------

constexpr std::array<CharTableEntry, 256> make_builtin_table() {
  // Bytes 0x80 to 0xFF match no branch, so they keep class 0 and map to themselves in both case
  // forms. The letters A to F and a to f have branches of their own because their class has the
  // bit 0x0080 that the other letters lack. For 'A' (0x41) the entry is class 0x01C1, upper 0x41,
  // lower 0x61.
  std::array<CharTableEntry, 256> t{};
  for (int c = 0; c < 256; c++) {
    uint16_t cls = 0;
    if (c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F) cls = 0x0020;
    else if (c >= 0x09 && c <= 0x0D) cls = 0x0028;
    else if (c == 0x20) cls = 0x0408;
    else if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
             (c >= 0x7B && c <= 0x7E))
      cls = 0x0110;
    else if (c >= 0x30 && c <= 0x39) cls = 0x0184;
    else if (c >= 0x41 && c <= 0x46) cls = 0x01C1;
    else if (c >= 0x47 && c <= 0x5A) cls = 0x0141;
    else if (c >= 0x61 && c <= 0x66) cls = 0x01C2;
    else if (c >= 0x67 && c <= 0x7A) cls = 0x0142;
    uint8_t upper = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    uint8_t lower = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    t[c] = CharTableEntry{cls, upper, lower};
  }
  return t;
}

constexpr std::array<CharTableEntry, 256> kBuiltinTable = make_builtin_table();

constexpr LocaleConv kBuiltinConv = {".", "", "", "", "", "", "", "", "", "",
                                     255, 255, 255, 255, 255, 255, 255, 255};

constexpr LocaleTimeNames kBuiltinTime = {
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"AM", "PM"},
    "%H:%M:%S",
    "%m/%d/%y",
    "%b %d %Y",
    "%d %b %Y %H:%M:%S",
};

constexpr LocaleMessages kBuiltinMessages = {{"yes", "y", "Y"}, {"no", "n", "N"}};

// The static name of the "C" locale; every other current name is an allocated copy.
const char kC[] = "C";

constexpr int kCategories = 6;
constexpr int kBits[kCategories] = {LC_BIT_COLLATE, LC_BIT_CTYPE, LC_BIT_MONETARY,
                                    LC_BIT_NUMERIC, LC_BIT_TIME, LC_BIT_MESSAGES};
constexpr const char *kVars[kCategories] = {"LC_COLLATE",  "LC_CTYPE", "LC_MONETARY",
                                            "LC_NUMERIC", "LC_TIME",  "LC_MESSAGES"};

// LC_CTYPE table file layout.
constexpr size_t kTabMagic0Offset = 0;  // u16 0x9843
constexpr size_t kTabMagic1Offset = 2;  // u16 0x2323
constexpr size_t kTabEntriesOffset = 4;
constexpr size_t kTabEntrySize = 4;     // u16 class bits, upper form, lower form
// 4 + 256 * 4 = 1028 bytes. A shorter file is refused by locale_read_ctype; bytes after these are
// not read.
constexpr size_t kTabSize = kTabEntriesOffset + 256 * kTabEntrySize;
constexpr uint16_t kTabMagic0 = 0x9843;
constexpr uint16_t kTabMagic1 = 0x2323;

// Counts the terminating null, so the longest path that fits has 255 characters. It must agree
// with the path[256] parameter of locale_find_file.
constexpr size_t kPathRoom = 256;

// ---- library-wide state ------------------------------------------------------------------

const char *cur_names[kCategories] = {kC, kC, kC, kC, kC, kC};

LocaleConv cur_conv = kBuiltinConv;
// Ownership is kept for the two parts separately, since one may be loaded from a file while the
// other still points at string literals, which must not be freed.
bool monetary_owned = false;  // the monetary texts of cur_conv are allocated
bool numeric_owned = false;   // the numeric texts of cur_conv are allocated
const LocaleTimeNames *cur_time = &kBuiltinTime;
const LocaleMessages *cur_messages = &kBuiltinMessages;

CharTableEntry *pending_table = nullptr;  // read from an LC_CTYPE file, not yet live

// While set_locale loads, the table that will be live when the .ENV categories publish (they
// publish after LC_CTYPE), so that their lists split as they will be read; null otherwise.
const CharTableEntry *staging_table = nullptr;

HashTable *env_table = nullptr;  // pairs of the .ENV file read last
// Set only after a whole file was read without error, so a half-filled table is never taken for
// the contents of a file.
char *env_path = nullptr;        // path of the file the table holds, or null

// Values staged by the .ENV categories while set_locale loads them.
struct Staged {
  // These two flags say whether the texts in conv belong to the staging area. When one is false
  // the pointers of its part may be stale or already live in cur_conv, and must not be freed. For
  // time and messages a null pointer plays the same role.
  bool monetary = false;
  bool numeric = false;
  LocaleConv conv{};                // monetary and numeric fields as staged
  LocaleTimeNames *time = nullptr;
  LocaleMessages *messages = nullptr;
} staged;

int index_of(int bit) {
  for (int k = 0; k < kCategories; k++)
    if (kBits[k] == bit) return k;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes the pointer by reference and clears it, so a second pass over the same record finds null
// and not a freed text. The load functions also free half-filled records with it, which is why
// null has to be acceptable to mem_free here.
void free_text(const char *&p) {
  mem_free(const_cast<char *>(p));
  p = nullptr;
}

// Texts of the two parts of a LocaleConv.
const char **monetary_text(LocaleConv &c, int i) {
  const char **f[7] = {&c.int_curr_symbol,   &c.currency_symbol, &c.mon_decimal_point,
                       &c.mon_thousands_sep, &c.mon_grouping,    &c.positive_sign,
                       &c.negative_sign};
  return f[i];
}
const char **numeric_text(LocaleConv &c, int i) {
  const char **f[3] = {&c.decimal_point, &c.thousands_sep, &c.grouping};
  return f[i];
}
// The order must match the numbers array in locale_load_monetary.
uint8_t *monetary_number(LocaleConv &c, int i) {
  uint8_t *f[8] = {&c.int_frac_digits, &c.frac_digits,    &c.p_cs_precedes, &c.p_sep_by_space,
                   &c.n_cs_precedes,   &c.n_sep_by_space, &c.p_sign_posn,   &c.n_sign_posn};
  return f[i];
}

void free_monetary_texts(LocaleConv &c) {
  for (int i = 0; i < 7; i++) free_text(*monetary_text(c, i));
}
void free_numeric_texts(LocaleConv &c) {
  for (int i = 0; i < 3; i++) free_text(*numeric_text(c, i));
}

void free_texts(const char **texts, int n) {
  for (int i = 0; i < n; i++) free_text(texts[i]);
}

// Only for records from the heap: kBuiltinTime holds literals, so callers compare against it
// first. The record may be partly filled, because it was allocated zeroed and untouched texts are
// null.
void free_time(LocaleTimeNames *&t) {
  if (t == nullptr) return;
  free_texts(t->short_day, 7);
  free_texts(t->long_day, 7);
  free_texts(t->short_month, 12);
  free_texts(t->long_month, 12);
  free_texts(t->ampm, 2);
  free_text(t->time_fmt);
  free_text(t->date_fmt);
  free_text(t->long_date_fmt);
  free_text(t->date_time_fmt);
  mem_free(t);
  t = nullptr;
}

void free_messages(LocaleMessages *&m) {
  if (m == nullptr) return;
  free_texts(m->yes, 3);
  free_texts(m->no, 3);
  mem_free(m);
  m = nullptr;
}

// Gives up whatever is staged and not published. It runs after a failure and also at the end of
// locale_apply, where the published values have already been detached by clearing their flag or
// pointer, so they are not freed here.
void drop_staged() {
  if (staged.monetary) free_monetary_texts(staged.conv);
  if (staged.numeric) free_numeric_texts(staged.conv);
  staged.monetary = staged.numeric = false;
  free_time(staged.time);
  free_messages(staged.messages);
  if (pending_table != nullptr && pending_table != char_table) mem_free(pending_table);
  pending_table = nullptr;
}

// The table stores one char pointer per entry, so entry_user is the address of that pointer and
// not the text itself.
void free_env_value(void *, void *entry_user) {
  char **value = static_cast<char **>(entry_user);
  mem_free_null(value);
}

// Accepts each entry it is asked about, so locale_read_env can empty the table and keep it for the
// next file.
int delete_all(HashTable *, HashEntry *) { return 1; }

// The raw value of a key of the .ENV table, or null when missing.
const char *env_value(const char *key) {
  if (env_table == nullptr) return nullptr;
  HashEntry *e = *hashtab_lookup(env_table, key);
  if (e == nullptr) return nullptr;
  return *static_cast<char **>(hashtab_data(e));
}

char *copy_bytes(const char *s, size_t n) {
  char *p = static_cast<char *>(mem_alloc(n + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

// Passing an error_code keeps the filesystem calls from throwing; an error counts as no file.
// Anything that exists and is not a directory is accepted.
bool is_file(const char *path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// Copies path into the caller's buffer when it fits.
bool take_path(const char *path, char out[kPathRoom]) {
  size_t n = std::strlen(path);
  if (n >= kPathRoom) return false;
  std::memcpy(out, path, n + 1);
  return true;
}

// Puts the low byte first whatever the machine's byte order: the bytes 0x43 0x98 give 0x9843.
uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

const CharTableEntry *char_table = kBuiltinTable.data();

const LocaleConv *locale_conv() { return &cur_conv; }
const LocaleTimeNames *locale_time() { return cur_time; }
const LocaleMessages *locale_messages() { return cur_messages; }

// The result is the masked class bits, so test it for nonzero and not for equality with 1.
int is_print(int c) { return ct_class(c) & CT_PRINTABLE; }

void skip_spaces(const char **cursor) {
  while (is_blank(**cursor)) (*cursor)++;
}

namespace {

// Reads one line as read_line does: 1 with the line in *out, 0 at the end of the file (nothing
// read), -1 on a read error or when memory ran out (nothing is kept).
int next_line(FILE *f, char **out) {
  char piece[128];
  char *line = nullptr;
  size_t len = 0;
  *out = nullptr;
  for (;;) {
    // Each call yields at most 127 characters, so a line of 300 characters and its newline arrives
    // as 127, 127 and 47, and the loop joins the pieces until one ends in a newline.
    if (std::fgets(piece, sizeof piece, f) == nullptr) {
      if (std::ferror(f)) {
        mem_free(line);
        return -1;
      }
      *out = line;
      // A last line without a newline ends up here with its text collected and still counts as a
      // line. Only a call that read nothing reports the end.
      return line != nullptr ? 1 : 0;
    }
    size_t n = std::strlen(piece);
    // The old block stays valid when mem_realloc fails, so the result goes to a second variable
    // and line can still be freed.
    char *grown = static_cast<char *>(mem_realloc(line, len + n + 1));
    if (grown == nullptr) {
      mem_free(line);
      return -1;
    }
    line = grown;
    std::memcpy(line + len, piece, n + 1);
    len += n;
    if (len > 0 && line[len - 1] == '\n') {
      line[--len] = '\0';
      // Drops one carriage return before the newline, so files with CR LF line ends give the same
      // keys and values.
      if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
      *out = line;
      return 1;
    }
  }
}

}  // namespace

// Null stands for both the end of the file and an error; locale_read_env calls next_line itself
// because it must tell them apart. The caller frees the line.
char *read_line(FILE *f) {
  char *line;
  next_line(f, &line);
  return line;
}

// Splits the line in place: key and value point into it and live no longer than it does. "DEC_PNT
// = ," gives key "DEC_PNT" and value ",". Comments and blank lines return 1 with both pointers
// null, while text without '=' returns 0. Blanks after the value are kept as part of it.
int locale_parse_line(char *line, char **key, char **value) {
  *key = nullptr;
  *value = nullptr;
  // Only a '#' in the very first column starts a comment; after leading blanks it is taken as the
  // start of a key.
  if (line[0] == '#') return 1;
  char *p = line;
  while (is_blank(*p)) p++;
  if (*p == '\0') return 1;
  char *key_start = p;
  while (*p != '\0' && !is_blank(*p) && *p != '=') p++;
  // The terminator is not written yet, because in "KEY=v" this position is the '=' that is still
  // to be checked.
  char *key_end = p;
  while (is_blank(*p)) p++;
  if (*p != '=') return 0;
  p++;
  while (is_blank(*p)) p++;
  *key_end = '\0';
  *key = key_start;
  *value = p;
  return 1;
}

int locale_env_set(const char *key, const char *value) {
  if (env_table == nullptr) return 0;
  HashEntry *e = hashtab_enter(env_table, key);
  if (e == nullptr) return 0;
  // The copy is made before the old value is freed, so running out of memory leaves the earlier
  // value in place. When a file repeats a key, the last line wins.
  char *copy = mem_strdup(value);
  if (copy == nullptr) return 0;
  char **slot = static_cast<char **>(hashtab_data(e));
  mem_free(*slot);
  *slot = copy;
  return 1;
}

int locale_read_env(const char *path) {
  // Categories naming the same file share one read. This also holds across calls: while the table
  // still belongs to this path the file is not opened again.
  if (env_path != nullptr && std::strcmp(env_path, path) == 0) return 1;
  if (env_table == nullptr) {
    env_table = hashtab_create(32, 2, sizeof(char *), 0, nullptr, free_env_value);
    if (env_table == nullptr) return 0;
  } else {
    hashtab_delete_if(env_table, delete_all);
  }
  // Must be cleared before the first line is entered. If the read then fails, the next call with
  // either path reads its file again and does not use the leftovers.
  mem_free_null(&env_path);
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  bool ok = true;
  for (;;) {
    char *line;
    int got = next_line(f, &line);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    char *key, *value;
    // One malformed line fails the whole file. A comment or blank line passes with a null key and
    // adds nothing.
    if (locale_parse_line(line, &key, &value) == 0) ok = false;
    else if (key != nullptr && locale_env_set(key, value) == 0) ok = false;
    mem_free(line);
    if (!ok) break;
  }
  std::fclose(f);
  // If this copy fails, the table is still good for the caller; the path stays null and the next
  // request just reads the file again.
  if (ok) env_path = mem_strdup(path);
  return ok ? 1 : 0;
}

// A missing key gives an allocated empty string, so null means only that memory ran out, and every
// text can be freed the same way.
char *locale_item_text(const char *key) {
  const char *v = env_value(key);
  return mem_strdup(v != nullptr ? v : "");
}

// Arithmetic is unsigned and the result is cut to its low byte, so "-1" gives 255, the value the C
// locale uses, and "300" gives 44. Reading stops at the first character that is not a digit. A
// missing key gives 0, not 255.
uint8_t locale_item_number(const char *key) {
  const char *p = env_value(key);
  if (p == nullptr) return 0;
  skip_spaces(&p);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned value = 0;
  for (; *p >= '0' && *p <= '9'; p++) value = value * 10 + static_cast<unsigned>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<uint8_t>(value);
}

// Fills all count slots or none. With count 7, "Sun:Mon" gives "Sun", "Mon" and five empty
// strings; pieces beyond count are ignored. On failure the slots made so far are freed and set to
// null, so the caller can still free the whole record.
int locale_split_list(const char **slots, int count, const char *key) {
  const char *p = env_value(key);
  if (p == nullptr) p = "";
  // Inside set_locale the new LC_CTYPE table is not live yet, so the lists are split with the
  // staged one; a direct call uses the live table.
  const CharTableEntry *table = staging_table != nullptr ? staging_table : char_table;
  for (int i = 0; i < count; i++) slots[i] = nullptr;
  bool ok = true;
  for (int i = 0; i < count && ok; i++) {
    const char *start = p;
    // A ':' that is the trail byte of a double-byte character does not split.
    while (*p != '\0' && *p != ':') {
      bool lead = (table[static_cast<unsigned char>(*p)].cls & CT_LEAD) != 0;
      // A lead byte right before the terminator advances by one only, since a step of two would
      // carry p past the end of the string.
      p += (lead && p[1] != '\0') ? 2 : 1;
    }
    slots[i] = copy_bytes(start, static_cast<size_t>(p - start));
    if (slots[i] == nullptr) ok = false;
    if (*p == ':') p++;
  }
  if (!ok)
    for (int i = 0; i < count; i++) free_text(slots[i]);
  return ok ? 1 : 0;
}

int locale_load_monetary() {
  static const char *const keys[7] = {"INT_CUR_SYM", "CUR_SYM", "MON_DEC_PNT", "MON_THOUS",
                                      "MON_GRP",     "POS_SGN", "NEG_SGN"};
  static const char *const numbers[8] = {"INT_FRAC", "FRAC_DIG", "P_CS_PRE",  "P_SEP_SP",
                                         "N_CS_PRE", "N_SEP_SP", "P_SGN_POS", "N_SGN_POS"};
  if (staged.monetary) free_monetary_texts(staged.conv);
  staged.monetary = false;
  bool ok = true;
  // The loop goes on after a failure on purpose. The fields may still hold pointers from an
  // earlier load that now belong to cur_conv; each must be overwritten before free_monetary_texts
  // runs over all seven, or live texts would be freed. locale_load_numeric follows the same rule.
  for (int i = 0; i < 7; i++) {
    *monetary_text(staged.conv, i) = locale_item_text(keys[i]);
    if (*monetary_text(staged.conv, i) == nullptr) ok = false;
  }
  for (int i = 0; i < 8; i++) *monetary_number(staged.conv, i) = locale_item_number(numbers[i]);
  if (!ok) {
    free_monetary_texts(staged.conv);
    return 0;
  }
  staged.monetary = true;
  return 1;
}

int locale_load_numeric() {
  static const char *const keys[3] = {"DEC_PNT", "THOUS_SEP", "GROUPING"};
  if (staged.numeric) free_numeric_texts(staged.conv);
  staged.numeric = false;
  bool ok = true;
  for (int i = 0; i < 3; i++) {
    *numeric_text(staged.conv, i) = locale_item_text(keys[i]);
    if (*numeric_text(staged.conv, i) == nullptr) ok = false;
  }
  if (!ok) {
    free_numeric_texts(staged.conv);
    return 0;
  }
  staged.numeric = true;
  return 1;
}

int locale_load_time() {
  free_time(staged.time);
  // Zeroed memory matters: the chain below stops at the first failure, and free_time then walks
  // over fields that were never filled.
  auto *t = static_cast<LocaleTimeNames *>(mem_calloc(1, sizeof(LocaleTimeNames)));
  if (t == nullptr) return 0;
  bool ok = locale_split_list(t->short_day, 7, "NLSDAY") &&
            locale_split_list(t->long_day, 7, "NLLDAY") &&
            locale_split_list(t->short_month, 12, "NLSMONTH") &&
            locale_split_list(t->long_month, 12, "NLLMONTH") &&
            locale_split_list(t->ampm, 2, "AMPMSTR") &&
            (t->time_fmt = locale_item_text("NLTIME")) != nullptr &&
            (t->date_fmt = locale_item_text("NLDATE")) != nullptr &&
            (t->long_date_fmt = locale_item_text("NLLDATE")) != nullptr &&
            (t->date_time_fmt = locale_item_text("NLDATIM")) != nullptr;
  if (!ok) {
    free_time(t);
    return 0;
  }
  staged.time = t;
  return 1;
}

int locale_load_messages() {
  free_messages(staged.messages);
  auto *m = static_cast<LocaleMessages *>(mem_calloc(1, sizeof(LocaleMessages)));
  if (m == nullptr) return 0;
  if (!locale_split_list(m->yes, 3, "YESSTR") || !locale_split_list(m->no, 3, "NOSTR")) {
    free_messages(m);
    return 0;
  }
  staged.messages = m;
  return 1;
}

int locale_read_ctype(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  unsigned char raw[kTabSize];
  size_t got = std::fread(raw, 1, kTabSize, f);
  std::fclose(f);
  // The checks come before anything is allocated or replaced, so a bad file leaves an earlier
  // pending table as it was.
  if (got != kTabSize || get16(raw + kTabMagic0Offset) != kTabMagic0 ||
      get16(raw + kTabMagic1Offset) != kTabMagic1)
    return 0;
  auto *table = static_cast<CharTableEntry *>(mem_alloc(256 * sizeof(CharTableEntry)));
  if (table == nullptr) return 0;
  for (int c = 0; c < 256; c++) {
    const unsigned char *e = raw + kTabEntriesOffset + static_cast<size_t>(c) * kTabEntrySize;
    table[c] = CharTableEntry{get16(e), e[2], e[3]};
  }
  if (pending_table != nullptr && pending_table != char_table) mem_free(pending_table);
  pending_table = table;
  return 1;
}

char *locale_file_name(int bit, const char *name) {
  const char *ext = (bit == LC_BIT_COLLATE || bit == LC_BIT_CTYPE) ? ".TAB" : ".ENV";
  size_t n = std::strlen(name);
  // Four characters of extension and the terminator, which the memcpy of 5 bytes brings along:
  // "de" becomes "de.ENV" for LC_TIME and "de.TAB" for LC_CTYPE.
  char *p = static_cast<char *>(mem_alloc(n + 5));
  if (p == nullptr) return nullptr;
  std::memcpy(p, name, n);
  std::memcpy(p + n, ext, 5);
  return p;
}

// Tries the name with its extension as given, then in each LOCPATH directory in order. With
// LOCPATH "/a:/b/" and "de" for LC_CTYPE these are "de.TAB", "/a/de.TAB" and "/b/de.TAB". A path
// that does not fit the buffer is passed over.
int locale_find_file(int bit, const char *name, char path[256]) {
  char *file = locale_file_name(bit, name);
  if (file == nullptr) return 0;
  bool found = is_file(file) && take_path(file, path);
  const char *list = dll_getenv("LOCPATH");
  for (const char *p = list; !found && p != nullptr;) {
    const char *end = std::strchr(p, ':');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    size_t fn = std::strlen(file);
    bool slash = !(n > 0 && p[n - 1] == '/');
    if (n + slash + fn < kPathRoom) {
      char candidate[kPathRoom];
      std::memcpy(candidate, p, n);
      if (slash) candidate[n] = '/';
      std::memcpy(candidate + n + slash, file, fn + 1);
      if (is_file(candidate)) found = take_path(candidate, path);
    }
    p = end != nullptr ? end + 1 : nullptr;
  }
  mem_free(file);
  // A name that is itself a file is taken as it is, whatever the category's extension.
  if (is_file(name) && take_path(name, path)) found = true;
  return found ? 1 : 0;
}

int locale_load_category(int bit, const char *name, const char *path) {
  int k = index_of(bit);
  if (k < 0) return 0;
  // An unchanged name stages nothing, and publish_staged then leaves the present values alone. The
  // file was still looked up by locale_set_category, so it has to exist.
  if (std::strcmp(cur_names[k], name) == 0) return 1;
  switch (bit) {
    // No collation data is read: for this category finding the file is enough, and only the name
    // changes.
    case LC_BIT_COLLATE: return 1;
    case LC_BIT_CTYPE: return locale_read_ctype(path);
    default: break;
  }
  if (!locale_read_env(path)) return 0;
  switch (bit) {
    case LC_BIT_MONETARY: return locale_load_monetary();
    case LC_BIT_NUMERIC: return locale_load_numeric();
    case LC_BIT_TIME: return locale_load_time();
    default: return locale_load_messages();
  }
}

// An empty variable counts as unset and the search goes on. The result belongs to the environment
// or is the static "C", so the caller copies it and does not free it.
const char *locale_default_name(const char *var) {
  for (const char *v : {var, "LANG", "LC_default"}) {
    const char *value = dll_getenv(v);
    if (value != nullptr && *value != '\0') return value;
  }
  return kC;
}

char *locale_next_name(const char **cursor, const char *list) {
  skip_spaces(cursor);
  // Once the words are used up, the whole list is handed out again. That is how a single name
  // serves every category: for "C" the first call takes the word and each later one gets "C" from
  // here. An empty list gives an empty name, which locale_set_category turns into the default.
  if (**cursor == '\0') return mem_strdup(list);
  const char *start = *cursor;
  while (**cursor != '\0' && !is_blank(**cursor)) (*cursor)++;
  char *word = copy_bytes(start, static_cast<size_t>(*cursor - start));
  skip_spaces(cursor);
  return word;
}

char *locale_set_category(int bit, const char *var, const char *name) {
  if (name == nullptr || *name == '\0') name = locale_default_name(var);
  // "C" needs no file and stages nothing; locale_apply recognises the name and restores the
  // built-in values.
  if (std::strcmp(name, kC) == 0) return mem_strdup(kC);
  char path[kPathRoom];
  if (!locale_find_file(bit, name, path) || !locale_load_category(bit, name, path)) return nullptr;
  return mem_strdup(name);
}

void locale_apply_ctype() {
  if (pending_table == nullptr) return;
  // The built-in table is static and must not reach mem_free.
  if (char_table != kBuiltinTable.data() && char_table != pending_table)
    mem_free(const_cast<CharTableEntry *>(char_table));
  char_table = pending_table;
  pending_table = nullptr;
}

// Brings one category back to its built-in values and frees what it owned. publish_staged also
// uses it for time and messages, to release the old record before the new one is put in place.
void locale_c_defaults(int bit) {
  switch (bit) {
    case LC_BIT_CTYPE:
      if (char_table != kBuiltinTable.data()) mem_free(const_cast<CharTableEntry *>(char_table));
      char_table = kBuiltinTable.data();
      break;
    case LC_BIT_MONETARY:
      if (monetary_owned) free_monetary_texts(cur_conv);
      monetary_owned = false;
      for (int i = 0; i < 7; i++) *monetary_text(cur_conv, i) = "";
      for (int i = 0; i < 8; i++) *monetary_number(cur_conv, i) = 255;
      break;
    case LC_BIT_NUMERIC:
      if (numeric_owned) free_numeric_texts(cur_conv);
      numeric_owned = false;
      cur_conv.decimal_point = kBuiltinConv.decimal_point;
      cur_conv.thousands_sep = kBuiltinConv.thousands_sep;
      cur_conv.grouping = kBuiltinConv.grouping;
      break;
    case LC_BIT_TIME:
      if (cur_time != &kBuiltinTime) {
        auto *t = const_cast<LocaleTimeNames *>(cur_time);
        free_time(t);
      }
      cur_time = &kBuiltinTime;
      break;
    case LC_BIT_MESSAGES:
      if (cur_messages != &kBuiltinMessages) {
        auto *m = const_cast<LocaleMessages *>(cur_messages);
        free_messages(m);
      }
      cur_messages = &kBuiltinMessages;
      break;
    default: break;
  }
}

namespace {

// Publishes what the category staged while it loaded; a category that staged nothing kept its
// name, and keeps its values.
void publish_staged(int bit) {
  switch (bit) {
    case LC_BIT_CTYPE: locale_apply_ctype(); break;
    case LC_BIT_MONETARY:
      if (!staged.monetary) break;
      if (monetary_owned) free_monetary_texts(cur_conv);
      for (int i = 0; i < 7; i++) *monetary_text(cur_conv, i) = *monetary_text(staged.conv, i);
      for (int i = 0; i < 8; i++) *monetary_number(cur_conv, i) = *monetary_number(staged.conv, i);
      // From here the texts belong to cur_conv. The staged copy still holds the same pointers, so
      // its flag must be cleared or drop_staged would free live texts.
      monetary_owned = true;
      staged.monetary = false;
      break;
    case LC_BIT_NUMERIC:
      if (!staged.numeric) break;
      if (numeric_owned) free_numeric_texts(cur_conv);
      for (int i = 0; i < 3; i++) *numeric_text(cur_conv, i) = *numeric_text(staged.conv, i);
      numeric_owned = true;
      staged.numeric = false;
      break;
    case LC_BIT_TIME:
      if (staged.time == nullptr) break;
      locale_c_defaults(LC_BIT_TIME);
      cur_time = staged.time;
      staged.time = nullptr;
      break;
    case LC_BIT_MESSAGES:
      if (staged.messages == nullptr) break;
      locale_c_defaults(LC_BIT_MESSAGES);
      cur_messages = staged.messages;
      staged.messages = nullptr;
      break;
    default: break;
  }
}

}  // namespace

namespace {

// The names of the asked categories in bit order, joined by one blank: names[k] where given,
// else the current name.
char *join_names(int mask, char *const *names) {
  auto name_of = [&](int k) -> const char * {
    return names != nullptr && names[k] != nullptr ? names[k] : cur_names[k];
  };
  size_t len = 0;
  // Each name is counted with one extra byte for its blank, so an empty mask still allocates one
  // byte and yields an empty string.
  for (int k = 0; k < kCategories; k++)
    if (mask & kBits[k]) len += std::strlen(name_of(k)) + 1;
  char *out = static_cast<char *>(mem_alloc(len + 1));
  if (out == nullptr) return nullptr;
  char *p = out;
  for (int k = 0; k < kCategories; k++) {
    if ((mask & kBits[k]) == 0) continue;
    if (p != out) *p++ = ' ';
    size_t n = std::strlen(name_of(k));
    std::memcpy(p, name_of(k), n);
    p += n;
  }
  *p = '\0';
  return out;
}

}  // namespace

char *locale_apply(int mask, char **names) {
  // The result is made first: once publishing starts nothing can fail, so a null result always
  // means that nothing was published (the caller still owns the names).
  char *result = join_names(mask, names);
  if (result == nullptr) return nullptr;
  for (int k = 0; k < kCategories; k++) {
    // A category without a new name is left alone, though the result still lists its current name.
    if ((mask & kBits[k]) == 0 || names[k] == nullptr) continue;
    const char *old = cur_names[k];
    if (std::strcmp(names[k], kC) == 0) {
      locale_c_defaults(kBits[k]);
      mem_free_null(&names[k]);
      // Storing the static kC and not the allocated "C" lets the test below tell owned names by
      // comparing pointers.
      cur_names[k] = kC;
    } else {
      publish_staged(kBits[k]);
      cur_names[k] = names[k];
      // The name now belongs to cur_names; clearing the slot keeps the caller from freeing it.
      names[k] = nullptr;
    }
    if (old != kC) mem_free(const_cast<char *>(old));
  }
  drop_staged();
  return result;
}

char *locale_current_names(int mask) { return join_names(mask, nullptr); }

// With null names it only reports the current ones. Otherwise the asked categories change together
// or not at all, and null means nothing changed. The caller frees the result with mem_free.
char *set_locale(int mask, const char *names) {
  if (names == nullptr) return locale_current_names(mask);
  char *chosen[kCategories] = {};
  const char *cursor = names;
  bool ok = true;
  for (int k = 0; k < kCategories && ok; k++) {
    if ((mask & kBits[k]) == 0) continue;
    char *name = locale_next_name(&cursor, names);
    if (name == nullptr) {
      ok = false;
      break;
    }
    chosen[k] = locale_set_category(kBits[k], kVars[k], name);
    mem_free(name);
    if (chosen[k] == nullptr) ok = false;
    else if (kBits[k] == LC_BIT_CTYPE)
      staging_table = std::strcmp(chosen[k], kC) == 0 ? kBuiltinTable.data()
                      : pending_table != nullptr    ? pending_table
                                                    : char_table;
  }
  // Cleared on success and failure alike before the pending table is published or freed, so later
  // list splitting does not read a stale pointer.
  staging_table = nullptr;
  char *result = ok ? locale_apply(mask, chosen) : nullptr;
  if (result == nullptr) {
    // locale_apply returns null only before it has taken any name, so all of the chosen names are
    // still owned here.
    for (char *&c : chosen) mem_free_null(&c);
    drop_staged();
  }
  return result;
}
