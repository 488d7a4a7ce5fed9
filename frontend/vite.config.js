import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const here = import.meta.dirname;

// One module script per page under /assets/, the bridge modules as chunks of
// their own; the build that goes into the program passes its own --outDir.
export default defineConfig({
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    minify: true,
    rollupOptions: {
      input: {
        main: resolve(here, 'index.html'),
        overlay: resolve(here, 'overlay.html'),
        image_viewer: resolve(here, 'image_viewer.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        manualChunks(id) {
          const match = /\/src\/bridge\/(core|event)\.js$/.exec(id);
          return match ? match[1] : undefined;
        },
      },
    },
  },
});
