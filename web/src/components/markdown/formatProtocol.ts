// What the page and the formatting worker say to each other, and how a text's nodes are put
// together from its blocks. Free of the parser: the page's side loads none of it.
import type { RootContent } from "hast";

export type HastNodes = RootContent[];

/** A top-level block that nothing appended can change any more: its source and its nodes. */
export interface ClosedBlock {
  source: string;
  nodes: HastNodes;
}

/** Formats a block's text; `doc` names the asking block, `seq` its ask. */
export interface FormatAsk {
  kind: "format";
  doc: number;
  seq: number;
  text: string;
  /** The text is still growing: its last block stays open. */
  streaming: boolean;
  breaks: boolean;
  /** The owner's key (a chat id and what of it is shown), for the formatter's cache. */
  key?: string;
  /** Nothing more will be asked for this doc: it is forgotten once answered. */
  once?: boolean;
}

/** Formats a sample, to run the formatting once before it is needed. */
export interface WarmAsk {
  kind: "warm";
}

/** The asking block is gone. */
export interface DropAsk {
  kind: "drop";
  doc: number;
}

export type Ask = FormatAsk | WarmAsk | DropAsk;

/**
 * A formatted text. The doc's closed blocks before `closedFrom` are those the earlier replies gave;
 * `closed` follows them, then `open`, the rest of the text.
 */
export interface FormatReply {
  kind: "formatted";
  doc: number;
  seq: number;
  text: string;
  closedFrom: number;
  closed: ClosedBlock[];
  open: HastNodes;
  /** The last node belongs to a block that is still open. */
  lastOpen: boolean;
  /**
   * More closed blocks follow: this reply carries only the first of them, and no `open` part; the
   * next ask of the same text gives the next ones.
   */
  more?: boolean;
}

/** The sample formatted, as final nodes per piece without code, for a layout ahead. */
export interface WarmReply {
  kind: "warmed";
  samples: HastNodes[];
}

export type Reply = FormatReply | WarmReply;

const SEPARATOR = "\n";

/** The nodes of a text from its blocks, a line break between top-level nodes as the converter puts them. */
export function joinBlocks(closed: readonly ClosedBlock[], last: HastNodes): HastNodes {
  const out: HastNodes = [];
  const push = (n: RootContent) => {
    if (out.length > 0) out.push({ type: "text", value: SEPARATOR });
    out.push(n);
  };
  for (const block of closed) for (const n of block.nodes) push(n);
  for (const n of last) push(n);
  return out;
}

/**
 * A prompt longer than this is shown as it was typed, not as Markdown: the parser's time grows
 * faster than the text on pasted logs and data (a paragraph of many lines, many brackets), and a
 * pasted log of a few hundred KB kept the formatter, and every answer waiting behind it, busy for
 * a minute.
 */
export const PLAIN_PROMPT_CHARS = 32 * 1024;

/** A text as typed, its blanks and line breaks kept. */
export function plainText(text: string): HastNodes {
  return [
    {
      type: "element",
      tagName: "p",
      properties: { className: ["plain-text"] },
      children: [{ type: "text", value: text }],
    },
  ];
}

/** Whether a text is shown as typed rather than formatted. */
export const shownPlain = (text: string, breaks: boolean): boolean => breaks && text.length > PLAIN_PROMPT_CHARS;
