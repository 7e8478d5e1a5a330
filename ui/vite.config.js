import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { commandTablePlugin } from './build-tools/command_table_plugin.js';

const commandList = fileURLToPath(new URL('../app/commands/command_names.txt', import.meta.url));
const inSource = (id, part) => id.includes(`/src/lib/${part}`);

export default defineConfig({
  plugins: [svelte(), commandTablePlugin(commandList)],
  // The page is loaded from the window's own scheme as well as from the loopback server: every
  // address in it is relative to the page.
  base: './',
  build: {
    target: 'es2020',
    // The embedded page must not reach out for a preload helper from a CDN or inline its assets
    // as data: addresses the policy does not expect.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // The bridges get their own files: the window theme is set from the entry before the
        // application has loaded, and commands go through one module that every screen shares.
        manualChunks(id) {
          if (inSource(id, 'bridge')) return 'bridge';
          if (inSource(id, 'window_bridge')) return 'window';
          return undefined;
        },
      },
    },
  },
});
