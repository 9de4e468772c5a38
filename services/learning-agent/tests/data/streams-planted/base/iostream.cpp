/*
 * Writes a line to standard error through the C++ stream.
 */
#include <iostream>
void loud() { std::cerr << "x\n"; }
