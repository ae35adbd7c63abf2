import assert from "node:assert/strict";
import { test } from "node:test";
import { canvasStore, type CanvasStore } from "./wave-loop";

test("the store keeps its size while the box morphs narrower and back, and grows only past its widest", () => {
  const cases: { boxes: number[]; stores: number; widest: number }[] = [
    { boxes: [113, 112, 100, 87, 73, 74, 90, 113], stores: 1, widest: 113 },
    { boxes: [42, 60, 80, 113, 73, 42, 113], stores: 4, widest: 113 },
    { boxes: [0, 0, 113], stores: 2, widest: 113 },
  ];
  for (const { boxes, stores, widest } of cases) {
    let store: CanvasStore | null = null;
    const made = new Set<CanvasStore>();
    for (const width of boxes) {
      store = canvasStore(store, width, 28, 1);
      made.add(store);
      assert.ok(store.width >= width, `${boxes}: store ${store.width} narrower than box ${width}`);
    }
    assert.equal(made.size, stores, `${boxes}`);
    assert.equal(store?.width, widest);
  }
});

test("a new device pixel ratio or height starts the store afresh at the box's size", () => {
  const wide = canvasStore(null, 113, 28, 1);
  assert.deepEqual(canvasStore(wide, 73, 28, 2), { width: 73, height: 28, ratio: 2 });
  assert.deepEqual(canvasStore(wide, 73, 30, 1), { width: 73, height: 30, ratio: 1 });
  assert.equal(canvasStore(wide, 73, 28, 1), wide);
});
