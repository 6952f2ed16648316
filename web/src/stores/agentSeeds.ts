// AgentSeedStore: the agent seeds (stored by the back end as agent templates) and the seed shown in
// the seeds screen's editor; and `agentDisplayName`, the label of every seed and agent.
import { createContext, createSignal, useContext } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { call } from "~/lib/commands";
import type { AgentField, AgentSummary, AgentTemplate } from "~/lib/records";

export { AgentTemplateSchema, type AgentField, type AgentSummary, type AgentTemplate } from "~/lib/records";

// ---- Records --------------------------------------------------------------------------------

/** One row of `seeds`: only these keys are read. */
export interface SeedRow {
  id: number;
  name?: string | null;
  model: string;
}

// ---- agentDisplayName -----------------------------------------------------------------------

interface DisplayName {
  displayName?: string;
  displayModel?: string;
}

/** The label of a seed or an agent: its name when it has one (even empty), else its model. */
export function agentDisplayName(item: { name?: string | null; model: string } | null | undefined): DisplayName {
  if (!item) return {};
  const name = item.name;
  return {
    displayName: name ?? item.model,
    displayModel: typeof name === "string" && name !== "" ? item.model : undefined,
  };
}

// ---- Command wrappers -----------------------------------------------------------------------

function listAgentTemplates(): Promise<AgentSummary[]> {
  return call("list_all_agent_templates");
}

export async function getAgentTemplate(id: number): Promise<AgentTemplate | undefined> {
  return (await call("get_agent_template", { id })) ?? undefined;
}

function addAgentTemplate(model: string): Promise<AgentTemplate> {
  return call("add_agent_template", { model });
}

async function updateAgentTemplate(id: number, field: AgentField): Promise<AgentTemplate | undefined> {
  return (await call("update_agent_template", { id, ...field })) ?? undefined;
}

async function deleteAgentTemplate(id: number): Promise<number | undefined> {
  return (await call("delete_agent_template", { id })) ?? undefined;
}

// ---- AgentSeedStore -------------------------------------------------------------------------

export type AgentSeedStore = ReturnType<typeof createAgentSeedStore>;

/** An empty store; the interface uses the one of AgentSeedContext. */
export function createAgentSeedStore() {
  const [seeds, setSeeds] = createStore<SeedRow[]>([]);
  const [selectedSeedId, setSelectedSeedId] = createSignal<number | undefined>(undefined);

  return {
    /** Read reactively. */
    get seeds(): readonly SeedRow[] {
      return seeds;
    },
    get selectedSeedId(): number | undefined {
      return selectedSeedId();
    },

    /** Replaces `seeds` by the back end's list, in its order; a failure leaves `seeds` as it was. */
    async reloadSeeds(): Promise<void> {
      const list = await listAgentTemplates();
      setSeeds(reconcile(list, { key: "id" }));
    },

    /** Creates a seed with that model, appends it and gives its id. */
    async addSeed(model: string): Promise<number> {
      const seed = await addAgentTemplate(model);
      setSeeds(seeds.length, seed);
      return seed.id;
    },

    /** Saves one field of a seed that is in `seeds`; the row follows the stored record. */
    async updateSeed(id: number, field: AgentField): Promise<AgentTemplate | undefined> {
      if (!seeds.some((s) => s.id === id)) return undefined;
      const seed = await updateAgentTemplate(id, field);
      if (seed) {
        const at = seeds.findIndex((s) => s.id === id);
        if (at >= 0) setSeeds(at, reconcile({ id: seed.id, name: seed.name ?? null, model: seed.model }));
      }
      return seed;
    },

    /** Deletes a seed that is in `seeds`; its row goes only when the back end names the deleted id. */
    async removeSeed(id: number): Promise<void> {
      if (!seeds.some((s) => s.id === id)) return;
      const deleted = await deleteAgentTemplate(id);
      if (deleted === undefined) return;
      setSeeds((list) => list.filter((s) => s.id !== deleted));
      if (selectedSeedId() === deleted) setSelectedSeedId(undefined);
    },

    selectSeed(id: number | undefined): void {
      setSelectedSeedId(id);
    },
  };
}

/** The seeds the screens show: one store for the life of the interface, or a provider's. */
export const AgentSeedContext = createContext<AgentSeedStore>(createAgentSeedStore());

export function useAgentSeeds(): AgentSeedStore {
  return useContext(AgentSeedContext);
}
