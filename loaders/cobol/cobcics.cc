// EXEC CICS grammar actions (cics10): the command's kind text, its operands handed to the
// reference analysis with the roles and classes the command implies, the maps of SEND MAP and
// RECEIVE MAP, the labels of HANDLE commands for the flow analysis, and the pop after END-EXEC.
#include "cobcics.h"

#include "cics10_stamp.h"
#include "cob232lx.h"
#include "cobact.h"
#include "cobfiles.h"
#include "cobflow.h"
#include "cobnames.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "repository/loader.h"

// Turns the reductions of an EXEC CICS command into calls on the statement, reference, map and
// flow stores. A block opens by setting the lexer's EXEC and CICS bits and resetting the RETURN
// flag and the option class; command rules then set a kind code from 1 to 60, option rules pass on
// operands found at fixed depths of the value stack, and the closing rule clears the bits and pops
// the grammar. Small wrappers make the calls, and several of them report to cob_store_hook first.
// The marker declared here is set by HANDLE labels and cleared by the main grammar.
int16_t cics_handle_label = 0;

namespace {

enum : int16_t { kHandleLabel = 806, kScopeXctl = 909, kScopeReturn = 910 };

int16_t return_flag = 0;                  // inside a RETURN command
// Holds from one option to the next until rule 594 or 595 sets it again; a new block starts with
// OC_IDENTIFIER.
int16_t pending_class = OC_IDENTIFIER;    // class of the next generic option's argument

void watch(const char *entry, KP_SYMBOL *token, int a, int b = 0) {
  // Does nothing while no hook is set. Callers report before they store, so a listener sees the
  // calls in the order they are made.
  if (cob_store_hook) cob_store_hook(entry, token, a, b);
}

void kind(int16_t code) {
  // A syntax-only run leaves before the report, so the hook sees no kind code either.
  if (syntax_only) return;
  watch("cics_kind", nullptr, code);
  cobolst1_set_cics_kind(code);
}

void reference(KP_SYMBOL *operand, int16_t role, int16_t operand_class) {
  if (!syntax_only) cobnest::reference(operand, role, operand_class);
}

void map_operand(KP_SYMBOL *operand, int16_t code) {
  if (syntax_only) return;
  watch("map_operand", operand, code);
  cobolst1_map_operand(operand, code);
}

void map_reference(int16_t operation) {
  if (syntax_only) return;
  watch("map_reference", nullptr, operation);
  cobolst2_map_reference(operation);
}

void scope(int16_t event) {
  // Neither this nor handle_label tests syntax_only: both report and call the flow analysis in
  // syntax runs too.
  watch("scope", nullptr, event);
  parasect_scope(event, 0, 0);
}

// A HANDLE label: the statement becomes a flow statement of the procedure division.
void handle_label(KP_SYMBOL *label, int16_t type) {
  if (!label) return;
  // Nothing in this grammar clears the marker again; the main grammar does so when it pushes
  // cics10 for the next block.
  cics_handle_label = kHandleLabel;
  watch("flow", label, kHandleLabel, type);
  parasect_flow(kHandleLabel, label, type);
}

// The qualified text of `from` given to `to`.
void qualify_onto(KP_SYMBOL *from, KP_SYMBOL *to) {
  if (syntax_only || !from || !to) return;
  cobnest::qualify(from, 1);
  cobnest::set_qualified(to);
}

}  // namespace

int16_t p_cics10_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, cics10_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  // Both are null when the rule has too few symbols, so the cases below depend on the rule lengths
  // in the grammar table.
  KP_SYMBOL *top = cob_below(p, 0);
  KP_SYMBOL *below = cob_below(p, 1);
  // Rules 3 to 37 give codes 1 to 35; rule 5, for example, gives 3.
  if (rule >= 3 && rule <= 37) {
    kind(static_cast<int16_t>(rule - 2));
    return 0;
  }
  // Rules 51 to 63 give codes 47 to 59. Codes 36 to 46 and 60 are set one by one in the switch, as
  // their distance from the rule number varies: rule 40 gives 38, but rule 44 gives 41.
  if (rule >= 51 && rule <= 63) {
    kind(static_cast<int16_t>(rule - 4));
    return 0;
  }
  switch (rule) {
    case 1:
      cob232lx_mode |= LXM_EXEC | LXM_CICS;
      return_flag = 0;
      pending_class = OC_IDENTIFIER;
      break;
    case 2:
      p->errflag = 0;
      cob232lx_mode &= ~(LXM_EXEC | LXM_CICS);
      return_flag = 0;
      cobnest::pop("cics10");
      break;
    case 38:
      kind(36);
      cobnest::back_to_token(p, true);
      break;
    case 49:
      cobnest::back_to_token(p, true);
      break;
    case 39: map_reference(MAP_RECEIVE); break;
    case 40: kind(38); break;
    case 41: kind(39); break;
    case 42: kind(40); break;
    case 43:
      return_flag = 1;
      scope(kScopeReturn);
      break;
    case 44:
      return_flag = 0;
      kind(41);
      break;
    case 45: kind(42); break;
    case 46: kind(43); break;
    case 47: kind(45); break;
    case 48: kind(44); break;
    case 50:
      map_reference(MAP_SEND);
      kind(46);
      break;
    case 64: scope(kScopeXctl); break;
    case 65: kind(60); break;
    // An unknown command gets its kind from the general setter, so no cics_kind call is reported
    // for it.
    case 67: cobolst1_set_kind(K_UNKNOWN); break;
    // Replaces the plain RECEIVE code, 36, which has been set by then.
    case 250: case 251: kind(37); break;
    case 92: case 276: case 392: reference(top, ROLE_UPDATES, OC_FILE); break;
    case 125: case 256: case 385: reference(top, ROLE_REFERENCES, OC_FILE); break;
    case 206: case 219: case 370: reference(top, ROLE_READS, OC_FILE); break;
    case 272: reference(top, ROLE_RETURNS, OC_TRANSACTION); break;
    case 154: reference(below, ROLE_LINKS_QUIET, OC_PROGRAM); break;
    case 192: reference(below, ROLE_LINKS, OC_PROGRAM); break;
    case 415: reference(below, ROLE_TRANSFERS, OC_PROGRAM); break;
    // Type 0 goes with the first label and 1 with a later one: NOTFND(L1) ERROR(L2) gives 0 for L1
    // and 1 for L2.
    case 155: case 161: case 797: handle_label(below, 0); break;
    case 163: case 793: handle_label(below, 1); break;
    case 253: case 426:
      reference(below, ROLE_REFERENCES, OC_IDENTIFIER);
      map_operand(below, MAP_DATA);
      break;
    case 427:
      reference(below, ROLE_MODIFIES, OC_IDENTIFIER);
      map_operand(below, MAP_DATA);
      break;
    case 425: reference(below, ROLE_REFERENCES, OC_IDENTIFIER); break;
    case 431: map_operand(below, MAP_MAP); break;
    case 432: map_operand(below, MAP_MAPSET); break;
    case 445: case 448: reference(top, ROLE_REFERENCES, OC_IDENTIFIER); break;
    case 446: reference(top, ROLE_REFERENCES, OC_NUMBER); break;
    case 447: reference(top, ROLE_REFERENCES, OC_LITERAL); break;
    // The rule has the shape OPTION(argument), so the argument is one below the closing
    // parenthesis and the option word three below it.
    case 444:
      if (syntax_only) break;
      if (return_flag) {
        // Inside RETURN the option's argument is qualified by its option word, not analysed.
        cobnest::qualify(below, 1);
        cobnest::qualify(cob_below(p, 3), 0);
        cobnest::set_qualified(below);
      } else {
        reference(below, ROLE_REFERENCES, pending_class);
      }
      break;
    case 422: qualify_onto(cob_below(p, 2), cob_below(p, 4)); break;
    case 434: qualify_onto(below, cob_below(p, 3)); break;
    // Qualified text is built over several reductions: rule 451 passes 1, rule 455 passes 0, and
    // rule 452 gives the result to the entry two below the top.
    case 451: if (!syntax_only) cobnest::qualify(top, 1); break;
    case 455: if (!syntax_only) cobnest::qualify(top, 0); break;
    case 452: if (!syntax_only) cobnest::set_qualified(cob_below(p, 2)); break;
    case 594: pending_class = OC_IDENTIFIER; break;
    case 595: pending_class = OC_NUMBER; break;
    default: break;
  }
  return 0;
}
