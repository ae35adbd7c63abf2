import assert from "node:assert/strict";
import { test } from "node:test";
import { tokenSheet } from "../../tools/token-sheet.mjs";
import { derived, themed } from "./tokens.mjs";

const sheet: string = tokenSheet();

test("the sublayer order is fixed by the sheet's first statement", () => {
  assert.ok(sheet.startsWith("@layer base.dark-scope, base.light, base.dark-system;\n"));
});

test("every themed token is declared in both themes and again for a dark preference", () => {
  assert.equal(Object.keys(themed).length, 75);
  for (const [name, [dark, light]] of Object.entries(themed)) {
    const declarations = [...sheet.matchAll(new RegExp(`^\\s*${name}: (.*);$`, "gm"))].map((m) => m[1]);
    assert.deepEqual(declarations, [dark, light, dark], name);
  }
});

test("the dark preference block sits in its media query, and derived tokens follow every pinned theme", () => {
  const system = sheet.slice(sheet.indexOf("@layer base.dark-system"), sheet.indexOf("@layer base {"));
  assert.match(system, /@media \(prefers-color-scheme:dark\) \{\n {4}:root, \.theme-dark \{/);
  const base = sheet.slice(sheet.indexOf("@layer base {"));
  assert.match(base, /^ {2}:root, \.theme-light, \.theme-dark \{\n {4}--accent-wash: /m);
  for (const name of Object.keys(derived)) assert.equal(sheet.split(`${name}:`).length, 2, name);
});

test("the hairline is half a pixel, and one pixel below 1.5 device pixels per CSS pixel", () => {
  assert.match(sheet, /--hairline: \.5px;/);
  assert.match(sheet, /@media \(-webkit-max-device-pixel-ratio:1\.49\),\(max-resolution:143dpi\) \{\n {4}:root \{\n {6}--hairline: 1px;/);
});
