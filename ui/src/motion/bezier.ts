// Cubic-bezier timing curves evaluated the way the style sheet's are, so a
// script can tell how far a running CSS motion has come.
export type Curve = readonly [number, number, number, number];

export interface MotionSpec {
  durationMs: number;
  delayMs: number;
  curve: Curve;
}

const STEPS = 40;

const coordinate = (t: number, p1: number, p2: number): number => {
  const u = 1 - t;
  return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
};

// The curve's progress (y) at the time fraction x.
export function cubicBezierAt(curve: Curve, x: number): number {
  const [x1, y1, x2, y2] = curve;
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  let low = 0;
  let high = 1;
  for (let i = 0; i < STEPS; i++) {
    const mid = (low + high) / 2;
    if (coordinate(mid, x1, x2) < x) low = mid;
    else high = mid;
  }
  return coordinate((low + high) / 2, y1, y2);
}

// The time in milliseconds, delay included, at which the motion reaches `progress`.
export function timeToReach(spec: MotionSpec, progress: number): number {
  if (progress <= 0) return spec.delayMs;
  if (progress >= 1) return spec.delayMs + spec.durationMs;
  let low = 0;
  let high = spec.durationMs;
  for (let i = 0; i < STEPS; i++) {
    const mid = (low + high) / 2;
    if (cubicBezierAt(spec.curve, mid / spec.durationMs) < progress) low = mid;
    else high = mid;
  }
  return spec.delayMs + (low + high) / 2;
}

export const EASE_STANDARD: Curve = [0.4, 0, 0.2, 1];
export const ROLL_OUT: MotionSpec = { durationMs: 160, delayMs: 0, curve: EASE_STANDARD };
export const ROLL_IN: MotionSpec = { durationMs: 550, delayMs: 90, curve: [0.22, 1, 0.36, 1] };
export const ROLL_STAGGER_MS = 45;
export const ROLL_STAGGER_STEPS = 8;
