/*
 * Reads standard input as a C++ stream, then by named and numbered descriptor.
 */
#include <unistd.h>
#include <iostream>
#include <string>
void reply() {
  std::string line;
  std::getline(std::cin, line);
  char b[1];
  ::read(STDIN_FILENO, b, 1);
  read(0, b, 1);
}
