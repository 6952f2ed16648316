export default function ModelsPage() {
  return <div class="size-full" data-screen="models" />;
}
