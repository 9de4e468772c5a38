/*
 * Formats a line straight to descriptor 2, with no stdio stream.
 */
#include <cstdio>
void loud() { dprintf(2, "x\n"); }
