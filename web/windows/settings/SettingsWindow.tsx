// Placeholder root of the `settings` window until its view lands.
export function SettingsWindow() {
  return (
    <div data-window="settings" style={{ fontFamily: 'Inter, sans-serif', padding: 24 }}>
      Ayarlar
    </div>
  );
}
