// The hint line: the mouse buttons, the current mode and the debug flag. Built
// from nodes; the texts are the program's own translation tables.
import { translate } from '../i18n/index.js';
import { el, state } from './page.js';

const SVG = 'http://www.w3.org/2000/svg';

function svgNode(name, attributes) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

// A mouse with its left or right button filled.
function mouseIcon(button) {
  const icon = svgNode('svg', {
    width: '14',
    height: '19',
    viewBox: '0 0 14 19',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '1.2',
  });
  const fill =
    button === 'left'
      ? 'M7 1.2 A5.8 5.8 0 0 0 1.2 7 L1.2 8.8 L7 8.8 Z'
      : 'M7 1.2 A5.8 5.8 0 0 1 12.8 7 L12.8 8.8 L7 8.8 Z';
  icon.append(
    svgNode('path', { d: fill, fill: 'currentColor', 'fill-opacity': '0.85', stroke: 'none' }),
    svgNode('rect', { x: '1', y: '1', width: '12', height: '17', rx: '6', ry: '6' }),
    svgNode('line', { x1: '1.2', y1: '9', x2: '12.8', y2: '9' }),
    svgNode('line', { x1: '7', y1: '1', x2: '7', y2: '9' }),
  );
  return icon;
}

function span(text, style) {
  const node = document.createElement('span');
  Object.assign(node.style, style);
  node.textContent = text;
  return node;
}

export function updateHint() {
  const highlight = state.drawMode === 'highlight';
  const label = span('', { color: highlight ? 'rgba(234,179,8,0.9)' : 'rgba(234, 61, 8, 0.9)' });
  const bold = document.createElement('b');
  bold.textContent = translate(highlight ? 'overlay_hint_highlight' : 'overlay_hint_circle');
  label.append(bold);
  const debug = translate(state.debugOn ? 'overlay_hint_debug_on' : 'overlay_hint_debug_off');
  el.hint.replaceChildren(
    mouseIcon('left'),
    ' ',
    label,
    ' · ',
    mouseIcon('right'),
    ' ',
    translate('overlay_hint_switch_mode'),
    ' · ',
    translate('overlay_hint_esc'),
    ' \u00a0',
    span(`[${debug}]`, { opacity: '0.5', fontSize: '11px' }),
  );
}

export function showHint(shown) {
  el.hint.style.opacity = shown ? '1' : '0';
}

export function showHintFailure(text) {
  el.hint.replaceChildren(text);
  showHint(true);
}
