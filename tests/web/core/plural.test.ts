import { readFileSync } from 'node:fs';
import { CompilePluralRule, ParsePluralForms, PluralIndex, kMaxPluralTokens } from '../../../src/web/src/core/plural';

const vectors = JSON.parse(readFileSync(new URL('../../vectors/plural.json', import.meta.url), 'utf8'));

describe('plural rules', () => {
  it.each(vectors.rules.map((r: { name: string }) => [r.name, r]))('%s gives the shared values', (_name, rule: any) => {
    const compiled = CompilePluralRule(rule.expr);
    expect(compiled).not.toBeNull();
    for (const [n, want] of rule.values) expect(compiled!(n)).toBe(want);
  });

  it.each(vectors.refused.map((t: string) => [JSON.stringify(t), t]))('refuses %s', (_label, text: string) => {
    expect(CompilePluralRule(text)).toBeNull();
  });

  it('stops at the token limit and the nesting depth', () => {
    const atLimit = Array(kMaxPluralTokens / 2).fill('1').join('+').replace(/^1/, 'n');  // 399 tokens
    expect(CompilePluralRule(atLimit)).not.toBeNull();
    expect(CompilePluralRule(atLimit + '+1')).toBeNull();                                 // 401 tokens
    expect(CompilePluralRule('('.repeat(63) + 'n' + ')'.repeat(63))).not.toBeNull();
    expect(CompilePluralRule('('.repeat(70) + 'n' + ')'.repeat(70))).toBeNull();
    expect(CompilePluralRule('!'.repeat(100) + 'n')).toBeNull();
  });

  it('picks forms with clamped counts and falls back without a rule', () => {
    const cases: [string, number, number][] = [
      ['nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);', 22, 1],
      ['nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : 2);', -21.7, 0],  // integer part of |n|
      ['nplurals=2; plural=n*5;', 3, 0],                                  // out of range gives 0
      ['nplurals=0; plural=1;', 5, 0],                                    // count clamped to 1
      ['nplurals=99; plural=n;', 15, 15],                                 // count clamped to 16
      ['nplurals=99; plural=n;', 16, 0],
      ['nplurals=2; plural=n / 0;', 4, 0],
      ['nplurals=2; plural=n +;', 1, 0],                                  // broken rule: n == 1 gives 0
      ['nplurals=2; plural=n +;', 2, 1],
      ['', 0, 1],
    ];
    for (const [header, n, want] of cases) expect(PluralIndex(ParsePluralForms(header), n), header).toBe(want);
  });
});
