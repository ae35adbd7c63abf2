// Switching the five page containers, the toolbar's sliding thumb and its glass.
import { prefersReducedMotion } from "../motion/reduced-motion";

export const PAGES = ["usage", "transcription", "dictionary", "settings", "help"] as const;
export type PageName = (typeof PAGES)[number];
export const SETTINGS_SECTIONS = ["paste", "hooks"] as const;
export type NavigationTarget = PageName | (typeof SETTINGS_SECTIONS)[number];

export const isNavigationTarget = (value: unknown): value is NavigationTarget =>
  typeof value === "string" && ([...PAGES, ...SETTINGS_SECTIONS] as string[]).includes(value);

// A CSS time: "80ms" in milliseconds, anything else as seconds.
export function cssTimeMs(text: string): number {
  const value = text.trim();
  const number = Number.parseFloat(value);
  if (!Number.isFinite(number)) return 0;
  return value.endsWith("ms") ? number : number * 1000;
}

const leaveTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

// The target shows at once; the others fade out for their exit time, each with one timer.
export function showPage(target: HTMLElement, containers: HTMLElement[]): void {
  const reduced = prefersReducedMotion();
  for (const container of containers) {
    if (container === target || container.classList.contains("hidden")) continue;
    if (reduced) {
      const timer = leaveTimers.get(container);
      if (timer !== undefined) clearTimeout(timer);
      leaveTimers.delete(container);
      container.classList.remove("page-leaving");
      container.classList.add("hidden");
      continue;
    }
    if (leaveTimers.has(container)) continue;
    container.classList.add("page-leaving");
    const exit = cssTimeMs(getComputedStyle(container).getPropertyValue("--page-exit"));
    leaveTimers.set(
      container,
      setTimeout(() => {
        leaveTimers.delete(container);
        container.classList.remove("page-leaving");
        container.classList.add("hidden");
      }, exit),
    );
  }
  const pending = leaveTimers.get(target);
  if (pending !== undefined) clearTimeout(pending);
  leaveTimers.delete(target);
  target.classList.remove("page-leaving", "hidden");
}

// Places the thumb under the active tab; the first placement jumps.
export function placeToolbarThumb(nav: HTMLElement, glide: boolean): void {
  const tab = nav.querySelector<HTMLElement>(".toolbar-tab.active");
  if (!tab || tab.offsetWidth === 0) return;
  const navBox = nav.getBoundingClientRect();
  const tabBox = tab.getBoundingClientRect();
  const inner = navBox.left + nav.clientLeft + Number.parseFloat(getComputedStyle(nav).paddingLeft || "0");
  const placed = nav.classList.contains("has-indicator");
  nav.classList.toggle("is-gliding", glide && placed);
  nav.style.setProperty("--nav-x", `${tabBox.left - inner}px`);
  nav.style.setProperty("--nav-w", `${tabBox.width}px`);
  nav.classList.add("has-indicator");
}

export type ToolbarLook = "over-art" | "glass" | "clear";

// The toolbar's look from the first visible container: clear over the Activity art, glass once scrolled.
export function toolbarLook(containers: HTMLElement[]): ToolbarLook {
  const visible = containers.find(
    (container) => !container.classList.contains("hidden") && !container.classList.contains("page-leaving") && container.getClientRects().length > 0,
  );
  if (!visible) return "clear";
  const art = visible.querySelector<HTMLElement>(".activity-art");
  if (art && visible.scrollTop < art.offsetHeight / 2) return "over-art";
  return visible.scrollTop > 0 ? "glass" : "clear";
}

export function applyToolbarLook(toolbar: HTMLElement, look: ToolbarLook): void {
  toolbar.classList.toggle("is-over-art", look === "over-art");
  toolbar.classList.toggle("is-scrolled", look === "glass");
}
