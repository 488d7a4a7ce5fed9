/*
 * Runs the analysis command end to end against local HTTP servers and checks what the page
 * receives, what the command answers, what is logged and what goes over the wire. Most tests put
 * keys, tokens or flags into the shared state, queue scripted replies, and call through the
 * dispatcher, which runs the command on a pool and hands the result to a callback. Replies must be
 * queued before the call that uses them. A Call gathers the answer, the channel's messages and the
 * log, so a test can check their agreement and that messages came before the answer.
 */
#include "commands/analysis/analyze_command.h"
#include "commands/analysis/analysis_commands.h"

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "app/command_table.h"
#include "auth/token_refresh.h"
#include "commands/analysis/prompts.h"
#include "commands/library/persona_store.h"
#include "commands/library/provider_keys.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_user_protection.h"
#include "platform/services.h"
#include "support/fake_http_server.h"
#include "support/fakes.h"
#include "support/output_guard.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

constexpr std::string_view kKey = "sk-analysis-test-key-7f3a";
constexpr std::string_view kToken = "id-token-for-analysis-test-91c2";
// The fixture opens a channel for this id alone; a request naming another id gets none.
constexpr uint64_t kChannelId = 7;

// Neither a key nor a token may ever reach the log or standard output.
const bool kGuarded = test::fail_run_on_output_of({std::string(kKey), std::string(kToken)});

using test::FakeChannel;
using test::FakeHttpServer;
using test::log_lines;
using test::RefusingPort;
using test::ScriptedReply;
using test::StderrCapture;
using test::TempHome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// These three helpers build expected messages with the program's own serializer, so messages can
// be compared as whole strings, key order included.
std::string delta(std::string_view text) {
  return to_compact_json({{"type", "delta"}, {"text", text}});
}
std::string done(std::string_view text) {
  return to_compact_json({{"type", "done"}, {"full_text", text}});
}
std::string error(std::string_view text) {
  return to_compact_json({{"type", "error"}, {"message", text}});
}

// The messages with each run of deltas joined into one: an analysis joins the
// pieces of one read, so how they are cut depends on the reads.
std::vector<std::string> joined(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  std::string text;
  // A flag marks the run instead of a non-empty text, so a run of deltas with empty text still
  // yields one delta.
  bool in_run = false;
  for (const std::string& message : messages) {
    const JsonValue value = JsonValue::parse(message);
    if (value.value("type", "") == "delta") {
      text += value.value("text", "");
      in_run = true;
      continue;
    }
    // A message of another type ends the run: the deltas "Hel" and "lo" followed by a done become
    // the delta "Hello" and that done. The joined text has to go out first to keep the order.
    if (in_run) out.push_back(delta(text));
    text.clear();
    in_run = false;
    out.push_back(message);
  }
  // A stream that was cut may end in deltas, and this last run has no later message to flush it.
  if (in_run) out.push_back(delta(text));
  return out;
}

// The events of the pieces, without the service's mark of the answer's end.
std::string claude_pieces(const std::vector<std::string>& pieces) {
  std::string body;
  for (const auto& piece : pieces) {
    // Each event is one data line closed by a blank line, which is what separates events in a
    // server-sent stream.
    body += "data: " +
            to_compact_json({{"type", "content_block_delta"}, {"delta", {{"text", piece}}}}) +
            "\n\n";
  }
  return body;
}

// A whole answer.
std::string claude_stream(const std::vector<std::string>& pieces) {
  return claude_pieces(pieces) + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// Catches standard output (the debug answer's one output there) while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Text still buffered from before the capture would otherwise be written later, into the
    // temporary file.
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    if (!tmp) throw std::runtime_error("tmpfile failed");
    // The duplicate keeps the temporary file open after fclose closes the stream's own descriptor.
    file_.reset(::dup(::fileno(tmp)));
    std::fclose(tmp);
    saved_.reset(::dup(STDOUT_FILENO));
    ::dup2(file_.get(), STDOUT_FILENO);
  }
  ~StdoutCapture() { finish(); }
  // Can be called more than once: the first call restores standard output and reads the file,
  // later ones return the kept text. The destructor relies on this, and restores the output when a
  // test leaves early through a failed ASSERT.
  std::string finish() {
    if (saved_) {
      // The buffer has to be flushed while descriptor 1 is still the file; after the switch back
      // its text would go to the real output.
      std::fflush(stdout);
      ::dup2(saved_.get(), STDOUT_FILENO);
      saved_.reset();
      ::lseek(file_.get(), 0, SEEK_SET);
      // Descriptor 1 and file_ share one file offset, which the printing left at the end, hence
      // the rewind before reading.
      char buf[4096];
      ssize_t n;
      while ((n = ::read(file_.get(), buf, sizeof buf)) > 0) {
        text_.append(buf, static_cast<size_t>(n));
      }
    }
    return text_;
  }

 private:
  UniqueFd saved_;
  UniqueFd file_;
  std::string text_;
};

// For tests that call analyze_with_claude directly, with a state of their own, instead of going
// through the dispatcher.
AnalyzeRequest plain_request() {
  return {.base64_image = "x",
          .app_name = "a",
          .window_title = "t",
          .user_question = std::nullopt,
          .language = std::nullopt};
}

struct Call {
  CommandResult answer;
  std::vector<std::string> messages;
  // Messages the channel held when the answer came: all of them, always.
  size_t messages_at_answer = 0;
  // Filled by analyze alone; analyze_quietly leaves it empty.
  std::vector<std::string> log;
};

class AnalyzeCommand : public ::testing::Test {
 protected:
  // Runs after the members are built, so server_ already has an address for the services to point
  // at.
  AnalyzeCommand() { add_analysis_commands(table_, services_for(server_)); }

  // The program's own services, but the four model services are `server`.
  static std::shared_ptr<AnalysisServices> services_for(const FakeHttpServer& server) {
    auto services = default_analysis_services();
    // All four model services share one server, so a test tells them apart by the request's path,
    // headers and body.
    const std::string base = server.base_url();
    services->models = ModelServices({base, base, base, base});
    return services;
  }

  // The hosted service's address as the user overrides it.
  void set_backend_url(const std::string& url) {
    // The folder has to be there before the file is written. The line break at the file's end must
    // not become part of the address; the hosted tests expect the path directly after it.
    std::filesystem::create_directories(home_.data_folder());
    test::write_text(home_.data_folder() / "backend_url", url + "\n");
  }

  static std::string args(std::string_view app, std::string_view title,
                          std::string_view image = "iVBORw0KGgo=") {
    // Mirrors the JSON the page sends: the arguments sit under "request", and the channel travels
    // as an object holding its id. The question is null, so the default question applies, and the
    // language is fixed to French.
    return to_compact_json({{"request",
                             {{"base64_image", image},
                              {"app_name", app},
                              {"window_title", title},
                              {"user_question", nullptr},
                              {"language", "French"}}},
                            {"onEvent", {{"__qv_channel__", kChannelId}}}});
  }

  // One call through the dispatcher, as the page makes it.
  Call analyze(const std::string& args_json, const CommandTable& table,
               std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>()) {
    StderrCapture capture;
    // The quiet variant returns only once the command has answered, so the capture spans the whole
    // call.
    Call call = analyze_quietly(args_json, table, std::move(channel));
    call.log = log_lines(capture.finish());
    for (const auto& line : call.log) {
      EXPECT_EQ(line.find(kKey), std::string::npos) << line;
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }
    return call;
  }
  // The same without catching the log (standard error is the process's, one capture at a time).
  Call analyze_quietly(const std::string& args_json, const CommandTable& table,
                       std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>(),
                       std::string window = "overlay") {
    // The callback holds this local by reference, which works because the function blocks on the
    // future below until the callback has set the value.
    std::promise<std::pair<CommandResult, size_t>> answered;
    CallContext ctx{.window_label = std::move(window),
                    .state = &state_,
                    .app = &app_,
                    .open_channel = [channel](uint64_t id) -> std::shared_ptr<Channel> {
                      return id == kChannelId ? channel : nullptr;
                    },
                    .platform = &platform_};
    dispatch_command(table, pool_, "analyze_with_claude", args_json, std::move(ctx),
                     [&answered, channel](CommandResult result) {
                       // The count is taken inside the callback, at the moment of the answer. The
                       // messages are read again afterwards, so one sent too late shows up as a
                       // difference between the two.
                       answered.set_value({std::move(result), channel->messages().size()});
                     });
    auto [answer, count] = answered.get_future().get();
    return {std::move(answer), channel->messages(), count, {}};
  }
  Call analyze(std::string_view app = "a", std::string_view title = "t") {
    return analyze(args(app, title), table_);
  }

  void sign_in() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(state_.auth_state.refresh_token.set("refresh").has_value());
    // The expiry lies far ahead, so the cached token counts as current and no refresh is needed;
    // HostedFailuresReachThePage sets it to 1 for the opposite case.
    ASSERT_TRUE(state_.auth_state.id_token_cache
                    .set(IdTokenCache{.token = std::string(kToken), .expires_at = 4'000'000'000})
                    .has_value());
  }

  TempHome home_;
  AppState state_;
  test::FakeAppHandle app_;
  FakeUserProtection protection_;
  // Carries a pointer to protection_, and one test compares that address to see that the call's
  // own protection reaches the token refresh.
  PlatformServices platform_{.protection = &protection_};
  FakeHttpServer server_;
  CommandTable table_;
  // Declared last and so destroyed first, while the state, server and table that its tasks use
  // still exist.
  TaskPool pool_;
};

TEST_F(AnalyzeCommand, WithoutAKeyThePageIsToldToAddOne) {
  const Call call = analyze();
  const std::string text = "No API key configured. Add at least one key in Quorvane settings.";
  // The same text is both the command's answer and the one error message, so a page that reads
  // only the channel still learns the reason.
  EXPECT_EQ(call.answer, std::unexpected(text));
  EXPECT_THAT(call.messages, ElementsAre(error(text)));
  EXPECT_EQ(call.messages_at_answer, 1u);
  EXPECT_THAT(call.log,
              ElementsAre(R"([API] analyze_with_claude: app="a" title="t")",
                          "[API] category resolved, persona ready, preferred_model=claude"));
  // The missing key is noticed before any network use.
  EXPECT_EQ(server_.connection_count(), 0);
}

TEST_F(AnalyzeCommand, AStreamedAnswerReachesThePageBeforeTheCommandAnswers) {
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  server_.add_reply(ScriptedReply::chunked(200, claude_stream({"Hel", "lo", "."}), {30, 80}));
  const Call call = analyze("Code \"x\"", "main.cpp");

  EXPECT_EQ(call.answer, JsonValue(nullptr));
  // The number of delta messages depends on how the reads fall, hence the joined comparison; the
  // done message repeats the whole text.
  EXPECT_THAT(joined(call.messages), ElementsAre(delta("Hello."), done("Hello.")));
  EXPECT_EQ(call.messages_at_answer, call.messages.size());
  // The count is of the service's pieces, not of messages sent: "Hel", "lo" and "." are 3 deltas
  // and 3 + 2 + 1 = 6 characters. Times vary and reach the comparison as {}.
  EXPECT_THAT(call.log,
              ElementsAre(R"([API] analyze_with_claude: app="Code "x"" title="main.cpp")",
                          StartsWith("[API] category resolved, persona ready, preferred_model="),
                          StartsWith("[API] provider=claude (preferred="),
                          "[API] response status: 200 OK ({}ms to first byte)",
                          "[API] stream complete: 3 deltas, 6 chars, total {}ms"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), std::string(kKey));
  EXPECT_EQ(requests[0].header("User-Agent"), "Quorvane/1.0.0");
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_THAT(body["system"].get<std::string>(), HasSubstr(" Always reply in French."));
  // The application's name is placed in the prompt as it is, so its own quotation marks stand
  // unescaped inside the surrounding ones.
  EXPECT_EQ(body["messages"][0]["content"][1]["text"],
            "The user is currently using the app \"Code \"x\"\" with the window title "
            "\"main.cpp\". They have selected a region of their screen.\n\n" +
                std::string(DEFAULT_USER_QUESTION));
}

TEST_F(AnalyzeCommand, DebugModeAnswersWithThePromptsOnceThePrivacyCheckPasses) {
  ASSERT_TRUE(state_.debug_mode.set(true).has_value());
  // The debug answer is also printed, so the output is caught to be compared with the messages.
  StdoutCapture out;
  const Call call = analyze();
  const std::string printed = out.finish();

  EXPECT_EQ(call.answer, JsonValue(nullptr));
  ASSERT_EQ(call.messages.size(), 2u);
  // The text is taken from the delta and then used as the reference: the done message and the
  // printed copy must carry the very same text.
  const auto answer = nlohmann::json::parse(call.messages[0])["text"].get<std::string>();
  EXPECT_THAT(answer, StartsWith("[DEBUG MODE — no API call made]\n\nSYSTEM PROMPT:\n"));
  EXPECT_EQ(call.messages[0], delta(answer));
  EXPECT_EQ(call.messages[1], done(answer));
  EXPECT_EQ(printed, answer + "\n");
  EXPECT_THAT(call.log, Contains("[API] debug mode — skipping API call, returning prompts"));

  // Debug mode is still on here, which shows that the privacy check comes first: the prompts are
  // not given out for a blocked application.
  const Call blocked = analyze("1Password", "Vault");
  EXPECT_EQ(blocked.answer, std::unexpected("PRIVACY_BLOCKED"));
  EXPECT_THAT(blocked.messages, ElementsAre(error("PRIVACY_BLOCKED")));
  EXPECT_THAT(blocked.log,
              ElementsAre(R"([API] analyze_with_claude: app="1Password" title="Vault")",
                          "[API] blocked: app matched privacy blacklist"));
  EXPECT_EQ(server_.connection_count(), 0);
}

// The request names the window that had the focus; the capture noted the
// application whose window lay beneath the overlay where the user marked.
TEST_F(AnalyzeCommand, AMarkOverABlockedApplicationIsRefusedWhateverTheRequestNames) {
  const std::string vault = "dmF1bHQ=", editor = "ZWRpdG9y", never_captured = "bm9uZQ==";
  // A capture is found again through image_key of its image, so each string must be remembered
  // here exactly as the request later sends it.
  ASSERT_TRUE(state_.areas_beneath.with([&](AreasBeneath& areas) {
    areas.remember(image_key(vault), {"qv-fixture", "keepassxc", "KeePassXC"});
    areas.remember(image_key(editor), {"xterm", "XTerm"});
  }));
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  struct Case {
    const char* what;
    std::string image;
    bool debug;
    bool blocked;
  };
  // The request names the same harmless application in each case; only the image and the debug
  // flag differ, so a refusal can come only from what was remembered for the image.
  const Case cases[] = {
      {"over the vault, own key", vault, false, true},
      {"over the vault, debug mode", vault, true, true},
      {"over the editor, own key", editor, false, false},
      {"over the editor, debug mode", editor, true, false},
      {"an image no capture made", never_captured, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(state_.debug_mode.set(c.debug).has_value());
    // The count grows over the whole test, so each case is measured against its value before the
    // call.
    const int before = server_.connection_count();
    // Only a call that reaches the service uses up a reply; one queued for a blocked or debug case
    // would be left over for a later call.
    if (!c.blocked && !c.debug)
      server_.add_reply(ScriptedReply::chunked(200, claude_stream({"ok"})));
    StdoutCapture out;  // the debug answer's copy
    const Call call = analyze(args("XTerm", "Editor", c.image), table_);
    out.finish();
    if (c.blocked) {
      EXPECT_EQ(call.answer, std::unexpected("PRIVACY_BLOCKED"));
      EXPECT_THAT(call.messages, ElementsAre(error("PRIVACY_BLOCKED")));
      EXPECT_THAT(call.log, ElementsAre(R"([API] analyze_with_claude: app="XTerm" title="Editor")",
                                        "[API] blocked: app matched privacy blacklist"));
      EXPECT_EQ(server_.connection_count(), before) << "the crop went to the model service";
    } else {
      EXPECT_EQ(call.answer, JsonValue(nullptr));
      ASSERT_FALSE(call.messages.empty());
      // The type is the first key of a message, so the prefix tells its kind whatever text
      // follows.
      EXPECT_THAT(call.messages.back(), StartsWith(R"({"type":"done")"));
      EXPECT_EQ(server_.connection_count(), before + (c.debug ? 0 : 1));
    }
  }

  // Signed in, the hosted service decides.
  sign_in();
  set_backend_url(server_.base_url());
  server_.add_reply(ScriptedReply::chunked(200,
                                           "data: {\"type\":\"delta\",\"text\":\"A\"}\n\n"
                                           "data: {\"type\":\"done\"}\n\n"));
  // The same image that was refused twice above now goes through, because for a signed-in user
  // this check is left to the service.
  const Call hosted = analyze(args("XTerm", "Editor", vault), table_);
  EXPECT_EQ(hosted.answer, JsonValue(nullptr));
  EXPECT_THAT(hosted.messages, ElementsAre(delta("A"), done("A")));
}

// The debug answer carries the window title: a title long enough takes it to
// the bound of an answer, and one byte more past it.
TEST_F(AnalyzeCommand, ADebugAnswerPastTheAnswerBoundEndsWithTheTooLongError) {
  ASSERT_TRUE(state_.debug_mode.set(true).has_value());
  // The size of the answer with a title of one character; the rest of the answer stays the same
  // for the longer titles.
  size_t short_size = 0;
  {
    StdoutCapture out;
    const Call call = analyze("a", "t");
    ASSERT_EQ(call.messages.size(), 2u);
    short_size = nlohmann::json::parse(call.messages[1])["full_text"].get<std::string>().size();
  }
  // The title grows by exactly what the short answer lacks. If the limit were 10000 and the short
  // answer 3000 bytes, the title would have 7001 characters, 7000 more than before, and the answer
  // exactly 10000.
  const std::string at_bound_title(1 + kAnswerLimit - short_size, 't');
  {
    StdoutCapture out;
    const Call call = analyze(args("a", at_bound_title), table_);
    EXPECT_EQ(call.answer, JsonValue(nullptr));
    ASSERT_EQ(call.messages.size(), 2u);
    const auto answer = nlohmann::json::parse(call.messages[1])["full_text"].get<std::string>();
    EXPECT_EQ(answer.size(), kAnswerLimit);
    EXPECT_EQ(out.finish(), answer + "\n");
  }
  StdoutCapture out;
  // The bound itself is still allowed, so the first refused size is one byte above it. The error
  // then replaces delta and done altogether instead of following a shortened answer.
  const Call call = analyze(args("a", at_bound_title + "t"), table_);
  EXPECT_EQ(call.answer, std::unexpected(std::string(kAnswerTooLong)));
  EXPECT_THAT(call.messages, ElementsAre(error(kAnswerTooLong)));
  EXPECT_EQ(call.messages_at_answer, 1u);
  EXPECT_EQ(out.finish(), "") << "nothing printed";
}

TEST_F(AnalyzeCommand, ASignedInUserGoesToTheHostedServiceWhateverTheApplication) {
  sign_in();
  set_backend_url(server_.base_url());
  // This table is built without replacement services, as the program does it; the call still
  // reaches the test server because the hosted address is read from the override file.
  CommandTable program_table;
  add_analysis_commands(program_table);
  // Debug mode is on and the application is one the local check blocks, so the request below shows
  // that being signed in takes precedence over both.
  ASSERT_TRUE(state_.debug_mode.set(true).has_value());
  // The done event carries no text, so the full text has to be put together from the deltas. The
  // delta after it must be ignored: reading on would add "Z" to the answer.
  server_.add_reply(ScriptedReply::chunked(200,
                                           "data: {\"type\":\"delta\",\"text\":\"A\"}\n\n"
                                           "data: {\"type\":\"done\"}\n\n"
                                           "data: {\"type\":\"delta\",\"text\":\"Z\"}\n\n"));
  const Call call = analyze(args("1Password", "Vault", "aW1hZ2U="), program_table);

  EXPECT_EQ(call.answer, JsonValue(nullptr));
  EXPECT_THAT(call.messages, ElementsAre(delta("A"), done("A")));
  EXPECT_EQ(call.messages_at_answer, 2u);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/analyze");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kToken));
  // Unlike the requests with the user's own key, this one carries no User-Agent header.
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
  // The body is compared byte for byte: keys in alphabetical order, and a question that was not
  // asked sent as null rather than left out.
  EXPECT_EQ(requests[0].body,
            R"({"app_name":"1Password","base64_image":"aW1hZ2U=","language":"French",)"
            R"("user_question":null,"window_title":"Vault"})");
  EXPECT_THAT(call.log,
              ElementsAre(R"([API] analyze_with_claude: app="1Password" title="Vault")",
                          "[API] hosted analysis → " + server_.base_url() + "/v1/analyze"));
}

TEST_F(AnalyzeCommand, HostedFailuresReachThePage) {
  sign_in();
  set_backend_url(server_.base_url());
  // Replies are used in the order they were added: the 401 answers the first call, the error event
  // without a message the second.
  server_.add_reply(ScriptedReply::whole(401, "{}"));
  server_.add_reply(ScriptedReply::chunked(200, "data: {\"type\":\"error\"}\n\n"));
  Call call = analyze();
  EXPECT_EQ(call.answer, std::unexpected("NOT_SIGNED_IN"));
  EXPECT_THAT(call.messages, ElementsAre(error("NOT_SIGNED_IN")));
  call = analyze();
  EXPECT_EQ(call.answer, std::unexpected("Unknown error"));
  EXPECT_THAT(call.messages, ElementsAre(error("Unknown error")));

  // The address is logged before the request is tried, so the line appears although the request
  // fails. The test server's count stays at the two calls above.
  set_backend_url("http://example.com");
  call = analyze();
  ASSERT_FALSE(call.answer.has_value());
  EXPECT_THAT(call.answer.error(), StartsWith("Request failed: "));
  EXPECT_THAT(call.messages, ElementsAre(error(call.answer.error())));
  EXPECT_THAT(call.log.back(), "[API] hosted analysis → http://example.com/v1/analyze");
  EXPECT_EQ(server_.connection_count(), 2);

  // The cached token has run out and the identity provider ends the session.
  FakeHttpServer identity;
  identity.add_reply(ScriptedReply::whole(400, R"({"error":{"message":"TOKEN_EXPIRED"}})"));
  auto services = services_for(server_);
  // The refresh seals with the protection the call brought: the platform's.
  services->id_token = [&](AuthState& auth, const UserProtection& protection) {
    EXPECT_EQ(&protection, &protection_);
    return TokenRefresher(identity.base_url(), "web-key", protection).get_valid_id_token(auth);
  };
  CommandTable refreshing_table;
  add_analysis_commands(refreshing_table, services);
  // An expiry of 1 is long past, so the cached token cannot be used and the refresh token from
  // sign_in is tried.
  ASSERT_TRUE(state_.auth_state.id_token_cache
                  .set(IdTokenCache{.token = std::string(kToken), .expires_at = 1})
                  .has_value());
  // With a working address back in place, a failure can only come from the refresh. The unchanged
  // count of 2 below shows that the analysis request was not sent.
  set_backend_url(server_.base_url());
  call = analyze(args("a", "t"), refreshing_table);
  EXPECT_EQ(call.answer, std::unexpected("NOT_SIGNED_IN"));
  EXPECT_THAT(call.messages, ElementsAre(error("NOT_SIGNED_IN")));
  EXPECT_EQ(identity.connection_count(), 1);
  EXPECT_EQ(server_.connection_count(), 2);
}

TEST_F(AnalyzeCommand, AStoredKeyFileIsUsedAndAnEmptyKeyCountsAsPresent) {
  FakeUserProtection protection;
  ASSERT_EQ(set_provider_key(kOpenAiKeySlot, state_, kKey, protection), JsonValue(nullptr));
  // A second state stands for the program after a restart: it starts without the key and can get
  // it only from what was stored.
  AppState restarted;
  restore_provider_keys(restarted, protection);
  ASSERT_EQ(restarted.openai_key.get().value(), std::optional<std::string>(kKey));

  server_.add_reply(ScriptedReply::chunked(
      200, "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n"));
  FakeChannel channel;
  // Called directly because the dispatcher path of the fixture is tied to state_, while this call
  // needs the restarted state.
  EXPECT_EQ(
      analyze_with_claude(plain_request(), restarted, protection, channel, *services_for(server_)),
      JsonValue(nullptr));
  EXPECT_THAT(channel.messages(), ElementsAre(delta("ok"), done("ok")));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer " + std::string(kKey));

  // The persona prefers ai&; its key is there, though empty, and the service refuses it.
  CustomPersona persona{.id = "p1",
                        .app_name_match = "editor",
                        .display_name = "Editor",
                        .persona_directive = "Be brief.",
                        .documents = {},
                        .model = "aiand",
                        .created_at = "0"};
  ASSERT_TRUE(save_custom_persona(persona).has_value());
  // An empty string is a value, unlike nullopt, so the preferred service counts as configured. The
  // other key set next offers an alternative, and the request's path and model show that it was
  // not taken.
  ASSERT_TRUE(state_.aiand_key.set("").has_value());
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  server_.add_reply(ScriptedReply::whole(401, "{\"error\":\"bad key\"}"));
  const Call call = analyze("My Editor", "t");
  const std::string text = "API error (401 Unauthorized): {\"error\":\"bad key\"}";
  EXPECT_EQ(call.answer, std::unexpected(text));
  EXPECT_THAT(call.messages, ElementsAre(error(text)));
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].target, "/v1/chat/completions");
  EXPECT_THAT(server_.requests()[1].body, HasSubstr("\"model\":\"google/gemma-4-31b-it\""));
  EXPECT_THAT(call.log, Contains("[API] aiand model=google/gemma-4-31b-it"));
}

TEST_F(AnalyzeCommand, FailuresWithoutAMessageOnlyEndTheCommand) {
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  // The connection breaks in the middle of an event. The piece already passed on stays with the
  // page, and the failure is given as the command's answer only, without an error message.
  server_.add_reply(ScriptedReply::chunked(200, claude_pieces({"part"}) + "data: {").then_reset());
  Call call = analyze();
  ASSERT_FALSE(call.answer.has_value());
  EXPECT_THAT(call.answer.error(), StartsWith("Stream error: "));
  EXPECT_THAT(call.messages, ElementsAre(delta("part")));

  // Nothing accepts connections here, so the request fails before any answer begins and the
  // channel stays empty.
  RefusingPort refusing;
  CommandTable refused_table;
  auto services = services_for(server_);
  services->models = ModelServices(
      {refusing.base_url(), refusing.base_url(), refusing.base_url(), refusing.base_url()});
  add_analysis_commands(refused_table, services);
  call = analyze(args("a", "t"), refused_table);
  ASSERT_FALSE(call.answer.has_value());
  EXPECT_THAT(call.answer.error(), StartsWith("Request failed: "));
  EXPECT_THAT(call.messages, IsEmpty());
  EXPECT_THAT(call.log.back(), StartsWith("[API] claude request failed: "));
}

TEST_F(AnalyzeCommand, ACutStreamFromAnyStreamingServiceIsNoFinishedAnswer) {
  const std::string cut = "Stream error: the answer ended before it was complete";
  // Each entry pairs the key that selects a service with a body that ends properly at the HTTP
  // level but lacks that service's own end mark. The end of the transfer alone must not count as a
  // finished answer.
  const struct {
    Guarded<std::optional<std::string>>* key;
    std::string body;
  } services[] = {
      {&state_.api_key, claude_pieces({"Hal", "f"})},
      {&state_.openai_key,
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hal\"},\"finish_reason\":null}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"f\"},\"finish_reason\":null}]}\n\n"},
      {&state_.aiand_key,
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hal\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"f\"}}]}\n\n"},
  };
  for (const auto& service : services) {
    // The service is chosen by the keys present, so all three are cleared and just the tested one
    // is set; a key from the round before could otherwise send the call elsewhere.
    for (auto* key : {&state_.api_key, &state_.openai_key, &state_.aiand_key}) {
      ASSERT_TRUE(key->set(std::nullopt).has_value());
    }
    ASSERT_TRUE(service.key->set(std::string(kKey)).has_value());
    server_.add_reply(ScriptedReply::chunked(200, service.body, {20}));
    const Call call = analyze();
    EXPECT_EQ(call.answer, std::unexpected(cut));
    // The pieces received stay with the page, but no done message follows them, so half an answer
    // cannot pass for a whole one.
    EXPECT_THAT(joined(call.messages), ElementsAre(delta("Half")));
    EXPECT_EQ(call.log.back(), "[API] stream chunk error: the answer ended before it was complete");
  }
  // Confirms that the three rounds went to three different services, told apart by path,
  // authorization header and model name.
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[0].target, "/v1/messages");
  EXPECT_EQ(server_.requests()[1].header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_THAT(server_.requests()[2].body, HasSubstr("\"model\":\"google/gemma-4-31b-it\""));

  sign_in();
  set_backend_url(server_.base_url());
  server_.add_reply(ScriptedReply::chunked(200,
                                           "data: {\"type\":\"delta\",\"text\":\"Hal\"}\n\ndata: "
                                           "{\"type\":\"delta\",\"text\":\"f\"}\n\n"));
  const Call hosted = analyze();
  EXPECT_EQ(hosted.answer, std::unexpected(cut));
  EXPECT_THAT(joined(hosted.messages), ElementsAre(delta("Half")));
  // The line with the address is still the last one: on the hosted path a cut stream adds no log
  // line of its own.
  EXPECT_THAT(hosted.log.back(), StartsWith("[API] hosted analysis → "));
  EXPECT_EQ(server_.requests().back().target, "/v1/analyze");
}

TEST_F(AnalyzeCommand, APoisonedLockEndsTheCallWithoutAMessage) {
  // An exception thrown while the guarded value is held marks it as poisoned, and later access
  // reports a failure. The exception is caught here so that only the mark remains.
  auto poison = [](auto& guarded) {
    try {
      (void)guarded.with([](auto&) -> int { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
  };
  // Each entry breaks one value that the command reads on its way: the session, the debug flag, or
  // one of the keys.
  const std::vector<std::function<void(AppState&)>> poisoners = {
      [&](AppState& s) { poison(s.auth_state.refresh_token); },
      [&](AppState& s) { poison(s.debug_mode); },
      [&](AppState& s) { poison(s.api_key); },
      [&](AppState& s) { poison(s.aiand_key); },
  };
  for (size_t i = 0; i < poisoners.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh state for each round keeps the poison of one lock from causing the failure expected
    // of the next.
    AppState state;
    poisoners[i](state);
    FakeChannel channel;
    EXPECT_EQ(
        analyze_with_claude(plain_request(), state, protection_, channel, *services_for(server_)),
        std::unexpected(std::string(kLockFailureText)));
    EXPECT_THAT(channel.messages(), IsEmpty());
  }
}

TEST_F(AnalyzeCommand, ArgumentsThatCannotBeReadStopTheCallBeforeItRuns) {
  // The four cases lack the request, the image and the channel in turn, and the last names channel
  // 8, which the fixture does not open.
  for (const std::string& bad :
       {std::string(R"({"onEvent":{"__qv_channel__":7}})"),
        std::string(
            R"({"request":{"app_name":"a","window_title":"t"},"onEvent":{"__qv_channel__":7}})"),
        std::string(R"({"request":{"base64_image":"x","app_name":"a","window_title":"t"}})"),
        std::string(R"({"request":{"base64_image":"x","app_name":"a","window_title":"t"},)"
                    R"("onEvent":{"__qv_channel__":8}})")}) {
    SCOPED_TRACE(bad);
    const Call call = analyze(bad, table_);
    EXPECT_FALSE(call.answer.has_value());
    EXPECT_THAT(call.messages, IsEmpty());
    // Not even the command's first log line appears, so the refusal happens while the arguments
    // are read.
    EXPECT_THAT(call.log, IsEmpty());
  }
}

TEST_F(AnalyzeCommand, APageThatIsGoneDoesNotStopTheStream) {
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  server_.add_reply(ScriptedReply::chunked(200, claude_stream({"a", "b", "c"}), {20, 40}));
  auto channel = std::make_shared<FakeChannel>();
  // The channel now acts as if its page were gone, yet the stream is read to its end: the log
  // counts all 3 pieces.
  channel->set_gone(true);
  const Call call = analyze(args("a", "t"), table_, channel);
  EXPECT_EQ(call.answer, JsonValue(nullptr));
  EXPECT_THAT(call.log.back(), "[API] stream complete: 3 deltas, 3 chars, total {}ms");
}

TEST_F(AnalyzeCommand, TwoAnalysesAtOnceEachGetOnlyTheirOwnMessages) {
  // Each analysis has its own server and table but shares the state and the pool, so a mix-up of
  // messages would show as A and B texts in one channel.
  FakeHttpServer other;
  CommandTable other_table;
  add_analysis_commands(other_table, services_for(other));
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  server_.add_reply(ScriptedReply::chunked(200, claude_stream({"A1", "A2", "A3"}), {10, 40, 70}));
  other.add_reply(ScriptedReply::chunked(200, claude_stream({"B1", "B2", "B3"}), {10, 40, 70}));

  // One capture covers both calls, since standard error belongs to the whole process; that is why
  // the threads use the quiet variant.
  StderrCapture quiet;
  auto first =
      std::async(std::launch::async, [&] { return analyze_quietly(args("a", "t"), table_); });
  auto second =
      std::async(std::launch::async, [&] { return analyze_quietly(args("a", "t"), other_table); });
  const Call a = first.get();
  const Call b = second.get();
  EXPECT_THAT(joined(a.messages), ElementsAre(delta("A1A2A3"), done("A1A2A3")));
  EXPECT_THAT(joined(b.messages), ElementsAre(delta("B1B2B3"), done("B1B2B3")));
}

// The overlay's going ends the analyses its page asked for: the transfer of an
// endless answer is cut. One asked for from another window runs on.
TEST_F(AnalyzeCommand, TheOverlaysAnalysesStopWhenItsWindowGoes) {
  ASSERT_TRUE(state_.api_key.set(std::string(kKey)).has_value());
  const std::string ping = "event: ping\ndata: {\"type\":\"ping\"}\n\n";
  // One ping is 35 bytes, so about 28.5 million of them make up a gigabyte, far more than is sent
  // before the stop. Pings carry no text, so the answer cannot end by growing past its bound.
  server_.add_reply(ScriptedReply::long_chunked(200, "", ping, 1'000'000'000 / ping.size()));
  StderrCapture quiet;
  // The call below blocks this thread, so the stop has to come from another one; a jthread joins
  // by itself when the test ends.
  std::jthread closer([&] {
    // Once the request is under way, the window goes.
    while (server_.connection_count() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The pause after the connection lets the transfer get going, so the stop meets a running
    // answer and not one still to be requested.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state_.overlay_life.get().value().request_stop();
  });
  const Call call = analyze_quietly(args("a", "t"), table_);
  ASSERT_FALSE(call.answer.has_value());
  EXPECT_THAT(call.answer.error(), EndsWith(": the transfer was stopped"));
  const auto sent = server_.sent(1);
  ASSERT_EQ(sent.size(), 1u);
  // The server could not send its whole reply, which shows that the connection was really cut and
  // the answer not merely ignored.
  EXPECT_FALSE(sent[0].whole);

  // The overlay's life is over; the main window's call is not of it.
  server_.add_reply(ScriptedReply::chunked(200, claude_stream({"On"})));
  // The window's label is the only thing that differs in kind from the stopped call: the stop
  // already requested for the overlay must not reach a call made from another window.
  const Call main =
      analyze_quietly(args("a", "t"), table_, std::make_shared<FakeChannel>(), "main");
  EXPECT_EQ(main.answer, JsonValue(nullptr));
  EXPECT_THAT(joined(main.messages), ElementsAre(delta("On"), done("On")));
}

// Looks in the program's own table instead of one built by the fixture, so a command that was
// written but not registered is noticed. The kind is checked too, as it says whether a command is
// registered as synchronous or asynchronous.
TEST(ProgramCommands, AnalysisHistoryAndRunningAppsAreInTheTable) {
  const struct {
    std::string name;
    CommandKind kind;
  } expected[] = {{"analyze_with_claude", CommandKind::kAsynchronous},
                  {"save_history_entry", CommandKind::kAsynchronous},
                  {"get_history", CommandKind::kAsynchronous},
                  {"clear_history", CommandKind::kAsynchronous},
                  {"get_running_apps", CommandKind::kSynchronous}};
  for (const auto& command : expected) {
    const CommandEntry* entry = command_table().find(command.name);
    // Has to stop the test on a missing name, because the next line dereferences the entry.
    ASSERT_NE(entry, nullptr) << command.name;
    EXPECT_EQ(entry->kind, command.kind) << command.name;
  }
}

}  // namespace
}  // namespace qv
