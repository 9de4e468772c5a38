// Looks like writing, writes nothing: std::cout, printf("x") and stderr in a comment,
/* puts("x") in a block comment, */
#include <unistd.h>
#include <cstdio>
const char* kArg = "stdout";
const char* kRaw = R"(fprintf(stderr, "x"))";
struct Report { void print(int); };
void quiet(Report& r, char* buf, int null) {
  std::snprintf(buf, 4, "%d", 1);
  r.print(1);
  ::dup2(null, STDERR_FILENO);
}
