# cmake -DIN=<grammar.y> -DOUT=<copy.y> -P rule_actions.cmake
# Copies a grammar source, turning each action "{ N }" into "{ tev_rule(N); }" for a C parser.
file(READ ${IN} text)
string(REGEX REPLACE "{[ \t]*([0-9]+)[ \t]*}" "{ tev_rule(\\1); }" text "${text}")
file(WRITE ${OUT} "${text}")
