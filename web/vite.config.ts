/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import solid from "vite-plugin-solid";
import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  plugins: [solid(), tailwindcss()],
  resolve: {
    alias: [
      { find: "~", replacement: decodeURIComponent(new URL("./src", import.meta.url).pathname) },
      // Typeset math arrives as markup text: parse it with the pure-JS HTML parser rather than the
      // browser build's template-element assignment.
      {
        find: /^hast-util-from-html-isomorphic$/,
        replacement: decodeURIComponent(
          new URL("./node_modules/hast-util-from-html-isomorphic/index.js", import.meta.url).pathname,
        ),
      },
      // The highlighter's WebAssembly engine as a file (the package exports it only to bundlers
      // that understand WebAssembly imports).
      {
        find: /^shiki-onig\.wasm(\?.*)?$/,
        replacement: `${decodeURIComponent(new URL("./node_modules/shiki/dist/onig.wasm", import.meta.url).pathname)}$1`,
      },
    ],
  },
  // The highlighter's worker loads its grammars as modules of its own.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // Everything is served from the binary's asset table: no inline scripts or data URLs for
    // scripts, and every asset keeps a file of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    // The largest chunks are the highlighter's grammars, each loaded only when a block needs it.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // Generous: a loaded machine can take seconds for a file's first test; no test asserts time.
    testTimeout: 30000,
  },
});
