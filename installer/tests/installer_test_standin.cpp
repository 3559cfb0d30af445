// Stands in for the character's executable in the installer's tests: appends
// one line with its arguments to the file PONDEL_STANDIN_LOG names, and
// exits.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("PONDEL_STANDIN_LOG");  // NOLINT(concurrency-mt-unsafe)
  if (log == nullptr) return 3;
  std::FILE* out = std::fopen(log, "ab");
  if (out == nullptr) return 4;
  std::fputs("ran", out);
  for (int i = 1; i < argc; ++i)
    std::fprintf(out, " %s", argv[i]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  std::fputs("\n", out);
  return std::fclose(out) == 0 ? 0 : 5;
}
