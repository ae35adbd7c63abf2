// The share sheet of the Activity page: the statistics shown turned into one
// of three picture cards with an editable caption, exported as a PNG onto the
// clipboard, into Downloads or on the way to a post on X, LinkedIn or Instagram.
import { callCommand } from "../../bridge/client";
import type { AppConfig } from "../../bridge/commands";
import { el } from "../../dom/el";
import { buildActivityCalendar, startOfDay } from "./series";
import { loadShareAssets, type ShareAssets, type SharePictures } from "./share-assets";
import {
  INNER_RING,
  OUTER_RING,
  composeShareData,
  isShareStyle,
  networkPostUrl,
  savedFileName,
  type ShareData,
  type ShareStyle,
} from "./share-data";
import { PNG_DATA_URL_PREFIX, renderCardToPng } from "./share-render";
import { DEFAULT_DAYS, type DailyActivity, type UsageStats } from "./stats";

// A failure whose message is meant for the user.
export class ShareError extends Error {}

export interface ShareHost {
  config: AppConfig | null;
  showError(text: string): void;
  activity: { _lastUsageStats: UsageStats | null; _lastDailyActivity: DailyActivity[]; currentUsageDays: number };
}

type Network = "x" | "linkedin";
type Destination = Network | "instagram";
type StepState = "done" | "failed" | "next";
interface Step {
  state: StepState;
  text: string;
  keys?: boolean;
}

interface ShareRefs {
  sheet: HTMLElement;
  opener: HTMLButtonElement;
  panel: HTMLElement | null;
  caption: HTMLTextAreaElement;
  reset: HTMLElement | null;
  status: HTMLElement | null;
  destinations: HTMLElement | null;
  copy: HTMLButtonElement | null;
  save: HTMLButtonElement | null;
  controls: (HTMLButtonElement | HTMLInputElement)[];
}

const PASTE_SHORTCUT = "Ctrl+V";
const NETWORK_NAMES: Record<Network, string> = { x: "X", linkedin: "LinkedIn" };
const CONFIRM_MS = 2000;
const STEP_GAP_S = 0.11;
const UNEXPECTED = "Something went wrong. Try again.";
const NOT_READY = "The card is not ready yet. Try again.";
const RENDER_FAILED = "Couldn't make the image. Try again.";
const ASSETS_FAILED = "Couldn't load the cards. Try again.";
const SAVE_FAILED = "Couldn't save the image to Downloads.";
// Bar heights of the Story card's waveform, in percent.
const WAVE = [18, 30, 52, 76, 95, 70, 44, 60, 88, 100, 72, 50, 34, 55, 80, 64, 42, 68, 90, 58, 38, 26, 46, 72, 54, 32, 20];
const WAVE_FROM = [0x89, 0x21, 0xe4];
const WAVE_TO = [0xc9, 0xa2, 0xf2];

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

// The sheet's fade-out in the style sheet (.share-sheet).
const SHEET_FADE_MS = 180;
const PICTURE_PROPERTIES = [
  ["--share-field", "field"],
  ["--share-grain-dark", "grainDark"],
  ["--share-grain-light", "grainLight"],
] as const satisfies readonly (readonly [string, keyof SharePictures])[];

function showPictures(sheet: HTMLElement, pictures: SharePictures | null): void {
  for (const [property, key] of PICTURE_PROPERTIES)
    if (pictures) sheet.style.setProperty(property, `url("${pictures[key]}")`);
    else sheet.style.removeProperty(property);
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Bar i of the wave mixes i/26 of the lilac into the violet.
export function waveColour(i: number, count = WAVE.length): string {
  const t = count > 1 ? i / (count - 1) : 0;
  const [r, g, b] = WAVE_FROM.map((from, k) => Math.round(from + (WAVE_TO[k] - from) * t));
  return `rgb(${r}, ${g}, ${b})`;
}

const SVG = "http://www.w3.org/2000/svg";
function stepMark(state: StepState): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("class", "share-step-mark");
  svg.setAttribute("aria-hidden", "true");
  const shape = (tag: string, attributes: Record<string, string>) => {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    svg.append(node);
  };
  if (state === "done") shape("path", { class: "share-tick", d: "M3.5 8.5l3 3 6-7", pathLength: "1" });
  else if (state === "failed") shape("path", { d: "M4.5 4.5l7 7M11.5 4.5l-7 7" });
  else {
    shape("circle", { cx: "8", cy: "8", r: "6" });
    shape("circle", { cx: "8", cy: "8", r: "2", class: "share-step-dot" });
  }
  return svg;
}

export class ShareSheet {
  currentShareStyle: ShareStyle = "receipt";
  _shareExportBusy = false;
  _shareData: ShareData | null = null;
  _shareCaptionEdited = false;
  _shareInert: HTMLElement[] = [];
  _shareRefs: ShareRefs | null = null;
  private confirmTimers = new Map<HTMLElement, ReturnType<typeof setTimeout>>();
  private pictureRelease: ReturnType<typeof setTimeout> | undefined;
  // The cards' fonts and pictures, held from an opening until the sheet has faded out.
  private assets: ShareAssets | null = null;
  private opening: Promise<void> | null = null;

  constructor(private readonly host: ShareHost) {}

  // The opener's clicks are the caller's: it loads this sheet on the first one.
  setupShareStats(): void {
    const sheet = byId("shareStatsModal");
    const opener = byId<HTMLButtonElement>("usageShareButton");
    const caption = byId<HTMLTextAreaElement>("shareCaption");
    if (!sheet || !opener || !caption) return;
    const copy = byId<HTMLButtonElement>("shareCopyBtn");
    const save = byId<HTMLButtonElement>("shareSaveBtn");
    const destinationButtons = [...sheet.querySelectorAll<HTMLButtonElement>(".share-dest-btn")];
    const radios = [...sheet.querySelectorAll<HTMLInputElement>('input[name="shareStyle"]')];
    this._shareRefs = {
      sheet,
      opener,
      panel: sheet.querySelector<HTMLElement>(".share-panel"),
      caption,
      reset: byId("shareCaptionReset"),
      status: byId("shareStatus"),
      destinations: byId("shareDestinations"),
      copy,
      save,
      controls: [...destinationButtons, ...[copy, save].filter((b): b is HTMLButtonElement => !!b), ...radios],
    };
    this.paintLogos(sheet);
    for (const wave of sheet.querySelectorAll<HTMLElement>("[data-share-wave]"))
      wave.replaceChildren(...WAVE.map((height, i) => el("i", { class: "st-bar", style: `height:${height}%;background:${waveColour(i)}` })));

    byId("shareStatsClose")?.addEventListener("click", () => this.closeShareStatsModal());
    sheet.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.isOpen()) {
        event.stopPropagation();
        this.closeShareStatsModal();
      }
    });
    for (const radio of radios)
      radio.addEventListener("change", () => {
        if (radio.checked && isShareStyle(radio.value)) this.setShareStyle(radio.value);
      });
    caption.addEventListener("input", () => {
      const generated = this._shareData?.captions[this.currentShareStyle] ?? "";
      this._shareCaptionEdited = caption.value !== generated;
      this._shareRefs?.reset?.classList.toggle("hidden", !this._shareCaptionEdited);
    });
    this._shareRefs.reset?.addEventListener("click", () => {
      this.setShareCaption(this._shareData?.captions[this.currentShareStyle] ?? "");
      caption.focus();
    });
    for (const button of destinationButtons)
      button.addEventListener("click", () => {
        const destination = button.dataset.dest;
        if (destination === "instagram") void this.handleShareToInstagram(button);
        else if (destination === "x" || destination === "linkedin") void this.handleShareToNetwork(destination, button);
      });
    copy?.addEventListener("click", () => void this.handleShareCopy());
    save?.addEventListener("click", () => void this.handleShareSave());
    this.refreshShareButtonState();
  }

  // Each logo takes the mark's paths, its colours resolved where it stands.
  private paintLogos(sheet: HTMLElement): void {
    const template = byId<HTMLTemplateElement>("shareLogoTemplate");
    const source = template?.content.querySelector("svg");
    if (!source) return;
    for (const logo of sheet.querySelectorAll<SVGSVGElement>("svg[data-share-logo]")) {
      logo.replaceChildren(...[...source.childNodes].map((node) => node.cloneNode(true)));
      const style = getComputedStyle(logo);
      for (const path of logo.querySelectorAll("path")) {
        const match = /^var\((--ov-[a-z]+)\)$/.exec(path.getAttribute("fill") ?? "");
        const colour = match ? style.getPropertyValue(match[1]).trim() : "";
        if (colour) path.setAttribute("fill", colour);
      }
    }
  }

  refreshShareButtonState(): void {
    const opener = this._shareRefs?.opener ?? byId<HTMLButtonElement>("usageShareButton");
    if (opener) opener.disabled = !this.host.activity._lastUsageStats;
  }

  isOpen(): boolean {
    return !!this._shareRefs?.sheet.classList.contains("open");
  }

  buildShareData(): ShareData | null {
    const activity = this.host.activity;
    if (!activity._lastUsageStats) return null;
    const days = activity.currentUsageDays || DEFAULT_DAYS;
    const now = new Date();
    const streak = buildActivityCalendar(activity._lastDailyActivity, days, startOfDay(now)).highlights.streakDays;
    return composeShareData({ stats: activity._lastUsageStats, days, now, typingWpm: this.host.config?.user?.typingWpm, streak });
  }

  private fillSlots(data: ShareData): void {
    const refs = this._shareRefs;
    if (!refs) return;
    const texts: Record<string, string> = {
      title: data.title,
      sub: data.sub,
      range: data.range,
      fit: data.fits[this.currentShareStyle],
      "rc-meta": data.receipt.meta,
      "rc-words": data.words,
      "rc-dictations": data.dictations,
      "rc-pace": `${data.wpm} WPM`,
      "rc-typing": data.receipt.typing,
      "rc-speaking": data.receipt.speaking,
      "rc-total": data.receipt.total,
      "rc-workdays": data.receipt.workdaysNote,
      "rc-code": data.receipt.code,
      "rg-workdays": data.rings.center,
      "rg-unit": data.rings.unit,
      "rg-headline": data.rings.headline,
      "rg-line": data.rings.line,
      "st-figure": data.story.figure,
      "st-tail": data.story.tail,
      "st-tail-em": data.story.tailEm,
    };
    for (const slot of refs.sheet.querySelectorAll<HTMLElement>("[data-share-slot]")) {
      const name = slot.dataset.shareSlot ?? "";
      if (name === "st-stats")
        slot.replaceChildren(
          ...data.story.stats.map((stat) => el("div", { class: "s-stat" }, [el("span", { class: "n" }, [stat.n]), el("span", { class: "l" }, [stat.l])])),
        );
      else if (name in texts) slot.textContent = texts[name];
    }
  }

  // Opens once the cards' fonts and pictures are read; a failed read leaves it closed and says so.
  openShareStatsModal(): Promise<void> {
    this.opening ??= this.open().finally(() => (this.opening = null));
    return this.opening;
  }

  private async open(): Promise<void> {
    const refs = this._shareRefs;
    if (!refs || this.isOpen() || !this.host.activity._lastUsageStats) return;
    if (this.pictureRelease !== undefined) clearTimeout(this.pictureRelease);
    this.pictureRelease = undefined;
    try {
      this.assets ??= await loadShareAssets();
    } catch (error) {
      console.error("The share cards' files could not be read:", error);
      this.host.showError(ASSETS_FAILED);
      return;
    }
    const data = this.buildShareData();
    if (!data) return;
    this._shareData = data;
    this.fillSlots(data);
    this._shareCaptionEdited = false;
    this.setShareStatus("");
    showPictures(refs.sheet, this.assets.pictures);
    refs.sheet.classList.add("open");
    refs.sheet.setAttribute("aria-hidden", "false");
    this._shareInert = [...document.body.children].filter(
      (child): child is HTMLElement => child instanceof HTMLElement && child !== refs.sheet && !child.inert && child.tagName !== "SCRIPT",
    );
    for (const element of this._shareInert) element.inert = true;
    this.setShareStyle(this.currentShareStyle);
    refs.panel?.focus({ preventScroll: true });
  }

  closeShareStatsModal(): void {
    const refs = this._shareRefs;
    if (!refs || this._shareExportBusy || !this.isOpen()) return;
    refs.sheet.classList.remove("open");
    refs.sheet.setAttribute("aria-hidden", "true");
    for (const element of this._shareInert) element.inert = false;
    this._shareInert = [];
    this.clearShareSteps();
    this.drawShareRings(false);
    refs.opener.focus({ preventScroll: true });
    // Once the sheet has faded out, the cards let go of their pictures and the page of their decoded pixels.
    this.pictureRelease = setTimeout(() => {
      this.pictureRelease = undefined;
      if (this.isOpen()) return;
      showPictures(refs.sheet, null);
      this.assets = null;
    }, SHEET_FADE_MS);
  }

  setShareStyle(style: ShareStyle): void {
    const refs = this._shareRefs;
    if (!refs || this._shareExportBusy) return;
    this.currentShareStyle = style;
    for (const card of refs.sheet.querySelectorAll<HTMLElement>(".share-card")) card.classList.toggle("active", card.dataset.style === style);
    for (const radio of refs.sheet.querySelectorAll<HTMLInputElement>('input[name="shareStyle"]')) radio.checked = radio.value === style;
    const data = this._shareData;
    if (data) {
      for (const hint of refs.sheet.querySelectorAll<HTMLElement>('[data-share-slot="fit"]')) hint.textContent = data.fits[style];
      if (!this._shareCaptionEdited) this.setShareCaption(data.captions[style]);
    }
    this.clearShareSteps();
    this.setShareStatus("");
    this.drawShareRings(false);
    if (style === "rings")
      void nextFrame()
        .then(nextFrame)
        .then(() => {
          if (this.currentShareStyle === "rings" && this.isOpen()) this.drawShareRings(true);
        });
  }

  setShareCaption(text: string): void {
    const refs = this._shareRefs;
    if (!refs) return;
    refs.caption.value = text;
    this._shareCaptionEdited = false;
    refs.reset?.classList.add("hidden");
  }

  getShareCaption(): string {
    return this._shareRefs?.caption.value.trim() ?? "";
  }

  drawShareRings(show: boolean): void {
    const refs = this._shareRefs;
    if (!refs) return;
    for (const ring of refs.sheet.querySelectorAll<SVGCircleElement>("[data-share-ring]")) {
      const outer = ring.dataset.shareRing === "outer";
      const circumference = outer ? OUTER_RING : INNER_RING;
      const dash = this._shareData ? (outer ? this._shareData.rings.outerDash : this._shareData.rings.innerDash) : `0 ${circumference}`;
      const filled = Number.parseFloat(dash);
      ring.style.strokeDasharray = show ? dash : `0 ${circumference}`;
      ring.style.opacity = show && filled >= 1 ? "1" : "0";
    }
  }

  setShareStatus(text: string, isError = false): void {
    const status = this._shareRefs?.status;
    if (!status) return;
    status.textContent = text;
    status.classList.toggle("is-error", isError && text !== "");
  }

  clearShareSteps(): void {
    const list = this._shareRefs?.destinations;
    if (!list) return;
    for (const steps of list.querySelectorAll(".share-steps")) steps.replaceChildren();
    for (const item of list.querySelectorAll(".share-dest")) item.classList.remove("has-steps");
  }

  showShareSteps(destination: Destination, steps: Step[]): void {
    this.clearShareSteps();
    const item = this._shareRefs?.destinations?.querySelector<HTMLElement>(`.share-dest[data-dest="${destination}"]`);
    const list = item?.querySelector(".share-steps");
    if (!item || !list) return;
    list.replaceChildren(
      ...steps.map((step, i) =>
        el("li", { class: `share-step is-${step.state}`, style: `--d:${(i * STEP_GAP_S).toFixed(2)}s` }, [
          stepMark(step.state),
          el("span", { class: "share-step-text" }, [step.text]),
          step.keys ? el("span", { class: "share-keys" }, PASTE_SHORTCUT.split("+").map((part) => el("kbd", {}, [part]))) : null,
        ]),
      ),
    );
    item.classList.add("has-steps");
  }

  activeShareCardEl(): HTMLElement | null {
    return this._shareRefs?.sheet.querySelector<HTMLElement>(".share-card.active") ?? null;
  }

  async renderShareCard(): Promise<{ dataUrl: string; fileName: string }> {
    const data = this._shareData;
    const card = this.activeShareCardEl();
    const style = card?.dataset.style;
    const fontCss = this.assets?.fontCss;
    if (!data || !card || !isShareStyle(style) || fontCss === undefined) throw new ShareError(NOT_READY);
    try {
      return { dataUrl: await renderCardToPng(card, fontCss), fileName: data.files[style] };
    } catch (error) {
      console.error("Share card render failed:", error);
      throw new ShareError(RENDER_FAILED);
    }
  }

  async runShareExport(button: HTMLButtonElement, work: () => Promise<void>): Promise<void> {
    const refs = this._shareRefs;
    if (!refs || this._shareExportBusy) return;
    this._shareExportBusy = true;
    const destination = button.closest<HTMLElement>(".share-dest");
    for (const control of refs.controls) control.disabled = true;
    button.setAttribute("aria-busy", "true");
    if (destination) {
      destination.classList.add("is-busy");
      refs.destinations?.classList.add("is-busy");
    }
    this.setShareStatus("");
    try {
      await work();
    } catch (error) {
      if (error instanceof ShareError) this.setShareStatus(error.message, true);
      else {
        console.error("Share failed:", error);
        this.setShareStatus(UNEXPECTED, true);
      }
    } finally {
      for (const control of refs.controls) control.disabled = false;
      button.removeAttribute("aria-busy");
      destination?.classList.remove("is-busy");
      refs.destinations?.classList.remove("is-busy");
      this._shareExportBusy = false;
    }
  }

  flashShareButton(button: HTMLButtonElement, text: string): void {
    const label = button.querySelector<HTMLElement>(".share-btn-label") ?? button;
    if (!button.dataset.label) button.dataset.label = label.textContent ?? "";
    label.textContent = text;
    button.classList.add("is-done");
    const pending = this.confirmTimers.get(button);
    if (pending !== undefined) clearTimeout(pending);
    this.confirmTimers.set(
      button,
      setTimeout(() => {
        this.confirmTimers.delete(button);
        label.textContent = button.dataset.label ?? "";
        button.classList.remove("is-done");
      }, CONFIRM_MS),
    );
  }

  private async copyImage(dataUrl: string, failure: string): Promise<void> {
    const reply = await callCommand("share_copy_image", { pngDataUrl: dataUrl });
    if (reply?.success !== true) throw new ShareError(failure);
  }

  private async saveImage(dataUrl: string, fileName: string): Promise<string | undefined> {
    const reply = await callCommand("share_save_file", { filename: fileName, dataBase64: dataUrl.slice(PNG_DATA_URL_PREFIX.length) });
    if (reply?.success !== true) throw new ShareError(SAVE_FAILED);
    return reply.path;
  }

  handleShareToNetwork(network: Network, button: HTMLButtonElement): Promise<void> {
    const name = NETWORK_NAMES[network];
    return this.runShareExport(button, async () => {
      const caption = this.getShareCaption();
      const { dataUrl } = await this.renderShareCard();
      await this.copyImage(dataUrl, "Couldn't copy the image. Save it instead and attach the file.");
      let opened = false;
      try {
        opened = (await callCommand("open_external_url", { url: networkPostUrl(network, caption) }))?.success === true;
      } catch (error) {
        console.warn(`${name} could not be opened`, error);
      }
      this.showShareSteps(
        network,
        opened
          ? [
              { state: "done", text: "Image copied" },
              { state: "done", text: `${name} opened with your caption` },
              { state: "next", text: "Paste into the post", keys: true },
            ]
          : [
              { state: "done", text: "Image copied" },
              { state: "failed", text: `Couldn't open ${name}` },
              { state: "next", text: `Start a post on ${name} and paste`, keys: true },
            ],
      );
    });
  }

  handleShareToInstagram(button: HTMLButtonElement): Promise<void> {
    return this.runShareExport(button, async () => {
      // The caption goes onto the clipboard while the card renders.
      const captionCopied = (async () => {
        try {
          if (!navigator.clipboard) throw new Error("no clipboard");
          await navigator.clipboard.writeText(this.getShareCaption());
          return true;
        } catch (error) {
          console.warn("Share caption clipboard copy failed", error);
          return false;
        }
      })();
      const { dataUrl, fileName } = await this.renderShareCard();
      await this.saveImage(dataUrl, fileName);
      const copied = await captionCopied;
      this.showShareSteps("instagram", [
        { state: "done", text: "Saved to Downloads" },
        copied ? { state: "done", text: "Caption copied" } : { state: "failed", text: "Couldn't copy the caption. Copy it from the box above." },
        { state: "next", text: "Upload it to Instagram" },
      ]);
    });
  }

  handleShareCopy(): Promise<void> {
    const button = this._shareRefs?.copy;
    if (!button) return Promise.resolve();
    return this.runShareExport(button, async () => {
      const { dataUrl } = await this.renderShareCard();
      await this.copyImage(dataUrl, "Couldn't copy the image. Save it instead.");
      this.clearShareSteps();
      this.flashShareButton(button, "Copied");
      this.setShareStatus(`Image copied. Paste it anywhere with ${PASTE_SHORTCUT}.`);
    });
  }

  handleShareSave(): Promise<void> {
    const button = this._shareRefs?.save;
    if (!button) return Promise.resolve();
    return this.runShareExport(button, async () => {
      const { dataUrl, fileName } = await this.renderShareCard();
      const path = await this.saveImage(dataUrl, fileName);
      this.clearShareSteps();
      this.flashShareButton(button, "Saved");
      this.setShareStatus(`Saved ${savedFileName(path, fileName)} to Downloads.`);
    });
  }
}
