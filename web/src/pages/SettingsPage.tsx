// The settings screen: every change goes into SettingsStore and is sent whole at once.
import { createEffect, createSignal, Show, type JSX } from "solid-js";
import { Loader } from "~/components/Loader";
import { SettingSelect } from "~/components/settings/SettingSelect";
import { Button } from "~/components/ui/button";
import { Switch } from "~/components/ui/switch";
import {
  TextField,
  TextFieldDescription,
  TextFieldErrorMessage,
  TextFieldInput,
  TextFieldLabel,
  TextFieldTextArea,
} from "~/components/ui/text-field";
import { call } from "~/lib/commands";
import { addressInEffect, DEFAULT_OLLAMA_URI, maskPasswords, readServerAddress } from "~/lib/serverAddress";
import type { ColorMode } from "~/stores/colorMode";
import { devMode, setDevMode } from "~/stores/devMode";
import { useModelsStore } from "~/stores/models";
import { clearRestart, requireRestart, restartRequired } from "~/stores/restart";
import { useSettings } from "~/stores/app";

const ZOOM_MIN = 0.3;
const ZOOM_MAX = 3;
const COLOR_MODES: ColorMode[] = ["system", "light", "dark"];
/** The "(Use session model)" option: no title model stored. */
const SESSION_MODEL = "\u0000session-model";
export const TITLE_PROMPT_HINT =
  "Default prompt: Generate a concise 2-5 word title for this conversation. Return only the title text.";

/** The zoom to store for typed text: null when blank, kept within 0.3 to 3; undefined when unreadable. */
export function zoomFromText(text: string): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return undefined;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value));
}

export function zoomPercent(zoom: number | null): string {
  return zoom === null ? "100%" : `${Number((zoom * 100).toFixed(2))}%`;
}

function Section(props: { title: string; children: JSX.Element }) {
  return (
    <section class="flex flex-col gap-4">
      <h2 class="text-lg font-semibold">{props.title}</h2>
      {props.children}
    </section>
  );
}

function AppearanceSection() {
  const { persistSettings, settings, updateSetting } = useSettings();
  const [typedZoom, setTypedZoom] = createSignal<string | undefined>(undefined);

  const leaveZoom = () => {
    const typed = typedZoom();
    if (typed === undefined) return;
    setTypedZoom(undefined);
    const zoom = zoomFromText(typed);
    if (zoom === undefined) return;
    updateSetting("appearance", "zoom", zoom);
    void persistSettings();
  };

  return (
    <Section title="Appearance">
      <SettingSelect
        label="Color Mode"
        name="color-mode"
        options={COLOR_MODES}
        value={settings.appearance["color-mode"]}
        onChange={(mode) => {
          updateSetting("appearance", "color-mode", (mode as ColorMode | null) ?? "system");
          void persistSettings();
        }}
      />
      <TextField
        class="grid max-w-sm gap-2"
        name="zoom"
        value={typedZoom() ?? (settings.appearance.zoom === null ? "" : String(settings.appearance.zoom))}
        onChange={setTypedZoom}
      >
        <TextFieldLabel>Zoom</TextFieldLabel>
        <TextFieldInput type="text" inputMode="decimal" placeholder="Default: 1" onBlur={leaveZoom} />
        <TextFieldDescription data-role="zoom-percent">{zoomPercent(settings.appearance.zoom)}</TextFieldDescription>
      </TextField>
    </Section>
  );
}

function OllamaSection() {
  const { persistSettings, settings, updateSetting, uriInUse } = useSettings();
  const [typedUri, setTypedUri] = createSignal<string | undefined>(undefined);
  const [editing, setEditing] = createSignal(false);
  const [uriError, setUriError] = createSignal<string | undefined>(undefined);

  // The running back end keeps the address of its start: a saved address that reaches another
  // server needs a restart. Until the settings have been read, the address shown at opening stands
  // for it.
  const openedWith = settings.ollama.uri ?? null;
  createEffect(() => {
    const inUse = uriInUse();
    const reference = inUse === undefined ? openedWith : inUse;
    if (addressInEffect(settings.ollama.uri ?? null) !== addressInEffect(reference)) requireRestart("ollama.uri");
    else clearRestart("ollama.uri");
  });

  const leaveUri = () => {
    setEditing(false);
    const typed = typedUri();
    if (typed === undefined) return;
    const reading = readServerAddress(typed);
    if (!reading.ok) {
      // The text stays for mending; nothing is saved.
      setUriError(reading.message);
      return;
    }
    setUriError(undefined);
    setTypedUri(undefined);
    updateSetting("ollama", "uri", reading.uri);
    void persistSettings();
  };

  // The stored address shows its password only while the field is being edited.
  const shown = () => {
    const typed = typedUri();
    if (typed !== undefined) return editing() ? typed : maskPasswords(typed);
    const stored = settings.ollama.uri ?? "";
    return editing() ? stored : maskPasswords(stored);
  };

  return (
    <Section title="Ollama">
      <TextField
        class="grid max-w-sm gap-2"
        name="uri"
        value={shown()}
        onChange={setTypedUri}
        validationState={uriError() ? "invalid" : "valid"}
      >
        <TextFieldLabel>Connection URI</TextFieldLabel>
        <TextFieldInput
          type="text"
          placeholder={DEFAULT_OLLAMA_URI}
          onFocus={() => setEditing(true)}
          onBlur={leaveUri}
        />
        <TextFieldErrorMessage data-role="uri-error">{uriError()}</TextFieldErrorMessage>
      </TextField>
    </Section>
  );
}

function TitleGenerationSection() {
  const { persistSettings, settings, updateSetting } = useSettings();
  const models = useModelsStore();
  const options = () => [SESSION_MODEL, ...models.modelList.map((m) => m.name)];

  return (
    <Section title="Title Generation">
      <Switch
        checked={settings["title-generation"].enabled}
        onChange={(on: boolean) => {
          updateSetting("title-generation", "enabled", on);
          void persistSettings();
        }}
        label="Generate chat titles"
        description="Generate a title after the first user prompt and assistant response."
      />
      <SettingSelect
        label="Model"
        name="title-generation-model"
        options={options()}
        value={settings["title-generation"].model ?? SESSION_MODEL}
        optionLabel={(value) => (value === SESSION_MODEL ? "(Use session model)" : value)}
        onChange={(value) => {
          updateSetting("title-generation", "model", value === null || value === SESSION_MODEL ? null : value);
          void persistSettings();
        }}
      />
      <TextField
        class="grid gap-2"
        value={settings["title-generation"]["system-prompt"] ?? ""}
        onChange={(text: string) => updateSetting("title-generation", "system-prompt", text)}
      >
        <TextFieldLabel>System Prompt</TextFieldLabel>
        <TextFieldTextArea
          onBlur={() => {
            const trimmed = (settings["title-generation"]["system-prompt"] ?? "").trim();
            updateSetting("title-generation", "system-prompt", trimmed === "" ? null : trimmed);
            void persistSettings();
          }}
        />
        <TextFieldDescription>{TITLE_PROMPT_HINT}</TextFieldDescription>
      </TextField>
    </Section>
  );
}

/** Why a restart is offered, per setting whose change waits for one. */
const RESTART_REASONS: Record<string, string> = {
  "ollama.uri": "The Ollama server's address has changed; the program uses the new one from its next start.",
};
const RESTART_REASON_OTHER = "A changed setting takes effect when the program starts again.";

export default function SettingsPage() {
  const { h2hEnabled, persistSettings, settingsSaved, updateSetting } = useSettings();
  const [restarting, setRestarting] = createSignal(false);

  // A save still under way (the field left by this very click, say) goes first; when it fails,
  // its error shows and the program keeps running.
  const restart = async () => {
    setRestarting(true);
    if (!(await settingsSaved())) {
      setRestarting(false);
      return;
    }
    void call("plugin:process|restart").catch(() => {});
  };

  return (
    <div class="size-full" data-screen="settings">
      <div class="mx-auto flex h-full max-w-[40rem] flex-col md:pb-4 md:pt-10">
        <div class="flex min-h-0 flex-1 flex-col gap-8 overflow-y-auto px-4 py-4 [&_input]:max-w-sm">
          <AppearanceSection />
          <OllamaSection />
          <TitleGenerationSection />
          <Section title="Experimental">
            <Switch
              checked={h2hEnabled()}
              onChange={(on: boolean) => {
                updateSetting("h2h", on);
                void persistSettings();
              }}
              label="Head-to-head mode"
              description="Allow multiple LLM agents talking to each other."
            />
          </Section>
          <Section title="Developer Mode">
            <div class="flex items-center justify-between gap-4">
              <p class="text-sm text-muted-foreground">
                Enable features for helping debug. Normal folks don't need this enabled :)
              </p>
              <Switch checked={devMode()} onChange={(on: boolean) => setDevMode(on)} aria-label="Developer mode" />
            </div>
          </Section>
        </div>
        <Show when={restartRequired().length > 0}>
          <div class="flex items-center justify-end gap-4 border-t px-4 pt-3">
            <p class="min-w-0 flex-1 text-sm text-muted-foreground" data-part="restart-reason">
              {[...new Set(restartRequired().map((key) => RESTART_REASONS[key] ?? RESTART_REASON_OTHER))].join(" ")}
            </p>
            <Button class="shrink-0" onClick={() => void restart()} disabled={restarting()}>
              <Show when={!restarting()} fallback={<Loader />}>
                Restart
              </Show>
            </Button>
          </div>
        </Show>
      </div>
    </div>
  );
}
