/*
 * Registers both sealed texts with the output guard during static initialisation.
 */
#include "secret_texts.h"

#include "support/output_guard.h"

namespace {

[[maybe_unused]] const bool kGuarded = qv::test::fail_run_on_output_of({
    std::string(qv::test::kSealedKey),
    std::string(qv::test::kSealedToken),
});

}  // namespace
