// REPORT SECTION grammar actions (rept32): the section header, report descriptions and report
// groups as statements, and the data names and numbers of report clauses handed to the
// reference analysis.
#include "cob232lx.h"
#include "cobact.h"
#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "rept32_stamp.h"
#include "repository/commonlx.h"
#include "repository/loader.h"

namespace {

// Statement kinds of the section.
enum : int16_t { kReportDesc = 88, kFd = 89, kReportH = 90 };

int16_t description = 0;  // a header or description has begun whose statement is not yet stored

}  // namespace

void cobnest::rept_reset() { description = 0; }

int16_t p_rept32_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, rept32_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  KP_SYMBOL *top = cob_below(p, 0);
  switch (rule) {
    case 1:
      cobolst1_store_statement();
      cobolst1_set_kind(K_NOTHING);
      break;
    case 2:
      // The tokens read after the mark (the next part's first) are read again by data32.
      p->errflag = 0;
      description = 0;
      cobnest::back_to_mark(p, true);
      cobnest::pop("rept32");
      break;
    case 3: case 7: case 15:
      cobolst1_store_statement();
      description = 0;
      break;
    case 4:
      description = 1;
      cobolst1_set_kind(kReportH);
      break;
    case 8: case 16:
      p->errflag = 0;
      cobolst1_set_kind(rule == 8 ? kFd : kReportDesc);
      break;
    case 9: case 17:
      description = 1;
      break;
    case 10: case 18:
      if (description) cobolst1_store_statement();
      cobolst1_set_kind(K_UNKNOWN);
      description = 0;
      break;
    case 58:
      cob232lx_mode |= LXM_REPORT;
      if (!syntax_only) cobnest::reference(top, 2, 182);
      cob232lx_mode &= ~LXM_REPORT;
      break;
    case 83:
      if (!syntax_only) cobnest::plain_reference(top, 182);
      break;
    case 84: case 90:
      if (!syntax_only) cobnest::plain_reference(top, 181);
      break;
    case 115: case 119:
      cobnest::qualify(top, rule == 115 ? 1 : 0);
      break;
    case 116:
      cobnest::set_qualified(cob_below(p, 2));
      break;
    case 146:
      p->errflag = 0;
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    case 31: case 33: case 36: case 38: case 40: case 55: case 57: case 60: case 62:
      p->errflag = 0;
      break;
    default:
      break;
  }
  return 0;
}
