// Placeholder root of the `call-toast` window until its view lands.
export function CallToastWindow() {
  return (
    <div data-window="call-toast" style={{ fontFamily: 'Inter, sans-serif', padding: 24 }}>
      Gelen arama
    </div>
  );
}
