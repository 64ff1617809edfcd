import { describe, expect, it, vi } from 'vitest';
import {
  classifyDialInput,
  filterDialChars,
  formatPhoneDisplay,
  pstnDialErrorKey,
  resetNumberWarningsForTesting,
  sanitizeDialInput,
} from './numbers';

describe('classifyDialInput', () => {
  it.each([
    ['0 (532) 123-45.67', 'national', '+905321234567'],
    ['5321234567', 'national', '+905321234567'],
    ['+905321234567', 'national', '+905321234567'],
    ['00905321234567', 'national', '+905321234567'],
    ['+90 212 555 01 02', 'national', '+902125550102'],
    ['08501234567', 'national', '+908501234567'],
    ['+441632960961', 'intl', '+441632960961'],
    ['0049 30 1234567', 'intl', '+49301234567'],
    ['+1234567', 'invalid', ''], // 7 digits
    ['+1234567890123456', 'invalid', ''], // 16 digits
    ['+0441632960', 'invalid', ''],
    ['+901234567890', 'invalid', ''], // national digits must not start with 1
    ['00901234567890', 'invalid', ''],
    ['+9053212345', 'invalid', ''], // too few national digits
    ['112', 'emergency', ''],
    ['1 1 2', 'emergency', ''],
    ['177', 'emergency', ''],
    ['11812', 'service', '11812'],
    ['118123', 'invalid', ''],
    ['1000', 'extension', '1000'],
    ['8999', 'extension', '8999'],
    ['0999', 'invalid', ''],
    ['9000', 'invalid', ''],
    ['9999', 'invalid', ''],
    ['', 'invalid', ''],
    ['   ', 'invalid', ''],
    ['7', 'invalid', ''],
    ['12a4', 'invalid', ''],
    ['*21#', 'invalid', ''],
    ['1'.repeat(33), 'invalid', ''],
    ['01234567890', 'invalid', ''], // after 0 the first digit must be 2, 3, 4, 5 or 8
  ])('%j is %s (%j)', (input, cls, dial) => {
    expect(classifyDialInput(input)).toEqual({ cls, dial });
  });
});

describe('formatting and filtering', () => {
  it.each([
    ['+905321234567', '+90 532 123 45 67'],
    ['+441632960961', '+441 632 960 961'],
    ['+4930123456', '+493 012 345 6'],
    ['1234', '1234'],
    ['anonymous', 'anonymous'],
    ['', ''],
  ])('formatPhoneDisplay(%j) is %j', (input, shown) => {
    expect(formatPhoneDisplay(input)).toBe(shown);
  });

  it('the dial pad keeps digits, * and # and a leading + only; sanitizing drops separators', () => {
    expect(filterDialChars('+90 (5a)+3*#.')).toBe('+9053*#');
    expect(filterDialChars('1+2')).toBe('12');
    expect(sanitizeDialInput(' 0 (532) 1-2.3 ')).toBe('0532123');
  });

  it('input that is not a text gives an empty answer and one warning per function', () => {
    resetNumberWarningsForTesting();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(formatPhoneDisplay(null)).toBe('');
    expect(formatPhoneDisplay(undefined)).toBe('');
    expect(warn).not.toHaveBeenCalled();
    expect(formatPhoneDisplay(905321234567)).toBe('');
    expect(formatPhoneDisplay({})).toBe('');
    expect(sanitizeDialInput(null)).toBe('');
    expect(classifyDialInput(12)).toEqual({ cls: 'invalid', dial: '' });
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[phoneNumber] formatPhoneDisplay: beklenmedik girdi tipi (number) — güvenli boş dönüş (kontrat drift sinyali)',
      '[phoneNumber] sanitizeDialInput: beklenmedik girdi tipi (null) — güvenli boş dönüş (kontrat drift sinyali)',
      '[phoneNumber] classifyDialInput: beklenmedik girdi tipi (number) — güvenli boş dönüş (kontrat drift sinyali)',
    ]);
    warn.mockRestore();
  });
});

describe('pstnDialErrorKey', () => {
  it.each([
    ['PSTN_DISABLED', 'pstn.err.disabled'],
    ['TRUNK_UNAVAILABLE', 'pstn.err.trunkUnavailable'],
    ['LINES_BUSY', 'pstn.err.linesBusy'],
    ['CAP_EXCEEDED', 'pstn.err.capExceeded'],
    ['NUMBER_INVALID', 'pstn.err.numberInvalid'],
    ['DESTINATION_BLOCKED', 'pstn.err.destinationBlocked'],
    ['CALLER_ID_MISSING', 'pstn.err.callerIdMissing'],
    ['RATE_LIMITED', 'pstn.err.rateLimited'],
    ['ALREADY_IN_CALL', 'pstn.err.alreadyInCall'],
    ['NOT_CONNECTED', 'pstn.err.offline'],
    ['SOMETHING_NEW', 'pstn.err.generic'],
    ['toString', 'pstn.err.generic'],
    [undefined, 'pstn.err.generic'],
  ])('%s → %s', (code, key) => {
    expect(pstnDialErrorKey(code)).toBe(key);
  });
});
