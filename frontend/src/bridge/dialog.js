// The framework's file dialogs.
import { invoke } from './core.js';

// Shows the file-open dialog over the calling window. Options: multiple,
// directory, filters [{name, extensions}]. Resolves with the chosen path (a
// list when `multiple`), or null when the user cancels.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}
