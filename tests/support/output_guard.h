#pragma once

// Watches everything a test process writes to standard output and standard
// error (its own lines and the program's) and fails the run when one of the
// given secret texts appears. The output still reaches the terminal as it is
// written. Call once per test executable, before the tests run:
//
//   static const bool guarded = qv::test::fail_run_on_output_of({"sk-x"});

#include <string>
#include <vector>

namespace qv::test {

bool fail_run_on_output_of(std::vector<std::string> secrets);

}  // namespace qv::test
