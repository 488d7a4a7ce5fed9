// The history pane. For now it keeps the counter on its section button; the
// rows, the statistics and the detail dialog build on the markup in index.html.
import { invoke } from '../bridge/core.js';
import { setSectionCount } from './frame.js';

export async function loadHistory() {
  let entries;
  try {
    entries = await invoke('get_history');
  } catch {
    return;
  }
  setSectionCount('history', Array.isArray(entries) ? entries.length : 0);
}

export function wireHistory() {}
