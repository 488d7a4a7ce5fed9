#include "commands/library/persona_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "commands/library/text_bounds.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempHome;
using test::write_text;

CustomPersona persona(std::string id, std::string directive = "Do it.") {
  return CustomPersona{.id = std::move(id),
                       .app_name_match = "code",
                       .display_name = "Coder",
                       .persona_directive = std::move(directive),
                       .documents = {},
                       .model = "claude",
                       .created_at = "2025-01-02T03:04:05Z"};
}

std::vector<std::string> directives(const std::vector<CustomPersona>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id + "=" + p.persona_directive);
  return out;
}

// Files beside the persona file that a save kept.
std::vector<std::filesystem::path> kept_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("custom_personas.json.corrupt-"))
      kept.push_back(entry.path());
  return kept;
}

class PersonaStore : public testing::Test {
 protected:
  TempHome home;
  std::filesystem::path file = home.data_folder() / "custom_personas.json";
};

TEST_F(PersonaStore, WritesTheIndentedFile) {
  EXPECT_EQ(custom_personas_path(), file);
  EXPECT_FALSE(std::filesystem::exists(home.data_folder()));  // finding the path creates nothing

  CustomPersona first = persona("a", "Line\n\t\"q\" caf\u00E9");
  first.documents = {{"n.txt", "T"}, {"", ""}};
  ASSERT_TRUE(save_custom_persona(first));
  ASSERT_TRUE(save_custom_persona(persona("b")));
  EXPECT_EQ(read_text(file),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"app_name_match\": \"code\",\n"
            "    \"display_name\": \"Coder\",\n"
            "    \"persona_directive\": \"Line\\n\\t\\\"q\\\" caf\u00E9\",\n"
            "    \"documents\": [\n"
            "      {\n"
            "        \"name\": \"n.txt\",\n"
            "        \"text\": \"T\"\n"
            "      },\n"
            "      {\n"
            "        \"name\": \"\",\n"
            "        \"text\": \"\"\n"
            "      }\n"
            "    ],\n"
            "    \"model\": \"claude\",\n"
            "    \"created_at\": \"2025-01-02T03:04:05Z\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"app_name_match\": \"code\",\n"
            "    \"display_name\": \"Coder\",\n"
            "    \"persona_directive\": \"Do it.\",\n"
            "    \"documents\": [],\n"
            "    \"model\": \"claude\",\n"
            "    \"created_at\": \"2025-01-02T03:04:05Z\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(load_custom_personas(), (std::vector<CustomPersona>{first, persona("b")}));
}

TEST_F(PersonaStore, SaveReplacesTheFirstSameIdAndDeleteRemovesAll) {
  ASSERT_TRUE(save_custom_personas({persona("x", "1"), persona("y", "2"), persona("x", "3")}));

  ASSERT_TRUE(save_custom_persona(persona("x", "new")));
  EXPECT_EQ(directives(load_custom_personas()), (std::vector<std::string>{"x=new", "y=2", "x=3"}));

  ASSERT_TRUE(save_custom_persona(persona("y", "changed")));
  ASSERT_TRUE(save_custom_persona(persona("z", "appended")));
  EXPECT_EQ(directives(load_custom_personas()),
            (std::vector<std::string>{"x=new", "y=changed", "x=3", "z=appended"}));

  ASSERT_TRUE(delete_custom_persona("X"));  // ids compare byte for byte
  EXPECT_EQ(load_custom_personas().size(), 4u);
  ASSERT_TRUE(delete_custom_persona("x"));
  EXPECT_EQ(directives(load_custom_personas()),
            (std::vector<std::string>{"y=changed", "z=appended"}));
}

TEST_F(PersonaStore, DeleteRewritesTheFileEvenWhenNothingGoes) {
  ASSERT_TRUE(delete_custom_persona("nobody"));
  EXPECT_EQ(read_text(file), "[]");

  // Members that are not fields do not survive a rewrite; the rest is indented.
  write_text(file, R"([{"created_at":"t","model":"","extra":1,"persona_directive":"d",)"
                   R"("display_name":"n","app_name_match":"m","id":"k"}])");
  ASSERT_TRUE(delete_custom_persona("nobody"));
  EXPECT_EQ(read_text(file),
            "[\n  {\n    \"id\": \"k\",\n    \"app_name_match\": \"m\",\n    \"display_name\": "
            "\"n\",\n    \"persona_directive\": \"d\",\n    \"documents\": [],\n    \"model\": "
            "\"\",\n    \"created_at\": \"t\"\n  }\n]");
}

TEST_F(PersonaStore, AnythingButAWholeListLoadsEmpty) {
  std::filesystem::create_directories(home.data_folder());
  const std::string valid =
      R"([{"id":"a","app_name_match":"","display_name":"","persona_directive":"","model":"","created_at":""}])";
  const std::string cases[] = {
      "",
      " \n\t",
      valid + " x",
      "\xEF\xBB\xBF" + valid,
      R"([{"id":"a","app_name_match":"","display_name":"","persona_directive":"","created_at":""},)" +
          valid.substr(1),  // the first lacks model: none of the file is used
      R"({"id":"a"})",
      "[" + valid.substr(1, valid.size() - 2) + ",\"\xFF\"]",
      "not json",
  };
  for (const auto& content : cases) {
    write_text(file, content);
    EXPECT_EQ(load_custom_personas(), std::vector<CustomPersona>{}) << content;
  }
  write_text(file, valid);
  EXPECT_EQ(load_custom_personas().size(), 1u);

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(load_custom_personas(), std::vector<CustomPersona>{});
}

TEST_F(PersonaStore, KeepsAnUnreadableFileBeforeOverwritingIt) {
  std::filesystem::create_directories(home.data_folder());
  write_text(file, "[{\"id\": \"lost\", truncated");
  EXPECT_EQ(load_custom_personas(), std::vector<CustomPersona>{});

  ASSERT_TRUE(save_custom_persona(persona("a")));
  EXPECT_EQ(load_custom_personas(), std::vector<CustomPersona>{persona("a")});
  const auto kept = kept_files(home.data_folder());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::regex_match(kept[0].filename().string(),
                               std::regex(R"(custom_personas\.json\.corrupt-\d{10,})")));
  EXPECT_EQ(read_text(kept[0]), "[{\"id\": \"lost\", truncated");

  // A readable file, or an empty one, is simply replaced.
  std::filesystem::remove(kept[0]);
  ASSERT_TRUE(delete_custom_persona("a"));
  write_text(file, "");
  ASSERT_TRUE(save_custom_persona(persona("b")));
  EXPECT_EQ(kept_files(home.data_folder()), std::vector<std::filesystem::path>{});
}

TEST_F(PersonaStore, APersonaWithATextPastItsBoundIsRefusedAndNothingIsWritten) {
  // Every text at its bound is kept and read back.
  CustomPersona largest = persona(std::string(kShortTextLimit, 'i'));
  largest.app_name_match = std::string(kShortTextLimit, 'm');
  largest.display_name = std::string(kShortTextLimit, 'n');
  largest.persona_directive = std::string(kLongTextLimit, 'd');
  largest.model = std::string(kShortTextLimit, 'o');
  largest.created_at = std::string(kShortTextLimit, 'c');
  largest.documents = {{std::string(kShortTextLimit, 'f'), std::string(kLongTextLimit, 't')}};
  ASSERT_TRUE(save_custom_persona(largest));
  EXPECT_TRUE(load_custom_personas() == std::vector<CustomPersona>{largest});
  const std::string before = read_text(file);

  using Field = std::string CustomPersona::*;
  struct Case {
    Field field;
    size_t size;
    std::string error;
  };
  const Case cases[] = {
      {&CustomPersona::id, kShortTextLimit + 1, "id is longer than 65536 bytes"},
      {&CustomPersona::app_name_match, kShortTextLimit + 1,
       "app_name_match is longer than 65536 bytes"},
      {&CustomPersona::display_name, kShortTextLimit + 1,
       "display_name is longer than 65536 bytes"},
      {&CustomPersona::persona_directive, kLongTextLimit + 1,
       "persona_directive is longer than 1048576 bytes"},
      {&CustomPersona::model, kShortTextLimit + 1, "model is longer than 65536 bytes"},
      {&CustomPersona::created_at, kShortTextLimit + 1, "created_at is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    CustomPersona p = persona("p");
    p.*c.field = std::string(c.size, 'x');
    EXPECT_EQ(save_custom_persona(p), std::unexpected(c.error));
  }
  CustomPersona with_documents = persona("p");
  with_documents.documents = {{"a.txt", "fine"}, {std::string(kShortTextLimit + 1, 'f'), "t"}};
  EXPECT_EQ(save_custom_persona(with_documents),
            std::unexpected(std::string("documents[1].name is longer than 65536 bytes")));
  with_documents.documents = {{"a.txt", std::string(kLongTextLimit + 1, 't')}};
  EXPECT_EQ(save_custom_persona(with_documents),
            std::unexpected(std::string("documents[0].text is longer than 1048576 bytes")));
  EXPECT_EQ(read_text(file), before);
}

TEST_F(PersonaStore, TwoUnreadableFilesKeptInOneSecondBothSurvive) {
  std::filesystem::create_directories(home.data_folder());
  for (const char* damaged : {"[{\"id\": \"first\"", "[{\"id\": \"second\""}) {
    write_text(file, damaged);
    ASSERT_TRUE(save_custom_persona(persona("a")));
  }
  std::vector<std::string> contents;
  for (const auto& kept : kept_files(home.data_folder())) contents.push_back(read_text(kept));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"[{\"id\": \"first\"", "[{\"id\": \"second\""}));
}

TEST_F(PersonaStore, TheFileAndTheKeptCopyAreTheUsersAlone) {
  ::umask(022);
  std::filesystem::create_directories(home.data_folder());
  write_text(file, "[{\"id\": \"lost\", truncated");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(save_custom_persona(persona("a")));
  const auto kept = kept_files(home.data_folder());
  ASSERT_EQ(kept.size(), 1u);
  for (const auto& path : {file, kept[0]}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }
}

TEST_F(PersonaStore, ReportsWhatKeepsItFromWriting) {
  // A regular file where the data folder's parent should be.
  write_text(home.root() / "blocked", "");
  ScopedEnv data("XDG_DATA_HOME", (home.root() / "blocked" / "data").string());
  EXPECT_EQ(save_custom_persona(persona("a")),
            std::unexpected(std::string("Not a directory (os error 20)")));

  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(custom_personas_path(), std::nullopt);
  EXPECT_EQ(load_custom_personas(), std::vector<CustomPersona>{});
  const auto no_dir = std::unexpected(std::string("Cannot resolve data dir"));
  EXPECT_EQ(save_custom_persona(persona("a")), no_dir);
  EXPECT_EQ(delete_custom_persona("a"), no_dir);
  EXPECT_EQ(save_custom_personas({}), no_dir);
}

}  // namespace
}  // namespace qv
