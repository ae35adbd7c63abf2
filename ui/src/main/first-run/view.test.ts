import assert from "node:assert/strict";
import { test } from "node:test";
import { initialFirstRunState, reduceFirstRun, type FirstRunEnv, type FirstRunInput, type FirstRunState } from "./state";
import { buildFirstRunView, FIRST_RUN_PLACEHOLDER } from "./view";

const env = (over: Partial<FirstRunEnv> = {}): FirstRunEnv => ({
  isWayland: false,
  needsKeyboardGrant: false,
  hotkey: "CommandOrControl+Space",
  hotkeyLabel: "Ctrl + Space",
  holdToTalk: true,
  typingWpm: null,
  configLanguage: "auto",
  micName: null,
  authenticated: false,
  askSource: false,
  hotkeyUnavailable: null,
  hotkeyClash: null,
  film: "webm",
  ...over,
});

function feed(state: FirstRunState, inputs: [number, FirstRunInput][]): FirstRunState {
  for (const [at, input] of inputs) [state] = reduceFirstRun(input.type === "tick" ? state : { ...state, now: at }, input);
  return state;
}
const start = (over: Partial<FirstRunEnv> = {}) => initialFirstRunState(env(over), [], 0)[0];
const click = (button: string): FirstRunInput => ({ type: "click", button });
const granted: [number, FirstRunInput] = [0, { type: "mic-probed", access: "granted" }];
const landTake = (text: string, extra: Record<string, unknown> = {}): [number, FirstRunInput][] => [
  granted,
  [1000, { type: "take-started" }],
  [3000, { type: "audio-stopped" }],
  [3100, { type: "take-complete", take: { text, ...extra } }],
];

test("the toolbar counts the steps as they are known", () => {
  const cases: { name: string; state: FirstRunState; progress: string; dots: string[]; later: boolean }[] = [
    { name: "signed out, heard-from counted", state: start(), progress: "Setting up · 1 of 4", dots: ["now", "todo", "todo", "todo"], later: false },
    {
      name: "heard-from asked",
      state: feed(start(), [[1, { type: "signed-in" }], [2, { type: "source-status", ask: true }]]),
      progress: "Setting up · 2 of 4",
      dots: ["done", "now", "todo", "todo"],
      later: true,
    },
    {
      name: "heard-from not asked",
      state: feed(start(), [[1, { type: "signed-in" }], [2, { type: "source-status", ask: false }]]),
      progress: "Setting up · 2 of 3",
      dots: ["done", "now", "todo"],
      later: true,
    },
    {
      name: "keyboard step granted last",
      state: feed(start({ authenticated: true, needsKeyboardGrant: true }), [
        [1, click("skip")],
        [2, click("skip")],
        [3, click("allow-ax")],
        [4, { type: "keyboard-control", granted: true }],
      ]),
      progress: "All set",
      dots: ["done", "done", "done", "done"],
      later: false,
    },
  ];
  for (const c of cases) {
    const view = buildFirstRunView(c.state);
    assert.equal(view.progress, c.progress, c.name);
    assert.deepEqual(view.dots, c.dots, c.name);
    assert.equal(view.showLater, c.later, c.name);
  }
  const last = buildFirstRunView(cases[3].state);
  assert.deepEqual([last.title, last.actions, last.tips], [["You're set"], [{ id: "finish", label: "Start dictating" }], true]);
});

test("the sign-in step's texts", () => {
  const view = buildFirstRunView(start());
  assert.deepEqual(view.title, ["Voice typing", "that thinks."]);
  assert.equal(view.sub, "The fastest, smartest voice typing. Everywhere.");
  assert.equal(view.hint, null);
  const early = buildFirstRunView(feed(start({ authenticated: true }), [[1, { type: "otp-requested-by-main" }]]));
  assert.equal(early.hint, "Sign in first. Your hotkey works right after.");
});

test("the dictation step's texts by phase", () => {
  const signed = start({ authenticated: true });
  const cases: { name: string; state: FirstRunState; title: string; sub?: string | null; actions?: string[]; foot?: string | null; hint?: string | null }[] = [
    { name: "arming", state: signed, title: "Press your hotkey and say anything", sub: null, foot: "skip" },
    {
      name: "mic-denied",
      state: feed(signed, [[1, { type: "mic-probed", access: "denied" }]]),
      title: "Orvane can't hear you yet",
      actions: ["check-mic"],
      foot: "skip",
    },
    {
      name: "wayland",
      state: feed(signed, [granted, [1, { type: "wayland-status", ready: false }]]),
      title: "One-time Linux setup",
      sub: "Setup asks for your password once, then lets Orvane detect the hotkey and type into apps on Wayland.",
      actions: ["wayland-setup"],
    },
    { name: "polishing", state: feed(signed, landTake("x").slice(0, 3)), title: "Got it", sub: "Polishing…" },
    {
      name: "too quick in toggle mode",
      state: feed(start({ authenticated: true, holdToTalk: false }), [granted, [1000, { type: "take-started" }], [1200, { type: "take-stopped", outcome: "failed" }]]),
      title: "That was quick",
      sub: "Tap your hotkey once, talk, then tap again when you're done.",
    },
    {
      name: "silent with a named microphone",
      state: feed(start({ authenticated: true, micName: "USB Mic" }), [granted, [1000, { type: "take-started" }], [3000, { type: "take-stopped", outcome: "silent" }]]),
      title: "We didn't hear anything",
      sub: "Check USB Mic is on and not muted, then press your hotkey to try again.",
    },
    {
      name: "silent",
      state: feed(signed, [granted, [1000, { type: "take-started" }], [3000, { type: "take-stopped", outcome: "silent" }]]),
      title: "We didn't hear anything",
      sub: "Check your microphone is on and not muted, then press your hotkey to try again.",
    },
    { name: "landed, still polishing", state: feed(signed, landTake("hello")), title: "Got it", sub: "Polishing…", foot: null },
    {
      name: "toggle mode's hint after 25 s",
      state: feed(start({ authenticated: true, holdToTalk: false }), [granted, [1000, { type: "take-started" }], [0, { type: "tick", now: 26000 }]]),
      title: "Press your hotkey and say anything",
      hint: "Still listening. Tap your hotkey again to finish.",
    },
  ];
  for (const c of cases) {
    const view = buildFirstRunView(c.state);
    assert.deepEqual(view.title, [c.title], c.name);
    if (c.sub !== undefined) assert.equal(view.sub, c.sub, c.name);
    if (c.actions) assert.deepEqual(view.actions.map((a) => a.id), c.actions, c.name);
    if (c.foot !== undefined) assert.equal(view.foot?.id ?? null, c.foot, c.name);
    if (c.hint !== undefined) assert.equal(view.hint, c.hint, c.name);
  }
  const arming = buildFirstRunView(signed);
  assert.deepEqual(arming.mode, {
    text: "Hold your hotkey while you speak, then let go.",
    link: { id: "toggle-mode", label: "Prefer press to toggle?" },
  });
  assert.equal(arming.placeholder, FIRST_RUN_PLACEHOLDER);
  assert.equal(arming.watch, true);
  assert.equal(buildFirstRunView(start({ authenticated: true, film: null })).watch, false);
  assert.equal(buildFirstRunView(feed(signed, [granted, [1000, { type: "take-started" }]])).waiting, true);
});

test("a landed take's reveal: tidied or clean, then the numbers and the language", () => {
  const signed = start({ authenticated: true, typingWpm: 40 });
  const formatted = feed(signed, landTake("Hi there, all.", { original: "hi there all", aiMode: "autoformat", detectedLanguage: "de" }));
  const titles = [3500, 3700, 5099, 5100].map((now) => buildFirstRunView(feed(formatted, [[0, { type: "tick", now }]])).title[0]);
  assert.deepEqual(titles, ["Got it", "Zazav Erivavode tidied it up", "Zazav Erivavode tidied it up", "That's it. You just typed with your voice"]);
  const numbers = buildFirstRunView(feed(formatted, [[0, { type: "tick", now: 5100 }]]));
  assert.deepEqual(numbers.stats, { wpm: 86, multiplier: "2.2×" });
  assert.deepEqual(numbers.language, { label: "We heard German", action: { id: "add-languages", label: "Add languages" } });
  assert.equal(numbers.sub, "Same thing in any app. Press your hotkey wherever your cursor is.");
  assert.equal(numbers.foot, null);

  const clean = feed(start({ authenticated: true, configLanguage: "fr", needsKeyboardGrant: true }), [...landTake("hello"), [0, { type: "tick", now: 3800 }]]);
  assert.equal(buildFirstRunView(clean).title[0], "Clean take. Nothing to fix");
  const later = buildFirstRunView(feed(clean, [[0, { type: "tick", now: 5200 }]]));
  assert.equal(later.language?.label, "Dictating in French");
  assert.equal(later.sub, null);
  assert.equal(later.hint, "Press your hotkey again to try another.");
  const automatic = feed(signed, [...landTake("hello"), [0, { type: "tick", now: 9000 }]]);
  assert.equal(buildFirstRunView(automatic).language?.label, "Detecting your language automatically");
});

test("the nudge and the hotkey suggestions in ready", () => {
  const ready = feed(start({ authenticated: true }), [granted]);
  assert.equal(buildFirstRunView(ready).nudge, null);
  assert.equal(
    buildFirstRunView(feed(ready, [[0, { type: "tick", now: 15000 }]])).nudge,
    "Nothing happening? Click the keys above, or try another hotkey:",
  );
  assert.equal(
    buildFirstRunView(feed(ready, [[1, { type: "hotkey-clash", clash: "input-source" }]])).nudge,
    "Ctrl + Space also switches your keyboard language. Pick another hotkey:",
  );
  assert.equal(
    buildFirstRunView(feed(ready, [[1, { type: "hotkey-clash", clash: "other-app" }]])).nudge,
    "Another app also uses Ctrl + Space. Pick another hotkey:",
  );
  const unavailable = feed(ready, [[1, { type: "hotkey-unavailable", message: "Taken by the desktop" }]]);
  assert.equal(buildFirstRunView(unavailable).sub, "Taken by the desktop");
  assert.equal(buildFirstRunView(start({ authenticated: true, hotkeyClash: "other-app" })).nudge, null, "arming shows none");
});

test("the speed step, measured or not", () => {
  const speed = (over: Partial<FirstRunEnv>, inputs: [number, FirstRunInput][] = []) =>
    buildFirstRunView(feed(start({ authenticated: true, ...over }), [...inputs, [9000, click("skip")]]));
  const unmeasured = speed({});
  assert.equal(unmeasured.title[0], "Measure your typing speed?");
  assert.deepEqual(unmeasured.actions, [{ id: "test-speed", label: "Take the test" }]);
  assert.deepEqual(unmeasured.speed, { wpm: "40", caption: "The average typist. Our default until you measure yours." });
  const measured = speed({ typingWpm: 612.4 });
  assert.equal(measured.title[0], "You type at 200 WPM");
  assert.deepEqual(measured.actions, [{ id: "finish", label: "Start dictating" }]);
  assert.deepEqual(measured.foot, { id: "test-speed", label: "Retest" });
  assert.equal(measured.speed?.caption, "Saved to your profile.");
  const afterTake = buildFirstRunView(
    feed(start({ authenticated: true, typingWpm: 30, askSource: true }), [...landTake("one two three four five six"), [9000, click("continue")]]),
  );
  assert.deepEqual(afterTake.actions, [{ id: "continue", label: "Continue" }]);
  assert.equal(afterTake.speed?.caption, "Speaking speed from your first sentence.");
});

test("the heard-from and keyboard steps' texts", () => {
  const source = feed(start({ authenticated: true, askSource: true }), [[1, click("skip")], [2, click("skip")]]);
  const choosing = buildFirstRunView(feed(source, [[3, { type: "pick-source", source: "other_ai" }]]));
  assert.equal(choosing.title[0], "Where did you hear about Orvane?");
  assert.deepEqual(choosing.source, { picked: "other_ai", saved: false, placeholder: "Which one? (optional)" });
  const thanks = buildFirstRunView(feed(source, [[3, { type: "pick-source", source: "x" }]]));
  assert.deepEqual([thanks.hint, thanks.source], ["Thanks, that helps.", { picked: "x", saved: true, placeholder: null }]);

  const ask = feed(start({ authenticated: true, needsKeyboardGrant: true }), [...landTake("hi"), [9000, click("continue")], [9001, click("skip")]]);
  const asking = buildFirstRunView(ask);
  assert.equal(asking.title[0], "Now let it type everywhere");
  assert.match(asking.sub ?? "", /^Those words landed here/);
  assert.equal(asking.foot, null, "no skip link on the last step");
  const waiting = buildFirstRunView(feed(ask, [[9002, click("allow-ax")]]));
  assert.deepEqual([waiting.actions, waiting.hint], [[], "Approve keyboard control in the dialog your desktop just opened."]);
});
