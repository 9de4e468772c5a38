// The agent's only writers of standard output and standard error. Each call is one locked,
// unbuffered write, so lines from several threads never interleave and a failed write is seen
// at once: it ends the process with kExitWriteFailure (101).
#pragma once

#include <string_view>

namespace la {

void out_write(std::string_view text);
void err_write(std::string_view text);

// Ignores SIGPIPE so that a closed pipe shows up as a write error instead of killing us silently.
void output_init();

}  // namespace la
