#include "cli/cli.h"

int main(int argc, char** argv) { return la::cli_main(argc, argv); }
