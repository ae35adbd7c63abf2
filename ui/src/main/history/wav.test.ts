import assert from "node:assert/strict";
import { test } from "node:test";
import { readWavData, waveformLevels, wavDuration } from "./wav";

interface Shape {
  format?: number;
  bits?: number;
  channels?: number;
  rate?: number;
  claimed?: number;
  extraChunk?: number;
}

// A WAV file: RIFF header, optional odd-sized chunk, "fmt " and "data" with the samples.
function wav(samples: number[], shape: Shape = {}): Uint8Array {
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

test("the data of 16-bit PCM is found, and anything else is no WAV data", () => {
  const second = new Array(16000).fill(0);
  const cases: { name: string; bytes: Uint8Array; duration: number | null }[] = [
    { name: "one second of mono 16 kHz", bytes: wav(second), duration: 1 },
    { name: "stereo 8 kHz", bytes: wav(second, { channels: 2, rate: 8000 }), duration: 1 },
    { name: "an odd chunk before the format", bytes: wav(second, { extraChunk: 3 }), duration: 1 },
    { name: "a data chunk claiming more than is there", bytes: wav(second, { claimed: 1_000_000 }), duration: 1 },
    { name: "8-bit samples", bytes: wav(second, { bits: 8 }), duration: null },
    { name: "not PCM", bytes: wav(second, { format: 3 }), duration: null },
    { name: "shorter than a header", bytes: wav([]).slice(0, 43), duration: null },
    { name: "no RIFF", bytes: (() => { const b = wav(second); b[0] = 0x58; return b; })(), duration: null },
  ];
  for (const c of cases) assert.equal(wavDuration(c.bytes), c.duration, c.name);
  assert.deepEqual(readWavData(wav(second, { claimed: 1_000_000 })), { offset: 44, length: 32000, channels: 1, sampleRate: 16000 });
  assert.equal(wavDuration(wav(second).buffer as ArrayBuffer), 1, "an ArrayBuffer reads the same");
});

test("waveform levels are the bars' loudness against the loudest, curved", () => {
  const levels = waveformLevels(wav([16384, -16384, 8192, -8192, 0, 0, 32767, -32768]), 4);
  assert.ok(levels);
  assert.equal(levels.length, 4);
  assert.equal(levels[2], 0);
  assert.ok(Math.abs(levels[3] - 1) < 1e-9, "the loudest bar is full");
  assert.ok(Math.abs(levels[0] - Math.pow(0.5, 0.7)) < 1e-3);
  assert.ok(Math.abs(levels[1] - Math.pow(0.25, 0.7)) < 1e-3);
  assert.deepEqual(waveformLevels(wav(new Array(100).fill(0)), 5), [0, 0, 0, 0, 0], "silence is all zero");
  assert.deepEqual(waveformLevels(wav([1000, 2000]), 4)?.length, 4, "more bars than frames still gives every bar");
  assert.equal(waveformLevels(wav([1000]), 0), null);
  assert.equal(waveformLevels(wav([]), 3), null);
});
