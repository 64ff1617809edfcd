// What a new password must hold, and how strong the field shows it to be.

export const PASSWORD_RULES = [
  { key: 'min8', test: (p: string) => p.length >= 8 },
  { key: 'case', test: (p: string) => /[a-zçğıöşü]/.test(p) && /[A-ZÇĞİÖŞÜ]/.test(p) },
  { key: 'digit', test: (p: string) => /[0-9]/.test(p) },
] as const;

export type PasswordRuleKey = (typeof PASSWORD_RULES)[number]['key'];
export type StrengthLevel = 'weak' | 'medium' | 'strong';

export function passwordChecks(password: string): Array<{ key: PasswordRuleKey; ok: boolean }> {
  return PASSWORD_RULES.map((rule) => ({ key: rule.key, ok: rule.test(password) }));
}

export function passwordAcceptable(password: string): boolean {
  return PASSWORD_RULES.every((rule) => rule.test(password));
}

/** 0 for an empty password, else the number of rules passed. */
export function passwordScore(password: string): number {
  if (!password) return 0;
  return PASSWORD_RULES.filter((rule) => rule.test(password)).length;
}

export function strengthLevel(score: number): StrengthLevel | null {
  if (score >= 3) return 'strong';
  if (score === 2) return 'medium';
  if (score === 1) return 'weak';
  return null;
}
