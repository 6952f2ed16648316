/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import solid from "vite-plugin-solid";
import { defineConfig, type HtmlTagDescriptor, type Plugin } from "vite";

/**
 * The standard languages' identifiers, names and aliases as plain data, for the page's labels: the
 * grammars themselves are loaded by the highlighting worker alone, and the page's bundle then holds
 * none of them.
 */
function languageNames(): Plugin {
  const id = "virtual:language-names";
  return {
    name: "corvala-language-names",
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    async load(resolved) {
      if (resolved !== `\0${id}`) return undefined;
      const { bundledLanguagesInfo } = await import("shiki/langs");
      const names = bundledLanguagesInfo.map(({ id, name, aliases }) => ({ id, name, aliases: aliases ?? [] }));
      return `export default ${JSON.stringify(names)};`;
    },
  };
}

/** The modules of the first screen, the one the window opens: the frame and the Sessions screen. */
const FIRST_SCREEN = [/\/components\/frame\/AppFrame\.tsx$/, /\/pages\/SessionsPage\.tsx$/];

/**
 * What the first screen needs is asked for by the page's head, beside the entry module: the
 * interface's font (its Latin part; the first render waits for it, and the style sheet alone would
 * ask for it only once the modules have run), and the first screen's modules with their style
 * sheets, which the entry would otherwise import only once it has run (10-15 ms later to the first
 * paint).
 */
function preloadFirstScreen(): Plugin {
  return {
    name: "corvala-preload-first-screen",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle = ctx.bundle ?? {};
        const tags: HtmlTagDescriptor[] = [];
        const link = (attrs: Record<string, string>) => tags.push({ tag: "link", attrs, injectTo: "head" });
        const font = Object.keys(bundle).find((name) => /inter-latin-wght-normal-[^/]*\.woff2$/.test(name));
        if (font) link({ rel: "preload", as: "font", type: "font/woff2", href: `/${font}`, crossorigin: "" });
        const modules = new Set<string>();
        const sheets = new Set<string>();
        const visit = (file: string) => {
          const chunk = bundle[file];
          if (chunk?.type !== "chunk" || chunk.isEntry || modules.has(file)) return;
          modules.add(file);
          chunk.viteMetadata?.importedCss.forEach((sheet) => sheets.add(sheet));
          chunk.imports.forEach(visit);
        };
        for (const [file, chunk] of Object.entries(bundle)) {
          if (chunk.type === "chunk" && FIRST_SCREEN.some((m) => m.test(chunk.facadeModuleId ?? ""))) visit(file);
        }
        sheets.forEach((sheet) => link({ rel: "stylesheet", crossorigin: "", href: `/${sheet}` }));
        modules.forEach((module) => link({ rel: "modulepreload", crossorigin: "", href: `/${module}` }));
        return tags;
      },
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [solid(), tailwindcss(), languageNames(), preloadFirstScreen()],
  resolve: {
    alias: [
      { find: "~", replacement: decodeURIComponent(new URL("./src", import.meta.url).pathname) },
      // Typeset math arrives as markup text: the formatting worker (no DOM) reads it with a reader
      // of the part of HTML that KaTeX writes, not the browser build's template element nor a whole
      // HTML parser.
      {
        find: /^hast-util-from-html-isomorphic$/,
        replacement: decodeURIComponent(new URL("./src/components/markdown/katexMarkup.ts", import.meta.url).pathname),
      },
      // The formatting worker has no DOM: character references are decoded from the package's own
      // table, not through an element.
      {
        find: /^decode-named-character-reference$/,
        replacement: decodeURIComponent(
          new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url).pathname,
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
  worker: { format: "es", plugins: () => [languageNames()] },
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
    // Transformed as the bundle is, so that the aliases above apply to its imports too.
    server: { deps: { inline: ["rehype-katex"] } },
  },
});
