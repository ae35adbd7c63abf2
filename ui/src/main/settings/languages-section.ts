// The Languages section: the chips of the languages the user speaks with
// their picker and status line, the keyboard switch, and the spelling choices.
import { callCommand } from "../../bridge/client";
import { el } from "../../dom/el";
import { iconNode } from "../../icons/icons";
import { type SettingsHost, lookup, refetchConfig, saveUserSettings, userOf } from "./host";
import {
  MAX_DECLARED_LANGUAGES,
  NO_SPELLING_PREFERENCE,
  SPELLING_VARIANTS,
  changedSpelling,
  cleanDeclaredList,
  forcedChipTitle,
  languageName,
  languageStatusText,
  languageSuggestions,
  languageView,
  lockedLanguage,
  shownSpelling,
} from "./language-rules";

export class LanguagesSection {
  keyboardLanguageCode = "";
  private open = false;
  private query = "";
  private lastAdded: string | null = null;
  private mount: HTMLElement | null = null;
  private chips: HTMLElement | null = null;
  private status: HTMLElement | null = null;
  private picker: HTMLElement | null = null;
  private search: HTMLInputElement | null = null;
  private suggestions: HTMLElement | null = null;

  constructor(private readonly host: SettingsHost) {}

  private view() {
    return languageView(userOf(this.host), this.keyboardLanguageCode);
  }

  initializeDictationLanguages(): void {
    const mount = lookup("settingsDictationLanguages");
    if (!mount || this.mount) return;
    this.mount = mount;
    mount.classList.add("dict-langs");
    this.chips = el("div", { class: "dict-langs-chips", role: "group", "aria-label": "Languages you speak" });
    this.search = el("input", {
      class: "dict-langs-search-input",
      type: "search",
      placeholder: "Search 90+ languages…",
      "aria-label": "Search languages",
      autocomplete: "off",
      spellcheck: "false",
    });
    this.suggestions = el("div", { class: "dict-langs-suggestions" });
    const searchIcon = iconNode(document, "search", { size: 14 });
    this.picker = el("div", { class: "dict-langs-picker hidden" }, [
      el("label", { class: "dict-langs-search" }, [searchIcon, this.search]),
      this.suggestions,
    ]);
    this.status = el("p", { class: "dict-langs-status" });
    mount.replaceChildren(this.chips, this.picker, this.status);
    mount.addEventListener("click", (event) => this.onClick(event));
    this.search.addEventListener("input", () => {
      this.query = this.search?.value ?? "";
      this.renderSuggestions();
    });
    this.refreshDictationLanguages();
  }

  private onClick(event: Event): void {
    const target = event.target instanceof Element ? event.target : null;
    const remove = target?.closest<HTMLElement>("[data-remove]");
    if (remove) {
      const code = remove.dataset.remove ?? "";
      void this.saveDictationLanguages(this.view().declared.filter((c) => c !== code));
      return;
    }
    const add = target?.closest<HTMLElement>("[data-add]");
    if (add) {
      const code = add.dataset.add ?? "";
      const declared = this.view().declared;
      if (!code || declared.includes(code) || declared.length >= MAX_DECLARED_LANGUAGES) return;
      this.query = "";
      if (this.search) this.search.value = "";
      this.lastAdded = code;
      void this.saveDictationLanguages([...declared, code]);
      this.search?.focus();
      return;
    }
    if (target?.closest("[data-action='toggle-add']")) {
      this.open = !this.open;
      this.refreshDictationLanguages();
      if (this.open) this.search?.focus();
    }
  }

  refreshDictationLanguages(): void {
    if (!this.chips || !this.status || !this.picker) return;
    const view = this.view();
    const locked = lockedLanguage(view);
    const focusInside = !!this.picker.contains(document.activeElement);
    if (view.declared.length >= MAX_DECLARED_LANGUAGES) this.open = false;

    const chips: Node[] = view.declared.map((code) => {
      const name = languageName(code);
      const forced = code === locked;
      const x = iconNode(document, "x", { size: 12 });
      return el("span", { class: forced ? "dict-lang-chip is-forced" : "dict-lang-chip", "data-lang": code, title: forced ? forcedChipTitle(code) : null }, [
        el("span", { class: "dict-lang-name" }, [name]),
        forced ? el("span", { class: "dict-lang-tag" }, ["Forced"]) : null,
        el("button", { class: "dict-lang-remove", type: "button", "data-remove": code, "aria-label": `Remove ${name}` }, [x]),
      ]);
    });
    if (view.declared.length < MAX_DECLARED_LANGUAGES) {
      const plus = iconNode(document, "plus", { size: 14 });
      chips.push(
        el(
          "button",
          { class: this.open ? "dict-lang-add is-open" : "dict-lang-add", type: "button", "data-action": "toggle-add", "aria-expanded": String(this.open) },
          [plus, "Add language"],
        ),
      );
    }
    this.chips.replaceChildren(...chips);

    const count = lookup("settingsDictationLanguagesCount");
    if (count) count.textContent = `${view.declared.length} of ${MAX_DECLARED_LANGUAGES} languages`;

    const text = languageStatusText(view);
    this.status.replaceChildren(el("strong", {}, [text.bold]), text.rest);
    this.status.classList.toggle("is-empty", text.empty);

    this.picker.classList.toggle("hidden", !this.open);
    if (this.open) this.renderSuggestions();
    if (focusInside && !this.open && this.lastAdded) {
      this.chips.querySelector<HTMLElement>(`[data-remove="${CSS.escape(this.lastAdded)}"]`)?.focus();
    }
  }

  private renderSuggestions(): void {
    if (!this.suggestions) return;
    const offer = languageSuggestions(this.query, this.view().declared);
    const parts: Node[] = [];
    if (offer.heading) parts.push(el("p", { class: "dict-langs-suggestions-label" }, [offer.heading]));
    if (offer.codes.length)
      parts.push(
        el(
          "div",
          { class: "dict-langs-suggestion-grid" },
          offer.codes.map((code) => el("button", { class: "dict-langs-suggestion", type: "button", "data-add": code }, [languageName(code)])),
        ),
      );
    else parts.push(el("p", { class: "dict-langs-empty" }, [offer.empty]));
    this.suggestions.replaceChildren(...parts);
  }

  async saveDictationLanguages(list: unknown[]): Promise<void> {
    const languages = cleanDeclaredList(list);
    let saved = false;
    try {
      saved = (await callCommand("set_favorite_languages", { languages })) === true;
    } catch (error) {
      console.warn("set_favorite_languages failed", error);
    }
    if (!saved) {
      this.host.showError("Failed to save your languages");
      this.refreshDictationLanguages();
      return;
    }
    await refetchConfig(this.host);
    this.refreshDictationLanguages();
  }

  // --- Follow my keyboard language -------------------------------------------

  initializeKeyboardLanguageMode(): void {
    const toggle = lookup<HTMLInputElement>("matchKeyboardToggle");
    toggle?.addEventListener("change", () => void this.saveKeyboardMode(toggle));
    window.addEventListener("focus", () => void this.syncKeyboardLanguageMode());
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") void this.syncKeyboardLanguageMode();
    });
  }

  async syncKeyboardLanguageMode(): Promise<void> {
    const toggle = lookup<HTMLInputElement>("matchKeyboardToggle");
    const following = userOf(this.host)?.language === "keyboard";
    if (toggle) toggle.checked = following;
    if (!following) {
      this.keyboardLanguageCode = "";
      this.refreshDictationLanguages();
      return;
    }
    try {
      const answer = await callCommand("get_keyboard_language");
      if (userOf(this.host)?.language === "keyboard") this.keyboardLanguageCode = answer?.language ?? "";
    } catch (error) {
      console.warn("The keyboard language could not be read", error);
    }
    this.refreshDictationLanguages();
  }

  private async saveKeyboardMode(toggle: HTMLInputElement): Promise<void> {
    toggle.disabled = true;
    let saved = false;
    try {
      saved = (await callCommand("set_language_mode", { mode: toggle.checked ? "keyboard" : "auto" })) === true;
    } catch (error) {
      console.warn("set_language_mode failed", error);
    }
    if (saved) {
      await refetchConfig(this.host);
      this.refreshDictationLanguages();
    } else this.host.showError("Failed to update language mode");
    toggle.disabled = false;
    await this.syncKeyboardLanguageMode();
  }

  // --- Spelling ---------------------------------------------------------------------

  private spellingBuilt = false;

  renderSpelling(): void {
    const box = lookup("spellingLanguages");
    if (!box) return;
    if (!this.spellingBuilt) {
      this.spellingBuilt = true;
      box.replaceChildren(
        ...SPELLING_VARIANTS.map(([code, variants]) => {
          const select = el(
            "select",
            { class: "form-select", "data-language": code, "aria-label": `Spelling for ${languageName(code)}` },
            [el("option", { value: "" }, [NO_SPELLING_PREFERENCE]), ...variants.map(([tag, label]) => el("option", { value: tag }, [label]))],
          );
          select.addEventListener("change", () => void this.saveSpellingConfig(select));
          return el("label", { class: "spelling-language" }, [el("span", {}, [languageName(code)]), select]);
        }),
      );
    }
    for (const select of box.querySelectorAll<HTMLSelectElement>("select[data-language]"))
      select.value = shownSpelling(userOf(this.host), select.dataset.language ?? "");
  }

  async saveSpellingConfig(select: HTMLSelectElement): Promise<void> {
    const spelling = changedSpelling(userOf(this.host), select.dataset.language ?? "", select.value);
    const saved = await saveUserSettings(this.host, { spelling });
    if (!saved) this.host.showError("Failed to save spelling setting");
    this.renderSpelling();
  }
}
