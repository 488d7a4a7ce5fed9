// The capture the viewer was opened with, asked for once when the page loads.
import { invoke } from './bridge/core.js';

export async function loadViewerImage() {
  let image;
  try {
    image = await invoke('get_viewer_image');
  } catch {
    return; // the page stays empty and dark
  }
  if (typeof image !== 'string' || image === '') return;
  const picture = document.createElement('img');
  picture.alt = '';
  picture.src = `data:image/png;base64,${image}`;
  document.body.appendChild(picture);
}

loadViewerImage();
