#pragma once

namespace mirevol {

// Assembles and runs the desktop application; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace mirevol
