#pragma once

// The four model services: which one answers, and the request each one gets.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "commands/analysis/answer_sink.h"
#include "commands/analysis/sse.h"

namespace qv {

inline constexpr std::string_view kModelUserAgent = "Quorvane/1.0.0";

enum class Provider { kClaude, kOpenAi, kGemini, kAiand };

// "claude", "openai", "gemini", "aiand"
std::string_view provider_id(Provider provider);

// Copies of the four key caches. A key is present when it holds a text, an empty
// one included.
struct ProviderKeys {
  std::optional<std::string> api_key{};
  std::optional<std::string> openai_key{};
  std::optional<std::string> gemini_key{};
  std::optional<std::string> aiand_key{};

  const std::optional<std::string>& of(Provider provider) const;
};

// The persona's preferred service when its key is present, else the first present
// key in the order claude, openai, gemini, aiand; none without any key. `model`
// is compared exactly.
std::optional<Provider> choose_provider(std::string_view model, const ProviderKeys& keys);

// Base addresses of the services (scheme and host, no trailing slash).
struct ModelServiceAddresses {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string aiand = "https://api.aiand.com";
};

// What one analysis sends to its service.
struct ModelCall {
  Provider provider = Provider::kClaude;
  std::string_view preferred_model{};  // the persona's model, for the log
  std::string_view key{};
  std::string_view base64_image{};
  std::string_view system_prompt{};
  std::string_view user_message{};
};

// The POST for `call`: address, headers in order, compact body with its keys in
// byte order.
HttpRequest build_model_request(const ModelCall& call, const ModelServiceAddresses& addresses);

// The figure of "image≈{}KB": base64 length times 3, divided by 4096.
size_t image_size_kb(std::string_view base64_image);

class ModelServices {
 public:
  explicit ModelServices(ModelServiceAddresses addresses = {},
                         std::chrono::milliseconds idle_timeout = kIdleTimeout,
                         ReplyBounds bounds = {})
      : addresses_(std::move(addresses)), idle_timeout_(idle_timeout), bounds_(bounds) {}

  // Asks the chosen service and forwards its answer to `sink`; the error is the
  // analysis's error text.
  std::expected<void, std::string> ask(const ModelCall& call, AnswerSink& sink) const;

  const ModelServiceAddresses& addresses() const { return addresses_; }

 private:
  ModelServiceAddresses addresses_;
  std::chrono::milliseconds idle_timeout_;
  ReplyBounds bounds_;
};

}  // namespace qv
