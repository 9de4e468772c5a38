// Looks like writing, writes nothing: std::cout, printf("x") and stderr in a comment,
// std::cin, read(0, b, 1) and "/dev/stderr" too,
/* puts("x") in a block comment, */
#include <unistd.h>
#include <cstdio>
const char* kArg = "stdout";
const char* kNull = "/dev/null";
const char* kFdFolder = "/dev/fd/";  // a prefix, the number comes later
const char* kRaw = R"(fprintf(stderr, "x"))";
struct Report { void print(int); int read(int, int); };
void quiet(Report& r, char* buf, int null) {
  std::snprintf(buf, 4, "%d", 1);
  r.print(1);
  r.read(0, 1);
  ::dup2(null, STDERR_FILENO);
  ::dup2(null, STDIN_FILENO);
}
