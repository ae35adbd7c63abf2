// One opening of the first-run stage: it feeds every event, click, answer and
// tick through the reducer, paints the view and carries out the effects,
// whose answers come back as new inputs. After destroy() nothing gets in.
import { callCommand, subscribeEvent } from "../../bridge/client";
import { renderIcons } from "../../icons/icons";
import { WaveCanvas } from "../../wave";
import { findFirstRunElements, forgetPaintedRegions, paintFirstRunView, pillClockText, type FirstRunElements, type PaintHost } from "./paint";
import {
  initialFirstRunState,
  leftoversOf,
  nextViewChange,
  reduceFirstRun,
  type FilmFormat,
  type FirstRunEffect,
  type FirstRunEnv,
  type FirstRunInput,
  type FirstRunState,
  type LeftoverName,
  type TakeOutcome,
} from "./state";
import { TakeToggle } from "./take-toggle";
import { buildFirstRunView } from "./view";

const CLOCK_MS = 500;
const PILL_MS = 250;
const MIC_ANSWERS = new Set(["granted", "denied", "microphone-access-off", "apps-off", "desktop-apps-off"]);
const OUTCOMES = new Set<TakeOutcome>(["landed", "silent", "unreachable", "failed", "cancelled"]);
const HOTKEY_FAILED = "That hotkey isn't available right now.";

// What the flow asks of the main page around it.
export interface FlowHost {
  isRecording(): boolean;
  setRecordingHotkey(hotkey: string): Promise<{ outcome: string; error?: string }>;
  showRecordingHotkey(hotkey: string): void;
  setToggleMode(toggle: boolean): void;
  focusSignIn(): void;
  openTypingTest(returnFocus: Element | null): void;
  openSettingsLanguages(): void;
  exit(): void;
  // The footer strip's recording start, when it is recording.
  stripRecordingStartedAt(): number | null;
  paint: Omit<PaintHost, "dispatch" | "hotkeyLabel" | "pillWave" | "pillClock">;
}

// The film format this web view plays, probed on a fresh video element.
export function filmFormat(doc: Document = document): FilmFormat | null {
  const probe = doc.createElement("video");
  if (typeof probe.canPlayType !== "function") return null;
  if (probe.canPlayType('video/webm; codecs="vp9"')) return "webm";
  if (probe.canPlayType('video/mp4; codecs="avc1.640032"')) return "mp4";
  return null;
}

const filmClock = (seconds: number): string => {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
};

// A take's text event: the text itself or an object with it.
function takeOf(payload: unknown): { text: string; original?: string; aiMode?: string; detectedLanguage?: string } | null {
  if (typeof payload === "string") return payload.trim() ? { text: payload } : null;
  if (!payload || typeof payload !== "object") return null;
  const record = payload as Record<string, unknown>;
  const text = typeof record.text === "string" ? record.text : "";
  if (!text.trim()) return null;
  const pick = (key: string) => (typeof record[key] === "string" ? (record[key] as string) : undefined);
  return { text, original: pick("originalTranscription"), aiMode: pick("aiMode"), detectedLanguage: pick("detectedLanguage") };
}

export class FirstRunFlow {
  private state: FirstRunState;
  private destroyed = false;
  private busy = false;
  private exitLeftovers: LeftoverName[] | null = null;
  private clock: ReturnType<typeof setInterval> | null = null;
  private reveal: ReturnType<typeof setTimeout> | null = null;
  private pill: { timer: ReturnType<typeof setInterval>; startedAt: number } | null = null;
  private readonly unsubscribe: (() => void)[] = [];
  private readonly pillWave: WaveCanvas | null;
  private readonly labels = new Map<string, Promise<string | null>>();
  private film = { asked: "", url: "" };
  private readonly scheme = window.matchMedia?.("(prefers-color-scheme: dark)");
  private readonly painter: PaintHost;
  private readonly filmKind: FilmFormat | null;
  private readonly take: TakeToggle;

  constructor(
    private readonly host: FlowHost,
    private readonly els: FirstRunElements,
    env: FirstRunEnv,
    leftovers: readonly LeftoverName[],
  ) {
    this.filmKind = env.film;
    this.take = new TakeToggle((command) => callCommand(command), () => host.isRecording());
    this.subscribe();
    this.wireControls();
    this.wireFilm();
    const canvas = els.steps.dictate?.part("pill-wave");
    this.pillWave = canvas instanceof HTMLCanvasElement ? new WaveCanvas(canvas, { signal: "take" }) : null;
    this.painter = {
      ...host.paint,
      dispatch: (input) => this.dispatch(input),
      hotkeyLabel: (accelerator, ready) => void this.label(accelerator).then((label) => label && !this.destroyed && ready(label)),
      pillWave: this.pillWave,
      pillClock: (startedAt) => this.pillClock(startedAt),
    };
    const [state, effects] = initialFirstRunState(env, leftovers, Date.now());
    this.state = state;
    this.render();
    this.run(effects);
    this.clock = setInterval(() => this.dispatch({ type: "tick", now: Date.now() }), CLOCK_MS);
    this.resolveLabel(env.hotkey);
    void callCommand("get_platform_info").then(
      (info) => this.dispatch({ type: "platform", isWayland: info?.isWayland === true, needsKeyboardGrant: info?.needsKeyboardGrant === true }),
      () => undefined,
    );
  }

  static elements(): FirstRunElements | null {
    return findFirstRunElements();
  }

  get current(): FirstRunState {
    return this.state;
  }

  leftovers(): LeftoverName[] {
    return this.exitLeftovers ?? leftoversOf(this.state);
  }

  dispatch(input: FirstRunInput): void {
    if (this.destroyed) return;
    const stamped = input.type === "tick" ? this.state : { ...this.state, now: Date.now() };
    const [next, effects] = reduceFirstRun(stamped, input);
    this.state = next;
    this.render();
    if (this.state.demoOpen && !this.film.asked) this.loadFilm();
    this.run(effects);
    this.armReveal();
  }

  setHotkey(hotkey: string): void {
    this.dispatch({ type: "hotkey-changed", hotkey, label: hotkey });
    this.resolveLabel(hotkey);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    if (this.clock) clearInterval(this.clock);
    if (this.reveal) clearTimeout(this.reveal);
    this.pillClock(null);
    this.pillWave?.destroy();
    this.releaseFilm();
    for (const remove of this.unsubscribe.splice(0)) remove();
    forgetPaintedRegions(this.els);
    if (this.els.authHost && this.host.paint.signIn.contains(this.els.authHost)) this.host.paint.signIn.close();
  }

  // --- Painting and timers ---------------------------------------------------

  private render(): void {
    paintFirstRunView(buildFirstRunView(this.state), this.state, this.els, this.painter);
  }

  private armReveal(): void {
    if (this.reveal) clearTimeout(this.reveal);
    this.reveal = null;
    const at = nextViewChange(this.state);
    if (at === null || this.destroyed) return;
    this.reveal = setTimeout(() => this.dispatch({ type: "tick", now: Math.max(at, Date.now()) }), Math.max(0, at - Date.now()));
  }

  private pillClock(startedAt: number | null): void {
    if (startedAt === null) {
      if (this.pill) clearInterval(this.pill.timer);
      this.pill = null;
      return;
    }
    if (this.pill?.startedAt === startedAt) return;
    if (this.pill) clearInterval(this.pill.timer);
    const draw = () => {
      const timer = this.els.steps.dictate?.part("pill-timer");
      const from = this.host.stripRecordingStartedAt() ?? startedAt;
      if (timer) timer.textContent = pillClockText(from, Date.now());
    };
    draw();
    this.pill = { timer: setInterval(draw, PILL_MS), startedAt };
  }

  // --- Hotkey labels ------------------------------------------------------------

  private label(accelerator: string): Promise<string | null> {
    let known = this.labels.get(accelerator);
    if (!known) {
      known = callCommand("format_hotkey", { hotkey: accelerator }).then(
        (label) => (typeof label === "string" && label.trim() ? label : null),
        () => null,
      );
      this.labels.set(accelerator, known);
    }
    return known;
  }

  private resolveLabel(hotkey: string): void {
    void this.label(hotkey).then((label) => {
      if (label && this.state.env.hotkey === hotkey) this.dispatch({ type: "hotkey-changed", hotkey, label });
    });
  }

  // --- Events and controls ---------------------------------------------------------

  private subscribe(): void {
    const listen = (promise: Promise<() => void>) =>
      void promise.then(
        (remove) => (this.destroyed ? remove() : this.unsubscribe.push(remove)),
        (error) => console.warn("A first-run event could not be subscribed", error),
      );
    try {
      listen(subscribeEvent("recording-started", () => this.dispatch({ type: "take-started" })));
      listen(subscribeEvent("stop-audio-recording", () => this.dispatch({ type: "audio-stopped" })));
      listen(
        subscribeEvent("transcription-complete", (event) => {
          const take = takeOf(event.payload);
          if (take) this.dispatch({ type: "take-complete", take });
        }),
      );
      listen(
        subscribeEvent("recording-stopped", (event) => {
          this.take.ended();
          const outcome = event.payload?.outcome as TakeOutcome | undefined;
          this.dispatch({ type: "take-stopped", outcome: outcome && OUTCOMES.has(outcome) ? outcome : "cancelled" });
        }),
      );
      listen(
        subscribeEvent("hotkey-fallback-used", (event) => {
          const fallback = event.payload?.fallbackHotkey;
          if (typeof fallback === "string") this.setHotkey(fallback);
        }),
      );
    } catch (error) {
      console.warn("The first-run stage hears no native events", error);
    }
  }

  private on(element: EventTarget | null | undefined, type: string, handler: (event: Event) => void): void {
    if (!element) return;
    element.addEventListener(type, handler);
    this.unsubscribe.push(() => element.removeEventListener(type, handler));
  }

  private wireControls(): void {
    const { els } = this;
    const click = (button: string) => () => this.dispatch({ type: "click", button });
    this.on(els.later, "click", click("later"));
    this.on(els.caps, "click", click("caps"));
    this.on(els.caps, "keydown", (event) => {
      const key = event as KeyboardEvent;
      if ((key.key !== "Enter" && key.key !== " ") || key.ctrlKey || key.metaKey || key.altKey || key.shiftKey) return;
      key.preventDefault();
      this.dispatch({ type: "click", button: "caps" });
    });
    this.on(els.watch, "click", click("watch-demo"));
    this.on(els.steps.speed?.part("speed-test"), "click", click("test-speed"));
    this.on(els.demoClose, "click", click("close-demo"));
    this.on(els.steps.dictate?.part("add-languages"), "click", click("add-languages"));
    this.on(els.steps.dictate?.part("mode-link"), "click", click("toggle-mode"));
    const submit = () => this.dispatch({ type: "submit-source", detail: els.sourceDetail?.value ?? "" });
    this.on(els.steps.source?.part("source-continue"), "click", submit);
    this.on(els.sourceDetail, "keydown", (event) => {
      if ((event as KeyboardEvent).key !== "Enter") return;
      event.preventDefault();
      submit();
    });
  }

  // --- The film ---------------------------------------------------------------------

  private wireFilm(): void {
    const { video, filmToggle, filmTrack, filmFill, filmTime } = this.els;
    if (!video) return;
    video.muted = true;
    video.playsInline = true;
    video.preload = "auto";
    const progress = () => {
      const duration = Number.isFinite(video.duration) && video.duration > 0 ? video.duration : 0;
      if (filmFill) filmFill.style.width = `${duration ? (video.currentTime / duration) * 100 : 0}%`;
      if (filmTime) filmTime.textContent = `${filmClock(video.currentTime)} / ${filmClock(duration)}`;
    };
    const playing = () => {
      const paused = video.paused;
      if (!filmToggle) return;
      filmToggle.setAttribute("aria-label", paused ? "Play" : "Pause");
      const icon = filmToggle.querySelector("[data-icon]") ?? filmToggle;
      if (icon instanceof HTMLElement && icon.dataset.icon !== (paused ? "play" : "pause")) {
        icon.dataset.icon = paused ? "play" : "pause";
        renderIcons(icon);
      }
    };
    for (const type of ["timeupdate", "loadedmetadata", "durationchange"]) this.on(video, type, progress);
    for (const type of ["play", "pause"]) this.on(video, type, playing);
    this.on(video, "ended", () => this.dispatch({ type: "click", button: "close-demo" }));
    this.on(filmToggle, "click", () => {
      if (video.paused) void video.play()?.catch(() => undefined);
      else video.pause();
    });
    this.on(filmTrack, "click", (event) => {
      const box = filmTrack?.getBoundingClientRect();
      if (!box || box.width <= 0 || !Number.isFinite(video.duration) || video.duration <= 0) return;
      const fraction = Math.min(1, Math.max(0, ((event as MouseEvent).clientX - box.left) / box.width));
      video.currentTime = fraction * video.duration;
    });
    // The film is fetched when the demo first opens: most first runs never watch it, and a player that
    // is built at once holds its buffers and decoder threads for the whole stage.
    if (this.scheme)
      this.on(this.scheme, "change", () => {
        if (this.film.asked) this.loadFilm();
      });
  }

  // A paused video keeps its player, its buffered film and its decoded frames for as long as it has a
  // source: a closed stage lets go of all three.
  private releaseFilm(): void {
    const video = this.els.video;
    if (video) {
      video.pause();
      video.removeAttribute("src");
      video.load();
    }
    if (this.film.url) URL.revokeObjectURL(this.film.url);
    this.film = { asked: "", url: "" };
  }

  private loadFilm(): void {
    const format = this.filmKind;
    if (!format || !this.els.video) return;
    const file = `onboarding/film-${this.scheme?.matches ? "dark" : "light"}.${format}`;
    if (this.film.asked === file) return;
    this.film.asked = file;
    void fetch(file)
      .then((reply) => (reply.ok ? reply.blob() : Promise.reject(new Error(`${reply.status}`))))
      .then(
        (blob) => {
          if (this.destroyed || this.film.asked !== file || !this.els.video) return;
          if (this.film.url) URL.revokeObjectURL(this.film.url);
          this.film.url = URL.createObjectURL(blob);
          this.els.video.src = this.film.url;
          if (this.state.demoOpen) void this.els.video.play()?.catch(() => undefined);
        },
        () => undefined,
      );
  }

  // --- Effects ------------------------------------------------------------------------

  // One input's effects all run, even past an `exit` that destroyed the flow: "Add languages" exits and
  // then opens the languages; answers that come back later are dropped by dispatch.
  private run(effects: FirstRunEffect[]): void {
    if (this.destroyed) return;
    for (const effect of effects) this.carry(effect);
  }

  private ask<T>(promise: Promise<T>, answer: (value: T) => void, failed?: () => void): void {
    promise.then(
      (value) => answer(value),
      () => failed?.(),
    );
  }

  private waylandCheck(): Promise<void> {
    if (!this.state.env.isWayland) return Promise.resolve();
    return callCommand("get_wayland_dependency_status").then(
      (ready) => {
        if (ready !== null && ready !== undefined) this.dispatch({ type: "wayland-status", ready: ready === true });
      },
      () => undefined,
    );
  }

  private carry(effect: FirstRunEffect): void {
    switch (effect.type) {
      case "probe-mic":
        return this.ask(
          callCommand("request_microphone_access"),
          (access) => this.dispatch({ type: "mic-probed", access: typeof access === "string" && MIC_ANSWERS.has(access) ? access : "denied" }),
          () => this.dispatch({ type: "mic-probed", access: "denied" }),
        );
      case "wayland-status":
        return void this.waylandCheck();
      case "wayland-setup":
        if (this.busy) return;
        this.busy = true;
        void callCommand("run_wayland_setup")
          .catch((error) => console.error("Wayland setup failed during first run", error))
          .then(() => this.waylandCheck())
          .finally(() => (this.busy = false));
        return;
      case "allow-hotkey-prompt":
        return void callCommand("allow_hotkey_prompt").catch(() => undefined);
      case "request-keyboard-control":
        return this.ask(
          callCommand("request_keyboard_control"),
          (reply) => this.dispatch({ type: "keyboard-control", granted: reply?.granted === true }),
          () => this.dispatch({ type: "keyboard-control", granted: false }),
        );
      case "apply-hotkey":
        return void this.applyHotkey(effect.hotkey);
      case "set-mode":
        void callCommand("update_config", { partial: { user: { toggleRecordingHotkey: !effect.holdToTalk } } })
          .catch(() => undefined)
          .then(() => this.host.setToggleMode(!effect.holdToTalk));
        return;
      case "set-language":
        return void callCommand("update_config", { partial: { user: { language: effect.code } } }).catch(() => undefined);
      case "toggle-recording":
        return this.take.toggle();
      case "focus-signin":
        return this.host.focusSignIn();
      case "fetch-source-ask":
        return this.ask(callCommand("get_heard_from_ask"), (ask) => this.dispatch({ type: "source-status", ask: ask === true }));
      case "save-source": {
        const args = effect.detail ? { source: effect.source, detail: effect.detail } : { source: effect.source };
        return void callCommand("save_heard_from", args).catch(() => undefined);
      }
      case "open":
        if (effect.what === "typing-test") return this.host.openTypingTest(document.activeElement);
        return this.host.openSettingsLanguages();
      case "exit":
        this.exitLeftovers = [...effect.leftovers];
        return this.host.exit();
    }
  }

  private async applyHotkey(hotkey: string): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    const message = this.els.presetMsg;
    const say = (text: string) => {
      if (this.destroyed || !message) return;
      message.textContent = text;
      message.classList.toggle("hidden", text === "");
    };
    say("");
    try {
      const answer = await this.host.setRecordingHotkey(hotkey);
      if (answer?.outcome === "saved") {
        this.host.showRecordingHotkey(hotkey);
        if (!this.destroyed) this.setHotkey(hotkey);
      } else say(answer?.error || HOTKEY_FAILED);
    } catch (error) {
      say((error instanceof Error && error.message) || HOTKEY_FAILED);
    } finally {
      this.busy = false;
    }
  }
}
