// The web interface's own assets: the fonts of the stylesheet, the call tones, and the modules fetched
// only when they are first needed (the build makes each of them a script of its own).
import './fonts.css';
import ringtone from './tones/ringtone.wav';
import ringback from './tones/ringback.wav';
import busy from './tones/busy.wav';

export type ToneKind = 'ringtone' | 'ringback' | 'busy';

// URLs of the call tones, one loop each.
export const toneUrls: Readonly<Record<ToneKind, string>> = { ringtone, ringback, busy };

export const loadEmojiCatalog = () => import('../conversations/emoji-catalog');
export const loadUpdater = () => import('../shell/updater');
export const loadAppModule = () => import('../shell/app');
