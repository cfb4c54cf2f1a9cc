// Data-name reference analysis: operands of statements resolved against the program's data
// names (with qualification) and stored as references and modifications of the statement.
//
// The data-name table holds every data name of the program (data items, FD file names, mnemonic
// names) in key order, equal names in the order they were entered, each with the table node of
// its group one level up. Operands are looked up with COBOL qualification (A OF B IN C, kept as
// the text "A B C"); what a statement reads or modifies becomes a pending link of its construct,
// and the marks on the entries become the Program's references, modifies and declares at the end
// of the source.
#pragma once
#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kptoken.h"
#include "runtime/kptree.h"

// One entry of the data-name table. Offset, OCCURS count and length are kept in 32 bits.
struct DataName {
  uint32_t record;   // DataField, ConditionalValue, FileDescription or MnemonicName
  KP_TNODE *parent;  // table node of the group (or FD) one level up; null at the top
  int32_t offset;
  int32_t occurs;
  int32_t length;
  int16_t level;     // 88 for a condition name
  uint16_t flags;
  int32_t seq;       // order of entry (set by cobolst1_add_data_name)
  int32_t last;      // the latest entry below it
};
enum : uint16_t {
  DN_REFERENCED = 0x1,
  DN_MODIFIED = 0x2,
  DN_FILE = 0x4,
  DN_MNEMONIC = 0x8,
  DN_EXISTED = 0x10,
  DN_IN_USE = 0x20,
};
inline DataName *data_name(KP_TNODE *node) { return node ? static_cast<DataName *>(node->data) : nullptr; }

// Operand roles and classes.
enum : int16_t {
  ROLE_MODIFIES = 1, ROLE_REFERENCES = 2, ROLE_UPDATES = 9, ROLE_LINKS = 10, ROLE_READS = 11,
  ROLE_TRANSFERS = 14, ROLE_CALLS = 15, ROLE_RETURNS = 16, ROLE_LINKS_QUIET = 17,
};
enum : int16_t {
  OC_BY_TOKEN = 0, OC_CALL_TARGET = 15, OC_PROGRAM = 110, OC_FILE = 111, OC_TRANSACTION = 114,
  OC_NUMBER = 181, OC_IDENTIFIER = 182, OC_LITERAL = 183,
};

// The table (made when first needed) and its entries.
KP_TREE cobolst1_data_names();
KP_TNODE *cobolst1_add_data_name(const char *name, const DataName &entry);
// Lookup: with first 1 the (possibly qualified) name; with first 0 the next qualifier's group
// above the previous result, null when no qualifier is left.
KP_TNODE *cobolst2_find_data_name(const char *name, int16_t first);

// Qualified names: qualify(word, 1) starts the text with the word, qualify(word, 0) appends a
// qualifier; set_qualified gives a token the text.
int16_t cobolst1_qualify(KP_SYMBOL *word, int16_t first);
int16_t cobolst1_set_qualified(KP_SYMBOL *entry);
int16_t cobolst2_reference(KP_SYMBOL *operand, int16_t role, int16_t operand_class);
int16_t cobolst2_plain_reference(KP_SYMBOL *operand, int16_t operand_class);
// The index names of a table item are modified and, unless the flag is set, referenced.
int16_t cobolst2_index_reference(KP_SYMBOL *operand, int16_t index);
int16_t cobolst1_remember_operand(KP_SYMBOL *operand);
int16_t cobolst1_reference_remembered(int16_t role);
int16_t cobolst1_forget_operands();
int16_t cobolst1_mnemonic_name(KP_SYMBOL *name);
int16_t cobolst1_literal(KP_SYMBOL *literal);
int16_t cobolst2_set_call_mode(int16_t mode);
// COPY statement names: operation 1 appends the token with the two values (role, class), 2 gives
// the names since the mark the remembered COPY construct, 3 remembers the last COPY construct,
// 4 sets the mark, 5 resolves them at the end of the source.
int16_t cobolst2_copy_names(KP_SYMBOL *operand, int16_t operation, int16_t values, int16_t operand_class);
int16_t cobolst1_is_quoted(const char *text);
int16_t cobolst1_unquote(KP_SYMBOL *token);
// 1 when a name (an UnresolvedObject key) resolves in the program's data-name table, or names
// a file with a SELECT or FD.
int16_t cobolst1_name_resolves(const char *name);
// End of a source: the names of COPY statements; the program's declares/references/modifies
// relationships to its data items; the dead data; the data-name table emptied.
int16_t cobolst1_resolve_copy_names();
int16_t cobolst1_relate_data_names(uint32_t program);
int16_t cobolst1_dead_data_names();
void cobolst1_names_reset();

// Shared with the file and data item stores: the SystemVariable of a name, else its
// UnresolvedObject (found or stored); 0 when it cannot be made.
uint32_t cobolst2_unresolved_operand(const char *name);
// Marks every qualifier group of the last lookup referenced, each with a pending references
// link (file entries get no link when skip_files is set).
void cobolst2_reference_qualifiers(const char *name, bool skip_files);
