// The first-run stage's logic: one pure reducer from a state and an input to
// the next state and the effects the flow carries out. No clock, no commands,
// no document: every answer and tick comes back in as another input.
import { LANGUAGE_NAMES } from "../settings/language-names";
import { sameHotkey } from "../settings/hotkey-rules";

export type StepId = "signin" | "dictate" | "speed" | "source" | "everywhere";
export type FilmFormat = "webm" | "mp4";
export type LeftoverName = "mic" | "dictate" | "everywhere";

export interface FirstRunEnv {
  isWayland: boolean;
  needsKeyboardGrant: boolean;
  hotkey: string;
  hotkeyLabel: string;
  holdToTalk: boolean;
  typingWpm: number | null;
  configLanguage: string;
  micName: string | null;
  authenticated: boolean;
  askSource: boolean;
  hotkeyUnavailable: string | null;
  hotkeyClash: string | null;
  film: FilmFormat | null;
}

export type Blocker = { kind: "mic-denied"; access: string } | { kind: "wayland" };
export type RetryReason = "too-quick" | "silent" | "unreachable" | "failed";

export interface Take {
  text: string;
  original: string;
  aiMode: string | null;
  detectedLanguage: string | null;
  durationMs: number;
}

export interface SpeakingStats {
  wpm: number;
  multiplier: string | null;
}

export type DictatePhase =
  | { kind: "arming"; since: number }
  | { kind: "ready"; since: number; chipsOpen: boolean }
  | { kind: "blocked"; blockers: Blocker[]; lastProbeAt: number }
  | { kind: "listening"; startedAt: number }
  | { kind: "polishing"; startedAt: number; stoppedAt: number }
  | { kind: "landed"; take: Take; stats: SpeakingStats | null; stoppedAt: number; landedAt: number }
  | { kind: "retry"; reason: RetryReason };
export type LandedPhase = Extract<DictatePhase, { kind: "landed" }>;

export type SourcePhase = { kind: "choosing"; asking: string | null } | { kind: "thanks"; picked: string; since: number };
export type KeyboardPhase = { kind: "ask" } | { kind: "waiting"; lastCheckAt: number } | { kind: "granted" };

export type Screen =
  | { id: "signin"; hotkeyPressedEarly: boolean }
  | { id: "dictate"; phase: DictatePhase }
  | { id: "speed" }
  | { id: "source"; phase: SourcePhase }
  | { id: "everywhere"; phase: KeyboardPhase };

export interface FirstRunState {
  env: FirstRunEnv;
  screen: Screen;
  landed: Take | null;
  demoOpen: boolean;
  now: number;
}

export interface TakeEvent {
  text: string;
  original?: string | null;
  aiMode?: string | null;
  detectedLanguage?: string | null;
}

export type TakeOutcome = "landed" | "silent" | "unreachable" | "failed" | "cancelled";

export type FirstRunInput =
  | { type: "signed-in" }
  | { type: "otp-requested-by-main" }
  | { type: "mic-probed"; access: string }
  | { type: "wayland-status"; ready: boolean }
  | { type: "take-started" }
  | { type: "audio-stopped" }
  | { type: "take-complete"; take: TakeEvent }
  | { type: "take-stopped"; outcome: TakeOutcome }
  | { type: "hotkey-changed"; hotkey: string; label: string }
  | { type: "typing-wpm-changed"; wpm: number | null }
  | { type: "platform"; isWayland: boolean; needsKeyboardGrant: boolean }
  | { type: "pick-hotkey"; hotkey: string }
  | { type: "keyboard-control"; granted: boolean }
  | { type: "source-status"; ask: boolean }
  | { type: "pick-source"; source: string }
  | { type: "submit-source"; detail: string }
  | { type: "hotkey-unavailable"; message: string | null }
  | { type: "hotkey-clash"; clash: string | null }
  | { type: "tick"; now: number }
  | { type: "click"; button: string };

export type FirstRunEffect =
  | { type: "probe-mic" }
  | { type: "wayland-status" }
  | { type: "wayland-setup" }
  | { type: "allow-hotkey-prompt" }
  | { type: "request-keyboard-control" }
  | { type: "apply-hotkey"; hotkey: string }
  | { type: "set-mode"; holdToTalk: boolean }
  | { type: "set-language"; code: string }
  | { type: "toggle-recording" }
  | { type: "focus-signin" }
  | { type: "fetch-source-ask" }
  | { type: "save-source"; source: string; detail?: string }
  | { type: "open"; what: "typing-test" | "settings-languages" }
  | { type: "exit"; leftovers: LeftoverName[] };

export type Reduced = [FirstRunState, FirstRunEffect[]];

export const FIRST_RUN_TIMING = {
  chipsAfterMs: 15_000,
  toggleHintAfterMs: 25_000,
  shortestPolishMs: 700,
  revealMs: 1_400,
  micRecheckMs: 1_500,
  tooQuickMs: 600,
  polishGiveUpMs: 20_000,
  thanksMs: 700,
  shortestStatsMs: 480,
} as const;

export interface SourceOption {
  id: string;
  label: string;
  prompt?: string;
}

export const SOURCE_GROUPS: readonly { label: string; options: readonly SourceOption[] }[] = [
  {
    label: "Search and social",
    options: [
      { id: "google", label: "Google" },
      { id: "bing", label: "Bing" },
      { id: "reddit", label: "Reddit" },
      { id: "youtube", label: "YouTube" },
    ],
  },
  {
    label: "AI assistant",
    options: [
      { id: "chatgpt", label: "ChatGPT" },
      { id: "claude", label: "Claude" },
      { id: "gemini", label: "Gemini" },
      { id: "other_ai", label: "Another AI", prompt: "Which one? (optional)" },
    ],
  },
  {
    label: "Somewhere else",
    options: [
      { id: "x", label: "X / Twitter" },
      { id: "friend", label: "Someone I know" },
      { id: "article", label: "Article or blog" },
      { id: "other", label: "Other", prompt: "Where? (optional)" },
    ],
  },
];
export const SKIPPED_SOURCE = "skipped";

export const sourceOption = (id: string | null): SourceOption | null =>
  SOURCE_GROUPS.flatMap((group) => group.options).find((option) => option.id === id) ?? null;

const LISTED_LANGUAGES = new Map(LANGUAGE_NAMES.filter(([code]) => code !== "auto").map(([code, name]) => [code, name]));
// The English name of a listed language other than "auto", else null.
export const listedLanguageName = (code: string | null | undefined): string | null =>
  (code && LISTED_LANGUAGES.get(code)) || null;

export function firstRunSteps(env: FirstRunEnv): StepId[] {
  const steps: StepId[] = ["signin", "dictate", "speed"];
  if (env.askSource) steps.push("source");
  if (env.needsKeyboardGrant) steps.push("everywhere");
  return steps;
}

export const wordCount = (text: string): number => {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
};

// The saved typing speed, rounded and clamped, or the average typist's.
export const typingSpeed = (wpm: number | null): number =>
  wpm === null || !Number.isFinite(wpm) ? 40 : Math.min(200, Math.max(10, Math.round(wpm)));

export function speakingStats(words: number, durationMs: number, typingWpm: number | null): SpeakingStats | null {
  if (!(durationMs > FIRST_RUN_TIMING.shortestStatsMs)) return null;
  const wpm = Math.round(words / (durationMs / 60_000));
  if (!Number.isFinite(wpm) || wpm <= 0) return null;
  const ratio = Math.round((wpm / typingSpeed(typingWpm)) * 10) / 10;
  return { wpm, multiplier: ratio > 1 ? `${ratio}×` : null };
}

export const takeStats = (take: Take, typingWpm: number | null): SpeakingStats | null =>
  speakingStats(wordCount(take.text), take.durationMs, typingWpm);

export const isFormatted = (take: Take): boolean =>
  take.aiMode === "autoformat" && take.original.trim() !== "" && take.original.trim() !== take.text;

export type RevealStage = "polish" | "diff" | "clean" | "numbers";

const revealStart = (phase: LandedPhase): number =>
  Math.max(phase.landedAt, phase.stoppedAt + FIRST_RUN_TIMING.shortestPolishMs);

export function revealStage(phase: LandedPhase, now: number): RevealStage {
  const start = revealStart(phase);
  if (now < start) return "polish";
  if (now < start + FIRST_RUN_TIMING.revealMs) return isFormatted(phase.take) ? "diff" : "clean";
  return "numbers";
}

export function nextViewChange(state: FirstRunState): number | null {
  const { screen, now } = state;
  if (screen.id === "source" && screen.phase.kind === "thanks") {
    const at = screen.phase.since + FIRST_RUN_TIMING.thanksMs;
    return at > now ? at : null;
  }
  if (screen.id === "dictate" && screen.phase.kind === "landed") {
    const start = revealStart(screen.phase);
    for (const at of [start, start + FIRST_RUN_TIMING.revealMs]) if (at > now) return at;
  }
  return null;
}

export function leftoversOf(state: FirstRunState): LeftoverName[] {
  const out: LeftoverName[] = [];
  const { screen } = state;
  if (screen.id === "dictate" && screen.phase.kind === "blocked" && screen.phase.blockers.some((b) => b.kind === "mic-denied"))
    out.push("mic");
  if (!state.landed) out.push("dictate");
  return out;
}

// --- Building blocks of the rules ----------------------------------------------

const same = (state: FirstRunState): Reduced => [state, []];
const withEnv = (state: FirstRunState, env: Partial<FirstRunEnv>): FirstRunState => ({ ...state, env: { ...state.env, ...env } });
const withPhase = (state: FirstRunState, phase: DictatePhase): FirstRunState => ({ ...state, screen: { id: "dictate", phase } });
const readyPhase = (now: number): DictatePhase => ({ kind: "ready", since: now, chipsOpen: false });

function enterStep(state: FirstRunState, step: StepId): Reduced {
  const base = { ...state, demoOpen: false };
  switch (step) {
    case "signin":
      return [{ ...base, screen: { id: "signin", hotkeyPressedEarly: false } }, []];
    case "dictate":
      return [
        { ...base, screen: { id: "dictate", phase: { kind: "arming", since: state.now } } },
        [{ type: "probe-mic" }, { type: "wayland-status" }, { type: "allow-hotkey-prompt" }],
      ];
    case "speed":
      return [{ ...base, screen: { id: "speed" } }, []];
    case "source":
      return [{ ...base, screen: { id: "source", phase: { kind: "choosing", asking: null } } }, []];
    case "everywhere":
      return [{ ...base, screen: { id: "everywhere", phase: { kind: "ask" } } }, []];
  }
}

const exitNow = (state: FirstRunState, before: FirstRunEffect[] = []): Reduced => [
  state,
  [...before, { type: "exit", leftovers: leftoversOf(state) }],
];

// The next step of the list as it is now; past the last one the flow ends.
// A rule's own effect (a heard-from answer) goes first either way.
function advance(state: FirstRunState, before: FirstRunEffect[] = []): Reduced {
  const steps = firstRunSteps(state.env);
  const at = steps.indexOf(state.screen.id);
  if (at < 0 || at === steps.length - 1) return exitNow(state, before);
  const [next, effects] = enterStep(state, steps[at + 1]);
  return [next, [...before, ...effects]];
}

const BLOCKER_ORDER: Blocker["kind"][] = ["mic-denied", "wayland"];

function addBlocker(state: FirstRunState, phase: DictatePhase, blocker: Blocker): FirstRunState {
  const present = phase.kind === "blocked" ? phase.blockers.filter((b) => b.kind !== blocker.kind) : [];
  const blockers = [...present, blocker].sort((a, b) => BLOCKER_ORDER.indexOf(a.kind) - BLOCKER_ORDER.indexOf(b.kind));
  return withPhase(state, { kind: "blocked", blockers, lastProbeAt: phase.kind === "blocked" ? phase.lastProbeAt : state.now });
}

function removeBlocker(state: FirstRunState, phase: DictatePhase, kind: Blocker["kind"]): FirstRunState {
  if (phase.kind !== "blocked") return state;
  const blockers = phase.blockers.filter((b) => b.kind !== kind);
  if (blockers.length === phase.blockers.length) return state;
  return withPhase(state, blockers.length ? { ...phase, blockers } : readyPhase(state.now));
}

// --- The reducer -----------------------------------------------------------------

export function initialFirstRunState(env: FirstRunEnv, _storedLeftovers: readonly string[], now: number): Reduced {
  const start: FirstRunState = { env, screen: { id: "signin", hotkeyPressedEarly: false }, landed: null, demoOpen: false, now };
  if (!env.authenticated) return enterStep(start, "signin");
  const [state, effects] = enterStep(start, "dictate");
  return [state, [...effects, { type: "fetch-source-ask" }]];
}

export function reduceFirstRun(input: FirstRunState, event: FirstRunInput): Reduced {
  const state = event.type === "tick" ? { ...input, now: event.now } : input;
  const { screen } = state;
  const phase = screen.id === "dictate" ? screen.phase : null;
  switch (event.type) {
    case "signed-in": {
      if (screen.id !== "signin") return same(state);
      const [next, effects] = enterStep(withEnv(state, { authenticated: true }), "dictate");
      return [next, [...effects, { type: "fetch-source-ask" }]];
    }
    case "otp-requested-by-main":
      return [
        { ...withEnv(state, { authenticated: false }), screen: { id: "signin", hotkeyPressedEarly: true }, demoOpen: false },
        [{ type: "focus-signin" }],
      ];
    case "mic-probed": {
      if (!phase) return same(state);
      if (event.access !== "granted") {
        if (phase.kind === "listening" || phase.kind === "polishing") return same(state);
        return same(addBlocker(state, phase, { kind: "mic-denied", access: event.access }));
      }
      if (phase.kind === "arming") return same(withPhase(state, readyPhase(state.now)));
      return same(removeBlocker(state, phase, "mic-denied"));
    }
    case "wayland-status": {
      if (!phase) return same(state);
      if (event.ready) return same(removeBlocker(state, phase, "wayland"));
      if (phase.kind === "arming" || phase.kind === "ready" || phase.kind === "blocked")
        return same(addBlocker(state, phase, { kind: "wayland" }));
      return same(state);
    }
    case "take-started":
      if (!phase || !["arming", "ready", "retry", "landed"].includes(phase.kind)) return same(state);
      return same({ ...withPhase(state, { kind: "listening", startedAt: state.now }), demoOpen: false });
    case "audio-stopped":
      if (phase?.kind !== "listening") return same(state);
      return same(withPhase(state, { kind: "polishing", startedAt: phase.startedAt, stoppedAt: state.now }));
    case "take-complete":
      return takeComplete(state, phase, event.take);
    case "take-stopped": {
      if (phase?.kind !== "listening" && phase?.kind !== "polishing") return same(state);
      if (event.outcome === "landed") return same(state);
      if (event.outcome === "cancelled") return same(withPhase(state, readyPhase(state.now)));
      const reason: RetryReason =
        state.now - phase.startedAt < FIRST_RUN_TIMING.tooQuickMs
          ? "too-quick"
          : event.outcome === "silent" || event.outcome === "unreachable"
            ? event.outcome
            : "failed";
      return same(withPhase(state, { kind: "retry", reason }));
    }
    case "hotkey-changed":
      return same(withEnv(state, { hotkey: event.hotkey, hotkeyLabel: event.label }));
    case "typing-wpm-changed": {
      const next = withEnv(state, { typingWpm: event.wpm });
      if (phase?.kind !== "landed") return same(next);
      return same(withPhase(next, { ...phase, stats: takeStats(phase.take, event.wpm) }));
    }
    case "platform": {
      const next = withEnv(state, { isWayland: event.isWayland, needsKeyboardGrant: event.needsKeyboardGrant });
      return [next, event.isWayland && phase ? [{ type: "wayland-status" }] : []];
    }
    case "pick-hotkey":
      if ((phase?.kind !== "ready" && phase?.kind !== "blocked") || sameHotkey(event.hotkey, state.env.hotkey)) return same(state);
      return [state, [{ type: "apply-hotkey", hotkey: event.hotkey }]];
    case "keyboard-control":
      if (screen.id !== "everywhere" || screen.phase.kind !== "waiting") return same(state);
      return same({ ...state, screen: { id: "everywhere", phase: event.granted ? { kind: "granted" } : { kind: "ask" } } });
    case "source-status":
      return same(withEnv(state, { askSource: event.ask }));
    case "pick-source": {
      if (screen.id !== "source" || screen.phase.kind !== "choosing") return same(state);
      const option = sourceOption(event.source);
      if (!option) return same(state);
      if (option.prompt) return same({ ...state, screen: { id: "source", phase: { kind: "choosing", asking: option.id } } });
      return [
        { ...state, screen: { id: "source", phase: { kind: "thanks", picked: option.id, since: state.now } } },
        [{ type: "save-source", source: option.id }],
      ];
    }
    case "submit-source": {
      if (screen.id !== "source" || screen.phase.kind !== "choosing" || !screen.phase.asking) return same(state);
      const detail = event.detail.trim();
      return advance(state, [{ type: "save-source", source: screen.phase.asking, ...(detail ? { detail } : {}) }]);
    }
    case "hotkey-unavailable":
      return same(withEnv(state, { hotkeyUnavailable: event.message || null }));
    case "hotkey-clash":
      return same(withEnv(state, { hotkeyClash: event.clash || null }));
    case "tick":
      return tick(state);
    case "click":
      return click(state, event.button);
  }
}

function takeComplete(state: FirstRunState, phase: DictatePhase | null, event: TakeEvent): Reduced {
  if (phase?.kind !== "listening" && phase?.kind !== "polishing") return same(state);
  const text = typeof event.text === "string" ? event.text.trim() : "";
  if (!text) return same(state);
  const take: Take = {
    text,
    original: typeof event.original === "string" ? event.original : text,
    aiMode: typeof event.aiMode === "string" ? event.aiMode : null,
    detectedLanguage: typeof event.detectedLanguage === "string" ? event.detectedLanguage : null,
    durationMs: state.now - phase.startedAt,
  };
  const landedPhase: LandedPhase = {
    kind: "landed",
    take,
    stats: takeStats(take, state.env.typingWpm),
    stoppedAt: phase.kind === "polishing" ? phase.stoppedAt : state.now,
    landedAt: state.now,
  };
  let next: FirstRunState = { ...withPhase(state, landedPhase), landed: take };
  const effects: FirstRunEffect[] = [];
  if (state.env.configLanguage === "auto" && listedLanguageName(take.detectedLanguage)) {
    // The first dictation fixes the language; the copy follows so a later take does not change it again.
    effects.push({ type: "set-language", code: take.detectedLanguage as string });
    next = withEnv(next, { configLanguage: take.detectedLanguage as string });
  }
  return [next, effects];
}

function tick(state: FirstRunState): Reduced {
  const { screen, now } = state;
  if (screen.id === "source" && screen.phase.kind === "thanks")
    return now - screen.phase.since >= FIRST_RUN_TIMING.thanksMs ? advance(state) : same(state);
  if (screen.id !== "dictate") return same(state);
  const phase = screen.phase;
  if (phase.kind === "ready" && !phase.chipsOpen && !state.demoOpen && now - phase.since >= FIRST_RUN_TIMING.chipsAfterMs)
    return same(withPhase(state, { ...phase, chipsOpen: true }));
  if (
    phase.kind === "blocked" &&
    phase.blockers.some((b) => b.kind === "mic-denied") &&
    now - phase.lastProbeAt >= FIRST_RUN_TIMING.micRecheckMs
  )
    return [withPhase(state, { ...phase, lastProbeAt: now }), [{ type: "probe-mic" }]];
  if (phase.kind === "polishing" && now - phase.stoppedAt >= FIRST_RUN_TIMING.polishGiveUpMs)
    return same(withPhase(state, { kind: "retry", reason: "failed" }));
  return same(state);
}

function click(state: FirstRunState, button: string): Reduced {
  const { screen } = state;
  if (button === "later") return exitNow(state);
  if (button === "close-demo") {
    let next = state.demoOpen ? { ...state, demoOpen: false } : state;
    if (screen.id === "dictate" && screen.phase.kind === "ready") next = withPhase(next, { ...screen.phase, since: state.now });
    return same(next);
  }
  switch (screen.id) {
    case "dictate":
      return dictateClick(state, screen.phase, button);
    case "speed":
      if (button === "test-speed") return [state, [{ type: "open", what: "typing-test" }]];
      return button === "skip" || button === "continue" || button === "finish" ? advance(state) : same(state);
    case "source":
      if (button === "skip" && screen.phase.kind === "choosing") return advance(state, [{ type: "save-source", source: SKIPPED_SOURCE }]);
      return same(state);
    case "everywhere":
      if (button === "allow-ax" && screen.phase.kind === "ask")
        return [
          { ...state, screen: { id: "everywhere", phase: { kind: "waiting", lastCheckAt: state.now } } },
          [{ type: "request-keyboard-control" }],
        ];
      if ((button === "finish" || button === "continue") && screen.phase.kind === "granted") return advance(state);
      return button === "skip" ? advance(state) : same(state);
    case "signin":
      return same(state);
  }
}

function dictateClick(state: FirstRunState, phase: DictatePhase, button: string): Reduced {
  switch (button) {
    case "caps":
      return [state, [{ type: "toggle-recording" }]];
    case "watch-demo":
      if ((phase.kind !== "arming" && phase.kind !== "ready") || state.demoOpen || !state.env.film) return same(state);
      return same({ ...state, demoOpen: true });
    case "toggle-mode": {
      if (phase.kind === "listening") return same(state);
      const holdToTalk = !state.env.holdToTalk;
      return [withEnv(state, { holdToTalk }), [{ type: "set-mode", holdToTalk }]];
    }
    case "check-mic":
      return phase.kind === "blocked" ? [state, [{ type: "probe-mic" }]] : same(state);
    case "wayland-setup":
      return phase.kind === "blocked" ? [state, [{ type: "wayland-setup" }]] : same(state);
    case "skip":
      return advance(state);
    case "continue":
      return phase.kind === "landed" ? advance(state) : same(state);
    case "add-languages": {
      if (phase.kind !== "landed") return same(state);
      const [next, effects] = exitNow(state);
      return [next, [...effects, { type: "open", what: "settings-languages" }]];
    }
    default:
      return same(state);
  }
}
