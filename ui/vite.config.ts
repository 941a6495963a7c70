import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The pages are served from the app's own scheme, so every asset address stays relative.
  base: './',
  plugins: [react(), tailwindcss()],
  build: {
    target: 'es2022',
    // Every file becomes an entry of the table compiled into the program; nothing is fetched from elsewhere.
    assetsDir: 'assets',
    // Images stay files of their own: the page's policy loads images from the app only.
    assetsInlineLimit: 0,
    sourcemap: false,
    // Text outside ASCII written as escapes: a script that is all ASCII is kept by the page's JavaScript
    // engine at one byte a character instead of two.
    rolldownOptions: { output: { charset: 'ascii' } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // A zone with daylight saving, so day and week arithmetic meets 23- and 25-hour days.
    env: { TZ: 'Australia/Sydney' },
  },
});
