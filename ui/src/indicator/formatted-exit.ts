// How long the formatted result stays: 3 s untouched, as long as it is held
// (up to 30 s), sooner once the pointer has clearly moved on; then a 220 ms
// exit before the native side is told to dismiss it.

export interface TimerHost {
  now(): number;
  set(run: () => void, ms: number): unknown;
  clear(id: unknown): void;
}

export const LEAVE_MS = 3000;
export const HARD_CAP_MS = 30000;
export const EXIT_MS = 220;
const TRAVEL_PX = 24;

type Slot = "leave" | "hard" | "exit";

export class FormattedExit {
  active = false;
  exiting = false;
  held = false;
  private shownAt = 0;
  private travelled = false;
  private firstPoint: { x: number; y: number } | null = null;
  private readonly timers: Record<Slot, unknown> = { leave: null, hard: null, exit: null };

  constructor(
    private readonly host: TimerHost,
    private readonly onExitBegins: () => void,
    private readonly onDismiss: () => void,
  ) {}

  private setTimer(slot: Slot, ms: number, run: () => void): void {
    this.clearTimer(slot);
    this.timers[slot] = this.host.set(() => {
      this.timers[slot] = null;
      run();
    }, ms);
  }

  private clearTimer(slot: Slot): void {
    if (this.timers[slot] !== null) this.host.clear(this.timers[slot]);
    this.timers[slot] = null;
  }

  enter(): void {
    this.leave();
    this.active = true;
    this.shownAt = this.host.now();
    this.setTimer("hard", HARD_CAP_MS, () => this.beginExit());
  }

  // The hover model ran: held while the pointer is on the result.
  update(held: boolean): void {
    if (!this.active || this.exiting) return;
    this.held = held;
    if (held) {
      this.clearTimer("leave");
      this.travelled = false;
      this.firstPoint = null;
      return;
    }
    this.armLeave();
  }

  private armLeave(): void {
    const delay = this.travelled ? Math.max(500, 2000 - (this.host.now() - this.shownAt)) : LEAVE_MS;
    this.setTimer("leave", delay, () => this.beginExit());
  }

  // A pointer move over the page outside the result.
  pointerAway(x: number, y: number): void {
    if (!this.active || this.exiting || this.held || this.travelled) return;
    if (!this.firstPoint) {
      this.firstPoint = { x, y };
      return;
    }
    if (Math.hypot(x - this.firstPoint.x, y - this.firstPoint.y) < TRAVEL_PX) return;
    this.travelled = true;
    this.armLeave();
  }

  beginExit(): void {
    if (!this.active || this.exiting) return;
    this.exiting = true;
    this.clearTimer("leave");
    this.clearTimer("hard");
    this.onExitBegins();
    this.setTimer("exit", EXIT_MS, () => this.onDismiss());
  }

  // Any other state, or the page going away.
  leave(): void {
    for (const slot of ["leave", "hard", "exit"] as const) this.clearTimer(slot);
    this.active = false;
    this.exiting = false;
    this.held = false;
    this.travelled = false;
    this.firstPoint = null;
  }
}
