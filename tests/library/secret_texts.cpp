#include "secret_texts.h"

#include "support/output_guard.h"

namespace {

[[maybe_unused]] const bool kGuarded = qv::test::fail_run_on_output_of({
    std::string(qv::test::kKeyX),
    std::string(qv::test::kKeyOne),
    std::string(qv::test::kClaudeCanary),
    std::string(qv::test::kOpenAiCanary),
    std::string(qv::test::kGeminiCanary),
    std::string(qv::test::kAiandCanary),
});

}  // namespace
