// Tokens and keys of the account tests must never reach standard output or
// standard error; the run fails if one does.

#include "account_fixture.h"
#include "support/output_guard.h"

namespace {

[[maybe_unused]] const bool kGuarded = qv::test::fail_run_on_output_of({
    std::string(qv::test::kRefreshSecret),
    std::string(qv::test::kRotatedSecret),
    std::string(qv::test::kWebApiKey),
    qv::test::kTokenForAbc,
});

}  // namespace
