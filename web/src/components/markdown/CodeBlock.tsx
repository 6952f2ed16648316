// A piece of code with highlighting, a language label and buttons to wrap, copy and collapse.
import ChevronDown from "lucide-solid/icons/chevron-down";
import Copy from "lucide-solid/icons/copy";
import WrapText from "lucide-solid/icons/text-wrap";
import { createEffect, createMemo, createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import { copyText } from "~/components/copyText";
import { TooltipButton } from "~/components/ui/tooltip-button";
import { cx } from "~/lib/utils";
import { preferredColorMode } from "~/stores/colorMode";
import { highlight, type Highlighted, type ThemeName } from "./highlighter";
import { languageLabel, normalizeLang, PLAIN } from "./languages";

interface CodeBlockProps {
  code: string;
  lang?: string;
  collapsible?: boolean;
  stickyToolbar?: boolean;
  stickyOffset?: number;
  /** The fence has not closed yet: shown as plain lines, highlighted once it closes. */
  open?: boolean;
}

const FONT_ITALIC = 1;
const FONT_BOLD = 2;
const FONT_UNDERLINE = 4;
const FONT_STRIKETHROUGH = 8;

function tokenStyle(color: string | undefined, fontStyle: number | undefined): JSX.CSSProperties {
  const style: JSX.CSSProperties = {};
  if (color) style.color = color;
  const fs = fontStyle ?? 0;
  if (fs > 0) {
    if (fs & FONT_ITALIC) style["font-style"] = "italic";
    if (fs & FONT_BOLD) style["font-weight"] = "bold";
    const lines = [fs & FONT_UNDERLINE ? "underline" : "", fs & FONT_STRIKETHROUGH ? "line-through" : ""];
    const decoration = lines.filter(Boolean).join(" ");
    if (decoration) style["text-decoration"] = decoration;
  }
  return style;
}

function PlainLines(props: { code: string }) {
  return <For each={props.code.split("\n")}>{(line) => <span class="code-line block min-h-5">{line}</span>}</For>;
}

function CodeToolbar(props: {
  wrap: boolean;
  onWrap: () => void;
  onCopy: () => void;
  collapsible: boolean;
  collapsed: boolean;
  onCollapse: () => void;
}) {
  return (
    <div class="flex items-center gap-1">
      <TooltipButton
        tooltip="Wrap text"
        variant="ghost"
        size="sm"
        class={cx("h-7 px-2", props.wrap && "text-sky-400")}
        aria-pressed={props.wrap}
        onClick={props.onWrap}
      >
        <WrapText />
        <span class="hidden md:inline">Wrap</span>
      </TooltipButton>
      <TooltipButton tooltip="Copy to clipboard" variant="ghost" size="sm" class="h-7 px-2" onClick={props.onCopy}>
        <Copy />
        <span class="hidden md:inline">Copy</span>
      </TooltipButton>
      <Show when={props.collapsible}>
        <TooltipButton
          tooltip={props.collapsed ? "Expand" : "Collapse"}
          variant="ghost"
          size="sm"
          class="h-7 px-2"
          onClick={props.onCollapse}
        >
          <ChevronDown class={cx("transition-transform", props.collapsed && "rotate-180")} />
        </TooltipButton>
      </Show>
    </div>
  );
}

export default function CodeBlock(props: CodeBlockProps) {
  const [wrap, setWrap] = createSignal(false);
  const [collapsed, setCollapsed] = createSignal(false);
  const [result, setResult] = createSignal<
    (Highlighted & { code: string; asked: string; theme: ThemeName }) | undefined
  >();

  const asked = createMemo(() => normalizeLang(props.lang));
  const theme = (): ThemeName => (preferredColorMode() === "light" ? "one-light" : "tokyo-night");

  createEffect(() => {
    if (props.open) return;
    const code = props.code;
    const lang = asked();
    const th = theme();
    let stale = false;
    onCleanup(() => (stale = true));
    highlight(code, lang, th).then(
      (r) => !stale && setResult({ ...r, code, asked: lang, theme: th }),
      () => !stale && setResult({ lines: [], lang: PLAIN, background: undefined, code, asked: lang, theme: th }),
    );
  });

  /** The result for what is shown now, once it is ready. */
  const current = createMemo(() => {
    const r = result();
    return r && r.code === props.code && r.asked === asked() && r.theme === theme() ? r : undefined;
  });
  const usedLang = () => current()?.lang ?? asked();
  const lineCount = () => props.code.split("\n").length;

  const copy = () => void copyText(props.code);

  const toolbar = () => (
    <CodeToolbar
      wrap={wrap()}
      onWrap={() => setWrap((w) => !w)}
      onCopy={copy}
      collapsible={!!props.collapsible}
      collapsed={collapsed()}
      onCollapse={() => setCollapsed((c) => !c)}
    />
  );

  return (
    <div
      class="code-block not-prose relative my-2 overflow-hidden rounded-lg border"
      data-lang={usedLang()}
      data-highlighted={current() ? "" : undefined}
    >
      <Show when={props.stickyToolbar}>
        <div class="pointer-events-none sticky z-10 h-0" style={{ top: `${props.stickyOffset ?? 0}px` }}>
          <div class="pointer-events-auto absolute right-1 top-1 rounded-md bg-secondary/90">{toolbar()}</div>
        </div>
      </Show>
      <div class="flex h-9 items-center justify-between bg-secondary px-3 text-xs text-secondary-foreground">
        <span class="select-none font-medium" data-role="language">
          {languageLabel(usedLang())}
        </span>
        <Show when={!props.stickyToolbar}>{toolbar()}</Show>
      </div>
      <Show
        when={!collapsed()}
        fallback={<div class="bg-muted px-3 py-1.5 text-xs text-muted-foreground">{`${lineCount()} lines hidden`}</div>}
      >
        <pre
          class={cx(
            "m-0 overflow-x-auto px-3 py-2 text-sm leading-5",
            wrap() ? "whitespace-pre-wrap break-words" : "whitespace-pre",
            !current()?.background && "bg-muted",
          )}
          style={current()?.background ? { "background-color": current()!.background } : undefined}
        >
          <code class={`language-${usedLang()}`}>
            <Show when={current()?.lines.length} fallback={<PlainLines code={props.code} />}>
              <For each={current()!.lines}>
                {(line) => (
                  <span class="code-line block min-h-5">
                    <For each={line}>
                      {(token) => <span style={tokenStyle(token.color, token.fontStyle)}>{token.content}</span>}
                    </For>
                  </span>
                )}
              </For>
            </Show>
          </code>
        </pre>
      </Show>
    </div>
  );
}
