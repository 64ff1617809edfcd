// Root of the `call-toast` window: rings an incoming call with answer and decline, and shows the
// end summary.
import { CallControls, callWindowFrame, useCallState } from '../../features/calls';

export function CallToastWindow() {
  const call = useCallState();
  return (
    <div data-window="call-toast" data-phase={call?.phase ?? 'none'} style={callWindowFrame}>
      <CallControls call={call} />
    </div>
  );
}
