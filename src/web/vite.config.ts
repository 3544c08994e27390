import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The release page allows nothing but its own origin: no inline or evaluated script, no remote
// address and no WebSocket. Builds for the test hosts (mode "testhost") also allow the loopback
// WebSocket that those hosts serve the bridge on.
function ContentSecurityPolicy(mode: string): Plugin {
  const connect = mode === 'testhost' ? "'self' ws://127.0.0.1:*" : "'self'";
  const policy = [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `connect-src ${connect}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
  return {
    name: 'kelvra-csp',
    transformIndexHtml: (html) => html.replace('%KELVRA_CSP%', policy),
  };
}

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [svelte(), ContentSecurityPolicy(mode)],
  define: { __KELVRA_TEST_HOST__: JSON.stringify(mode === 'testhost') },
  build: {
    outDir: process.env.KELVRA_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    reportCompressedSize: true,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
}));
