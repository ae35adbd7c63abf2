// The Formatting section: the formatter's switches, version and custom
// instructions written in order through one chain, and the tone presets.
import { callCommand } from "../../bridge/client";
import { el } from "../../dom/el";
import { iconNode } from "../../icons/icons";
import { debounceTimer } from "../../shared/debounce";
import { type SettingsHost, lookup, saveUserSettings, userOf, userSection } from "./host";
import {
  INSTRUCTION_STARTERS,
  MAX_INSTRUCTIONS_LENGTH,
  TONE_PRESETS,
  type TonePreset,
  buildRealtimeTranscriptionPatch,
  formatterViewState,
  hasInstructionPhrase,
  instructionsCount,
  normalizeEngine,
  normalizeTonePreset,
  toggleInstructionPhrase,
} from "./formatting-rules";

type Section = Record<string, unknown> | undefined;

export class FormattingSection {
  tonePreset: TonePreset = "formal";
  pendingTonePreset: TonePreset | null = null;
  toneSaving = false;
  readonly magicFormatterInstructionsSaveDebounce = debounceTimer(1000);
  private realtimeSaveChain: Promise<void> = Promise.resolve();

  constructor(
    private readonly host: SettingsHost,
    private readonly refill: () => Promise<void>,
  ) {}

  private section(): Section {
    const value = userOf(this.host)?.realtimeTranscription;
    return value && typeof value === "object" ? (value as Record<string, unknown>) : undefined;
  }

  private options(): HTMLElement[] {
    return [...document.querySelectorAll<HTMLElement>('.tone-option-group[data-scope="settings"] .tone-option')];
  }

  setup(): void {
    const formatter = lookup<HTMLInputElement>("magicFormatterToggle");
    formatter?.addEventListener("change", () => this.saveMagicFormatterConfig(formatter));
    const silent = lookup<HTMLInputElement>("magicFormatterSilentToggle");
    silent?.addEventListener("change", () => this.saveMagicFormatterSilentConfig(silent));
    for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="magic-formatter-engine"]'))
      radio.addEventListener("change", () => this.saveMagicFormatterEngineConfig());
    const text = lookup<HTMLTextAreaElement>("magicFormatterInstructionsInput");
    const row = lookup("recording-magic-formatter-instructions");
    text?.addEventListener("input", () => {
      this.syncMagicFormatterInstructionsUI();
      this.scheduleMagicFormatterInstructionsSave();
    });
    text?.addEventListener("focus", () => row?.classList.add("is-focused"));
    text?.addEventListener("blur", () => row?.classList.remove("is-focused"));
    this.initializeMagicFormatterInstructionsStarters();
    this.initializeToneControls();
  }

  // --- Filling -------------------------------------------------------------------

  fill(): void {
    const view = formatterViewState(this.section());
    const formatter = lookup<HTMLInputElement>("magicFormatterToggle");
    if (formatter) formatter.checked = view.enabled;
    const silent = lookup<HTMLInputElement>("magicFormatterSilentToggle");
    if (silent) {
      silent.checked = view.silent;
      silent.disabled = false;
    }
    lookup("recording-magic-formatter-engine")?.classList.toggle("hidden", !view.enabled);
    this.checkEngine(view.engine);
    const text = lookup<HTMLTextAreaElement>("magicFormatterInstructionsInput");
    if (text) {
      const editing = document.activeElement === text || this.magicFormatterInstructionsSaveDebounce.pending;
      if (!editing) text.value = view.customInstructions;
      text.disabled = !view.customInstructionsShown;
    }
    lookup("recording-magic-formatter-instructions")?.classList.toggle("hidden", !view.customInstructionsShown);
    this.syncMagicFormatterInstructionsUI();
  }

  private checkEngine(engine: string): void {
    for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="magic-formatter-engine"]'))
      radio.checked = radio.value === engine;
  }

  // --- The realtime chain ------------------------------------------------------------

  private chain(change: (patch: ReturnType<typeof buildRealtimeTranscriptionPatch>) => void, instructions: string | undefined, failure: string, back: () => void): void {
    this.realtimeSaveChain = this.realtimeSaveChain.then(async () => {
      const patch = buildRealtimeTranscriptionPatch(this.section(), instructions);
      change(patch);
      if (await saveUserSettings(this.host, { realtimeTranscription: patch })) await this.refill();
      else {
        this.host.showError(failure);
        back();
      }
    });
  }

  saveMagicFormatterConfig(toggle: HTMLInputElement): void {
    const before = formatterViewState(this.section()).enabled;
    const value = toggle.checked;
    this.chain((patch) => (patch.autoFormatterEnabled = value), undefined, "Failed to save Zazav Erivavode setting", () => (toggle.checked = before));
  }

  saveMagicFormatterSilentConfig(toggle: HTMLInputElement): void {
    const before = formatterViewState(this.section()).silent;
    const value = toggle.checked;
    this.chain((patch) => (patch.magicFormatterSilent = value), undefined, "Failed to save Silent mode setting", () => (toggle.checked = before));
  }

  saveMagicFormatterEngineConfig(): void {
    const before = formatterViewState(this.section()).engine;
    const checked = document.querySelector<HTMLInputElement>('input[name="magic-formatter-engine"]:checked');
    const value = normalizeEngine(checked?.value);
    this.chain((patch) => (patch.magicFormatterEngine = value), undefined, "Failed to save Zazav Erivavode version", () => this.checkEngine(before));
  }

  scheduleMagicFormatterInstructionsSave(): void {
    this.magicFormatterInstructionsSaveDebounce.schedule(() => this.saveMagicFormatterInstructionsConfig());
  }

  saveMagicFormatterInstructionsConfig(): void {
    this.magicFormatterInstructionsSaveDebounce.cancel();
    const text = lookup<HTMLTextAreaElement>("magicFormatterInstructionsInput");
    if (!text) return;
    const before = formatterViewState(this.section()).customInstructions;
    this.chain(() => undefined, text.value, "Failed to save custom instructions", () => {
      text.value = before;
      this.syncMagicFormatterInstructionsUI();
    });
  }

  // --- Custom instructions ---------------------------------------------------------------

  syncMagicFormatterInstructionsUI(): void {
    const text = lookup<HTMLTextAreaElement>("magicFormatterInstructionsInput");
    const value = text?.value ?? "";
    lookup("recording-magic-formatter-instructions")?.classList.toggle("has-text", value !== "");
    const counter = lookup("magicFormatterInstructionsCount");
    if (counter) {
      const count = instructionsCount(value.length);
      counter.textContent = count.text;
      counter.classList.toggle("instructions-count--near", count.near);
      counter.classList.toggle("instructions-count--full", count.full);
    }
    for (const chip of document.querySelectorAll<HTMLElement>("#magicFormatterInstructionsStarters .instructions-starter"))
      chip.setAttribute("aria-pressed", String(hasInstructionPhrase(value, chip.dataset.phrase ?? "")));
  }

  initializeMagicFormatterInstructionsStarters(): void {
    const box = lookup("magicFormatterInstructionsStarters");
    if (!box || box.childElementCount > 0) return;
    for (const [label, phrase] of INSTRUCTION_STARTERS) {
      const chip = el("button", { class: "instructions-starter", type: "button", "data-phrase": phrase, "aria-pressed": "false" }, [
        el("span", { class: "starter-off" }, [iconNode(document, "plus", { size: 12 })]),
        el("span", { class: "starter-on" }, [iconNode(document, "check", { size: 12 })]),
        label,
      ]);
      chip.addEventListener("click", () => {
        const text = lookup<HTMLTextAreaElement>("magicFormatterInstructionsInput");
        if (!text) return;
        const next = toggleInstructionPhrase(text.value, phrase);
        if (next.length > MAX_INSTRUCTIONS_LENGTH) return;
        text.value = next;
        this.syncMagicFormatterInstructionsUI();
        text.focus();
        this.scheduleMagicFormatterInstructionsSave();
      });
      box.append(chip);
    }
  }

  // --- Tone ------------------------------------------------------------------------------

  initializeToneControls(): void {
    const options = this.options();
    options.forEach((option, index) => {
      option.setAttribute("role", "radio");
      const choose = () => this.handleToneOptionClick(normalizeTonePreset(option.dataset.tone));
      option.addEventListener("click", choose);
      option.addEventListener("keydown", (event) => {
        if (event.key === " " || event.key === "Enter") {
          event.preventDefault();
          choose();
          return;
        }
        const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : event.key === "ArrowLeft" || event.key === "ArrowUp" ? -1 : 0;
        if (!step) return;
        event.preventDefault();
        options[(index + step + options.length) % options.length].focus();
      });
    });
    void this.refreshTonePreviews();
    this.applyToneSelectionToGroups(this.tonePreset);
  }

  applyToneSelectionToGroups(preset: TonePreset): void {
    for (const option of this.options()) {
      const on = normalizeTonePreset(option.dataset.tone) === preset;
      option.setAttribute("aria-pressed", String(on));
      option.setAttribute("aria-checked", String(on));
      option.classList.toggle("selected", on);
      option.tabIndex = on ? 0 : -1;
    }
  }

  async refreshTonePreviews(): Promise<void> {
    let previews: Partial<Record<string, string>> | null = null;
    try {
      previews = await callCommand("tone_previews");
    } catch (error) {
      console.warn("The tone previews could not be read", error);
      return;
    }
    for (const box of document.querySelectorAll<HTMLElement>("[data-tone-preview]"))
      box.textContent = previews?.[normalizeTonePreset(box.dataset.tonePreview)] ?? "";
  }

  handleToneOptionClick(preset: TonePreset): void {
    if (this.toneSaving || preset === this.tonePreset) return;
    this.pendingTonePreset = preset;
    this.applyToneSelectionToGroups(preset);
    void this.saveTonePreset(preset);
  }

  setToneSavingState(saving: boolean): void {
    this.toneSaving = saving;
    for (const option of this.options()) option.setAttribute("aria-disabled", String(saving));
  }

  revertToneSelection(): void {
    this.pendingTonePreset = null;
    this.applyToneSelectionToGroups(this.tonePreset);
  }

  async saveTonePreset(forcePreset: TonePreset): Promise<void> {
    if (this.toneSaving) return;
    if (forcePreset === this.tonePreset) {
      this.pendingTonePreset = null;
      return;
    }
    this.setToneSavingState(true);
    let saved = false;
    try {
      saved = (await callCommand("update_config", { partial: { user: { textInsertion: { tonePreset: forcePreset } } } })) === true;
    } catch (error) {
      console.warn("The tone could not be saved", error);
    }
    if (saved) {
      this.setTonePresetFromConfig(forcePreset);
      this.host.showSuccess(`Tone set to ${TONE_PRESETS[forcePreset]}`);
    } else {
      this.host.showError("Failed to save tone preset");
      this.revertToneSelection();
    }
    this.setToneSavingState(false);
  }

  setTonePresetFromConfig(preset: unknown): void {
    this.tonePreset = normalizeTonePreset(preset);
    this.pendingTonePreset = null;
    const insertion = userSection(this.host, "textInsertion");
    if (insertion) insertion.tonePreset = this.tonePreset;
    this.applyToneSelectionToGroups(this.tonePreset);
    void this.refreshTonePreviews();
  }

  storedTone(): TonePreset {
    const insertion = userOf(this.host)?.textInsertion as Record<string, unknown> | undefined;
    return normalizeTonePreset(insertion?.tonePreset);
  }
}
