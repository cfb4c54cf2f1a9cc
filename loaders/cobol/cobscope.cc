// The scope recorder: a stack of the open conditional scopes of the sentence being stored.
#include <cstdlib>

#include "cobflow.h"
#include "cobflow_int.h"
#include "cobolst1.h"
#include "repository/commonst.h"
#include "repository/velt.h"

// Tracks which IF, ELSE, EVALUATE, WHEN and phrase scopes are open, records the statement at which
// a scope ends, and works out whether control can run past it. The caller first notes the kind of
// the coming statement with parasect_note_scope, may ask for its depth, then sends
// SCOPE_EV_STORED, which pushes or closes nodes. A transfer marks the innermost branch as
// terminating, and the end of the sentence closes whatever is left. This path state is saved in
// nodes as they open and put back as they close.
PathState flow_path;

namespace {

struct ScopeNode {
  uint32_t opener;   // statement construct that opened the scope
  ScopeNode *next;   // towards the outermost scope
  int8_t closed;     // an IF whose ELSE has been seen (stays under its ELSE, no longer counted)
  int8_t terminates; // the branch ends with an unconditional transfer
  int16_t kind;
  int8_t saved_ended;  // the path-ended flag when the node was opened
};

ScopeNode *top = nullptr;
// Counts the open nodes, so it is lower than the stack's length while a closed IF lies under its
// ELSE.
int16_t depth = 0;
// Kind of the statement about to be stored; 0 means it does not affect scopes.
int16_t pending_kind = 0;

// Scopes of other kinds are closed implicitly when an IF or a terminator follows them.
bool structural(const ScopeNode *n) {
  return n->kind == SCOPE_IF || n->kind == SCOPE_ELSE || n->kind == SCOPE_EVALUATE || n->kind == SCOPE_WHEN;
}

void relate_end(uint32_t opener, uint32_t statement) {
  commonst_relate_once(cob.db, ConstructModel.scopeEndsAt, opener, statement);
}

void set_ended(int8_t v) { flow_path.ended = flow_path.prev_ended = v; }

// How the path state follows a closed node.
enum Restore { kFromNewTop, kFromOwn, kUnchanged };

// Closes the top node at the statement: relates it, takes it off and frees it.
void close_top(uint32_t at, Restore restore) {
  ScopeNode *n = top;
  relate_end(n->opener, at);
  top = n->next;
  --depth;
  if (restore == kFromNewTop)
    set_ended(top ? top->saved_ended : 0);
  else if (restore == kFromOwn)
    set_ended(n->saved_ended);
  // Freed last, because kFromOwn still reads the node's saved flag.
  free(n);
}

// Takes an ELSE and its closed IF below it off the stack; 1 when both branches terminate.
bool drop_else_pair() {
  ScopeNode *e = top;
  ScopeNode *i = e->next;
  bool both = e->terminates != 0;
  top = e->next;
  free(e);
  // One decrement covers both nodes, since the IF was uncounted when its ELSE arrived. Callers
  // must relate the ELSE's end beforehand.
  --depth;
  if (i && i->kind == SCOPE_IF && i->closed) {
    both = both && i->terminates;
    top = i->next;
    free(i);
  } else {
    both = false;
  }
  return both;
}

// Applies a stored statement to the stack. The end of a scope is related to the previous
// statement, the last one inside it. A new node is counted at once, so a case that discards it
// must lower depth again.
void stored(uint32_t s, uint32_t previous, int16_t k) {
  ScopeNode *node = nullptr;
  if (k != SCOPE_END_IF && k != SCOPE_END_EVALUATE) {
    node = static_cast<ScopeNode *>(calloc(1, sizeof(ScopeNode)));
    if (!node) return;
    node->opener = s;
    node->kind = k;
    ++depth;
  }
  auto push = [&](ScopeNode *n) {
    n->next = top;
    top = n;
  };
  // With nothing open, a statement of any kind but the two END kinds becomes the outermost scope.
  if (!top) {
    if (node) {
      node->saved_ended = flow_path.ended;
      push(node);
    }
    return;
  }
  switch (k) {
    case SCOPE_IF:
      node->saved_ended = flow_path.ended;
      if (!structural(top)) close_top(previous, kUnchanged);
      push(node);
      break;
    // Unwinds to the nearest IF without an ELSE. In IF a, IF b, ELSE, ELSE, the second ELSE first
    // drops the finished inner pair, then closes IF a and takes its place, leaving depth at 1. The
    // path flag returns to its value before the IF, as the new branch starts from there.
    case SCOPE_ELSE:
      while (top) {
        if (top->kind == SCOPE_IF && !top->closed) {
          node->saved_ended = top->saved_ended;
          set_ended(top->saved_ended);
          relate_end(top->opener, previous);
          top->closed = 1;
          --depth;
          push(node);
          node = nullptr;
          break;
        }
        if (top->kind == SCOPE_ELSE) {
          relate_end(top->opener, previous);
          bool both = drop_else_pair();
          // An inner IF whose branches both terminate makes the enclosing IF's branch terminate
          // too.
          if (both && top && top->kind == SCOPE_IF) top->terminates = 1;
          set_ended(top ? top->saved_ended : 0);
          continue;
        }
        close_top(previous, kFromNewTop);
      }
      if (node) {  // no IF: dropped, uncounted
        free(node);
        --depth;
      }
      break;
    case SCOPE_END_IF:
      while (top) {
        if (top->kind == SCOPE_IF && !top->closed) {
          // Without an ELSE the condition may be false, so the path goes on as it was before the
          // IF.
          close_top(previous, kFromOwn);
          break;
        }
        if (top->kind == SCOPE_ELSE) {
          relate_end(top->opener, previous);
          ScopeNode *i = top->next;
          // Read before drop_else_pair, which frees both nodes.
          int8_t saved = i && i->kind == SCOPE_IF ? i->saved_ended : top->saved_ended;
          bool both = drop_else_pair();
          set_ended(saved);
          if (both) {
            if (top && top->kind == SCOPE_IF) top->terminates = 1;
            flow_ending(SCOPE_EV_IF_ENDS);
          }
          break;
        }
        close_top(previous, kFromNewTop);
      }
      break;
    case SCOPE_END_EVALUATE:
      while (top) {
        if (top->kind == SCOPE_EVALUATE) {
          close_top(previous, kFromOwn);
          break;
        }
        close_top(previous, kFromNewTop);
      }
      break;
    case SCOPE_TERMINATOR:
      if (!structural(top)) close_top(previous, kFromOwn);
      free(node);  // pushed only onto an empty stack
      --depth;
      break;
    case SCOPE_WHEN:
      while (top && top->kind == SCOPE_PHRASE) close_top(previous, kFromNewTop);
      // Closes the preceding WHEN, so that the branches are siblings and do not nest.
      if (top && top->kind == SCOPE_WHEN) close_top(previous, kFromOwn);
      push(node);
      break;
    default:
      push(node);
      break;
  }
}

// Closes the stack from the inside out, passing the terminating mark outwards. An IF passes it on
// if its ELSE terminates as well: IF a GO TO x ELSE GO TO y ends the path, but IF a GO TO x alone
// does not, and that stops the evaluation.
void end_of_sentence(uint32_t s) {
  bool evaluating = true, saw_else = false, else_terminates = false, if_ends = false;
  while (top) {
    ScopeNode *n = top;
    if (!n->closed) relate_end(n->opener, s);
    if (evaluating) {
      if (n->kind == SCOPE_ELSE) {
        saw_else = true;
        else_terminates = n->terminates != 0;
      } else if (n->kind == SCOPE_IF) {
        if (n->terminates && saw_else && else_terminates) {
          if (n->next)
            n->next->terminates = 1;
          else
            if_ends = true;
        } else {
          evaluating = false;
          if (n->next) n->next->terminates = 0;
        }
        saw_else = else_terminates = false;
      } else if (n->next) {
        n->next->terminates = n->terminates;
      }
    }
    flow_path.ended = n->saved_ended;
    top = n->next;
    free(n);
  }
  depth = 0;
  // Reported after the loop, which would otherwise overwrite the path flag with the saved ones.
  if (if_ends) flow_ending(SCOPE_EV_IF_ENDS);
}

// Gives the depth at which the pending statement will stand, without changing the stack. For IF a,
// IF b, ELSE, ELSE, depth is 2 before the last ELSE; replacing IF a takes off 1 and the finished
// inner pair another, giving 0, the level of IF a.
int16_t depth_of_next() {
  if (!top) return depth;
  if (pending_kind == SCOPE_ELSE) {
    int16_t d = depth - 1;
    const ScopeNode *n = top;
    while (n) {
      if (n->kind == SCOPE_ELSE && n->next && n->next->kind == SCOPE_IF && n->next->closed) {
        --d;
        n = n->next->next;
        continue;
      }
      if (n->kind == SCOPE_IF) break;
      n = n->next;
    }
    return d;
  }
  if (pending_kind == SCOPE_WHEN && top->kind == SCOPE_WHEN) return depth - 1;
  return depth;
}

}  // namespace

// Discards open scopes without relating their ends; the pending kind is kept.
void scope_reset() {
  while (top) {
    ScopeNode *n = top->next;
    free(top);
    top = n;
  }
  depth = 0;
  flow_path = PathState();
}

int16_t scope_pending_kind() { return pending_kind; }

void parasect_note_scope(int16_t kind) { pending_kind = kind; }

int16_t parasect_scope(int16_t event, uint32_t construct, uint32_t previous) {
  if (flow_guarded()) return 0;
  switch (event) {
    case SCOPE_EV_RESET:
      scope_reset();
      return 1;
    case SCOPE_EV_STORED:
      if (pending_kind) stored(construct, previous, pending_kind);
      return 1;
    case SCOPE_EV_SENTENCE:
      end_of_sentence(construct);
      return 1;
    case SCOPE_EV_GOTO:
    case SCOPE_EV_GOBACK:
    case SCOPE_EV_STOP:
    case SCOPE_EV_IF_ENDS:
    case SCOPE_EV_TRANSFER:
    case SCOPE_EV_XCTL:
    case SCOPE_EV_RETURN:
      // Inside a scope the transfer ends just that branch; outside, it is passed to flow_ending as
      // the end of the path.
      if (top) {
        top->terminates = 1;
        flow_path.ended = 1;
      } else {
        flow_ending(event);
      }
      return 1;
    case SCOPE_EV_DEPTH:
      return depth_of_next();
    case SCOPE_EV_OPEN:
      return top ? 1 : 0;
    default:
      return 1;
  }
}

int16_t parasect_depth() {
  if (flow_guarded()) return 0;
  return pending_kind ? depth_of_next() : depth;
}
