import assert from "node:assert/strict";
import { test } from "node:test";
import { wav } from "./test-wav";
import { readWavData, waveformLevels, wavDuration } from "./wav";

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
