// Interface texts of the pages in 19 languages, and their application to the
// page. English is the base: the active table is English with the chosen
// language laid over it, so a key a language lacks shows its English text.
import en from "./en.js";
import fr from "./fr.js";
import ar from "./ar.js";
import da from "./da.js";
import de from "./de.js";
import es from "./es.js";
import fi from "./fi.js";
import hi from "./hi.js";
import it from "./it.js";
import ja from "./ja.js";
import ko from "./ko.js";
import nl from "./nl.js";
import no from "./no.js";
import pl from "./pl.js";
import pt from "./pt.js";
import ru from "./ru.js";
import sv from "./sv.js";
import tr from "./tr.js";
import zh from "./zh.js";

export const TRANSLATIONS = {
  en, fr, ar, da, de, es, fi, hi, it, ja, ko, nl, no, pl, pt, ru, sv, tr, zh,
};

// English language name (the stored "language" setting) to table code.
export const LANGUAGE_CODES = {
  English: "en",
  French: "fr",
  Arabic: "ar",
  Danish: "da",
  German: "de",
  Spanish: "es",
  Finnish: "fi",
  Hindi: "hi",
  Italian: "it",
  Japanese: "ja",
  Korean: "ko",
  Dutch: "nl",
  Norwegian: "no",
  Polish: "pl",
  Portuguese: "pt",
  Russian: "ru",
  Swedish: "sv",
  Turkish: "tr",
  Chinese: "zh",
};

// Languages written from right to left.
const RIGHT_TO_LEFT = new Set(["ar"]);

let activeCode = "en";
let activeTable = { ...en };

// Own properties only: a setting or markup key such as "constructor" must not
// reach Object.prototype.
function lookup(table, key) {
  return typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined;
}

export function setUiLanguage(name) {
  const code = lookup(LANGUAGE_CODES, name) ?? "en";
  activeCode = code;
  activeTable = { ...TRANSLATIONS.en, ...TRANSLATIONS[code] };
  markLanguage();
  applyTranslations();
}

function textDirection(code) {
  return RIGHT_TO_LEFT.has(code) ? "rtl" : "ltr";
}

// The page's language and direction: what its fonts, line breaking (Korean
// keeps its words whole) and the order of mixed lines follow.
function markLanguage() {
  const root = globalThis.document?.documentElement;
  if (!root) return;
  root.lang = activeCode;
  root.dir = textDirection(activeCode);
}

// The active text of a key; undefined for a key that no table holds.
export function translate(key) {
  return lookup(activeTable, key);
}

export function currentLanguageCode() {
  return activeCode;
}

// Texts always go in as plain text, never as markup.
export function applyTranslations() {
  const doc = globalThis.document;
  if (!doc) return;
  for (const el of doc.querySelectorAll("[data-i18n]")) {
    const text = translate(el.getAttribute("data-i18n"));
    if (text !== undefined) el.textContent = text;
  }
  for (const el of doc.querySelectorAll("[data-i18n-placeholder]")) {
    const text = translate(el.getAttribute("data-i18n-placeholder"));
    if (text !== undefined) el.placeholder = text;
  }
  for (const el of doc.querySelectorAll("[data-i18n-title]")) {
    const text = translate(el.getAttribute("data-i18n-title"));
    if (text !== undefined) el.title = text;
  }
}
