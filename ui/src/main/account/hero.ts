// The sign-in hero (logo, title, subtitle and a waveform that speaks for a
// moment when the user comes near) of the dialog and of every overlay.
import { el } from "../../dom/el";
import { WaveCanvas } from "../../wave";

const SPEAK_MS = 3000;

export function signInHero(): HTMLElement {
  return el("div", { class: "signin-hero" }, [
    el("img", { class: "signin-logo", src: "logo.svg", alt: "", width: 44, height: 44 }),
    el("h2", { class: "signin-title" }, ["Voice typing", el("br"), "that thinks."]),
    el("p", { class: "signin-subtitle" }, ["The fastest, smartest voice typing. Everywhere."]),
    el("canvas", { class: "signin-wave", "aria-hidden": "true" }),
  ]);
}

const waved = new WeakSet<HTMLCanvasElement>();

// Every sign-in wave not yet alive rests still and speaks for three seconds on
// pointer, e-mail focus or coming into view; each trigger starts the time again.
export function wakeSignInWaves(root: ParentNode = document): void {
  for (const canvas of root.querySelectorAll<HTMLCanvasElement>("canvas.signin-wave")) {
    if (waved.has(canvas)) continue;
    waved.add(canvas);
    const wave = new WaveCanvas(canvas, { signal: "synthetic", volume: 0.65 });
    wave.setMode("still");
    let timer: ReturnType<typeof setTimeout> | null = null;
    const speak = () => {
      if (timer !== null) clearTimeout(timer);
      wave.setMode("listening");
      timer = setTimeout(() => {
        timer = null;
        wave.setMode("still");
      }, SPEAK_MS);
    };
    const surface = canvas.closest<HTMLElement>(".signin-surface") ?? canvas.parentElement;
    surface?.addEventListener("pointerenter", speak);
    surface?.addEventListener("focusin", (event) => {
      if ((event.target as HTMLInputElement | null)?.type === "email") speak();
    });
    if (typeof IntersectionObserver === "function")
      new IntersectionObserver((entries) => {
        if (entries.some((entry) => entry.isIntersecting)) speak();
      }).observe(canvas);
  }
}
