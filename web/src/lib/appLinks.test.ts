import { describe, expect, it } from "vitest";
import { appLinkTarget } from "./appLinks";

const app = { protocol: "corvala:", host: "localhost" };

type Place = Parameters<typeof appLinkTarget>[1];

// Clicks a span inside a link and judges the event while it is dispatched.
function target(place: Place, href: string | null, init: MouseEventInit = {}, attrs: Record<string, string> = {}) {
  const a = document.createElement("a");
  if (href !== null) a.setAttribute("href", href);
  for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
  const span = document.createElement("span");
  a.appendChild(span);
  document.body.appendChild(a);
  let result: string | undefined;
  a.addEventListener("click", (e) => (result = appLinkTarget(e, place)), { once: true });
  span.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0, ...init }));
  a.remove();
  return result;
}

describe("appLinkTarget", () => {
  it("takes plain clicks on same-origin links of the app scheme", () => {
    // jsdom resolves hrefs against its own http origin; give the link an absolute app URL.
    expect(target(app, "corvala://localhost/models?x=1#y")).toBe("/models?x=1#y");
  });

  it.each([
    ["another origin", "corvala://elsewhere/models", {}, {}],
    ["an outside page", "https://ollama.com/library", {}, {}],
    ["ctrl held", "corvala://localhost/models", { ctrlKey: true }, {}],
    ["shift held", "corvala://localhost/models", { shiftKey: true }, {}],
    ["meta held", "corvala://localhost/models", { metaKey: true }, {}],
    ["another button", "corvala://localhost/models", { button: 1 }, {}],
    ["a target", "corvala://localhost/models", {}, { target: "_blank" }],
    ["a download", "corvala://localhost/models", {}, { download: "" }],
    ["no href", null, {}, {}],
  ])("leaves %s alone", (_name, href, init, attrs) => {
    expect(target(app, href as string | null, init, attrs as Record<string, string>)).toBeUndefined();
  });

  it("leaves http pages to the router", () => {
    const http = { protocol: "http:", host: "localhost:3000" };
    expect(target(http, "http://localhost:3000/models")).toBeUndefined();
  });
});
