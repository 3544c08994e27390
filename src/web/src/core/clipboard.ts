// A copy to the clipboard for a button that then reads "Copied" for a moment: the holder's mark
// goes back to empty after kCopiedMs unless another copy has taken it since.

export const kCopiedMs = 1500;

export async function CopyAndMark<H extends { copied: string }>(text: string, holder: H, mark: H['copied']): Promise<void> {
  await navigator.clipboard.writeText(text);
  holder.copied = mark;
  setTimeout(() => { if (holder.copied === mark) holder.copied = '' as H['copied']; }, kCopiedMs);
}
