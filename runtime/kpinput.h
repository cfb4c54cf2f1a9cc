// Source input streams of the workbench runtime library.
//
// The loaders' lexers read source files through KP_INPUT streams: buffered byte reading with a
// push-back stack, expansion of TAB characters to the column layout of mainframe sources, a byte
// offset that lets a lexer come back to a saved position, and nesting, so that a copybook can be
// read in the middle of a program and the including file resumed afterwards.
//
// Bytes come back as they are in the file (a CR before LF included); the lexers decide what a
// line end is. Streams and their state live in zone memory (kpmem.h).
#pragma once
#include <cstdint>
#include <cstdio>

// A position in a stream. The lexer keeps column and line; the stream functions keep curchar
// and offset and read column to expand a TAB.
struct KP_INPOS {
  int16_t curchar;  // value the last kp_getc returned (-1 after the end of file)
  int16_t column;   // column of the last character taken (0 at a line start)
  int32_t line;     // line counter
  int32_t lexdata;  // the lexer's own; never touched by the stream functions
  int32_t offset;   // file bytes consumed; push-backs lower it, TAB padding does not count
};

struct KP_INSTATE;

// A stream: its current position first, then the position the lexer saved for kp_seek.
struct KP_INPUT : KP_INPOS {
  KP_INPOS saved;
  char *name;          // zone copy of the file name
  KP_INSTATE *state;
};

constexpr uint16_t KP_INMAGIC = 0x8E31;
constexpr int KP_INBUFSIZE = 1024;
constexpr int KP_INPUSHMAX = 88;

// The stream's private state. A stream whose state lacks the magic value is a bad stream.
struct KP_INSTATE {
  uint16_t magic;
  FILE *fp;                       // opened for binary reading
  unsigned char *cursor;          // next byte of buf
  uint16_t left;                  // bytes of buf not yet taken
  unsigned char buf[KP_INBUFSIZE];
  int16_t push[KP_INPUSHMAX];     // push-back stack, top at push[npush - 1]
  uint16_t npush;
  uint16_t flag;                  // given at open, otherwise unused
  KP_INPUT *inner;                // nested stream, none when innermost
  KP_INPUT *outer;                // including stream, none for the outermost
};

// Opens name for binary reading, nested under outer when given. None when the name is missing,
// outer is given but bad, or the file cannot be opened.
KP_INPUT *kp_open(KP_INPUT *outer, const char *name, uint16_t flag);

// Closes the stream and frees it; returns its outer stream (none for the outermost or a bad one).
KP_INPUT *kp_close(KP_INPUT *in);

// Next character 0-255, -1 at the end of the file, -2 for a bad stream.
int kp_getc(KP_INPUT *in);

// Pushes value back (taken again as its low 8 bits) and lowers offset; returns value, or -2 for
// a bad stream or a full push-back stack.
int kp_ungetc(int value, KP_INPUT *in);

// Goes back to a saved position so that the next kp_getc returns again the character that was
// current then. 0 on success; 1 for a missing position or a bad stream; else the failure of
// repositioning the file.
int kp_seek(KP_INPUT *in, const KP_INPOS *pos);

// The stream's offset, or -1 for a bad stream.
int32_t kp_tell(KP_INPUT *in);
