export default function AgentSeedsPage() {
  return <div class="size-full" data-screen="agent-seeds" />;
}
