// Table-driven parse loop over in-memory tables, for the generator's tests.
#include "gg_driver.h"

// The stack holds states only, no values. Each turn pushes the state and then shifts, accepts,
// handles an error or reduces. A lookahead is read only when the tables ask for one, which
// rules_at_read makes visible. Reaching KP_PDF_MAXDEPTH states ends the run with overflow and ret
// 1.
GgRunResult gg_drive(const KpPdfTables &t, const std::vector<int> &tokens) {
  const auto &exca = t.tables[KP_EXCA], &act = t.tables[KP_ACT], &pact = t.tables[KP_PACT],
             &pgo = t.tables[KP_PGO], &r1 = t.tables[KP_R1], &r2 = t.tables[KP_R2], &chk = t.tables[KP_CHK],
             &def = t.tables[KP_DEF];
  const int last = t.last;
  GgRunResult res;
  size_t pos = 0;
  auto lex = [&]() {
    res.rules_at_read.push_back(static_cast<int>(res.rules.size()));
    return pos < tokens.size() ? tokens[pos++] : (pos++, 0);
  };
  std::vector<int> stack;
  int state = 0, token = -1, errflag = 0;
  for (;;) {
    // push
    if (stack.size() >= static_cast<size_t>(KP_PDF_MAXDEPTH)) {
      res.overflow = true;
      res.ret = 1;
      return res;
    }
    stack.push_back(state);
  decide:
    int n = pact[state];
    if (n > KP_PDF_FLAG) {
      if (token < 0) token = lex();
      n += token;
      // The rows share act, so chk has to confirm that the target state is entered by this token.
      if (n >= 0 && n < last && chk[act[n]] == token) {
        token = -1;
        state = act[n];
        if (errflag > 0) errflag--;
        continue;
      }
    }
    n = def[state];
    if (n == KP_PDF_DEF_EXCA) {
      if (token < 0) token = lex();
      size_t i = 0;
      while (!(exca[i] == -1 && exca[i + 1] == state)) i += 2;
      // Token and action pairs follow the group's head; a negative token ends them and carries the
      // default action.
      for (i += 2; exca[i] >= 0 && exca[i] != token; i += 2) {
      }
      n = exca[i + 1];
      if (n < 0) return res;  // accept
    }
    if (n == 0) {
      if (errflag == 0) {
        if (res.nerrs == 0) res.first_error_at = static_cast<int>(pos);
        res.nerrs++;
      }
      if (errflag < 3) {
        errflag = 3;
        for (;;) {
          if (stack.empty()) {
            res.ret = 1;
            return res;
          }
          int s = stack.back();
          int i = pact[s] + KP_PDF_ERRTOKEN;
          if (i >= 0 && i < last && chk[act[i]] == KP_PDF_ERRTOKEN) {
            state = act[i];
            break;
          }
          stack.pop_back();
        }
        continue;
      }
      // No token was shifted since the last error, so this one is discarded; at the end of input
      // nothing is left to discard.
      if (token == 0) {
        res.ret = 1;
        return res;
      }
      token = -1;
      goto decide;
    }
    // reduce by n
    res.rules.push_back(n);
    // With a rule of length 3 and five states stacked, two remain and the top one selects the
    // goto.
    stack.resize(stack.size() - r2[n]);
    const int a = r1[n];
    const int j = pgo[a] + stack.back() + 1;
    state = j < last && chk[act[j]] == -a ? act[j] : act[pgo[a]];
  }
}
