// The recording indicator's page: subscribes at once, builds its controller
// when the document is ready, and reports ready once both are done and the
// interface font has loaded (or 500 ms have passed).
import { callCommand, subscribeEvent } from "../bridge/client";
import type { EventName } from "../bridge/commands";
import { IndicatorPage } from "./page";

console.log(`[Indicator] recording-indicator-canvas.js loaded (${document.visibilityState})`);

const x11 = (window as unknown as { __ovX11Indicator?: unknown }).__ovX11Indicator === true;
let page: IndicatorPage | null = null;

const on = (name: EventName, handle: (current: IndicatorPage, payload: unknown) => void) =>
  subscribeEvent(name, ({ payload }) => {
    if (page) handle(page, payload);
  });

const subscribed = (async () => {
  try {
    await Promise.all([
      on("visual-state", (p, payload) => p.showState(payload)),
      on("retry-state", (p, payload) => p.retryState(payload)),
      on("audio-levels", (p, payload) => p.audioLevel(payload)),
      on("waveform-gradient", (p, payload) => p.gradient(payload)),
      on("interactive-state", (p, payload) => p.interactiveState(payload)),
      on("interactive-click", (p, payload) => p.interactiveClick(payload)),
      on("pointer-left", (p) => p.pointerLeft()),
    ]);
    return true;
  } catch (error) {
    console.warn("[Indicator] a subscription failed; not reporting ready", error);
    return false;
  }
})();

const fontWait = (async () => {
  const fonts = (document as { fonts?: FontFaceSet }).fonts;
  if (!fonts?.load) return;
  await Promise.race([fonts.load("600 15px 'Inter'"), new Promise((done) => setTimeout(done, 500))]).catch(() => undefined);
})();

const documentReady = new Promise<void>((done) => {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => done(), { once: true });
  else done();
});

void documentReady.then(() => {
  page = new IndicatorPage(x11);
  page.start();
});

void Promise.all([subscribed, fontWait, documentReady]).then(([ok]) => {
  if (!ok || !page) return;
  page.measure();
  void callCommand("indicator_ready").catch(() => undefined);
});
