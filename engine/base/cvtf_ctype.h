// Character classes that the formatting engine and the number readers take from the live
// character table: white space and double-byte lead bytes.
#ifndef TEV_ENGINE_BASE_CVTF_CTYPE_H
#define TEV_ENGINE_BASE_CVTF_CTYPE_H

int cvtf_is_space(unsigned char c);
int cvtf_is_lead_byte(unsigned char c);

#endif
