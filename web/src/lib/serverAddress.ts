// The Ollama server's address as the settings keep it: how typed text becomes an address, how two
// addresses compare, and how an address is shown without its password.

/** The address the back end uses when none is set. */
export const DEFAULT_OLLAMA_URI = "http://127.0.0.1:11434";

type AddressReading = { ok: true; uri: string | null } | { ok: false; message: string };

export const UNSUPPORTED_SCHEME = "Only http:// and https:// addresses are supported.";
export const NOT_AN_ADDRESS = `This is not a valid server address. Example: ${DEFAULT_OLLAMA_URI}`;

// A scheme is letters, digits, "+", "-" or "." after a letter, then ":". "localhost:11434" is a
// host and a port, not the scheme "localhost", so a ":" followed by digits only does not count.
const SCHEME = /^[a-z][a-z0-9+.-]*:(?!\d+(?:[/?#]|$))/i;

/**
 * Reads typed text as the server's address: blank is no address (the default is used), text
 * without a scheme gets "http://", and only http and https are taken. The result is the address
 * in its serialised form.
 */
export function readServerAddress(text: string): AddressReading {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: true, uri: null };
  const withScheme = SCHEME.test(trimmed) ? trimmed : `http://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return { ok: false, message: NOT_AN_ADDRESS };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return { ok: false, message: UNSUPPORTED_SCHEME };
  if (url.hostname === "") return { ok: false, message: NOT_AN_ADDRESS };
  return { ok: true, uri: url.href };
}

/**
 * What of an address the back end uses: scheme, user information, host and port (every request
 * replaces the path). The default address stands for none; text that is not a URL stays itself.
 */
export function addressInEffect(uri: string | null): string {
  const text = uri ?? DEFAULT_OLLAMA_URI;
  try {
    const url = new URL(text);
    const user = url.username || url.password ? `${url.username}:${url.password}@` : "";
    return `${url.protocol}//${user}${url.host}`;
  } catch {
    return text;
  }
}

const PASSWORD_MASK = "•••";

/** Hides the password of every "scheme://user:password@" in a text. */
export function maskPasswords(text: string): string {
  return text.replace(/([a-z][a-z0-9+.-]*:\/\/[^\s/?#@:]*:)[^\s/?#@]+@/gi, `$1${PASSWORD_MASK}@`);
}
