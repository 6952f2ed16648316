export default function SettingsPage() {
  return <div class="size-full" data-screen="settings" />;
}
