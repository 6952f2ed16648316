// Exits 0 when the node running it can run the web build's toolchain (^20.19 or >= 22.12).
const [major, minor] = process.versions.node.split(".").map(Number);
const fits = (major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major >= 23;
if (!fits) console.error(`Node.js ${process.versions.node} is too old for the web build (needs ^20.19 or >= 22.12)`);
process.exit(fits ? 0 : 1);
