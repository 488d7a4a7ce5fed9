import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  TRANSLATIONS,
  LANGUAGE_CODES,
  setUiLanguage,
  applyTranslations,
  translate,
  currentLanguageCode,
} from "../src/i18n/index.js";

const FRONTEND = join(dirname(fileURLToPath(import.meta.url)), "..");

// Written out here rather than taken from the English table, so that a key
// dropped from or added to a table is noticed.
const ALL_KEYS = [
  "app_subtitle", "ob_welcome_title", "ob_welcome_subtitle", "ob_step_accessibility",
  "ob_step_accessibility_why", "ob_btn_accessibility", "ob_waiting", "ob_step_screen",
  "ob_step_screen_why", "ob_btn_screen", "ob_btn_screen_settings", "ob_footer",
  "shortcut_hint", "shortcut_close_hint", "usage_label", "stat_total", "stat_today",
  "stat_avg", "draw_mode_label", "draw_mode_circle", "draw_mode_highlight",
  "draw_mode_latest", "draw_mode_hint", "language_label", "language_hint",
  "language_system_default", "shortcut_section_label", "shortcut_section_hint",
  "shortcut_click_to_record", "shortcut_recording_hint", "shortcut_reset", "account_label",
  "account_signin_btn", "account_signed_in_as", "account_signout", "api_keys_label",
  "api_keys_hint", "api_keys_btn", "personas_label", "personas_hint", "personas_btn",
  "history_label", "history_hint", "history_btn", "history_view_title", "history_clear",
  "history_empty", "keys_view_title", "keys_add_btn", "provider_modal_title",
  "provider_label", "api_key_label", "show_hide_key", "personas_view_title",
  "personas_add_btn", "personas_empty", "persona_modal_add_title",
  "persona_modal_edit_title", "persona_name_label", "persona_name_placeholder",
  "persona_match_type_label", "persona_match_app", "persona_match_website",
  "persona_app_name_label", "persona_app_name_placeholder", "persona_app_name_hint",
  "persona_website_name_label", "persona_website_name_placeholder",
  "persona_website_name_hint", "persona_preferred_ai_label", "persona_description_label",
  "persona_description_placeholder", "persona_docs_label", "persona_attach_btn",
  "btn_cancel", "btn_save", "btn_back", "persona_edit_title", "persona_delete_title",
  "screenshot_zoom_hint", "warning_screen_title", "warning_screen_desc",
  "warning_screen_btn", "warning_screen_btn_settings", "warning_restart_title",
  "warning_restart_desc", "warning_restart_btn", "warning_no_key_title",
  "warning_no_key_desc", "overlay_hint_highlight", "overlay_hint_circle",
  "overlay_hint_switch_mode", "overlay_hint_esc", "overlay_hint_debug_on",
  "overlay_hint_debug_off",
];

const ENGLISH_AND_FRENCH_ONLY = [
  "show_hide_key", "persona_name_placeholder", "persona_app_name_placeholder",
  "persona_app_name_hint", "persona_website_name_placeholder", "persona_website_name_hint",
  "persona_description_placeholder", "warning_restart_title", "warning_restart_desc",
  "warning_restart_btn",
];

const SHARED_KEYS = ALL_KEYS.filter((k) => !ENGLISH_AND_FRENCH_ONLY.includes(k));

const CODE_ORDER = [
  "en", "fr", "ar", "da", "de", "es", "fi", "hi", "it", "ja", "ko", "nl", "no", "pl", "pt",
  "ru", "sv", "tr", "zh",
];

const SHORTCUT_PLACE = "⌘ ⇧ Space";

function expectedKeys(code) {
  return code === "en" || code === "fr" ? ALL_KEYS : SHARED_KEYS;
}

// --- a tiny stand-in for the page's document --------------------------------

class FakeElement {
  constructor(attributes, text = "") {
    this.attributes = attributes;
    this.children = [{ text }];
    this.placeholder = "";
    this.title = "";
  }
  hasAttribute(name) {
    return Object.hasOwn(this.attributes, name);
  }
  getAttribute(name) {
    return this.hasAttribute(name) ? this.attributes[name] : null;
  }
  get textContent() {
    return this.children.map((c) => c.text).join("");
  }
  // Like the DOM: the children are replaced by one text node, never parsed.
  set textContent(value) {
    this.children = [{ text: String(value) }];
  }
  set innerHTML(_value) {
    throw new Error("translations must not be written as markup");
  }
  set outerHTML(_value) {
    throw new Error("translations must not be written as markup");
  }
  insertAdjacentHTML() {
    throw new Error("translations must not be written as markup");
  }
}

function installDocument(elements) {
  globalThis.document = {
    querySelectorAll(selector) {
      const m = /^\[([a-z0-9-]+)\]$/.exec(selector);
      assert.ok(m, `unexpected selector ${selector}`);
      return elements.filter((el) => el.hasAttribute(m[1]));
    },
  };
}

// One element per key and kind, the way the pages carry them.
function pageForAllKeys() {
  const text = ALL_KEYS.map((key) => new FakeElement({ "data-i18n": key }, "initial"));
  const placeholder = ALL_KEYS.map((key) => new FakeElement({ "data-i18n-placeholder": key }));
  const title = ALL_KEYS.map((key) => new FakeElement({ "data-i18n-title": key }));
  const all = [...text, ...placeholder, ...title];
  const byKey = (attribute, key) => all.find((el) => el.getAttribute(attribute) === key);
  return { text, placeholder, title, all, byKey };
}

afterEach(() => {
  delete globalThis.document;
  setUiLanguage("English");
});

// --- the tables -------------------------------------------------------------

describe("tables", () => {
  test("the tables come in the fixed order and each language name maps to its table", () => {
    assert.deepEqual(Object.keys(TRANSLATIONS), CODE_ORDER);
    assert.equal(Object.keys(LANGUAGE_CODES).length, 19);
    assert.deepEqual(Object.values(LANGUAGE_CODES), CODE_ORDER);
    assert.equal(LANGUAGE_CODES.Norwegian, "no");
    assert.equal(LANGUAGE_CODES.Chinese, "zh");
  });

  test("English and French hold the 95 keys, every other language exactly the shared 85", () => {
    assert.equal(ALL_KEYS.length, 95);
    assert.equal(SHARED_KEYS.length, 85);
    for (const code of CODE_ORDER) {
      assert.deepEqual(
        Object.keys(TRANSLATIONS[code]).sort(),
        [...expectedKeys(code)].sort(),
        `keys of ${code}`,
      );
    }
  });

  test("every text is a non-empty string without surrounding blanks", () => {
    for (const [code, table] of Object.entries(TRANSLATIONS)) {
      for (const [key, text] of Object.entries(table)) {
        assert.equal(typeof text, "string", `${code}.${key}`);
        assert.notEqual(text.trim(), "", `${code}.${key}`);
        assert.equal(text, text.trim(), `${code}.${key}`);
      }
    }
  });

  test("symbols, key names, the shortcut place and the product name are kept", () => {
    const prefixes = {
      draw_mode_circle: "○ ",
      draw_mode_highlight: "▬ ",
      draw_mode_latest: "↺ ",
      keys_add_btn: "+ ",
      personas_add_btn: "+ ",
      persona_attach_btn: "+ ",
    };
    const keyD = /(^|[^A-Za-z])D([^A-Za-z]|$)/;
    for (const [code, table] of Object.entries(TRANSLATIONS)) {
      for (const [key, prefix] of Object.entries(prefixes)) {
        assert.ok(table[key].startsWith(prefix), `${code}.${key}: ${table[key]}`);
      }
      // The page puts the current shortcut in place of the first occurrence.
      assert.ok(table.shortcut_hint.includes(SHORTCUT_PLACE), `${code}.shortcut_hint`);
      assert.ok(table.overlay_hint_esc.includes("ESC"), `${code}.overlay_hint_esc`);
      assert.match(table.overlay_hint_debug_on, keyD, `${code}.overlay_hint_debug_on`);
      assert.match(table.overlay_hint_debug_off, keyD, `${code}.overlay_hint_debug_off`);
      for (const key of Object.keys(table)) {
        for (const kept of [SHORTCUT_PLACE, "Quorvane"]) {
          if (TRANSLATIONS.en[key].includes(kept)) {
            assert.ok(table[key].includes(kept), `${code}.${key} lost ${kept}`);
          }
        }
      }
    }
  });

  test("the no-key notice names the keys button by its own label", () => {
    for (const [code, table] of Object.entries(TRANSLATIONS)) {
      assert.ok(
        table.warning_no_key_desc.includes(table.api_keys_btn),
        `${code}: "${table.warning_no_key_desc}" does not mention "${table.api_keys_btn}"`,
      );
    }
  });
});

// --- choosing and applying a language ---------------------------------------

describe("setUiLanguage", () => {
  test("an empty, unknown or inherited name gives English", () => {
    const names = ["", "Klingon", "german", "de", "constructor", "toString", undefined, null];
    for (const name of names) {
      setUiLanguage("German");
      setUiLanguage(name);
      assert.equal(currentLanguageCode(), "en", `name ${String(name)}`);
      assert.equal(translate("btn_back"), "Back", `name ${String(name)}`);
    }
  });

  test("each of the 19 names makes its own table active", () => {
    for (const [name, code] of Object.entries(LANGUAGE_CODES)) {
      setUiLanguage(name);
      assert.equal(currentLanguageCode(), code);
      assert.equal(translate("btn_save"), TRANSLATIONS[code].btn_save, name);
      assert.equal(translate("shortcut_hint"), TRANSLATIONS[code].shortcut_hint, name);
    }
  });

  test("with German active the English-only keys show English, the rest German", () => {
    const page = pageForAllKeys();
    installDocument(page.all);
    // French first: it holds those keys, and none of its texts may linger.
    setUiLanguage("French");
    setUiLanguage("German");
    const de = TRANSLATIONS.de;
    for (const key of ALL_KEYS) {
      const expected = ENGLISH_AND_FRENCH_ONLY.includes(key) ? TRANSLATIONS.en[key] : de[key];
      assert.equal(translate(key), expected, key);
    }
    assert.equal(page.byKey("data-i18n", "warning_restart_btn").textContent, "Restart");
    assert.equal(page.byKey("data-i18n", "btn_back").textContent, "Zurück");
    assert.equal(
      page.byKey("data-i18n-placeholder", "persona_name_placeholder").placeholder,
      "e.g. Acme CRM",
    );
    assert.equal(page.byKey("data-i18n-title", "show_hide_key").title, "Show/hide key");
  });

  test("German then English leaves no German text on the page or in the table", () => {
    const page = pageForAllKeys();
    installDocument(page.all);
    setUiLanguage("German");
    setUiLanguage("English");
    const en = TRANSLATIONS.en;
    for (const key of ALL_KEYS) assert.equal(translate(key), en[key], key);
    for (const el of page.text) assert.equal(el.textContent, en[el.attributes["data-i18n"]]);
    for (const el of page.placeholder) {
      assert.equal(el.placeholder, en[el.attributes["data-i18n-placeholder"]]);
    }
    for (const el of page.title) assert.equal(el.title, en[el.attributes["data-i18n-title"]]);
  });

  test("French keeps its own texts for the keys the other languages lack", () => {
    setUiLanguage("French");
    for (const key of ENGLISH_AND_FRENCH_ONLY) assert.equal(translate(key), TRANSLATIONS.fr[key]);
  });
});

describe("applyTranslations", () => {
  test("texts go in as plain text, however they look", () => {
    const saved = TRANSLATIONS.de.history_label;
    TRANSLATIONS.de.history_label = "<b>Verlauf</b> <img src=x onerror=alert(1)>";
    try {
      const heading = new FakeElement({ "data-i18n": "history_label" }, "History");
      const input = new FakeElement({ "data-i18n-placeholder": "history_label" });
      installDocument([heading, input]);
      setUiLanguage("German");
      assert.equal(heading.textContent, "<b>Verlauf</b> <img src=x onerror=alert(1)>");
      assert.equal(heading.children.length, 1);
      assert.equal(input.placeholder, "<b>Verlauf</b> <img src=x onerror=alert(1)>");
    } finally {
      TRANSLATIONS.de.history_label = saved;
    }
  });

  test("elements with a key no table holds are left as they are", () => {
    const unknown = new FakeElement({ "data-i18n": "no_such_key" }, "keep me");
    const inherited = new FakeElement({ "data-i18n": "constructor" }, "keep me too");
    const unknownTitle = new FakeElement({ "data-i18n-title": "no_such_key" });
    unknownTitle.title = "old title";
    const known = new FakeElement({ "data-i18n": "btn_cancel" }, "Cancel");
    installDocument([unknown, inherited, unknownTitle, known]);
    setUiLanguage("Spanish");
    assert.equal(unknown.textContent, "keep me");
    assert.equal(inherited.textContent, "keep me too");
    assert.equal(unknownTitle.title, "old title");
    assert.equal(known.textContent, "Cancelar");
  });

  test("the active language is applied again on demand", () => {
    setUiLanguage("Japanese");
    const late = new FakeElement({ "data-i18n": "btn_save" }, "Save");
    installDocument([late]);
    applyTranslations();
    assert.equal(late.textContent, TRANSLATIONS.ja.btn_save);
  });

  test("without a page, choosing a language still works", () => {
    setUiLanguage("Korean");
    assert.equal(currentLanguageCode(), "ko");
  });
});

describe("translate", () => {
  test("a key no table holds gives no text", () => {
    setUiLanguage("Italian");
    for (const key of ["no_such_key", "", "toString", "__proto__", undefined]) {
      assert.equal(translate(key), undefined, `key ${String(key)}`);
    }
  });
});

// --- keys the pages use -----------------------------------------------------

// Keys named literally in markup attributes, setAttribute / dataset writes, and
// translate("...") calls. Keys built at run time (template literals) are skipped.
function keysUsedIn(source) {
  const patterns = [
    /data-i18n(?:-placeholder|-title)?["']?\s*[=,]\s*(["'`])([^"'`]*)\1/g,
    /\bdataset\.i18n(?:Placeholder|Title)?\s*=\s*(["'`])([^"'`]*)\1/g,
    /\btranslate\(\s*(["'`])([^"'`]*)\1\s*[,)]/g,
  ];
  const keys = [];
  for (const pattern of patterns) {
    for (const m of source.matchAll(pattern)) {
      if (!m[2].includes("${")) keys.push(m[2]);
    }
  }
  return keys;
}

function pageSources() {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(js|html)$/.test(entry.name)) files.push(path);
    }
  };
  for (const entry of readdirSync(FRONTEND, { withFileTypes: true })) {
    if (entry.isFile() && entry.name.endsWith(".html")) files.push(join(FRONTEND, entry.name));
  }
  walk(join(FRONTEND, "src"));
  return files;
}

describe("keys used by the pages", () => {
  test("the scan finds every way a page names a key", () => {
    const sample = `
      <h2 data-i18n="history_label">History</h2>
      <input data-i18n-placeholder='persona_name_placeholder'>
      <button data-i18n-title = "show_hide_key"></button>
      el.setAttribute("data-i18n", "btn_save");
      el.dataset.i18nTitle = 'persona_edit_title';
      title.textContent = translate("persona_modal_edit_title");
      hint.textContent = translate( 'shortcut_hint' ).replace(a, b);
      label.textContent = translate(\`draw_mode_\${mode}\`);
      label.textContent = translate(key);
    `;
    assert.deepEqual(keysUsedIn(sample).sort(), [
      "btn_save", "history_label", "persona_edit_title", "persona_modal_edit_title",
      "persona_name_placeholder", "shortcut_hint", "show_hide_key",
    ]);
  });

  test("every key named in the pages' markup and scripts exists in English", () => {
    const missing = [];
    for (const file of pageSources()) {
      for (const key of keysUsedIn(readFileSync(file, "utf8"))) {
        if (!Object.hasOwn(TRANSLATIONS.en, key)) missing.push(`${file}: ${key}`);
      }
    }
    assert.deepEqual(missing, []);
  });
});
