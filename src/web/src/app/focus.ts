// Keyboard focus for the page's dialogs, questions, menus and toolbars: a dialog or question takes
// the focus when it appears, keeps Tab inside itself, answers Escape with its cancel and gives the
// focus back to where it was when it goes; a toolbar is one stop of the Tab order whose buttons
// the arrow keys walk; the page's Tab order is a ring; and what replaces the control that had the
// focus (a run's buttons for its start button, its result for its buttons, a page or a view for
// the one that went) takes the focus over.

const kTabbable = 'button, [href], input, select, textarea, [tabindex]';

// A radio button is a stop of its own only when its group has none checked, or it is the checked one.
function IsRadioStop(e: HTMLElement): boolean {
  if (!(e instanceof HTMLInputElement) || e.type !== 'radio' || e.checked || !e.name) return true;
  const group = e.form ? e.form.elements.namedItem(e.name) : document.getElementsByName(e.name);
  return ![...(group instanceof RadioNodeList || group instanceof NodeList ? group : [])]
    .some((other) => other instanceof HTMLInputElement && other.type === 'radio' && other.checked);
}

// The elements of a container that Tab reaches, in document order.
export function Tabbables(container: ParentNode): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(kTabbable)].filter((e) =>
    e.tabIndex >= 0 && !e.matches(':disabled') && !e.closest('[inert]') && e.getClientRects().length > 0 && IsRadioStop(e));
}

// Focuses the control of a container marked data-autofocus, else its first control (looked for
// first inside the part that `within` selects), else the container itself.
export function FocusFirst(container: HTMLElement, within?: string): void {
  const part = within ? container.querySelector<HTMLElement>(within) : null;
  const first = container.querySelector<HTMLElement>('[data-autofocus]:not(:disabled)')
    ?? (part ? Tabbables(part)[0] : undefined) ?? Tabbables(container)[0];
  if (first) first.focus();
  else {
    if (!container.hasAttribute('tabindex')) container.tabIndex = -1;
    container.focus();
  }
}

function CanTakeFocus(e: Element | null): e is HTMLElement {
  return e instanceof HTMLElement && e.isConnected && e !== document.body && !e.matches(':disabled') && !e.closest('[inert]');
}

// Whether the focus stands nowhere a key can act: on the page itself, or on a control that is
// gone or has just been disabled (the browser takes it away from such a control at its next
// rendering, and leaves it on nothing).
export function FocusIsLost(): boolean {
  return !CanTakeFocus(document.activeElement);
}

// An element that appears in place of the control that had the focus takes the focus over: the
// element itself when it is a control, else its first control, else the control that `fallback`
// selects in the page. It waits for the page to finish rendering what goes with it, and takes
// the focus only when that left it nowhere, never from where the user has put it.
export function landing(node: HTMLElement, fallback?: string) {
  queueMicrotask(() => {
    if (!node.isConnected || !FocusIsLost()) return;
    const target = node.matches(kTabbable) && node.tabIndex >= 0 ? node
      : Tabbables(node)[0] ?? (fallback ? document.querySelector<HTMLElement>(fallback) : null);
    if (CanTakeFocus(target)) target.focus();
  });
}

// The page's Tab order is a ring, as a window's is: Tab on its last stop goes to the first and
// Shift+Tab on the first to the last, so the focus never leaves the page for nothing. A dialog
// keeps its own ring (it takes the key before the page does).
export function TabRing(root: HTMLElement): () => void {
  function OnKey(event: KeyboardEvent) {
    if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const stops = Tabbables(root);
    if (stops.length === 0) return;
    const at = document.activeElement;
    const edge = event.shiftKey ? stops[0] : stops[stops.length - 1];
    if (at !== edge) return;
    event.preventDefault();
    (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
  }
  root.addEventListener('keydown', OnKey);
  return () => root.removeEventListener('keydown', OnKey);
}

export interface ModalOptions {
  cancel?: () => void;     // Escape calls it; without it Escape does nothing
  returnTo?: string;       // where the focus goes back when the opener is gone (a selector)
  first?: string;          // the part whose first control takes the focus (a selector)
}

// A dialog or a question: a <dialog> opens modal (the page behind it is inert), any other
// element only holds the focus. Escape stops at the innermost one.
export function modal(node: HTMLElement, options: ModalOptions = {}) {
  let current = options;
  const opener = document.activeElement;
  const dialog = node instanceof HTMLDialogElement ? node : null;
  if (dialog && !dialog.open) {
    try {
      dialog.showModal();
    } catch {
      dialog.setAttribute('open', '');
    }
  }
  FocusFirst(node, options.first);

  function OnKey(event: KeyboardEvent) {
    if (event.key === 'Escape') {
      // The innermost question answers, not the dialog around it nor the browser.
      event.preventDefault();
      event.stopPropagation();
      current.cancel?.();
      return;
    }
    if (event.key !== 'Tab') return;
    const inside = Tabbables(node);
    if (inside.length === 0) { event.preventDefault(); return; }
    const first = inside[0];
    const last = inside[inside.length - 1];
    const at = document.activeElement;
    if (event.shiftKey && (at === first || !node.contains(at))) { event.preventDefault(); last.focus(); }
    else if (!event.shiftKey && (at === last || !node.contains(at))) { event.preventDefault(); first.focus(); }
  }
  // A closing that did not come from the page (the browser's own Escape handling): cancel, and
  // keep the dialog open until the page takes it away.
  function OnCancel(event: Event) {
    event.preventDefault();
    current.cancel?.();
  }
  node.addEventListener('keydown', OnKey);
  dialog?.addEventListener('cancel', OnCancel);

  return {
    update(next: ModalOptions) { current = next; },
    destroy() {
      node.removeEventListener('keydown', OnKey);
      dialog?.removeEventListener('cancel', OnCancel);
      if (dialog?.open) dialog.close();
      const returnTo = current.returnTo;
      // The page may still be rendering what replaces the question: look once it has.
      queueMicrotask(() => {
        if (node.isConnected && node.contains(document.activeElement)) return;
        if (document.activeElement && document.activeElement !== document.body && document.activeElement.isConnected) return;
        const back = CanTakeFocus(opener) ? opener : returnTo ? document.querySelector(returnTo) : null;
        if (CanTakeFocus(back)) back.focus();
      });
    },
  };
}

// A toolbar, a list or a menu bar's titles: one stop of the Tab order, the last focused control
// (the first one at the start); the arrow keys (left and right, or up and down when vertical),
// Home and End move among the controls that can be used. selector picks the controls among the
// node's descendants; with arrows false the owner takes the keys itself (the menu bar, whose
// arrows also open menus).
export function roving(node: HTMLElement, { selector, arrows = true, vertical = false }: { selector: string; arrows?: boolean; vertical?: boolean }) {
  const Items = () => [...node.querySelectorAll<HTMLElement>(selector)].filter((e) => !(e as HTMLButtonElement).disabled);
  let chosen: HTMLElement | null = null;

  function Sync() {
    const items = Items();
    if (!chosen || !items.includes(chosen)) chosen = items[0] ?? null;
    for (const e of node.querySelectorAll<HTMLElement>(selector)) e.tabIndex = e === chosen ? 0 : -1;
  }
  function OnFocus(event: FocusEvent) {
    const target = event.target as HTMLElement;
    if (target.matches(selector)) { chosen = target; Sync(); }
  }
  function OnKey(event: KeyboardEvent) {
    const target = event.target as HTMLElement;
    if (!arrows || !target.matches(selector) || event.altKey || event.ctrlKey || event.metaKey) return;
    const items = Items();
    const at = items.indexOf(target);
    if (at < 0) return;
    let next = -1;
    if (event.key === (vertical ? 'ArrowDown' : 'ArrowRight')) next = (at + 1) % items.length;
    else if (event.key === (vertical ? 'ArrowUp' : 'ArrowLeft')) next = (at - 1 + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    if (next < 0) return;
    event.preventDefault();
    items[next].focus();
  }
  const observer = new MutationObserver(Sync);
  observer.observe(node, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  node.addEventListener('focusin', OnFocus);
  node.addEventListener('keydown', OnKey);
  Sync();
  return {
    destroy() {
      observer.disconnect();
      node.removeEventListener('focusin', OnFocus);
      node.removeEventListener('keydown', OnKey);
    },
  };
}

// An element that appears with news of what the user just did (a refused start, a run's result)
// is brought into sight: below the edge of the view, the click that caused it would seem to have
// done nothing.
export function revealed(node: HTMLElement) {
  node.scrollIntoView({ block: 'nearest' });
}
