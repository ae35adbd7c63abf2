// The Activity page's "Last transcription" tile: the newest history entry,
// its word count and moment, a hidden look and a way into the History page.
import { callCommand } from "../../bridge/client";
import type { AppConfig } from "../../bridge/commands";
import { el } from "../../dom/el";
import { rollText, swapBlock } from "../../motion";
import { setBlockText } from "../../motion/swap-block";
import { prefersReducedMotion } from "../../motion/reduced-motion";
import { formatTakeMoment } from "../history/search";
import { usNumber } from "../../shared/formats";

export interface LatestTake {
  text: string;
  ts?: number;
  words?: number;
}

export const HISTORY_OFF = "Local transcription history is off.";
export const NO_TAKES = "No transcriptions yet. Press your hotkey in any app and talk.";
const META_ROLL_DELAY_MS = 180;
const TOGGLE_FAILED = "Failed to update transcript visibility";

const nonBreaking = (text: string) => text.replace(/ /g, "\u00a0");

export const countWords = (text: string): number => text.trim().split(/\s+/).filter(Boolean).length;

export const wordsLabel = (count: number): string => `${usNumber(count)} ${count === 1 ? "word" : "words"}`;

export type TileContent = { text: string; placeholder: boolean; words: string; when: string };

export function tileContent(config: AppConfig | null, history: readonly unknown[]): TileContent | null {
  if (!config) return null;
  if (config.user?.disableLocalTranscriptionHistory === true) return { text: HISTORY_OFF, placeholder: true, words: "", when: "" };
  const newest = history[0] as Partial<LatestTake> | undefined;
  if (!newest || typeof newest.text !== "string") return { text: NO_TAKES, placeholder: true, words: "", when: "" };
  const words = typeof newest.words === "number" ? newest.words : countWords(newest.text);
  const when = typeof newest.ts === "number" && Number.isFinite(newest.ts) ? formatTakeMoment(newest.ts) : "";
  return { text: newest.text, placeholder: false, words: nonBreaking(wordsLabel(words)), when: nonBreaking(when) };
}

export interface TileHost {
  config: AppConfig | null;
  transcriptionHistory: readonly unknown[];
  showError(text: string): void;
  openNewestTake(): void;
}

export class LatestTile {
  private shown: { text: string; words: string; when: string } | null = null;

  constructor(private readonly host: TileHost) {}

  private get tile() {
    return document.getElementById("activityLatest");
  }

  setup(): void {
    document.getElementById("activityLatestToggle")?.addEventListener("click", () => void this.toggleHidden());
    document.getElementById("activityLatestQuote")?.addEventListener("click", () => this.host.openNewestTake());
  }

  update(): void {
    const tile = this.tile;
    const textEl = document.getElementById("activityLatestText");
    const meta = document.getElementById("activityLatestMeta");
    if (!tile || !textEl || !meta) return;
    const content = tileContent(this.host.config, this.host.transcriptionHistory);
    if (!content) {
      setBlockText(textEl, "");
      meta.replaceChildren();
      this.shown = null;
      return;
    }
    this.applyHidden(this.host.config?.user?.hideLastTranscription === true);
    tile.classList.toggle("is-empty", content.placeholder);
    this.updateQuote();
    const next = { text: content.text, words: content.words, when: content.when };
    const before = this.shown;
    if (before && before.text === next.text && before.words === next.words && before.when === next.when) return;
    this.shown = next;
    const wordsEl = meta.querySelector<HTMLElement>(".latest-words");
    const whenEl = meta.querySelector<HTMLElement>(".latest-when");
    if (before && before.text && next.words && next.when && wordsEl && whenEl) {
      swapBlock(textEl, [document.createTextNode(next.text)]);
      const roll = () => {
        rollText(wordsEl, next.words);
        rollText(whenEl, next.when);
      };
      if (prefersReducedMotion()) roll();
      else setTimeout(roll, META_ROLL_DELAY_MS);
      return;
    }
    setBlockText(textEl, next.text);
    meta.replaceChildren(
      ...(next.words || next.when
        ? [el("span", { class: "latest-words" }, [next.words]), " · ", el("span", { class: "latest-when" }, [next.when])]
        : []),
    );
  }

  applyHidden(hidden: boolean): void {
    this.tile?.classList.toggle("is-hidden", hidden);
    const toggle = document.getElementById("activityLatestToggle");
    if (toggle) {
      const label = hidden ? "Show transcript" : "Hide transcript";
      toggle.setAttribute("aria-label", label);
      toggle.setAttribute("title", label);
      toggle.setAttribute("aria-pressed", String(hidden));
    }
    this.updateQuote();
  }

  private updateQuote(): void {
    const tile = this.tile;
    const quote = document.getElementById("activityLatestQuote") as HTMLButtonElement | null;
    if (tile && quote) quote.disabled = tile.classList.contains("is-hidden") || tile.classList.contains("is-empty");
  }

  async toggleHidden(): Promise<void> {
    const wasHidden = this.tile?.classList.contains("is-hidden") === true;
    this.applyHidden(!wasHidden);
    let saved = false;
    try {
      saved = (await callCommand("update_config", { partial: { user: { hideLastTranscription: !wasHidden } } })) === true;
    } catch (error) {
      console.warn("The transcript visibility could not be saved", error);
    }
    if (!saved) {
      this.applyHidden(wasHidden);
      this.host.showError(TOGGLE_FAILED);
      return;
    }
    try {
      this.host.config = await callCommand("get_config");
    } catch (error) {
      console.warn("The settings could not be read again", error);
    }
  }
}
