export default function HeadToHeadPage() {
  return <div class="size-full" data-screen="h2h" />;
}
