// Placeholder root of the `main` window until its view lands.
export function MainWindow() {
  return (
    <div data-window="main" style={{ fontFamily: 'Inter, sans-serif', padding: 24 }}>
      varnela
    </div>
  );
}
