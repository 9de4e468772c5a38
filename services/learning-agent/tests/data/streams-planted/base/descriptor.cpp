/*
 * Writes two bytes to standard output through the descriptor's symbolic name.
 */
#include <unistd.h>
void loud() { ::write(STDOUT_FILENO, "x\n", 2); }
