/*
 * Prints a line to standard output with an unqualified printf call.
 */
#include <cstdio>
void loud() { printf("x\n"); }
