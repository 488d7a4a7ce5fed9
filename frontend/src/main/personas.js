// The personas pane. For now it keeps the counter on its section button; the
// list, the editor and the documents build on the markup in index.html.
import { invoke } from '../bridge/core.js';
import { setSectionCount } from './frame.js';

export async function loadPersonas() {
  let personas = [];
  try {
    personas = await invoke('get_custom_personas');
  } catch {
    personas = [];
  }
  setSectionCount('personas', Array.isArray(personas) ? personas.length : 0);
}

export function wirePersonas() {}
