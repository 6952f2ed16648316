// The standard languages' names, made at build time by the configuration's plug-in.
declare module "virtual:language-names" {
  const names: readonly { id: string; name: string; aliases: readonly string[] }[];
  export default names;
}
