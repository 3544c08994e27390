import { ListProblem, NamePart } from '../../../src/web/src/core/multiplefiles';

describe('multiple files list', () => {
  const two = (a: string, b: string, destA = '/out', destB = '/out') => [{ source: a, dest: destA }, { source: b, dest: destB }];

  it('refuses two files sharing a folder when the mask does not name the file', () => {
    const problem = ListProblem(two('/a/film.mkv', '/b/song.mp3'), 'disk{num}.kvd', false, 'linux');
    expect(problem?.text).toBe('Two files share the folder {folder}: their pieces would overwrite each other. Choose another folder, or use {mask} in the piece names.');
    expect(problem?.values).toEqual({ folder: '/out', mask: '{ofw}' });
  });

  it('lets a mask with {ofw} pass unless the names without extension are equal', () => {
    const table: [string, string, string, string, boolean][] = [
      ['/a/film.mkv', '/b/song.mp3', '{ofw}.{num:3}', 'linux', true],
      ['/a/film.mkv', '/b/film.avi', '{ofw}.{num:3}', 'linux', false],
      ['/a/film.mkv', '/b/film.avi', '{orf}.{num:3}', 'linux', true],
      ['/a/film.mkv', '/b/film.mkv', '{orf}.{num:3}', 'linux', false],
      ['/a/Film.mkv', '/b/film.avi', '{ofw}.{num:3}', 'linux', true],
      ['C:\\a\\Film.mkv', 'D:\\b\\film.avi', '{ofw}.{num:3}', 'windows', false],
    ];
    for (const [a, b, mask, platform, passes] of table) expect(ListProblem(two(a, b), mask, false, platform) === null).toBe(passes);
  });

  it('refuses any shared folder that would be emptied', () => {
    const problem = ListProblem(two('/a/film.mkv', '/b/song.mp3', '/out/', '/out'), '{ofw}.{num:3}', true, 'linux');
    expect(problem?.text).toMatch(/^Two files share the folder \{folder\}, which “Empty the destination folder”/);
    expect(ListProblem(two('/a/film.mkv', '/b/film.mkv', '/out/1', '/out/2'), 'disk{num}.kvd', true, 'linux')).toBeNull();
    expect(ListProblem([], 'disk{num}.kvd', true, 'linux')).toBeNull();
  });

  it('takes the name part the mask uses', () => {
    expect(NamePart('{orf}', '/x/a.tar.gz', 'linux')).toBe('a.tar.gz');
    expect(NamePart('{ofw}', '/x/a.tar.gz', 'linux')).toBe('a.tar');
    expect(NamePart('{ofw}', '/x/.hidden', 'linux')).toBe('.hidden');
    expect(NamePart('disk{num}', '/x/a', 'linux')).toBeNull();
  });
});
