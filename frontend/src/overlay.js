// The overlay page: marking a region and the result card of its analysis.
import { startOverlay } from './overlay/marking.js';

startOverlay();
