/*
 * Writes two bytes to standard error through the bare descriptor number.
 */
#include <unistd.h>
void loud() { write(2, "x\n", 2); }
