// Whether the Activity art may move: for one mote cycle after the last sign of
// the user (the window's focus, a key, the pointer, a scroll), then it rests.
// Each moving frame costs the web engine a repaint, so a window left open on
// the page paints nothing while nobody is there.
export const ART_AWAKE_MS = 9000;

export class ArtRest {
  private awake = false;
  private last = 0;

  constructor(
    private readonly changed: () => void,
    private readonly awakeMs = ART_AWAKE_MS,
  ) {}

  get moving(): boolean {
    return this.awake;
  }

  // A sign of the user: the art moves, or keeps moving, for `awakeMs` from now.
  stir(): void {
    this.last = Date.now();
    if (this.awake) return;
    this.awake = true;
    this.arm(this.awakeMs);
    this.changed();
  }

  private arm(delay: number): void {
    setTimeout(() => this.check(), delay);
  }

  // One timer for the whole wake: signs meanwhile only move the time it ends.
  private check(): void {
    const left = this.last + this.awakeMs - Date.now();
    if (left > 0) return this.arm(left);
    this.awake = false;
    this.changed();
  }
}
