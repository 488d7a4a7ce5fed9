// The main window's page; its panels arrive with their own work.
import './bridge/core.js';

document.getElementById('app').textContent = 'Quorvane';
