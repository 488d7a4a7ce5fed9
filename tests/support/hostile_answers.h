// Replies of the hosted service that no answer should be: far past what the
// history keeps, whole or without end. The real program meets them in tests
// and benchmarks alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/service_replies.h"

namespace qv::test {

// One event of the hosted service's stream: {"type": type, key: text}.
inline std::string hosted_event(const std::string& type, const std::string& key,
                                const std::string& text) {
  return "data: {\"type\":\"" + type + "\",\"" + key + "\":\"" + text + "\"}\n\n";
}

// An answer the service sends whole: one delta and its done.
inline ScriptedReply whole_hosted_answer(const std::string& text) {
  return ScriptedReply::chunked(
      200, hosted_event("delta", "text", text) + hosted_event("done", "full_text", text));
}

// The hosted service's answer as delta events of at most 64 KiB of `text`
// each, then its done event.
inline std::string hosted_answer(const std::string& text) {
  using nlohmann::json;
  std::string body;
  for (size_t at = 0; at < text.size(); at += 64 * 1024) {
    body +=
        "data: " + json({{"type", "delta"}, {"text", text.substr(at, 64 * 1024)}}).dump() + "\n\n";
  }
  return body + "data: " + json({{"type", "done"}, {"full_text", text}}).dump() + "\n\n";
}

// An event in the service's own shape (Gemini: its whole reply) with a member
// of `bytes` of [0,0,…] that no answer reads, then the answer "ok" and its end.
inline ScriptedReply non_text_bomb(Service service, uint64_t bytes) {
  std::string start, close;
  switch (service) {
    case Service::kClaude:
      start = "data: {\"type\":\"ping\",\"pad\":[";
      close = "0]}\n\n";
      break;
    case Service::kOpenAi:
    case Service::kAiand:
      start = "data: {\"choices\":[{\"index\":0,\"delta\":{},\"pad\":[";
      close = "0]}]}\n\n";
      break;
    case Service::kHosted:
      start = "data: {\"type\":\"delta\",\"pad\":[";
      close = "0]}\n\n";
      break;
    case Service::kGemini:
      start = "{\"pad\":[";
      // The answer's own document, its opening brace dropped.
      close = "0]," + piece(service, "ok").substr(1);
      break;
  }
  if (service != Service::kGemini) close += piece(service, "ok") + end_mark(service);
  ScriptedReply reply = ScriptedReply::long_chunked(200, start, "0,", bytes / 2);
  // The tail is the closing chunk: the close goes before it, as a chunk of its own.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", close.size());
  reply.tail = size + close + "\r\n" + reply.tail;
  return reply;
}

struct HostileAnswer {
  const char* name;   // a test's name for it
  const char* label;  // as a report says it
  ScriptedReply (*reply)();
};

inline const HostileAnswer kHostileAnswers[] = {
    {"TenMegabytesInOnePiece", "10 MB in one piece",
     [] {
       std::string text;
       text.reserve(10'000'000);
       while (text.size() < 10'000'000) text += "word ";
       return whole_hosted_answer(text);
     }},
    {"AMillionShortLines", "1,000,000 short lines",
     [] {
       std::string text;
       for (int i = 0; i < 1'000'000; ++i) text += "line\\n";
       return whole_hosted_answer(text);
     }},
    {"AnEndlessStreamOf64KBPieces", "endless 64 KB pieces",
     [] {
       std::string piece;
       while (piece.size() < 65'536) piece += "word ";
       return ScriptedReply::long_chunked(200, "", hosted_event("delta", "text", piece),
                                          1'000'000'000);
     }},
};

}  // namespace qv::test
