/*
 * Reaches standard error and the terminal by opening their device paths.
 */
#include <cstdio>
#include <fstream>
void loud() {
  std::ofstream("/dev/stderr") << "x\n";
  std::fclose(std::fopen(R"(/dev/tty)", "w"));
}
