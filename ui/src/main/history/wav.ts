// Reading a saved recording's WAV bytes: where the 16-bit PCM samples are, how
// long they last, and the levels of a waveform drawn from them.

export interface WavData {
  offset: number;
  length: number;
  channels: number;
  sampleRate: number;
}

const ascii = (view: DataView, at: number): string =>
  String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));

const viewOf = (bytes: ArrayBuffer | Uint8Array): DataView =>
  bytes instanceof Uint8Array ? new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new DataView(bytes);

export function readWavData(bytes: ArrayBuffer | Uint8Array): WavData | null {
  const view = viewOf(bytes);
  if (view.byteLength < 44 || ascii(view, 0) !== "RIFF" || ascii(view, 8) !== "WAVE") return null;
  let channels = 0;
  let sampleRate = 0;
  let at = 12;
  while (at + 8 <= view.byteLength) {
    const id = ascii(view, at);
    const size = view.getUint32(at + 4, true);
    const data = at + 8;
    if (id === "fmt " && size >= 16 && data + 16 <= view.byteLength) {
      if (view.getUint16(data, true) !== 1 || view.getUint16(data + 14, true) !== 16) return null;
      channels = view.getUint16(data + 2, true);
      sampleRate = view.getUint32(data + 4, true);
    } else if (id === "data") {
      if (!channels || !sampleRate) return null;
      return { offset: data, length: Math.min(size, view.byteLength - data), channels, sampleRate };
    }
    at = data + size + (size % 2);
  }
  return null;
}

export function wavDuration(bytes: ArrayBuffer | Uint8Array): number | null {
  const wav = readWavData(bytes);
  return wav ? wav.length / (wav.channels * 2) / wav.sampleRate : null;
}

const LEVEL_CURVE = 0.7;

export function waveformLevels(bytes: ArrayBuffer | Uint8Array, bars: number): number[] | null {
  const wav = readWavData(bytes);
  if (!wav || bars <= 0) return null;
  const frameBytes = wav.channels * 2;
  const frames = Math.floor(wav.length / frameBytes);
  if (frames === 0) return null;
  const view = viewOf(bytes);
  const values: number[] = [];
  for (let bar = 0; bar < bars; bar++) {
    const start = Math.floor((bar * frames) / bars);
    const planned = Math.max(start + 1, Math.floor(((bar + 1) * frames) / bars)) - start;
    const end = Math.min(start + planned, frames);
    let sum = 0;
    for (let frame = start; frame < end; frame++) {
      const sample = view.getInt16(wav.offset + frame * frameBytes, true) / 32768;
      sum += sample * sample;
    }
    values.push(Math.sqrt(sum / planned));
  }
  const peak = Math.max(...values);
  return values.map((value) => (peak > 0 ? Math.pow(value / peak, LEVEL_CURVE) : 0));
}
