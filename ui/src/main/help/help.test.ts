import assert from "node:assert/strict";
import { test } from "node:test";
import {
  RELEASE_NOTES,
  formatReleaseDate,
  formatReleaseDay,
  shouldShowWhatsNew,
  typedPieces,
  versionsNewestFirst,
  whatsNewMeta,
} from "./release-notes";
import { commandUsageLine } from "./usage";
import { compareVersions } from "./versions";

test("versions compare part by part as numbers", () => {
  const cases: [string, string, "<" | "=" | ">"][] = [
    ["1.6.5", "1.6.4", ">"],
    ["v1.6.5", "1.6.5", "="],
    [" V1.6.5 ", "1.6.5", "="],
    ["1.6", "1.6.0", "="],
    ["1.10.0", "1.9.9", ">"],
    ["1.6.x", "1.6.0", "="],
    ["1.6.5-beta", "1.6.5", "="],
    ["1.6.4", "1.7.0", "<"],
    ["", "0.0.0", "="],
  ];
  const sign = (n: number) => (n < 0 ? "<" : n > 0 ? ">" : "=");
  for (const [a, b, expected] of cases) assert.equal(sign(compareVersions(a, b)), expected, `${a} vs ${b}`);
});

test("release dates in their long and short forms, and none that do not read", () => {
  const cases: [string, string | null, string | null][] = [
    ["2026-11-05", "November 5, 2026", "Nov 5"],
    [" 2026-04-23 ", "April 23, 2026", "Apr 23"],
    ["2026-13-05", null, null],
    ["2026-11-5", null, null],
    ["2026-00-10", null, null],
    ["2026-11-32", null, null],
    ["5 Nov 2026", null, null],
  ];
  for (const [text, long, short] of cases) {
    assert.equal(formatReleaseDate(text), long, text);
    assert.equal(formatReleaseDay(text), short, text);
  }
  assert.equal(whatsNewMeta(RELEASE_NOTES["1.6.5"]), "What's new · Version 1.6.5 · November 5, 2026");
  assert.equal(whatsNewMeta({ version: "9.9.9", date: "2026-13-01", headline: "x" }), "What's new · Version 9.9.9");
});

test("the table holds every release, newest 1.6.5, and only 1.3.7 has a demo", () => {
  const versions = versionsNewestFirst(RELEASE_NOTES);
  assert.equal(versions.length, 22);
  assert.deepEqual([versions[0], versions[1], versions[21]], ["1.6.5", "1.6.4", "1.2.3"]);
  for (const [key, entry] of Object.entries(RELEASE_NOTES)) {
    assert.equal(entry.version, key);
    assert.ok(formatReleaseDate(entry.date), key);
    assert.ok(entry.lead && entry.items?.length, key);
  }
  assert.deepEqual(Object.values(RELEASE_NOTES).filter((e) => e.demo).map((e) => e.version), ["1.3.7"]);
  const typed = RELEASE_NOTES["1.3.7"].demo?.typed ?? [];
  assert.equal(typed.length, 3);
  assert.deepEqual(typedPieces(typed[2]).filter((p) => p.code).length, 1);
});

test("the dialog opens by itself only for a newer version with notes", () => {
  const cases: [string, unknown, boolean][] = [
    ["1.6.5", undefined, true],
    ["1.6.5", null, true],
    ["1.6.5", 7, true],
    ["1.6.5", "", true],
    ["1.6.5", "1.6.4", true],
    ["1.6.5", "1.6.5", false],
    ["1.6.5", "1.7.0", false],
    ["1.6.3", undefined, false],
    ["1.6.3", "1.0.0", false],
  ];
  for (const [current, seen, expected] of cases) assert.equal(shouldShowWhatsNew(RELEASE_NOTES, current, seen), expected, `${current} ${seen}`);
});

test("typed lines split into plain text and code", () => {
  assert.deepEqual(typedPieces("Run `npm install`."), [
    { code: false, text: "Run " },
    { code: true, text: "npm install" },
    { code: false, text: "." },
  ]);
  assert.deepEqual(typedPieces("`a``b`"), [
    { code: true, text: "a" },
    { code: true, text: "b" },
  ]);
  assert.deepEqual(typedPieces("one ` left"), [{ code: false, text: "one ` left" }]);
});

test("the spoken commands' usage lines", () => {
  const now = new Date(2026, 11, 16, 9, 0);
  const at = (d: number, h: number) => new Date(2026, 11, d, h, 0).getTime();
  const history = [
    { aiMode: " Rewrite ", ts: at(15, 21) },
    { aiMode: "rewrite", ts: at(10, 8) },
    { aiMode: "reply", ts: at(16, 8) },
    { aiMode: "autoformat", ts: at(16, 8) },
    null,
    { aiMode: "reply", ts: "yesterday" },
  ];
  assert.equal(commandUsageLine("rewrite", history, false, now), "Last used yesterday");
  assert.equal(commandUsageLine("reply", history, false, now), "Last used today");
  assert.equal(commandUsageLine("rewrite", history.slice(1), false, now, "en-US"), "Last used Dec 10");
  assert.equal(commandUsageLine("rewrite", [], false, now), "Not tried yet");
  assert.equal(commandUsageLine("rewrite", history, true, now), "");
  assert.equal(commandUsageLine("reply", [{ aiMode: "reply", ts: at(17, 8) }], false, now), "Last used today");
});
