#include <cstdio>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "sys/fatal_error.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  try {
    return korvel::runCommandLine(args);
  } catch (const korvel::FatalError& e) {
    std::fflush(stdout);
    std::string text = korvel::panicText(e.message());
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
}
