// Whether the cancel button opens: the page's own hover, once it can be
// trusted, or the region the native side found under the pointer.
//
// On X11 the window gets pointer events it must not believe at first (the
// pointer may sit still where the window appears), so the page's hover counts
// only from the first move that really changes the screen position.

export const hoverActive = (trusted: boolean, overPill: boolean, nativeRegion: string): boolean =>
  (trusted && overPill) || nativeRegion === "pill" || nativeRegion === "cancel";

export class HoverTrust {
  trusted: boolean;
  private last: { x: number; y: number } | null = null;
  private pointerGone = false;

  constructor(private readonly x11: boolean) {
    this.trusted = !x11;
  }

  // A pointer move at a screen position; true when the page should read its hover flags afresh.
  move(screenX: number, screenY: number): boolean {
    const last = this.last;
    this.last = { x: screenX, y: screenY };
    if (!this.trusted) {
      if (!last || (last.x === screenX && last.y === screenY)) return false;
      this.trusted = true;
      this.pointerGone = false;
      return true;
    }
    if (!this.pointerGone) return false;
    this.pointerGone = false;
    return true;
  }

  pointerLeft(): void {
    this.pointerGone = true;
  }

  reset(): void {
    this.trusted = !this.x11;
    this.last = null;
    this.pointerGone = false;
  }
}
