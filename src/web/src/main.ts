// The page's entry: picks the bridge transport, runs the start-up order and wires the shell's
// window-wide behaviour (theme, keys, drops, the close question, links).

import { mount } from 'svelte';
import './base.css';
import App from './app/App.svelte';
import { ui, T } from './app/state.svelte';
import { PrefetchViews, kViews } from './app/lazy';
import { BridgeClient, kDefaultSocketUrl, type BridgeEnvironment } from './core/bridge';
import { MergeCapabilities } from './core/capabilities';
import { LoadCatalog } from './core/i18n';
import { ListFromText, OptionsFromText, ShellLayoutFromText, kListLimits, type ListKey } from './core/prefs';
import { CloseQuestion, HelpAddress, HelpTopicOfPage, KeyActionFor, PlatformFromUserAgent, ResolveTheme, SocketUrlFromFragment } from './core/shell';
import { RunStartUp } from './core/startup';
import { TakeStash, type ReloadStash } from './core/stash';
import { split, logEntries, written, kPageGroups, type PageId } from './split/store.svelte';
import { CopyCommandLine, DestCheckCurrent, InitSplit, StepPage, LoadProject, NewProject, OpenSources, RefreshDisk, RefreshSource, SaveProject, SummaryOf } from './split/actions.svelte';
import { EstimateOf } from './split/summary';
import { ReadProject, RecentProjects } from './split/project';
import { SetHostLink, type HostLink } from './core/hostlink';
import { kLinks } from './core/links';
import { unite } from './unite/store.svelte';
import { DropOnUnite, InitUnite, InspectPiece } from './unite/actions.svelte';
import { InitTools, OpenDialog, tools } from './dialogs/tools.svelte';
import { TabRing } from './app/focus';

declare const __KELVRA_TEST_HOST__: boolean;

const bridge = new BridgeClient(window as unknown as BridgeEnvironment);
const socketUrl = (__KELVRA_TEST_HOST__ && SocketUrlFromFragment(location.hash)) || kDefaultSocketUrl;
const transport = bridge.Init(socketUrl).then((name) => (ui.transport = name));
const request = (method: string, params: object = {}) => bridge.Request(method, params);

ui.capabilities.platform = PlatformFromUserAgent(navigator.userAgent);
const darkQuery = matchMedia('(prefers-color-scheme: dark)');

let shownTheme = '';
function ApplyTheme() {
  const theme = ResolveTheme(ui.options.theme, ui.capabilities.prefersDark, darkQuery.matches);
  const root = document.documentElement;
  root.dataset.theme = theme;
  root.dataset.platform = ui.capabilities.platform;
  root.dataset.backdrop = ui.capabilities.backdrop === 'mica' ? 'mica' : 'none';
  if (theme !== shownTheme && ui.transport && ui.transport !== 'none') {
    shownTheme = theme;
    bridge.Notify('window.setTheme', { theme }).catch(() => {});
  }
}

let layoutTimer: ReturnType<typeof setTimeout> | undefined;
function SaveLayoutSoon() {
  clearTimeout(layoutTimer);
  layoutTimer = setTimeout(() => {
    request('prefs.set', { key: 'shell', value: JSON.stringify(ui.layout) }).catch((e) => console.warn(e));
  }, 400);
}

function OpenUrl(url: string) {
  if (ui.transport === 'none') window.open(url, '_blank', 'noopener');
  else request('shell.openUrl', { url }).catch(() => {});
}

function OnMenu(command: string) {
  switch (command) {
    case 'quit': request('window.close', {}).catch(() => {}); break;
    case 'split': ui.view = 'split'; break;
    case 'unite': ui.view = 'unite'; break;
    case 'about': case 'options': case 'checksum': case 'piece-inspector': case 'presets': case 'history': case 'multiple-files':
      OpenDialog(command); break;
    case 'website': OpenUrl(kLinks.website); break;
    case 'new': NewProject(); break;
    case 'open': ui.view = 'split'; void LoadProject(); break;
    case 'command-line': void CopyCommandLine(); break;
    case 'save': void SaveProject(); break;
    case 'help':
      OpenUrl(HelpAddress(kLinks.help, {
        view: ui.view,
        page: HelpTopicOfPage(split.page),
        linesOrPattern: split.settings.sizeMode === 'lines' || split.settings.sizeMode === 'pattern',
        dialog: ui.dialog,
      }));
      break;
    default: {
      const recent = /^recent:(\d+)$/.exec(command);
      const path = recent ? RecentProjects(ui.lists.recentConfigs)[Number(recent[1])]?.path : undefined;
      if (path) { ui.view = 'split'; void LoadProject(path); }
      break;
    }
  }
}

async function LoadState() {
  const get = (key: string) => request('prefs.get', { key }).then((r) => (r as { value?: unknown })?.value ?? null).catch(() => null);
  const listKeys = Object.keys(kListLimits) as ListKey[];
  const [lists, options, layout, capabilities] = await Promise.all([
    Promise.all(listKeys.map(get)),
    get('options'),
    get('shell'),
    request('system.getCapabilities', {}).catch(() => null),
  ]);
  listKeys.forEach((key, i) => { ui.lists[key] = ListFromText(lists[i]); });
  ui.options = OptionsFromText(options);
  ui.layout = ShellLayoutFromText(layout);
  ui.capabilities = MergeCapabilities(ui.capabilities, capabilities);
}

function AfterRender() {
  PrefetchViews();
  const w = window as unknown as BridgeEnvironment;
  if (w.chrome?.webview || w.webkit?.messageHandlers?.kelvra) {
    document.documentElement.dataset.embedded = 'true';
    document.addEventListener('contextmenu', (e) => {
      const t = e.target as HTMLElement | null;
      if (!t?.closest('input, textarea, [contenteditable="true"]')) e.preventDefault();
    });
  }
  ApplyTheme();
  darkQuery.addEventListener('change', ApplyTheme);
  bridge.Subscribe('system.themeChanged', (p) => {
    const dark = (p as { prefersDark?: unknown })?.prefersDark;
    if (typeof dark === 'boolean') ui.capabilities.prefersDark = dark;
    ApplyTheme();
  });
  bridge.Subscribe('window.closeRequested', (p) => {
    if (confirm(T(CloseQuestion((p as { job?: unknown })?.job)))) request('window.close', { confirmed: true }).catch(() => {});
    else bridge.Notify('window.closeCancelled', {}).catch(() => {});
  });
  document.addEventListener('dragover', (e) => {
    const files = e.dataTransfer?.types.includes('Files') ?? false;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = files && ui.capabilities.supportsFileDrop && !ui.busy ? 'copy' : 'none';
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])];
    if (files.length === 0 || ui.busy) return;
    bridge.SendWithFiles('window.dropFiles', { count: files.length }, files);
  });
  bridge.Subscribe('window.filesDropped', (p) => {
    const { paths, folders } = (p ?? {}) as { paths?: string[]; folders?: string[] };
    const folder = Array.isArray(folders) && folders.length > 0 ? folders[0] : '';
    const files = Array.isArray(paths) ? paths.filter((x): x is string => typeof x === 'string') : [];
    if (ui.view === 'unite') {
      DropOnUnite(files, Array.isArray(folders) ? folders.filter((x): x is string => typeof x === 'string') : []);
      return;
    }
    if (files.length > 0 && ui.view === 'split' && !ui.busy) {
      void OpenSources(files);
      return;
    }
    if (folder && (!Array.isArray(paths) || paths.length === 0)) {
      const name = folder.split('/').filter(Boolean).pop() ?? folder;
      ui.notice = T('{name} is a folder: drop the file to split, or a piece on the Unite page.', { name });
    }
  });
  document.addEventListener('keydown', (e) => {
    const action = KeyActionFor({
      key: e.key, ctrl: e.ctrlKey, alt: e.altKey, inDialog: ui.dialog !== '' || !!document.querySelector('dialog[open]'), busy: ui.busy !== '',
      inNavigation: !!(e.target as HTMLElement | null)?.closest?.('.navigation'),
    });
    if (!action) return;
    e.preventDefault();
    if (action.kind === 'help') OnMenu('help');
    else if (action.kind === 'project') OnMenu(action.command);
    else if (action.kind === 'menu') ui.openMenu = action.menu;
    else if (action.kind === 'page' && ui.view === 'split') StepPage(action.step);
  });
  TabRing(document.body);
}

const kPageIds = new Set<string>(kPageGroups.flatMap((group) => group.pages.map(([page]) => page)));

// Puts back the work the page carried across its reload: the project's settings read as a
// project file is read, then the source and the destination's disk asked about again, as loading
// a project does; the unite view's piece is inspected again before its output is put back.
function RestoreWork(stash: ReloadStash) {
  const read = stash.project ? ReadProject(stash.project, split.settings) : null;
  if (read?.ok) {
    split.settings = read.settings;
    split.historyOfferDismissed = true;
    split.sourceSize = null;
    void Promise.all([RefreshSource(), RefreshDisk()]);
  } else if (read) {
    console.warn('the reload stash held a project that does not read');
  }
  split.projectPath = stash.projectPath;
  split.multiple = stash.multipleFiles;
  if (kPageIds.has(stash.page)) split.page = stash.page as PageId;
  ui.view = stash.view;
  const kept = stash.unite;
  if (kept.piece) {
    void InspectPiece(kept.piece).then(() => {
      unite.destFolder = kept.outputFolder;
      unite.destName = kept.outputName;
    });
  }
  if (kept.options.overwrite !== undefined) unite.overwrite = kept.options.overwrite;
  if (kept.options.skipBadPieces !== undefined) unite.skipBadPieces = kept.options.skipBadPieces;
  if (kept.options.restoreMetadata !== undefined) unite.restoreMetadata = kept.options.restoreMetadata;
  if (stash.dialog && stash.dialog !== 'unite' && Object.hasOwn(kViews, stash.dialog)) OpenDialog(stash.dialog);
}

(window as unknown as { __kelvra: unknown }).__kelvra = {
  get transport() { return ui.transport; },
  stores: { ui, split, unite, tools, written },
  splitEstimate: () => EstimateOf(SummaryOf()),
  destCheckCurrent: () => DestCheckCurrent(),
  openSources: (paths: string[]) => OpenSources(paths),
  menu: (command: string) => OnMenu(command),
  logText: () => logEntries.map((e) => e.text).join('\n'),
  openFileDialogTest: () => request('dialog.openFile', {}),
};

RunStartUp({
  transport,
  request,
  notify: (method, params = {}) => bridge.Notify(method, params),
  loadCatalog: async () => {
    ui.translator = await LoadCatalog(request);
    document.documentElement.lang = ui.translator.catalog.language.replace(/_/g, '-');
  },
  render: () => {
    const link: HostLink = { request, notify: (method, params = {}) => bridge.Notify(method, params), subscribe: (method, handler) => bridge.Subscribe(method, handler) };
    SetHostLink(link);
    InitUnite();
    InitTools();
    InitSplit(link);
    mount(App, { target: document.getElementById('app')!, props: { onMenu: OnMenu, onLayoutChanged: SaveLayoutSoon, onThemeOption: ApplyTheme } }); },
  twoFrames: () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  afterRender: AfterRender,
  loadState: LoadState,
  applyTheme: ApplyTheme,
  restoreStash: () => {
    const stash = TakeStash(sessionStorage);
    if (!stash) return false;
    RestoreWork(stash);
    return true;
  },
  loadDefaultProject: async () => {
    if (ui.options.defaultProject && ui.transport !== 'none') await LoadProject(ui.options.defaultProject, true);
  },
  openLaunchRequest: async (launch) => {
    if (launch.action === 'unite') { ui.view = 'unite'; if (launch.paths[0]) await InspectPiece(launch.paths[0]); }
    else if (launch.action === 'split') { ui.view = 'split'; await OpenSources(launch.paths); }
    else if (launch.action === 'project') { ui.view = 'split'; await LoadProject(launch.paths[0]); }
  },
}).catch((e) => console.error(e));
