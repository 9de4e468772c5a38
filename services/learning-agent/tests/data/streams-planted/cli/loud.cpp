/*
 * Writes a line to standard output from the command line's folder.
 */
#include <iostream>
void loud() { std::cout << "the command line may\n"; }
