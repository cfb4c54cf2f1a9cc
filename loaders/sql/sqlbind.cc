// The SQL core's binding to its host loader (see sqlbind.h).
#include "sqlbind.h"

#include "repository/loader.h"
#include "sqlst.h"

namespace {

// With no members set, it sends each dispatcher below to the core's own routine or its default.
const SqlBinding kEmpty{};
const SqlBinding *current = &kEmpty;

}  // namespace

const SqlBinding *sqlbind() { return current; }

// The pointer is kept, not the contents, so a binding has to outlive its use; a local object would
// leave current dangling after its function returns.
void sqlbind_set(const SqlBinding *binding) { current = binding ? binding : &kEmpty; }

uint32_t sqlbind_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                               KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                               int32_t line_start) {
  // The choice is made at each call, so a binding installed between two comments already applies
  // to the second.
  auto f = current->store_comment ? current->store_comment : sqlst_store_comment;
  return f(type, text, length, constructs, lines, line, column, start, end, line_start);
}

uint32_t sqlbind_mark_host_variable(const char *name, int16_t first) {
  return current->mark_host_variable ? current->mark_host_variable(name, first)
                                     : sqlst_mark_host_variable(name, first);
}

int16_t sqlbind_column_reference(DB_TYPE *role, KP_SYMBOL *token) {
  return current->column_reference ? current->column_reference(role, token) : sqlst_column_reference(role, token);
}

int16_t sqlbind_relate_to_program(uint32_t record, DB_TYPE *role) {
  return current->relate_to_program ? current->relate_to_program(record, role)
                                    : sqlst_relate_to_program(record, role);
}

// A host's own flag wins even in a syntax-only run; syntax_only is consulted just when the binding
// has no storing member.
int16_t sqlbind_storing() { return current->storing ? current->storing() : (syntax_only ? 0 : 1); }
