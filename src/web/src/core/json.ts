// Readers for the host's JSON answers and stored values: each gives the type the caller expects,
// or an empty value when the member is missing or of another type.

export function ObjOrNull(x: unknown): Record<string, unknown> | null {
  return x && typeof x === 'object' && !Array.isArray(x) ? (x as Record<string, unknown>) : null;
}
export function Obj(x: unknown): Record<string, unknown> { return ObjOrNull(x) ?? {}; }
export function Num(x: unknown, fallback = 0): number { return typeof x === 'number' && Number.isFinite(x) ? x : fallback; }
export function NumOrNull(x: unknown): number | null { return typeof x === 'number' && Number.isFinite(x) ? x : null; }
export function Str(x: unknown): string { return typeof x === 'string' ? x : ''; }
export function StrOrNull(x: unknown): string | null { return typeof x === 'string' ? x : null; }
