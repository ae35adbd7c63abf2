import assert from "node:assert/strict";
import { test } from "node:test";
import { ClickGate, clickAction } from "./clicks";
import { HoverTrust, hoverActive } from "./hover";
import { FrameCoalescer, buildRegions, regionOf, type RegionLayout } from "./regions";
import { elapsedSeconds, formatElapsed, limitWarning, retryText } from "./take-clock";
import { playsEntrance, readVisualState, receivedSession } from "./visual-state";

test("states of a known kind are read with their fields, and anything else reads as nothing", () => {
  assert.deepEqual(readVisualState({ kind: "recording", sessionId: "indicator-session-3", startedAt: 1000 }), {
    kind: "recording",
    sessionId: "indicator-session-3",
    startedAt: 1000,
  });
  const recording = readVisualState({ kind: "recording", sessionId: "s", startedAt: null });
  assert.ok(recording && recording.kind === "recording" && Number.isNaN(recording.startedAt), "a null start is no start");
  assert.deepEqual(
    readVisualState({ kind: "insertionFailure", sessionId: "s", payload: { kind: "generic", title: "T", body: "B", durationMs: 5, action: null } }),
    { kind: "insertionFailure", sessionId: "s", title: "T", body: "B", action: null },
  );
  assert.deepEqual(
    readVisualState({ kind: "languageConfirm", sessionId: "s", payload: { candidates: [{ code: "de", name: "German" }, { name: 4 }] } }),
    { kind: "languageConfirm", sessionId: "s", candidates: [{ code: "de", name: "German" }, { code: "", name: "" }] },
  );
  for (const raw of [{ kind: "sparkles", sessionId: "s" }, { sessionId: "s" }, "recording", null, 7])
    assert.equal(readVisualState(raw), null, JSON.stringify(raw));
  assert.equal(receivedSession({ kind: "hidden", sessionId: "indicator-session-9", reason: "x" }), "indicator-session-9");
  assert.equal(receivedSession({ kind: "hidden", sessionId: null }), null);
});

test("only a recording that does not follow a pause plays the entrance", () => {
  assert.equal(playsEntrance("hidden", "recording"), true);
  assert.equal(playsEntrance("processing", "recording"), true);
  assert.equal(playsEntrance("thinking", "recording"), false);
  assert.equal(playsEntrance("hidden", "thinking"), false);
});

test("the clock counts whole seconds, stops at the limit and warns in the last ten seconds", () => {
  assert.equal(formatElapsed(0), "0:00");
  assert.equal(formatElapsed(299), "4:59");
  assert.equal(formatElapsed(301), "5:00");
  assert.equal(elapsedSeconds(10_999, 1_000, 0), 9);
  assert.equal(elapsedSeconds(5_000, Number.NaN, 4_000), 1, "without a start the clock counts from when it began");
  const cases: [number, boolean, [string, string] | null][] = [
    [289, false, null],
    [290, false, ["Ending in", "10 seconds"]],
    [295, false, ["Ending in", "5 seconds"]],
    [299, false, ["Ending in", "1 second"]],
    [300, false, ["Ending now", ""]],
    [360, false, ["Ending now", ""]],
    [295, true, null],
  ];
  for (const [elapsed, suppressed, expected] of cases) assert.deepEqual(limitWarning(elapsed, suppressed), expected, `${elapsed} ${suppressed}`);
});

test("the retry badge counts attempts when it knows them", () => {
  assert.equal(retryText({ isRetrying: true, attempt: 2, maxRetries: 3 }), "Retry 2/3");
  assert.equal(retryText({ isRetrying: true, attempt: 0, maxRetries: 3 }), "Retrying…");
  assert.equal(retryText({ isRetrying: true, attempt: 1, maxRetries: 0 }), "Retrying…");
  assert.equal(retryText({ isRetrying: false, attempt: 2, maxRetries: 3 }), null);
  assert.equal(retryText(null), null);
});

test("a click from the other source for the same region within 400 ms is the same click", () => {
  const gate = new ClickGate();
  assert.equal(gate.accept("native", "cancel", 1000), true);
  assert.equal(gate.accept("synthetic", "cancel", 1300), false, "the echo of the page click");
  assert.equal(gate.accept("native", "cancel", 1350), true, "a second click on the control counts");
  assert.equal(gate.accept("synthetic", "pill", 1360), true, "another region is another click");
  assert.equal(gate.accept("native", "pill", 1761), true, "after 400 ms it is a new click");
  assert.equal(gate.accept("synthetic", "pill", 2161), false, "400 ms is still within");
});

test("regions name their commands; a language region needs a code", () => {
  assert.deepEqual(clickAction("lang:pt-BR"), { type: "langSelect", language: "pt-BR" });
  assert.equal(clickAction("lang:"), null);
  assert.deepEqual(clickAction("dictDismiss"), { type: "dictDismiss" });
  assert.equal(clickAction("none"), null);
});

const box = (left: number, top: number, width = 20, height = 20) => ({ left, top, width, height });
const layout = (change: Partial<RegionLayout>): RegionLayout => ({
  kind: "recording",
  exiting: false,
  hoverActive: false,
  cancel: null,
  failureAction: null,
  diff: null,
  cardVisible: false,
  langDismiss: null,
  languages: [],
  dictAdd: null,
  dictDismiss: null,
  pill: box(100, 64, 140, 44),
  ...change,
});
const ids = (l: RegionLayout) => buildRegions(l).map((r) => r.id);

test("regions come in hit-test order with the pill last, and only what shows is reported", () => {
  assert.deepEqual(ids(layout({})), ["pill"]);
  assert.deepEqual(ids(layout({ cancel: box(200, 72) })), ["pill"], "a closed cancel button is not clickable");
  assert.deepEqual(ids(layout({ hoverActive: true, cancel: box(200, 72) })), ["cancel", "pill"]);
  const languages = layout({
    kind: "languageConfirm",
    cardVisible: true,
    langDismiss: box(400, 30),
    languages: ["en", "de", "", "fr"].map((code, i) => ({ code, box: box(30 + 60 * i, 60) })),
  });
  assert.deepEqual(ids(languages), ["langDismiss", "lang:en", "lang:de", "lang:fr", "pill"]);
  assert.deepEqual(ids({ ...languages, kind: "languageConfirmPending" }), ["pill"]);
  assert.deepEqual(ids(layout({ kind: "dictionarySuggestion", cardVisible: true, dictAdd: box(1, 1), dictDismiss: box(30, 1) })), ["dictAdd", "dictDismiss", "pill"]);
  assert.deepEqual(ids(layout({ kind: "magicFormatted", diff: box(0, 0, 400, 300), failureAction: box(5, 5) })), ["failureAction", "diff", "pill"]);
  assert.deepEqual(buildRegions(layout({ exiting: true, diff: box(0, 0, 400, 300) })), []);
});

test("a region is its box in whole pixels and nothing when 1 px or less either way", () => {
  assert.deepEqual(regionOf("pill", { left: 99.6, top: 63.4, width: 140.5, height: 44.2 }), { id: "pill", x: 100, y: 63, width: 141, height: 44 });
  assert.equal(regionOf("cancel", { left: 10, top: 10, width: 1.4, height: 28 }), null);
  assert.equal(regionOf("cancel", { left: 10, top: 10, width: 28, height: 1 }), null);
  assert.equal(regionOf("cancel", null), null);
});

test("many requests in a frame give one report in the next frame", () => {
  const frames: (() => void)[] = [];
  let runs = 0;
  const coalescer = new FrameCoalescer(() => runs++, (callback) => frames.push(callback), () => frames.splice(0));
  coalescer.schedule();
  coalescer.schedule();
  coalescer.schedule();
  assert.equal(frames.length, 1);
  frames.shift()!();
  assert.equal(runs, 1);
  coalescer.schedule();
  coalescer.cancel();
  assert.equal(frames.length, 0, "a cancelled report never runs");
  assert.equal(runs, 1);
});

test("on X11 the page's hover counts from the first move that changes the screen position", () => {
  const trust = new HoverTrust(true);
  assert.equal(trust.trusted, false);
  assert.equal(hoverActive(trust.trusted, true, "none"), false, "untrusted hover opens nothing");
  assert.equal(hoverActive(trust.trusted, false, "cancel"), true, "the native region always counts");
  assert.equal(trust.move(500, 900), false);
  assert.equal(trust.move(500, 900), false, "a move to the same place is not a move");
  assert.equal(trust.move(501, 900), true, "trusted now, and the hover is read afresh");
  assert.equal(trust.move(502, 900), false);
  trust.pointerLeft();
  assert.equal(trust.move(502, 901), true, "the first move back reads the hover afresh");
  assert.equal(trust.move(503, 901), false);
  trust.reset();
  assert.equal(trust.trusted, false, "the hidden reset takes the trust back");
  assert.equal(new HoverTrust(false).trusted, true, "elsewhere the page's hover is trusted at once");
});
