// What the Settings page keeps from boot while its view has not loaded: the
// hotkeys with their messages and the hotkey service's events, the microphone
// menu's list and choice (the footer strip, the Help page and the shortcuts
// sheet copy these controls), the paste preferences as last read, the beta
// download's look, and the fold of a forced language into the declared list.
// The view loads when the page is first shown and draws the rest.
import { callCommand } from "../../bridge/client";
import type { Events, PastePreferencesRecord } from "../../bridge/commands";
import { el } from "../../dom/el";
import { type Microphone, betaDownloadPercent, microphoneListChanged, readMicrophones } from "./general";
import { type SettingsHost, lookup, refetchConfig, userOf } from "./host";
import { HotkeySettings } from "./hotkeys";
import { migratedDeclaredList } from "./language-rules";

const DEFAULT_MICROPHONE = "Default System Microphone";

export class KeptSettings {
  readonly hotkeys: HotkeySettings;
  selectedMicrophone = "";
  availableMicrophones: Microphone[] = [];
  // The paste preferences the boot read, for the view to draw when it loads.
  pastePreferences: PastePreferencesRecord | null = null;

  constructor(private readonly host: SettingsHost) {
    this.hotkeys = new HotkeySettings(host);
  }

  attachHandlers(): void {
    this.hotkeys.setup();
  }

  // What the copy says of the kept controls; the view, once loaded, fills the rest after this.
  async fill(): Promise<void> {
    if (!this.host.config) return;
    await this.migrateForcedLanguageToDeclared();
    const user = userOf(this.host) ?? {};
    this.selectedMicrophone = typeof user.inputDevice === "string" ? user.inputDevice : "";
    const select = lookup<HTMLSelectElement>("microphoneSelect");
    if (select) select.value = this.selectedMicrophone;
    this.updateMicrophoneSelect();
    await this.hotkeys.redraw("recording");
    await this.hotkeys.redraw("secondary");
    await this.hotkeys.redraw("cancel");
    await this.hotkeys.redraw("repaste");
  }

  async migrateForcedLanguageToDeclared(): Promise<void> {
    const languages = migratedDeclaredList(userOf(this.host));
    if (!languages) return;
    try {
      if ((await callCommand("set_favorite_languages", { languages })) === true) await refetchConfig(this.host);
    } catch (error) {
      console.error("Failed to migrate the forced language into favorites", error);
    }
  }

  async readPastePreferences(): Promise<void> {
    try {
      this.pastePreferences = (await callCommand("paste_preferences_get")) ?? this.pastePreferences;
    } catch (error) {
      console.warn("Failed to sync paste preferences", error);
    }
  }

  // --- Native events that change the copy while the view has not loaded --------------

  async onLanguageChanged(): Promise<void> {
    await refetchConfig(this.host);
    await this.migrateForcedLanguageToDeclared();
  }

  onToneChanged(): Promise<void> {
    return refetchConfig(this.host);
  }

  onFavoritesChanged(payload: unknown): void {
    const user = userOf(this.host);
    if (user) user.favoriteLanguages = Array.isArray(payload) ? payload : [];
  }

  async onConfigSynced(payload: Events["config-synced"]): Promise<void> {
    if (payload && typeof payload === "object" && payload.user) this.host.config = payload;
    else await refetchConfig(this.host);
    await this.fill();
  }

  // --- Microphones ---------------------------------------------------------------------

  async enumerateMicrophones(silent: boolean): Promise<Microphone[]> {
    try {
      const list = readMicrophones(await callCommand("list_microphones"));
      if (!list) throw new Error("The microphone list is not readable");
      if (microphoneListChanged(this.availableMicrophones, list)) {
        this.availableMicrophones = list;
        this.updateMicrophoneSelect();
      }
      return list;
    } catch (error) {
      if (silent) console.warn("Failed to enumerate microphones", error);
      else this.host.showError("Failed to get microphone list");
      return [];
    }
  }

  updateMicrophoneSelect(): void {
    const select = lookup<HTMLSelectElement>("microphoneSelect");
    const options = lookup("microphoneDropdownOptions");
    const selected = this.availableMicrophones.some((m) => m.deviceId === this.selectedMicrophone) ? this.selectedMicrophone : "";
    if (select) {
      select.replaceChildren(
        el("option", { value: "" }, [DEFAULT_MICROPHONE]),
        ...this.availableMicrophones.map((m) => el("option", { value: m.deviceId }, [m.label])),
      );
      select.value = selected;
    }
    const entries = [{ deviceId: "", label: DEFAULT_MICROPHONE }, ...this.availableMicrophones];
    options?.replaceChildren(
      ...entries.map((m) =>
        el(
          "div",
          { class: m.deviceId === selected ? "microphone-dropdown-option selected" : "microphone-dropdown-option", "data-value": m.deviceId, role: "option" },
          [el("span", { class: "microphone-name" }, [m.label])],
        ),
      ),
    );
    const value = lookup("microphoneDropdownValue");
    if (value) value.textContent = entries.find((m) => m.deviceId === selected)?.label ?? DEFAULT_MICROPHONE;
  }

  onInputDeviceChanged(payload: unknown): void {
    this.selectedMicrophone = typeof payload === "string" ? payload : "";
    const user = userOf(this.host);
    if (user) {
      if (this.selectedMicrophone) user.inputDevice = this.selectedMicrophone;
      else delete user.inputDevice;
    }
    this.updateMicrophoneSelect();
  }

  onMicrophonesChanged(): void {
    void this.enumerateMicrophones(true);
  }

  // --- The beta download ------------------------------------------------------------------

  applyBetaDownloadStatus(progress: Events["update-download-progress"]): void {
    const label = lookup("betaReleaseSwitch");
    if (!label) return;
    const percent = betaDownloadPercent(progress);
    label.classList.toggle("toggle-switch--downloading", percent !== null);
    if (percent === null) {
      label.style.removeProperty("--dl-progress");
      label.removeAttribute("data-dl-percent");
      return;
    }
    label.style.setProperty("--dl-progress", String(percent / 100));
    label.setAttribute("data-dl-percent", `${percent}%`);
  }
}
