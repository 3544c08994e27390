// A small XML reader for old project files: elements, attributes, text, CDATA, comments,
// processing instructions and a document type are understood; entities are the five predefined
// ones and numeric references. No DTD is read and nothing is fetched.

export interface XmlElement {
  name: string;
  attributes: Record<string, string>;
  children: XmlElement[];
  text: string;          // the element's own text, its children's left out
}

export class XmlError extends Error {}

const kNamed: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function Line(text: string, at: number): number {
  return text.slice(0, at).split('\n').length;
}

function DecodeEntities(raw: string, text: string, at: number): string {
  return raw.replace(/&([^;&\s]*);?/g, (whole, name: string) => {
    if (!whole.endsWith(';')) throw new XmlError(`unterminated entity reference at line ${Line(text, at)}`);
    if (name in kNamed) return kNamed[name];
    const m = /^#(x[0-9a-fA-F]+|[0-9]+)$/.exec(name);
    if (m) {
      const code = m[1][0] === 'x' ? parseInt(m[1].slice(1), 16) : parseInt(m[1], 10);
      if (code > 0 && code <= 0x10ffff) return String.fromCodePoint(code);
    }
    throw new XmlError(`undefined entity &${name}; at line ${Line(text, at)}`);
  });
}

export function ParseXml(text: string): XmlElement {
  let i = 0;
  const stack: XmlElement[] = [];
  let root: XmlElement | null = null;
  const fail = (what: string): never => { throw new XmlError(`${what} at line ${Line(text, i)}`); };
  const skipPast = (end: string) => {
    const at = text.indexOf(end, i);
    if (at < 0) fail(`unterminated ${end === '-->' ? 'comment' : 'markup'}`);
    i = at + end.length;
  };
  while (i < text.length) {
    if (text[i] !== '<') {
      const next = text.indexOf('<', i);
      const end = next < 0 ? text.length : next;
      const chunk = text.slice(i, end);
      if (stack.length > 0) stack[stack.length - 1].text += DecodeEntities(chunk, text, i);
      else if (chunk.trim() !== '') fail('text outside the root element');
      i = end;
      continue;
    }
    if (text.startsWith('<!--', i)) { skipPast('-->'); continue; }
    if (text.startsWith('<?', i)) { skipPast('?>'); continue; }
    if (text.startsWith('<![CDATA[', i)) {
      const at = text.indexOf(']]>', i);
      if (at < 0 || stack.length === 0) fail('misplaced CDATA section');
      stack[stack.length - 1].text += text.slice(i + 9, at);
      i = at + 3;
      continue;
    }
    if (text.startsWith('<!', i)) { skipPast('>'); continue; }
    if (text[i + 1] === '/') {
      const m = /^<\/([^\s>]+)\s*>/.exec(text.slice(i));
      if (!m) fail('malformed end tag');
      const open = stack.pop();
      if (!open || open.name !== m![1]) fail(`mismatched end tag </${m![1]}>`);
      i += m![0].length;
      continue;
    }
    const m = /^<([A-Za-z_:][-\w.:]*)((?:\s+[A-Za-z_:][-\w.:]*\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>/.exec(text.slice(i));
    if (!m) fail('malformed start tag');
    const element: XmlElement = { name: m![1], attributes: {}, children: [], text: '' };
    for (const a of m![2].matchAll(/([A-Za-z_:][-\w.:]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) {
      element.attributes[a[1]] = DecodeEntities(a[2] ?? a[3] ?? '', text, i);
    }
    if (stack.length > 0) stack[stack.length - 1].children.push(element);
    else if (root) fail('a second root element');
    else root = element;
    if (m![3] !== '/') stack.push(element);
    i += m![0].length;
  }
  if (stack.length > 0) fail(`unclosed element <${stack[stack.length - 1].name}>`);
  if (!root) fail('no root element');
  return root!;
}
