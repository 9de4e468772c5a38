/*
 * Hands its line to la::out_write and names no stream itself.
 */
#include "cli/output.h"
void loud() { la::out_write("x\n"); }
