import assert from "node:assert/strict";
import { test } from "node:test";
import { dataUrl, loadShareAssets } from "./share-assets";

const bytesOf = (path: string): Uint8Array => Uint8Array.from([...path].map((c) => c.charCodeAt(0)));

test("the cards' files become data URLs of their exact bytes, the fonts as embedded font rules", async () => {
  const asked: string[] = [];
  const assets = await loadShareAssets(async (path) => {
    asked.push(path);
    return bytesOf(path).buffer as ArrayBuffer;
  });
  const url = (type: string, path: string) => `data:${type};base64,${Buffer.from(bytesOf(path)).toString("base64")}`;
  assert.deepEqual(assets.pictures, {
    field: url("image/jpeg", "art/share-sky.jpg"),
    grainDark: url("image/png", "art/noise-dark.png"),
    grainLight: url("image/png", "art/noise-light.png"),
  });
  assert.equal(asked.length, 6);
  assert.ok(
    assets.fontCss.includes(
      `@font-face { font-family: 'Inter'; font-style: normal; font-weight: 400 700; src: url(${url("font/woff2", "fonts/inter/Inter-Roman-latin.woff2")}) format('woff2'); }`,
    ),
    assets.fontCss.slice(0, 200),
  );
  assert.equal(assets.fontCss.split("\n").length, 3);
});

test("a file longer than one slice of the encoder and every byte value survive the data URL", () => {
  const bytes = new Uint8Array(0x8000 * 2 + 17).map((_, i) => (i * 7) % 256);
  assert.equal(dataUrl("font/woff2", bytes), `data:font/woff2;base64,${Buffer.from(bytes).toString("base64")}`);
});

test("a file that cannot be read rejects the whole load", async () => {
  await assert.rejects(
    loadShareAssets(async (path) => {
      if (path.endsWith(".png")) throw new Error("gone");
      return new ArrayBuffer(4);
    }),
    /gone/,
  );
});
