// The program with a context builder that fails, for the start-up failure test.
#include <stdexcept>

#include "app/run.h"

int main(int argc, char** argv) {
  qv::RunOptions options;
  options.build_start_options = []() -> std::expected<qv::fw::StartOptions, std::string> {
    throw std::runtime_error("injected failure");
  };
  return qv::run(argc, argv, options);
}
