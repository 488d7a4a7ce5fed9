// The answer comes from an outside service: its Markdown is rendered and then
// sanitised before it reaches the page, and only as nodes, never as markup text.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';

const markdown = new Marked({ gfm: true, breaks: false });

const purifier = DOMPurify(window);

const FORBIDDEN_TAGS = [
  'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
  'form', 'input', 'button', 'select', 'option', 'textarea', 'video', 'audio', 'source',
  'track', 'picture', 'portal',
];
const FORBIDDEN_ATTRIBUTES = ['style', 'id', 'name', 'srcset', 'action', 'formaction', 'ping', 'background', 'poster'];

const WEB_ADDRESS = /^https?:\/\//i;
const DATA_IMAGE = /^data:image\//i;

// Links may only leave for the web, in the user's browser, and images may only
// be carried inside the answer: nothing is fetched from elsewhere.
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'A') {
    const href = (node.getAttribute('href') ?? '').trim();
    if (WEB_ADDRESS.test(href)) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    } else {
      node.removeAttribute('href');
      node.removeAttribute('target');
    }
  } else if (node.nodeName === 'IMG') {
    const src = (node.getAttribute('src') ?? '').trim();
    if (!DATA_IMAGE.test(src)) node.removeAttribute('src');
  }
});

const PURIFY_OPTIONS = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
  ALLOW_DATA_ATTR: false,
  RETURN_DOM_FRAGMENT: true,
};

export function renderMarkdown(text) {
  const html = markdown.parse(text ?? '', { async: false });
  return purifier.sanitize(html, PURIFY_OPTIONS);
}

// Replaces the element's content with the rendered text.
export function showMarkdown(element, text) {
  element.replaceChildren(renderMarkdown(text));
}
