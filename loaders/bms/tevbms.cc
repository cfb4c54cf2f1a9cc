// tevbms (see tevbms.h).
#include "tevbms.h"

#include <cstdlib>
#include <cstring>

#include "bms10st.h"
#include "loaders/asm/asmblelx.h"
#include "loaders/sql/sqlst.h"
#include "repository/commonlx.h"
#include "repository/commonml.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "tevbms_stamp.h"

namespace {

// Operand values of the statement being read.
uint8_t mapset_attributes[2];
uint8_t map_attributes[5];
uint8_t field_attributes[BMS_FIELD_SIZE];
// Set by rule 10 and used by the store in rules 32, 42 and 52, each of which clears it so that the
// next statement cannot inherit it.
KP_SYMBOL *statement_label = nullptr;  // the label of the statement being read, or none

// Symbol k places below the top of the value stack, 0 being the top. The bound comes from r2 for
// the current rule: with 3 there, k may be 0 to 2, and anything else gives null, which the helpers
// below accept.
KP_SYMBOL *below(KP_PIB *p, int k) {
  if (!p->vtop || k < 0 || p->rule < 0 || p->rule >= p->nr2 || k >= p->r2[p->rule]) return nullptr;
  return p->vtop[-k];
}

// False in a syntax-only run or with no repository open; the actions then still track operands but
// store nothing.
bool storing() { return !syntax_only && asm_source.db; }

void take_start(KP_PIB *p, KP_SYMBOL *token) {
  if (!storing()) return;
  bms10st_take_start(p);
  bms10st_token_start(token);
}

void end_statement(KP_PIB *p, const char *kind) {
  if (storing())
    bms10st_end_statement(asm_source.db, p, kind, asm_source.constructs, asm_source.lines);
  else
    commonlx_text_restart(nullptr, p);
}

uint8_t first_char(KP_SYMBOL *t) { return t && t->text ? static_cast<uint8_t>(t->text[0]) : 0; }
// A missing operand counts as 0, and only the low eight bits are kept: 80 stays 80.
uint8_t byte_value(KP_SYMBOL *t) { return static_cast<uint8_t>(t && t->text ? atoi(t->text) : 0); }

// Writes only into a cell that is still zero, so a stamp already there is kept; 1 tells that it
// was written.
int16_t write_stamp(void *cell, uint32_t stamp) {
  auto *p = static_cast<uint32_t *>(cell);
  if (!p || *p) return 0;
  *p = stamp;
  return 1;
}

}  // namespace

// On 0 the source is not to be parsed and the operand state is left alone. Otherwise everything
// that could carry over from the previous source is cleared, with EXTATT starting as N.
int16_t bms10st_file_start(const char *name) {
  if (!asmst_file_start(name, "BMS10")) return 0;
  bms10st_reset();
  statement_label = nullptr;
  memset(field_attributes, 0, sizeof field_attributes);
  memset(map_attributes, 0, sizeof map_attributes);
  mapset_attributes[0] = 0;
  mapset_attributes[1] = 'N';
  return 1;
}

int16_t p_bms10_action(void *arg, int16_t rule) {
  // In this call arg points to a stamp cell, not to a parser, so it must be handled before the
  // cast below.
  if (rule == -1) return write_stamp(arg, tevbms_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  DB_HANDLE *db = asm_source.db;
  bool store = storing();
  switch (rule) {
    case 1:
      if (store) bms10st_end_of_source(db, loader_input);
      break;
    case 5:
      // The start is reset before the statement is closed as UNKNOWN, and dropping the label keeps
      // it from the following statement.
      if (store) bms10st_reset_start(p);
      end_statement(p, "UNKNOWN");
      statement_label = nullptr;
      break;
    case 10:
      // A labelled statement starts at its label, so the start is taken here and not at the macro
      // name.
      take_start(p, below(p, 0));
      statement_label = below(p, 0);
      break;
    case 11:
    case 14:
    case 17:
      take_start(p, below(p, 0));
      statement_label = nullptr;
      break;
    case 13:
    case 16:
    case 19:
      // The end is marked before the statement is closed. Rules 33, 43 and 53 close theirs without
      // marking, and rule 22 does nothing but mark.
      if (store) sqlst_mark_end(p);
      end_statement(p, rule == 13 ? "PRINT" : rule == 16 ? "END" : "UNKNOWN");
      commonlx_drop_syntax(below(p, 0));
      statement_label = nullptr;
      break;
    case 22:
      if (store) sqlst_mark_end(p);
      break;
    case 30:
    case 31:
      // Rule 30 takes the start from its own token and has no label; rule 31 leaves the start and
      // label already recorded. Rules 40 and 41, and 50 and 51, differ in the same way.
      if (rule == 30) {
        take_start(p, below(p, 0));
        statement_label = nullptr;
      }
      mapset_attributes[0] = 0;
      mapset_attributes[1] = 'N';
      break;
    case 32:
      // The record is stored here, once the operands have filled the attributes, while the
      // statement construct is closed separately in rule 33. Maps and fields follow the same two
      // steps.
      if (store) bms10st_mapset(db, statement_label, mapset_attributes);
      statement_label = nullptr;
      commonlx_drop_syntax(below(p, 2));
      break;
    case 33:
      end_statement(p, "DFHMSD");
      break;
    case 34:
      mapset_attributes[0] = first_char(below(p, 0));
      p->errflag = 0;
      break;
    case 35:
      mapset_attributes[1] = first_char(below(p, 0));
      p->errflag = 0;
      break;
    case 36:
    case 37:
    case 46:
    case 47:
    case 60:
    case 61:
      // These operands leave no value in the attributes; only the error flag is cleared, as after
      // the operands that do.
      p->errflag = 0;
      break;
    case 40:
    case 41:
      if (rule == 40) {
        take_start(p, below(p, 0));
        statement_label = nullptr;
      }
      memset(map_attributes, 0, sizeof map_attributes);
      // A map takes over the mapset's EXTATT unless rule 45 replaces it, so this must follow the
      // memset.
      map_attributes[4] = mapset_attributes[1];
      break;
    case 42:
      if (store) bms10st_map(db, statement_label, map_attributes);
      statement_label = nullptr;
      commonlx_drop_syntax(below(p, 2));
      break;
    case 43:
      end_statement(p, "DFHMDI");
      break;
    case 44:
      // For SIZE=(24,80) the lines, 24, lie two below the top and the columns, 80, one below.
      map_attributes[0] = byte_value(below(p, 2));
      map_attributes[1] = byte_value(below(p, 1));
      p->errflag = 0;
      break;
    case 45:
      map_attributes[4] = first_char(below(p, 0));
      p->errflag = 0;
      break;
    case 50:
    case 51:
      if (rule == 50) {
        take_start(p, below(p, 0));
        statement_label = nullptr;
      }
      // Clearing first keeps the previous field's operands out of this one; those not given stay
      // zero.
      memset(field_attributes, 0, sizeof field_attributes);
      break;
    case 52:
      if (store) bms10st_field(db, statement_label, field_attributes);
      statement_label = nullptr;
      commonlx_drop_syntax(below(p, 2));
      break;
    case 53:
      end_statement(p, "DFHMDF");
      break;
    case 54: {
      int16_t length = static_cast<int16_t>(atoi(below(p, 0) && below(p, 0)->text ? below(p, 0)->text : "0"));
      // Low byte first, as the record layout asks: a length of 300 is stored as 0x2C, 0x01.
      field_attributes[BMS_FIELD_LENGTH] = static_cast<uint8_t>(length & 0xFF);
      field_attributes[BMS_FIELD_LENGTH + 1] = static_cast<uint8_t>((length >> 8) & 0xFF);
      p->errflag = 0;
      break;
    }
    case 55:
      // The initial value goes at offset 0; the size passed ends its room at byte 80, ahead of
      // LENGTH at 82.
      if (store)
        bms10st_initial(db, below(p, 0), reinterpret_cast<char *>(field_attributes), BMS_INITIAL_SIZE);
      p->errflag = 0;
      break;
    case 56:
    case 57:
      // Finishes a hexadecimal value that is built over several calls: rule 62 passes neither
      // token nor finish, and rules 63 and 64 pass one token each.
      if (store) bms10st_hex_initial(db, nullptr, 1, reinterpret_cast<char *>(field_attributes), BMS_INITIAL_SIZE);
      p->errflag = 0;
      break;
    case 58:
      field_attributes[BMS_FIELD_POS] = byte_value(below(p, 2));
      field_attributes[BMS_FIELD_POS + 1] = byte_value(below(p, 1));
      p->errflag = 0;
      break;
    case 59:
      field_attributes[BMS_FIELD_POS] = byte_value(below(p, 0));
      field_attributes[BMS_FIELD_POS + 1] = 1;
      p->errflag = 0;
      break;
    case 62:
      if (store) bms10st_hex_initial(db, nullptr, 0, reinterpret_cast<char *>(field_attributes), BMS_INITIAL_SIZE);
      break;
    case 63:
    case 64:
      if (store) bms10st_hex_initial(db, below(p, 0), 0, reinterpret_cast<char *>(field_attributes), BMS_INITIAL_SIZE);
      break;
    default:
      break;
  }
  return 0;
}

// Both callbacks share the operand state of this file, so sources have to be loaded one after
// another.
int tevbms_main(int argc, char **argv) { return bms10st_run_loader(argc, argv, bms10st_file_start, p_bms10_action); }
