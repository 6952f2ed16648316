// The session list of a chat screen: search, new session, selection, inline rename and deletion.
import EllipsisVertical from "lucide-solid/icons/ellipsis-vertical";
import Plus from "lucide-solid/icons/plus";
import Search from "lucide-solid/icons/search";
import X from "lucide-solid/icons/x";
import { createMemo, createSignal, For, lazy, onMount, Show, Suspense, type JSX } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { Loader } from "~/components/Loader";
import { PageHeader } from "~/components/PageHeader";
import { reportError } from "~/components/reportError";
import { Button } from "~/components/ui/button";
import { errorText } from "~/lib/ipc";
import { cx } from "~/lib/utils";
import { useChatHistory, useSessions } from "~/stores/app";
import { useSessionMode } from "~/stores/sessionMode";
import { filterSessions, renameSession } from "~/stores/sessions";
import { TooltipButton } from "./controls";
import { MENU_BUTTON } from "./sessionRowParts";
import { createVirtualList } from "./virtualList";

/** Characters of a title a row lays out: more than the widest row shows. */
const TITLE_SHOWN = 400;

// The menu and the confirmation load with the first one asked for.
const loadMenus = () => import("./SessionMenus");
const SessionRowMenu = lazy(() => loadMenus().then((m) => ({ default: m.SessionRowMenu })));
const DeleteSessionDialog = lazy(() => loadMenus().then((m) => ({ default: m.DeleteSessionDialog })));

/** A row's height with the space under it (h-10 and 0.25rem). */
const ROW_HEIGHT = 44;

const sameIds = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((id, i) => id === b[i]);

export function SessionRow(props: { sessionId: number; title: string | undefined; onDelete?: (id: number) => void }) {
  const { currentSession, refreshSession, selectSession } = useSessions();
  const { chatHistory, sessionGenerating } = useChatHistory();
  const mode = useSessionMode();
  const [editing, setEditing] = createSignal(false);
  const [keptTitle, setKeptTitle] = createSignal<string>();
  // The row's menu is built the first time it is asked for; until then a plain button stands in.
  const [menuBuilt, setMenuBuilt] = createSignal(false);
  const [menuOpen, setMenuOpen] = createSignal(false);
  const openMenu = () => {
    setMenuBuilt(true);
    setMenuOpen(true);
  };
  // Stands in for the menu's trigger until the menu is built and while its code loads.
  const plainMenuButton = (): JSX.Element => (
    <button
      type="button"
      class={MENU_BUTTON}
      aria-label="Session actions"
      aria-haspopup="menu"
      data-row-control
      onPointerDown={(e) => e.button === 0 && openMenu()}
      onClick={openMenu}
    >
      <EllipsisVertical class="size-4" />
    </button>
  );
  let row!: HTMLDivElement;
  const isCurrent = () => currentSession(mode)?.id === props.sessionId;
  const label = () => keptTitle() ?? props.title ?? "New Chat";
  // The row shows the title's start: a title of a pasted line of hundreds of KB took a tenth of a
  // second to lay out at every change of the row; the row cuts it much sooner anyway.
  const shownLabel = () => {
    const text = label();
    return text.length > TITLE_SHOWN ? text.slice(0, TITLE_SHOWN) : text;
  };

  // A failed open keeps what the click asked for: the toast offers to open the session again.
  const open = (): Promise<void> =>
    selectSession(props.sessionId, mode).catch((err: unknown) =>
      reportError("The session could not be opened.", err, { label: "Retry", onClick: () => void open() }),
    );
  const onClick = (e: MouseEvent) => {
    const target = e.target as Element;
    if (editing() || !row.contains(target) || target.closest("[data-row-control]")) return;
    void open();
  };
  // Enter or Space on the row itself, as on a button; keys of the menu and the rename field are theirs.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== row || editing() || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    void open();
  };

  const finishEditing = async (text: string) => {
    if (!editing()) return;
    setEditing(false);
    const value = text.trim();
    if (!value || value === (props.title ?? "")) return;
    setKeptTitle(label());
    try {
      await renameSession(props.sessionId, value);
      await refreshSession(props.sessionId, mode);
    } catch (err) {
      reportError("The session was not renamed.", err);
    } finally {
      setKeptTitle(undefined);
    }
  };

  return (
    <div
      ref={row}
      tabIndex={0}
      role="button"
      data-session-id={props.sessionId}
      aria-current={isCurrent() ? "true" : undefined}
      class={cx(
        "mx-2 flex h-10 cursor-pointer items-center gap-2 rounded-md px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
        isCurrent() ? "bg-primary text-primary-foreground" : "hover:bg-accent hover:text-accent-foreground",
      )}
      onClick={onClick}
      onKeyDown={onKeyDown}
      onDblClick={() => setEditing(true)}
    >
      <Show
        when={editing()}
        fallback={
          <>
            <span class="min-w-0 flex-1 truncate" data-part="title">
              {shownLabel()}
            </span>
            <Show when={sessionGenerating(mode, props.sessionId)}>
              <span
                role="status"
                aria-label="Generating an answer"
                title="Generating an answer"
                class="size-2 shrink-0 animate-pulse rounded-full bg-current"
                data-part="generating"
              />
            </Show>
            <Show when={isCurrent() && chatHistory.loading}>
              <Loader class="text-inherit" />
            </Show>
            <Show when={menuBuilt()} fallback={plainMenuButton()}>
              <Suspense fallback={plainMenuButton()}>
                <SessionRowMenu
                  sessionId={props.sessionId}
                  open={menuOpen()}
                  onOpenChange={setMenuOpen}
                  onEdit={() => setEditing(true)}
                  onDelete={() => props.onDelete?.(props.sessionId)}
                />
              </Suspense>
            </Show>
          </>
        }
      >
        <input
          ref={(el) => setTimeout(() => el.focus())}
          data-row-control
          class="h-7 min-w-0 flex-1 rounded border border-input bg-background px-2 text-sm text-foreground outline-none"
          value={props.title ?? ""}
          aria-label="Session title"
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
              e.preventDefault();
              e.currentTarget.blur();
            }
          }}
          onBlur={(e) => void finishEditing(e.currentTarget.value)}
        />
      </Show>
    </div>
  );
}

export function SessionList(props: { title: string }) {
  const { newChat, reloadSessionList, sessionList } = useSessions();
  const mode = useSessionMode();
  const [searchOpen, setSearchOpen] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const shown = createMemo(() => filterSessions(sessionList(mode) ?? [], query()));
  // A record read again leaves the ids as they were: the layout then stays as it is.
  const ids = createMemo(() => shown().map((s) => s.id), [], { equals: sameIds });
  // One confirmation dialog for the whole list, made when a deletion is asked for.
  const [deleteTarget, setDeleteTarget] = createSignal<number>();
  const [scroller, setScroller] = createSignal<HTMLDivElement>();
  const [rowsEl, setRowsEl] = createSignal<HTMLDivElement>();
  const list = createVirtualList<number>({
    keys: ids,
    estimate: () => ROW_HEIGHT,
    scroller,
    list: rowsEl,
    overscan: 400,
  });
  const byId = (id: number) => {
    const index = list.index(id);
    const session = index === undefined ? undefined : shown()[index];
    return session?.id === id ? session : undefined;
  };

  // A list that could not be read is said so, not shown as a mode without sessions.
  const [readError, setReadError] = createSignal<string>();
  const read = () =>
    reloadSessionList(mode).then(
      () => setReadError(undefined),
      (err: unknown) => setReadError(errorText(err)),
    );
  onMount(() => void read());

  return (
    <div class="flex size-full flex-col overflow-hidden" data-part="session-list">
      <PageHeader
        title={props.title}
        buttons={
          <>
            <TooltipButton
              tooltip="Search sessions"
              variant="outline"
              class="size-8"
              onClick={() => setSearchOpen(true)}
            >
              <Search />
            </TooltipButton>
            <TooltipButton tooltip="New session" variant="outline" class="size-8" onClick={() => newChat(mode)}>
              <Plus />
            </TooltipButton>
          </>
        }
      />
      <Show when={searchOpen()}>
        <div class="flex items-center gap-2 border-b px-3 py-2">
          <Search class="size-4 text-muted-foreground" />
          <input
            ref={(el) => setTimeout(() => el.focus())}
            type="search"
            class="min-w-0 flex-1 bg-transparent text-sm outline-none"
            placeholder="Search session titles"
            value={query()}
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
          <TooltipButton tooltip="Close search" class="size-7" onClick={() => setSearchOpen(false)}>
            <X />
          </TooltipButton>
        </div>
      </Show>
      <div ref={setScroller} class="min-h-0 flex-1 overflow-y-auto py-2">
        <div ref={setRowsEl}>
          <div style={{ height: `${list.before()}px` }} aria-hidden="true" />
          <For each={list.shown()}>
            {(id) => (
              <div ref={list.row(id)} class="pb-1">
                <Show when={byId(id)}>
                  {(session) => <SessionRow sessionId={id} title={session().title} onDelete={setDeleteTarget} />}
                </Show>
              </div>
            )}
          </For>
          <div style={{ height: `${list.after()}px` }} aria-hidden="true" />
        </div>
        <Show when={readError()}>
          {(error) => (
            <FailureNote class="mx-2" lead="The sessions could not be read." error={error()}>
              <div>
                <Button variant="outline" size="sm" class="mt-1" onClick={() => void read()}>
                  Retry
                </Button>
              </div>
            </FailureNote>
          )}
        </Show>
        <Show when={sessionList(mode) !== undefined && shown().length === 0 && !readError()}>
          <p class="px-4 py-6 text-center text-sm text-muted-foreground">No matching sessions</p>
        </Show>
      </div>
      <Show when={deleteTarget()}>
        {(id) => (
          <Suspense>
            <DeleteSessionDialog
              sessionId={id()}
              open
              onOpenChange={(open) => {
                if (!open) setDeleteTarget(undefined);
              }}
            />
          </Suspense>
        )}
      </Show>
    </div>
  );
}
