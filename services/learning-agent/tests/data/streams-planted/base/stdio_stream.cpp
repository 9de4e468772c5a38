/*
 * Writes a line to standard error through the stdio stream object.
 */
#include <cstdio>
void loud() { std::fputs("x\n", stderr); }
