// The pieces a run has written, kept in compact parallel arrays in number order. Ends usually come
// in order and are appended; one that comes late is placed by binary search.

export class WrittenPieces {
  numbers: number[] = [];
  sizes: number[] = [];
  crcs: number[] = [];
  names: string[] = [];
  skipped: boolean[] = [];

  get length(): number { return this.numbers.length; }

  private IndexOf(n: number): number {
    let lo = 0;
    let hi = this.numbers.length;
    if (hi > 0 && this.numbers[hi - 1] < n) return hi;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.numbers[mid] < n) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Adds the end of piece n, or updates it when it is already there (a piece left as it was
  // stays so unless told otherwise). A CRC of -1 is unknown.
  Put(n: number, name: string, size: number, crc: number, skipped?: boolean): void {
    const at = this.IndexOf(n);
    if (this.numbers[at] === n) {
      this.names[at] = name; this.sizes[at] = size; this.crcs[at] = crc; this.skipped[at] = skipped ?? this.skipped[at];
      return;
    }
    skipped ??= false;
    if (at === this.numbers.length) {
      this.numbers.push(n); this.names.push(name); this.sizes.push(size); this.crcs.push(crc); this.skipped.push(skipped);
      return;
    }
    this.numbers.splice(at, 0, n); this.names.splice(at, 0, name); this.sizes.splice(at, 0, size);
    this.crcs.splice(at, 0, crc); this.skipped.splice(at, 0, skipped);
  }

  TotalBytes(): number {
    let total = 0;
    for (const size of this.sizes) total += size;
    return total;
  }

  Clear(): void {
    this.numbers = []; this.sizes = []; this.crcs = []; this.names = []; this.skipped = [];
  }
}
