import assert from "node:assert/strict";
import { test } from "node:test";
import {
  initialFirstRunState,
  leftoversOf,
  nextViewChange,
  reduceFirstRun,
  revealStage,
  speakingStats,
  type FirstRunEffect,
  type FirstRunEnv,
  type FirstRunInput,
  type FirstRunState,
  type LandedPhase,
} from "./state";
import { leftoversToStore, parseLeftovers, resumeBannerText } from "./stored";

const env = (over: Partial<FirstRunEnv> = {}): FirstRunEnv => ({
  isWayland: false,
  needsKeyboardGrant: false,
  hotkey: "CommandOrControl+Space",
  hotkeyLabel: "Ctrl+Space",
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

// Feeds inputs at given times the way the flow does: `now` stamped before every input but a tick.
function run(start: FirstRunState, steps: [number, FirstRunInput][]): { state: FirstRunState; effects: FirstRunEffect[] } {
  let state = start;
  let effects: FirstRunEffect[] = [];
  for (const [at, input] of steps) {
    [state, effects] = reduceFirstRun(input.type === "tick" ? state : { ...state, now: at }, input);
  }
  return { state, effects };
}

const signedIn = (over: Partial<FirstRunEnv> = {}, now = 0) => initialFirstRunState(env({ authenticated: true, ...over }), [], now)[0];
const phaseOf = (state: FirstRunState) => (state.screen.id === "dictate" ? state.screen.phase : null);
const click = (button: string): FirstRunInput => ({ type: "click", button });
const types = (effects: FirstRunEffect[]) => effects.map((e) => e.type);

test("the first step and its effects follow the sign-in state", () => {
  const [out, outEffects] = initialFirstRunState(env(), [], 5);
  assert.deepEqual(out.screen, { id: "signin", hotkeyPressedEarly: false });
  assert.deepEqual(outEffects, []);
  const [inside, insideEffects] = initialFirstRunState(env({ authenticated: true }), [], 5);
  assert.deepEqual(inside.screen, { id: "dictate", phase: { kind: "arming", since: 5 } });
  assert.deepEqual(types(insideEffects), ["probe-mic", "wayland-status", "allow-hotkey-prompt", "fetch-source-ask"]);

  const { state, effects } = run(out, [[9, { type: "signed-in" }]]);
  assert.equal(state.env.authenticated, true);
  assert.equal(phaseOf(state)?.kind, "arming");
  assert.deepEqual(types(effects), ["probe-mic", "wayland-status", "allow-hotkey-prompt", "fetch-source-ask"]);
  // Only the sign-in step takes it.
  assert.deepEqual(run(state, [[10, { type: "signed-in" }]]).effects, []);
});

test("blockers of the dictation step come and go in either order", () => {
  const cases: { name: string; inputs: FirstRunInput[]; phase: string; blockers?: string[] }[] = [
    { name: "granted", inputs: [{ type: "mic-probed", access: "granted" }], phase: "ready" },
    { name: "denied", inputs: [{ type: "mic-probed", access: "apps-off" }], phase: "blocked", blockers: ["mic-denied"] },
    {
      name: "mic then wayland false",
      inputs: [{ type: "mic-probed", access: "granted" }, { type: "wayland-status", ready: false }],
      phase: "blocked",
      blockers: ["wayland"],
    },
    {
      name: "wayland false then mic",
      inputs: [{ type: "wayland-status", ready: false }, { type: "mic-probed", access: "granted" }],
      phase: "blocked",
      blockers: ["wayland"],
    },
    {
      name: "both, sorted",
      inputs: [{ type: "wayland-status", ready: false }, { type: "mic-probed", access: "denied" }],
      phase: "blocked",
      blockers: ["mic-denied", "wayland"],
    },
    {
      name: "setup fixed it",
      inputs: [{ type: "mic-probed", access: "granted" }, { type: "wayland-status", ready: false }, { type: "wayland-status", ready: true }],
      phase: "ready",
    },
    {
      name: "the microphone came back",
      inputs: [{ type: "mic-probed", access: "denied" }, { type: "mic-probed", access: "granted" }],
      phase: "ready",
    },
    {
      name: "a denial during a take is not followed",
      inputs: [{ type: "mic-probed", access: "granted" }, { type: "take-started" }, { type: "mic-probed", access: "denied" }],
      phase: "listening",
    },
  ];
  for (const c of cases) {
    const { state } = run(signedIn(), c.inputs.map((input, i) => [100 + i, input] as [number, FirstRunInput]));
    const phase = phaseOf(state);
    assert.equal(phase?.kind, c.phase, c.name);
    if (phase?.kind === "blocked") assert.deepEqual(phase.blockers.map((b) => b.kind), c.blockers, c.name);
  }
  // A second denial replaces the first and keeps the probe time.
  const { state } = run(signedIn(), [
    [100, { type: "mic-probed", access: "denied" }],
    [200, { type: "mic-probed", access: "apps-off" }],
  ]);
  assert.deepEqual(phaseOf(state), { kind: "blocked", blockers: [{ kind: "mic-denied", access: "apps-off" }], lastProbeAt: 100 });
  assert.deepEqual(leftoversOf(state), ["mic", "dictate"]);
});

test("the microphone is checked again every 1.5 s while it blocks", () => {
  const blocked = run(signedIn(), [[1000, { type: "mic-probed", access: "denied" }]]).state;
  assert.deepEqual(run(blocked, [[0, { type: "tick", now: 2499 }]]).effects, []);
  const { state, effects } = run(blocked, [[0, { type: "tick", now: 2500 }]]);
  assert.deepEqual(effects, [{ type: "probe-mic" }]);
  assert.equal((phaseOf(state) as { lastProbeAt: number }).lastProbeAt, 2500);
  assert.deepEqual(run(blocked, [[0, click("check-mic")]]).effects, [{ type: "probe-mic" }]);
});

test("a take's road from the key to its words or a retry", () => {
  const ready = run(signedIn(), [[0, { type: "mic-probed", access: "granted" }]]).state;
  const cases: { name: string; inputs: [number, FirstRunInput][]; phase: string; reason?: string }[] = [
    { name: "cancelled", inputs: [[1000, { type: "take-started" }], [3000, { type: "take-stopped", outcome: "cancelled" }]], phase: "ready" },
    { name: "landed outcome waits for the text", inputs: [[1000, { type: "take-started" }], [3000, { type: "take-stopped", outcome: "landed" }]], phase: "listening" },
    { name: "silent, too quick", inputs: [[1000, { type: "take-started" }], [1400, { type: "take-stopped", outcome: "silent" }]], phase: "retry", reason: "too-quick" },
    { name: "silent", inputs: [[1000, { type: "take-started" }], [1600, { type: "take-stopped", outcome: "silent" }]], phase: "retry", reason: "silent" },
    { name: "unreachable", inputs: [[1000, { type: "take-started" }], [2600, { type: "take-stopped", outcome: "unreachable" }]], phase: "retry", reason: "unreachable" },
    { name: "failed", inputs: [[1000, { type: "take-started" }], [2600, { type: "take-stopped", outcome: "failed" }]], phase: "retry", reason: "failed" },
    {
      name: "polishing gives up after 20 s",
      inputs: [[1000, { type: "take-started" }], [2000, { type: "audio-stopped" }], [0, { type: "tick", now: 22000 }]],
      phase: "retry",
      reason: "failed",
    },
    {
      name: "polishing holds before that",
      inputs: [[1000, { type: "take-started" }], [2000, { type: "audio-stopped" }], [0, { type: "tick", now: 21999 }]],
      phase: "polishing",
    },
    {
      name: "an empty text is no take",
      inputs: [[1000, { type: "take-started" }], [2000, { type: "take-complete", take: { text: "   " } }]],
      phase: "listening",
    },
    {
      name: "a take started while blocked is not followed",
      inputs: [[500, { type: "mic-probed", access: "denied" }], [1000, { type: "take-started" }]],
      phase: "blocked",
    },
    {
      name: "another take after a landed one",
      inputs: [[1000, { type: "take-started" }], [2000, { type: "take-complete", take: { text: "hi" } }], [9000, { type: "take-started" }]],
      phase: "listening",
    },
  ];
  for (const c of cases) {
    const phase = phaseOf(run(ready, c.inputs).state);
    assert.equal(phase?.kind, c.phase, c.name);
    if (c.reason) assert.equal((phase as { reason: string }).reason, c.reason, c.name);
  }
});

test("a landed take keeps its text, original, duration and statistics", () => {
  const ready = run(signedIn({ typingWpm: 40 }), [[0, { type: "mic-probed", access: "granted" }]]).state;
  const { state, effects } = run(ready, [
    [1000, { type: "take-started" }],
    [3500, { type: "audio-stopped" }],
    [4000, { type: "take-complete", take: { text: "  one two three four five six seven eight nine ten ", aiMode: 7 as never } }],
  ]);
  const phase = phaseOf(state) as LandedPhase;
  assert.deepEqual(phase.take, {
    text: "one two three four five six seven eight nine ten",
    original: "one two three four five six seven eight nine ten",
    aiMode: null,
    detectedLanguage: null,
    durationMs: 3000,
  });
  assert.deepEqual(phase.stats, { wpm: 200, multiplier: "5×" });
  assert.equal(phase.stoppedAt, 3500);
  assert.equal(phase.landedAt, 4000);
  assert.deepEqual(state.landed, phase.take);
  assert.deepEqual(effects, []);
  assert.deepEqual(leftoversOf(state), []);
  // A new typing speed recomputes the numbers.
  const faster = run(state, [[4100, { type: "typing-wpm-changed", wpm: 100 }]]).state;
  assert.deepEqual((phaseOf(faster) as LandedPhase).stats, { wpm: 200, multiplier: "2×" });
});

test("the first take fixes the dictation language only when none was chosen", () => {
  const take = (configLanguage: string, detectedLanguage: string) =>
    run(run(signedIn({ configLanguage }), [[0, { type: "mic-probed", access: "granted" }]]).state, [
      [1000, { type: "take-started" }],
      [3000, { type: "take-complete", take: { text: "Hallo", detectedLanguage } }],
    ]);
  assert.deepEqual(take("auto", "de").effects, [{ type: "set-language", code: "de" }]);
  assert.deepEqual(take("fr", "de").effects, []);
  assert.deepEqual(take("auto", "auto").effects, []);
  assert.deepEqual(take("auto", "xx").effects, []);
  // A second take does not change it again.
  const again = run(take("auto", "de").state, [
    [5000, { type: "take-started" }],
    [7000, { type: "take-complete", take: { text: "Bonjour", detectedLanguage: "fr" } }],
  ]);
  assert.deepEqual(again.effects, []);
});

test("speaking statistics need a long enough take and a ratio above one", () => {
  const cases: [number, number, number | null, ReturnType<typeof speakingStats>][] = [
    [10, 3000, 40, { wpm: 200, multiplier: "5×" }],
    [10, 3000, null, { wpm: 200, multiplier: "5×" }],
    [10, 480, 40, null],
    [10, 481, 40, { wpm: 1247, multiplier: "31.2×" }],
    [0, 3000, 40, null],
    [2, 3000, 40, { wpm: 40, multiplier: null }],
    [2, 2900, 40, { wpm: 41, multiplier: null }],
    [10, 3000, 5, { wpm: 200, multiplier: "20×" }],
    [10, 3000, 900, { wpm: 200, multiplier: null }],
  ];
  for (const [words, ms, typing, expected] of cases) assert.deepEqual(speakingStats(words, ms, typing), expected, `${words} in ${ms}`);
});

test("a landed take is revealed after the polish, then its numbers", () => {
  const phase: LandedPhase = {
    kind: "landed",
    take: { text: "Hi there.", original: "hi there", aiMode: "autoformat", detectedLanguage: null, durationMs: 900 },
    stats: null,
    stoppedAt: 1000,
    landedAt: 1100,
  };
  const stages = [1100, 1699, 1700, 3099, 3100].map((now) => revealStage(phase, now));
  assert.deepEqual(stages, ["polish", "polish", "diff", "diff", "numbers"]);
  const plain = { ...phase, take: { ...phase.take, aiMode: null } };
  assert.equal(revealStage(plain, 1700), "clean");
  const late = { ...phase, landedAt: 5000 };
  assert.equal(revealStage(late, 4999), "polish");
  assert.equal(revealStage(late, 5000), "diff");

  const state = (now: number): FirstRunState => ({ ...signedIn(), screen: { id: "dictate", phase }, now });
  assert.deepEqual([1100, 1700, 3100].map((now) => nextViewChange(state(now))), [1700, 3100, null]);
});

test("the hotkey suggestions open after 15 s in ready, and the film holds them back", () => {
  const ready = run(signedIn(), [[1000, { type: "mic-probed", access: "granted" }]]).state;
  const chips = (s: FirstRunState) => (phaseOf(s) as { chipsOpen: boolean }).chipsOpen;
  assert.equal(chips(run(ready, [[0, { type: "tick", now: 15999 }]]).state), false);
  assert.equal(chips(run(ready, [[0, { type: "tick", now: 16000 }]]).state), true);
  const watching = run(ready, [[2000, click("watch-demo")]]).state;
  assert.equal(watching.demoOpen, true);
  assert.equal(chips(run(watching, [[0, { type: "tick", now: 20000 }]]).state), false);
  // Closing the film restarts the wait.
  const closed = run(watching, [[20000, click("close-demo")]]).state;
  assert.equal(closed.demoOpen, false);
  assert.equal(chips(run(closed, [[0, { type: "tick", now: 34999 }]]).state), false);
  assert.equal(chips(run(closed, [[0, { type: "tick", now: 35000 }]]).state), true);
  // A take closes the film; without a playable film there is none to open.
  assert.equal(run(watching, [[2500, { type: "take-started" }]]).state.demoOpen, false);
  assert.equal(run(run(signedIn({ film: null }), [[0, { type: "mic-probed", access: "granted" }]]).state, [[1, click("watch-demo")]]).state.demoOpen, false);
});

test("picking a hotkey, the recording mode and the key caps", () => {
  const ready = run(signedIn(), [[0, { type: "mic-probed", access: "granted" }]]).state;
  assert.deepEqual(run(ready, [[1, { type: "pick-hotkey", hotkey: "CommandOrControl+Alt+Space" }]]).effects, [
    { type: "apply-hotkey", hotkey: "CommandOrControl+Alt+Space" },
  ]);
  assert.deepEqual(run(ready, [[1, { type: "pick-hotkey", hotkey: "Ctrl+Space" }]]).effects, [], "the current one does nothing");
  const toggled = run(ready, [[1, click("toggle-mode")]]);
  assert.equal(toggled.state.env.holdToTalk, false);
  assert.deepEqual(toggled.effects, [{ type: "set-mode", holdToTalk: false }]);
  const listening = run(ready, [[1, { type: "take-started" }]]).state;
  assert.deepEqual(run(listening, [[2, click("toggle-mode")]]).effects, []);
  assert.deepEqual(run(listening, [[2, click("caps")]]).effects, [{ type: "toggle-recording" }]);
  assert.deepEqual(run(listening, [[2, { type: "pick-hotkey", hotkey: "F9" }]]).effects, []);
  const labelled = run(ready, [[1, { type: "hotkey-changed", hotkey: "F9", label: "F9" }]]).state.env;
  assert.deepEqual([labelled.hotkey, labelled.hotkeyLabel], ["F9", "F9"]);
});

test("the steps follow each other, with the heard-from and keyboard steps only when wanted", () => {
  const landed = (over: Partial<FirstRunEnv>) =>
    run(signedIn(over), [
      [0, { type: "mic-probed", access: "granted" }],
      [1000, { type: "take-started" }],
      [3000, { type: "take-complete", take: { text: "hello" } }],
    ]).state;
  const screens = (start: FirstRunState, clicks: string[]) => {
    const ids: string[] = [];
    let state = start;
    let effects: FirstRunEffect[] = [];
    for (const button of clicks) {
      [state, effects] = reduceFirstRun({ ...state, now: 9000 }, click(button));
      ids.push(effects.some((e) => e.type === "exit") ? "exit" : state.screen.id);
    }
    return ids;
  };
  assert.deepEqual(screens(landed({}), ["continue", "continue"]), ["speed", "exit"]);
  assert.deepEqual(screens(landed({ askSource: true }), ["continue", "skip", "skip"]), ["speed", "source", "exit"]);
  assert.deepEqual(screens(landed({ askSource: true, needsKeyboardGrant: true }), ["continue", "skip", "skip", "skip"]), [
    "speed",
    "source",
    "everywhere",
    "exit",
  ]);
  // "Continue" waits for a landed take; "Skip this step" does not.
  assert.deepEqual(screens(signedIn(), ["continue", "skip"]), ["dictate", "speed"]);
  // A step can join while the flow runs: the answer of the heard-from question.
  const speed = run(landed({}), [[9000, click("continue")], [9100, { type: "source-status", ask: true }]]).state;
  assert.deepEqual(screens(speed, ["skip"]), ["source"]);
});

test("the last step's exit carries the leftovers, and later leaves at once", () => {
  const cases: { name: string; start: FirstRunState; inputs: [number, FirstRunInput][]; leftovers: string[] }[] = [
    { name: "later before a take", start: signedIn(), inputs: [[1, click("later")]], leftovers: ["dictate"] },
    {
      name: "later while the microphone blocks",
      start: signedIn(),
      inputs: [[1, { type: "mic-probed", access: "denied" }], [2, click("later")]],
      leftovers: ["mic", "dictate"],
    },
    { name: "later on sign-in", start: initialFirstRunState(env(), [], 0)[0], inputs: [[1, click("later")]], leftovers: ["dictate"] },
    { name: "skipping to the end", start: signedIn(), inputs: [[1, click("skip")], [2, click("skip")]], leftovers: ["dictate"] },
  ];
  for (const c of cases) {
    const { effects } = run(c.start, c.inputs);
    assert.deepEqual(effects, [{ type: "exit", leftovers: c.leftovers }], c.name);
  }
  const landed = run(signedIn(), [
    [0, { type: "mic-probed", access: "granted" }],
    [1000, { type: "take-started" }],
    [3000, { type: "take-complete", take: { text: "hello" } }],
    [9000, click("add-languages")],
  ]);
  assert.deepEqual(landed.effects, [
    { type: "exit", leftovers: [] },
    { type: "open", what: "settings-languages" },
  ]);
});

test("the heard-from answers: picked, asked with a detail, skipped", () => {
  const source = run(signedIn({ askSource: true }), [[1, click("skip")], [2, click("skip")]]).state;
  assert.equal(source.screen.id, "source");
  const picked = run(source, [[10, { type: "pick-source", source: "reddit" }]]);
  assert.deepEqual(picked.state.screen, { id: "source", phase: { kind: "thanks", picked: "reddit", since: 10 } });
  assert.deepEqual(picked.effects, [{ type: "save-source", source: "reddit" }]);
  assert.deepEqual(nextViewChange(picked.state), 710);
  assert.equal(run(picked.state, [[0, { type: "tick", now: 709 }]]).state.screen.id, "source");
  assert.deepEqual(run(picked.state, [[0, { type: "tick", now: 710 }]]).effects, [{ type: "exit", leftovers: ["dictate"] }]);

  const cases: [string[], string, FirstRunEffect[]][] = [
    [["other"], "", [{ type: "save-source", source: "other" }]],
    [["other"], "   ", [{ type: "save-source", source: "other" }]],
    [["other_ai", "other"], " a podcast ", [{ type: "save-source", source: "other", detail: "a podcast" }]],
    [["other"], "x".repeat(3), [{ type: "save-source", source: "other", detail: "xxx" }]],
  ];
  for (const [picks, detail, saved] of cases) {
    const asked = run(source, picks.map((id, i) => [20 + i, { type: "pick-source", source: id }] as [number, FirstRunInput])).state;
    assert.equal((asked.screen as { phase: { asking: string } }).phase.asking, picks[picks.length - 1]);
    const { effects } = run(asked, [[30, { type: "submit-source", detail }]]);
    assert.deepEqual(effects, [...saved, { type: "exit", leftovers: ["dictate"] }], picks.join());
  }
  assert.deepEqual(run(source, [[30, { type: "submit-source", detail: "x" }]]).effects, [], "nothing asked, nothing sent");
  assert.deepEqual(run(source, [[30, click("skip")]]).effects, [
    { type: "save-source", source: "skipped" },
    { type: "exit", leftovers: ["dictate"] },
  ]);
});

test("keyboard control: asked, refused, granted", () => {
  const everywhere = run(signedIn({ needsKeyboardGrant: true }), [[1, click("skip")], [2, click("skip")]]).state;
  assert.deepEqual(everywhere.screen, { id: "everywhere", phase: { kind: "ask" } });
  const waiting = run(everywhere, [[5, click("allow-ax")]]);
  assert.deepEqual(waiting.state.screen, { id: "everywhere", phase: { kind: "waiting", lastCheckAt: 5 } });
  assert.deepEqual(waiting.effects, [{ type: "request-keyboard-control" }]);
  assert.deepEqual(run(waiting.state, [[6, { type: "keyboard-control", granted: false }]]).state.screen, everywhere.screen);
  const granted = run(waiting.state, [[6, { type: "keyboard-control", granted: true }]]).state;
  assert.deepEqual(run(granted, [[7, click("finish")]]).effects, [{ type: "exit", leftovers: ["dictate"] }]);
  assert.deepEqual(run(everywhere, [[7, click("finish")]]).effects, [], "finish waits for the grant");
});

test("a sign-in asked for elsewhere brings the sign-in step back, from any step", () => {
  const speed = run(signedIn(), [[1, click("skip")]]).state;
  const { state, effects } = run(speed, [[2, { type: "otp-requested-by-main" }]]);
  assert.deepEqual(state.screen, { id: "signin", hotkeyPressedEarly: true });
  assert.equal(state.env.authenticated, false);
  assert.deepEqual(effects, [{ type: "focus-signin" }]);
  const back = run(state, [[3, { type: "signed-in" }]]).state;
  assert.deepEqual(back.screen, { id: "dictate", phase: { kind: "arming", since: 3 } });
});

test("the platform's answer on Wayland asks for the Wayland check on the dictation step only", () => {
  const wayland: FirstRunInput = { type: "platform", isWayland: true, needsKeyboardGrant: true };
  assert.deepEqual(run(signedIn(), [[1, wayland]]).effects, [{ type: "wayland-status" }]);
  assert.deepEqual(run(initialFirstRunState(env(), [], 0)[0], [[1, wayland]]).effects, []);
  const blocked = run(signedIn(), [[1, { type: "mic-probed", access: "granted" }], [2, { type: "wayland-status", ready: false }]]).state;
  assert.deepEqual(run(blocked, [[3, click("wayland-setup")]]).effects, [{ type: "wayland-setup" }]);
});

test("stored leftovers are read tolerantly, and a replay never adds any", () => {
  const cases: [string | null, string[]][] = [
    [null, []],
    ["not json", []],
    ['{"mic":1}', []],
    ['["words", "dictate", "mic", 7, "x"]', ["dictate", "mic"]],
    ['["everywhere", "mic", "mic"]', ["everywhere", "mic"]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseLeftovers(text), expected, String(text));
  assert.deepEqual(leftoversToStore(["dictate"], true, []), []);
  assert.deepEqual(leftoversToStore(["mic", "dictate"], true, ["dictate", "everywhere"]), ["dictate"]);
  assert.deepEqual(leftoversToStore(["mic", "dictate"], false, []), ["mic", "dictate"]);
});

test("the resume banner's text", () => {
  const cases: [string[], boolean, boolean, string | null][] = [
    [[], true, false, null],
    [["dictate"], true, true, null],
    [["dictate"], true, false, "Finish setting up: say your first sentence"],
    [["dictate"], false, false, "Sign in to finish setting up"],
    [["dictate", "mic"], true, false, "Finish setting up: Orvane can't hear you yet"],
    [["everywhere"], true, false, "Finish setting up: dictation works only in this window so far"],
  ];
  for (const [names, signedIn, running, text] of cases)
    assert.equal(resumeBannerText(names as never, signedIn, running), text, names.join());
});
