import assert from "node:assert/strict";
import { test } from "node:test";
import { codeOf, isCodeComplete, wireCodeInputs } from "./code-inputs";

type Listener = (event: FakeEvent) => void;
type FakeEvent = { key?: string; ctrlKey?: boolean; metaKey?: boolean; clipboardData?: { getData(kind: string): string }; prevented: boolean; preventDefault(): void };

class FakeTarget {
  listeners = new Map<string, Listener[]>();
  addEventListener(type: string, listener: Listener) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  fire(type: string, init: Partial<FakeEvent> = {}): FakeEvent {
    const event: FakeEvent = { prevented: false, preventDefault() { this.prevented = true; }, ...init };
    for (const listener of this.listeners.get(type) ?? []) listener(event);
    return event;
  }
}

function rig() {
  const state = { focused: -1, changes: 0, submits: 0 };
  const group = new FakeTarget();
  const boxes = Array.from({ length: 6 }, (_, index) =>
    Object.assign(new FakeTarget(), {
      value: "",
      focus: () => (state.focused = index),
    }),
  );
  // A paste into any box bubbles to the group, where it is handled.
  const paste = (text: string) => group.fire("paste", { clipboardData: { getData: () => text } });
  wireCodeInputs(boxes as unknown as HTMLInputElement[], group as unknown as HTMLElement, () => state.changes++, () => state.submits++);
  const type = (index: number, text: string) => {
    boxes[index].value += text;
    boxes[index].fire("input");
  };
  const key = (index: number, name: string, extra: Partial<FakeEvent> = {}) => boxes[index].fire("keydown", { key: name, ...extra });
  const values = () => boxes.map((box) => box.value);
  const inputs = boxes as unknown as HTMLInputElement[];
  return { state, boxes, paste, type, key, values, inputs };
}

test("pasting a code fills the boxes from the first and focuses the box of its last digit", () => {
  const cases: { text: string; values: string[]; focused: number }[] = [
    { text: "123-456", values: ["1", "2", "3", "4", "5", "6"], focused: 5 },
    { text: " 123 456 ", values: ["1", "2", "3", "4", "5", "6"], focused: 5 },
    { text: "98", values: ["9", "8", "", "", "", ""], focused: 1 },
    { text: "12345678", values: ["1", "2", "3", "4", "5", "6"], focused: 5 },
  ];
  for (const c of cases) {
    const r = rig();
    for (const box of r.boxes) box.value = "7";
    const event = r.paste(c.text);
    assert.equal(event.prevented, true, c.text);
    assert.deepEqual(r.values(), c.values, c.text);
    assert.equal(r.state.focused, c.focused, c.text);
    assert.equal(r.state.changes, 1, c.text);
  }
  const r = rig();
  r.boxes[0].value = "4";
  const untouched = r.paste("abc");
  assert.equal(untouched.prevented, false, "a paste without digits is left to the browser");
  assert.deepEqual(r.values(), ["4", "", "", "", "", ""]);
});

test("typing keeps one digit per box and moves on; the code is complete only with six digits", () => {
  const r = rig();
  r.type(0, "a");
  assert.deepEqual([r.boxes[0].value, r.state.focused], ["", -1], "a letter is dropped and the focus stays");
  r.type(0, "42");
  assert.deepEqual([r.boxes[0].value, r.state.focused], ["4", 1]);
  for (let i = 1; i < 5; i++) r.type(i, String(i));
  assert.equal(codeOf(r.inputs), "41234");
  assert.equal(isCodeComplete(r.inputs), false, "five digits are not a code");
  r.type(5, "9");
  assert.equal(r.state.focused, 5, "the last box keeps the focus");
  assert.equal(isCodeComplete(r.inputs), true);
  assert.equal(r.state.changes, 7);
});

test("backspace clears a box or, in an empty one, moves back without touching the previous box", () => {
  const r = rig();
  r.boxes[1].value = "5";
  r.key(2, "Backspace");
  assert.deepEqual([r.values(), r.state.focused], [["", "5", "", "", "", ""], 1]);
  r.key(1, "Backspace");
  assert.deepEqual([r.values(), r.state.focused], [["", "", "", "", "", ""], 1]);
  r.key(0, "Backspace");
  assert.equal(r.state.focused, 1, "the first box has no box before it");
});

test("keys other than digits and moves are blocked, except paste chords; Enter submits", () => {
  const r = rig();
  const cases: [string, Partial<FakeEvent>, boolean][] = [
    ["7", {}, false],
    ["a", {}, true],
    [" ", {}, true],
    ["Tab", {}, false],
    ["Home", {}, false],
    ["End", {}, false],
    ["v", { ctrlKey: true }, false],
    ["V", { metaKey: true }, false],
    ["c", { ctrlKey: true }, true],
    ["ArrowRight", {}, true],
    ["Enter", {}, true],
  ];
  for (const [name, extra, blocked] of cases) assert.equal(r.key(2, name, extra).prevented, blocked, name);
  assert.equal(r.state.focused, 3, "the right arrow moved the focus");
  r.key(3, "ArrowLeft");
  assert.equal(r.state.focused, 2);
  assert.equal(r.state.submits, 1);
});
