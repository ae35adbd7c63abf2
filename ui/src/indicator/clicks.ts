// Clicks reach the page twice at worst: as a click on the control and as the
// native side's `interactive-click`. The same region from the other source
// within 400 ms of the last accepted click is the same click.

export type ClickSource = "native" | "synthetic";

const SAME_CLICK_MS = 400;

export class ClickGate {
  private last: { source: ClickSource; region: string; at: number } | null = null;

  accept(source: ClickSource, region: string, now: number): boolean {
    const last = this.last;
    if (last && last.source !== source && last.region === region && now - last.at <= SAME_CLICK_MS) return false;
    this.last = { source, region, at: now };
    return true;
  }
}

export type ClickAction =
  | { type: "cancel" }
  | { type: "failureAction" }
  | { type: "langDismiss" }
  | { type: "langSelect"; language: string }
  | { type: "dictAdd" }
  | { type: "dictDismiss" }
  | { type: "pill" };

const LANG = "lang:";

// What a click on a region asks for; null for an id the page never reports.
export function clickAction(region: string): ClickAction | null {
  if (region.startsWith(LANG)) return region.length > LANG.length ? { type: "langSelect", language: region.slice(LANG.length) } : null;
  switch (region) {
    case "cancel":
    case "failureAction":
    case "langDismiss":
    case "dictAdd":
    case "dictDismiss":
    case "pill":
      return { type: region };
    default:
      return null;
  }
}
