import assert from "node:assert/strict";
import { test } from "node:test";
import { ICON_NAMES, registryPath, registrySource } from "../../tools/icon-registry.mjs";
import { readFileSync } from "node:fs";
import { ICONS } from "./registry";

test("the registry holds exactly the listed icons, each with shapes", () => {
  assert.deepEqual(Object.keys(ICONS), ICON_NAMES);
  assert.equal(Object.keys(ICONS).length, 51);
  for (const [name, body] of Object.entries(ICONS)) assert.match(body, /^<(path|circle|line|rect|polyline|polygon|ellipse)\b/, name);
});

test("the committed registry is what the installed icon package gives", () => {
  const ui = process.env.UI_DIR ?? process.cwd();
  assert.equal(readFileSync(registryPath(ui), "utf8"), registrySource(ui));
});
