import { describe, expect, it } from 'vitest';
import { passwordAcceptable, passwordScore, strengthLevel } from './passwordRules';

describe('password rules', () => {
  it.each([
    ['', 0, null, false],
    ['abc', 0, null, false],
    ['abc1', 1, 'weak', false],
    ['abcdefg1', 2, 'medium', false],
    ['Abcdefg1', 3, 'strong', true],
    ['çğıöşüA1', 3, 'strong', true],
    ['ÇĞİÖŞÜa1', 3, 'strong', true],
    ['ABCDEFGH', 1, 'weak', false],
    ['Abcdefgh', 2, 'medium', false],
    ['Ab1', 2, 'medium', false],
    ['１２３４５６７８', 1, 'weak', false], // full-width digits are not ASCII digits
  ])('%j scores %i (%s), acceptable %s', (password, score, level, ok) => {
    expect(passwordScore(password)).toBe(score);
    expect(strengthLevel(passwordScore(password))).toBe(level);
    expect(passwordAcceptable(password)).toBe(ok);
  });
});
