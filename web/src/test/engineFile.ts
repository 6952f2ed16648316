// The highlighter fetches its WebAssembly engine as the program's page does; in the tests the file
// is read from disk (the suite runs in the web directory, the root of the interface's paths).
export async function serveEngineFromDisk(): Promise<void> {
  const nodeFs: string = "node:fs/promises";
  const { readFile } = (await import(/* @vite-ignore */ nodeFs)) as {
    readFile: (path: string) => Promise<Uint8Array<ArrayBuffer>>;
  };
  vi.stubGlobal(
    "fetch",
    async (url: string) => new Response(await readFile(`.${url}`), { headers: { "content-type": "application/wasm" } }),
  );
}
