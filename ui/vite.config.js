import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The shell embeds the build output in the program and serves it from its own scheme, so the
// output is one document, one script and one style sheet under stable names.
export default defineConfig({
  plugins: [vue()],
  base: './',
  build: {
    outDir: process.env.LUMARO_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/app.js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.js'],
  },
})
