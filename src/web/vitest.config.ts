import { defineConfig } from 'vitest/config';

// The rules of the page are plain modules tested in node; their tests live under tests/web.
export default defineConfig({
  test: {
    globals: true,
    environment: 'node',
    root: '../..',
    include: ['tests/web/core/**/*.test.ts'],
    // An upper bound for one test on a loaded machine (some start shells, one keeps a million
    // pieces), never a timing assertion.
    testTimeout: 60_000,
  },
});
