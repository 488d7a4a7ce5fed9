/*
 * Runs the persona commands straight from a command table and compares their answers as JSON text.
 * The custom personas live in one JSON file under a temporary home, so saving, listing and
 * deleting are checked both through the commands and by reading that file. Calls with unreadable
 * arguments must leave the file as it was, and extracting a document's text must answer either the
 * text or an error.
 */
#include "commands/library/persona_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/json_writer.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

class PersonaCommands : public testing::Test {
 protected:
  PersonaCommands() { add_persona_commands(table); }

  // The call's answer as the page receives it: compact JSON, or the error text.
  std::string call(const std::string& name, std::string_view args_json) {
    const CommandEntry* entry = table.find(name);
    // Reading a document may take a while, so it runs as a task of its own.
    const auto kind =
        name == "extract_document_text" ? CommandKind::kAsynchronous : CommandKind::kSynchronous;
    EXPECT_TRUE(entry && entry->kind == kind) << name;
    // EXPECT_TRUE records the failure but carries on, so a missing entry still has to be caught
    // before it is dereferenced.
    if (!entry) return "";
    CommandResult result = entry->run(CallArgs(name, args_json), CallContext{});
    return result ? to_compact_json(*result) : "error: " + result.error();
  }

  TempHome home;
  // Built from home, so it has to be declared after it.
  std::filesystem::path file = home.data_folder() / "custom_personas.json";
  CommandTable table;
};

// There is no "documents" key here: saving accepts that, and the persona is listed with an empty
// array.
constexpr std::string_view kPersona =
    R"({"id":"p1","app_name_match":"code","display_name":"Coder","persona_directive":"Be \"brief\".",)"
    R"("model":"aiand","created_at":"2025-01-01T00:00:00Z"})";

TEST_F(PersonaCommands, SaveGetDelete) {
  EXPECT_EQ(call("get_custom_personas", "{}"), "[]");
  EXPECT_EQ(call("save_custom_persona", fmt::format(R"({{"persona":{}}})", kPersona)), "null");
  EXPECT_EQ(call("get_custom_personas", "{}"),
            R"([{"id":"p1","app_name_match":"code","display_name":"Coder",)"
            R"("persona_directive":"Be \"brief\".","documents":[],"model":"aiand",)"
            R"("created_at":"2025-01-01T00:00:00Z"}])");
  EXPECT_EQ(call("delete_custom_persona", R"({"id":"p1"})"), "null");
  EXPECT_EQ(call("get_custom_personas", "{}"), "[]");
  // Deleting the last persona leaves the file in place with an empty array.
  EXPECT_EQ(read_text(file), "[]");
}

TEST_F(PersonaCommands, UnreadableArgumentsTouchNothing) {
  EXPECT_EQ(call("save_custom_persona", fmt::format(R"({{"persona":{}}})", kPersona)), "null");
  const std::string before = read_text(file);

  std::string with_null_documents(kPersona);
  // Position 1 is just after the opening brace, giving {"documents":null,"id":"p1",... A missing
  // key is accepted, but an explicit null is refused.
  with_null_documents.insert(1, R"("documents":null,)");
  const std::pair<std::string, std::string> calls[] = {
      {"save_custom_persona", fmt::format(R"({{"persona":{}}})", with_null_documents)},
      {"save_custom_persona", "{}"},
      {"delete_custom_persona", R"({"id":7})"},
      {"delete_custom_persona", "{}"},
  };
  for (const auto& [name, args] : calls) {
    const std::string answer = call(name, args);
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    EXPECT_EQ(read_text(file), before) << args;
  }
  EXPECT_EQ(call("save_custom_persona", fmt::format(R"({{"persona":{}}})", with_null_documents)),
            "error: invalid args `persona` for command `save_custom_persona`: invalid type: null, "
            "expected a sequence");
  EXPECT_EQ(call("delete_custom_persona", "{}"),
            "error: command delete_custom_persona missing required key id");
}

TEST_F(PersonaCommands, ExtractDocumentTextAnswersTheTextOrItsError) {
  // The answer is JSON text, so the newline comes back escaped while the accented letter stays as
  // it is.
  write_text(home.root() / "notes.md", "# Notes\n\u00E9");
  EXPECT_EQ(call("extract_document_text",
                 fmt::format(R"({{"path":"{}"}})", (home.root() / "notes.md").string())),
            "\"# Notes\\n\u00E9\"");
  // The extension is matched whatever its case: .PDF still takes the PDF path, whose error wraps
  // the system's.
  EXPECT_EQ(call("extract_document_text", R"({"path":"/nonexistent/x.PDF"})"),
            "error: PDF extraction failed: No such file or directory (os error 2)");
  EXPECT_EQ(call("extract_document_text", "{}"),
            "error: command extract_document_text missing required key path");
}

}  // namespace
}  // namespace qv
