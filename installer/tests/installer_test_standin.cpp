// Stands in for the character's executable in the installer's tests: appends
// one line with its arguments to the file PONDEL_STANDIN_LOG names, and
// exits.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("PONDEL_STANDIN_LOG");  // NOLINT(concurrency-mt-unsafe)
  if (log == nullptr) return 3;
  std::string line = "ran";
  for (const char* arg : std::span(argv, static_cast<std::size_t>(argc)).subspan(1))
    line += std::string(" ") + arg;
  line += "\n";
  std::FILE* out = std::fopen(log, "ab");
  if (out == nullptr) return 4;
  const bool written = std::fputs(line.c_str(), out) >= 0;
  return std::fclose(out) == 0 && written ? 0 : 5;
}
