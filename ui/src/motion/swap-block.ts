// A block of text cross-fades to new content while its height follows.
import { animateHeight } from "./animate-height";
import { prefersReducedMotion } from "./reduced-motion";

const SETTLE_MS = 900;

const swaps = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

function stopSwap(element: HTMLElement): void {
  const timer = swaps.get(element);
  if (timer !== undefined) clearTimeout(timer);
  swaps.delete(element);
  element.removeAttribute("data-swapping");
}

export function swapBlock(element: HTMLElement, nodes: Node[]): void {
  if (prefersReducedMotion()) {
    stopSwap(element);
    animateHeight(element, () => element.replaceChildren(...nodes));
    return;
  }
  stopSwap(element);
  const doc = element.ownerDocument;
  const live = doc.createElement("span");
  live.className = "sb-item";
  live.dataset.live = "";
  animateHeight(element, () => {
    const current = element.querySelector<HTMLElement>(":scope > .sb > .sb-item[data-live]");
    const outgoing = doc.createElement("span");
    outgoing.className = "sb-item";
    outgoing.dataset.out = "";
    outgoing.setAttribute("aria-hidden", "true");
    outgoing.append(...(current ? [...current.childNodes] : [...element.childNodes]));
    live.append(...nodes);
    const box = doc.createElement("span");
    box.className = "sb";
    box.append(outgoing, live);
    element.replaceChildren(box);
    element.setAttribute("data-swapping", "");
  });
  swaps.set(
    element,
    setTimeout(() => {
      swaps.delete(element);
      if (!element.contains(live)) return;
      animateHeight(element, () => {
        element.replaceChildren(...live.childNodes);
        element.removeAttribute("data-swapping");
      });
    }, SETTLE_MS),
  );
}

// The same content change without motion; a running swap is given up.
export function setBlockText(element: HTMLElement, text: string): void {
  stopSwap(element);
  element.textContent = text;
}
