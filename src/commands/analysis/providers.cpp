/*
 * Picks the model service for an analysis, builds its HTTP request and starts the exchange. The
 * choice depends on the preferred model name and on which keys are present. Each service gets its
 * own address, headers and JSON body from the same call data, and its reply is then read either as
 * an event stream or, for Gemini, by a separate reader. Nothing is kept between calls except the
 * addresses, idle timeout and bounds given at construction.
 */
#include "commands/analysis/providers.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "commands/analysis/gemini.h"
#include "commands/analysis/sse.h"

namespace qv {
namespace {

// The same ceiling goes to all services, as max_tokens or, for Gemini, as maxOutputTokens.
constexpr int kMaxTokens = 4096;
constexpr std::string_view kClaudeModel = "claude-opus-4-8";
constexpr std::string_view kOpenAiModel = "gpt-4o";
constexpr std::string_view kAiandModel = "google/gemma-4-31b-it";

// nlohmann::json keeps object keys in a std::map: byte order at every level.
using Body = nlohmann::json;

std::string compact(const Body& body) {
  // An indent of -1 puts everything on one line, and false leaves non-ASCII characters as UTF-8.
  // The replace handler turns invalid UTF-8, which a window title might bring in, into U+FFFD; the
  // default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string s(std::string_view text) {
  return std::string(text);
}

std::string claude_body(const ModelCall& call) {
  Body image = {
      {"source", {{"data", s(call.base64_image)}, {"media_type", "image/png"}, {"type", "base64"}}},
      {"type", "image"}};
  Body text = {{"text", s(call.user_message)}, {"type", "text"}};
  // Body::array is spelled out because nlohmann::json decides by content whether a braced list is
  // an object or an array. The image stands before the text in the content.
  Body message = {{"content", Body::array({image, text})}, {"role", "user"}};
  return compact({{"max_tokens", kMaxTokens},
                  {"messages", Body::array({message})},
                  {"model", s(kClaudeModel)},
                  {"stream", true},
                  {"system", s(call.system_prompt)}});
}

std::string chat_completions_body(const ModelCall& call, std::string_view model) {
  // The system prompt travels as the first message here, not as a field of its own as in the
  // Claude body.
  Body system = {{"content", s(call.system_prompt)}, {"role", "system"}};
  Body image = {{"image_url", {{"url", "data:image/png;base64," + s(call.base64_image)}}},
                {"type", "image_url"}};
  Body text = {{"text", s(call.user_message)}, {"type", "text"}};
  Body user = {{"content", Body::array({image, text})}, {"role", "user"}};
  return compact({{"max_tokens", kMaxTokens},
                  {"messages", Body::array({system, user})},
                  {"model", s(model)},
                  {"stream", true}});
}

std::string gemini_body(const ModelCall& call) {
  Body image = {{"inline_data", {{"data", s(call.base64_image)}, {"mime_type", "image/png"}}}};
  // System prompt and user message share one text part, divided by a blank line. The body carries
  // no "stream" field.
  Body text = {{"text", s(call.system_prompt) + "\n\n" + s(call.user_message)}};
  Body content = {{"parts", Body::array({image, text})}};
  return compact({{"contents", Body::array({content})},
                  {"generationConfig", {{"maxOutputTokens", kMaxTokens}}}});
}

}  // namespace

std::string_view provider_id(Provider provider) {
  switch (provider) {
    case Provider::kClaude:
      return "claude";
    case Provider::kOpenAi:
      return "openai";
    case Provider::kGemini:
      return "gemini";
    case Provider::kAiand:
      return "aiand";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new provider is not handled.
  return "claude";
}

// Gives a reference into this object, so the object must outlive its use.
const std::optional<std::string>& ProviderKeys::of(Provider provider) const {
  switch (provider) {
    case Provider::kClaude:
      return api_key;
    case Provider::kOpenAi:
      return openai_key;
    case Provider::kGemini:
      return gemini_key;
    case Provider::kAiand:
      return aiand_key;
  }
  return api_key;
}

std::optional<Provider> choose_provider(std::string_view model, const ProviderKeys& keys) {
  // Claude is missing here because the second loop tries it first anyway. A preference without its
  // key, or an unknown or empty name, falls through: "openai" with only Gemini and Aiand keys
  // present gives Gemini.
  for (const Provider preferred : {Provider::kAiand, Provider::kOpenAi, Provider::kGemini}) {
    if (model == provider_id(preferred) && keys.of(preferred)) return preferred;
  }
  for (const Provider any :
       {Provider::kClaude, Provider::kOpenAi, Provider::kGemini, Provider::kAiand}) {
    if (keys.of(any)) return any;
  }
  return std::nullopt;
}

HttpRequest build_model_request(const ModelCall& call, const ModelServiceAddresses& addresses) {
  HttpRequest request;
  const std::string key(call.key);
  // Texts listed as secrets are masked when a service's error body is shown, so every form in
  // which the key is sent belongs in this list.
  request.secrets = {key};
  switch (call.provider) {
    case Provider::kClaude:
      request.url = addresses.anthropic + "/v1/messages";
      request.headers = {{"x-api-key", key},
                         {"anthropic-version", "2023-06-01"},
                         {"content-type", "application/json"}};
      request.body = claude_body(call);
      break;
    case Provider::kOpenAi:
    // Both services take the same body and headers and differ only in base address and model.
    case Provider::kAiand: {
      const bool aiand = call.provider == Provider::kAiand;
      request.url = (aiand ? addresses.aiand : addresses.openai) + "/v1/chat/completions";
      request.headers = {{"Authorization", "Bearer " + key}, {"content-type", "application/json"}};
      request.body = chat_completions_body(call, aiand ? kAiandModel : kOpenAiModel);
      break;
    }
    case Provider::kGemini:
      // Encoded so that no byte of the key can change the address around it.
      request.url = addresses.gemini +
                    "/v1beta/models/gemini-2.0-flash:generateContent?key=" + percent_encode(key);
      // The address holds the encoded key, which differs from the plain one once a character
      // needed escaping. A reply that quotes the address would show that form.
      request.secrets.push_back(percent_encode(key));
      request.headers = {{"content-type", "application/json"}};
      request.body = gemini_body(call);
      break;
  }
  return request;
}

size_t image_size_kb(std::string_view base64_image) {
  // Four base64 characters carry three bytes, so bytes are length * 3 / 4 and KB are that / 1024.
  // A length of 400000 gives 1200000 / 4096 = 292, rounded down; padding is counted as data.
  return base64_image.size() * 3 / 4096;
}

std::expected<void, std::string> ModelServices::ask(const ModelCall& call, AnswerSink& sink) const {
  log("[API] provider={} (preferred={}) image≈{}KB", provider_id(call.provider),
      call.preferred_model, image_size_kb(call.base64_image));
  // Taken before the client is built, so the times logged later include the setup.
  const Instant start = std::chrono::steady_clock::now();
  auto client = answer_client(std::string(kModelUserAgent), idle_timeout_, bounds_);
  // Nothing has been sent yet at this point, and the sink is not told: the failure is only in the
  // returned error.
  if (!client)
    return std::unexpected(fmt::format("failed to build http client: {}", client.error()));
  if (call.provider == Provider::kAiand) log("[API] aiand model={}", kAiandModel);
  const HttpRequest request = build_model_request(call, addresses_);
  // Gemini's generateContent sends one whole reply instead of events, so it cannot go through the
  // stream reader.
  if (call.provider == Provider::kGemini)
    return call_gemini(*client, request, sink, start, bounds_);
  return stream_sse_answer(*client, request, provider_id(call.provider), sink, start, bounds_);
}

}  // namespace qv
