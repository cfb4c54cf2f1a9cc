// Locales and the live character table.
//
// The library keeps its own locale: six categories, each with a current name, whose values come
// from the built-in "C" defaults or from locale files found through LOCPATH (':'-separated; the
// current directory is searched first):
//   bit  category            variable      file
//   1    collation           LC_COLLATE    name.TAB (must exist; not read)
//   2    character classes   LC_CTYPE      name.TAB (the CharTable)
//   4    monetary            LC_MONETARY   name.ENV
//   8    numeric             LC_NUMERIC    name.ENV
//   16   time                LC_TIME       name.ENV
//   32   messages            LC_MESSAGES   name.ENV
// An empty name takes the category's variable, else LANG, else LC_default, else "C", read from the
// calling task's environment (dll_getenv). The live CharTable drives every character-class test,
// case conversion and double-byte test of the library; it is reached through char_table, which
// points at the built-in table or at a table loaded from an LC_CTYPE file.
//
// The locale, the live table, the pending table and the .ENV table are library-wide: one locale
// serves every task. Categories are loaded first and published together; a failure publishes
// nothing.
//
// Signatures (all texts marked "allocated" come from mem_alloc and are freed by the caller):
//   char *set_locale(int mask, const char *names)        allocated current names, or null when a
//                                                        category could not be loaded; mask -1 = all;
//                                                        null names only asks
//   char *locale_current_names(int mask)                 allocated, names joined by one blank
//   const char *locale_default_name(const char *var)     the environment's choice (not allocated)
//   char *locale_next_name(const char **cursor, const char *list)   allocated
//   char *locale_set_category(int bit, const char *var, const char *name)  allocated name or null
//   char *locale_file_name(int bit, const char *name)    allocated name.TAB / name.ENV
//   int  locale_find_file(int bit, const char *name, char path[256])   1 found, 0 not
//   int  locale_load_category(int bit, const char *name, const char *path)   1 or 0
//   int  locale_read_ctype(const char *path)             1 or 0 (table kept as the pending table)
//   int  locale_read_env(const char *path)               1 or 0 (pairs kept in the .ENV table)
//   int  locale_parse_line(char *line, char **key, char **value)
//                                                        1 with *key set, 1 with *key null (comment
//                                                        or blank line), 0 (no "="); works in place
//   int  locale_env_set(const char *key, const char *value)   1 or 0 (out of memory)
//   char *locale_item_text(const char *key)              allocated ("" when missing), null: no memory
//   uint8_t locale_item_number(const char *key)          0 when missing
//   int  locale_split_list(const char **slots, int count, const char *key)   allocated pieces; 1 or 0
//   char *locale_apply(int mask, char **names)           publishes the asked categories and returns
//                                                        their allocated current names; names[k] is
//                                                        the new name of the k-th category in bit
//                                                        order (allocated; taken over). Null when
//                                                        out of memory: then nothing is published
//   void locale_c_defaults(int bit)
//   void locale_apply_ctype()
//   int  locale_load_monetary(), locale_load_numeric(), locale_load_time(), locale_load_messages()
//                                                        stage the category's values from the .ENV
//                                                        table: 1, or 0 out of memory
//   int  is_print(int c)                                 non-zero when printable
//   char *read_line(FILE *f)                             allocated line without its line end, or null
//   void skip_spaces(const char **cursor)
//   const LocaleConv *locale_conv(), const LocaleTimeNames *locale_time(),
//   const LocaleMessages *locale_messages()              the published values
//
// LC_CTYPE table file (name.TAB), little-endian: offset 0 u16 0x9843, offset 2 u16 0x2323,
// offset 4 the 256 entries of 4 bytes (u16 class bits, upper-case form, lower-case form).
// Environment file (name.ENV): lines "KEY = value"; "#" in the first column starts a comment;
// blank lines are skipped; a later key replaces an earlier one; lists are ':'-separated.
#ifndef TEV_ENGINE_BASE_LOCALES_H
#define TEV_ENGINE_BASE_LOCALES_H

#include <cstdint>
#include <cstdio>

// Class bits of a CharTable entry.
enum : uint16_t {
  CT_UPPER = 0x01,
  CT_LOWER = 0x02,
  CT_DIGIT = 0x04,
  CT_SPACE = 0x08,
  CT_PUNCT = 0x10,
  CT_CNTRL = 0x20,
  CT_ALPHA = 0x40,
  CT_XDIGIT = 0x80,
  CT_GRAPH = 0x100,
  CT_LEAD = 0x200,   // lead byte of a double-byte character
  CT_PRINT = 0x400,
  CT_PRINTABLE = 0x417,  // any of these makes a character printable
};

// Category bits of a locale mask.
enum : int {
  LC_BIT_COLLATE = 1,
  LC_BIT_CTYPE = 2,
  LC_BIT_MONETARY = 4,
  LC_BIT_NUMERIC = 8,
  LC_BIT_TIME = 16,
  LC_BIT_MESSAGES = 32,
  LC_BIT_ALL = -1,
};

// One entry of a CharTable; the table has 256, indexed by the byte value.
struct CharTableEntry {
  uint16_t cls;   // class bits
  uint8_t upper;  // upper-case form
  uint8_t lower;  // lower-case form
};

// The live CharTable of the current locale.
extern const CharTableEntry *char_table;

inline uint16_t ct_class(int c) { return char_table[static_cast<unsigned char>(c)].cls; }
inline int ct_toupper(int c) { return char_table[static_cast<unsigned char>(c)].upper; }
inline int ct_tolower(int c) { return char_table[static_cast<unsigned char>(c)].lower; }
inline bool ct_is_lead(int c) { return (ct_class(c) & CT_LEAD) != 0; }

// Numeric and monetary values of the current locale.
struct LocaleConv {
  const char *decimal_point;
  const char *thousands_sep;
  const char *grouping;
  const char *int_curr_symbol;
  const char *currency_symbol;
  const char *mon_decimal_point;
  const char *mon_thousands_sep;
  const char *mon_grouping;
  const char *positive_sign;
  const char *negative_sign;
  uint8_t int_frac_digits;
  uint8_t frac_digits;
  uint8_t p_cs_precedes;
  uint8_t p_sep_by_space;
  uint8_t n_cs_precedes;
  uint8_t n_sep_by_space;
  uint8_t p_sign_posn;
  uint8_t n_sign_posn;
};

// Names and formats of the time category (44 texts).
struct LocaleTimeNames {
  const char *short_day[7];     // Sunday first
  const char *long_day[7];
  const char *short_month[12];  // January first
  const char *long_month[12];
  const char *ampm[2];          // morning, afternoon
  const char *time_fmt;
  const char *date_fmt;
  const char *long_date_fmt;
  const char *date_time_fmt;
};

struct LocaleMessages {
  const char *yes[3];
  const char *no[3];
};

char *set_locale(int mask, const char *names);
char *locale_current_names(int mask);
const char *locale_default_name(const char *var);
char *locale_next_name(const char **cursor, const char *list);
char *locale_set_category(int bit, const char *var, const char *name);
char *locale_file_name(int bit, const char *name);
int locale_find_file(int bit, const char *name, char path[256]);
int locale_load_category(int bit, const char *name, const char *path);
int locale_read_ctype(const char *path);
int locale_read_env(const char *path);
int locale_parse_line(char *line, char **key, char **value);
int locale_env_set(const char *key, const char *value);
char *locale_item_text(const char *key);
uint8_t locale_item_number(const char *key);
int locale_split_list(const char **slots, int count, const char *key);
char *locale_apply(int mask, char **names);
void locale_c_defaults(int bit);
void locale_apply_ctype();
int locale_load_monetary();
int locale_load_numeric();
int locale_load_time();
int locale_load_messages();
int is_print(int c);
char *read_line(FILE *f);
void skip_spaces(const char **cursor);

const LocaleConv *locale_conv();
const LocaleTimeNames *locale_time();
const LocaleMessages *locale_messages();

#endif
