// Root of the `call-toast` window: rings an incoming call with answer and decline, and shows the
// end summary.
import { CallControls, useCallState } from '../../features/calls';

const frame = {
  fontFamily: 'Inter, sans-serif',
  padding: 20,
  background: '#1c2430',
  color: '#fff',
  height: '100vh',
  boxSizing: 'border-box',
} as const;

export function CallToastWindow() {
  const call = useCallState();
  return (
    <div data-window="call-toast" data-phase={call?.phase ?? 'none'} style={frame}>
      <CallControls call={call} />
    </div>
  );
}
