/*
 * Sends a signed-in user's request to the hosted service and follows its event stream to an
 * outcome. `analyze_via_backend` gets the token, builds the request, checks the address and posts;
 * during the transfer the reader takes one event payload at a time, passing pieces on and
 * gathering them in `text_`. The first "done" or "error" event, or an answer past the limit, sets
 * `outcome_`, which ends the reading. `finish` must come after the transfer, and turns the status,
 * that outcome or a broken stream into the result.
 */
#include "commands/analysis/hosted_analysis.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "commands/analysis/backend_address.h"
#include "commands/analysis/json_access.h"

namespace qv {
namespace {

constexpr std::string_view kNotSignedIn = "NOT_SIGNED_IN";

// What the reader looks at in an event; the rest of it is read past, never held.
const JsonPath kHostedFields[] = {{"type"}, {"text"}, {"full_text"}, {"message"}};

// Tells the page and returns the same text, so the message and the command's error agree.
std::expected<void, std::string> fail(AnswerSink& sink, std::string text) {
  sink.on_error(text);
  return std::unexpected(std::move(text));
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string hosted_request_body(const AnalyzeRequest& request) {
  // nlohmann::json keeps object keys in a std::map: byte order.
  const nlohmann::json body = {{"app_name", request.app_name},
                               {"base64_image", request.base64_image},
                               {"language", text_or_null(request.language)},
                               {"user_question", text_or_null(request.user_question)},
                               {"window_title", request.window_title}};
  // Invalid UTF-8, which a window title could hold, is replaced by U+FFFD; the default handler
  // would throw instead.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A payload that is empty, is not JSON or has no known type is skipped without ending the stream.
void HostedAnswerReader::take_payload(std::string_view payload) {
  if (payload.empty()) return;
  auto event = parse_json_fields(payload, kHostedFields);
  if (!event) return;
  const std::string* type = text_at(*event, {"type"});
  if (!type) return;
  if (*type == "delta") {
    if (const std::string* text = text_at(*event, {"text"})) {
      // `text_` never exceeds kAnswerLimit, so the subtraction cannot wrap. With 1,048,570 bytes
      // held, 6 more fit the 1,048,576 allowed and 7 end the analysis, with none of that piece
      // forwarded.
      if (text->size() > kAnswerLimit - text_.size()) {
        end_with_error(std::string(kAnswerTooLong));
        return;
      }
      text_ += *text;
      sink_.on_delta(*text);
    }
  } else if (*type == "done") {
    // The service's own whole text may be longer than its pieces were.
    const std::string* full_text = text_at(*event, {"full_text"});
    // The gathered pieces stand in when "done" carries no full text.
    const std::string& answer = full_text ? *full_text : text_;
    if (answer.size() > kAnswerLimit) {
      end_with_error(std::string(kAnswerTooLong));
      return;
    }
    sink_.on_done(answer);
    // An empty emplace stores a successful result, which is different from `outcome_` having no
    // value, the state of a stream still running.
    outcome_.emplace();
  } else if (*type == "error") {
    const std::string* message = text_at(*event, {"message"});
    end_with_error(message ? *message : std::string("Unknown error"));
  }
}

void HostedAnswerReader::end_with_error(std::string text) {
  // The sink must get the text before the next line moves it away.
  sink_.on_error(text);
  outcome_.emplace(std::unexpected(std::move(text)));
}

std::expected<void, std::string> HostedAnswerReader::finish(
    std::optional<std::string_view> body_failure) {
  if (!success_status_) {
    if (status_ == 401) return fail(sink_, std::string(kNotSignedIn));
    return fail(sink_,
                fmt::format("API error ({}): {}", status_text(status_), error_body(body_failure)));
  }
  // Looked at before `body_failure`, so a connection that breaks off after "done" or "error" does
  // not change the result already reached.
  if (outcome_) return *outcome_;
  // Only a "done" event marks the answer whole.
  const auto failure = stream_failure(body_failure, false);
  return std::unexpected(
      fmt::format("Stream error: {}", failure.value_or(std::string(kAnswerCut))));
}

std::expected<void, std::string> analyze_via_backend(const AnalyzeRequest& request,
                                                     const HostedService& service,
                                                     AnswerSink& sink) {
  auto token = service.id_token();
  if (!token) return fail(sink, std::move(token.error()));

  HttpRequest post;
  post.url = service.base_url() + "/v1/analyze";
  log("[API] hosted analysis → {}", post.url);
  post.headers = {{"Authorization", "Bearer " + *token}, {"content-type", "application/json"}};
  post.body = hosted_request_body(request);
  // The reader gets this list as well, to keep the token out of the text made from an error body.
  post.secrets = {*token};

  // The token is the user's credential: never over plain text to another machine.
  if (!may_carry_identity_token(post.url)) {
    return fail(sink,
                "Request failed: the identity token goes only to an https address or to a "
                "loopback address");
  }
  auto client = answer_client(std::nullopt, service.idle_timeout, service.bounds);
  if (!client)
    return std::unexpected(fmt::format("failed to build http client: {}", client.error()));

  // Pieces flow from the reader into `joined` and from there to `sink`; the handler given to the
  // transfer wraps both, so that joined pieces are flushed after each read.
  JoinedDeltas joined(sink);
  HostedAnswerReader reader(joined, post.secrets, service.bounds);
  FlushAfterEachRead handler(reader, joined);
  const auto transfer = client->post(post, handler);
  // No reply exists to be judged at this stage, so the page is told directly; later failures go to
  // `finish` as a description.
  if (!transfer && transfer.error().stage == HttpFailure::Stage::kSend) {
    return fail(sink, fmt::format("Request failed: {}", transfer.error().description));
  }
  return reader.finish(transfer ? std::nullopt
                                : std::optional<std::string_view>(transfer.error().description));
}

}  // namespace qv
