// Renders answers off the page's thread, where a slow one can be given up.
import { renderBlocks } from './blocks.js';

self.addEventListener('message', ({ data: { id, text } }) => {
  let blocks = null;
  try {
    blocks = renderBlocks(text);
  } catch {
    // Too deep for marked (a stack overflow) or any other failure: the page
    // shows the text as it is.
  }
  self.postMessage({ id, blocks });
});
