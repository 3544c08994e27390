import { ChecksumDoneFromJson, ChecksumEndOf, Crc32Decimal, EndsRun, StartProblem } from '../../../src/web/src/core/checksum';

describe('file checksum', () => {
  it('needs a path to start', () => {
    expect(StartProblem('  ')?.text).toBe('Choose the file to checksum.');
    expect(StartProblem('/tmp/x')).toBeNull();
  });

  it('gives the decimal value of a CRC-32', () => {
    const table: [string | null, number | null][] = [['00000000', 0], ['0000ABCD', 43981], ['FFFFFFFF', 4294967295], ['cbf43926', 3421780262], ['ABC', null], [null, null], ['0000ABCG', null]];
    for (const [hex, want] of table) expect(Crc32Decimal(hex)).toBe(want);
  });

  it('ends only the run of the same file', () => {
    const done = ChecksumDoneFromJson({ ok: true, path: '/a', size: 3 });
    expect(EndsRun(done, '/a', true)).toBe(true);
    expect(EndsRun(done, '/b', true)).toBe(false);
    expect(EndsRun(done, '/a', false)).toBe(false);
  });

  it('tells a stop, a failure and a result apart', () => {
    expect(ChecksumEndOf(ChecksumDoneFromJson({ ok: false, code: -32004, size: 100 }), 40)).toEqual({ kind: 'stopped', done: 40, total: 100 });
    expect(ChecksumEndOf(ChecksumDoneFromJson({ ok: false, code: -32016, message: '' }), 0)).toEqual({ kind: 'failed', text: { text: 'The file could not be read to the end.' } });
    expect(ChecksumEndOf(ChecksumDoneFromJson({ ok: false, code: -32016, message: 'I/O error' }), 0)).toEqual({ kind: 'failed', text: { text: 'I/O error' } });
    const result = ChecksumEndOf(ChecksumDoneFromJson({ ok: true, code: 0, path: '/a', size: 9, elapsedMs: 5, crc32: 'CBF43926', md5: 'm', sha256: 's' }), 9);
    expect(result.kind).toBe('result');
  });
});
