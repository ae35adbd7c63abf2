import assert from "node:assert/strict";
import { test } from "node:test";
import { LazyPart } from "./lazy-part";

test("a part loads once however often it is asked for, and a failed load is tried again on the next need", async () => {
  let loads = 0;
  let fail = true;
  const part = new LazyPart(async () => {
    loads += 1;
    if (fail) throw new Error("no file");
    return { name: "sheet" };
  });
  assert.equal(part.current, null);
  const failures: string[] = [];
  const used: string[] = [];
  await Promise.all([
    part.with((p) => used.push(p.name), () => failures.push("first")),
    part.with((p) => used.push(p.name), () => failures.push("second")),
  ]);
  assert.deepEqual([loads, failures, used], [1, ["first", "second"], []], "both needs share the one failed load");
  fail = false;
  await Promise.all([part.get(), part.with((p) => used.push(p.name), () => failures.push("third"))]);
  await part.get();
  assert.deepEqual([loads, failures, used, part.current], [2, ["first", "second"], ["sheet"], { name: "sheet" }]);
});
