// A change that alters an element's height glides to the new height.
import { prefersReducedMotion } from "./reduced-motion";

const DURATION_MS = 360;
const CLEAR_AFTER_MS = 380;
const CURVE = "cubic-bezier(0.45, 0, 0.1, 1)";

const running = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

function clearInline(element: HTMLElement): void {
  element.style.transition = "";
  element.style.height = "";
  element.style.overflow = "";
}

export function animateHeight(element: HTMLElement, change: () => void): void {
  const before = element.getBoundingClientRect().height;
  const timer = running.get(element);
  if (timer !== undefined) {
    clearTimeout(timer);
    running.delete(element);
    clearInline(element);
  }
  change();
  if (prefersReducedMotion()) return;
  const after = element.getBoundingClientRect().height;
  if (Math.abs(after - before) < 1) return;
  element.style.overflow = "hidden";
  element.style.height = `${before}px`;
  void element.offsetHeight;
  element.style.transition = `height ${DURATION_MS}ms ${CURVE}`;
  element.style.height = `${after}px`;
  running.set(
    element,
    setTimeout(() => {
      running.delete(element);
      clearInline(element);
    }, CLEAR_AFTER_MS),
  );
}
