// The six boxes of a sign-in code: one digit each, the focus moving along as
// digits arrive, and a pasted code spread over the boxes.

export const CODE_LENGTH = 6;

const PASSING_KEYS = new Set(["Tab", "Enter", "Backspace", "ArrowLeft", "ArrowRight", "Home", "End"]);

export const codeOf = (boxes: readonly HTMLInputElement[]): string => boxes.map((box) => box.value).join("");

export const isCodeComplete = (boxes: readonly HTMLInputElement[]): boolean =>
  boxes.length === CODE_LENGTH && boxes.every((box) => /^[0-9]$/.test(box.value));

// The digits of a pasted text that fill the boxes, at most six.
export const pastedDigits = (text: string): string => text.replace(/[^0-9]/g, "").slice(0, CODE_LENGTH);

export function wireCodeInputs(
  boxes: readonly HTMLInputElement[],
  container: HTMLElement,
  onChange: () => void,
  onSubmit: () => void,
): void {
  boxes.forEach((box, index) => {
    box.addEventListener("input", () => {
      const digit = box.value.replace(/[^0-9]/g, "").slice(0, 1);
      box.value = digit;
      if (digit && index + 1 < boxes.length) boxes[index + 1].focus();
      onChange();
    });
    box.addEventListener("keydown", (event: KeyboardEvent) => {
      if (event.key === "Backspace") {
        event.preventDefault();
        if (box.value) box.value = "";
        else if (index > 0) boxes[index - 1].focus();
        onChange();
      } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        boxes[event.key === "ArrowLeft" ? index - 1 : index + 1]?.focus();
      } else if (event.key === "Enter") {
        event.preventDefault();
        onSubmit();
      } else if (!/^[0-9]$/.test(event.key) && !PASSING_KEYS.has(event.key)) {
        const pasting = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "v";
        if (!pasting) event.preventDefault();
      }
    });
  });
  // A paste into one box bubbles here, as does one onto the group.
  container.addEventListener("paste", (event: ClipboardEvent) => {
    const digits = pastedDigits(event.clipboardData?.getData("text") ?? "");
    if (!digits) return;
    event.preventDefault();
    boxes.forEach((box, index) => (box.value = digits[index] ?? ""));
    boxes[digits.length - 1]?.focus();
    onChange();
  });
}
