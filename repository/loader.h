// Option values and run state of a loader run: plain program-wide variables.
//
// The loader driver fills the options from the command line once, before the first source. The
// run-state variables are how the driver, the lexer support, the construct store and the loaders'
// own lexers and grammar actions reach the current parser, input stream, newest token and source
// directory. loader_parser is the cell kp_parse works on: grammar actions push and pop nested
// parsers by rewriting it.
#pragma once
#include <cstdint>

#include "runtime/kpinput.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"

// LoaderOptions.
extern char file_type[257];     // -TYPE value (at most 256 characters); empty when not given
extern char *repository;        // -REPOS (zone copy), else ZTR's value (in place), else "ZTR" (zone copy)
extern char *owner;             // -USER (zone copy); null when not given
extern int16_t syntax_only;     // -SYNTAX: parse only, the repository is not touched
extern int16_t flag_k;          // -K; read by no part of the system
extern char *program_name;      // base name of the program, the main parser's grammar name

// Run state.
extern KP_PIB *loader_parser;          // current (innermost) parser
extern KP_INPUT *loader_input;         // current (innermost) input stream
extern KP_SYMBOL *loader_last_token;   // newest token the lexer delivered; null before the first
extern char loader_source_dir[256];    // directory part of the source name, separator included
extern char loader_source_name[256];   // name of the source the driver is loading; empty between sources
