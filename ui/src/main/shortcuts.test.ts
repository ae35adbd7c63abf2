import assert from "node:assert/strict";
import { test } from "node:test";
import { globalShortcut, isSearchChord, modChord, type KeyLike } from "./shortcuts";

const key = (over: Partial<KeyLike>): KeyLike => ({ key: "", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: null, ...over });
const idle = { capturingHotkey: false, sheetOpen: false };

test("the window's shortcuts, and what they leave alone", () => {
  const field = { tagName: "INPUT" } as unknown as EventTarget;
  const area = { tagName: "TEXTAREA" } as unknown as EventTarget;
  const rows: [KeyLike, typeof idle, ReturnType<typeof globalShortcut>][] = [
    [key({ key: "?" }), idle, "open-sheet"],
    [key({ key: "?", shiftKey: true }), idle, "open-sheet"],
    [key({ key: "?", altKey: true }), idle, null],
    [key({ key: "?", ctrlKey: true }), idle, null],
    [key({ key: "?", target: field }), idle, null],
    [key({ key: "?", target: area }), idle, null],
    [key({ key: "?" }), { capturingHotkey: true, sheetOpen: false }, null],
    [key({ key: "Escape" }), { capturingHotkey: false, sheetOpen: true }, "close-sheet"],
    [key({ key: "Escape" }), idle, null],
    [key({ key: ",", ctrlKey: true }), idle, "open-settings"],
    [key({ key: ",", metaKey: true }), idle, "open-settings"],
    [key({ key: ",", ctrlKey: true, shiftKey: true }), idle, null],
    [key({ key: "," }), idle, null],
  ];
  for (const [event, state, expected] of rows) assert.equal(globalShortcut(event, state), expected, JSON.stringify({ ...event, target: String((event.target as { tagName?: string } | null)?.tagName) }));
});

test("Ctrl+K and Meta+K are the search chord, in text fields too", () => {
  assert.equal(isSearchChord(key({ key: "k", ctrlKey: true, target: { tagName: "INPUT" } as unknown as EventTarget })), true);
  assert.equal(isSearchChord(key({ key: "K", metaKey: true })), true);
  assert.equal(isSearchChord(key({ key: "k" })), false);
});

test("Mod is the platform's command key", () => {
  assert.equal(modChord("Mod+K", false), "Ctrl+K");
  assert.equal(modChord("Mod+,", true), "Cmd+,");
  assert.equal(modChord("Esc", false), "Esc");
});
