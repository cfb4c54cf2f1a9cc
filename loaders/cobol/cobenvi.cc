// ENVIRONMENT DIVISION grammar actions (envi32): the division's headers, paragraphs and SELECT
// entries as statements, the names SPECIAL-NAMES declares, the SELECT file names and WITH
// DEBUGGING MODE.
#include "cob232lx.h"
#include "cobact.h"
#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "envi32_stamp.h"
#include "repository/loader.h"

namespace {

// Statement kinds of the division.
enum : int16_t {
  kConfigurationH = 9, kEnviH = 22, kFileControlH = 30, kIoControl = 38, kIoControlH = 39, kIoSectionH = 40,
  kObjectComputer = 46, kSelect = 66, kSourceComputer = 70, kSpecialNames = 71,
};

int16_t paragraph = 0;  // a header or paragraph has begun whose statement is not yet stored

void store_and_clear() {
  cobolst1_store_statement();
  paragraph = 0;
}

}  // namespace

void cobnest::envi_reset() { paragraph = 0; }

int16_t p_envi32_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, envi32_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  switch (rule) {
    case 1:
      cobolst1_store_statement();
      cobolst1_set_kind(K_NOTHING);
      break;
    case 2:
      // The first token after the division is read again by the main grammar.
      p->errflag = 0;
      paragraph = 0;
      cobnest::back_to_token(p, false);
      cobnest::pop("envi32");
      break;
    case 3: case 5: case 8: case 10: case 13: case 15: case 21: case 24: case 30: case 83:
      store_and_clear();
      break;
    case 4:
      cobolst1_set_kind(kEnviH);
      paragraph = 1;
      p->errflag = 0;
      break;
    case 6: case 9: case 11: case 14: case 16: {
      static const int16_t kinds[] = {kConfigurationH, kIoSectionH, kFileControlH, kIoControlH, kIoControl};
      static const int16_t rules[] = {6, 9, 11, 14, 16};
      for (int i = 0; i < 5; ++i)
        if (rules[i] == rule) cobolst1_set_kind(kinds[i]);
      paragraph = 1;
      break;
    }
    case 17:
      if (paragraph) cobolst1_store_statement();
      cobolst1_set_kind(K_UNKNOWN);
      paragraph = 0;
      break;
    case 22: case 25: case 31: case 84:
      p->errflag = 0;
      cobolst1_set_kind(rule == 22 ? kSourceComputer : rule == 25 ? kObjectComputer : rule == 31 ? kSpecialNames
                                                                                                 : kSelect);
      break;
    case 23: case 26: case 32: case 86:
      // The paragraph's token list stays: token records live until the end of the source.
      paragraph = 1;
      break;
    case 73: case 336:
      if (!syntax_only) cobnest::mnemonic_name(cob_below(p, 0));
      break;
    case 85:
      cobnest::select_file(cob_below(p, 0));
      break;
    case 87:
      // SELECT without a file name: the store reports it.
      cobnest::select_file(nullptr);
      break;
    case 103: {
      KP_SYMBOL *t = cob_below(p, 0);
      cobolst1_ignore_clause(t ? t->code : 0, t ? t->code2 : 0);
      break;
    }
    case 99: case 106: case 109: case 111: case 114: case 116: case 118: case 120: case 122: case 124: case 126:
    case 132:
      p->errflag = 0;
      break;
    case 134: case 136: case 139:
      // A bad clause or entry: the error production consumed no token, so recovery goes on
      // (discarding what does not fit) rather than meeting the same token again.
      break;
    case 348:
      cob232lx_debugging = 1;
      break;
    default:
      break;
  }
  return 0;
}
