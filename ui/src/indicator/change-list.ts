// The formatted result's changes as runs of text: plain where the texts agree,
// and for a removed or added run only its core marked, its edge spaces plain.
import { diffText } from "../main/history/diff";

export interface Piece {
  text: string;
  mark: "removed" | "added" | null;
}

export function changePieces(originalText: string, formattedText: string): Piece[] {
  const pieces: Piece[] = [];
  for (const segment of diffText(originalText, formattedText)) {
    if (segment.type === "equal") {
      pieces.push({ text: segment.text, mark: null });
      continue;
    }
    const [, lead, core, trail] = /^(\s*)([\s\S]*?)(\s*)$/.exec(segment.text) ?? ["", "", segment.text, ""];
    pieces.push({ text: lead, mark: null }, { text: core, mark: segment.type }, { text: trail, mark: null });
  }
  return pieces.filter((piece) => piece.text !== "");
}
