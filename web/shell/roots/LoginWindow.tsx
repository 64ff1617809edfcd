// Placeholder root of the `login` window until its view lands.
export function LoginWindow() {
  return (
    <div data-window="login" style={{ fontFamily: 'Inter, sans-serif', padding: 24 }}>
      Giriş
    </div>
  );
}
