// Project files of the program's version 3: XML written by a form storage component, whose keys
// are named after the old window's controls. The recognised keys are mapped onto the settings;
// what has no equivalent is reported.

import { ParseXml, XmlError, type XmlElement } from '../core/xml';
import { Msg, type Message } from './message';
import { ApplyStoredSettings, type ProjectReadResult } from './project';
import type { SplitSettings } from './settings';

const kBooleanKeys: Record<string, string> = {
  'cnoheader.Checked': 'noPieceHeaders', 'caddheader.Checked': 'insertCustomHeader', 'csfufonc.Checked': 'createMorvel',
  'cnoaccount.Checked': 'sfuIgnoreSize', 'cecd.Checked': 'sfuLockDestination', 'cover.Checked': 'sfuAskOverwrite',
  'copen.Checked': 'sfuOpenAfter', 'cwaitforend.Checked': 'sfuWaitForEnd', 'cdelete.Checked': 'sfuDeleteAfterRun',
  'cautof.Checked': 'sfuAutoClose', 'cautoexec.Checked': 'sfuAutoStart', 'csilent.Checked': 'sfuSilent',
};
const kTextKeys: Record<string, string> = {
  'KvTit.Text': 'pieceSetTitle', 'createur.Text': 'pieceSetAuthor', 'tdesc.Text': 'pieceSetDesc',
  'sprompt.Text': 'sfuMessageAtStart', 'eprompt.Text': 'sfuMessageAtEnd', 'tabout.Text': 'sfuAboutMessage',
  'tcustfold.Text': 'sfuCustomFolder', 'param.Text': 'sfuOpenParams', 'header.Text': 'sfuHeaderImage', 'tlang.Text': 'sfuLanguageFile',
};
const kNonEmptyTextKeys: Record<string, string> = {
  'fich.Text': 'sourceFile', 'destdir.Text': 'destFolder', 'nomp.Text': 'pieceNameMask',
};
// Keys read as part of another mapping.
const kHelperKeys = ['cheaderfirstoccur.Checked', 'cheaderinsertline.Checked', 'cselunit.ItemIndex', 'tnomsfu.Text',
  'taddheadpattern.Text', 'tsize.Text', 'tpattern.Text', 'valoccur.Value', 'cpatternhowsplit.ItemIndex', 'cchangenom.Checked'];
const kRecognised = new Set([
  ...Object.keys(kBooleanKeys), ...Object.keys(kTextKeys), ...Object.keys(kNonEmptyTextKeys), ...kHelperKeys,
  'cdecide.ItemIndex', 'rep.ItemIndex', 'memwelc.Lines', 'cmerge.Checked', 'ico.Text',
]);
const kPropertySuffix = /^(.+)_(Text|Checked|ItemIndex|Value|Lines)$/;

function ElementValue(e: XmlElement, property: string): string {
  if (property === 'Lines') {
    const items = e.children
      .map((c) => ({ m: /^Item(\d+)$/.exec(c.name), c }))
      .filter((x) => x.m)
      .sort((a, b) => Number(a.m![1]) - Number(b.m![1]));
    if (items.length > 0) return items.map((x) => x.c.text).join('\n');
  }
  return e.children.length > 0 ? e.text.trim() : e.text;
}

// Every recognised key the document holds, the first occurrence winning.
export function CollectLegacyKeys(root: XmlElement): Map<string, string> {
  const keys = new Map<string, string>();
  const put = (key: string, value: string) => { if (!keys.has(key)) keys.set(key, value); };
  const walk = (e: XmlElement, path: string[], topLevel: boolean) => {
    if (e.name.toLowerCase() === 'item' && e.attributes.name !== undefined) {
      const key = e.attributes.name;
      const property = key.slice(key.lastIndexOf('.') + 1);
      put(key, e.attributes.value ?? ElementValue(e, property));
    } else {
      const m = kPropertySuffix.exec(e.name);
      if (m) put(`${m[1]}.${m[2]}`, ElementValue(e, m[2]));
      else if (topLevel && e.name.includes('.')) put(e.name, ElementValue(e, e.name.slice(e.name.lastIndexOf('.') + 1)));
      else if (path.length > 0) {
        const key = [...path, e.name].join('.');
        if (kRecognised.has(key)) put(key, ElementValue(e, e.name));
      }
    }
    for (const child of e.children) walk(child, e === root ? [] : [...path, e.name], e === root);
  };
  for (const child of root.children) walk(child, [], true);
  return keys;
}

export function LegacyBoolean(text: string): boolean | null {
  const t = text.trim().toLowerCase();
  if (['true', '1', 'yes'].includes(t)) return true;
  if (['false', '0', 'no'].includes(t)) return false;
  return null;
}

export function LegacyInteger(text: string): number | null {
  const t = text.trim();
  return /^[-+]?\d+$/.test(t) ? Number(t) : null;
}

// An 80-bit extended number written as 20 hex digits in file order: eight mantissa bytes, least
// significant first, then the sign bit and 15-bit exponent.
export function Extended80(hex: string): number | null {
  if (!/^[0-9A-Fa-f]{20}$/.test(hex)) return null;
  const bytes = hex.match(/../g)!.map((b) => parseInt(b, 16));
  let mantissa = 0n;
  for (let k = 7; k >= 0; --k) mantissa = (mantissa << 8n) | BigInt(bytes[k]);
  if (mantissa === 0n) return 0;
  const signExp = bytes[8] | (bytes[9] << 8);
  const exponent = (signExp & 0x7fff) - 16383 - 63;
  const value = Math.round(Number(mantissa) * 2 ** exponent);
  return signExp & 0x8000 ? -value : value;
}

function OccurrenceNumber(text: string): number | null {
  return LegacyInteger(text) ?? Extended80(text.trim());
}

export function ReadLegacyProject(text: string, current: SplitSettings): ProjectReadResult {
  let root: XmlElement;
  try {
    root = ParseXml(text);
  } catch (e) {
    const message = e instanceof XmlError ? e.message : String(e);
    return { ok: false, error: Msg('XML parse error: {message}', { message: message.split('\n')[0] }) };
  }
  const keys = CollectLegacyKeys(root);
  const stored: Record<string, unknown> = {};
  const imported = new Set<string>();
  const warnings: Message[] = [];
  const take = (key: string, setting: string, value: unknown) => { stored[setting] = value; imported.add(key); };
  const get = (key: string) => keys.get(key);

  for (const [key, setting] of Object.entries(kNonEmptyTextKeys)) {
    const v = get(key);
    if (v !== undefined && v !== '') take(key, setting, v);
  }
  for (const [key, setting] of Object.entries(kTextKeys)) {
    const v = get(key);
    if (v !== undefined) take(key, setting, v);
  }
  for (const [key, setting] of Object.entries(kBooleanKeys)) {
    const v = get(key);
    if (v === undefined) continue;
    const b = LegacyBoolean(v);
    if (b === null) warnings.push(Msg('{key}: not a boolean: {value}', { key, value: v }));
    else take(key, setting, b);
  }
  const headerPattern = get('taddheadpattern.Text');
  if (headerPattern !== undefined) {
    take('taddheadpattern.Text', 'customHeader', LegacyBoolean(get('cheaderfirstoccur.Checked') ?? '') === true ? '' : headerPattern);
    for (const helper of ['cheaderfirstoccur.Checked', 'cheaderinsertline.Checked']) if (keys.has(helper)) imported.add(helper);
  }

  const decide = get('cdecide.ItemIndex');
  const strategy = decide === undefined ? 0 : LegacyInteger(decide);
  if (decide !== undefined) imported.add('cdecide.ItemIndex');
  const size = get('tsize.Text') !== undefined ? LegacyInteger(get('tsize.Text')!) : null;
  if (strategy === 0 || strategy === 1 || strategy === 3) {
    stored.sizeMode = strategy === 0 ? 'size' : strategy === 1 ? 'count' : 'pattern';
  }
  if (strategy === 2) {
    warnings.push(Msg('size mode cdecide.ItemIndex={strategy} (a size per piece) has no equivalent in Kelvra 4 — piece size left at default', { strategy }));
  } else if (strategy === 0) {
    const unit = LegacyInteger(get('cselunit.ItemIndex') ?? '0') ?? 0;
    const multiplier = [1, 1024, 1048576, 1073741824][unit];
    if (size !== null && size > 0 && multiplier) {
      take('tsize.Text', 'pieceSize', size * multiplier);
      if (keys.has('cselunit.ItemIndex')) imported.add('cselunit.ItemIndex');
    }
  } else if (strategy === 1) {
    if (size !== null && size > 0) take('tsize.Text', 'pieceCountTarget', size);
  } else if (strategy === 3) {
    const pattern = get('tpattern.Text');
    if (pattern !== undefined) take('tpattern.Text', 'occurrencePattern', pattern);
    const occurrences = get('valoccur.Value');
    if (occurrences !== undefined) {
      const n = OccurrenceNumber(occurrences);
      if (n !== null && n > 0) take('valoccur.Value', 'occurrenceNumber', n);
    }
    const how = get('cpatternhowsplit.ItemIndex');
    if (how !== undefined) take('cpatternhowsplit.ItemIndex', 'occurrenceSplitBefore', LegacyInteger(how) === 1);
  }

  const place = get('rep.ItemIndex');
  if (place !== undefined) {
    const n = LegacyInteger(place);
    if (n === null || n < 0 || n > 5) warnings.push(Msg('{key}: no such destination: {value}', { key: 'rep.ItemIndex', value: place }));
    else take('rep.ItemIndex', 'sfuDestination', n);
  }
  const rename = get('cchangenom.Checked');
  if (rename !== undefined) {
    const b = LegacyBoolean(rename);
    if (b === null) warnings.push(Msg('{key}: not a boolean: {value}', { key: 'cchangenom.Checked', value: rename }));
    else {
      take('cchangenom.Checked', 'sfuProgramName', b ? (get('tnomsfu.Text') ?? '') : '');
      if (keys.has('tnomsfu.Text')) imported.add('tnomsfu.Text');
    }
  }
  const welcome = get('memwelc.Lines');
  if (welcome !== undefined) take('memwelc.Lines', 'sfuWelcome', welcome.replace(/\r\n?/g, '\n'));
  if (LegacyBoolean(get('cmerge.Checked') ?? '') === true) {
    warnings.push(Msg('{key}: merging the first piece with the Self-Uniting app would break the signature of Morvel.exe; not imported', { key: 'cmerge.Checked' }));
  }
  if ((get('ico.Text') ?? '') !== '') {
    warnings.push(Msg('{key}: a custom Self-Uniting app icon would break the signature of Morvel.exe; not imported', { key: 'ico.Text' }));
  }

  const notMapped = [...keys.keys()].filter((k) => kRecognised.has(k) && !imported.has(k));
  return {
    ok: true,
    settings: ApplyStoredSettings(current, stored),
    legacy: { fields: imported.size, notMapped, warnings },
  };
}
