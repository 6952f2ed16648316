// The interface's lint: TypeScript's recommended rules and Solid's (reactivity, JSX), on the
// sources and tests; `npm run lint`, run by scripts/check-format.sh.
import solid from "eslint-plugin-solid/configs/typescript";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  ...tseslint.configs.recommended,
  { files: ["src/**/*.{ts,tsx}"], ...solid },
  {
    rules: {
      // A leading underscore names what a callback's signature makes it take and it does not use.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The stores are module-level state read by components; their signals are not meant to be
    // tracked where they are made.
    files: ["src/stores/**/*.ts"],
    rules: { "solid/reactivity": "off" },
  },
);
