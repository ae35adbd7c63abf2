// The version rules the start-up check needs before the release notes load.

// Versions compare part by part as numbers; a "v" in front and text after a part's number are ignored.
export function compareVersions(a: string, b: string): number {
  const parts = (text: string) =>
    text
      .trim()
      .replace(/^[vV]/, "")
      .split(".")
      .map((part) => {
        const match = /^\d+/.exec(part);
        return match ? Number.parseInt(match[0], 10) : 0;
      });
  const left = parts(a);
  const right = parts(b);
  for (let k = 0; k < Math.max(left.length, right.length); k++) {
    const diff = (left[k] ?? 0) - (right[k] ?? 0);
    if (diff !== 0) return diff;
  }
  return 0;
}

// Whether the running version is newer than the one whose notes the user saw last: only then may its notes be due.
export function newerThanSeen(current: string, lastSeen: unknown): boolean {
  if (typeof lastSeen !== "string" || lastSeen.trim() === "") return true;
  return compareVersions(lastSeen, current) < 0;
}
