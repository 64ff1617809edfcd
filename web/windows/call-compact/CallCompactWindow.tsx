// Placeholder root of the `call-compact` window until its view lands.
export function CallCompactWindow() {
  return (
    <div data-window="call-compact" style={{ fontFamily: 'Inter, sans-serif', padding: 24 }}>
      Arama
    </div>
  );
}
