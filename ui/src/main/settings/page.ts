// The Settings page: every control filled from the page's settings copy and
// written straight away, the General and Dictation sections, and the native
// events that refresh the page. The other sections hang off it. It loads when
// the page is first shown, beside what the kept settings drew from boot.
import { callCommand } from "../../bridge/client";
import type { AppConfig, Events } from "../../bridge/commands";
import { debounceTimer } from "../../shared/debounce";
import { WaveCanvas, wakeAllCanvases } from "../../wave";
import { FormattingSection } from "./formatting-section";
import { SettingsFrame } from "./frame";
import {
  PAUSE_LEVEL_LABELS,
  PAUSE_MAX,
  PAUSE_MIN,
  drawingColours,
  microphoneSetting,
  normalizeAppearance,
  normalizePauseSensitivity,
  normalizeWaveformGradient,
  onUnlessFalse,
  recordingModeState,
  releaseChannelState,
} from "./general";
import { HooksSection } from "./hooks-section";
import type { HotkeySettings } from "./hotkeys";
import { type SettingsHost, lookup, refetchConfig, saveUserSettings, userOf } from "./host";
import type { KeptSettings } from "./kept";
import { LanguagesSection } from "./languages-section";
import { drawRecordingModeBars, watchRecordingModeBars } from "./mode-bars";
import { PasteSection } from "./paste-section";

const PREVIEW_VOLUME = 0.8;

const checkbox = (id: string) => lookup<HTMLInputElement>(id);
const setChecked = (id: string, on: boolean) => {
  const box = checkbox(id);
  if (box) box.checked = on;
};
const checkRadio = (name: string, value: string) => {
  for (const radio of document.querySelectorAll<HTMLInputElement>(`input[name="${name}"]`)) radio.checked = radio.value === value;
};

export class SettingsPage {
  readonly frame = new SettingsFrame();
  readonly languages: LanguagesSection;
  readonly formatting: FormattingSection;
  readonly hotkeys: HotkeySettings;
  readonly paste: PasteSection;
  readonly hooks: HooksSection;
  readonly userNameSaveDebounce = debounceTimer(1000);
  private previewWave: WaveCanvas | null = null;

  constructor(
    private readonly host: SettingsHost,
    private readonly kept: KeptSettings,
  ) {
    this.languages = new LanguagesSection(host);
    this.formatting = new FormattingSection(host, () => this.updateUIFromConfig());
    this.hotkeys = kept.hotkeys;
    this.paste = new PasteSection(host);
    this.hooks = new HooksSection(host);
  }

  // Listeners and the controls built once; the settings may arrive later.
  attachHandlers(): void {
    this.setupGeneral();
    this.formatting.setup();
    this.hooks.setup();
    this.frame.setupSettingsRail();
    this.frame.setupSettingsSearch();
  }

  // The pieces built once: the dictation languages, the keyboard-language mode, the microphone
  // menu, the rows of this platform and the paste preferences the boot read.
  setupInitialPieces(): void {
    this.languages.initializeDictationLanguages();
    this.languages.initializeKeyboardLanguageMode();
    this.initializeMicrophoneDropdown();
    void this.showPlatformSettings();
    if (this.kept.pastePreferences) this.paste.accept(this.kept.pastePreferences);
  }

  // Opening the Settings page or one of its sections.
  onOpened(section: string | null): void {
    void this.formatting.refreshTonePreviews();
    void this.paste.refreshPastePreferences(true);
    // A hook edit waiting for its pause keeps its rows; redrawing them now would lose it.
    if (!this.hooks.hooksSaveDebounce.pending) void this.hooks.renderHooksList();
    this.frame.activateSettingsRailSection(section);
  }

  private user() {
    return userOf(this.host);
  }

  // --- Filling ----------------------------------------------------------------------

  // The kept controls first (the microphone menu and the hotkeys), then the view's own.
  async updateUIFromConfig(): Promise<void> {
    if (!this.host.config) return;
    await this.kept.fill();
    await this.fillOwnControls();
  }

  // The controls only the view draws; on its load the kept ones already show the copy (and a
  // hotkey capture may have begun in one).
  async fillOwnControls(): Promise<void> {
    if (!this.host.config) return;
    this.languages.refreshDictationLanguages();
    await this.languages.syncKeyboardLanguageMode();
    const user = this.user() ?? {};

    setChecked("muteSystemAudioToggle", user.muteSystemAudioDuringRecording === true);
    const pause = lookup<HTMLInputElement>("pauseSensitivityInput");
    if (pause) pause.value = String(normalizePauseSensitivity(user.pauseSensitivity));
    this.renderPauseSensitivity();

    this.formatting.fill();
    this.languages.renderSpelling();
    this.renderWaveformGradient();

    setChecked("launchAtStartupToggle", onUnlessFalse(user.launchAtStartup));
    checkRadio("appearance-mode", normalizeAppearance(user.appearance));
    const channel = releaseChannelState(user);
    setChecked("betaReleaseToggle", channel.beta);
    setChecked("automaticUpdatesToggle", channel.automaticUpdates);
    const name = lookup<HTMLInputElement>("userName");
    if (name && !this.userNameSaveDebounce.pending && document.activeElement !== name)
      name.value = typeof user.userName === "string" ? user.userName : "";
    setChecked("aiCommandModesToggle", onUnlessFalse(user.aiCommandModesEnabled));
    setChecked("correctionLearningToggle", onUnlessFalse(user.correctionLearningEnabled));

    await this.hooks.applyHooksUI();
    this.renderRecordingMode();

    this.formatting.setTonePresetFromConfig(this.formatting.storedTone());

    const insertion = user.textInsertion as Record<string, unknown> | undefined;
    if (insertion?.paste && typeof insertion.paste === "object") this.paste.applyPasteResult(insertion.paste as never);
  }

  private renderRecordingMode(): void {
    const mode = recordingModeState(this.user());
    checkRadio("recording-mode", mode.radio);
    drawRecordingModeBars();
    const description = lookup("recordingHotkeyDescription");
    if (description) description.textContent = mode.description;
    const helpTitle = lookup("helpTipRecordingTitle");
    if (helpTitle) helpTitle.textContent = mode.helpTitle;
    const helpText = lookup("helpTipRecordingText");
    if (helpText) helpText.textContent = mode.helpText;
    if (!mode.toggle) this.hotkeys.showHotkeyHoldHint();
  }

  // --- General ---------------------------------------------------------------------------

  private setupGeneral(): void {
    watchRecordingModeBars();
    for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="recording-mode"]'))
      radio.addEventListener("change", () => void this.saveRecordingModeConfig());
    lookup<HTMLSelectElement>("microphoneSelect")?.addEventListener("change", (event) =>
      void this.saveMicrophoneConfig(event.target as HTMLSelectElement),
    );
    this.onSwitch("muteSystemAudioToggle", (on) => this.saveMuteSystemAudioConfig(on));
    for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="appearance-mode"]'))
      radio.addEventListener("change", () => void this.saveAppearanceConfig());
    this.onSwitch("launchAtStartupToggle", (on) => this.saveLaunchAtStartupConfig(on));
    this.onSwitch("automaticUpdatesToggle", (on) => this.saveAutomaticUpdatesConfig(on));
    this.onSwitch("betaReleaseToggle", (on) => this.saveReleaseChannelConfig(on));
    this.onSwitch("aiCommandModesToggle", (on) => this.saveAiCommandModesConfig(on));
    this.onSwitch("correctionLearningToggle", (on) => this.saveCorrectionLearningConfig(on));
    const pause = lookup<HTMLInputElement>("pauseSensitivityInput");
    pause?.addEventListener("input", () => this.renderPauseSensitivity());
    pause?.addEventListener("change", () => void this.savePauseSensitivityConfig());
    const name = lookup<HTMLInputElement>("userName");
    name?.addEventListener("input", () => this.userNameSaveDebounce.schedule(() => void this.saveUserNameConfig()));
    for (const n of ["1", "2"]) {
      lookup(`waveformColor${n}Chip`)?.addEventListener("click", () => {
        if (checkbox(`waveformColor${n}Enabled`)?.checked) lookup<HTMLInputElement>(`waveformColor${n}`)?.click();
      });
      lookup(`waveformColor${n}Enabled`)?.addEventListener("change", () => void this.saveWaveformGradientConfig());
      lookup(`waveformColor${n}`)?.addEventListener("change", () => void this.saveWaveformGradientConfig());
    }
  }

  private onSwitch(id: string, save: (on: boolean) => Promise<void>): void {
    const box = checkbox(id);
    box?.addEventListener("change", () => void save(box.checked));
  }

  // A write through saveUserSettings; a failure says so and puts the control back.
  private async write(patch: Record<string, unknown>, failure: string, back: () => void, refill = true): Promise<boolean> {
    const saved = await saveUserSettings(this.host, patch);
    if (saved) {
      if (refill) await this.updateUIFromConfig();
      return true;
    }
    this.host.showError(failure);
    back();
    return false;
  }

  async saveRecordingModeConfig(): Promise<void> {
    const checked = document.querySelector<HTMLInputElement>('input[name="recording-mode"]:checked');
    await this.write({ toggleRecordingHotkey: checked?.value !== "hold" }, "Failed to update recording mode", () => this.renderRecordingMode());
  }

  async saveMicrophoneConfig(select: HTMLSelectElement): Promise<void> {
    const chosen = select.value;
    const saved = await saveUserSettings(this.host, { inputDevice: microphoneSetting(chosen) });
    if (saved) this.kept.selectedMicrophone = chosen === "default" ? "" : chosen;
    else this.host.showError("Failed to save microphone setting");
    // Back to the stored choice when the save failed.
    select.value = this.kept.selectedMicrophone;
    this.kept.updateMicrophoneSelect();
  }

  async saveMuteSystemAudioConfig(on: boolean): Promise<void> {
    await this.write({ muteSystemAudioDuringRecording: on }, "Failed to save audio muting setting", () =>
      setChecked("muteSystemAudioToggle", this.user()?.muteSystemAudioDuringRecording === true),
      false,
    );
  }

  async savePauseSensitivityConfig(): Promise<void> {
    const input = lookup<HTMLInputElement>("pauseSensitivityInput");
    if (!input) return;
    await this.write({ pauseSensitivity: normalizePauseSensitivity(input.value) }, "Failed to save pause sensitivity", () => {
      input.value = String(normalizePauseSensitivity(this.user()?.pauseSensitivity));
      this.renderPauseSensitivity();
    }, false);
  }

  async saveAppearanceConfig(): Promise<void> {
    const checked = document.querySelector<HTMLInputElement>('input[name="appearance-mode"]:checked');
    const appearance = normalizeAppearance(checked?.value);
    let saved = false;
    try {
      saved = (await callCommand("set_appearance", { appearance })) === true;
    } catch (error) {
      console.warn("set_appearance failed", error);
    }
    const user = this.user();
    if (saved && user) user.appearance = appearance;
    if (!saved) {
      this.host.showError("Failed to update appearance setting");
      checkRadio("appearance-mode", normalizeAppearance(user?.appearance));
    }
  }

  async saveLaunchAtStartupConfig(on: boolean): Promise<void> {
    const back = () => setChecked("launchAtStartupToggle", onUnlessFalse(this.user()?.launchAtStartup));
    try {
      if ((await callCommand("set_launch_at_startup", { enabled: on })) === true) {
        const user = this.user();
        if (user) user.launchAtStartup = on;
        return;
      }
      this.host.showError("Failed to update launch at startup setting");
    } catch (error) {
      console.warn("set_launch_at_startup failed", error);
      this.host.showError("Error saving launch at startup setting");
    }
    back();
  }

  async saveAutomaticUpdatesConfig(on: boolean): Promise<void> {
    let saved = false;
    try {
      saved = (await callCommand("update_config", { partial: { user: { automaticUpdatesEnabled: on } } })) === true;
    } catch (error) {
      console.warn("The automatic updates setting could not be saved", error);
    }
    const user = this.user();
    if (saved) {
      if (user) user.automaticUpdatesEnabled = on;
      return;
    }
    this.host.showError("Failed to update automatic updates setting");
    setChecked("automaticUpdatesToggle", releaseChannelState(user).automaticUpdates);
  }

  async saveReleaseChannelConfig(on: boolean): Promise<void> {
    await this.write({ releaseChannel: on ? "beta" : "stable" }, "Failed to update beta releases setting", () =>
      setChecked("betaReleaseToggle", releaseChannelState(this.user()).beta),
    );
  }

  async saveUserNameConfig(): Promise<void> {
    this.userNameSaveDebounce.cancel();
    const input = lookup<HTMLInputElement>("userName");
    if (!input) return;
    await this.write({ userName: input.value.trim() }, "Failed to save name", () => {
      const stored = this.user()?.userName;
      input.value = typeof stored === "string" ? stored : "";
    }, false);
  }

  async saveAiCommandModesConfig(on: boolean): Promise<void> {
    await this.write({ aiCommandModesEnabled: on }, "Failed to update AI command modes", () =>
      setChecked("aiCommandModesToggle", onUnlessFalse(this.user()?.aiCommandModesEnabled)),
    );
  }

  async saveCorrectionLearningConfig(on: boolean): Promise<void> {
    await this.write({ correctionLearningEnabled: on }, "Failed to update correction learning", () =>
      setChecked("correctionLearningToggle", onUnlessFalse(this.user()?.correctionLearningEnabled)),
    );
  }

  // --- Pause sensitivity -------------------------------------------------------------------

  renderPauseSensitivity(): void {
    const input = lookup<HTMLInputElement>("pauseSensitivityInput");
    if (!input) return;
    const level = normalizePauseSensitivity(input.value);
    const label = PAUSE_LEVEL_LABELS[level];
    const value = lookup("pauseSensitivityValue");
    if (value) value.textContent = label;
    input.setAttribute("aria-valuetext", label);
    lookup("pauseSensitivitySlider")?.style.setProperty("--level-fill", String((level - PAUSE_MIN) / (PAUSE_MAX - PAUSE_MIN)));
    document.querySelectorAll("#pauseSensitivitySlider .level-tick").forEach((tick, k) => tick.classList.toggle("is-on", k < level - 1));
  }

  // --- Waveform colours --------------------------------------------------------------------

  renderWaveformGradient(): void {
    const indicator = this.user()?.indicator as Record<string, unknown> | undefined;
    const gradient = normalizeWaveformGradient(indicator?.waveformGradient);
    const pairs: [string, boolean, string][] = [
      ["1", gradient.color1Enabled, gradient.color1],
      ["2", gradient.color2Enabled, gradient.color2],
    ];
    for (const [n, enabled, colour] of pairs) {
      const chip = lookup<HTMLButtonElement>(`waveformColor${n}Chip`);
      chip?.classList.toggle("is-disabled", !enabled);
      if (chip) chip.disabled = !enabled;
      const value = lookup(`waveformColor${n}Value`);
      if (value) value.textContent = colour.toUpperCase();
      setChecked(`waveformColor${n}Enabled`, enabled);
      const input = lookup<HTMLInputElement>(`waveformColor${n}`);
      if (input) input.value = colour;
      const swatch = lookup(`waveformColor${n}Swatch`);
      if (swatch) swatch.style.background = colour;
    }
    const [first, second] = drawingColours(gradient);
    const preview = lookup("waveformPreview");
    preview?.style.setProperty("--wave-1", first);
    preview?.style.setProperty("--wave-2", second);
    this.startWaveformPreview(preview);
    // Every waveform of the window reads its colours from the preview: none may keep the old ones.
    wakeAllCanvases(true);
    drawRecordingModeBars();
  }

  // The preview's voice rests in its still pose and speaks while the pointer is over the waveform row.
  private startWaveformPreview(preview: HTMLElement | null): void {
    if (this.previewWave || !preview) return;
    const canvas = preview.querySelector<HTMLCanvasElement>('canvas[data-voice="preview"]');
    if (!canvas) return;
    const wave = new WaveCanvas(canvas, { signal: "synthetic", volume: PREVIEW_VOLUME });
    this.previewWave = wave;
    wave.setMode("still");
    const row = lookup("waveformColor1Chip")?.closest<HTMLElement>(".settings-row");
    for (const area of [row, preview]) {
      area?.addEventListener("pointerenter", () => wave.setMode("listening"));
      area?.addEventListener("pointerleave", () => wave.setMode("still"));
    }
  }

  async saveWaveformGradientConfig(): Promise<void> {
    const first = checkbox("waveformColor1Enabled");
    const second = checkbox("waveformColor2Enabled");
    if (first && second && !first.checked && !second.checked) first.checked = true;
    const waveformGradient = {
      color1Enabled: first?.checked ?? true,
      color1: lookup<HTMLInputElement>("waveformColor1")?.value ?? "",
      color2Enabled: second?.checked ?? true,
      color2: lookup<HTMLInputElement>("waveformColor2")?.value ?? "",
    };
    let saved = false;
    try {
      saved = (await callCommand("update_config", { partial: { user: { indicator: { waveformGradient } } } })) === true;
    } catch (error) {
      console.warn("The waveform colours could not be saved", error);
    }
    if (!saved) this.host.showError("Failed to save waveform colors");
    // Success and failure both show what is stored now.
    await refetchConfig(this.host);
    await this.updateUIFromConfig();
  }

  // --- Microphones ---------------------------------------------------------------------------

  initializeMicrophoneDropdown(): void {
    const container = lookup("microphoneDropdown");
    const trigger = lookup("microphoneDropdownSelected");
    const menu = lookup("microphoneDropdownMenu");
    const options = lookup("microphoneDropdownOptions");
    if (!container || !trigger || !menu || !options) return;
    const setOpen = (open: boolean) => {
      container.classList.toggle("open", open);
      trigger.classList.toggle("active", open);
      trigger.setAttribute("aria-expanded", String(open));
      menu.classList.toggle("hidden", !open);
      for (const around of [container.closest(".settings-section"), container.closest(".settings-row"), container.closest(".settings-group")])
        around?.classList.toggle("microphone-dropdown-open", open);
    };
    trigger.addEventListener("click", () => setOpen(!container.classList.contains("open")));
    trigger.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      setOpen(!container.classList.contains("open"));
    });
    menu.addEventListener(
      "wheel",
      (event) => {
        if (options.scrollHeight <= options.clientHeight) return;
        event.preventDefault();
        options.scrollTop += event.deltaY;
      },
      { passive: false },
    );
    options.addEventListener("click", (event) => {
      const entry = (event.target as Element | null)?.closest<HTMLElement>(".microphone-dropdown-option");
      if (!entry) return;
      const select = lookup<HTMLSelectElement>("microphoneSelect");
      const value = lookup("microphoneDropdownValue");
      if (value) value.textContent = entry.textContent ?? "";
      for (const other of options.querySelectorAll(".microphone-dropdown-option")) other.classList.toggle("selected", other === entry);
      setOpen(false);
      if (select) {
        select.value = entry.dataset.value ?? "";
        select.dispatchEvent(new Event("change"));
      }
    });
    document.addEventListener("click", (event) => {
      if (container.classList.contains("open") && !container.contains(event.target as Node)) setOpen(false);
    });
  }

  // --- Platform rows ------------------------------------------------------------------------

  async showPlatformSettings(): Promise<void> {
    try {
      const info = await callCommand("get_platform_info");
      lookup("waylandSetupGroup")?.classList.toggle("hidden", !(info?.isWayland === true && info?.store !== true));
      for (const id of ["automaticUpdatesRow", "betaReleaseRow"]) lookup(id)?.classList.toggle("hidden", info?.store === true);
    } catch (error) {
      console.warn("The platform could not be read", error);
    }
  }

  // --- Native events ------------------------------------------------------------------------

  async onLanguageChanged(): Promise<void> {
    await this.kept.onLanguageChanged();
    this.languages.refreshDictationLanguages();
    await this.languages.syncKeyboardLanguageMode();
    this.formatting.setTonePresetFromConfig(this.formatting.storedTone());
  }

  onFavoritesChanged(payload: unknown): void {
    this.kept.onFavoritesChanged(payload);
    this.languages.refreshDictationLanguages();
  }

  async onToneChanged(payload: Events["tone-changed"]): Promise<void> {
    await refetchConfig(this.host);
    this.formatting.setTonePresetFromConfig(payload || this.formatting.storedTone());
  }

  onKeyboardLanguageChanged(): void {
    void this.languages.syncKeyboardLanguageMode();
    void this.formatting.refreshTonePreviews();
  }

  async onConfigSynced(payload: AppConfig | null): Promise<void> {
    if (payload && typeof payload === "object" && payload.user) this.host.config = payload;
    else await refetchConfig(this.host);
    await this.updateUIFromConfig();
    await this.paste.refreshPastePreferences(true);
  }
}
