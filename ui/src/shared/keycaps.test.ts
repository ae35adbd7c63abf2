import assert from "node:assert/strict";
import { test } from "node:test";
import { renderKeyCaps } from "./keycaps";

type FakeNode = { tag: string; className: string; textContent: string };

function fakeElement() {
  const element = {
    children: [{ tag: "span", className: "old", textContent: "stale" }] as FakeNode[],
    ownerDocument: { createElement: (tag: string): FakeNode => ({ tag, className: "", textContent: "" }) },
    replaceChildren(...nodes: FakeNode[]) {
      element.children = nodes;
    },
  };
  return element;
}

const caps = (label: string, mac = false) => {
  const element = fakeElement();
  renderKeyCaps(element as unknown as Element, label, mac);
  for (const child of element.children) assert.deepEqual([child.tag, child.className], ["span", "kd"]);
  return element.children.map((child) => child.textContent);
};

test("each trimmed, non-empty part becomes one cap, replacing what was there", () => {
  assert.deepEqual(caps("Ctrl + Space"), ["Ctrl", "Space"]);
  assert.deepEqual(caps(" CTRL+shift+ +k "), ["Ctrl", "Shift", "k"]);
  assert.deepEqual(caps(""), []);
  assert.deepEqual(caps("+"), []);
});

test("parts longer than one character get one capital; single characters stay as they are", () => {
  assert.deepEqual(caps("page up+F12+?+,"), ["Page up", "F12", "?", ","]);
  assert.deepEqual(caps("fn"), ["Fn"]);
});

test("on a Mac the modifiers are symbols and Fn is written fn", () => {
  assert.deepEqual(caps("Cmd+Shift+Alt+Ctrl+K", true), ["⌘", "⇧", "⌥", "⌃", "K"]);
  assert.deepEqual(caps("Fn", true), ["fn"]);
});
