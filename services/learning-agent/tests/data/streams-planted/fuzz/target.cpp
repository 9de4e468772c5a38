/*
 * Writes a line to standard error from the fuzz folder.
 */
#include <cstdio>
void loud() { std::fprintf(stderr, "a fuzz target may\n"); }
