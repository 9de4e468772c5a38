#include "cli/cli.h"
#include "net/http.h"

int main(int argc, char** argv) {
  // Before any thread exists: the TLS stack's global set-up is not thread-safe everywhere.
  la::http_global_init();
  return la::cli_main(argc, argv);
}
