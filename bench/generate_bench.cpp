// The generate workload for bench_generate: runs the agent's command line in this process, as
// mirevol-agent would, then prints "vmhwm_kb=<peak resident KB>" on standard error. The peak is
// read from /proc/self/status, which counts this program's own memory only: the resident
// high-water mark of getrusage also keeps that of the process that forked it.
//   generate_bench generate --mock ...
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/output.h"

namespace {

long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  la::output_init();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = la::run_cli(args);
  std::cerr << "vmhwm_kb=" << peak_resident_kb() << "\n";
  return status;
}
