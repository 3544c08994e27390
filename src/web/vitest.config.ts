import { defineConfig } from 'vitest/config';

// The rules of the page are plain modules tested in node; their tests live under tests/web.
export default defineConfig({
  test: {
    globals: true,
    environment: 'node',
    root: '../..',
    include: ['tests/web/core/**/*.test.ts'],
  },
});
