// A dialog closes on its buttons and on a click on its own backdrop.
export function bindModalDismiss(overlay: HTMLElement, close: () => void, buttons: (HTMLElement | null | undefined)[] = []): void {
  for (const button of buttons) button?.addEventListener("click", () => close());
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) close();
  });
}
