export default function SessionsPage() {
  return <div class="size-full" data-screen="sessions" />;
}
