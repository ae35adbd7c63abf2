import assert from "node:assert/strict";
import { test } from "node:test";
import { LEGACY_IMPORT_MARKER, STORAGE_KEYS } from "../shared/storage";
import { importLegacyStorage, legacyImport } from "./legacy-import";

function memory(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

test("with the marker present nothing is asked", async () => {
  const storage = memory({ [LEGACY_IMPORT_MARKER]: "1" });
  let asked = 0;
  await importLegacyStorage(async () => (asked++, {}), storage);
  assert.equal(asked, 0);
});

test("the eight keys are asked for in order; imported values never replace held ones", async () => {
  const storage = memory({ orvaneFirstRunVersion: "mine" });
  let asked: string[] = [];
  await importLegacyStorage(async (keys) => {
    asked = keys;
    return { orvaneFirstRunVersion: "old", transcriptionHistory: "[1]", unknownKey: "x" };
  }, storage);
  assert.deepEqual(asked, Object.values(STORAGE_KEYS));
  assert.equal(asked.length, 8);
  assert.equal(storage.items.get("orvaneFirstRunVersion"), "mine");
  assert.equal(storage.items.get("transcriptionHistory"), "[1]");
  assert.equal(storage.items.has("unknownKey"), false);
  assert.equal(storage.items.get(LEGACY_IMPORT_MARKER), "1");
});

test("no earlier store sets no marker, so the next load asks again", async () => {
  const storage = memory();
  await importLegacyStorage(async () => null, storage);
  assert.equal(storage.items.has(LEGACY_IMPORT_MARKER), false);
});

test("a failed read raises the page-wide flag and sets no marker", async (t) => {
  t.mock.method(console, "warn", () => undefined);
  const storage = memory();
  legacyImport.failed = false;
  await importLegacyStorage(async () => Promise.reject("Corruption: bad block"), storage);
  assert.equal(legacyImport.failed, true);
  assert.equal(storage.items.has(LEGACY_IMPORT_MARKER), false);
});

test("a storage that throws is ignored", async () => {
  const broken = {
    getItem: () => {
      throw new Error("SecurityError");
    },
    setItem: () => {
      throw new Error("QuotaExceeded");
    },
    removeItem: () => undefined,
  };
  await importLegacyStorage(async () => ({ transcriptionHistory: "[]" }), broken);
});
