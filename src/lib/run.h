#pragma once

namespace qv {

// Starts the program and returns its exit code.
int run(int argc, char** argv);

}  // namespace qv
