// Placeholder root of the `call-video` window until its view lands.
export function CallVideoWindow() {
  return (
    <div data-window="call-video" style={{ fontFamily: 'Inter, sans-serif', padding: 24 }}>
      Görüntülü arama
    </div>
  );
}
