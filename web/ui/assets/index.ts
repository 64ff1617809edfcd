// The web interface's own assets: the fonts of the stylesheet and the call tones.
import './fonts.css';
import ringtone from './tones/ringtone.wav';
import ringback from './tones/ringback.wav';
import busy from './tones/busy.wav';

export type ToneKind = 'ringtone' | 'ringback' | 'busy';

// URLs of the call tones, one loop each.
export const toneUrls: Readonly<Record<ToneKind, string>> = { ringtone, ringback, busy };
