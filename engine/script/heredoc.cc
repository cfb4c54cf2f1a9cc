// Reading the here-document blocks of an operation line.
#include "engine/script/heredoc.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"

namespace {

// Finds here-document markers in an operation line, collects the blocks that follow it and stores
// the line with them as one OpLine record. ReadLocalInputScripts first cuts the whole line at its
// markers into a chain of LocalScript records, then read_blocks walks that chain in the same
// order, since the first block in the input belongs to the first marker. read_block recurses for
// "{" groups and %foreach blocks, so their lines land in nested lists. The chain is hung on the
// operation record last, after the blocks have been read.
bool printable(char c) { return std::isprint(static_cast<unsigned char>(c)) != 0; }

std::string ltrim(const std::string &s) {
  size_t k = 0;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
  return s.substr(k);
}

void unexpected_eof(GlobalSymTab *ctx) {
  _CRASH(ctx, 6, "%s", "Unexpected EOF encountered in command script");
}

// Reads block lines into list up to the end that closes it: the terminator (kind 0), a "}"
// line (group) or a "%endfor" line (%foreach block). Returns the terminator line for kind 0.
std::string read_block(GlobalSymTab *ctx, ScriptStream *in, VList *list, int join, bool three,
                       int kind) {
  for (;;) {
    char *raw = ReadLogicalLine(ctx, in, 1, 0, 0, join);
    if (raw == nullptr) {
      unexpected_eof(ctx);
      return std::string(three ? "<" : "<<");
    }
    std::string line = raw;
    mem_free(raw);
    std::string body = ltrim(line);
    // The terminator is looked for in line, not body, so it must start in the first column; "}"
    // and "%endfor" may be indented. Inside a group or %foreach block this test is off and a "<<"
    // line is plain text.
    if (kind == 0 && line.rfind(three ? "<" : "<<", 0) == 0) return line;
    if (kind == OP_GROUP && !body.empty() && body[0] == '}') return line;
    if (kind == OP_FOREACH && strncasecmp(body.c_str(), "%endfor", 7) == 0) return line;
    if (!body.empty() && body[0] == '{') {
      VList nested;
      vl_init(list->vf, &nested);
      read_block(ctx, in, &nested, join, three, OP_GROUP);
      AppendOpLine(list, "", OP_GROUP, &nested);
    } else if (strncasecmp(body.c_str(), "%foreach", 8) == 0) {
      VList nested;
      vl_init(list->vf, &nested);
      read_block(ctx, in, &nested, join, three, OP_FOREACH);
      AppendOpLine(list, body.c_str() + 8, OP_FOREACH, &nested);
    } else {
      AppendOpLine(list, line.c_str(), 0, nullptr);
    }
  }
}

void read_blocks(GlobalSymTab *ctx, ScriptStream *in, LocalScript *first);

}  // namespace

const char *FindLocalScriptMarker(const char *text) {
  for (const char *p = std::strchr(text, '<'); p != nullptr; p = std::strchr(p + 1, '<')) {
    if (static_cast<unsigned char>(p[1]) >= 0x80) return nullptr;
    char before = p > text ? p[-1] : 0;
    // The third byte tells the forms apart: "<<x" is a two-byte marker, while "<<<" falls through
    // and counts as "<c<" with '<' as c. A "$" before the marker turns it off.
    if (p[1] == '<' && p[2] != '<') {
      if (p > text && printable(before) && before != '$') return p;
      continue;
    }
    if (p[1] != 0 && printable(p[1]) && p[2] == '<' && before != '$') return p;
  }
  return nullptr;
}

void FreeLocalScripts(LocalScript *s) {
  while (s != nullptr) {
    LocalScript *next = s->next;
    mem_free(s->text);
    mem_free(s->name);
    mem_free(s->used);
    FreeOpList(&s->lines);
    mem_free(s);
    s = next;
  }
}

void ReadLocalInputScripts(GlobalSymTab *ctx, VList *ops, const char *line, const char *marker,
                           ScriptStream *in, uint32_t flags) {
  std::string command(line, static_cast<size_t>(marker - line));
  LocalScript *first = nullptr;
  LocalScript **link = &first;
  LocalScript *last = nullptr;
  const char *m = marker;
  while (m != nullptr) {
    bool three = !(m[1] == '<' && m[2] != '<');
    // The c of the first marker ends the command text. For "link <@<a.rsp /x <<b.txt" the command
    // becomes "link @", the first record gets name "a.rsp" and text " /x ", the second gets name
    // "b.txt" and empty text.
    if (three && last == nullptr) command.push_back(m[1]);
    const char *after = m + (three ? 3 : 2);
    const char *next_marker = FindLocalScriptMarker(after);
    std::string rest = next_marker != nullptr ? std::string(after, static_cast<size_t>(next_marker - after))
                                              : std::string(after);
    auto *rec = static_cast<LocalScript *>(mem_calloc(1, sizeof(LocalScript)));
    vl_init(&ctx->vmfile, &rec->lines);
    std::string r = ltrim(rest);
    size_t end = r.find_first_of(" \t");
    std::string name = r.substr(0, end);
    if (!name.empty()) rec->name = mem_strdup(name.c_str());
    std::string cont = end == std::string::npos ? std::string() : r.substr(end);
    // A later marker's c stands before that marker's file name, so it closes the text of the
    // record before it.
    if (next_marker != nullptr && next_marker[1] != '<') cont.push_back(next_marker[1]);
    rec->text = mem_strdup(cont.c_str());
    *link = rec;
    link = &rec->next;
    last = rec;
    rec->keep = three ? 3 : 0;  // the form, until the block is read
    m = next_marker;
  }
  try {
    read_blocks(ctx, in, first);
  } catch (...) {
    // The exit path has released the context and its swap file: only the records are left.
    for (LocalScript *rec = first; rec != nullptr;) {
      LocalScript *next = rec->next;
      mem_free(rec->text);
      mem_free(rec->name);
      mem_free(rec);
      rec = next;
    }
    throw;
  }
  AppendOpLine(ops, command.c_str(), flags | OP_SCRIPTS, nullptr);
  VListNode node{};
  void *data = vl_last(ops, &node);
  // The record is copied by its length, patched and written back whole, because the scripts
  // pointer is not among AppendOpLine's arguments. From here on the chain belongs to the record.
  std::string copy(static_cast<const char *>(data), node.len);
  reinterpret_cast<OpLine *>(copy.data())->scripts = first;
  vl_rewrite(ops, &node, copy.data());
  ctx->op_scripts_attached = true;
}

namespace {

void read_blocks(GlobalSymTab *ctx, ScriptStream *in, LocalScript *first) {
  for (LocalScript *rec = first; rec != nullptr; rec = rec->next) {
    bool three = rec->keep == 3;
    rec->keep = 0;
    std::string term = read_block(ctx, in, &rec->lines, three ? 0 : 1, three, 0);
    // For "<<keep >out" the tail is "keep >out": keep becomes 1 and " >out" is added to the
    // command text. The word must touch the terminator; after "<< keep" the tail starts with a
    // blank and is all text.
    std::string tail = term.substr(three ? 1 : 2);
    if (strncasecmp(tail.c_str(), "nokeep", 6) == 0) {
      rec->keep = 2;
      tail.erase(0, 6);
    } else if (strncasecmp(tail.c_str(), "keep", 4) == 0) {
      rec->keep = 1;
      tail.erase(0, 4);
    }
    if (!tail.empty()) {
      std::string t = std::string(rec->text) + tail;
      mem_free(rec->text);
      rec->text = mem_strdup(t.c_str());
    }
  }
}

}  // namespace
