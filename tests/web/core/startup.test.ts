import { RunStartUp, type StartUpSteps } from '../../../src/web/src/core/startup';

function Steps(transport: 'webkit' | 'none', options: { stash?: boolean; launch?: unknown } = {}) {
  const log: string[] = [];
  const steps: StartUpSteps = {
    transport: Promise.resolve(transport),
    request: async (method) => { log.push(`request ${method}`); return options.launch ?? { action: 'none', paths: [] }; },
    notify: async (method) => { log.push(`notify ${method}`); },
    loadCatalog: async () => { log.push('catalog'); },
    render: () => log.push('render'),
    twoFrames: async () => { log.push('frames'); },
    afterRender: () => log.push('afterRender'),
    loadState: async () => { log.push('state'); },
    applyTheme: () => log.push('theme'),
    restoreStash: () => { log.push('stash'); return options.stash ?? false; },
    loadDefaultProject: async () => { log.push('project'); throw new Error('a missing default project only warns'); },
    openLaunchRequest: async (r) => { log.push(`open ${r.action} ${r.paths.join(',')}`); },
  };
  return { log, steps };
}

describe('start-up', () => {
  it('runs in order and sends ui.ready once over a transport', async () => {
    const { log, steps } = Steps('webkit', { launch: { action: 'unite', paths: ['/s/a.001', 7] } });
    await RunStartUp(steps);
    expect(log.slice(0, 2)).toEqual(['catalog', 'render']);
    expect(log.filter((l) => l === 'notify ui.ready')).toHaveLength(1);
    expect(log.indexOf('theme')).toBeGreaterThan(log.indexOf('state'));
    expect(log.indexOf('request window.takeLaunchRequest')).toBeGreaterThan(log.indexOf('project'));
    expect(log).toContain('open unite /s/a.001');
  });

  it('stops after restoring a reload stash', async () => {
    const { log, steps } = Steps('webkit', { stash: true });
    await RunStartUp(steps);
    expect(log).not.toContain('project');
    expect(log).not.toContain('request window.takeLaunchRequest');
    expect(log).toContain('notify ui.ready');
  });

  it('sends nothing in preview mode', async () => {
    const { log, steps } = Steps('none');
    await RunStartUp(steps);
    expect(log.filter((l) => l.startsWith('notify') || l.startsWith('request'))).toEqual([]);
  });
});
