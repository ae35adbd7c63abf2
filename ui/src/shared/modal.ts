// A dialog closes on its buttons and on a click on its own backdrop, never on
// a click that only ended there after starting inside the dialog's content.
export function bindModalDismiss(overlay: HTMLElement, close: () => void, buttons: (HTMLElement | null | undefined)[] = []): void {
  for (const button of buttons) button?.addEventListener("click", () => close());
  let pressedOnBackdrop = false;
  overlay.addEventListener("mousedown", (event) => {
    pressedOnBackdrop = event.target === overlay;
  });
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay && pressedOnBackdrop) close();
    pressedOnBackdrop = false;
  });
}
