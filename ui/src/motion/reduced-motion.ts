const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

// The user's reduced-motion preference, read afresh each time it matters.
export function prefersReducedMotion(): boolean {
  try {
    return globalThis.matchMedia?.(REDUCED_MOTION).matches ?? false;
  } catch {
    return false;
  }
}

// The same preference for a frame loop: one query kept, whose answer follows the
// preference, so a loop does not make a new query on every frame.
let kept: MediaQueryList | null | undefined;
export function reducedMotionNow(): boolean {
  if (kept === undefined) {
    try {
      kept = globalThis.matchMedia?.(REDUCED_MOTION) ?? null;
    } catch {
      kept = null;
    }
  }
  return kept?.matches ?? false;
}

// Whether the element takes part in layout (a hidden one has no box to animate).
export const isRendered = (element: Element): boolean => element.getClientRects().length > 0;
