// The pull button and its palette: search the model library, pick a tag, pull.
import "./models.css";
import { Dialog as DialogPrimitive } from "@kobalte/core/dialog";
import CloudDownload from "lucide-solid/icons/cloud-download";
import { createContext, createEffect, createSignal, For, on, Show, useContext } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { Loader } from "~/components/Loader";
import { buttonClass } from "~/components/ui/button";
import { TooltipButton } from "~/components/ui/tooltip-button";
import { call } from "~/lib/commands";
import { errorText } from "~/lib/ipc";
import type { ModelSearchResult } from "~/lib/records";
import { cx } from "~/lib/utils";
import { downloadInfo, isLocalModel } from "~/stores/models";
import { startPullModel } from "~/stores/pull";

/** The model library's web site, whose search page the back end reads. */
const LIBRARY_HOST = "ollama.com";
const LIBRARY_HOME = `https://${LIBRARY_HOST}`;

export type { ModelSearchResult, ModelSearchTag } from "~/lib/records";

/** The library's page for the typed text (form-encoded, untrimmed), or its home page. */
export function libraryUrl(typed: string): string {
  return typed === "" ? LIBRARY_HOME : `${LIBRARY_HOME}/search?${new URLSearchParams({ q: typed }).toString()}`;
}

/**
 * The text of a piece of the library's page, which the back end passes on as inner HTML: markup
 * dropped and character references decoded. The page is parsed into an inert document, never into
 * the interface.
 */
function pageText(html: string): string {
  const doc = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}`, "text/html");
  return doc.body.textContent ?? "";
}

/** A hit with every text taken as plain text, as it is shown and pulled. */
function plainHit(hit: ModelSearchResult): ModelSearchResult {
  return {
    name: pageText(hit.name),
    description: hit.description === null ? null : pageText(hit.description),
    tags: hit.tags.map((tag) => ({ type: tag.type, content: pageText(tag.content) })),
    pulls: pageText(hit.pulls),
    tagCount: pageText(hit.tagCount),
    updated: pageText(hit.updated),
  };
}

/** Search state shared by the pull button, the palette and the hits; lives with the list header. */
function createPullSearch() {
  const [keyword, setKeyword] = createSignal<string | undefined>(undefined);
  const [searchResult, setSearchResult] = createSignal<ModelSearchResult[] | null | undefined>(undefined);
  const [searching, setSearching] = createSignal(false);
  // The failure of the last search, with the keyword it was for.
  const [searchError, setSearchError] = createSignal<{ keyword: string; error: string } | undefined>(undefined);
  const [open, setOpen] = createSignal(false);
  const [typed, setTyped] = createSignal("");
  let latest = 0;

  const search = (word: string) => {
    const run = ++latest;
    setSearchError(undefined);
    if (word === "") {
      setSearching(false);
      setSearchResult(null);
      return;
    }
    setSearching(true);
    call("search_model", { keyword: word })
      .then(
        (hits) => {
          if (run === latest) setSearchResult(hits.map(plainHit));
        },
        (err) => {
          // The hits of the last good search stay listed below the message.
          if (run === latest) setSearchError({ keyword: word, error: errorText(err) });
        },
      )
      .finally(() => {
        if (run === latest) setSearching(false);
      });
  };

  /** Starts a search of the trimmed text, or repeats it when it is the current keyword. */
  const initiateSearch = (text: string | undefined) => {
    const word = (text ?? "").trim();
    if (word !== keyword()) setKeyword(word);
    search(word);
  };

  return {
    keyword,
    searchResult,
    searchError,
    searching,
    open,
    setOpen,
    typed,
    setTyped,
    initiateSearch,
    startPullModel: (name: string) => void startPullModel(name),
  };
}

type PullSearch = ReturnType<typeof createPullSearch>;

const PullSearchContext = createContext<PullSearch>();

function usePullSearch(): PullSearch {
  const ctx = useContext(PullSearchContext);
  if (!ctx) throw new Error("PullSearch is missing");
  return ctx;
}

function SearchResultItem(props: { hit: ModelSearchResult; highlighted?: boolean }) {
  const search = usePullSearch();
  const [tag, setTag] = createSignal("latest");
  const target = () => `${props.hit.name}:${tag()}`;
  const local = () => isLocalModel(target());
  const pulling = () => downloadInfo().has(target());

  return (
    <div
      role="option"
      aria-selected={!!props.highlighted}
      data-name={props.hit.name}
      class={cx("cursor-default rounded-md px-3 py-2 text-sm", props.highlighted && "bg-accent")}
      onClick={() => setTag("latest")}
    >
      <div>
        <div class="font-bold">{props.hit.name}</div>
        <Show when={props.hit.description !== null}>
          <div class="whitespace-pre-wrap text-muted-foreground" data-role="description">
            {props.hit.description}
          </div>
        </Show>
      </div>
      <div class="mt-2 flex items-center gap-2">
        <div class="flex min-w-0 flex-1 flex-wrap gap-1">
          <For each={props.hit.tags}>
            {(t) =>
              t.type === "category" ? (
                <span class="rounded-full bg-indigo-100 px-2 py-0.5 text-xs text-indigo-700" data-type="category">
                  {t.content}
                </span>
              ) : (
                <button
                  type="button"
                  data-type="parameter"
                  aria-pressed={tag() === t.content}
                  class={cx(
                    "rounded-full px-2 py-0.5 text-xs transition-colors",
                    tag() === t.content ? "bg-sky-700 text-white" : "bg-sky-100 text-sky-800 hover:bg-sky-300",
                  )}
                  onClick={(event) => {
                    event.stopPropagation();
                    setTag(t.content);
                  }}
                >
                  {t.content}
                </button>
              )
            }
          </For>
        </div>
        <span class="shrink-0 text-xs text-muted-foreground">{`Selected: ${tag()}`}</span>
        <TooltipButton
          tooltip={`Pull ${target()}`}
          variant="ghost"
          size="icon"
          class="size-8"
          disabled={local()}
          onClick={(event) => {
            event.stopPropagation();
            search.startPullModel(target());
            search.setOpen(false);
          }}
        >
          <Show when={pulling()} fallback={<CloudDownload class={cx(local() && "text-muted-foreground")} />}>
            <Loader />
          </Show>
        </TooltipButton>
      </div>
    </div>
  );
}

function Palette() {
  const search = usePullSearch();
  const [highlight, setHighlight] = createSignal(0);
  let input!: HTMLInputElement;
  let list!: HTMLDivElement;
  const trimmed = () => search.typed().trim();
  const hits = () => search.searchResult() ?? [];

  // The input is disabled while a search runs; give it the focus back afterwards.
  createEffect(
    on(search.searching, (now, before) => {
      if (before && !now) input.focus();
    }),
  );

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      event.stopPropagation();
      if (event.ctrlKey) {
        search.startPullModel(search.typed());
        search.setTyped("");
        search.setOpen(false);
      } else {
        setHighlight(0);
        search.initiateSearch(search.typed());
      }
    } else if (event.key === "End" || event.key === "Home") {
      event.stopPropagation();
      event.preventDefault();
      const at = event.key === "End" ? input.value.length : 0;
      input.setSelectionRange(at, at);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const count = hits().length;
      if (count === 0) return;
      setHighlight((h) => (event.key === "ArrowDown" ? (h + 1) % count : (h - 1 + count) % count));
      const option = list.querySelector<HTMLElement>('[role=option][aria-selected="true"]');
      if (typeof option?.scrollIntoView === "function") option.scrollIntoView({ block: "nearest" });
    }
  };

  const visit = () => {
    void call("plugin:opener|open_url", { url: libraryUrl(search.typed()) }).catch(() => {});
  };

  return (
    <div class="flex flex-col">
      <div class="border-b px-3">
        <input
          ref={input}
          class="h-11 w-full bg-transparent text-sm outline-none placeholder:text-muted-foreground disabled:opacity-50"
          placeholder={`Search models on ${LIBRARY_HOST}`}
          aria-label="Search models"
          value={search.typed()}
          disabled={search.searching()}
          onInput={(event) => search.setTyped(event.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      <div class="flex flex-col gap-1 px-3 py-2 text-xs">
        <button type="button" class={cx(buttonClass("link", "sm"), "h-auto justify-start px-0")} onClick={visit}>
          {`Visit ${LIBRARY_HOST}`}
          <Show when={trimmed() !== ""}>
            <span class="slide-in-left">{` with "${trimmed()}"`}</span>
          </Show>
        </button>
        <Show when={trimmed() !== ""}>
          <div class="slide-in-left flex items-center gap-3 text-muted-foreground" data-role="hints">
            <span>
              <kbd class="rounded border px-1">Enter</kbd> Search
            </span>
            <span>
              <kbd class="rounded border px-1">Ctrl</kbd>
              {" + "}
              <kbd class="rounded border px-1">Enter</kbd> Pull entered anyway
            </span>
          </div>
        </Show>
      </div>
      <div ref={list} role="listbox" aria-label="Search result" class="max-h-[300px] overflow-y-auto p-1">
        <Show when={!search.searching()} fallback={<Loader text="Searching..." class="justify-center py-4" />}>
          <Show when={search.searchError()}>
            {(failed) => (
              <FailureNote class="m-1" lead={`The search for "${failed().keyword}" failed.`} error={failed().error} />
            )}
          </Show>
          <Show when={!search.searchError() && search.searchResult()?.length === 0}>
            <p class="px-2 py-4 text-center text-sm text-muted-foreground" data-role="no-results">
              {`No models found for "${search.keyword()}".`}
            </p>
          </Show>
          <Show when={search.searchResult()?.length ? search.searchResult() : undefined}>
            {(list) => (
              <div role="group" aria-label="Search result">
                <div class="px-2 py-1.5 text-xs font-medium text-muted-foreground">Search result</div>
                <For each={list()}>{(hit, i) => <SearchResultItem hit={hit} highlighted={highlight() === i()} />}</For>
              </div>
            )}
          </Show>
        </Show>
      </div>
    </div>
  );
}

/** The "Pull model" button in the list header, with its palette. */
export function PullDialog() {
  const search = createPullSearch();
  return (
    <PullSearchContext.Provider value={search}>
      <TooltipButton
        tooltip="Pull model"
        variant="outline"
        class="px-2.5 @min-[15rem]:px-3"
        onClick={() => search.setOpen(true)}
      >
        <CloudDownload />
        {/* In a narrow list pane the icon alone leaves the title its room. */}
        <span class="hidden @min-[15rem]:inline">Pull</span>
      </TooltipButton>
      <DialogPrimitive open={search.open()} onOpenChange={search.setOpen}>
        <DialogPrimitive.Portal>
          <DialogPrimitive.Overlay class="fixed inset-0 z-50 bg-background/80" />
          <DialogPrimitive.Content
            class="fixed left-1/2 top-1/4 z-50 w-full max-w-xl -translate-x-1/2 overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
            aria-label="Pull model"
          >
            <Palette />
          </DialogPrimitive.Content>
        </DialogPrimitive.Portal>
      </DialogPrimitive>
    </PullSearchContext.Provider>
  );
}
