/*
 * Checks which persona directive and model are chosen for an application name and a window title.
 * The resolver first refuses blocked applications, then takes the first matching custom persona,
 * and otherwise falls back on the category catalog. Most tests pass a PersonaSource, a callback
 * that supplies the custom personas, so nothing stored is involved. The last test leaves it out
 * and goes through the persona store in a temporary home. Results are compared as a whole,
 * directive and model together.
 */
#include "commands/analysis/persona_resolution.h"

#include <gtest/gtest.h>

#include "catalog/category_catalog.h"
#include "commands/library/persona_store.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Reads the expected directive from the same catalog the resolver uses, so the tables below test
// the choice of category and not its wording.
std::string directive_of(const std::string& category) {
  return load_app_config()["categories"][category]["persona_directive"].get<std::string>();
}

const PersonaSource kNoPersonas = [] { return std::vector<CustomPersona>{}; };

// The callback owns the list and returns a copy on each call, so one source can serve several
// resolutions.
PersonaSource personas(std::vector<CustomPersona> list) {
  return [list = std::move(list)] { return list; };
}

CustomPersona persona(std::string match, std::string directive, std::string model,
                      std::vector<DocumentEntry> documents = {}) {
  // The id is built before match is moved into app_name_match; the other way round it could come
  // out as a bare prefix. The stored test relies on this form when it deletes by id.
  CustomPersona p;
  p.id = "id-" + match;
  p.app_name_match = std::move(match);
  p.display_name = "shown";
  p.persona_directive = std::move(directive);
  p.documents = std::move(documents);
  p.model = std::move(model);
  p.created_at = "2025-01-01T00:00:00Z";
  return p;
}

TEST(ResolvePersona, FallsBackOnTheCatalog) {
  struct Case {
    std::string app;
    std::string title;
    std::string category;  // empty: the fallback directive
    std::string model;
  };
  // The order of the rules shows in pairs of rows. For Unity the title GitHub changes nothing
  // because the name is no browser, while for msedge the same title selects DEVELOPMENT. In
  // "reddit - python" the keyword python sorts before reddit, so it decides although it stands
  // later in the title.
  const Case cases[] = {
      {"PHOTOSHOP", "", "CREATIVE_DESIGN", "gemini"},
      {"Code", "", "DEVELOPMENT", "aiand"},
      {"Explorer", "", "GENERAL_UI", "claude"},
      // Capitalised mapping keys never match a lower-cased name.
      {"Maya", "", "GENERAL_UI", "claude"},
      {"Unity", "GitHub", "GENERAL_UI", "claude"},
      {"msedge", "GitHub", "DEVELOPMENT", "aiand"},
      {"msedge", "Weather", "CONTENT_WEB", "gemini"},
      {"msedge", "YouTube", "", "claude"},  // MEDIA has no entry
      // A mapping wins over the browser test; the title is then not read.
      {"Slack", "GitHub", "COMMUNICATION", "openai"},
      // Fragments match inside words: "arc" in "search", "meet" in "meeting".
      {"Search", "Weekly report", "CONTENT_WEB", "gemini"},
      {"chrome", "Team meeting notes", "COMMUNICATION", "openai"},
      // The first keyword in byte order wins.
      {"firefox", "reddit - python", "DEVELOPMENT", "aiand"},
      {"firefox", "YouTube - GitHub", "DEVELOPMENT", "aiand"},
      {"brave", "Maya rigging", "CREATIVE_3D", "gemini"},
      {"chrome", "Home / X.com", "COMMUNICATION", "openai"},
      {"chrome", "http://127.0.0.1:8080", "DEVELOPMENT", "aiand"},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_persona_for_context(c.app, c.title, kNoPersonas);
    ASSERT_TRUE(resolved) << c.app;
    const std::string directive =
        c.category.empty() ? std::string(FALLBACK_PERSONA_DIRECTIVE) : directive_of(c.category);
    EXPECT_EQ(*resolved, (ResolvedPersona{directive, c.model})) << c.app << " / " << c.title;
  }
  // Spelled out once in full, since a comparison through directive_of would follow any change of
  // the catalog text.
  EXPECT_EQ(directive_of("GENERAL_UI"),
            "Act as an intuitive OS accessibility companion. The user is interacting with an "
            "unrecognized application. Analyze visual structure, text hierarchy, and interactive "
            "elements to infer the purpose of the selected region. State uncertainty briefly when "
            "the context is ambiguous.");
  EXPECT_EQ(FALLBACK_PERSONA_DIRECTIVE.size(), 47u);
}

TEST(ResolvePersona, BlocksByApplicationNameOnlyAndBeforePersonas) {
  int loads = 0;
  // Counts how often the personas are asked for. Its persona has an empty match and would apply to
  // any application, so a nullopt can only come from the block.
  const PersonaSource everything = [&] {
    ++loads;
    return std::vector<CustomPersona>{persona("", "Mine", "openai")};
  };
  for (const char* app : {"1Password 7", "KeePassXC", "Keychain Access", "BITWARDEN Desktop"})
    EXPECT_EQ(resolve_persona_for_context(app, "Vault", everything), std::nullopt) << app;
  // The block is decided before the personas are loaded, so a custom persona cannot lift it.
  EXPECT_EQ(loads, 0);

  // A blocked name in the title does not count: notepad is resolved as usual and gets the persona
  // that matches everything.
  const auto notepad = resolve_persona_for_context("notepad", "bitwarden export.txt", everything);
  EXPECT_EQ(notepad, (ResolvedPersona{"Mine", "openai"}));
}

TEST(ResolvePersona, TakesTheFirstMatchingCustomPersona) {
  const auto list = personas({
      persona("browser:", "Any window", "gemini"),
      persona("", "Any app", "openai"),
  });
  struct Case {
    std::vector<CustomPersona> list;
    std::string app;
    std::string title;
    ResolvedPersona expected;
  };
  // The name is compared by containment in lower case, so code matches VSCode, yet the model
  // Claude is returned with its capital as stored. A match without the browser: prefix never looks
  // at the title, which is why the rows with the titles browser and word end in the catalog.
  const Case cases[] = {
      // An empty match applies to every application; its empty model stays empty.
      {{persona("", "Everywhere", "")}, "Explorer", "", {"Everywhere", ""}},
      // The prefix is lower-cased first, then the rest tests the title.
      {{persona("Browser:GitHub", "Repos", "claude")},
       "firefox",
       "GitHub - pulls",
       {"Repos", "claude"}},
      // Without the colon the match tests the application name.
      {{persona("browser", "Named", "aiand")}, "browser-x", "t", {"Named", "aiand"}},
      {{persona("browser", "Named", "aiand")},
       "firefox",
       "browser",
       {directive_of("CONTENT_WEB"), "gemini"}},
      // "browser:" alone matches every window; the earlier persona wins.
      {{persona("browser:", "First", "gemini"), persona("", "Second", "openai")},
       "Explorer",
       "",
       {"First", "gemini"}},
      {{persona("code", "Editor", "Claude"), persona("", "Any", "openai")},
       "VSCode",
       "",
       {"Editor", "Claude"}},
      {{persona("word", "Words", "openai")},
       "Explorer",
       "word",
       {directive_of("GENERAL_UI"), "claude"}},
      // Lower-casing keeps the final sigma, so only the final form matches.
      {{persona("browser:\u03BF\u03B4\u03BF\u03C2", "Greek", "")},
       "chrome",
       "\u039F\u0394\u039F\u03A3",
       {"Greek", ""}},
      {{persona("browser:\u03BF\u03B4\u03BF\u03C3", "Greek", "")},
       "chrome",
       "\u039F\u0394\u039F\u03A3",
       {directive_of("CONTENT_WEB"), "gemini"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_persona_for_context(c.app, c.title, personas(c.list)), c.expected)
        << c.list.front().app_name_match << " / " << c.app << " / " << c.title;
}

TEST(ResolvePersona, AppendsNonEmptyDocumentsInOrder) {
  // Each document with content adds a blank line, a reference line with its name and then the
  // content. The one with empty content is skipped entirely, while the one with an empty name
  // still gets its reference line, with two blanks where the name would stand.
  const auto with_documents = personas({persona(
      "notes", "Use the notes.", "openai",
      {{"empty.txt", ""}, {"b.md", "Second\nline"}, {"", "no name"}, {"c.pdf", "Third"}})});
  EXPECT_EQ(resolve_persona_for_context("Notes", "", with_documents),
            (ResolvedPersona{"Use the notes.\n\n--- Reference: b.md ---\nSecond\nline"
                             "\n\n--- Reference:  ---\nno name"
                             "\n\n--- Reference: c.pdf ---\nThird",
                             "openai"}));

  const auto only_empty = personas({persona("notes", "Plain.", "", {{"empty.txt", ""}})});
  EXPECT_EQ(resolve_persona_for_context("Notes", "", only_empty), (ResolvedPersona{"Plain.", ""}));
}

// The stored list is read afresh by every resolution.
TEST(ResolvePersona, ReadsTheStoredPersonasEachTime) {
  // Has to exist before the first resolution, so that the store is read and written in a temporary
  // home and starts without personas.
  test::TempHome home;
  EXPECT_EQ(resolve_persona_for_context("Explorer", ""),
            (ResolvedPersona{directive_of("GENERAL_UI"), "claude"}));
  // Nothing is reloaded by hand between the steps: saving changes the very next answer, and
  // deleting brings the catalog's answer back.
  ASSERT_TRUE(save_custom_persona(persona("explorer", "Files.", "gemini")));
  EXPECT_EQ(resolve_persona_for_context("Explorer", ""), (ResolvedPersona{"Files.", "gemini"}));
  ASSERT_TRUE(delete_custom_persona("id-explorer"));
  EXPECT_EQ(resolve_persona_for_context("Explorer", ""),
            (ResolvedPersona{directive_of("GENERAL_UI"), "claude"}));
}

}  // namespace
}  // namespace qv
