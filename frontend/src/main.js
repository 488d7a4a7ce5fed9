// The main window's page.
import { initMainWindow } from './main/start.js';

void initMainWindow();
