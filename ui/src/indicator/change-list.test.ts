import assert from "node:assert/strict";
import { test } from "node:test";
import { changePieces } from "./change-list";

test("a replaced word reads as its removed part then its added part, edge spaces left plain", () => {
  assert.deepEqual(changePieces("teh cat", "The cat"), [
    { text: "teh", mark: "removed" },
    { text: "The", mark: "added" },
    { text: " cat", mark: null },
  ]);
  assert.deepEqual(changePieces("so um we go", "so we go"), [
    { text: "so", mark: null },
    { text: " ", mark: null },
    { text: "um", mark: "removed" },
    { text: " we go", mark: null },
  ]);
  assert.deepEqual(changePieces("", ""), []);
});
