// A hotkey label drawn as key caps: one span.kd per "+"-separated part.
const MAC_SYMBOLS: Record<string, string> = {
  cmd: "⌘",
  command: "⌘",
  meta: "⌘",
  super: "⌘",
  ctrl: "⌃",
  control: "⌃",
  alt: "⌥",
  option: "⌥",
  shift: "⇧",
};

export function keyCapParts(label: string, mac = false): string[] {
  return label
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .map((part) => {
      const lower = part.toLowerCase();
      if (mac && lower === "fn") return "fn";
      if (mac && MAC_SYMBOLS[lower]) return MAC_SYMBOLS[lower];
      return part.length > 1 ? part[0].toUpperCase() + part.slice(1).toLowerCase() : part;
    });
}

export function renderKeyCaps(element: Element, label: string, mac = false): void {
  const doc = element.ownerDocument;
  element.replaceChildren(
    ...keyCapParts(label, mac).map((part) => {
      const cap = doc.createElement("span");
      cap.className = "kd";
      cap.textContent = part;
      return cap;
    }),
  );
}
