// The four model services and the hosted one as a fake server plays them: the
// bytes that carry an answer, the mark that ends it, and one analysis asked of
// the service at the server's address.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/analysis/answer_sink.h"
#include "commands/analysis/hosted_analysis.h"
#include "commands/analysis/providers.h"

namespace qv::test {

// The values cover the four providers asked with a key and the hosted service, which is asked with
// an id token.
enum class Service { kClaude, kOpenAi, kAiand, kGemini, kHosted };
// Lists the services so that a test can run over them. A new enumerator has to be added here by
// hand, as well as to the switches below.
inline constexpr Service kServices[] = {Service::kClaude, Service::kOpenAi, Service::kAiand,
                                        Service::kGemini, Service::kHosted};

inline std::string_view name(Service service) {
  switch (service) {
    case Service::kClaude:
      return "claude";
    case Service::kOpenAi:
      return "openai";
    case Service::kAiand:
      return "aiand";
    case Service::kGemini:
      return "gemini";
    case Service::kHosted:
      return "hosted";
  }
  return "";
}

// Gemini answers with one JSON document; the others stream events.
inline bool streams(Service service) {
  // A Gemini piece is a complete document, so two of them in a row are not one valid reply. Pieces
  // of the other services are separate events and can follow each other.
  return service != Service::kGemini;
}

// Each service's answer text starts here and is closed by answer_end.
inline std::string answer_start(Service service) {
  // Each text stops inside an open JSON string, so a fake server can send the start, then the
  // answer in parts, and leave the reply unfinished for as long as it likes.
  switch (service) {
    case Service::kClaude:
      return "data: "
             "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"";
    case Service::kOpenAi:
    case Service::kAiand:
      return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
    case Service::kGemini:
      return "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"";
    case Service::kHosted:
      return "data: {\"type\":\"delta\",\"text\":\"";
  }
  return "";
}

// Closes exactly the brackets that answer_start opened for the same service, so the two switches
// must change together. The blank line after the streamed ones ends the event.
inline std::string answer_end(Service service) {
  switch (service) {
    case Service::kClaude:
      return "\"}}\n\n";
    case Service::kOpenAi:
    case Service::kAiand:
      return "\"}}]}\n\n";
    case Service::kGemini:
      return "\"}]}}]}";
    case Service::kHosted:
      return "\"}\n\n";
  }
  return "";
}

// The text goes in as it is, so quotes, backslashes and line feeds must already be JSON-escaped.
// For kOpenAi, "Hi" gives data: {"choices":[{"index":0,"delta":{"content":"Hi"}}]} and a blank
// line.
inline std::string piece(Service service, std::string_view text) {
  return answer_start(service) + std::string(text) + answer_end(service);
}

// How the service marks the end of its answer.
inline std::string end_mark(Service service) {
  switch (service) {
    case Service::kClaude:
      return "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    case Service::kOpenAi:
    case Service::kAiand:
      return "data: [DONE]\n\n";
    case Service::kHosted:
      return "data: {\"type\":\"done\"}\n\n";
    // There is nothing to send: the document is over with the last brace from answer_end.
    case Service::kGemini:
      return "";
  }
  return "";
}

// The hosted service is given id_token and the model services are given key; the other field is
// not read.
struct Credentials {
  std::string key;
  std::string id_token;
};

// One analysis of a tiny picture, asked of `service` at `base_url`.
inline std::expected<void, std::string> ask_service(Service service, const std::string& base_url,
                                                    const Credentials& credentials,
                                                    std::chrono::milliseconds idle_timeout,
                                                    AnswerSink& sink,
                                                    const ReplyBounds& bounds = {}) {
  if (service == Service::kHosted) {
    // The callbacks hold references to the arguments of this call, so `hosted` must not outlive
    // it.
    const HostedService hosted{.id_token = [&] { return credentials.id_token; },
                               .base_url = [&] { return base_url; },
                               .idle_timeout = idle_timeout,
                               .bounds = bounds};
    return analyze_via_backend({.base64_image = "iVBORw0KGgo=",
                                .app_name = "a",
                                .window_title = "t",
                                .user_question = std::nullopt,
                                .language = std::nullopt},
                               hosted, sink);
  }
  // kHosted has returned above, so the last branch stands for kGemini alone. A further service
  // would land there too unless it gets a case of its own.
  const Provider provider = service == Service::kClaude   ? Provider::kClaude
                            : service == Service::kOpenAi ? Provider::kOpenAi
                            : service == Service::kAiand  ? Provider::kAiand
                                                          : Provider::kGemini;
  // The same address fills all four places, so the request reaches the fake server whichever
  // provider is picked.
  const ModelServices services({base_url, base_url, base_url, base_url}, idle_timeout, bounds);
  return services.ask({.provider = provider,
                       .preferred_model = "claude",
                       .key = credentials.key,
                       .base64_image = "iVBORw0KGgo=",
                       .system_prompt = "s",
                       .user_message = "u"},
                      sink);
}

}  // namespace qv::test
