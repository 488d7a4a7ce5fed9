/*
 * Checks the forms in which personas are written and read: indented file text, compact JSON, and
 * the persona argument of a command. Lists built from two sample personas are written out and read
 * back, while hand-written JSON drives the faults. File faults end in a line and column, whereas
 * argument faults start with the command and argument name and carry no position.
 */
#include "records/persona.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Fills every field with something that could be lost or altered in writing: line break, tab,
// quotes, a non-ASCII letter, and a document whose text is empty.
CustomPersona with_documents() {
  return {"p-1",
          "browser:docs",
          "Docs helper",
          "You help.\n\t\"Quote\" café",
          {{"a.txt", "alpha"}, {"b.pdf", ""}},
          "claude",
          "2024-05-01T10:00:00.000Z"};
}

// The counterpart with no documents and empty strings, which must still be written as members
// instead of being left out.
CustomPersona without_documents() {
  return {"p-2", "code", "Coder", "", {}, "", ""};
}

TEST(PersonaRecords, IndentedFileText) {
  EXPECT_EQ(custom_personas_to_file_text({}), "[]");
  // The expected text is a raw string, so the \n, \t and \" in the directive are the escapes as
  // they stand in the file, while the é is written unescaped. An empty document list stays on one
  // line as [].
  EXPECT_EQ(custom_personas_to_file_text({with_documents(), without_documents()}),
            R"([
  {
    "id": "p-1",
    "app_name_match": "browser:docs",
    "display_name": "Docs helper",
    "persona_directive": "You help.\n\t\"Quote\" café",
    "documents": [
      {
        "name": "a.txt",
        "text": "alpha"
      },
      {
        "name": "b.pdf",
        "text": ""
      }
    ],
    "model": "claude",
    "created_at": "2024-05-01T10:00:00.000Z"
  },
  {
    "id": "p-2",
    "app_name_match": "code",
    "display_name": "Coder",
    "persona_directive": "",
    "documents": [],
    "model": "",
    "created_at": ""
  }
])");
}

TEST(PersonaRecords, CompactAnswerAndRoundTrip) {
  EXPECT_EQ(to_compact_json(custom_personas_to_value({without_documents()})),
            R"([{"id":"p-2","app_name_match":"code","display_name":"Coder",)"
            R"("persona_directive":"","documents":[],"model":"","created_at":""}])");
  // Equality over the whole list means that a field added to CustomPersona but not to both the
  // writer and the reader shows up here, provided the samples set it and the comparison includes
  // it.
  std::vector<CustomPersona> list{with_documents(), without_documents()};
  auto read = parse_custom_personas_json(custom_personas_to_file_text(list));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, list);
}

TEST(PersonaRecords, PersonaArgument) {
  const std::string prefix = "invalid args `persona` for command `save_custom_persona`: ";
  // The persona is spliced in as raw JSON, so a case can pass any kind of value, even a bare
  // string. A good result is written back as compact JSON, which shows the defaults and the fixed
  // member order.
  auto read = [](std::string persona) {
    auto result =
        custom_persona_arg(CallArgs("save_custom_persona", R"({"persona":)" + persona + "}"));
    return result ? to_compact_json(custom_persona_to_value(*result)) : result.error();
  };
  struct Case {
    const char* persona;
    std::string expected;
  };
  // Leaving documents out gives an empty list, but an explicit null is refused. Personas and
  // documents may also come as arrays in field order, and then the count must match: six elements
  // fail where seven are expected. Names are case-sensitive, so "ID" is dropped as an extra member
  // and id is missing. When both display_name and model are absent, the earlier field is the one
  // reported.
  const Case cases[] = {
      // No documents key; members in any order; an extra member dropped.
      {R"({"created_at":"c","model":"m","extra":[1],"persona_directive":"d","display_name":"n",
          "app_name_match":"a","id":"i"})",
       R"({"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",)"
       R"("documents":[],"model":"m","created_at":"c"})"},
      {R"(["i","a","n","d",[["f","t"]],"m","c"])",
       R"({"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",)"
       R"("documents":[{"name":"f","text":"t"}],"model":"m","created_at":"c"})"},
      {R"({"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",
          "documents":null,"model":"m","created_at":"c"})",
       prefix + "invalid type: null, expected a sequence"},
      {R"({"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",
          "documents":[{"name":"f"}],"model":"m","created_at":"c"})",
       prefix + "missing field `text`"},
      {R"({"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",
          "documents":[["f"]],"model":"m","created_at":"c"})",
       prefix + "invalid length 1, expected struct DocumentEntry with 2 elements"},
      {R"({"ID":"i","app_name_match":"a","display_name":"n","persona_directive":"d",
          "model":"m","created_at":"c"})",
       prefix + "missing field `id`"},
      {R"({"id":"i","app_name_match":"a","persona_directive":"d","created_at":"c"})",
       prefix + "missing field `display_name`"},
      {R"({"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",
          "model":"m","created_at":5})",
       prefix + "invalid type: integer `5`, expected a string"},
      {R"("persona")", prefix + "invalid type: string \"persona\", expected struct CustomPersona"},
      {R"(["i","a","n","d",[],"m"])",
       prefix + "invalid length 6, expected struct CustomPersona with 7 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.persona), c.expected) << c.persona;
}

TEST(PersonaRecords, FileTextsThatDoNotRead) {
  const std::string one = custom_personas_to_file_text({without_documents()});
  struct Case {
    std::string text;
    std::string fault;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n", "EOF while parsing a value at line 2 column 1"},
      {one + "\n]", "trailing characters at line 12 column 1"},
      {"\xEF\xBB\xBF" + one, "expected value at line 1 column 1"},
      {R"([{"id":"i","app_name_match":"a","display_name":"n","persona_directive":"d",)"
       R"("created_at":"c"}])",
       "missing field `model` at line 1 column 92"},
      {R"([{"id":"i","id":"j"}])", "duplicate field `id` at line 1 column 12"},
  };
  for (const Case& c : cases) {
    auto list = parse_custom_personas_json(c.text);
    ASSERT_FALSE(list) << c.text;
    EXPECT_EQ(list.error(), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace qv
