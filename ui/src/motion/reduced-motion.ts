// The user's reduced-motion preference, read afresh each time it matters.
export function prefersReducedMotion(): boolean {
  try {
    return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

// Whether the element takes part in layout (a hidden one has no box to animate).
export const isRendered = (element: Element): boolean => element.getClientRects().length > 0;
