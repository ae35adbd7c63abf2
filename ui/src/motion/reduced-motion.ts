// The user's reduced-motion preference, read afresh each time it matters.
export function prefersReducedMotion(): boolean {
  try {
    return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

// The same preference for a frame loop: the answer kept and followed through its change event, so a
// loop does not make a new query on every frame.
let followed: { reduced: boolean } | null = null;
export function reducedMotionNow(): boolean {
  if (followed) return followed.reduced;
  const kept = { reduced: false };
  followed = kept;
  try {
    const query = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)");
    kept.reduced = query?.matches ?? false;
    query?.addEventListener?.("change", (event) => {
      kept.reduced = event.matches;
    });
  } catch {
    kept.reduced = false;
  }
  return kept.reduced;
}

// Whether the element takes part in layout (a hidden one has no box to animate).
export const isRendered = (element: Element): boolean => element.getClientRects().length > 0;
