// WAV files for the page-logic tests of the recording reader and player.

export interface Shape {
  format?: number;
  bits?: number;
  channels?: number;
  rate?: number;
  claimed?: number;
  extraChunk?: number;
}

// A WAV file: RIFF header, optional odd-sized chunk, "fmt " and "data" with the samples.
export function wav(samples: number[], shape: Shape = {}): Uint8Array {
  const { format = 1, bits = 16, channels = 1, rate = 16000, claimed, extraChunk } = shape;
  const extra = extraChunk === undefined ? 0 : 8 + extraChunk + (extraChunk % 2);
  const bytes = new Uint8Array(44 + extra + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, bytes.length - 8, true);
  text(8, "WAVE");
  let at = 12;
  if (extraChunk !== undefined) {
    text(at, "LIST");
    view.setUint32(at + 4, extraChunk, true);
    at += extra;
  }
  text(at, "fmt ");
  view.setUint32(at + 4, 16, true);
  view.setUint16(at + 8, format, true);
  view.setUint16(at + 10, channels, true);
  view.setUint32(at + 12, rate, true);
  view.setUint16(at + 22, bits, true);
  text(at + 24, "data");
  view.setUint32(at + 28, claimed ?? samples.length * 2, true);
  samples.forEach((s, i) => view.setInt16(at + 32 + i * 2, s, true));
  return bytes;
}
