// Plural rules of a translation catalogue: the C-like expression of a "Plural-Forms" header,
// compiled once into a function of n. The expression comes from a catalogue file, so it is
// parsed by a small recursive-descent parser with token and depth limits and never evaluated
// as code; anything malformed gives no rule.

export type PluralRule = (n: number) => number;

export const kMaxPluralTokens = 400;
export const kMaxPluralDepth = 64;

type Token = { kind: 'num'; value: number } | { kind: 'n' } | { kind: 'op'; text: string };

const kOperators = ['||', '&&', '==', '!=', '<=', '>=', '<', '>', '+', '-', '*', '/', '%', '!', '?', ':', '(', ')'];

function Tokenize(text: string): Token[] | null {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === ' ' || c === '\t' || c === '\r' || c === '\n') { ++i; continue; }
    if (c >= '0' && c <= '9') {
      let j = i;
      while (j < text.length && text[j] >= '0' && text[j] <= '9') ++j;
      tokens.push({ kind: 'num', value: Number(text.slice(i, j)) });
      i = j;
    } else if (c === 'n') {
      tokens.push({ kind: 'n' });
      ++i;
    } else {
      const op = kOperators.find((o) => text.startsWith(o, i));
      if (!op) return null;
      tokens.push({ kind: 'op', text: op });
      i += op.length;
    }
    if (tokens.length > kMaxPluralTokens) return null;
  }
  return tokens;
}

type Node = (n: number) => number;

// Integer arithmetic as the C expression means it: truncating division, 0 for /0 and %0.
function Binary(op: string, a: Node, b: Node): Node {
  switch (op) {
    case '||': return (n) => (a(n) !== 0 || b(n) !== 0 ? 1 : 0);
    case '&&': return (n) => (a(n) !== 0 && b(n) !== 0 ? 1 : 0);
    case '==': return (n) => (a(n) === b(n) ? 1 : 0);
    case '!=': return (n) => (a(n) !== b(n) ? 1 : 0);
    case '<': return (n) => (a(n) < b(n) ? 1 : 0);
    case '<=': return (n) => (a(n) <= b(n) ? 1 : 0);
    case '>': return (n) => (a(n) > b(n) ? 1 : 0);
    case '>=': return (n) => (a(n) >= b(n) ? 1 : 0);
    case '+': return (n) => a(n) + b(n);
    case '-': return (n) => a(n) - b(n);
    case '*': return (n) => a(n) * b(n);
    case '/': return (n) => { const d = b(n); return d === 0 ? 0 : Math.trunc(a(n) / d); };
    default: return (n) => { const d = b(n); return d === 0 ? 0 : a(n) % d; };
  }
}

class Parser {
  private pos = 0;
  private depth = 0;
  constructor(private readonly tokens: Token[]) {}

  ParseAll(): Node | null {
    const node = this.Conditional();
    return node && this.pos === this.tokens.length ? node : null;
  }

  private Peek(): string | null {
    const t = this.tokens[this.pos];
    return t && t.kind === 'op' ? t.text : null;
  }

  private Enter(): boolean { return ++this.depth <= kMaxPluralDepth; }

  private Conditional(): Node | null {
    if (!this.Enter()) return null;
    const test = this.Level(0);
    let result = test;
    if (test && this.Peek() === '?') {
      ++this.pos;
      const yes = this.Conditional();
      if (!yes || this.Peek() !== ':') return null;
      ++this.pos;
      const no = this.Conditional();
      result = no ? (n) => (test(n) !== 0 ? yes(n) : no(n)) : null;
    }
    --this.depth;
    return result;
  }

  // Binary levels from the lowest precedence up; each is left-associative.
  private static readonly kLevels = [['||'], ['&&'], ['==', '!='], ['<', '<=', '>', '>='], ['+', '-'], ['*', '/', '%']];

  private Level(level: number): Node | null {
    if (level === Parser.kLevels.length) return this.Unary();
    let left = this.Level(level + 1);
    while (left) {
      const op = this.Peek();
      if (!op || !Parser.kLevels[level].includes(op)) break;
      ++this.pos;
      const right = this.Level(level + 1);
      left = right ? Binary(op, left, right) : null;
    }
    return left;
  }

  private Unary(): Node | null {
    if (this.Peek() === '!') {
      if (!this.Enter()) return null;
      ++this.pos;
      const inner = this.Unary();
      --this.depth;
      return inner ? (n) => (inner(n) === 0 ? 1 : 0) : null;
    }
    return this.Primary();
  }

  private Primary(): Node | null {
    const t = this.tokens[this.pos];
    if (!t) return null;
    ++this.pos;
    if (t.kind === 'num') { const v = t.value; return () => v; }
    if (t.kind === 'n') return (n) => n;
    if (t.text !== '(') return null;
    const inner = this.Conditional();
    if (!inner || this.Peek() !== ')') return null;
    ++this.pos;
    return inner;
  }
}

// Compiles a plural expression; null when it is empty, too long, too deep or malformed.
export function CompilePluralRule(expression: string): PluralRule | null {
  const tokens = Tokenize(expression);
  if (!tokens || tokens.length === 0) return null;
  return new Parser(tokens).ParseAll();
}

export interface PluralForms {
  count: number;
  rule: PluralRule | null;
}

// Reads "nplurals=N; plural=EXPR;" as a catalogue header writes it. The count is clamped to
// 1..16 (2 when missing), as the native side does.
export function ParsePluralForms(header: string): PluralForms {
  const countMatch = /nplurals\s*=\s*(\d+)/i.exec(header);
  let count = countMatch ? Number(countMatch[1]) : 2;
  count = Math.min(16, Math.max(1, count));
  const exprMatch = /plural\s*=\s*([^;]*)/i.exec(header);
  return { count, rule: exprMatch ? CompilePluralRule(exprMatch[1]) : null };
}

// The form to use for n: the rule on the integer part of |n|, 0 when out of range; without a
// rule, 0 for one and 1 otherwise.
export function PluralIndex(forms: PluralForms, n: number): number {
  const whole = Math.trunc(Math.abs(n));
  if (!forms.rule) return whole === 1 ? 0 : 1;
  const index = forms.rule(whole);
  return Number.isInteger(index) && index >= 0 && index < forms.count ? index : 0;
}
