// Shows the capture stored for the viewer, once, when the page loads.
import { invoke } from './bridge/core.js';

invoke('get_viewer_image')
  .then((image) => {
    if (typeof image === 'string') {
      document.getElementById('capture').src = `data:image/png;base64,${image}`;
    }
  })
  .catch((error) => console.error(error));
