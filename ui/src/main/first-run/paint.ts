// Writes a first-run view into the stage's markup. Every region remembers
// what it shows in a data attribute of its own and is rebuilt only when that
// changes; texts and attributes are written only when they differ.
import { el } from "../../dom/el";
import { iconNode } from "../../icons/icons";
import { renderKeyCaps } from "../../shared/keycaps";
import type { PageMode, WaveCanvas } from "../../wave";
import { diffText } from "../history/diff";
import { HOTKEY_PRESETS, normalizeAccelerator } from "../settings/hotkey-rules";
import { stripClock } from "../home/ready-strip";
import { PASSAGES } from "../activity/typing";
import {
  SOURCE_GROUPS,
  isFormatted,
  speakingStats,
  typingSpeed,
  wordCount,
  type FirstRunInput,
  type FirstRunState,
  type StepId,
  type Take,
} from "./state";
import type { FirstRunView, ViewButton } from "./view";

export const STEP_IDS: readonly StepId[] = ["signin", "dictate", "speed", "source", "everywhere"];

export interface StepParts {
  section: HTMLElement;
  part(name: string): HTMLElement | null;
}

export interface FirstRunElements {
  stage: HTMLElement;
  setupLabel: HTMLElement | null;
  setupText: HTMLElement | null;
  setupDots: HTMLElement | null;
  later: HTMLElement | null;
  steps: Partial<Record<StepId, StepParts>>;
  demo: HTMLElement | null;
  authHost: HTMLElement | null;
  caps: HTMLElement | null;
  canvas: HTMLElement | null;
  presets: HTMLElement | null;
  presetMsg: HTMLElement | null;
  watch: HTMLButtonElement | null;
  sourceDetail: HTMLInputElement | null;
  axList: HTMLElement | null;
  video: HTMLVideoElement | null;
  filmToggle: HTMLButtonElement | null;
  filmTrack: HTMLElement | null;
  filmFill: HTMLElement | null;
  filmTime: HTMLElement | null;
  demoClose: HTMLElement | null;
}

export function findFirstRunElements(doc: Document = document): FirstRunElements | null {
  const stage = doc.getElementById("firstRunStage");
  if (!stage) return null;
  const id = <T extends HTMLElement>(name: string) => doc.getElementById(name) as T | null;
  const steps: Partial<Record<StepId, StepParts>> = {};
  for (const step of STEP_IDS) {
    const section = stage.querySelector<HTMLElement>(`section[data-gate="${step}"]`);
    if (section) steps[step] = { section, part: (name) => section.querySelector<HTMLElement>(`[data-fr="${name}"]`) };
  }
  return {
    stage,
    setupLabel: id("firstRunSetupLabel"),
    setupText: id("firstRunSetupText"),
    setupDots: id("firstRunSetupDots"),
    later: id("firstRunLaterBtn"),
    steps,
    demo: id("firstRunDemo"),
    authHost: id("firstRunAuthHost"),
    caps: id("firstRunHotkeyCaps"),
    canvas: id("firstRunCanvas"),
    presets: id("firstRunHotkeyPresets"),
    presetMsg: id("firstRunHotkeyPresetMsg"),
    watch: id("firstRunWatchBtn"),
    sourceDetail: id("firstRunSourceDetail"),
    axList: id("firstRunAxList"),
    video: id("firstRunFilmVideo"),
    filmToggle: id("firstRunFilmToggle"),
    filmTrack: id("firstRunFilmTrack"),
    filmFill: id("firstRunFilmFill"),
    filmTime: id("firstRunFilmTime"),
    demoClose: id("firstRunDemoClose"),
  };
}

// What the painter needs of the page around the stage.
export interface PaintHost {
  dispatch(input: FirstRunInput): void;
  mac: boolean;
  // The display label of an accelerator (format_hotkey), null until known.
  hotkeyLabel(accelerator: string, ready: (label: string) => void): void;
  pillWave: WaveCanvas | null;
  pillClock(startedAt: number | null): void;
  strip: { state(): string; setMicBlocked(): void; recompute(): void };
  signIn: { contains(host: HTMLElement): boolean; openIn(host: HTMLElement): void; close(): void };
}

// --- Small writers ---------------------------------------------------------------

const setText = (element: HTMLElement | null | undefined, text: string) => {
  if (element && element.textContent !== text) element.textContent = text;
};
const setHidden = (element: HTMLElement | null | undefined, hidden: boolean) => {
  if (element && element.classList.contains("hidden") !== hidden) element.classList.toggle("hidden", hidden);
};
const setAttr = (element: HTMLElement | null | undefined, name: string, value: string | null) => {
  if (!element) return;
  if (value === null) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) element.setAttribute(name, value);
};
const setData = (element: HTMLElement | null | undefined, name: string, value: string) => {
  if (element && element.dataset[name] !== value) element.dataset[name] = value;
};

// The data attributes in which painted regions remember what they show.
const REGION_KEYS = [
  "frActions",
  "frFoot",
  "frLink",
  "frDots",
  "frCaps",
  "frChips",
  "frPanel",
  "frCanvas",
  "frSaid",
  "frTips",
  "frFor",
  "frMeasured",
  "frTitle",
] as const;
type RegionKey = (typeof REGION_KEYS)[number];

// Rebuilds a region only when its key changes.
function region(element: HTMLElement | null | undefined, keyName: RegionKey, key: string, build: (element: HTMLElement) => void): void {
  if (!element || element.dataset[keyName] === key) return;
  element.dataset[keyName] = key;
  build(element);
}

function button(host: PaintHost, item: ViewButton, className: string): HTMLButtonElement {
  const made = el("button", { class: className, type: "button", "data-fr-button": item.id }, [item.label]);
  made.addEventListener("click", () => host.dispatch({ type: "click", button: item.id }));
  return made;
}

// A closed flow's buttons dispatch into that flow: the next opening must build every region anew.
export function forgetPaintedRegions(els: FirstRunElements): void {
  const painted = [els.stage, els.setupDots].filter((element): element is HTMLElement => !!element);
  for (const root of painted) {
    for (const element of [root, ...root.querySelectorAll<HTMLElement>("*")])
      for (const key of REGION_KEYS) if (key in element.dataset) delete element.dataset[key];
  }
}

// --- The words of a landed take --------------------------------------------------

export interface WordPart {
  text: string;
  added: boolean;
}

// A formatted take's words come from the diff of what was said against what was typed:
// removed pieces go, added ones are marked, and punctuation stays with the word it follows.
export function takeWords(take: Take): WordPart[][] {
  if (!isFormatted(take)) return take.text.split(/\s+/).filter(Boolean).map((text) => [{ text, added: false }]);
  const words: WordPart[][] = [];
  let gap = true;
  for (const segment of diffText(take.original.trim(), take.text)) {
    if (segment.type === "removed") continue;
    for (const piece of segment.text.split(/(\s+)/)) {
      if (piece === "") continue;
      if (/^\s+$/.test(piece)) {
        gap = true;
        continue;
      }
      const part = { text: piece, added: segment.type === "added" };
      if (!gap && words.length > 0 && !/[\p{L}\p{N}]/u.test(piece)) words[words.length - 1].push(part);
      else words.push([part]);
      gap = false;
    }
  }
  return words;
}

// --- Painting ---------------------------------------------------------------------

export function paintFirstRunView(view: FirstRunView, state: FirstRunState, els: FirstRunElements, host: PaintHost): void {
  paintFilm(view, els);
  paintToolbar(view, els);
  const parts = els.steps[view.screen];
  if (parts) paintStep(view, parts, host);
  if (state.screen.id === "dictate" && parts) paintDictate(view, state, els, parts, host);
  else host.pillClock(null);
  if (view.screen === "speed" && parts) paintSpeed(view, state, parts);
  if (view.screen === "source" && parts) paintSource(view, els, parts, host);
  if (view.screen === "everywhere" && parts) paintKeyboard(view, state, els, parts, host);
  paintStrip(state, host);
  paintSignIn(view, els, host);
}

function paintFilm(view: FirstRunView, els: FirstRunElements): void {
  const wanted = view.demo ? "open" : "closed";
  const before = els.stage.dataset.frDemo;
  setData(els.stage, "frDemo", wanted);
  setHidden(els.demo, !view.demo);
  const video = els.video;
  if (video && before !== wanted) {
    if (view.demo) {
      try {
        video.currentTime = 0;
      } catch {
        // A video without a source has no time to set.
      }
      void video.play()?.catch(() => undefined);
    } else if (!video.paused) video.pause();
  }
  for (const step of STEP_IDS) setHidden(els.steps[step]?.section, view.demo || step !== view.screen);
}

function paintToolbar(view: FirstRunView, els: FirstRunElements): void {
  setText(els.setupText, view.progress);
  region(els.setupDots, "frDots", view.dots.join(","), (dots) =>
    dots.replaceChildren(...view.dots.map((dot) => el("i", { class: dot === "done" ? "is-done" : dot === "now" ? "is-now" : "" }))),
  );
  setHidden(els.setupLabel, false);
  setHidden(els.later, !view.showLater);
}

function paintStep(view: FirstRunView, parts: StepParts, host: PaintHost): void {
  region(parts.part("title"), "frTitle", view.title.join("\n"), (title) =>
    title.replaceChildren(...view.title.flatMap((line, i) => (i === 0 ? [line] : [el("br"), line]))),
  );
  setHidden(parts.part("sub-row"), !view.sub);
  setText(parts.part("sub"), view.sub ?? "");
  setText(parts.part("hint"), view.hint ?? "");
  setHidden(parts.part("hint"), !view.hint);
  region(parts.part("actions"), "frActions", JSON.stringify(view.actions), (actions) =>
    actions.replaceChildren(...view.actions.map((item, i) => button(host, item, i === 0 ? "btn btn-primary" : "btn btn-plain"))),
  );
  region(parts.part("foot"), "frFoot", JSON.stringify(view.foot), (foot) =>
    foot.replaceChildren(...(view.foot ? [button(host, view.foot, "fr-link-btn")] : [])),
  );
}

function pillState(view: FirstRunView, state: FirstRunState): "listening" | "polishing" | "formatted" | "rest" {
  if (state.screen.id !== "dictate") return "rest";
  const phase = state.screen.phase;
  if (phase.kind === "listening") return "listening";
  if (phase.kind === "polishing" || view.reveal === "polish") return "polishing";
  if (phase.kind === "landed" && isFormatted(phase.take)) return "formatted";
  return "rest";
}

const PILL_WAVE: Record<ReturnType<typeof pillState>, PageMode> = {
  listening: "listening",
  polishing: "polishing",
  formatted: "formatted",
  rest: "rest",
};

function paintDictate(view: FirstRunView, state: FirstRunState, els: FirstRunElements, parts: StepParts, host: PaintHost): void {
  if (state.screen.id !== "dictate") return;
  const phase = state.screen.phase;
  const listening = phase.kind === "listening";
  setData(parts.section, "phase", phase.kind);
  setData(parts.section, "reveal", view.reveal ?? "");

  const caps = els.caps;
  region(caps, "frCaps", state.env.hotkeyLabel, (element) => renderKeyCaps(element, state.env.hotkeyLabel, host.mac));
  caps?.classList.toggle("is-pressed", listening && state.env.holdToTalk);
  setAttr(caps, "aria-label", listening ? "Stop dictating" : "Start dictating");

  setText(parts.part("nudge"), view.nudge ?? "");
  setHidden(parts.part("nudge"), !view.nudge);
  paintPresets(view, state, els, host);

  setHidden(els.watch, !view.watch);
  setHidden(parts.part("mode-row"), !view.mode);
  setText(parts.part("mode"), view.mode?.text ?? "");
  const modeLink = parts.part("mode-link") as HTMLButtonElement | null;
  setText(modeLink, view.mode?.link.label ?? "");
  if (modeLink && modeLink.disabled !== view.waiting) modeLink.disabled = view.waiting;
  if (els.watch && els.watch.disabled !== view.waiting) els.watch.disabled = view.waiting;
  setHidden(parts.part("mic-art"), true);

  paintCanvas(view, state, els, parts);

  const pill = parts.part("pill");
  const pillNow = pillState(view, state);
  const timer = parts.part("pill-timer");
  const beforeState = pill?.dataset.state;
  const beforeLength = timer?.textContent?.length ?? 0;
  setData(pill, "state", pillNow);
  if (!listening) setText(timer, "0:00");
  host.pillClock(listening ? phase.startedAt : null);
  if (pill && (beforeState !== pillNow || (timer?.textContent?.length ?? 0) !== beforeLength)) measurePillSlots(pill);
  host.pillWave?.setMode(PILL_WAVE[pillNow]);

  const numbers = view.reveal === "numbers";
  const stub = parts.part("stub");
  setHidden(stub, !numbers);
  if (numbers) {
    setText(parts.part("pace-speaking"), view.stats ? `${view.stats.wpm} WPM` : "");
    setHidden(parts.part("stats"), !view.stats);
    setHidden(parts.part("mult-row"), !view.stats?.multiplier);
    setText(parts.part("mult"), view.stats?.multiplier ?? "");
    setHidden(parts.part("language"), !view.language);
    setText(parts.part("language-label"), view.language?.label ?? "");
  }
}

// Each slot of the pill gets the width of its first child, for the styles to animate to.
export function measurePillSlots(pill: HTMLElement): void {
  if (pill.getClientRects().length === 0) return;
  for (const slot of pill.querySelectorAll<HTMLElement>(".fr-pill-slot")) {
    const child = slot.firstElementChild as HTMLElement | null;
    if (child) slot.style.setProperty("--w", `${child.getBoundingClientRect().width}px`);
  }
}

// The pill's listening clock text, counted from the given start.
export const pillClockText = (startedAt: number, now: number): string => stripClock(now - startedAt);

function paintPresets(view: FirstRunView, state: FirstRunState, els: FirstRunElements, host: PaintHost): void {
  const shown = !!view.nudge;
  setHidden(els.presets, !shown);
  if (!shown) {
    setText(els.presetMsg, "");
    setHidden(els.presetMsg, true);
  }
  const current = normalizeAccelerator(state.env.hotkey);
  region(els.presets, "frChips", shown ? `${current}` : "", (presets) => {
    if (!shown) return presets.replaceChildren();
    presets.replaceChildren(
      ...HOTKEY_PRESETS.map((accelerator) => {
        const active = normalizeAccelerator(accelerator) === current;
        const chip = el("button", { class: active ? "fr-preset is-active" : "fr-preset", type: "button", "aria-pressed": String(active), "data-hotkey": accelerator });
        renderKeyCaps(chip, accelerator.replace(/^CommandOrControl\b/, host.mac ? "Cmd" : "Ctrl"), host.mac);
        host.hotkeyLabel(accelerator, (label) => renderKeyCaps(chip, label, host.mac));
        chip.addEventListener("click", () => host.dispatch({ type: "pick-hotkey", hotkey: accelerator }));
        return chip;
      }),
    );
  });
}

function paintCanvas(view: FirstRunView, state: FirstRunState, els: FirstRunElements, parts: StepParts): void {
  const canvas = els.canvas;
  if (!canvas || state.screen.id !== "dictate") return;
  const phase = state.screen.phase;
  const take = phase.kind === "landed" && view.reveal !== null && view.reveal !== "polish" ? phase.take : null;
  const label = parts.part("landing-label");
  setHidden(label, !!take);
  const formatted = !!take && isFormatted(take);
  region(parts.part("said"), "frSaid", formatted && take ? take.original.trim() : "", (said) => {
    said.textContent = formatted && take ? take.original.trim() : "";
  });
  const key = take ? JSON.stringify([take.text, take.original, take.aiMode]) : `placeholder:${view.placeholder ?? ""}`;
  region(canvas, "frCanvas", key, (area) => {
    const keep = label && label.parentElement === area ? [label] : [];
    const words = take ? takeWords(take) : [];
    const content: Node[] = words.length
      ? words.map((parts, i) =>
          el(
            "span",
            { class: "fr-word", style: `animation-delay: ${i * 35}ms` },
            parts.map((part) => (part.added ? el("ins", {}, [part.text]) : part.text)),
          ),
        )
      : view.placeholder
        ? [el("span", { class: "fr-placeholder" }, [view.placeholder])]
        : [];
    // Words are separated by spaces so the text reads as it was typed.
    const spaced = content.flatMap((node, i) => (i === 0 || !words.length ? [node] : [document.createTextNode(" "), node]));
    area.replaceChildren(...keep, ...spaced);
  });
}

// The typing test's first passage is what the speed card offers before any take.
export const SPEED_PASSAGE = PASSAGES[0];

function paintSpeed(view: FirstRunView, state: FirstRunState, parts: StepParts): void {
  setText(parts.part("speed-wpm"), view.speed?.wpm ?? "");
  setText(parts.part("speed-caption"), view.speed?.caption ?? "");
  const typing = typingSpeed(state.env.typingWpm);
  const stats = state.landed ? speakingStats(wordCount(state.landed.text), state.landed.durationMs, typing) : null;
  const card = parts.part("speed-card");
  const speaking = stats?.wpm ?? null;
  region(card, "frMeasured", JSON.stringify([typing, stats]), () => {
    card?.toggleAttribute("data-compared", speaking !== null);
    setHidden(parts.part("speed-pace"), speaking === null);
    setHidden(parts.part("speed-test"), speaking !== null);
    if (speaking !== null) {
      const most = Math.max(speaking, typing, 1);
      parts.part("speed-speaking-fill")?.style.setProperty("--w", (speaking / most).toFixed(3));
      parts.part("speed-typing-fill")?.style.setProperty("--w", (typing / most).toFixed(3));
      setText(parts.part("speed-speaking"), `${speaking} WPM`);
      setText(parts.part("speed-figure"), stats?.multiplier ?? String(typing));
      setText(parts.part("speed-unit"), stats?.multiplier ? "faster than typing" : "WPM");
    } else {
      setText(parts.part("speed-passage"), SPEED_PASSAGE);
      setText(parts.part("speed-figure"), String(typing));
      setText(parts.part("speed-unit"), "WPM");
      setText(parts.part("speed-speaking"), "–");
    }
  });
}

const SVG = "http://www.w3.org/2000/svg";
// A round mark with the option's initial; the brand artwork is the product's own asset.
function sourceGlyph(label: string): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", "fr-source-glyph");
  svg.setAttribute("aria-hidden", "true");
  const circle = document.createElementNS(SVG, "circle");
  for (const [name, value] of [["cx", "12"], ["cy", "12"], ["r", "10"], ["fill", "none"], ["stroke", "currentColor"], ["stroke-width", "1.5"]])
    circle.setAttribute(name, value);
  const text = document.createElementNS(SVG, "text");
  for (const [name, value] of [["x", "12"], ["y", "16"], ["text-anchor", "middle"], ["font-size", "11"], ["fill", "currentColor"]])
    text.setAttribute(name, value);
  text.textContent = label.charAt(0);
  svg.append(circle, text);
  return svg;
}

function paintSource(view: FirstRunView, els: FirstRunElements, parts: StepParts, host: PaintHost): void {
  const groups = parts.part("source-groups");
  region(groups, "frPanel", "options", (area) =>
    area.replaceChildren(
      ...SOURCE_GROUPS.map((group) =>
        el("div", { class: "fr-source-group", role: "group", "aria-label": group.label }, group.options.map((option) => {
          const made = el("button", { class: "fr-source-option", type: "button", "data-source": option.id, "aria-pressed": "false" }, [
            sourceGlyph(option.label),
            el("span", { class: "fr-source-label" }, [option.label]),
          ]);
          const tick = iconNode(document, "check", { size: 14, class: "fr-source-tick" });
          if (tick) made.append(tick);
          made.addEventListener("click", () => host.dispatch({ type: "pick-source", source: option.id }));
          return made;
        })),
      ),
    ),
  );
  const source = view.source;
  for (const option of groups?.querySelectorAll<HTMLElement>(".fr-source-option") ?? []) {
    const active = !!source && option.dataset.source === source.picked;
    option.classList.toggle("is-active", active);
    setAttr(option, "aria-pressed", String(active));
  }
  groups?.toggleAttribute("data-picked", !!source?.saved);
  const asking = !!source && !source.saved && !!source.picked;
  setHidden(parts.part("source-detail"), !asking);
  region(parts.part("source-detail"), "frFor", asking ? (source?.picked ?? "") : "", () => {
    const field = els.sourceDetail;
    if (!field || !asking) return;
    field.value = "";
    field.placeholder = source?.placeholder ?? "";
    field.focus();
  });
}

const TIPS: { title: string; body: string; demo: (caps: (element: HTMLElement) => void) => (Node | string)[] }[] = [
  { title: "Just talk", body: "Ums, restarts and “sorry, I mean” get tidied up.", demo: () => [el("del", {}, ["um, so"]), " ", el("ins", {}, ["So"])] },
  { title: "Fix a name once", body: "Add it to your Dictionary and it stays right.", demo: () => [el("del", {}, ["cube control"]), " ", el("ins", {}, ["kubectl"])] },
  {
    title: "Start with “Rewrite”",
    body: "Select text, press your hotkey, say what to change.",
    demo: (caps) => {
      const keys = el("span", { class: "fr-tip-caps" });
      caps(keys);
      return [keys, " ", el("q", {}, ["Rewrite…"])];
    },
  },
];

function paintKeyboard(view: FirstRunView, state: FirstRunState, els: FirstRunElements, parts: StepParts, host: PaintHost): void {
  const label = state.env.hotkeyLabel;
  const caps = (element: HTMLElement) => renderKeyCaps(element, label, host.mac);
  setHidden(parts.part("tips"), !view.tips);
  setHidden(parts.part("done-caps"), !view.tips);
  setHidden(els.axList, true);
  region(parts.part("done-caps"), "frCaps", label, caps);
  region(parts.part("tips-list"), "frTips", label, (list) =>
    list.replaceChildren(
      ...TIPS.map((tip) =>
        el("div", { class: "settings-row fr-tip" }, [
          el("div", { class: "settings-row-text" }, [el("p", { class: "settings-row-label" }, [tip.title]), el("p", { class: "settings-row-description" }, [tip.body])]),
          el("p", { class: "fr-tip-demo" }, tip.demo(caps)),
        ]),
      ),
    ),
  );
}

function paintStrip(state: FirstRunState, host: PaintHost): void {
  const phase = state.screen.id === "dictate" ? state.screen.phase : null;
  const blockedByMic = phase?.kind === "blocked" && phase.blockers[0]?.kind === "mic-denied";
  const now = host.strip.state();
  if (blockedByMic && !["recording", "processing", "mic-blocked"].includes(now)) host.strip.setMicBlocked();
  else if (!blockedByMic && now === "mic-blocked") host.strip.recompute();
}

function paintSignIn(view: FirstRunView, els: FirstRunElements, host: PaintHost): void {
  const home = els.authHost;
  if (!home) return;
  if (view.screen === "signin") {
    if (!host.signIn.contains(home)) host.signIn.openIn(home);
  } else if (host.signIn.contains(home)) host.signIn.close();
}
