/*
 * Wraps descriptor 1 in a stdio stream and writes a line.
 */
#include <cstdio>
void loud() { std::fputs("x\n", fdopen(1, "w")); }
