// The clickable rectangles the page reports, in the order the native side
// hit-tests them: the specific controls first, the pill that holds them last.
import type { Region } from "../bridge/commands";
import type { Kind } from "./visual-state";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// A box as a region: rounded to whole pixels, and nothing when 1 px or less either way.
export function regionOf(id: string, box: Box | null): Region | null {
  if (!box) return null;
  const region = { id, x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) };
  return region.width > 1 && region.height > 1 ? region : null;
}

// Each box is null when its element is hidden or absent.
export interface RegionLayout {
  kind: Kind;
  exiting: boolean;
  hoverActive: boolean;
  cancel: Box | null;
  failureAction: Box | null;
  diff: Box | null;
  cardVisible: boolean;
  langDismiss: Box | null;
  languages: { code: string; box: Box | null }[];
  dictAdd: Box | null;
  dictDismiss: Box | null;
  pill: Box | null;
}

export function buildRegions(layout: RegionLayout): Region[] {
  if (layout.exiting) return [];
  const found: (Region | null)[] = [];
  if (layout.hoverActive) found.push(regionOf("cancel", layout.cancel));
  found.push(regionOf("failureAction", layout.failureAction));
  found.push(regionOf("diff", layout.diff));
  if (layout.kind === "languageConfirm" && layout.cardVisible) {
    found.push(regionOf("langDismiss", layout.langDismiss));
    for (const { code, box } of layout.languages) if (code) found.push(regionOf(`lang:${code}`, box));
  }
  if (layout.kind === "dictionarySuggestion" && layout.cardVisible) {
    found.push(regionOf("dictAdd", layout.dictAdd), regionOf("dictDismiss", layout.dictDismiss));
  }
  found.push(regionOf("pill", layout.pill));
  return found.filter((region): region is Region => region !== null);
}

// Work asked for many times in a frame runs once, in the next frame.
export class FrameCoalescer {
  private pending: number | null = null;

  constructor(
    private readonly run: () => void,
    private readonly request: (callback: () => void) => number,
    private readonly cancelRequest: (id: number) => void,
  ) {}

  schedule(): void {
    if (this.pending !== null) return;
    this.pending = this.request(() => {
      this.pending = null;
      this.run();
    });
  }

  cancel(): void {
    if (this.pending !== null) this.cancelRequest(this.pending);
    this.pending = null;
  }
}
