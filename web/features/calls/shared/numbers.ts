// Telephone numbers as this client reads, dials and shows them: what the dial pad accepts, which
// class a typed number falls in (with the number that is then dialled), and the display form.
const TAG = '[phoneNumber]';

export type DialClass = 'emergency' | 'service' | 'national' | 'intl' | 'extension' | 'invalid';

export interface DialTarget {
  cls: DialClass;
  /** The number to dial; empty for emergency and invalid input. */
  dial: string;
}

const EMERGENCY = new Set(['112', '110', '155', '156', '158', '177']);
const NATIONAL_TEN = /^[23458]\d{9}$/;
const MAX_DIAL_CHARS = 32;

const warned = new Set<string>();

// A caller that hands over anything but a text has drifted from its contract: say so once per
// function for the life of the page, and answer with an empty text rather than throwing.
function contractDrift(fn: string, value: unknown): void {
  if (warned.has(fn)) return;
  warned.add(fn);
  const type = value === null ? 'null' : typeof value;
  console.warn(`${TAG} ${fn}: beklenmedik girdi tipi (${type}) — güvenli boş dönüş (kontrat drift sinyali)`);
}

/** Forgets which functions already logged a contract drift (tests). */
export function resetNumberWarningsForTesting(): void {
  warned.clear();
}

/** The input without blanks, "-", "(", ")" and "."; "" for anything but a text. */
export function sanitizeDialInput(input: unknown): string {
  if (typeof input !== 'string') {
    contractDrift('sanitizeDialInput', input);
    return '';
  }
  return input.replace(/[\s\-().]/g, '');
}

/** The dial pad's filter: digits, "*", "#" and a "+" only as the first character. */
export function filterDialChars(input: unknown): string {
  if (typeof input !== 'string') {
    contractDrift('filterDialChars', input);
    return '';
  }
  let out = '';
  for (const ch of input) {
    if (/[0-9*#]/.test(ch)) out += ch;
    else if (ch === '+' && out.length === 0) out += ch;
  }
  return out;
}

// The digits after an international prefix ("+" or "00").
function international(digits: string): DialTarget {
  if (!/^[1-9]\d{7,14}$/.test(digits)) return { cls: 'invalid', dial: '' };
  if (!digits.startsWith('90')) return { cls: 'intl', dial: `+${digits}` };
  const rest = digits.slice(2);
  return NATIONAL_TEN.test(rest) ? { cls: 'national', dial: `+90${rest}` } : { cls: 'invalid', dial: '' };
}

/** The class of a typed number and the number that is dialled for it. */
export function classifyDialInput(input: unknown): DialTarget {
  if (typeof input !== 'string') {
    contractDrift('classifyDialInput', input);
    return { cls: 'invalid', dial: '' };
  }
  const s = sanitizeDialInput(input);
  if (!s) return { cls: 'invalid', dial: '' };
  if (EMERGENCY.has(s)) return { cls: 'emergency', dial: '' };
  if (/^118\d{2}$/.test(s)) return { cls: 'service', dial: s };
  if (s.startsWith('+')) return international(s.slice(1));
  if (s.length < 2 || s.length > MAX_DIAL_CHARS || !/^[0-9+*#]+$/.test(s)) return { cls: 'invalid', dial: '' };
  if (s.startsWith('00')) return international(s.slice(2));
  if (s.startsWith('0'))
    return NATIONAL_TEN.test(s.slice(1)) ? { cls: 'national', dial: `+90${s.slice(1)}` } : { cls: 'invalid', dial: '' };
  if (NATIONAL_TEN.test(s)) return { cls: 'national', dial: `+90${s}` };
  if (/^\d{4}$/.test(s)) {
    const n = Number(s);
    return n >= 1000 && n <= 8999 ? { cls: 'extension', dial: s } : { cls: 'invalid', dial: '' };
  }
  return { cls: 'invalid', dial: '' };
}

function groups(digits: string, sizes: number[]): string {
  const out: string[] = [];
  let at = 0;
  for (const size of sizes) {
    out.push(digits.slice(at, at + size));
    at += size;
  }
  return out.join(' ');
}

/** The number as people read it; a text that is not a "+" number comes back as it was. */
export function formatPhoneDisplay(number: unknown): string {
  if (number === null || number === undefined) return '';
  if (typeof number !== 'string') {
    contractDrift('formatPhoneDisplay', number);
    return '';
  }
  if (!number.startsWith('+')) return number;
  const digits = number.slice(1);
  if (/^90\d{10}$/.test(digits)) return `+90 ${groups(digits.slice(2), [3, 3, 2, 2])}`;
  const threes = digits.match(/.{1,3}/g) ?? [];
  return `+${threes.join(' ')}`;
}

/** The text key of a refused `call:dial`, by the acknowledgement's code. */
export function pstnDialErrorKey(code: unknown): string {
  const keys: Record<string, string> = {
    PSTN_DISABLED: 'pstn.err.disabled',
    TRUNK_UNAVAILABLE: 'pstn.err.trunkUnavailable',
    LINES_BUSY: 'pstn.err.linesBusy',
    CAP_EXCEEDED: 'pstn.err.capExceeded',
    NUMBER_INVALID: 'pstn.err.numberInvalid',
    DESTINATION_BLOCKED: 'pstn.err.destinationBlocked',
    CALLER_ID_MISSING: 'pstn.err.callerIdMissing',
    RATE_LIMITED: 'pstn.err.rateLimited',
    ALREADY_IN_CALL: 'pstn.err.alreadyInCall',
    NOT_CONNECTED: 'pstn.err.offline',
  };
  return (typeof code === 'string' && Object.hasOwn(keys, code) && keys[code]) || 'pstn.err.generic';
}
