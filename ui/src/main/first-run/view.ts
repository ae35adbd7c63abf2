// Every text of the first-run stage, as a pure function of its state.
import { hotkeyClashPromptText } from "../settings/hotkey-rules";
import {
  FIRST_RUN_TIMING,
  firstRunSteps,
  listedLanguageName,
  revealStage,
  sourceOption,
  takeStats,
  typingSpeed,
  type FirstRunState,
  type RevealStage,
  type SpeakingStats,
  type StepId,
} from "./state";

export interface ViewButton {
  id: string;
  label: string;
}
export type Dot = "done" | "now" | "todo";

export interface FirstRunView {
  screen: StepId;
  progress: string;
  dots: Dot[];
  showLater: boolean;
  title: string[];
  sub: string | null;
  mode: { text: string; link: ViewButton } | null;
  hint: string | null;
  actions: ViewButton[];
  foot: ViewButton | null;
  nudge: string | null;
  demo: boolean;
  watch: boolean;
  waiting: boolean;
  placeholder: string | null;
  reveal: RevealStage | null;
  stats: SpeakingStats | null;
  speed: { wpm: string; caption: string } | null;
  language: { label: string; action: ViewButton } | null;
  perm: null;
  source: { picked: string | null; saved: boolean; placeholder: string | null } | null;
  tips: boolean;
}

export const FIRST_RUN_PLACEHOLDER = "“Hey Devez, running ten minutes late, start without me.”";
const DICTATE_TITLE = "Press your hotkey and say anything";
const SKIP: ViewButton = { id: "skip", label: "Skip this step" };
const CONTINUE: ViewButton = { id: "continue", label: "Continue" };
const FINISH: ViewButton = { id: "finish", label: "Start dictating" };
const ANYWHERE = "Same thing in any app. Press your hotkey wherever your cursor is.";
const ALLOW_SUB =
  "Allow keyboard control and your words land wherever your cursor is, in Slack, your browser or your editor.";
const ALLOW_SUB_LANDED =
  "Those words landed here because this is Orvane's own window. Allow keyboard control and they land wherever your cursor is, in Slack, your browser or your editor.";

const blank = (state: FirstRunState): FirstRunView => ({
  screen: state.screen.id,
  progress: "",
  dots: [],
  showLater: state.screen.id !== "signin",
  title: [],
  sub: null,
  mode: null,
  hint: null,
  actions: [],
  foot: null,
  nudge: null,
  demo: state.demoOpen,
  watch: false,
  waiting: false,
  placeholder: null,
  reveal: null,
  stats: null,
  speed: null,
  language: null,
  perm: null,
  source: null,
  tips: false,
});

function progressOf(state: FirstRunState): { progress: string; dots: Dot[] } {
  const steps = firstRunSteps({ ...state.env, askSource: state.screen.id === "signin" ? true : state.env.askSource });
  const n = steps.length;
  const k = Math.min(n, Math.max(1, steps.indexOf(state.screen.id) + 1));
  return {
    progress: `Setting up · ${k} of ${n}`,
    dots: steps.map((_, i) => (i < k - 1 ? "done" : i === k - 1 ? "now" : "todo")),
  };
}

// Whether a step follows the current one in the list as it is now.
const laterStepExists = (state: FirstRunState): boolean => {
  const steps = firstRunSteps(state.env);
  const at = steps.indexOf(state.screen.id);
  return at >= 0 && at < steps.length - 1;
};

const keyboardStepListed = (state: FirstRunState): boolean => firstRunSteps(state.env).includes("everywhere");

const modeLine = (state: FirstRunState): FirstRunView["mode"] =>
  state.env.holdToTalk
    ? { text: "Hold your hotkey while you speak, then let go.", link: { id: "toggle-mode", label: "Prefer press to toggle?" } }
    : { text: "Tap to start, tap again to stop.", link: { id: "toggle-mode", label: "Prefer hold to talk?" } };

function nudgeOf(state: FirstRunState, chipsOpen: boolean): string | null {
  const { hotkeyClash, hotkeyLabel } = state.env;
  if (hotkeyClash) return hotkeyClashPromptText(hotkeyClash, hotkeyLabel);
  return chipsOpen ? "Nothing happening? Click the keys above, or try another hotkey:" : null;
}

export function languageLine(state: FirstRunState, detected: string | null): string {
  const heard = listedLanguageName(detected);
  if (heard) return `We heard ${heard}`;
  const configured = listedLanguageName(state.env.configLanguage);
  if (configured) return `Dictating in ${configured}`;
  return "Detecting your language automatically";
}

function dictateView(state: FirstRunState, view: FirstRunView): FirstRunView {
  if (state.screen.id !== "dictate") return view;
  const phase = state.screen.phase;
  const hold = state.env.holdToTalk;
  switch (phase.kind) {
    case "arming":
    case "ready":
      return {
        ...view,
        title: [DICTATE_TITLE],
        sub: state.env.hotkeyUnavailable,
        mode: modeLine(state),
        watch: state.env.film !== null,
        placeholder: FIRST_RUN_PLACEHOLDER,
        foot: SKIP,
        nudge: phase.kind === "ready" ? nudgeOf(state, phase.chipsOpen) : null,
      };
    case "blocked": {
      const first = phase.blockers[0];
      return first.kind === "mic-denied"
        ? {
            ...view,
            title: ["Orvane can't hear you yet"],
            sub: "Turn on the microphone for Orvane in your system's microphone privacy settings, then come back and check again.",
            actions: [{ id: "check-mic", label: "Check again" }],
            foot: SKIP,
          }
        : {
            ...view,
            title: ["One-time Linux setup"],
            sub: "Setup asks for your password once, then lets Orvane detect the hotkey and type into apps on Wayland.",
            actions: [{ id: "wayland-setup", label: "Run Wayland setup" }],
            foot: SKIP,
          };
    }
    case "listening":
      return {
        ...view,
        title: [DICTATE_TITLE],
        mode: modeLine(state),
        watch: state.env.film !== null,
        waiting: true,
        hint:
          !hold && state.now - phase.startedAt >= FIRST_RUN_TIMING.toggleHintAfterMs
            ? "Still listening. Tap your hotkey again to finish."
            : null,
        placeholder: FIRST_RUN_PLACEHOLDER,
        foot: SKIP,
      };
    case "polishing":
      return { ...view, title: ["Got it"], sub: "Polishing…", placeholder: FIRST_RUN_PLACEHOLDER, foot: SKIP };
    case "landed": {
      const reveal = revealStage(phase, state.now);
      if (reveal === "polish") return { ...view, reveal, title: ["Got it"], sub: "Polishing…", placeholder: FIRST_RUN_PLACEHOLDER };
      if (reveal === "diff") return { ...view, reveal, title: ["Zazav Erivavode tidied it up"] };
      if (reveal === "clean") return { ...view, reveal, title: ["Clean take. Nothing to fix"] };
      const keyboardNext = keyboardStepListed(state);
      return {
        ...view,
        reveal,
        title: ["That's it. You just typed with your voice"],
        actions: [CONTINUE],
        sub: keyboardNext ? null : ANYWHERE,
        hint: keyboardNext ? "Press your hotkey again to try another." : null,
        stats: phase.stats,
        language: { label: languageLine(state, phase.take.detectedLanguage), action: { id: "add-languages", label: "Add languages" } },
      };
    }
    case "retry": {
      const texts: Record<typeof phase.reason, [string, string]> = {
        "too-quick": [
          "That was quick",
          hold ? "Hold your hotkey down while you talk, then let go." : "Tap your hotkey once, talk, then tap again when you're done.",
        ],
        silent: [
          "We didn't hear anything",
          `Check ${state.env.micName ?? "your microphone"} is on and not muted, then press your hotkey to try again.`,
        ],
        unreachable: ["Can't reach Orvane right now", "Check your internet connection, then press your hotkey to try again."],
        failed: ["That one didn't come through", "Press your hotkey to try again."],
      };
      const [title, sub] = texts[phase.reason];
      return { ...view, title: [title], sub, placeholder: FIRST_RUN_PLACEHOLDER, foot: SKIP };
    }
  }
}

function speedView(state: FirstRunState, view: FirstRunView): FirstRunView {
  const saved = state.env.typingWpm;
  if (saved === null)
    return {
      ...view,
      title: ["Measure your typing speed?"],
      sub: "Time saved and speed multipliers are measured against how fast you type. Take a one minute test and every number is yours, not the 40 WPM average.",
      actions: [{ id: "test-speed", label: "Take the test" }],
      foot: SKIP,
      speed: { wpm: "40", caption: "The average typist. Our default until you measure yours." },
    };
  const n = typingSpeed(saved);
  const stats = state.landed ? takeStats(state.landed, saved) : null;
  return {
    ...view,
    title: [`You type at ${n} WPM`],
    sub: "From here on, every number is measured against your own speed.",
    actions: [laterStepExists(state) ? CONTINUE : FINISH],
    foot: { id: "test-speed", label: "Retest" },
    speed: { wpm: String(n), caption: stats?.multiplier ? "Speaking speed from your first sentence." : "Saved to your profile." },
  };
}

function sourceView(state: FirstRunState, view: FirstRunView): FirstRunView {
  if (state.screen.id !== "source") return view;
  const phase = state.screen.phase;
  const picked = phase.kind === "thanks" ? phase.picked : phase.asking;
  return {
    ...view,
    title: ["Where did you hear about Orvane?"],
    sub: "Optional. It helps us see what's working.",
    foot: SKIP,
    hint: phase.kind === "thanks" ? "Thanks, that helps." : null,
    source: {
      picked,
      saved: phase.kind === "thanks",
      placeholder: phase.kind === "choosing" ? (sourceOption(phase.asking)?.prompt ?? null) : null,
    },
  };
}

function everywhereView(state: FirstRunState, view: FirstRunView): FirstRunView {
  if (state.screen.id !== "everywhere") return view;
  const phase = state.screen.phase;
  const later = laterStepExists(state);
  const sub = state.landed ? ALLOW_SUB_LANDED : ALLOW_SUB;
  const title = ["Now let it type everywhere"];
  if (phase.kind === "ask")
    return { ...view, title, sub, actions: [{ id: "allow-ax", label: "Allow keyboard control" }], foot: later ? SKIP : null };
  if (phase.kind === "waiting")
    return { ...view, title, sub, hint: "Approve keyboard control in the dialog your desktop just opened.", foot: later ? SKIP : null };
  if (later) return { ...view, title: ["Now it types everywhere"], sub: ANYWHERE, actions: [CONTINUE], tips: true };
  return {
    ...view,
    progress: "All set",
    dots: view.dots.map(() => "done"),
    showLater: false,
    title: ["You're set"],
    sub: ANYWHERE,
    actions: [FINISH],
    tips: true,
  };
}

export function buildFirstRunView(state: FirstRunState): FirstRunView {
  const { progress, dots } = progressOf(state);
  const view: FirstRunView = { ...blank(state), progress, dots };
  switch (state.screen.id) {
    case "signin":
      return {
        ...view,
        title: ["Voice typing", "that thinks."],
        sub: "The fastest, smartest voice typing. Everywhere.",
        hint: state.screen.hotkeyPressedEarly ? "Sign in first. Your hotkey works right after." : null,
      };
    case "dictate":
      return dictateView(state, view);
    case "speed":
      return speedView(state, view);
    case "source":
      return sourceView(state, view);
    case "everywhere":
      return everywhereView(state, view);
  }
}
