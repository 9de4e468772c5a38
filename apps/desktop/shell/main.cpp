/*
 * Passes the command line to mirevol::run and returns its result as the exit status.
 */
#include "platform/run.h"

int main(int argc, char** argv) { return mirevol::run(argc, argv); }
