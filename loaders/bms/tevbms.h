// tevbms, the BMS map loader: per-file start, grammar action routine and the program's body.
#pragma once
#include <cstdint>

int16_t bms10st_file_start(const char *name);
int16_t p_bms10_action(void *parser, int16_t rule);
int tevbms_main(int argc, char **argv);
