// Wildcard matching and null-safe string compares of the workbench runtime library.
//
// A double-byte character is a lead byte in 0x81-0x9F or 0xE0-0xFC followed by one more byte; every
// helper that walks a text treats such a pair as one character.
#pragma once
#include <cstdint>

// 1 when text matches pattern ('*' any run of bytes, '?' one byte, '\' makes the next character
// literal); 0 when not; -1 when not and the pattern's leading literal sorts before the text. A null
// pattern gives -1, a null text 0. The compiled form of the last pattern is cached.
int16_t kp_match(const char *text, const char *pattern, int16_t case_sensitive);

// Compares: -2 when either text is null, else -1, 0 or 1 by unsigned byte order. The i-forms compare
// upper-cased copies.
int16_t kp_strcmp(const char *a, const char *b);
int16_t kp_stricmp(const char *a, const char *b);
int16_t kp_stricmp2(const char *a, const char *b);
int16_t kp_strncmp(const char *a, const char *b, uint16_t n);
int16_t kp_strnicmp(const char *a, const char *b, uint16_t n);

// Case conversion in place of single-byte letters; returns the text (null for null).
char *kp_strupr(char *text);
char *kp_strlwr(char *text);

// First occurrence of lit in text that does not begin at the second byte of a double-byte character,
// or null (also when either is null). Like strstr, the result points into text.
char *kp_strstr(const char *text, const char *lit);

// 1 when pos is at the first byte of a character of text, else 0; 0 for a null text or a negative pos.
// The walk stops at the text's end, so a pos beyond it reports the state there.
int16_t kp_isleadpos(const char *text, int16_t pos);
